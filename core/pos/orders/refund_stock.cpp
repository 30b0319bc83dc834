/*
 * Turns a refund request into stock movements and into the VAT figures of its fiscal lines. Refund
 * lines come from JSON, either the request's or the text kept in the refunds table, and are
 * reduced to StockLine lists: the named lines for a partial refund, what is left of the order for
 * a full one. apply_refund_stock_disposition is the entry that writes, going through
 * restock_refunded_order and, for waste, booking the returned goods out again. The VAT path is
 * separate and writes nothing: fiscal_refund_lines reads back the text that refund_vat_breakdown
 * builds.
 */
#include "core/pos/orders/refund_stock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/pos/orders/amend_rules.hpp"
#include "core/pos/stock/stock.hpp"
#include "core/pos/store/pos_settings.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"

namespace tavolin::orders {
namespace {

using Json = nlohmann::json;

// The position here is both the index in the array form and the slot in `p` below, so a change of
// order would change what a line in array form means.
constexpr std::array<std::string_view, 4> kRefundLineKeys = {"name", "qty", "amount", "menu_item_id"};

// The fiscal line's VAT: the rate rounded half away from zero, held to what the receipt field carries.
std::int64_t fiscal_vat(double rate) {
    const double r = std::round(rate);
    // The negated test also catches NaN, so the cast below only sees values from 1 to 65535. A
    // rate of 8.5 gives 9, and 0.4 gives 0.
    if (!(r > 0)) return 0;
    return r > 65535 ? 65535 : static_cast<std::int64_t>(r);
}

std::string rate_text(double rate) {
    // Whole rates print without a decimal part, so 10.0 becomes "10". Below 1e15 a double still
    // holds whole numbers exactly; larger, fractional and non-finite rates take the general
    // formatter.
    if (std::isfinite(rate) && rate == std::trunc(rate) && std::fabs(rate) < 1e15) return fmt::format("{:.0f}", rate);
    return json::format_double_plain(rate);
}

}  // namespace

Result<RefundLineInput> read_refund_line_input(const Json& value) {
    // Both forms fill the same slots with pointers into `value`, so the checks after the branches
    // serve either one. A slot left null means the field was absent and its default stands.
    std::array<const Json*, kRefundLineKeys.size()> p{};
    if (value.is_object()) {
        for (std::size_t i = 0; i < p.size(); ++i) {
            auto it = value.find(kRefundLineKeys[i]);
            if (it != value.end()) p[i] = &*it;
        }
    } else if (value.is_array()) {
        if (value.empty() || value.size() > p.size()) {
            return fail(fmt::format("iade satırı: dizi biçiminde 1-{} değer olmalı, {} geldi", p.size(), value.size()));
        }
        // A short array leaves its last fields absent: ["Ayran", 2] gives qty 2, amount 0 and no
        // item.
        for (std::size_t i = 0; i < value.size(); ++i) p[i] = &value[i];
    } else {
        return fail(
            fmt::format("iade satırı: geçersiz tür: nesne ya da dizi bekleniyordu, {} geldi", json::kind_name(value)));
    }
    RefundLineInput out;
    if (p[0] == nullptr) return fail("iade satırı: eksik alan \"name\"");
    auto name = json::as_string(*p[0], "name");
    if (!name) return fail(std::move(name.error()));
    out.name = std::move(*name);
    if (p[1] != nullptr) {
        auto qty = json::as_int(*p[1], "qty");
        if (!qty) return fail(std::move(qty.error()));
        out.qty = *qty;
    }
    if (p[2] != nullptr) {
        auto amount = json::as_double(*p[2], "amount");
        if (!amount) return fail(std::move(amount.error()));
        out.amount = *amount;
    }
    if (p[3] != nullptr && !p[3]->is_null()) {
        auto item = json::as_int(*p[3], "menu_item_id");
        if (!item) return fail(std::move(item.error()));
        out.menu_item_id = *item;
    }
    return out;
}

Result<std::vector<RefundLineInput>> read_refund_line_inputs(const Json& value) {
    if (!value.is_array()) {
        return fail(fmt::format("iade satırları: geçersiz tür: dizi bekleniyordu, {} geldi", json::kind_name(value)));
    }
    std::vector<RefundLineInput> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto line = read_refund_line_input(value[i]);
        if (!line) return fail(fmt::format("lines[{}]: {:#}", i, line.error()));
        out.push_back(std::move(*line));
    }
    return out;
}

Result<std::vector<RefundLineInput>> read_refund_line_inputs(std::string_view text) {
    auto parsed = json::parse_last_wins(text);
    if (!parsed) return fail(std::move(parsed.error()));
    return read_refund_line_inputs(*parsed);
}

std::vector<StockLine> partial_stock_lines(std::span<const RefundLineInput> lines) {
    std::vector<StockLine> out;
    for (const auto& l : lines) {
        if (l.menu_item_id && l.qty > 0) out.push_back({l.menu_item_id, l.qty});
    }
    return out;
}

Result<std::vector<StockLine>> remaining_stock_lines(store::Connection& conn, std::int64_t order_local_id) {
    auto sold = order_item_qtys(conn, order_local_id);
    if (!sold) return fail(std::move(sold.error()));
    // The optional key gathers the lines without an item under nullopt, which sorts before every
    // id, so the result comes out in a fixed order. With 3 sold of item 7 and 2 of them refunded
    // earlier, 1 is left.
    std::map<std::optional<std::int64_t>, std::int64_t> left;
    for (const auto& l : *sold) left[l.menu_item_id] += l.qty;

    // Refunds without a disposition moved no stock, so their quantities still count as left to
    // return.
    auto earlier = conn.query_rows<std::string>(
        "SELECT lines_json FROM refunds WHERE order_local_id = ?1 AND stock_disposition IS NOT NULL "
        "ORDER BY local_id",
        order_local_id);
    if (!earlier) return fail(std::move(earlier.error()));
    for (const auto& [text] : *earlier) {
        auto lines = read_refund_line_inputs(std::string_view(text));
        if (!lines) continue;
        for (const auto& l : *lines) {
            // Subtracting a negative quantity would raise what is left above what was sold.
            if (l.qty <= 0) continue;
            auto it = left.find(l.menu_item_id);
            // An item that is not among the live lines has nothing to reduce. A group may fall
            // below 0 here; the last loop drops it.
            if (it != left.end()) it->second -= l.qty;
        }
    }
    std::vector<StockLine> out;
    for (const auto& [item, qty] : left) {
        if (qty > 0) out.push_back({item, qty});
    }
    return out;
}

Result<std::optional<std::string>> refund_vat_breakdown(store::Connection& conn, std::int64_t order_local_id,
                                                        double refund_amount, double order_total) {
    // Written as negations so that NaN also ends here. The order total only decides whether there
    // is a breakdown; the share below is taken from the sum of the live lines.
    if (!(refund_amount > 0) || !(order_total > 0)) return std::optional<std::string>{};
    const double default_rate = store::quick_sale_vat_rate_setting(conn);
    // COALESCE runs before the grouping, so lines without a rate merge into the row of lines that
    // carry the default rate explicitly.
    auto rows = conn.query_rows<std::optional<double>, double>(
        "SELECT COALESCE(vat_rate, ?2) AS rate, COALESCE(SUM(line_total), 0) FROM order_items "
        "WHERE order_local_id = ?1 AND status != 'void' GROUP BY rate ORDER BY rate",
        order_local_id, default_rate);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<std::string>{};
    double sum = 0;
    for (const auto& [rate, gross] : *rows) sum += gross;
    double share = 0;
    // Lines of 100 at 10% and 50 at 20% with a refund of 75 give a share of 0.5 and rows of 50 and
    // 25. A sum of 0 or below keeps the share at 0, which avoids the division.
    if (sum > 0) {
        share = refund_amount / sum;
        share = std::isnan(share) ? 1.0 : std::min(1.0, share);
    }
    Json out = Json::array();
    for (const auto& [rate, gross] : *rows) {
        Json row = {{"gross", round2(gross * share)}, {"rate", nullptr}};
        // A rate that is missing or not finite stays null in the text, and fiscal_refund_lines
        // then skips that row.
        if (rate && std::isfinite(*rate)) row["rate"] = *rate;
        out.push_back(std::move(row));
    }
    return std::optional<std::string>(json::write_compact_sorted(out));
}

std::vector<Json> fiscal_refund_lines(const std::optional<std::string>& breakdown) {
    std::vector<Json> out;
    if (!breakdown) return out;
    auto parsed = json::parse_last_wins(*breakdown);
    if (!parsed || !parsed->is_array()) return out;
    for (const auto& row : *parsed) {
        if (!row.is_object()) continue;
        auto rate = row.find("rate");
        auto gross = row.find("gross");
        if (rate == row.end() || !rate->is_number() || gross == row.end() || !gross->is_number()) continue;
        const double r = rate->get<double>();
        const double g = gross->get<double>();
        if (!(g > 0.001)) continue;
        // A row with gross 50 and rate 10 becomes "IADE %10" at 5000 kuruş with vat 10. The name
        // keeps a fractional rate while `vat` carries the rounded one.
        out.push_back({{"name", "IADE %" + rate_text(r)},
                       {"qty", 1},
                       {"unit_price_gross_kurus", to_cents(g)},
                       {"vat", fiscal_vat(r)}});
    }
    return out;
}

std::optional<std::string> normalize_stock_disposition(std::optional<std::string_view> trimmed) {
    if (trimmed && (*trimmed == "waste" || *trimmed == "restock")) return std::string(*trimmed);
    return std::nullopt;
}

Status restock_refunded_order(store::Connection& conn, std::string_view order_uid, std::span<const StockLine> lines,
                              bool full_refund, SysTime now) {
    if (!full_refund) return deduct_recipe_stock(conn, order_uid, lines, "refund_restock", +1.0, now);

    // Waste movements stay out of the net: stock an earlier refund gave back and wasted is handled, and returning
    // it again would put goods on the shelf that were thrown away.
    auto open = conn.query_rows<std::int64_t, double>(
        "SELECT stock_item_id, COALESCE(SUM(delta), 0) FROM stock_movements WHERE ref_order_uid = ?1 "
        "AND reason IN ('sale', 'void', 'refund_restock') GROUP BY stock_item_id ORDER BY stock_item_id",
        order_uid);
    if (!open) return fail(std::move(open.error()));
    const std::string at = format_rfc3339(now);
    for (const auto& [item, net] : *open) {
        // Sales are booked as negative deltas and returns as positive ones. A sale of -5 and an
        // earlier return of +2 net to -3, so +3 is written; a second full refund then finds 0 and
        // writes nothing.
        if (!(net < 0)) continue;
        if (auto s = stock::insert_stock_movement(conn, item, -net, "refund_restock", order_uid, at); !s) return s;
    }
    return {};
}

Status apply_refund_stock_disposition(store::Connection& conn, std::string_view order_uid,
                                      std::span<const StockLine> lines, std::optional<std::string_view> disposition,
                                      bool full_refund, SysTime now) {
    const auto kind = normalize_stock_disposition(disposition);
    if (!kind) return {};
    // The mark must be read before the restock writes its movements. It lets the waste step tell
    // this refund's returns from those of earlier refunds, which carry the same order uid.
    auto mark = stock::last_stock_movement_id(conn);
    if (!mark) return fail(std::move(mark.error()));
    if (auto s = restock_refunded_order(conn, order_uid, lines, full_refund, now); !s) return s;
    if (*kind != "waste") return {};
    return stock::waste_voided_order(conn, order_uid, *mark, now);
}

}  // namespace tavolin::orders
