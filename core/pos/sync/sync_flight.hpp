#pragma once

// The process-wide set of stores with a sync pass running, behind its own lock. A pass enters its store for as long
// as it runs; a change that must not race a pass (one that replaces an unsent outbox row) asks whether one runs.
//
// Each entry also holds what callers get while the pass runs, so that none of them waits for it: the status the
// pass last read, and whether a background request came in that the pass has to serve by running once more.

#include <optional>

#include "core/pos/store/store_handle.hpp"
#include "core/pos/sync/sync_state.hpp"

namespace tavolin::sync {

// Whether a pass over this store (any copy of the handle) is running now.
bool sync_in_flight(const store::StoreHandle& store);

// The status the running pass over this store last published; none while no pass runs or it has published none.
std::optional<SyncState> running_pass_status(const store::StoreHandle& store);

// What a request that finds a pass running does besides answering at once.
enum class IfRunning {
    answer,        // nothing more: the operator's sync request, as the pass answers a second caller
    keep_request,  // the running pass runs once more when it ends: a change committed now leaves within one pass
};

// The store's entry in the set for as long as this lives, whichever way the pass ends (also when its task is
// dropped half-way).
class SyncFlight {
public:
    // None while the store is in the set already: a pass is running. With keep_request the running pass is asked
    // to run once more; however many ask, it runs once.
    static std::optional<SyncFlight> enter(const store::StoreHandle& store, IfRunning if_running = IfRunning::answer);

    SyncFlight(SyncFlight&& other) noexcept;
    SyncFlight& operator=(SyncFlight&&) = delete;
    SyncFlight(const SyncFlight&) = delete;
    SyncFlight& operator=(const SyncFlight&) = delete;
    ~SyncFlight();

    // A pass begins: the requests kept so far are served by it.
    void begin_pass();
    // The status callers get from now on.
    void publish(const SyncState& state);
    // Leaves the set, unless a request was kept since the pass began: then the entry stays and false says that
    // the pass must run once more. Checked and left under one hold of the lock, so no request falls in between.
    bool leave();

private:
    explicit SyncFlight(const void* id) : id_(id) {}
    const void* id_;
};

}  // namespace tavolin::sync
