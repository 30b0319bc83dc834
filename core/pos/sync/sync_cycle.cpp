#include "core/pos/sync/sync_cycle.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/config/logging.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/disk_sync.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/sync/ar_sync.hpp"
#include "core/pos/sync/backfill.hpp"
#include "core/pos/sync/businesses_sync.hpp"
#include "core/pos/sync/capabilities.hpp"
#include "core/pos/sync/expenses_push.hpp"
#include "core/pos/sync/lenient_json.hpp"
#include "core/pos/sync/menu_sync.hpp"
#include "core/pos/sync/outbox_push.hpp"
#include "core/pos/sync/staff_pull.hpp"
#include "core/pos/sync/stock_sync.hpp"
#include "core/pos/sync/sync_client.hpp"
#include "core/pos/sync/sync_flight.hpp"
#include "core/pos/sync/table_pull.hpp"

namespace tavolin::sync {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::sync";

}  // namespace

namespace {

// The state of one pass.
struct Pass {
    std::optional<std::string> first_error;
    bool online = true;
    CloudContact contact;

    // Only the outermost message: the causes stay in the log.
    void failed(const Error& e, bool clears_online) {
        if (!first_error) first_error = e.message();
        if (clears_online) online = false;
    }
};

struct Prune {
    const char* name;
    const char* stamp_key;
    std::chrono::seconds period;
    std::chrono::seconds keep;
    const char* sql;  // ?1 the cut-off, ?2 the dead-row attempts, ?3 the batch size
};

// Each batch reads its rows along the index of its time column, so a prune with nothing to delete reads nothing
// and one with a backlog finds its rows at the front of the index.
constexpr Prune kPrunes[] = {
    {"prune_synced_sync_queue", "sync_queue_pruned_at", kSyncedPrunePeriod, kSyncedKeep,
     "DELETE FROM sync_queue WHERE id IN (SELECT id FROM sync_queue INDEXED BY idx_sync_sent "
     "WHERE synced_at IS NOT NULL AND synced_at < ?1 LIMIT ?3)"},
    {"prune_dead_sync_queue", "sync_queue_dead_pruned_at", kDeadPrunePeriod, kDeadKeep,
     "DELETE FROM sync_queue WHERE id IN (SELECT id FROM sync_queue INDEXED BY idx_sync_dead "
     "WHERE synced_at IS NULL AND attempts >= ?2 AND created_at < ?1 LIMIT ?3)"},
    {"prune_print_log", "print_log_pruned_at", kPrintLogPrunePeriod, kPrintLogKeep,
     "DELETE FROM print_log WHERE id IN (SELECT id FROM print_log INDEXED BY idx_print_log_created "
     "WHERE created_at < ?1 LIMIT ?3)"},
};

Result<bool> prune_due(const store::StoreHandle& store, const Prune& prune, SysTime now) {
    auto stamp = store.with_unit([&](store::Connection& c) { return store::meta_get_checked(c, prune.stamp_key); });
    if (!stamp) return fail(std::move(stamp.error()));
    if (!*stamp) return true;
    // An unreadable stamp counts as due, so a damaged value cannot stop the prune for good.
    auto last = parse_rfc3339(**stamp);
    return !last || now - *last >= prune.period;
}

// One batch per hold of the store lock, so that a command waits behind one batch at most; the stamp only after the
// last, so that a prune cut short by a failure runs again at the next pass.
Status run_prune(const store::StoreHandle& store, const Prune& prune, SysTime now) {
    auto due = prune_due(store, prune, now);
    if (!due) return fail(std::move(due.error()));
    if (!*due) return {};
    const std::string cutoff = format_rfc3339(now - prune.keep);
    for (bool more = true; more;) {
        auto deleted = store.with_unit([&](store::Connection& c) -> Result<bool> {
            auto stmt = c.prepare(prune.sql);
            if (!stmt) return fail(std::move(stmt.error()));
            if (auto s = stmt->bind_all(cutoff, outbox::kDeadAttempts, kPruneBatch); !s)
                return fail(std::move(s.error()));
            if (auto s = stmt->run(); !s) return fail(std::move(s.error()));
            return c.changes() == kPruneBatch;
        });
        if (!deleted) return fail(std::move(deleted.error()));
        more = *deleted;
        // A command already waiting goes in before the next batch (the store lock is served in turn); the pause
        // leaves it the disk as well.
        if (more) std::this_thread::sleep_for(kPruneBatchPause);
    }
    return store.with_unit(
        [&](store::Connection& c) { return store::meta_set(c, prune.stamp_key, format_rfc3339(now)); });
}

// One backfill in one hold of the lock, inside one transaction: a recovery that queues a week of changes writes the
// disk once, not once per row. What the backfill queued before a failing selection is kept.
void run_backfill(const store::StoreHandle& store, std::string_view name,
                  Result<std::int64_t> (*backfill)(store::Connection&, SysTime), SysTime now) {
    const Status outcome = store.with_unit([&](store::Connection& c) -> Status {
        auto tx = store::Transaction::begin(c, store::Transaction::Mode::Immediate);
        if (!tx) return fail(std::move(tx.error()));
        auto queued = backfill(c, now);
        if (auto s = tx->commit(); !s) return s;
        if (!queued) return fail(std::move(queued.error()));
        return {};
    });
    if (!outcome) log::warn(kLogTarget, "{} basarisiz: {:#}", name, outcome.error());
}

Status write_end(store::Connection& conn, const Pass& pass, SysTime now) {
    if (auto s = store::meta_set(conn, "sync_online", pass.online ? "1" : "0"); !s) return s;
    if (auto s = store::meta_set(conn, "last_sync_at", format_rfc3339(now)); !s) return s;
    if (!pass.first_error) {
        if (auto s = store::meta_set(conn, "last_error", ""); !s) return s;
        return store::meta_set(conn, "last_error_code", "");
    }
    if (auto s = store::meta_set(conn, "last_error", *pass.first_error); !s) return s;
    // A code lasts only while the cloud keeps refusing or cannot be reached: once it answers normally, a code
    // this pass did not raise itself is cleared.
    if (pass.contact.answered && !pass.contact.raised_code) return store::meta_set(conn, "last_error_code", "");
    return {};
}

}  // namespace

void run_outbox_maintenance(const store::StoreHandle& store, SysTime now) {
    for (const Prune& prune : kPrunes) {
        if (auto s = run_prune(store, prune, now); !s)
            log::warn(kLogTarget, "{} basarisiz: {:#}", prune.name, s.error());
    }
    run_backfill(store, "backfill_missing_close_outbox", backfill_missing_close_outbox, now);
    run_backfill(store, "backfill_missing_state_outbox", backfill_missing_state_outbox, now);
}

bool purge_gate_open(const store::StoreHandle& store) {
    const auto armed =
        store.with_unit([](store::Connection& c) { return store::meta_get(c, "tenant_purge_pending_armed"); });
    if (armed != "1") return true;
    log::warn(kLogTarget, "tenant purge dogrulama penceresi — outbox push askida");
    return false;
}

Result<SyncState> run_sync_cycle(const store::StoreHandle& store, const config::Config& config, const Clock& clock,
                                 const StopToken& stop, const PushOptions& push_options, IfRunning if_running) {
    auto entry = SyncFlight::enter(store, if_running);
    if (!entry) return sync_status(store);
    if (auto state = read_sync_status(store)) entry->publish(*state);

    // A pass whose push sent a whole batch is followed by the next one at once, so that a backlog drains at the
    // cloud's speed rather than one batch per trigger; it takes up the queue after the last row it read. A
    // request kept while a pass ran is served by one more pass from the start of the queue.
    PushOptions options = push_options;
    for (;;) {
        entry->begin_pass();
        Pass pass;
        auto stopped = [&stop] { return stop.stop_requested(); };
        const auto stopped_error = [] { return fail("senkronizasyon durduruldu"); };

        // 1. Capabilities and clock check.
        if (auto s = fetch_capabilities(store, config, clock, &pass.contact); !s) pass.failed(s.error(), false);
        if (stopped()) return stopped_error();

        // 2. Staff pull and reconcile.
        if (auto s = sync_staff(store, config); !s) pass.failed(s.error(), false);
        if (stopped()) return stopped_error();

        // 3. Outbox maintenance.
        run_outbox_maintenance(store, clock.now());
        if (stopped()) return stopped_error();

        // 4. Purge gate: while a tenant change awaits confirmation nothing of the old tenant's outbox goes out.
        // 5. Outbox push.
        bool more = false;
        if (purge_gate_open(store)) {
            auto pushed = push_outbox(store, config, clock, options, stop, &pass.contact);
            if (!pushed) {
                pass.failed(pushed.error(), true);
            } else {
                if (pushed->first_failure && !pass.first_error) pass.first_error = pushed->first_failure;
                more = pushed->full;
                options.after_id = more ? pushed->last_id : push_options.after_id;
            }
            if (auto state = read_sync_status(store)) entry->publish(*state);
        }
        if (stopped()) return stopped_error();

        // 6. Businesses.
        if (auto s = sync_businesses(store, config, clock); !s) pass.failed(s.error(), true);
        if (stopped()) return stopped_error();

        // 7. Expenses push.
        if (auto s = push_expenses(store, config, clock); !s) pass.failed(s.error(), true);
        if (stopped()) return stopped_error();

        // 8. Menu: before the stock step, whose recipe and bundle lines name the items this step creates.
        if (auto s = sync_menu(store, config); !s) pass.failed(s.error(), true);
        if (stopped()) return stopped_error();

        // 9. Stock, recipes and bundle lines; 10. customer accounts.
        if (auto s = sync_stock(store, config); !s) pass.failed(s.error(), true);
        if (stopped()) return stopped_error();
        if (auto s = sync_ar(store, config); !s) pass.failed(s.error(), true);
        if (stopped()) return stopped_error();

        // 11. Tables, 12. remote orders.
        if (auto s = pull_tables(store, config); !s) pass.failed(s.error(), false);
        if (stopped()) return stopped_error();
        if (auto s = pull_remote_orders(store, config); !s) pass.failed(s.error(), false);
        if (stopped()) return stopped_error();

        // 13. End.
        // One commit without a disk sync: the outcome of a pass is what the next one writes again, and four
        // synced commits under the store lock held a command behind them for tens of milliseconds on a busy disk.
        if (auto s = store.with_unit([&](store::Connection& c) {
                return store::transaction_without_disk_sync(
                    c, [&](store::Connection& inner) { return write_end(inner, pass, clock.now()); });
            });
            !s) {
            return fail(std::move(s.error()));
        }
        auto state = read_sync_status(store);
        if (state) entry->publish(*state);
        if (more) continue;
        options.after_id = push_options.after_id;
        if (entry->leave()) return state;
    }
}

Result<SyncState> run_sync_cycle(const store::StoreHandle& store, const config::Config& config) {
    static SystemClock wall;
    return run_sync_cycle(store, config, wall);
}

}  // namespace tavolin::sync
