/*
 * Holds one map from a store's identity to the state of the pass over it; the presence of a key is
 * what says that a pass runs. `enter` inserts the key, `begin_pass` and `publish` change its
 * entry, and `leave` or the destructor erases it. One mutex guards the map, so a status is copied
 * out whole.
 */
#include "core/pos/sync/sync_flight.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace tavolin::sync {

namespace {

struct Entry {
    bool requested = false;
    std::optional<SyncState> status;
};

struct InFlight {
    std::mutex mutex;
    std::map<const void*, Entry> stores;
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

std::optional<SyncState> running_pass_status(const store::StoreHandle& store) {
    InFlight& set = in_flight();
    std::lock_guard lock(set.mutex);
    const auto found = set.stores.find(store.identity());
    if (found == set.stores.end()) return std::nullopt;
    return found->second.status;
}

std::optional<SyncFlight> SyncFlight::enter(const store::StoreHandle& store, IfRunning if_running) {
    InFlight& set = in_flight();
    std::lock_guard lock(set.mutex);
    const auto [entry, inserted] = set.stores.try_emplace(store.identity());
    if (!inserted) {
        if (if_running == IfRunning::keep_request) entry->second.requested = true;
        return std::nullopt;
    }
    return SyncFlight(store.identity());
}

// The moved-from object is left with a null id, so its destructor skips the erase and the store
// stays in the set until the new owner ends.
SyncFlight::SyncFlight(SyncFlight&& other) noexcept : id_(std::exchange(other.id_, nullptr)) {}

SyncFlight::~SyncFlight() {
    if (id_ == nullptr) return;
    InFlight& set = in_flight();
    std::lock_guard lock(set.mutex);
    set.stores.erase(id_);
}

void SyncFlight::begin_pass() {
    InFlight& set = in_flight();
    std::lock_guard lock(set.mutex);
    if (const auto found = set.stores.find(id_); found != set.stores.end()) found->second.requested = false;
}

void SyncFlight::publish(const SyncState& state) {
    InFlight& set = in_flight();
    std::lock_guard lock(set.mutex);
    if (const auto found = set.stores.find(id_); found != set.stores.end()) found->second.status = state;
}

bool SyncFlight::leave() {
    if (id_ == nullptr) return true;
    InFlight& set = in_flight();
    std::lock_guard lock(set.mutex);
    const auto found = set.stores.find(id_);
    if (found != set.stores.end() && found->second.requested) return false;
    if (found != set.stores.end()) set.stores.erase(found);
    // Without this the destructor would erase the key a second time, and by then another caller
    // may have entered the same store and own the entry.
    id_ = nullptr;
    return true;
}

}  // namespace tavolin::sync
