/*
 * Builds the message describing a closed day and queues it for the cloud. Drawer figures come from
 * the day's row, while revenue figures come from the parsed Z snapshot, so the row must already be
 * updated on this connection. Before queueing, day_close_outbox looks at whether the day's opening
 * message is still waiting or already being sent, since only a waiting one can be withdrawn.
 */
#include "core/pos/day/day_close_outbox.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string_view>
#include <utility>

#include "core/config/logging.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/money.hpp"

namespace tavolin::day {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::day";

using OJson = json::OrderedJson;

// A missing member, a wrong type, a non-finite number or a null report all read as 0, so the
// payload has a number under each key it asks for.
double member_number(const OJson& report, std::string_view key) {
    if (!report.is_object()) return 0;
    const auto it = report.find(key);
    if (it == report.end() || !it->is_number()) return 0;
    const double v = it->get<double>();
    return std::isfinite(v) ? v : 0;
}

// Stricter than member_number: only a JSON integer counts, so 1250 is read but 1250.0 gives 0.
std::int64_t member_whole(const OJson& report, std::string_view key) {
    if (!report.is_object()) return 0;
    const auto it = report.find(key);
    if (it == report.end() || !it->is_number_integer()) return 0;
    return it->get<std::int64_t>();
}

// A failed query, an unknown id and a NULL name all end as no name, so a lookup problem does not
// hold back the close record.
std::optional<std::string> approver_name(Connection& conn, const std::optional<std::int64_t>& staff_id) {
    if (!staff_id) return std::nullopt;
    auto name = conn.query_value<std::optional<std::string>>("SELECT name FROM staff WHERE id = ?1", *staff_id);
    if (!name || !*name) return std::nullopt;
    return **name;
}

}  // namespace

Result<OJson> day_close_payload(Connection& conn, std::int64_t day_id,
                                const std::optional<std::string>& snapshot_json) {
    auto day = store::day_session_by_id(conn, day_id);
    if (!day) return fail(std::move(day.error()));
    // Parsed in its own member order, so the cloud gets the report as it was stored.
    OJson report = nullptr;
    if (snapshot_json) {
        // Exceptions are switched off, so bad text yields a discarded value, which is replaced by
        // null before the readers below see it.
        report = OJson::parse(*snapshot_json, nullptr, false);
        if (report.is_discarded()) report = nullptr;
    }
    OJson p = OJson::object();
    p["local_day_id"] = day->id;
    p["z_no"] = day->z_no;
    p["opened_at"] = day->opened_at;
    p["closed_at"] = store::or_null(day->closed_at);
    p["opening_float"] = store::finite_or_null(day->opening_float);
    p["counted_cash"] = store::finite_or_null(day->counted_cash);
    p["expected_cash"] = store::finite_or_null(day->expected_cash);
    p["over_short"] = store::finite_or_null(day->over_short);
    p["note"] = store::or_null(day->note);
    for (const char* key : {"total_revenue", "net_revenue", "cash_revenue", "card_revenue", "meal_card_revenue",
                            "account_revenue", "refund_total"}) {
        p[key] = member_number(report, key);
    }
    // Kept in whole kuruş in the snapshot, unlike the lira figures copied above: 1250 becomes
    // 12.50.
    p["online_revenue"] = round2(cents_to_lira(member_whole(report, "online")));
    p["order_count"] = member_whole(report, "order_count");
    p["variance_reason"] = store::or_null(day->variance_reason);
    p["variance_approved_by_name"] = store::or_null(approver_name(conn, day->variance_approved_by));
    // Moved in last, because the figures above are still read from `report`.
    p["report_json"] = std::move(report);
    return p;
}

Status day_close_outbox(Connection& conn, std::int64_t day_id, const std::optional<std::string>& snapshot_json,
                        SysTime now) {
    auto sending = conn.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'day' AND entity_local_id = ?1 "
        "AND operation = 'day.open' AND synced_at IS NULL AND in_flight <> 0",
        day_id);
    if (!sending) return fail(std::move(sending.error()));
    // An opening not yet on its way can go, since the close payload itself carries the opening
    // stamp, float and Z number.
    if (sending->value_or(0) == 0) {
        if (auto gone = outbox::outbox_withdraw_unsent(conn, "day", day_id, "day.open"); !gone) {
            return fail(std::move(gone.error()));
        }
    } else {
        log::info(kLogTarget, "gün {} açılışı buluta gönderiliyor; kapanış kaydı ardından gidecek", day_id);
    }
    auto payload = day_close_payload(conn, day_id, snapshot_json);
    if (!payload) return fail(std::move(payload.error()));
    // The key depends on the day alone, so closing day 42 twice writes to the one row "day:42"
    // with the newer payload.
    return outbox::outbox_upsert_by_key(conn, "day", day_id, "day.close", json::write_ordered(*payload),
                                        fmt::format("day:{}", day_id), now);
}

}  // namespace tavolin::day
