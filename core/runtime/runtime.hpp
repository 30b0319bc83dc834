#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin {

// Whether the calling thread is one that every command shares: a worker of a Runtime, or a thread of its blocking
// pool while it runs a unit of work. Nothing that may wait on a printer belongs there.
bool on_shared_thread();

namespace detail {
// Marks the calling thread as shared for its lifetime (the blocking pool's unit of work).
class SharedThreadMark {
public:
    SharedThreadMark();
    ~SharedThreadMark();
    SharedThreadMark(const SharedThreadMark&) = delete;
    SharedThreadMark& operator=(const SharedThreadMark&) = delete;

private:
    bool previous_;
};
}  // namespace detail

struct RuntimeOptions {
    std::size_t workers = 4;           // command tasks and short background work
    std::size_t blocking_threads = 8;  // multi-step database work
};

// The program's threads: worker threads for command tasks and short jobs, a blocking pool for long units of work,
// and one dedicated thread per long-lived background task.
//
// stop() lets the workers finish what was already posted, asks every background task to stop (through its
// StopToken) and joins it, then lets the blocking pool finish its queue. After stop() nothing new is accepted.
class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `fn` on a worker thread; false (and `fn` dropped unrun) once the runtime is stopping.
    template <class F>
    bool post(F&& fn) {
        std::lock_guard lock(mutex_);
        if (!accepting_) return false;
        asio::post(io_, std::forward<F>(fn));
        return true;
    }

    // Runs `fn` on the blocking pool and returns its result (or rethrows its exception) to the caller, which waits
    // for it. For a command task's multi-step database work:
    //     return app.runtime().run_blocking([&] { return close_day(*store, input); });
    // The calling worker is held while it waits, so the pool, not the workers, bounds how many long units of work
    // run at once. On a thread of the pool itself, or once the pool is closed, `fn` runs on the calling thread.
    template <class F>
    std::invoke_result_t<F&> run_blocking(F&& fn) {
        using R = std::invoke_result_t<F&>;
        if (blocking_.get_executor().running_in_this_thread()) return fn();
        std::packaged_task<R()> task(std::forward<F>(fn));
        std::future<R> result = task.get_future();
        bool posted = false;
        {
            std::lock_guard lock(blocking_mutex_);
            if (blocking_open_) {
                asio::post(blocking_, [task = std::move(task)]() mutable {
                    const detail::SharedThreadMark shared;
                    task();
                });
                posted = true;
            }
        }
        if (!posted) task();
        return result.get();
    }

    // Starts a long-lived task on a thread of its own. `fn` must return soon after its StopToken is stopped.
    // An exception that escapes `fn` is logged and ends only that task.
    Status spawn_background(std::string name, std::function<void(StopToken)> fn);

    // Stops and joins everything; safe to call twice. Not to be called from one of the runtime's own threads.
    void stop();

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
    asio::thread_pool blocking_;

    struct Background {
        std::string name;
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };

    std::mutex mutex_;  // guards accepting_ and background_
    bool accepting_ = true;
    std::vector<Background> background_;

    std::mutex blocking_mutex_;
    bool blocking_open_ = true;

    std::mutex stop_mutex_;  // one stop() at a time
    bool stopped_ = false;
};

}  // namespace tavolin
