#include "core/pos/sync/sync_cycle.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/pos/store/meta.hpp"
#include "core/pos/sync/capabilities.hpp"
#include "core/pos/sync/lenient_json.hpp"
#include "core/pos/sync/outbox.hpp"
#include "core/pos/sync/outbox_push.hpp"
#include "core/pos/sync/staff_pull.hpp"
#include "core/pos/sync/sync_client.hpp"
#include "core/pos/sync/sync_flight.hpp"
#include "core/pos/sync/table_pull.hpp"

namespace tavolin::sync {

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
    const char* sql;
};

constexpr Prune kPrunes[] = {
    {"prune_synced_sync_queue", "sync_queue_pruned_at", kSyncedPrunePeriod, kSyncedKeep,
     "DELETE FROM sync_queue WHERE synced_at IS NOT NULL AND synced_at < ?1"},
    {"prune_dead_sync_queue", "sync_queue_dead_pruned_at", kDeadPrunePeriod, kDeadKeep,
     "DELETE FROM sync_queue WHERE synced_at IS NULL AND attempts >= ?2 AND created_at < ?1"},
    {"prune_print_log", "print_log_pruned_at", kPrintLogPrunePeriod, kPrintLogKeep,
     "DELETE FROM print_log WHERE created_at < ?1"},
};

Status run_prune(store::Connection& conn, const Prune& prune, SysTime now) {
    auto stamp = store::meta_get_checked(conn, prune.stamp_key);
    if (!stamp) return fail(std::move(stamp.error()));
    if (*stamp) {
        // An unreadable stamp counts as due, so a damaged value cannot stop the prune for good.
        if (auto last = parse_rfc3339(**stamp); last && now - *last < prune.period) return {};
    }
    const std::string cutoff = format_rfc3339(now - prune.keep);
    Status deleted = std::string_view(prune.sql).find("?2") != std::string_view::npos
                         ? conn.execute(prune.sql, cutoff, kDeadAttempts)
                         : conn.execute(prune.sql, cutoff);
    if (!deleted) return deleted;
    return store::meta_set(conn, prune.stamp_key, format_rfc3339(now));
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

void run_outbox_maintenance(store::Connection& conn, SysTime now) {
    for (const Prune& prune : kPrunes) {
        if (auto s = run_prune(conn, prune, now); !s) spdlog::warn("{} basarisiz: {:#}", prune.name, s.error());
    }
}

bool purge_gate_open(const store::StoreHandle& store) {
    const auto armed =
        store.with_unit([](store::Connection& c) { return store::meta_get(c, "tenant_purge_pending_armed"); });
    if (armed != "1") return true;
    spdlog::warn("tenant purge dogrulama penceresi — outbox push askida");
    return false;
}

Result<SyncState> run_sync_cycle(const store::StoreHandle& store, const config::Config& config, const Clock& clock,
                                 const StopToken& stop, const PushOptions& push_options) {
    auto entry = SyncFlight::enter(store);
    if (!entry) return sync_status(store);

    // A pass whose push sent a whole batch is followed by the next one at once, so that a backlog drains at the
    // cloud's speed rather than one batch per trigger.
    for (;;) {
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
        store.with_unit([&clock](store::Connection& c) { run_outbox_maintenance(c, clock.now()); });
        if (stopped()) return stopped_error();

        // 4. Purge gate: while a tenant change awaits confirmation nothing of the old tenant's outbox goes out.
        // 5. Outbox push.
        bool more = false;
        if (purge_gate_open(store)) {
            auto pushed = push_outbox(store, config, clock, push_options, stop, &pass.contact);
            if (!pushed) {
                pass.failed(pushed.error(), true);
            } else {
                if (pushed->first_failure && !pass.first_error) pass.first_error = pushed->first_failure;
                more = pushed->full;
            }
        }
        if (stopped()) return stopped_error();

        // 11. Tables, 12. remote orders.
        if (auto s = pull_tables(store, config); !s) pass.failed(s.error(), false);
        if (stopped()) return stopped_error();
        if (auto s = pull_remote_orders(store, config); !s) pass.failed(s.error(), false);
        if (stopped()) return stopped_error();

        // 13. End.
        if (auto s = store.with_unit([&](store::Connection& c) { return write_end(c, pass, clock.now()); }); !s) {
            return fail(std::move(s.error()));
        }
        if (!more) break;
    }
    return sync_status(store);
}

Result<SyncState> run_sync_cycle(const store::StoreHandle& store, const config::Config& config) {
    static SystemClock wall;
    return run_sync_cycle(store, config, wall);
}

}  // namespace tavolin::sync
