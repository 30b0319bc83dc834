#include "core/pos/sync/sync_flight.hpp"

#include <mutex>
#include <set>
#include <utility>

namespace tavolin::sync {

namespace {

struct InFlight {
    std::mutex mutex;
    std::set<const void*> stores;
};

InFlight& in_flight() {
    static InFlight set;
    return set;
}

}  // namespace

bool sync_in_flight(const store::StoreHandle& store) {
    InFlight& set = in_flight();
    std::lock_guard lock(set.mutex);
    return set.stores.contains(store.identity());
}

std::optional<SyncFlight> SyncFlight::enter(const store::StoreHandle& store) {
    InFlight& set = in_flight();
    std::lock_guard lock(set.mutex);
    if (!set.stores.insert(store.identity()).second) return std::nullopt;
    return SyncFlight(store.identity());
}

SyncFlight::SyncFlight(SyncFlight&& other) noexcept : id_(std::exchange(other.id_, nullptr)) {}

SyncFlight::~SyncFlight() {
    if (id_ == nullptr) return;
    InFlight& set = in_flight();
    std::lock_guard lock(set.mutex);
    set.stores.erase(id_);
}

}  // namespace tavolin::sync
