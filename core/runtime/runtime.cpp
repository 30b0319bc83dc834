#include "core/runtime/runtime.hpp"

#include <pthread.h>

#include <exception>
#include <system_error>

#include "core/config/logging.hpp"

namespace tavolin {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::runtime";

thread_local bool shared_thread = false;

void name_this_thread(const std::string& name) {
    // Linux keeps at most 15 characters; the name only helps when reading a debugger or `top -H`.
    std::string shortened = name.substr(0, 15);
    pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace

bool on_shared_thread() { return shared_thread; }

detail::SharedThreadMark::SharedThreadMark() : previous_(shared_thread) { shared_thread = true; }
detail::SharedThreadMark::~SharedThreadMark() { shared_thread = previous_; }

Runtime::Runtime(RuntimeOptions options)
    : work_(asio::make_work_guard(io_)), blocking_(std::max<std::size_t>(options.blocking_threads, 1)) {
    std::size_t workers = std::max<std::size_t>(options.workers, 1);
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.emplace_back([this] {
            name_this_thread("tavolin-worker");
            shared_thread = true;
            io_.run();
        });
    }
}

Runtime::~Runtime() { stop(); }

Status Runtime::spawn_background(std::string name, std::function<void(StopToken)> fn) {
    std::lock_guard lock(mutex_);
    if (!accepting_) return fail(fmt::format("background task {} not started: the runtime is stopping", name));

    // Threads of tasks that have ended are joined here, so that restarting a task does not pile them up.
    std::erase_if(background_, [](Background& b) {
        if (!b.done->load()) return false;
        b.thread.join();
        return true;
    });

    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::jthread thread([name, fn = std::move(fn), done](std::stop_token stop) {
            name_this_thread(name);
            try {
                fn(stop);
            } catch (const std::exception& e) {
                log::error(kLogTarget, "background task {} ended by an exception: {}", name, e.what());
            } catch (...) {
                log::error(kLogTarget, "background task {} ended by an exception", name);
            }
            done->store(true);
        });
        background_.push_back(Background{std::move(name), std::move(done), std::move(thread)});
    } catch (const std::system_error& e) {
        return fail(fmt::format("background task {} not started: {}", name, e.what()));
    }
    return {};
}

void Runtime::stop() {
    std::lock_guard stop_lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
    std::vector<Background> background;
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        background.swap(background_);
    }
    for (Background& b : background) b.thread.request_stop();

    // The workers finish what was posted before the stop, so that every accepted call still gets its answer.
    work_.reset();
    for (std::thread& w : workers_) {
        if (w.joinable()) w.join();
    }
    for (Background& b : background) {
        if (b.thread.joinable()) b.thread.join();
    }

    // Work that the joined threads left in the pool still runs; what comes later runs on its caller's thread.
    {
        std::lock_guard lock(blocking_mutex_);
        blocking_open_ = false;
    }
    blocking_.join();
}

}  // namespace tavolin
