#pragma once

// One pass of the cloud synchronisation: its steps run one after another in a fixed order, each failure is
// contained in its step, and the outcome is recorded in meta at the end. At most one pass runs per store.

#include <chrono>

#include "core/config/config.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/pos/sync/outbox_push.hpp"
#include "core/pos/sync/sync_flight.hpp"
#include "core/pos/sync/sync_state.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::sync {

inline constexpr std::chrono::seconds kSyncedPrunePeriod{21'600};
inline constexpr std::chrono::seconds kSyncedKeep{1'209'600};
inline constexpr std::chrono::seconds kDeadPrunePeriod{86'400};
inline constexpr std::chrono::seconds kDeadKeep{2'592'000};
inline constexpr std::chrono::seconds kPrintLogPrunePeriod{21'600};
inline constexpr std::chrono::seconds kPrintLogKeep{7'776'000};
inline constexpr int kPruneBatch = 1'000;
inline constexpr std::chrono::milliseconds kPruneBatchPause{1};

// Runs one pass and gives the status it ends with. A pass already running over the store gives the status it last
// published at once instead, and with keep_request runs once more when it ends. Only a failure of the final meta
// writes is an error; a stop request between steps ends the pass early, without those writes, as an error. A pass
// whose push sent a whole batch without a failure is followed by the next pass at once, until the queue is empty,
// a row fails or a stop is requested.
Result<SyncState> run_sync_cycle(const store::StoreHandle& store, const config::Config& config, const Clock& clock,
                                 const StopToken& stop = {}, const PushOptions& push_options = {},
                                 IfRunning if_running = IfRunning::answer);
Result<SyncState> run_sync_cycle(const store::StoreHandle& store, const config::Config& config);

// The local maintenance of a pass: the prunes that are due, then the close and the state backfill, each logged on
// failure and independent of the others. The prunes delete in batches of kPruneBatch rows, one hold of the store
// lock each, with kPruneBatchPause between; each backfill runs in one hold.
void run_outbox_maintenance(const store::StoreHandle& store, SysTime now);

// False (with a warning) while a tenant change awaits confirmation: the outbox push is held back.
bool purge_gate_open(const store::StoreHandle& store);

}  // namespace tavolin::sync
