/*
 * Adds up and checks the money taken on a bill, from SELECTs and plain arithmetic; nothing is
 * written or cached, so each read sees the rows as they stand on the caller's connection. For the
 * bill screen, session_payment_status takes total and QR prepayment from the bill view and leaves
 * the sums to payment_status_of_total. For an order paid by several methods,
 * validate_payment_split works out the three parts without touching the database, and
 * normalize_pay_method names the method from three such parts. Failed reads go back to the caller
 * as errors, except that payment_status_of_total counts an unreadable sum as 0.
 */
#include "core/pos/closing/payments.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/pos/orders/session_view.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"

namespace tavolin::closing {

// "parcali" and "online" fall to "kart" here as well, so a mixed bill must get its "parcali" from
// settled_payment_method instead.
std::string stored_close_method(std::string_view method) {
    if (method == "nakit" || method == "meal_card" || method == "account") return std::string(method);
    return "kart";
}

namespace {

// No row gives 0, while a failed query stays an error. So session_tip reads 0 for a bill that does
// not exist, where session_service_charge fails.
Result<double> sum_or_zero(Connection& conn, std::string_view sql, std::int64_t session_local_id) {
    auto v = conn.query_value<double>(sql, session_local_id);
    if (!v) return fail(std::move(v.error()));
    return v->value_or(0.0);
}

}  // namespace

Result<double> session_paid_sum(Connection& conn, std::int64_t session_local_id) {
    return sum_or_zero(conn, "SELECT COALESCE(SUM(amount), 0) FROM session_payments WHERE session_local_id = ?1",
                       session_local_id);
}

Result<double> session_tip(Connection& conn, std::int64_t session_local_id) {
    return sum_or_zero(conn, "SELECT COALESCE(tip, 0) FROM sessions WHERE local_id = ?1", session_local_id);
}

Result<double> session_service_charge(Connection& conn, std::int64_t session_local_id) {
    auto v = conn.query_value<double>("SELECT COALESCE(service_charge, 0) FROM sessions WHERE local_id = ?1",
                                      session_local_id);
    if (!v) return fail(std::move(v.error()));
    // COALESCE has already turned a NULL charge into 0, so an empty value here can mean one thing:
    // no bill has this id.
    if (!*v) return fail(orders::session_not_found(session_local_id));
    return **v;
}

// Counts a method even when its rows cancel out: cash 100, card 50 and card -50 give 2 here, while
// settled_payment_method finds one method with money.
Result<std::int64_t> session_distinct_methods(Connection& conn, std::int64_t session_local_id) {
    auto v = conn.query_value<std::int64_t>(
        "SELECT COUNT(DISTINCT method) FROM session_payments WHERE session_local_id = ?1", session_local_id);
    if (!v) return fail(std::move(v.error()));
    return v->value_or(0);
}

Result<double> session_first_payment_amount(Connection& conn, std::int64_t session_local_id) {
    auto v = conn.query_value<double>("SELECT amount FROM session_payments WHERE session_local_id = ?1 LIMIT 1",
                                      session_local_id);
    if (!v) return fail(std::move(v.error()));
    if (!*v) return fail(fmt::format("adisyonun tahsilat kaydı yok: {}", session_local_id));
    return **v;
}

Result<std::optional<std::string>> session_stored_payment_method(Connection& conn, std::int64_t session_local_id) {
    // Two layers of optional: the outer one is empty when there is no row, the inner one when the
    // column is NULL. Both end as none.
    auto v = conn.query_value<std::optional<std::string>>("SELECT payment_method FROM sessions WHERE local_id = ?1",
                                                          session_local_id);
    if (!v) return fail(std::move(v.error()));
    if (!*v) return std::optional<std::string>{};
    return **v;
}

// Call it after the last payment row is written, since it judges by the rows. Cash 100, card 50
// and card -50 leave one group and give `single`; without the refund there are two and the result
// is "parcali". ABS lets a method with a negative net count too, and meal cards of two providers
// are still one method.
Result<std::string> settled_payment_method(Connection& conn, std::int64_t session_local_id, std::string_view single) {
    auto methods = conn.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM (SELECT method FROM session_payments WHERE session_local_id = ?1 GROUP BY method "
        "HAVING ABS(SUM(amount)) > 0.005 OR SUM(tip_amount) > 0.005)",
        session_local_id);
    if (!methods) return fail(std::move(methods.error()));
    if (methods->value_or(0) >= 2) return std::string("parcali");
    return std::string(single);
}

void to_json(nlohmann::ordered_json& j, const SessionPaymentStatus& s) {
    j = nlohmann::ordered_json::object();
    j["total"] = s.total;
    j["online_paid"] = s.online_paid;
    j["prepaid"] = s.prepaid;
    j["remaining"] = s.remaining;
    j["closed"] = s.closed;
}

// The prepayment is capped first, and the remainder is then taken from the rounded parts, so the
// figures shown agree with each other. A total of 250 with 100 prepaid by QR and rows of 80 leaves
// 70.
SessionPaymentStatus payment_status_of_total(Connection& conn, std::int64_t session_local_id, double total,
                                             double online_paid) {
    auto paid = session_paid_sum(conn, session_local_id);
    SessionPaymentStatus s;
    s.total = total;
    s.online_paid = round2(std::min(total, std::max(online_paid, 0.0)));
    s.prepaid = round2(std::max(paid ? *paid : 0.0, 0.0));
    // Overpayment ends at zero: total 100, QR 80 and rows of 50 would give -30, which is reported
    // as 0.
    s.remaining = round2(std::max(total - s.online_paid - s.prepaid, 0.0));
    return s;
}

Result<SessionPaymentStatus> session_payment_status(Connection& conn, std::int64_t session_local_id, SysTime now) {
    auto view = orders::session_view(conn, session_local_id, now);
    if (!view) return fail(std::move(view.error()));
    SessionPaymentStatus s = payment_status_of_total(conn, session_local_id, view->total, view->online_paid);
    // A written-off or merged bill reports false here too, although it is no longer open.
    s.closed = view->status == "closed";
    return s;
}

void to_json(nlohmann::ordered_json& j, const PaymentBreakdown& b) {
    j = nlohmann::ordered_json::object();
    j["method"] = b.method;
    j["amount"] = b.amount;
    j["meal_card_provider"] = store::or_null(b.meal_card_provider);
}

// GROUP BY puts NULL providers into one group, so the rows of a method without a provider form a
// single line. The order among several providers of one method is not fixed.
Result<std::vector<PaymentBreakdown>> session_payment_breakdown(Connection& conn, std::int64_t session_local_id) {
    auto rows = conn.query_rows<std::string, double, std::optional<std::string>>(
        "SELECT method, COALESCE(SUM(amount), 0), meal_card_provider FROM session_payments "
        "WHERE session_local_id = ?1 GROUP BY method, meal_card_provider ORDER BY method",
        session_local_id);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<PaymentBreakdown> out;
    out.reserve(rows->size());
    for (auto& [method, amount, provider] : *rows) {
        out.push_back(PaymentBreakdown{std::move(method), amount, std::move(provider)});
    }
    return out;
}

// Walks the bill's rows and stops at the first match; method, amount and age are compared here
// rather than in SQL, so that a row with an unreadable time can be passed over.
Result<bool> check_duplicate_charge(Connection& conn, std::int64_t session_local_id, std::string_view method,
                                    double amount, std::optional<std::int64_t> window_sec, SysTime now) {
    const std::int64_t window = window_sec.value_or(kDuplicateChargeWindowSec);
    auto stmt = conn.prepare("SELECT method, amount, created_at FROM session_payments WHERE session_local_id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind(1, session_local_id); !b) return fail(std::move(b.error()));
    while (true) {
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) return false;
        auto row_method = stmt->get<std::string>(0);
        auto row_amount = stmt->get<double>(1);
        auto created = stmt->get<std::string>(2);
        // An unreadable column costs just this row, whereas a failed step above ends the whole
        // check with an error.
        if (!row_method || !row_amount || !created) continue;
        // The negated comparison makes an amount that is NaN count as no match.
        if (*row_method != method || !(std::abs(*row_amount - amount) <= kMoneyTolerance)) continue;
        auto at = parse_rfc3339(*created);
        if (!at) continue;
        // Fractions are dropped: with a window of 180, a row 180.9 seconds old counts as 180 and
        // still matches, one of 181 seconds does not.
        const auto age = std::chrono::floor<std::chrono::seconds>(now - *at).count();
        // The test against `now` is needed on its own, because a row dated in the future has a
        // negative age and would pass the window test.
        if (now >= *at && age <= window) return true;
    }
}

// Each branch fills the split, and the checks at the end apply to all of them. With a single
// method the given amounts and the lines are not looked at.
Result<PaymentSplit> validate_payment_split(std::string_view method, double total, std::optional<double> cash,
                                            std::optional<double> card, std::optional<double> meal_card,
                                            std::span<const SplitLine> lines) {
    const double t = round2(total);
    PaymentSplit split;
    if (method == "kart") {
        split.card = t;
    } else if (method == "nakit") {
        split.cash = t;
    } else if (method == "meal_card") {
        split.meal_card = t;
    } else if (method != "parcali") {
        return fail(fmt::format("gecersiz odeme yontemi: {}", method));
    } else if (cash || card || meal_card) {
        // The meal card part comes off first, and cash and card share the rest. Total 200, meal
        // card 50 and cash 100 give card 50.
        split.meal_card = round2(meal_card.value_or(0.0));
        const double rest = round2(t - split.meal_card);
        if (cash) {
            split.cash = round2(*cash);
            // With both amounts given nothing is derived, and the sum check below decides. A
            // derived part can turn negative, as cash 250 of 200 gives card -50, which the sign
            // check below refuses.
            split.card = card ? round2(*card) : round2(rest - *cash);
        } else if (card) {
            split.card = round2(*card);
            split.cash = round2(rest - *card);
        } else {
            // Meal card alone was given, so the card takes the remainder: 50 of 200 leaves 150.
            split.card = rest;
        }
    } else {
        // Tells an order with no split at all from one where some lines lack a method, as each has
        // its own message. An empty list of lines is refused here.
        const bool any_marked =
            std::any_of(lines.begin(), lines.end(), [](const SplitLine& l) { return l.pay_method; });
        if (!any_marked) return fail("parcali odemede nakit, kart veya yemek karti tutari verilmeli");
        // The sums are rounded once after the loop, so that no rounding error builds up line by
        // line.
        double cash_sum = 0;
        double card_sum = 0;
        for (const SplitLine& line : lines) {
            if (!line.pay_method) return fail("parcali (kalem-bazli) odemede her kalemin pay_method'u olmali");
            // Lines can name cash or card; a meal card part has to come as an amount.
            if (*line.pay_method == "nakit") {
                cash_sum += line.line_total;
            } else if (*line.pay_method == "kart") {
                card_sum += line.line_total;
            } else {
                return fail(fmt::format("gecersiz kalem odeme yontemi: {}", *line.pay_method));
            }
        }
        split.cash = round2(cash_sum);
        split.card = round2(card_sum);
    }
    const auto valid = [](double v) { return std::isfinite(v) && v >= -kMoneyTolerance; };
    if (!valid(split.cash) || !valid(split.card) || !valid(split.meal_card)) {
        return fail(fmt::format("odeme dagilimi gecersiz/negatif olamaz: nakit({:.2f}) / kart({:.2f}) / yemek({:.2f})",
                                split.cash, split.card, split.meal_card));
    }
    // Negated so that a total that is NaN is refused as well: with cash and card both given, the
    // parts can be finite and pass the check above.
    if (!(std::abs(round2(split.cash + split.card + split.meal_card) - t) <= kMoneyTolerance)) {
        return fail(fmt::format("parcali odeme tutari uyusmuyor: nakit({}) + kart({}) + yemek({}) != ara toplam({})",
                                json::format_double_plain(split.cash), json::format_double_plain(split.card),
                                json::format_double_plain(split.meal_card), json::format_double_plain(t)));
    }
    return split;
}

// An amount of up to half a kuruş counts as none, so cash 0.004 with card 120 becomes "kart".
std::string normalize_pay_method(std::string_view method, double cash, double card, double meal_card) {
    if (method != "parcali") return std::string(method);
    const bool has_cash = cash > kMoneyTolerance;
    const bool has_card = card > kMoneyTolerance;
    const bool has_meal = meal_card > kMoneyTolerance;
    if (has_cash) return has_card || has_meal ? "parcali" : "nakit";
    if (has_card) return has_meal ? "parcali" : "kart";
    if (has_meal) return "meal_card";
    return "parcali";
}

}  // namespace tavolin::closing
