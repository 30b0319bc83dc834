#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/printer/transport.hpp"

namespace tavolin::printer {

// The printer objects of the whole process, one per target name (`printer_slots`), shared by the POS printing
// and the print agent. Every use of them is a job on the cache's own printing thread, run one at a time in the
// order submitted: a job has the slots and their printer objects to itself from lookup through build to the end
// of its send, which is what the cache lock stands for. Because that thread is the cache's own, a printer that
// hangs holds up only other printing, never the command workers, and no job ever takes the database lock.
class PrinterCache {
public:
    using Slots = std::map<std::string, std::unique_ptr<Printer>, std::less<>>;

    explicit PrinterCache(TransportOptions transport = {});
    // Asks the running job to give up, lets the queued ones see the stop and return, and joins the thread.
    ~PrinterCache();
    PrinterCache(const PrinterCache&) = delete;
    PrinterCache& operator=(const PrinterCache&) = delete;

    [[nodiscard]] const TransportOptions& transport() const { return transport_; }

    // Queues job(slots, stop). `stop` is the caller's way to abandon the job: a transfer in progress is cancelled
    // and the job ends soon after, releasing the cache to the next one. An exception from the job reaches the
    // future's reader.
    template <class F>
    auto submit(F job, std::stop_token stop = {}) -> std::future<std::invoke_result_t<F&, Slots&, std::stop_token>> {
        using R = std::invoke_result_t<F&, Slots&, std::stop_token>;
        std::packaged_task<R()> task([this, job = std::move(job), stop = std::move(stop)]() mutable -> R {
            std::stop_source own;
            std::stop_callback from_caller(stop, [&] { own.request_stop(); });
            std::stop_callback from_shutdown(shutdown_.get_token(), [&] { own.request_stop(); });
            return job(slots_, own.get_token());
        });
        auto result = task.get_future();
        asio::post(pool_, std::move(task));
        return result;
    }

    // Drops one target's object once the jobs ahead have finished; returns without waiting.
    void evict(std::string target);
    // Drops every object, likewise.
    void clear();
    // The targets that hold an object, after the jobs ahead have finished.
    std::vector<std::string> cached_targets();

private:
    TransportOptions transport_;
    Slots slots_;  // touched only by jobs
    std::stop_source shutdown_;
    asio::thread_pool pool_{1};
};

}  // namespace tavolin::printer
