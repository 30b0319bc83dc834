#pragma once

// The process-wide set of stores with a sync pass running, behind its own lock. A pass enters its store for as long
// as it runs; a change that must not race a pass (one that replaces an unsent outbox row) asks whether one runs.

#include <optional>

#include "core/pos/store/store_handle.hpp"

namespace tavolin::sync {

// Whether a pass over this store (any copy of the handle) is running now.
bool sync_in_flight(const store::StoreHandle& store);

// The store's entry in the set for as long as this lives, whichever way the pass ends (also when its task is
// dropped half-way).
class SyncFlight {
public:
    // None while the store is in the set already: a pass is running.
    static std::optional<SyncFlight> enter(const store::StoreHandle& store);

    SyncFlight(SyncFlight&& other) noexcept;
    SyncFlight& operator=(SyncFlight&&) = delete;
    SyncFlight(const SyncFlight&) = delete;
    SyncFlight& operator=(const SyncFlight&) = delete;
    ~SyncFlight();

private:
    explicit SyncFlight(const void* id) : id_(id) {}
    const void* id_;
};

}  // namespace tavolin::sync
