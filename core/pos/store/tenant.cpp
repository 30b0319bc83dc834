/*
 * Compares a reported tenant id and epoch with the stored ones and empties the local database once
 * a difference has been counted kTenantChangeThreshold times. check_tenant_change judges the id
 * first, then the epoch; each has its own counter kept as a meta value, while one armed flag and
 * one warning serve both. At the threshold a backup is written, then one transaction deletes the
 * data, and only after its commit are the new id or epoch stored. The connection must not be
 * inside a transaction when a purge may fall due, because VACUUM INTO refuses to run there.
 */
#include "core/pos/store/tenant.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <ctime>
#include <limits>
#include <string>

#include "core/config/logging.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/ids.hpp"

namespace tavolin::store {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::store";

}  // namespace

namespace {

// The counters are stored as decimal text, one for the id and one for the epoch, so a match on one
// does not wipe the other's count.
constexpr std::string_view kTenantCounter = "tenant_purge_pending";
constexpr std::string_view kEpochCounter = "tenant_epoch_purge_pending";
// Shared by both counters: "1" while a difference is being counted, which tells
// reset_purge_counter that there is a warning to take down.
constexpr std::string_view kArmed = "tenant_purge_pending_armed";
// Marks last_error as this check's own text, so that clearing the warning leaves an error from
// elsewhere in place.
constexpr std::string_view kWarningCode = "tenant_check";

// Every table of the tenant's data, in the order they are emptied.
constexpr std::array<std::string_view, 35> kPurgedTables = {
    "menu_item_modifier_groups",
    "menu_item_bundles",
    "menu_items",
    "menu_categories",
    "menu_modifier_groups",
    "menu_modifiers",
    "campaigns",
    "stock_movements",
    "recipes",
    "stock_items",
    "order_items",
    "orders",
    "session_payments",
    "sessions",
    "ar_transactions",
    "ar_accounts",
    "loyalty_cache",
    "refunds",
    "cross_day_refunds",
    "fiscal_events",
    "cash_movements",
    "drawer_events",
    "shifts",
    "day_sessions",
    "print_log",
    "pos_audit_log",
    "staff",
    "tables",
    "remote_orders",
    "expenses",
    "cart_drafts",
    "payment_intent_legs",
    "payment_intents",
    "sync_queue",
    "sync_acks",
};

// The purge sets these back to "0", whereas it deletes the keys in the lists below.
constexpr std::array<std::string_view, 3> kPullCursors = {"menu_cursor", "stock_cursor", "ar_cursor"};

// tenant_id and tenant_epoch are not listed: the purge leaves them alone, and check_tenant_change
// writes them once it has succeeded.
constexpr std::array<std::string_view, 9> kTenantMetaKeys = {
    "menu_synced_at",        "remote_orders_cursor", "expenses_pushed_id", "expenses_last_pushed_at",
    "expenses_skipped_uids", "cap_discount",         "cap_void",           "vat_discount_method",
    "tenant_timezone",
};

constexpr std::array<std::string_view, 2> kBusinessMarkerKeys = {"businesses_pushed_sig", "businesses_pulled_at"};

// The stored counter plus one; 1 when it is missing or not a decimal.
std::int64_t next_count(Connection& conn, std::string_view counter_key) {
    auto stored = meta_get(conn, counter_key);
    auto value = stored ? parse_i64_decimal(*stored) : std::nullopt;
    if (!value) return 1;
    // Stays at the largest value instead of adding one, since signed overflow is undefined.
    return *value == std::numeric_limits<std::int64_t>::max() ? *value : *value + 1;
}

// Records a difference still short of the threshold. The three writes are separate statements and
// the first failure ends the sequence.
Status arm(Connection& conn, std::string_view counter_key, std::int64_t count) {
    if (auto s = meta_set(conn, counter_key, fmt::format("{}", count)); !s) return s;
    if (auto s = meta_set(conn, kArmed, "1"); !s) return s;
    return set_tenant_check_warning(conn, count);
}

// Runs before the purge, so if the backup or a delete then fails, the next differing report counts
// from 1 again.
Status disarm_for_purge(Connection& conn, std::string_view counter_key) {
    if (auto s = meta_set(conn, counter_key, "0"); !s) return s;
    if (auto s = meta_set(conn, kArmed, "0"); !s) return s;
    return clear_tenant_check_warning(conn);
}

// The form is YYYY-MM-DD-HHMMSS in the machine's local time: 17 characters and the terminator,
// well within the buffer.
std::string local_stamp(SysTime now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d-%H%M%S", &local);
    return buf;
}

// VACUUM INTO cannot run inside a transaction, so the copy is taken before the purge's own one begins.
Status take_pre_purge_backup(Connection& conn, SysTime now) {
    // Fails for a database that has no file, which stops the purge before anything is deleted.
    auto dir = pre_purge_backup_dir(conn);
    if (!dir) return fail(std::move(dir.error()));
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return fail(fmt::format("yedek dizini olusturulamadi: {}: {}", dir->string(), ec.message()));
    ::chmod(dir->c_str(), 0700);
    // VACUUM INTO refuses a file that exists: a second change of tenant within the same second takes the next
    // free name instead of being abandoned with the old tenant's data in place.
    const std::string stamp = local_stamp(now);
    std::filesystem::path file = *dir / fmt::format("pre-purge-{}.db", stamp);
    // The error code is part of the condition because exists() returns false on an error, which
    // would otherwise pass for a free name. With the plain name taken, the next tries end in
    // -2.db, then -3.db.
    for (int n = 2; std::filesystem::exists(file, ec) || ec; ++n) {
        if (ec) return fail(fmt::format("yedek dosyasi denetlenemedi: {}: {}", file.string(), ec.message()));
        file = *dir / fmt::format("pre-purge-{}-{}.db", stamp, n);
    }
    if (auto s = conn.execute("VACUUM INTO ?1", file.string()); !s) {
        return fail(std::move(s.error()).context(fmt::format("yedek yazilamadi: {}", file.string())));
    }
    ::chmod(file.c_str(), 0600);
    return {};
}

// All deletes and resets share one immediate transaction, which takes the write lock at the start.
// Each early return leaves before commit(), so a failure part way does not keep a half-emptied
// database.
Status purge_in_transaction(Connection& conn, SysTime now) {
    auto tx = Transaction::begin(conn, Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));

    // A failed count counts as none: it must not stand in the way of the purge.
    auto unpushed = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL");
    // The outer test covers a failed query, the inner one a missing value; both give 0. The count
    // only feeds the log line, and the rows go with sync_queue either way.
    const std::int64_t count = unpushed && *unpushed ? **unpushed : 0;
    if (count > 0) {
        log::warn(kLogTarget,
                  "tenant purge: {} gonderilmemis outbox kaydi siliniyor (capraz-tenant sizinti onlemi; bu mutasyonlar "
                  "KALICI kaybolur) unpushed={}",
                  count, count);
    }

    // A table name cannot be a bound parameter in SQL, so it is formatted into the statement.
    for (std::string_view table : kPurgedTables) {
        // The names are this file's own constants, never outside text.
        if (auto s = conn.exec(fmt::format("DELETE FROM {}", table)); !s) return s;
    }
    for (std::string_view key : kPullCursors) {
        if (auto s = meta_set(conn, key, "0"); !s) return s;
    }
    for (std::string_view key : kTenantMetaKeys) {
        if (auto s = meta_delete(conn, key); !s) return s;
    }
    // Row 1 is kept and rewritten below instead of being deleted, so the id 1 stays in use.
    // Clearing server_id and giving it a new uid cuts its tie to the old tenant's record.
    if (auto s = conn.execute("DELETE FROM businesses WHERE id <> 1"); !s) return s;
    if (auto s =
            conn.execute("UPDATE businesses SET name = ?1, short_code = ?2, color = ?3, is_active = 1, sort_order = 0, "
                         "server_id = NULL, uid = ?4, updated_at = ?5 WHERE id = 1",
                         "İşletme 1", "A", "#C2612D", new_uuid(), format_rfc3339(now));
        !s) {
        return s;
    }
    for (std::string_view key : kBusinessMarkerKeys) {
        if (auto s = meta_delete(conn, key); !s) return s;
    }
    return tx->commit();
}

}  // namespace

// None both for a missing id and for text that is not a decimal. check_tenant_change treats either
// as a first sighting and adopts the reported id without a purge.
std::optional<std::int64_t> meta_tenant_id(Connection& conn) {
    auto text = meta_get(conn, "tenant_id");
    if (!text) return std::nullopt;
    return parse_i64_decimal(*text);
}

Status set_meta_tenant_id(Connection& conn, std::int64_t tenant_id) {
    return meta_set(conn, "tenant_id", fmt::format("{}", tenant_id));
}

Status set_meta_tenant_epoch(Connection& conn, std::int64_t epoch) {
    return meta_set(conn, "tenant_epoch", fmt::format("{}", epoch));
}

// With the key gone, the next check that reaches the epoch stores the reported one as it is,
// without counting or purging.
Status clear_tenant_epoch(Connection& conn) { return meta_delete(conn, "tenant_epoch"); }

// Called when the reported value matches the stored one. It writes only what differs from the
// resting state, so the usual matching report costs two reads and no write. The flag is shared, so
// a matching id also takes down a warning raised for the epoch; the epoch check that follows
// raises it again if the difference persists, as the epoch's own counter was not touched.
Status reset_purge_counter(Connection& conn, std::string_view counter_key) {
    const auto counter = meta_get(conn, counter_key);
    const bool counting = counter && *counter != "0";
    const auto armed = meta_get(conn, kArmed);
    if (counting) {
        if (auto s = meta_set(conn, counter_key, "0"); !s) return s;
    }
    if (armed && *armed == "1") {
        if (auto s = meta_set(conn, kArmed, "0"); !s) return s;
        return clear_tenant_check_warning(conn);
    }
    return {};
}

Status set_tenant_check_warning(Connection& conn, std::int64_t count) {
    if (auto s = meta_set(conn, "last_error",
                          fmt::format("işletme kimliği değişti gibi görünüyor — doğrulanıyor ({}/{})", count,
                                      kTenantChangeThreshold));
        !s) {
        return s;
    }
    return meta_set(conn, "last_error_code", kWarningCode);
}

// Acts only while the stored code is this check's own; a missing code compares unequal and also
// returns early.
Status clear_tenant_check_warning(Connection& conn) {
    if (meta_get(conn, "last_error_code") != kWarningCode) return {};
    if (auto s = meta_set(conn, "last_error", ""); !s) return s;
    return meta_set(conn, "last_error_code", "");
}

// Returns true only when a purge has run and the new values are stored. False covers a match, a
// first sighting and a difference still being counted, so it does not by itself mean that the
// tenant is confirmed. Without a reported id the id check is skipped, its counter stays as it was,
// and only the epoch is judged.
Result<bool> check_tenant_change(Connection& conn, std::optional<std::int64_t> reported_tenant_id,
                                 std::int64_t reported_epoch) {
    if (reported_tenant_id) {
        const std::int64_t reported = *reported_tenant_id;
        const auto stored = meta_tenant_id(conn);
        if (!stored) {
            if (auto s = set_meta_tenant_id(conn, reported); !s) return fail(std::move(s.error()));
        } else if (*stored == reported) {
            if (auto s = reset_purge_counter(conn, kTenantCounter); !s) return fail(std::move(s.error()));
        } else {
            const std::int64_t count = next_count(conn, kTenantCounter);
            // With a threshold of 3, the first and second differing reports store 1 and 2 and stop
            // here; the third gets count 3 and goes on to the purge. A matching id in between sets
            // the count back to 0.
            if (count < kTenantChangeThreshold) {
                if (auto s = arm(conn, kTenantCounter, count); !s) return fail(std::move(s.error()));
                log::warn(kLogTarget, "tenant_id farkli goruldu ({} -> {}) — purge oncesi dogrulama {}/3, push askida",
                          *stored, reported, count);
                // Returns before the epoch is looked at, so one report cannot advance both
                // counters.
                return false;
            }
            if (auto s = disarm_for_purge(conn, kTenantCounter); !s) return fail(std::move(s.error()));
            log::warn(kLogTarget, "tenant_id degisti ({} -> {}): 3 ardışık yanıt — yerel tenant verisi purge ediliyor",
                      *stored, reported);
            // The new id is stored only after the purge has succeeded. On a failure the old id
            // remains, so later reports still differ and are counted again.
            if (auto s = purge_local_pos_data(conn); !s) return fail(std::move(s.error()));
            if (auto s = set_meta_tenant_id(conn, reported); !s) return fail(std::move(s.error()));
            // Storing the epoch along with the id keeps the new tenant's epoch from being counted
            // as a second change on the next report.
            if (auto s = set_meta_tenant_epoch(conn, reported_epoch); !s) return fail(std::move(s.error()));
            return true;
        }
    }

    const auto stored_text = meta_get(conn, "tenant_epoch");
    const auto stored = stored_text ? parse_i64_decimal(*stored_text) : std::nullopt;
    // A missing or unreadable epoch has nothing to be compared with, so the reported one becomes
    // the baseline.
    if (!stored) {
        if (auto s = set_meta_tenant_epoch(conn, reported_epoch); !s) return fail(std::move(s.error()));
        return false;
    }
    if (*stored == reported_epoch) {
        if (auto s = reset_purge_counter(conn, kEpochCounter); !s) return fail(std::move(s.error()));
        return false;
    }
    const std::int64_t count = next_count(conn, kEpochCounter);
    if (count < kTenantChangeThreshold) {
        if (auto s = arm(conn, kEpochCounter, count); !s) return fail(std::move(s.error()));
        log::warn(kLogTarget, "tenant_epoch farkli goruldu ({} -> {}) — purge oncesi dogrulama {}/3, push askida",
                  *stored, reported_epoch, count);
        return false;
    }
    // The same order as for the id: disarm, purge, then store. The tenant id is left as it is,
    // since only the epoch moved.
    if (auto s = disarm_for_purge(conn, kEpochCounter); !s) return fail(std::move(s.error()));
    log::warn(kLogTarget, "tenant_epoch degisti ({} -> {}): 3 ardışık yanıt — yerel tenant verisi purge ediliyor",
              *stored, reported_epoch);
    if (auto s = purge_local_pos_data(conn); !s) return fail(std::move(s.error()));
    if (auto s = set_meta_tenant_epoch(conn, reported_epoch); !s) return fail(std::move(s.error()));
    return true;
}

// SQLite gives a null or empty name for a database in memory or a temporary one; there is then no
// folder to put a backup beside.
Result<std::filesystem::path> pre_purge_backup_dir(Connection& conn) {
    const char* file = ::sqlite3_db_filename(conn.raw(), "main");
    if (file == nullptr || *file == '\0') return fail("veritabani bir dosyada degil");
    return std::filesystem::path(file).parent_path() / "backups";
}

// The backup is a condition of the purge: if it cannot be written, the function returns with every
// table untouched. `now` dates both the backup's name and the rewritten business row.
Status purge_local_pos_data(Connection& conn, SysTime now) {
    if (auto s = take_pre_purge_backup(conn, now); !s) {
        log::error(kLogTarget, "tenant purge durduruldu: purge oncesi yerel yedek alinamadi: {:#}", s.error());
        return fail(std::move(s.error()).context("tenant purge oncesi yerel yedek alinamadi"));
    }
    return purge_in_transaction(conn, now);
}

Status purge_local_pos_data(Connection& conn) { return purge_local_pos_data(conn, std::chrono::system_clock::now()); }

}  // namespace tavolin::store
