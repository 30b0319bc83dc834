/*
 * Runs the jobs of each printer target on that target's own single-thread lane and keeps its
 * printer object there. Lookups hold mutex_ only long enough to find or make a lane; the jobs run
 * outside it. Eviction, clearing and listing are themselves jobs, so they take their turn behind
 * sends already queued.
 */
#include "core/printer/printing_cache.hpp"

#include "core/config/logging.hpp"

namespace tavolin::printer {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::printer";

}  // namespace

PrinterCache::PrinterCache(TransportOptions transport) : transport_(std::move(transport)) {
    if (!transport_.status_memory) transport_.status_memory = std::make_shared<PrinterStatusMemory>();
}

PrinterCache::~PrinterCache() {
    // Stop first, then join: join waits for the queued jobs too, so without the stop it would sit
    // through every pending document.
    shutdown_.request_stop();
    for (auto& [target, lane] : lanes_) {
        lane->thread.join();
        // Objects go after the lane's last job: a USB object releases its interface here.
        lane->slot.printer.reset();
    }
}

PrinterCache::Lane& PrinterCache::lane_of(const std::string& target) {
    std::lock_guard lock(mutex_);
    auto& lane = lanes_[target];
    // The lane is held by pointer, so the returned reference stays valid after the lock is
    // released.
    if (!lane) lane = std::make_unique<Lane>();
    return *lane;
}

std::vector<std::pair<std::string, PrinterCache::Lane*>> PrinterCache::lanes() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, Lane*>> out;
    for (auto& [target, lane] : lanes_) out.emplace_back(target, lane.get());
    return out;
}

void PrinterCache::note_wait_on_shared_thread(const std::string& target) {
    waits_on_shared_threads_.fetch_add(1);
    log::error(kLogTarget, "printer {} waited on from a shared worker thread: a stalled printer holds that thread",
               target);
}

// Goes through queue, not submit, since nobody waits here; dropping the future of a packaged_task
// does not block.
void PrinterCache::evict(const std::string& target) {
    (void)queue(target, [](PrinterSlot& slot, std::stop_token) { slot.printer.reset(); });
}

void PrinterCache::clear() {
    std::vector<std::future<void>> cleared;
    for (const auto& [target, lane] : lanes()) {
        // Every target is queued before the first wait, so the lanes drain side by side. The
        // unreachable record is forgotten too, which evict leaves in place.
        cleared.push_back(submit(target, [](PrinterSlot& slot, std::stop_token) { slot = {}; }));
    }
    for (auto& done : cleared) done.wait();
}

std::vector<std::string> PrinterCache::cached_targets() {
    std::vector<std::pair<std::string, std::future<bool>>> held;
    for (const auto& [target, lane] : lanes()) {
        held.emplace_back(target,
                          submit(target, [](PrinterSlot& slot, std::stop_token) { return slot.printer != nullptr; }));
    }
    std::vector<std::string> out;
    for (auto& [target, has] : held) {
        if (has.get()) out.push_back(target);
    }
    return out;
}

}  // namespace tavolin::printer
