#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/printer/transport.hpp"
#include "core/runtime/runtime.hpp"

namespace tavolin::printer {

// One target's place in the cache: its printer object, when built.
struct PrinterSlot {
    std::unique_ptr<Printer> printer;
    // The last time a send found the printer unreachable, and its text: documents that were already waiting
    // then would only wait out the same connect deadline.
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::string>> unreachable;
};

// The printer objects of the whole process, one per target name (`printer_slots`), shared by the POS printing
// and the print agent. Each target has its own queue and printing thread: the jobs of one target run one at a
// time in the order submitted, and a job has its target's slot to itself from lookup through build to the end of
// its send, which is what the cache lock stands for. A printer that hangs holds up only its own target's
// documents, never another printer's or a command worker, and no job ever takes the database lock.
class PrinterCache {
public:
    explicit PrinterCache(TransportOptions transport = {});
    // Asks the running jobs to give up, lets the queued ones see the stop and return, and joins the threads.
    ~PrinterCache();
    PrinterCache(const PrinterCache&) = delete;
    PrinterCache& operator=(const PrinterCache&) = delete;

    [[nodiscard]] const TransportOptions& transport() const { return transport_; }

    // Queues job(slot, stop) on the target's thread. `stop` is the caller's way to abandon the job: a transfer in
    // progress is cancelled and the job ends soon after, releasing the slot to the next one. An exception from
    // the job reaches the future's reader. The caller is taken to wait for the result: from a thread that every
    // command shares (runtime.hpp) that is a fault, logged and counted.
    template <class F>
    auto submit(const std::string& target, F job, std::stop_token stop = {})
        -> std::future<std::invoke_result_t<F&, PrinterSlot&, std::stop_token>> {
        if (on_shared_thread()) note_wait_on_shared_thread(target);
        return queue(target, std::move(job), std::move(stop));
    }

    // Drops one target's object once the jobs ahead on it have finished; returns without waiting.
    void evict(const std::string& target);
    // Drops every object once the jobs ahead on each target have finished, and waits for that.
    void clear();
    // The targets that hold an object, after the jobs ahead have finished.
    std::vector<std::string> cached_targets();

    // How often a caller waited on a printer from a thread that every command shares.
    [[nodiscard]] std::uint64_t waits_on_shared_threads() const { return waits_on_shared_threads_.load(); }

private:
    template <class F>
    auto queue(const std::string& target, F job, std::stop_token stop = {})
        -> std::future<std::invoke_result_t<F&, PrinterSlot&, std::stop_token>> {
        using R = std::invoke_result_t<F&, PrinterSlot&, std::stop_token>;
        Lane& lane = lane_of(target);
        std::packaged_task<R()> task([this, &lane, job = std::move(job), stop = std::move(stop)]() mutable -> R {
            std::stop_source own;
            std::stop_callback from_caller(stop, [&] { own.request_stop(); });
            std::stop_callback from_shutdown(shutdown_.get_token(), [&] { own.request_stop(); });
            return job(lane.slot, own.get_token());
        });
        auto result = task.get_future();
        asio::post(lane.thread, std::move(task));
        return result;
    }

    void note_wait_on_shared_thread(const std::string& target);

    struct Lane {
        PrinterSlot slot;  // touched only by the lane's jobs
        asio::thread_pool thread{1};
    };
    Lane& lane_of(const std::string& target);
    std::vector<std::pair<std::string, Lane*>> lanes();

    TransportOptions transport_;
    std::stop_source shutdown_;
    std::mutex mutex_;  // guards lanes_; a lane, once made, lives as long as the cache
    std::map<std::string, std::unique_ptr<Lane>, std::less<>> lanes_;
    std::atomic<std::uint64_t> waits_on_shared_threads_{0};
};

}  // namespace tavolin::printer
