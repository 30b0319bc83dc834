#include "core/printer/printing_cache.hpp"

namespace tavolin::printer {

PrinterCache::PrinterCache(TransportOptions transport) : transport_(std::move(transport)) {}

PrinterCache::~PrinterCache() {
    shutdown_.request_stop();
    pool_.join();
    // Objects go on this thread, after the last job: a USB object releases its interface here.
    slots_.clear();
}

void PrinterCache::evict(std::string target) {
    (void)submit([target = std::move(target)](Slots& slots, std::stop_token) { slots.erase(target); });
}

void PrinterCache::clear() {
    (void)submit([](Slots& slots, std::stop_token) { slots.clear(); });
}

std::vector<std::string> PrinterCache::cached_targets() {
    return submit([](Slots& slots, std::stop_token) {
               std::vector<std::string> out;
               for (const auto& [target, printer] : slots) out.push_back(target);
               return out;
           })
        .get();
}

}  // namespace tavolin::printer
