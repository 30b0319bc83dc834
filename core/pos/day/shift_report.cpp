/*
 * Reckons the open shift up to now and renders the result as ordered JSON or as a printable
 * document. shift_x_report finds the shift, gets its cash parts and counts its orders, then fills
 * one ShiftXReport that to_json and shift_x_document merely format. It uses the same reckoning
 * calls as plan_shift_close, so with no cash activity in between, the X and the close expect the
 * same amount.
 */
#include "core/pos/day/shift_report.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/pos/day/shifts.hpp"
#include "core/pos/documents/bill_documents.hpp"
#include "core/pos/reports/cash_reckoning.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/money.hpp"

namespace tavolin::day {

void to_json(nlohmann::ordered_json& j, const ShiftXReport& r) {
    j = nlohmann::ordered_json::object();
    j["shift_id"] = r.shift_id;
    // A shift opened with nobody logged in has no staff id; the key stays, with null as its value.
    j["staff_id"] = store::or_null(r.staff_id);
    j["opened_at"] = r.opened_at;
    j["generated_at"] = r.generated_at;
    j["opening_float"] = r.opening_float;
    j["cash_sales"] = r.cash_sales;
    j["ar_cash"] = r.ar_cash;
    j["cash_refunds"] = r.cash_refunds;
    j["cash_tips"] = r.cash_tips;
    j["cash_moves"] = r.cash_moves;
    j["expected_cash"] = r.expected_cash;
    j["order_count"] = r.order_count;
}

Result<ShiftXReport> shift_x_report(store::Connection& conn, SysTime now) {
    auto shift = open_shift(conn);
    if (!shift) return fail(std::move(shift.error()));
    if (!*shift) return fail("açık vardiya yok — X raporu için önce vardiya açın");
    // A reference into shift, which must outlive every use of s. The outer dereference opens the
    // Result, the inner one the optional.
    const Shift& s = **shift;
    auto parts = reports::cash_parts_between(conn, s.opened_at, std::nullopt);
    if (!parts) return fail(std::move(parts.error()));
    // The bound is inclusive: an order stamped at the very moment of opening counts.
    auto orders = conn.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM orders WHERE created_at >= ?1 AND status != 'void' AND source != 'personel' "
        "AND source != 'bedelsiz'",
        s.opened_at);
    if (!orders) return fail(std::move(orders.error()));

    ShiftXReport r;
    r.shift_id = s.id;
    r.staff_id = s.staff_id;
    r.opened_at = s.opened_at;
    r.generated_at = format_rfc3339(now);
    r.opening_float = s.opening_float;
    r.cash_sales = parts->cash_sales;
    r.ar_cash = parts->ar_cash;
    r.cash_refunds = parts->cash_refunds;
    r.cash_tips = parts->cash_tips;
    r.cash_moves = parts->cash_moves;
    r.expected_cash = reports::expected_cash(s.opening_float, *parts);
    r.order_count = orders->value_or(0);
    return r;
}

printer::Payload shift_x_document(const ShiftXReport& r, printer::PayloadHeader header) {
    const auto line = [](std::string_view label, const std::string& value) {
        return fmt::format("{:<14}: {}", label, value);
    };
    const auto tl = [](double v) { return money_text(v) + " TL"; };
    // Every line is printed, even at zero. Labels are padded to 14 characters, so "Acilis" gets
    // eight spaces and "Beklenen Kasa" one, and the colons line up. cash_refunds is positive,
    // hence the minus put before it.
    const std::string lines[] = {
        line("Vardiya No", std::to_string(r.shift_id)),
        line("Acilis", documents::format_local_datetime(r.opened_at)),
        "",
        "KASA MUTABAKATI",
        line("Acilis Kasasi", tl(r.opening_float)),
        line("Nakit Satis", tl(r.cash_sales)),
        line("Nakit Cari", tl(r.ar_cash)),
        line("Nakit Bahsis", tl(r.cash_tips)),
        line("Kasa Hareketi", tl(r.cash_moves)),
        line("Nakit Iade", "-" + tl(r.cash_refunds)),
        line("Beklenen Kasa", tl(r.expected_cash)),
    };
    printer::Payload p;
    p.kind = "shift_x";
    p.header = std::move(header);
    p.meta.order_count = r.order_count;
    p.meta.datetime = documents::format_local_datetime(r.generated_at);
    p.note = fmt::format("{}", fmt::join(lines, "\n"));
    return p;
}

}  // namespace tavolin::day
