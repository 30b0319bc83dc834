/*
 * Keeps the log of drawer openings made without a sale, with the row written first and settled
 * later. record_manual_opening checks and inserts it, the caller fires the pulse, and then either
 * confirm_manual_opening adds the audit entry and perhaps the alert, or delete_drawer_event takes
 * the row away. The event id returned by the first call ties the steps together. no_sale_report
 * only reads the same rows and groups them for the open day.
 */
#include "core/pos/day/drawer_events.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <tuple>

#include "core/config/logging.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/capabilities.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace tavolin::day {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::day";

constexpr std::array<std::string_view, 4> kReasons{"bozuk_para", "para_ustu", "kontrol", "diger"};

// A manager, or (by the head office's trust in refunds and voids) a cashier whose own void permission is not off.
Status require_opening_right(store::Connection& conn) {
    auto pin_mode = staff::pin_mode_on(conn);
    if (!pin_mode) return fail(std::move(pin_mode.error()));
    // With PIN mode off, the role and permission checks below are skipped altogether.
    if (!*pin_mode) return {};
    auto caps = staff::load_capabilities_checked(conn);
    if (!caps) return fail(std::move(caps.error()));
    auto cashier = staff::current_cashier(conn);
    if (!cashier) return fail(std::move(cashier.error()));
    // A manager is let through before cap_void is looked at, so switching that capability off
    // still leaves managers able to open the drawer.
    if (*cashier && (*cashier)->role == staff::role_manager) return {};
    if (caps->cap_void) {
        auto own = staff::staff_permission(conn, "void");
        if (!own) return fail(std::move(own.error()));
        // Only a denial stops the cashier here; every other permission value passes.
        if (*own != staff::Permission::denied) return {};
    }
    return fail("bu islem icin yetkiniz yok (cekmeceyi elle acma iade/iptal iznine veya yoneticiye bagli)");
}

// Highest count first, equal counts by label: kontrol 3, diger 1, bozuk_para 1 comes out as
// kontrol, bozuk_para, diger.
std::vector<NoSaleCount> sorted(std::vector<NoSaleCount> counts) {
    std::ranges::stable_sort(counts, [](const NoSaleCount& a, const NoSaleCount& b) {
        return a.count != b.count ? a.count > b.count : a.label < b.label;
    });
    return counts;
}

nlohmann::ordered_json counts_json(const std::vector<NoSaleCount>& counts) {
    // Starting from array() makes an empty list come out as [] and not as null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& c : counts) out.push_back({{"label", c.label}, {"count", c.count}});
    return out;
}

}  // namespace

Result<std::int64_t> record_manual_opening(store::Connection& conn, const std::string& reason,
                                           const std::optional<std::string>& note, SysTime now) {
    const std::string trimmed = trim(reason);
    if (std::ranges::find(kReasons, trimmed) == kReasons.end()) {
        return fail(fmt::format("gecersiz cekmece acma gerekcesi: '{}'", trimmed));
    }
    if (auto right = require_opening_right(conn); !right) return fail(std::move(right.error()));
    auto day = store::open_day_session(conn);
    if (!day) return fail(std::move(day.error()));
    if (!*day) return fail("gun kapali — cekmece acilisi kaydedilemez");

    // When this is empty the row is stored with a NULL staff_id, and no_sale_report counts it
    // under "(isimsiz)".
    const std::optional<std::int64_t> staff_id = store::load_active_staff_id(conn);
    if (auto inserted = conn.execute(
            "INSERT INTO drawer_events (reason, note, staff_id, day_session_id, created_at) VALUES (?1, ?2, ?3, ?4, "
            "?5)",
            trimmed, note, staff_id, (*day)->id, format_rfc3339(now));
        !inserted) {
        return fail(std::move(inserted.error()));
    }
    return conn.last_insert_rowid();
}

void confirm_manual_opening(store::Connection& conn, std::int64_t event_id, SysTime now) {
    auto row = conn.query_rows<std::string, std::optional<std::int64_t>, std::optional<std::int64_t>>(
        "SELECT reason, staff_id, day_session_id FROM drawer_events WHERE local_id = ?1", event_id);
    // A failed read and a row that is already gone both end here, with no audit entry and no
    // alert.
    if (!row || row->empty()) return;
    const auto& [reason, staff_id, day_id] = row->front();

    // A failed audit write does not return: the alert below is still tried.
    if (auto audited =
            staff::insert_audit_log(conn, "drawer_open_manual", std::nullopt, event_id, std::nullopt, std::nullopt,
                                    fmt::format("çekmece elle açıldı: {}", reason), std::nullopt, now);
        !audited) {
        log::warn(kLogTarget, "drawer_open_manual audit_log yazılamadı: {:#}", audited.error());
    }

    // Counted up to this row, so a later opening recorded meanwhile cannot make two alerts or none.
    auto count = conn.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM drawer_events WHERE day_session_id = ?1 AND local_id <= ?2", day_id, event_id);
    // Equality, not "at least": with rows 11 to 15 in one day, row 15 counts 5 and alerts, while
    // row 16 counts 6 and does not. A row without a day counts 0, because a comparison with NULL
    // matches nothing.
    if (!count || !*count || **count != kNoSaleAlertCount) return;

    const std::string key = new_uuid();
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["idempotency_key"] = key;
    payload["kind"] = "no_sale";
    payload["count"] = kNoSaleAlertCount;
    payload["staff_name"] = staff::staff_name_or_empty(conn, staff_id);
    payload["created_at"] = format_rfc3339(now);
    if (auto s = outbox::outbox_enqueue(conn, "audit_alert", 0, "pos.audit_alert", payload.dump(), key, now); !s) {
        log::warn(kLogTarget, "audit_alert (no_sale eşik uyarısı) outbox'a yazılamadı: {:#}", s.error());
    }
}

Status delete_drawer_event(store::Connection& conn, std::int64_t event_id) {
    // A removed row no longer counts towards the report or the fifth opening. Deleting an id that
    // does not exist is no error.
    return conn.execute("DELETE FROM drawer_events WHERE local_id = ?1", event_id);
}

nlohmann::ordered_json to_json(const NoSaleReport& report) {
    return {{"total", report.total},
            {"by_staff", counts_json(report.by_staff)},
            {"by_reason", counts_json(report.by_reason)}};
}

Result<NoSaleReport> no_sale_report(store::Connection& conn) {
    auto day = store::open_day_session(conn);
    if (!day) return fail(std::move(day.error()));
    if (!*day) return fail("gün kapalı");
    const std::int64_t day_id = (*day)->id;

    NoSaleReport report;
    auto total = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM drawer_events WHERE day_session_id = ?1", day_id);
    if (!total) return fail(std::move(total.error()));
    report.total = total->value_or(0);

    // The left join keeps openings with no staff id, or with one not found in staff; an inner join
    // would drop them and by_staff would no longer add up to total.
    auto staff_rows = conn.query_rows<std::optional<std::int64_t>, std::optional<std::string>, std::int64_t>(
        "SELECT e.staff_id, s.name, COUNT(*) FROM drawer_events e LEFT JOIN staff s ON s.id = e.staff_id "
        "WHERE e.day_session_id = ?1 GROUP BY e.staff_id",
        day_id);
    if (!staff_rows) return fail(std::move(staff_rows.error()));
    // Carries the staff id beside the count until the labels are settled, since NoSaleCount has no
    // place for it.
    struct Group {
        std::optional<std::int64_t> staff_id;
        NoSaleCount count;
    };
    std::vector<Group> groups;
    std::map<std::string, int> uses;
    for (const auto& [id, name, n] : *staff_rows) {
        std::string label = name ? trim(*name) : std::string();
        if (label.empty()) label = "(isimsiz)";
        ++uses[label];
        groups.push_back({id, {std::move(label), n}});
    }
    std::ranges::stable_sort(groups, [](const Group& a, const Group& b) {
        return a.count.count != b.count.count ? a.count.count > b.count.count : a.count.label < b.count.label;
    });
    // Needs the finished label counts from the first loop. Two staff named Kasa with ids 3 and 7
    // become "Kasa #3" and "Kasa #7"; the group without an id keeps its plain label. The sort
    // above has compared the labels without the suffix.
    for (auto& g : groups) {
        if (uses[g.count.label] >= 2 && g.staff_id) g.count.label = fmt::format("{} #{}", g.count.label, *g.staff_id);
        report.by_staff.push_back(std::move(g.count));
    }

    auto reason_rows = conn.query_rows<std::string, std::int64_t>(
        "SELECT reason, COUNT(*) FROM drawer_events WHERE day_session_id = ?1 GROUP BY reason", day_id);
    if (!reason_rows) return fail(std::move(reason_rows.error()));
    std::vector<NoSaleCount> reasons;
    for (const auto& [reason, n] : *reason_rows) reasons.push_back({reason, n});
    report.by_reason = sorted(std::move(reasons));
    return report;
}

}  // namespace tavolin::day
