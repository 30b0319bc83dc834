/*
 * Closes one table bill with several payments at once, each with its own method, amount and, if
 * given, the bill lines it covers. The JSON readers build the parts, and close_session_split hands
 * run_close three steps: a check that refuses bad parts, a write that stores the payments and
 * marks the bill closed, and a last one for the fiscal sale. The steps share locals and need this
 * order: check fills the provider list that write reads by index, and write sets the settled
 * method that the fiscal body carries.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "core/pos/closing/close.hpp"
#include "core/pos/closing/close_outbox.hpp"
#include "core/pos/closing/close_steps.hpp"
#include "core/pos/closing/payments.hpp"
#include "core/pos/fiscal/events.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::closing {

using detail::PaymentRow;

Status from_json_strict(const nlohmann::json& v, SplitItem& out) {
    if (!v.is_object()) return fail("nesne bekleniyordu");
    auto id = json::get_int(v, "item_local_id");
    if (!id) return fail(std::move(id.error()));
    auto qty = json::get_double(v, "qty");
    if (!qty) return fail(std::move(qty.error()));
    out = SplitItem{*id, *qty};
    return {};
}

// The part is put into out in one go at the end. Provider and account may be missing here, since
// only some methods need them; close_session_split refuses a meal card or account part that lacks
// its own.
Status from_json_strict(const nlohmann::json& v, SplitPart& out) {
    if (!v.is_object()) return fail("nesne bekleniyordu");
    auto method = json::get_string(v, "method");
    if (!method) return fail(std::move(method.error()));
    auto amount = json::get_double(v, "amount");
    if (!amount) return fail(std::move(amount.error()));
    auto provider = json::get_opt_string(v, "meal_card_provider");
    if (!provider) return fail(std::move(provider.error()));
    auto account = json::get_opt_int(v, "account_id");
    if (!account) return fail(std::move(account.error()));
    std::vector<SplitItem> items;
    if (auto it = v.find("items"); it != v.end() && !it->is_null()) {
        if (!it->is_array()) return fail("alan \"items\": dizi bekleniyordu");
        for (std::size_t i = 0; i < it->size(); ++i) {
            SplitItem item;
            if (auto s = from_json_strict((*it)[i], item); !s) {
                return fail(fmt::format("alan \"items[{}]\": {:#}", i, s.error()));
            }
            items.push_back(item);
        }
    }
    out = SplitPart{std::move(*method), *amount, std::move(*provider), std::move(items), *account};
    return {};
}

double split_cash_total(std::span<const SplitPart> parts) {
    double sum = 0;
    for (const SplitPart& part : parts) {
        if (part.method == "nakit") sum += part.amount;
    }
    return sum;
}

// Returns one amount per part in the order of parts, because the caller pairs amounts[i] with
// parts[i]. Parts that are not cash are just rounded to two decimals. With cash parts of 30.00 and
// 20.02 and a diff of -0.02, the first becomes 29.98 and the second stays.
std::vector<double> apply_cash_rounding(std::span<const SplitPart> parts, double diff) {
    std::vector<double> amounts;
    std::vector<std::size_t> cash;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        amounts.push_back(round2(parts[i].amount));
        if (parts[i].method == "nakit") cash.push_back(i);
    }
    // Largest first; among equal parts the earlier one.
    std::stable_sort(cash.begin(), cash.end(), [&](std::size_t a, std::size_t b) { return amounts[a] > amounts[b]; });
    // Whole cents let left reach exactly zero, with no floating-point remainder. For cash parts of
    // 0.03 and 0.02 and a diff of -0.05, the first gives up 3 cents and the second the other 2, so
    // neither goes below zero.
    std::int64_t left = to_cents(diff);
    for (std::size_t k = 0; k < cash.size() && left != 0; ++k) {
        const std::size_t i = cash[k];
        const std::int64_t have = to_cents(amounts[i]);
        // A rounding up lands whole on the largest part; a rounding down takes a part at most to zero.
        const std::int64_t take = left > 0 ? left : std::max(left, -have);
        amounts[i] = cents_to_lira(have + take);
        left -= take;
    }
    return amounts;
}

namespace {

struct BillLine {
    double qty = 0;
    double line_total = 0;
    double requested = 0;
};

// Voided lines and the lines of voided orders are left out, so a part naming one is refused as if
// the line belonged to another bill. The map is ordered by line id, which keeps the choice of the
// line named in a refusal stable.
Result<std::map<std::int64_t, BillLine>> live_bill_lines(Connection& conn, std::int64_t session_local_id) {
    auto rows = conn.query_rows<std::int64_t, double, double>(
        "SELECT i.local_id, i.qty, i.line_total FROM order_items i JOIN orders o ON o.local_id = i.order_local_id "
        "WHERE o.session_local_id = ?1 AND o.status != 'void' AND i.status != 'void'",
        session_local_id);
    if (!rows) return fail(std::move(rows.error()));
    std::map<std::int64_t, BillLine> lines;
    for (const auto& [id, qty, total] : *rows) lines[id] = BillLine{qty, total, 0};
    return lines;
}

// The line shares of the parts that name lines: no line paid more often than it was ordered, and no part paying
// more than its lines are worth plus its share of the service charge.
Status check_line_shares(Connection& conn, std::int64_t session_local_id, double service_charge,
                         std::span<const SplitPart> parts) {
    const bool any_items = std::any_of(parts.begin(), parts.end(), [](const SplitPart& p) { return !p.items.empty(); });
    if (!any_items) return {};
    auto lines = live_bill_lines(conn, session_local_id);
    if (!lines) return fail(std::move(lines.error()));
    // Quantities are added up over the parts before they are compared: two parts that each take 1
    // of a line ordered once would pass alone and fail together.
    for (const SplitPart& part : parts) {
        for (const SplitItem& item : part.items) {
            if (!std::isfinite(item.qty) || !(item.qty > 0)) return fail("kalem adedi geçersiz");
            auto it = lines->find(item.item_local_id);
            if (it == lines->end()) {
                return fail(fmt::format("kalem bu adisyona ait değil veya iptal edilmiş: {}", item.item_local_id));
            }
            it->second.requested += item.qty;
        }
    }
    // The first over-split line in id order is the one named.
    for (const auto& [id, line] : *lines) {
        // The slack takes in fractions that do not add up exactly: three shares of 0.3334 make
        // 1.0002 of one unit and pass, three of 0.34 make 1.02 and are refused.
        if (line.requested > line.qty + 0.001) {
            return fail(fmt::format("kalem fazla bölüştürülmüş (adet {:.2f} > {:.2f})", line.requested, line.qty));
        }
    }
    const auto with_items =
        std::count_if(parts.begin(), parts.end(), [](const SplitPart& p) { return !p.items.empty(); });
    // The charge is divided evenly among the parts that name lines, whatever their size: 30.00
    // over two such parts allows 15.00 each. This runs before check_service_charge, so a negative
    // charge can still arrive here and counts as zero.
    const double share = round2(std::max(service_charge, 0.0) / static_cast<double>(std::max<long>(with_items, 1)));
    for (const SplitPart& part : parts) {
        if (part.items.empty()) continue;
        double value = 0;
        for (const SplitItem& item : part.items) {
            const BillLine& line = lines->at(item.item_local_id);
            // A unit's worth comes from the stored line total: 1.5 of a line of 3 for 90.00 counts
            // 45.00. The test keeps a zero quantity out of the division.
            if (line.qty > 0) value += line.line_total / line.qty * item.qty;
        }
        value = round2(value);
        // This is an upper bound, so a part may pay less than its lines are worth. With lines of
        // 45.00 and a share of 15.00, 60.00 passes and 60.02 is refused.
        if (round2(part.amount) > value + share + 0.01) {
            return fail(
                fmt::format("parça tahsilatı ({:.2f}) atanan kalem değerini ({:.2f}) aşıyor", part.amount, value));
        }
    }
    return {};
}

// A part without lines gives no value instead of an empty array. The text needs no escaping
// because the values put into it are numbers.
std::optional<std::string> items_json(const SplitPart& part) {
    if (part.items.empty()) return std::nullopt;
    std::string out = "[";
    for (std::size_t i = 0; i < part.items.size(); ++i) {
        if (i > 0) out += ',';
        out += fmt::format("{{\"item_local_id\":{},\"qty\":{}}}", part.items[i].item_local_id,
                           json::format_double(part.items[i].qty));
    }
    out += ']';
    return out;
}

// The method the parts alone give the bill: one kind of part names it, two or more make it "parcali".
std::string parts_method(std::span<const SplitPart> parts) {
    // Flags and not counts, so two cash parts still give "nakit" while cash plus card gives
    // "parcali". With no flag set the result is "kart".
    bool cash = false, card = false, meal = false, account = false;
    for (const SplitPart& part : parts) {
        const std::string m = stored_close_method(part.method);
        cash |= m == "nakit";
        card |= m == "kart";
        meal |= m == "meal_card";
        account |= m == "account";
    }
    if (int(cash) + int(card) + int(meal) + int(account) >= 2) return "parcali";
    if (cash) return "nakit";
    if (meal) return "meal_card";
    if (account) return "account";
    return "kart";
}

// The parts pay what is left of the bill; a refusal says what was taken before (partial payments, QR).
Status check_parts_sum(std::span<const SplitPart> parts, const SessionPaymentStatus& paid, double total) {
    // The test is against what remains, and total serves the last message alone. Prepaid is looked
    // at before QR because its text covers both: 30.00 prepaid and 20.00 by QR are reported as
    // 50.00 taken before.
    const double online = paid.online_paid;
    const double prepaid = paid.prepaid;
    const double remaining = paid.remaining;
    const double parts_sum = round2(
        std::accumulate(parts.begin(), parts.end(), 0.0, [](double a, const SplitPart& p) { return a + p.amount; }));
    if (std::abs(parts_sum - remaining) > kMoneyTolerance) {
        if (prepaid > 0) {
            return fail(fmt::format(
                "tahsilat parçaları toplamı ({:.2f}) kalan tutara ({:.2f}) eşit değil — {:.2f} TL önceden tahsil "
                "edilmiş (ara tahsilat/QR)",
                parts_sum, remaining, round2(online + prepaid)));
        }
        if (online > 0) {
            return fail(fmt::format(
                "tahsilat parçaları toplamı ({:.2f}) kalan tutara ({:.2f}) eşit değil — {:.2f} TL QR'dan ödenmiş",
                parts_sum, remaining, online));
        }
        return fail(
            fmt::format("tahsilat parçaları toplamı ({:.2f}) hesap toplamına ({:.2f}) eşit değil", parts_sum, total));
    }
    return {};
}

}  // namespace

Result<orders::SessionView> close_session_split(Connection& conn, const SplitCloseRequest& request,
                                                const Clock& clock) {
    const std::int64_t id = request.session_local_id;
    const std::vector<SplitPart>& parts = request.parts;
    std::vector<std::optional<std::string>> providers;
    const auto check = [&]() -> Status {
        if (parts.empty()) return fail("en az bir tahsilat parçası gerekir");
        // The write step dereferences account_id when it debits the account, so a part without one
        // has to be stopped here.
        for (const SplitPart& part : parts) {
            if (part.method == "account" && !part.account_id) return fail("cari hesap seçilmedi");
        }
        if (auto s = check_line_shares(conn, id, request.service_charge, parts); !s) return s;
        if (auto day = store::require_day_open(conn); !day) return day;
        if (auto sc = detail::check_service_charge(request.service_charge); !sc) return sc;
        for (const SplitPart& part : parts) {
            if (!std::isfinite(part.amount) || part.amount < 0) return fail("tahsilat parçası negatif/geçersiz olamaz");
        }
        for (const SplitPart& part : parts) {
            // One entry is pushed per part, empty for other methods, so providers stays in step
            // with parts. A provider sent along with a cash part is dropped.
            std::optional<std::string> provider;
            if (part.method == "meal_card") {
                provider = trimmed_or_none(part.meal_card_provider);
                if (!provider) return fail("yemek kartı sağlayıcısı gerekli");
            }
            providers.push_back(std::move(provider));
        }
        return {};
    };
    std::string settled;
    const auto write = [&](const detail::CloseContext& c) -> Result<bool> {
        auto stored_total = conn.query_value<double>("SELECT total FROM sessions WHERE local_id = ?1", id);
        if (!stored_total) return fail(std::move(stored_total.error()));
        const double total = round2(stored_total->value_or(0.0));

        detail::audit_online_overpay(
            conn, c.before, c.before.online_paid, total,
            "QR-tahsilat total'i {:.2f} TL asti (bolunmus kapanis), fark izlenmek uzere kaydedildi", clock.now());
        // The sum is tested here and not in check because it depends on the total just read. It
        // comes before the cash rounding, so the parts are judged on the amounts as sent.
        const SessionPaymentStatus paid = payment_status_of_total(conn, id, total, c.before.online_paid);
        if (auto s = check_parts_sum(parts, paid, total); !s) return fail(std::move(s.error()));

        if (auto s = detail::insert_online_payment(conn, id, paid.online_paid, c.settled_day, clock.now()); !s) {
            return fail(std::move(s.error()));
        }
        const double tip = detail::bill_tip(conn, id);

        const std::string by_parts = parts_method(parts);
        // An error and a false result both leave here, before a part row is stored, an account
        // debited or the table released.
        auto closed_now =
            detail::mark_closed(conn, id, by_parts, c.settled_day, c.cashier, format_rfc3339(clock.now()));
        if (!closed_now || !*closed_now) return closed_now;

        const double increment = detail::cash_rounding_increment(conn);
        const double cash_total = split_cash_total(parts);
        double diff = 0;
        // Rounding applies to the cash parts as one sum, not to each: if cash_round takes 30.00
        // plus 20.02 to 50.00, the diff is -0.02. The same diff is stored for the bill and spread
        // over the amounts below, so the cash rows add up to the rounded sum.
        if (increment > 0 && cash_total > 0) {
            diff = round2(orders::cash_round(cash_total, increment) - round2(cash_total));
            if (auto s = detail::store_cash_rounding_diff(conn, id, diff); !s) return fail(std::move(s.error()));
        }
        const std::vector<double> amounts = apply_cash_rounding(parts, diff);

        const bool any_cash =
            std::any_of(parts.begin(), parts.end(), [](const SplitPart& p) { return p.method == "nakit"; });
        // The tip goes whole onto one row: the first cash part, or the first part if none is cash.
        // For card, cash, cash and a tip of 10.00, the second row carries it. A tip that is not
        // above zero counts as placed from the start.
        bool tip_placed = !(tip > 0);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const SplitPart& part = parts[i];
            const std::string method = stored_close_method(part.method);
            double row_tip = 0;
            if (!tip_placed && (method == "nakit" || !any_cash)) {
                row_tip = tip;
                tip_placed = true;
            }
            auto row = detail::payment_row(id, method, amounts[i], c.settled_day);
            row.meal_card_provider = providers[i];
            row.payment_items_json = items_json(part);
            row.tip_amount = row_tip;
            if (auto s = detail::insert_payment_row(conn, row, clock.now()); !s) return fail(std::move(s.error()));
            // The account also owes the tip if it landed on this row: 80.00 with a tip of 10.00 is
            // debited as 90.00.
            if (method == "account") {
                if (auto s = detail::debit_closed_bill(conn, *part.account_id, round2(row.amount + row.tip_amount), id,
                                                       fmt::format("Masa {} adisyon (bölünmüş)", c.before.table_no),
                                                       request.approver_pin, clock);
                    !s) {
                    return fail(std::move(s.error()));
                }
            }
        }

        if (auto s = release_settled_table(conn, c.before.table_id, clock.now()); !s) return fail(std::move(s.error()));
        if (auto s = delete_table_remote_orders(conn, c.before.table_id); !s) return fail(std::move(s.error()));
        auto settled_method = detail::store_settled_method(conn, id, by_parts);
        if (!settled_method) return fail(std::move(settled_method.error()));
        settled = std::move(*settled_method);
        return true;
    };
    // Nothing after the read changes the bill's row.
    const auto after_read = [&](const detail::CloseContext& c, const orders::SessionView& closed) -> Status {
        // The closing time comes from the bill as read back, so the sale body carries the stored
        // one and not a second reading of the clock.
        auto body = detail::sale_body(conn, closed, settled, c.cashier, closed.closed_at);
        if (!body) return fail(std::move(body.error()));
        (*body)["split_count"] = parts.size();
        if (auto s = fiscal::record_fiscal_bill_events(conn, "sale", id, *body, clock.now()); !s) {
            return fail(std::move(s.error()));
        }
        return {};
    };
    return detail::run_close(conn, id, request.service_charge, clock, {check, write, after_read});
}

}  // namespace tavolin::closing
