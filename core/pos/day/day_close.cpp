/*
 * Settles the open day's drawer and turns the day into a closed one. close_day runs the screen's
 * input through permission, count and variance checks under a store hold, then hands the settled
 * values to close_day_store in that same hold. When a manager must approve, the hold ends without
 * a write, the PIN is verified, and the whole pass runs again on fresh figures. close_day_store
 * computes the difference in whole kuruş, fixes one closing stamp for all its windows, and writes
 * inside a single transaction. Fiscal events are essential to that transaction, while the
 * snapshot, the outbox row and the report totals may fail and leave only a log line.
 */
#include "core/pos/day/day_close.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "core/config/logging.hpp"
#include "core/pos/business/split.hpp"
#include "core/pos/day/day_close_outbox.hpp"
#include "core/pos/day/shifts.hpp"
#include "core/pos/fiscal/events.hpp"
#include "core/pos/reports/cash_reckoning.hpp"
#include "core/pos/reports/day_totals.hpp"
#include "core/pos/reports/end_of_day_report.hpp"
#include "core/pos/reports/z_report.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/staff/login.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/pos_settings.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::day {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::day";

// The latest stamp any window of the day reads; none when there is no money row at all.
Result<std::optional<std::optional<std::string>>> latest_money_stamp(Connection& conn) {
    // Each MAX is one step down its index.
    return conn.query_value<std::optional<std::string>>(
        "SELECT MAX(s) FROM (SELECT MAX(created_at) AS s FROM orders UNION ALL SELECT MAX(paid_at) FROM orders "
        "UNION ALL SELECT MAX(created_at) FROM session_payments UNION ALL SELECT MAX(created_at) FROM refunds "
        "UNION ALL SELECT MAX(created_at) FROM ar_transactions UNION ALL SELECT MAX(created_at) FROM cash_movements "
        "UNION ALL SELECT MAX(created_at) FROM cross_day_refunds)");
}

// Now, or one microsecond after the latest money stamp when the clock was set back behind it: every row of the
// day then lies before the close, and the next day (which opens no earlier) starts after them.
Result<SysTime> closing_instant(Connection& conn, SysTime now) {
    // Three layers come back: the query's result, the row, and the value, which is NULL when the
    // tables hold no stamp. An empty store therefore closes at `now`.
    auto latest = latest_money_stamp(conn);
    if (!latest) return fail(std::move(latest.error()));
    if (!*latest || !**latest) return now;
    auto at = parse_rfc3339(***latest);
    if (!at) return now;  // a stamp that is no time is compared by no window either
    // The comparison is strict, so a stamp equal to `now` is also stepped over. With the latest
    // stamp at 22:00:00.000000 and the clock at 21:58, the day closes at 22:00:00.000001.
    if (*at < now) return now;
    return *at + std::chrono::microseconds(1);
}

// The expected cash is kept twice: in lira for the fiscal payload, and in kuruş for the row and
// the subtraction, where binary fractions must not creep in.
struct CloseFigures {
    std::int64_t counted_cents = 0;
    std::int64_t expected_cents = 0;
    double expected = 0;
    reports::CashParts parts;
};

// The window starts at the day's opening and has no upper end, because the closing instant is not
// chosen yet. rule_on_variance reads the same window, so both reach the same expected cash within
// one hold.
Result<CloseFigures> reckon(Connection& conn, const store::DaySession& day, double counted) {
    auto parts = reports::cash_parts_between(conn, day.opened_at, std::nullopt);
    if (!parts) return fail(std::move(parts.error()));
    CloseFigures f;
    f.parts = *parts;
    f.expected = reports::expected_cash(day.opening_float, *parts);
    f.counted_cents = to_cents(counted);
    f.expected_cents = to_cents(f.expected);
    return f;
}

// Amounts are in lira here, unlike the kuruş columns of the row. The difference is converted back
// from the integer, so -2000 appears as -20.00 and agrees with what the row stores.
json::Json fiscal_z_payload(const store::DaySession& day, const std::string& closed_at, const CloseFigures& f,
                            double counted, std::int64_t over_short_cents,
                            const business::BusinessVerifyResult& check) {
    return json::Json{{"kind", "z_report"},
                      {"z_no", day.z_no},
                      {"opened_at", day.opened_at},
                      {"closed_at", closed_at},
                      {"opening_float", store::finite_or_null<json::Json>(day.opening_float)},
                      {"cash_sales", store::finite_or_null<json::Json>(f.parts.cash_sales)},
                      {"ar_cash_collected", store::finite_or_null<json::Json>(f.parts.ar_cash)},
                      {"cash_refunds", store::finite_or_null<json::Json>(f.parts.cash_refunds)},
                      {"expected_cash", store::finite_or_null<json::Json>(f.expected)},
                      {"counted_cash", store::finite_or_null<json::Json>(counted)},
                      {"over_short", store::finite_or_null<json::Json>(round2(cents_to_lira(over_short_cents)))},
                      {"business_invariant_ok", check.ok},
                      {"business_invariant_message", check.message}};
}

// The distribution check never refuses a close: a failed one leaves its audit row.
business::BusinessVerifyResult check_distribution(Connection& conn, const store::DaySession& day,
                                                  const std::string& closed_at, SysTime now) {
    auto checked = business::check_business_invariant(conn, day.opened_at, closed_at);
    business::BusinessVerifyResult check;
    if (checked) {
        check = std::move(*checked);
    } else {
        // A check that could not run keeps the result's defaults and carries only this message,
        // which then travels into the fiscal payload.
        check.message = "doğrulama çalıştırılamadı";
    }
    if (!check.ok) {
        log::error(kLogTarget, "{}", check.message);
        // The two gross sums go into the audit row as kuruş in text form. A failed insert is only
        // logged, because nothing in this check may stop the close.
        if (auto a =
                staff::insert_audit_log(conn, "business_invariant_failed", fmt::format("Z-{}", day.z_no), day.id,
                                        std::to_string(check.expected_gross_cents),
                                        std::to_string(check.allocated_gross_cents), check.message, std::nullopt, now);
            !a) {
            log::warn(kLogTarget, "invariant audit_log yazılamadı: {:#}", a.error());
        }
    }
    return check;
}

}  // namespace

Status from_json_strict(const nlohmann::json& v, DenominationLine& out) {
    if (!v.is_array() || v.size() != 2) return fail("[değer, adet] bekleniyordu");
    auto value = json::as_double(v[0], "değer");
    if (!value) return fail(std::move(value.error()));
    auto count = json::as_int(v[1], "adet");
    if (!count) return fail(std::move(count.error()));
    // `out` is assigned only once both elements have converted, so a refused line leaves the
    // caller's value untouched.
    out = DenominationLine{*value, *count};
    return {};
}

Result<double> denominations_total(std::span<const DenominationLine> lines) {
    double sum = 0;
    for (const auto& line : lines) {
        // The finite test is needed beside the range test: NaN <= 0 is false, so NaN would
        // otherwise pass and spoil the sum. A count of 0 is accepted and adds nothing.
        if (!std::isfinite(line.value) || line.value <= 0 || line.count < 0) return fail("gecersiz kupur satiri");
        // Three 200s, two 100s and four 0.5s give 600 + 200 + 2 = 802.00. An empty list gives 0,
        // which close_day avoids by not calling this for one.
        sum += static_cast<double>(line.count) * line.value;
    }
    return round2(sum);
}

std::string denominations_json(std::span<const DenominationLine> lines) {
    std::string out = "[";
    for (const auto& line : lines) {
        // Only the opening bracket is in `out` before the first line, so a length above 1 means a
        // line precedes and needs a comma. No lines at all give "[]".
        if (out.size() > 1) out += ',';
        out += fmt::format("[{},{}]", json::format_double(line.value), line.count);
    }
    out += ']';
    return out;
}

Status set_counted_noncash(Connection& conn, std::int64_t day_id, std::optional<double> counted_card,
                           std::optional<double> counted_meal_card) {
    // Returning early leaves the columns as they are. During a close that means NULL, since
    // close_day_store has just cleared both.
    if (!counted_card && !counted_meal_card) return {};
    const auto cents = [](const std::optional<double>& v) -> std::optional<std::int64_t> {
        if (!v) return std::nullopt;
        return to_cents(*v);
    };
    return conn.execute("UPDATE day_sessions SET counted_card_cents = ?2, counted_meal_card_cents = ?3 WHERE id = ?1",
                        day_id, cents(counted_card), cents(counted_meal_card));
}

Result<store::DaySession> close_day_store(Connection& conn, double counted_cash, const std::optional<std::string>& note,
                                          bool carry, const std::optional<std::string>& variance_reason,
                                          std::optional<std::int64_t> approved_by, const CloseCounts& counts,
                                          SysTime now) {
    if (counted_cash < 0) return fail("sayilan nakit negatif olamaz");
    auto open = store::open_day_session(conn);
    if (!open) return fail(std::move(open.error()));
    if (!*open) return fail("acik gun yok — kapatilacak gun bulunamadi");
    // This is the row as it stood before the close. Its opening stamp, Z number and note feed the
    // steps below, and the fallback at the end starts from it.
    const store::DaySession day = std::move(**open);
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    auto shift = open_shift(conn);
    if (!shift) return fail(std::move(shift.error()));
    if (*shift) return fail("Açık vardiya var — günü kapatmadan önce vardiyayı kapatın");
    // Carrying over lifts only the table bill check; an open shift refuses the close in either
    // case.
    if (!carry) {
        auto bills = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM sessions WHERE status = 'open'");
        if (!bills) return fail(std::move(bills.error()));
        if (bills->value_or(0) > 0) return fail("Açık masa adisyonu var — günü kapatmadan önce adisyonları kapatın");
    }

    auto figures = reckon(conn, day, counted_cash);
    if (!figures) return fail(std::move(figures.error()));
    // Counted minus expected: a surplus is positive and a shortage negative. Counting 1480.00
    // against an expected 1500.00 gives 148000 - 150000 = -2000.
    const std::int64_t over_short_cents = figures->counted_cents - figures->expected_cents;
    // A close without a usable note keeps the one already on the day instead of overwriting it
    // with NULL.
    std::optional<std::string> new_note = trimmed_or_none(note);
    if (!new_note) new_note = day.note;

    // One stamp serves the row, the Z snapshot, the business breakdown and the distribution check.
    // Taking the time separately for each could let them cover different rows.
    auto instant = closing_instant(conn, now);
    if (!instant) return fail(std::move(instant.error()));
    const std::string closed_at = format_rfc3339(*instant);

    // The snapshot is built before the transaction begins. If the report fails, the column stays
    // NULL and the outbox payload gets no report, but the close goes on.
    std::optional<std::string> snapshot;
    if (auto report = reports::build_z_report(conn, day.opened_at, closed_at)) {
        snapshot = reports::serialize_end_of_day_report(*report);
    } else {
        log::warn(kLogTarget, "Z raporu oluşturulamadı, anlık görüntü boş kalıyor: {:#}", report.error());
    }

    // From here until the commit, an early return leaves `tx` uncommitted, so the row, counts and
    // events written so far are undone together.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    // Both slip counts are set to NULL here so that values from an earlier close of the same day
    // cannot survive. The other close columns are overwritten the same way.
    if (auto s =
            conn.execute("UPDATE day_sessions SET closed_at = ?2, counted_cash_cents = ?3, expected_cash_cents = ?4, "
                         "over_short_cents = ?5, note = ?6, z_snapshot_json = ?7, variance_reason = ?8, "
                         "variance_approved_by = ?9, denominations_json = ?10, counted_card_cents = NULL, "
                         "counted_meal_card_cents = NULL WHERE id = ?1",
                         day.id, closed_at, figures->counted_cents, figures->expected_cents, over_short_cents, new_note,
                         snapshot, variance_reason, approved_by, counts.denominations_json);
        !s) {
        return fail(std::move(s.error()));
    }
    // This must follow the update above, which clears both columns; in the reverse order the
    // counts would be lost.
    if (auto s = set_counted_noncash(conn, day.id, counts.counted_card, counts.counted_meal_card); !s) {
        return fail(std::move(s.error()));
    }

    // Net kuruş per business over the closed window. An unreadable breakdown leaves the list
    // empty, and the fiscal call still receives the day's base payload.
    std::vector<fiscal::BusinessTotal> totals;
    if (auto rows = business::business_breakdown(conn, day.opened_at, closed_at)) {
        for (const auto& row : *rows) totals.emplace_back(row.business_id, row.net_cents);
    }
    // Runs before the payload is built, because the payload carries the check's outcome and
    // message.
    const auto check = check_distribution(conn, day, closed_at, now);
    const json::Json base = fiscal_z_payload(day, closed_at, *figures, counted_cash, over_short_cents, check);
    if (auto z = fiscal::record_fiscal_z_events(conn, day.id, day.z_no, totals, base, now); !z) {
        return fail(std::move(z.error()));
    }
    // Comes after the row update because the payload reads the day back through this connection
    // and needs its closing stamp and drawer figures.
    if (auto s = day_close_outbox(conn, day.id, snapshot, now); !s) {
        log::warn(kLogTarget, "gun outbox'a yazilamadi (kapanis etkilenmedi): {:#}", s.error());
    }
    // Derived figures: a day whose totals cannot be stored is read from its lines.
    if (auto opened = parse_rfc3339(day.opened_at)) {
        // The totals are filed under the local date of the opening, not of the close: a day opened
        // at 09:00 on the 5th and closed at 01:30 on the 6th belongs to the 5th.
        const std::string business_day = store::day_string_in_tz(*opened, store::business_tz());
        if (auto s = reports::store_day_totals(conn, business_day); !s) {
            log::warn(kLogTarget, "{} gununun rapor toplamlari yazilamadi (kapanis etkilenmedi): {:#}", business_day,
                      s.error());
        }
    }
    // This is the last point that may report failure. Once committed the day is closed, so an
    // error returned later would tell the caller the opposite.
    if (auto c = tx->commit(); !c) return fail(std::move(c.error()));

    auto back = store::day_session_by_id(conn, day.id);
    if (back) return back;
    log::warn(kLogTarget, "kapanan gün geri okunamadı, yazılan değerler dönüyor: {:#}", back.error());
    store::DaySession closed = day;
    closed.closed_at = closed_at;
    // Figures are taken from the stored kuruş rather than from the argument, so this copy shows
    // what the row holds.
    closed.counted_cash = round2(cents_to_lira(figures->counted_cents));
    closed.expected_cash = round2(cents_to_lira(figures->expected_cents));
    closed.over_short = round2(cents_to_lira(over_short_cents));
    closed.note = new_note;
    closed.counted_card = counts.counted_card ? std::optional(round2(*counts.counted_card)) : std::nullopt;
    closed.counted_meal_card =
        counts.counted_meal_card ? std::optional(round2(*counts.counted_meal_card)) : std::nullopt;
    closed.variance_reason = variance_reason;
    closed.variance_approved_by = approved_by;
    return closed;
}

std::string variance_reason_required(double variance) {
    return fmt::format("Kasa farkı {} TL — gerekçe zorunlu", money_text(variance));
}

std::string variance_over_threshold(double variance) {
    return fmt::format("Kasa farkı {} TL eşiği aşıyor — yönetici onayı gerekli", money_text(variance));
}

Result<VarianceRuling> rule_on_variance(Connection& conn, const store::DaySession& day, double counted,
                                        const std::optional<std::string>& reason,
                                        const std::optional<std::string>& approver_pin,
                                        std::string (*missing_reason)(double)) {
    // A missing or unreadable threshold counts as none.
    double threshold = 0;
    if (auto settings = store::load_pos_settings(conn)) threshold = settings->cash_variance_threshold;
    // Callers should rule and close within one hold, as close_day does; a sale recorded in between
    // would make the ruling and the stored difference disagree.
    auto parts = reports::cash_parts_between(conn, day.opened_at, std::nullopt);
    if (!parts) return fail(std::move(parts.error()));
    VarianceRuling ruling;
    ruling.variance = reports::cash_variance(counted, reports::expected_cash(day.opening_float, *parts));
    // A reason sent although nothing is off is dropped here, so the close stores none.
    if (!reports::variance_present(ruling.variance)) return ruling;
    ruling.reason = trimmed_or_none(reason);
    if (!ruling.reason) return fail(missing_reason(ruling.variance));
    // The size alone counts, so shortages and surpluses are treated alike, and the 0.001 absorbs
    // floating-point noise at the limit. With a threshold of 50, -50.00 passes and -50.01 needs
    // approval. A threshold of 0 turns approval off but still leaves the reason required.
    if (threshold > 0 && std::fabs(ruling.variance) > threshold + 0.001) {
        // Only the presence of a PIN is tested here; verifying it is left to the caller, who must
        // not close before doing so.
        if (!approver_pin) return fail(variance_over_threshold(ruling.variance));
        ruling.needs_approval = true;
    }
    return ruling;
}

Result<store::DaySession> close_day(const store::StoreHandle& store, const DayCloseInput& in, const Clock& clock) {
    // Lives outside the loop so that the approval survives from the first hold into the second.
    // With it set, the next pass either closes or fails, so there are at most two.
    std::optional<staff::Staff> verified;
    while (true) {
        auto step = store.with_unit([&](Connection& conn) -> Result<std::optional<store::DaySession>> {
            if (auto s = staff::require_staff_permission(conn, "close_day", "gün kapatma"); !s) {
                return fail(std::move(s.error()));
            }
            if ((in.counted_card && *in.counted_card < 0) || (in.counted_meal_card && *in.counted_meal_card < 0)) {
                return fail("sayılan kart/yemek kartı tutarı negatif olamaz");
            }
            double counted = round2(in.counted_cash);
            CloseCounts counts{std::nullopt, in.counted_card, in.counted_meal_card};
            // Denomination lines replace the typed cash: three 200s and four 0.5s count as 602.00
            // whatever `counted_cash` says. An empty list is treated as absent, and the typed
            // amount stands.
            if (in.denominations && !in.denominations->empty()) {
                auto total = denominations_total(*in.denominations);
                if (!total) return fail(std::move(total.error()));
                counted = *total;
                counts.denominations_json = denominations_json(*in.denominations);
            }
            auto open = store::open_day_session(conn);
            if (!open) return fail(std::move(open.error()));
            if (!*open) return fail("acik gun yok");
            auto ruling =
                rule_on_variance(conn, **open, counted, in.variance_reason, in.approver_pin, variance_reason_required);
            if (!ruling) return fail(std::move(ruling.error()));
            // Stays empty when the second pass finds the variance back within the threshold, even
            // though a manager was verified; the row then names no approver.
            std::optional<std::int64_t> approver;
            if (ruling->needs_approval) {
                // An empty value inside a successful result means that approval is needed and
                // nothing was written. Refusals leave as errors instead.
                if (!verified) return std::optional<store::DaySession>{};
                approver = verified->id;
            }
            // The clock is read in the pass that writes, so time spent on verifying the PIN does
            // not leave the closing stamp behind.
            auto closed = close_day_store(conn, counted, in.note, false, ruling->reason, approver, counts, clock.now());
            if (!closed) return fail(std::move(closed.error()));
            return std::optional<store::DaySession>(std::move(*closed));
        });
        if (!step) return fail(std::move(step.error()));
        if (*step) return std::move(**step);
        // The PIN can be dereferenced because this point is reached only when approval was asked
        // for, and rule_on_variance asks for it only if one was sent.
        auto manager = staff::verify_manager_pin_unlocked(store, *in.approver_pin, clock);
        if (!manager) return fail(std::move(manager.error()));
        verified = std::move(*manager);
    }
}

}  // namespace tavolin::day
