/*
 * Divides sales, discounts and refunds between the businesses that share orders, working in whole
 * kuruş. business_order_totals reads one row per turnover order and business, and
 * business_breakdown folds those rows into one row per business, spreading each order's discount
 * as it goes. The breakdown then passes the refunds created in the window through
 * split_by_business and charges each share to its business. check_business_invariant reruns the
 * breakdown and compares its gross and discount with sums taken straight from the same turnover
 * orders. The turnover query is shared by both sides, so a change to its filters moves expected
 * and allocated figures together. A database error at any step ends the whole calculation and is
 * passed up to the caller.
 */
#include "core/pos/business/split.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <limits>
#include <map>
#include <set>

#include "core/pos/business/business.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"

namespace tavolin::business {

namespace {

// The orders that are turnover in the window ?1 .. ?2 (NULL: open). Counter orders by their payment time, through
// the counter's window index; table orders by their bill's close, only while it stays closed, through the closed
// bills' index.
constexpr std::string_view kTurnoverOrders =
    "WITH turnover AS ("
    "SELECT local_id, subtotal, discount_applied FROM orders "
    "WHERE queue_no IS NOT NULL AND COALESCE(paid_at, created_at) >= ?1 "
    "AND COALESCE(paid_at, created_at) <= COALESCE(?2, '~') "
    "AND status != 'void' AND source NOT IN ('personel', 'bedelsiz') "
    "AND (payment_status IS NULL OR payment_status != 'unpaid') "
    "UNION ALL "
    "SELECT o.local_id, o.subtotal, o.discount_applied FROM sessions s "
    "JOIN orders o ON o.session_local_id = s.local_id "
    "WHERE s.status = 'closed' AND s.closed_at >= ?1 AND s.closed_at <= COALESCE(?2, '~') "
    "AND o.queue_no IS NULL AND o.status != 'void' AND o.source NOT IN ('personel', 'bedelsiz') "
    "AND (o.payment_status IS NULL OR o.payment_status != 'unpaid')) ";

// A stored lira value in kuruş; a value that is not a number (NULL, text) counts as 0.
std::int64_t cents_at(const store::Statement& row, int column) {
    // The column type is tested before the read because SQLite's own conversion can turn text such
    // as "12abc" into 12. A failed read also gives 0, so callers cannot tell a bad value from a
    // real zero.
    const auto type = row.type(column);
    if (type != store::ColumnType::Integer && type != store::ColumnType::Real) return 0;
    auto v = row.get<double>(column);
    return v ? to_cents(*v) : 0;
}

// The refund's lines when every one of them reads and names an item, else none (the refund then falls by weight).
struct RefundLinePart {
    // Used to look up the business through the refunded order's lines, so it must be the id stored
    // there.
    std::int64_t menu_item_id = 0;
    // Serves only as a weight: 3000 and 1000 ask for a 3:1 split of the refund, whatever the
    // refund's total is.
    std::int64_t amount_cents = 0;
};

// All or nothing: a single unreadable line discards the whole list, since weights from only some
// lines would shift money between businesses. Text that does not parse, a value that is not an
// array and an empty array also give none. For example [["Tea", 2, 30.0, 17]] gives one part with
// item 17 and 3000 kuruş.
std::optional<std::vector<RefundLinePart>> item_lines(std::string_view lines_json) {
    auto parsed = json::parse_last_wins(lines_json);
    if (!parsed || !parsed->is_array() || parsed->empty()) return std::nullopt;
    std::vector<RefundLinePart> out;
    for (const auto& line : *parsed) {
        // A line is an object or an array in the order name, qty, amount, menu_item_id; qty and amount default.
        json::Json name, qty, amount, item;
        // A missing key becomes a JSON null here, so the checks below treat an absent field and an
        // explicit null alike.
        if (line.is_object()) {
            name = line.value("name", json::Json());
            qty = line.value("qty", json::Json());
            amount = line.value("amount", json::Json());
            item = line.value("menu_item_id", json::Json());
        } else if (line.is_array() && !line.empty() && line.size() <= 4) {
            // The positions are fixed, and trailing ones may be absent. An array that stops before
            // the fourth element leaves the item null and is therefore rejected further down.
            name = line[0];
            if (line.size() > 1) qty = line[1];
            if (line.size() > 2) amount = line[2];
            if (line.size() > 3) item = line[3];
        } else {
            return std::nullopt;
        }
        if (!name.is_string()) return std::nullopt;
        // The quantity is only validated, not kept. A malformed one still rejects the list, while
        // a missing one is accepted.
        if (!qty.is_null() && !json::as_int(qty, "qty")) return std::nullopt;
        // A line without an amount stays in the list with weight 0, so its item is still looked
        // up.
        double lira = 0;
        if (!amount.is_null()) {
            auto a = json::as_double(amount, "amount");
            if (!a) return std::nullopt;
            lira = *a;
        }
        // Without an item id there is no order line to find the business by, so the whole list is
        // given up in favour of the split by order lines.
        if (item.is_null()) return std::nullopt;
        auto id = json::as_int(item, "menu_item_id");
        if (!id) return std::nullopt;
        out.push_back({*id, to_cents(lira)});
    }
    return out;
}

// alloc_cents_by_weight keys businesses by id; the share without a business rides on the lowest key, so it also
// comes first, as the split's order wants.
constexpr std::int64_t kNoBusiness = std::numeric_limits<std::int64_t>::min();

// Turns the internal marker key back into an empty optional, so kNoBusiness does not leave this
// file as if it were an id. The map iterates in ascending key order, which puts the share without
// a business first and the rest by business id.
std::vector<RefundShare> shares_of(const std::map<std::int64_t, std::int64_t>& allocated) {
    std::vector<RefundShare> out;
    out.reserve(allocated.size());
    for (const auto& [id, cents] : allocated) {
        out.emplace_back(id == kNoBusiness ? std::nullopt : std::optional<std::int64_t>(id), cents);
    }
    return out;
}

// Steps the statement to its end and hands the same statement to fn as the current row, so fn must
// read out what it needs before returning. The first error, from the step or from fn, stops the
// loop, and no rows is a success.
template <class Fn>
Status each_row(store::Statement& stmt, Fn&& fn) {
    while (true) {
        auto more = stmt.step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) return {};
        if (auto s = fn(stmt); !s) return s;
    }
}

// Binds from as ?1 and to as ?2, so the SQL passed in must use exactly these two in that meaning.
// The window queries here replace a NULL ?2 with '~', which sorts after every digit and so after
// any RFC 3339 text, leaving the end open.
Result<store::Statement> prepare_window(Connection& conn, std::string_view sql, std::string_view from,
                                        const std::optional<std::string>& to) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(from, to); !b) return fail(std::move(b.error()));
    return stmt;
}

// Creates the row on first use, so a business with refunds but no sales in the window still gets
// one, with its other sums at their defaults. The reference stays valid while further rows are
// added, because std::map does not move its elements.
BusinessBreakdownRow& row_for(std::map<std::int64_t, BusinessBreakdownRow>& rows, std::int64_t business_id) {
    auto [it, added] = rows.try_emplace(business_id);
    if (added) it->second.business_id = business_id;
    return it->second;
}

}  // namespace

// Does not fail: when get_business yields nothing, the report shows a placeholder with the id,
// such as "Bilinmeyen (7)" for 7. Money booked on an id that cannot be looked up thus stays
// visible in the totals.
BusinessBadge business_badge(Connection& conn, std::int64_t id) {
    if (auto b = get_business(conn, id)) return {b->name, b->short_code, b->color};
    return {fmt::format("Bilinmeyen ({})", id), "?", "#888888"};
}

// Expects the business id in column 0 and a lira amount in column 1. An unreadable id is an error,
// whereas an amount that is not a number counts as 0.
Result<std::pair<std::int64_t, std::int64_t>> map_business_amount_row(const store::Statement& row) {
    auto id = row.get<std::int64_t>(0);
    if (!id) return fail(std::move(id.error()));
    return std::pair{*id, cents_at(row, 1)};
}

// Collects one weight per refunded item or per business of the order, then divides the refund's
// stored amount by them. An unknown refund id gives an empty list and not an error.
Result<std::vector<RefundShare>> split_by_business(Connection& conn, std::int64_t refund_local_id) {
    auto refund =
        conn.prepare("SELECT order_local_id, amount_cents, scope, lines_json FROM refunds WHERE local_id = ?1");
    if (!refund) return fail(std::move(refund.error()));
    if (auto b = refund->bind(1, refund_local_id); !b) return fail(std::move(b.error()));
    auto found = refund->step();
    if (!found) return fail(std::move(found.error()));
    if (!*found) return std::vector<RefundShare>{};
    auto order = refund->get<std::int64_t>(0);
    if (!order) return fail(std::move(order.error()));
    auto amount = refund->get<std::int64_t>(1);
    if (!amount) return fail(std::move(amount.error()));
    auto scope = refund->get<std::optional<std::string>>(2);
    if (!scope) return fail(std::move(scope.error()));
    auto lines_json = refund->get<std::optional<std::string>>(3);
    if (!lines_json) return fail(std::move(lines_json.error()));

    std::vector<BusinessWeight> weights;
    // Only a "partial" refund with a fully readable line list is split by its items. Any other
    // scope, a NULL list or a rejected one falls back to the order's own lines.
    auto lines = *scope == "partial" && *lines_json ? item_lines(**lines_json) : std::nullopt;
    if (lines) {
        // By lines, but the refund's own amount is what is handed out: line amounts need not add up to it.
        // The unary plus keeps the search on the order's few lines: by the item it read a third of the year.
        auto lookup = conn.prepare(
            "SELECT business_id FROM order_items WHERE order_local_id = ?1 AND +menu_item_id = ?2 "
            "ORDER BY local_id LIMIT 1");
        // Prepared once and reused for each refunded item. If the order has the same item on
        // several lines, the line with the lowest local_id decides the business. Void lines are
        // not excluded here, unlike in the fallback below.
        if (!lookup) return fail(std::move(lookup.error()));
        for (const auto& line : *lines) {
            // The previous pass leaves the statement on a row, and SQLite refuses new bindings on
            // a stepped statement until it is reset.
            lookup->reset();
            if (auto b = lookup->bind_all(*order, line.menu_item_id); !b) return fail(std::move(b.error()));
            auto hit = lookup->step();
            if (!hit) return fail(std::move(hit.error()));
            // An item no longer found on the order keeps its weight under the marker key, so its
            // part of the refund is not pushed onto the other businesses.
            std::int64_t business = kNoBusiness;
            if (*hit) {
                auto id = lookup->get<std::int64_t>(0);
                if (!id) return fail(std::move(id.error()));
                business = *id;
            }
            weights.emplace_back(business, line.amount_cents);
        }
    } else {
        // The weights are each business's non-void line totals: lines worth 60 and 40 lira give
        // weights 6000 and 4000, so a refund of 5000 kuruş falls as 3000 and 2000.
        auto by_business = conn.prepare(
            "SELECT business_id, SUM(line_total) FROM order_items WHERE order_local_id = ?1 AND status != 'void' "
            "GROUP BY business_id ORDER BY business_id");
        if (!by_business) return fail(std::move(by_business.error()));
        if (auto b = by_business->bind(1, *order); !b) return fail(std::move(b.error()));
        auto s = each_row(*by_business, [&](const store::Statement& row) -> Status {
            auto pair = map_business_amount_row(row);
            if (!pair) return fail(std::move(pair.error()));
            weights.push_back(*pair);
            return {};
        });
        if (!s) return fail(std::move(s.error()));
    }
    // An order without a line left to weigh still refunded its money: the whole of it, without a business.
    if (weights.empty() && *amount != 0) weights.emplace_back(kNoBusiness, 0);
    return shares_of(alloc_cents_by_weight(*amount, weights));
}

// An order with lines of two businesses gives two rows, and both carry the order's full discount,
// so that column must not be summed over rows. The two halves of the turnover query split on
// queue_no being NULL or not, so no order comes in twice. Orders with no line other than void ones
// give no row. The sorting by order first is what lets business_breakdown group neighbouring rows.
Result<std::vector<OrderBusinessTotals>> business_order_totals(Connection& conn, std::string_view from,
                                                               const std::optional<std::string>& to) {
    const std::string sql = fmt::format(
        "{}SELECT t.local_id, t.discount_applied, oi.business_id, SUM(oi.line_total), SUM(oi.cost_cents), "
        "SUM(oi.qty), SUM(CASE WHEN oi.cost_cents = 0 THEN oi.qty ELSE 0 END), SUM(oi.campaign_discount_cents) "
        "FROM turnover t JOIN order_items oi ON oi.order_local_id = t.local_id WHERE oi.status != 'void' "
        "GROUP BY t.local_id, oi.business_id ORDER BY t.local_id, oi.business_id",
        kTurnoverOrders);
    auto stmt = prepare_window(conn, sql, from, to);
    if (!stmt) return fail(std::move(stmt.error()));
    std::vector<OrderBusinessTotals> out;
    auto s = each_row(*stmt, [&](const store::Statement& row) -> Status {
        OrderBusinessTotals t;
        auto order = row.get<std::int64_t>(0);
        if (!order) return fail(std::move(order.error()));
        auto business = row.get<std::int64_t>(2);
        if (!business) return fail(std::move(business.error()));
        // SUM gives NULL when all its inputs are NULL, which is read here as 0. Any other failed
        // read remains an error.
        auto ints = [&](int column) -> Result<std::int64_t> {
            auto v = row.get<std::optional<std::int64_t>>(column);
            if (!v) return fail(std::move(v.error()));
            return v->value_or(0);
        };
        auto cost = ints(4);
        if (!cost) return fail(std::move(cost.error()));
        auto qty = ints(5);
        if (!qty) return fail(std::move(qty.error()));
        auto zero_cost = ints(6);
        if (!zero_cost) return fail(std::move(zero_cost.error()));
        auto campaign = ints(7);
        if (!campaign) return fail(std::move(campaign.error()));
        t.order_local_id = *order;
        // The discount and the gross are lira columns and go through cents_at, while the cost and
        // the campaign discount are already stored in kuruş and are taken as they are.
        t.discount = cents_at(row, 1);
        t.business_id = *business;
        t.gross = cents_at(row, 3);
        t.cost = *cost;
        t.quantity = *qty;
        t.zero_cost_quantity = *zero_cost;
        t.campaign_discount = *campaign;
        out.push_back(t);
        return {};
    });
    if (!s) return fail(std::move(s.error()));
    return out;
}

// Works in three passes: sales and discounts order by order, then refunds, then names and profit
// once the sums are final. The map keeps the result ascending by business id.
Result<std::vector<BusinessBreakdownRow>> business_breakdown(Connection& conn, std::string_view from,
                                                             const std::optional<std::string>& to) {
    auto totals = business_order_totals(conn, from, to);
    if (!totals) return fail(std::move(totals.error()));

    std::map<std::int64_t, BusinessBreakdownRow> rows;
    for (std::size_t begin = 0; begin < totals->size();) {
        std::size_t end = begin;
        std::int64_t campaign = 0;
        std::vector<BusinessWeight> gross;
        // Takes in the run of rows that belong to one order, relying on their order by local_id.
        // The first row always matches itself, so end moves past begin and the outer loop
        // advances.
        while (end < totals->size() && (*totals)[end].order_local_id == (*totals)[begin].order_local_id) {
            campaign += (*totals)[end].campaign_discount;
            gross.emplace_back((*totals)[end].business_id, (*totals)[end].gross);
            ++end;
        }
        // Campaign discounts already sit on the lines; a manual discount falls by the businesses' gross.
        const auto shares = campaign > 0 ? std::map<std::int64_t, std::int64_t>{}
                                         : alloc_cents_by_weight((*totals)[begin].discount, gross);
        // With a discount of 1000 kuruş on gross amounts of 6000 and 4000, the shares are 600 and
        // 400 and the nets 5400 and 3600. The campaign test uses the sum over the whole order, so
        // one business with a campaign line makes all businesses of that order use their own line
        // discounts.
        for (std::size_t i = begin; i < end; ++i) {
            const auto& t = (*totals)[i];
            std::int64_t discount = t.campaign_discount;
            if (campaign <= 0) {
                auto share = shares.find(t.business_id);
                discount = share == shares.end() ? 0 : share->second;
            }
            auto& row = row_for(rows, t.business_id);
            row.gross_cents += t.gross;
            row.discount_cents += discount;
            row.net_cents += t.gross - discount;
            row.cost_cents += t.cost;
            row.qty += t.quantity;
            row.unknown_cost_qty += t.zero_cost_quantity;
            // An order shared by two businesses counts once for each, so the order counts added
            // over businesses can exceed the number of orders.
            row.order_count += 1;
        }
        begin = end;
    }

    // Every refund of the window falls on its businesses in full, whether or not they sold in it, so that the
    // per-business refunds add up to the window's refunds.
    auto refunds = prepare_window(
        conn,
        "SELECT local_id FROM refunds WHERE created_at >= ?1 AND created_at <= COALESCE(?2, '~') ORDER BY local_id",
        from, to);
    if (!refunds) return fail(std::move(refunds.error()));
    // The ids are gathered first, so the listing has run to its end before split_by_business
    // starts its own queries on the same connection.
    std::vector<std::int64_t> refund_ids;
    auto listed = each_row(*refunds, [&](const store::Statement& row) -> Status {
        auto id = row.get<std::int64_t>(0);
        if (!id) return fail(std::move(id.error()));
        refund_ids.push_back(*id);
        return {};
    });
    if (!listed) return fail(std::move(listed.error()));
    for (auto id : refund_ids) {
        auto shares = split_by_business(conn, id);
        if (!shares) return fail(std::move(shares.error()));
        // A share without a business is booked on business id 1, so that it is not dropped from
        // the refund total. The refund's own creation time decides the window, so it may belong to
        // an order sold before it.
        for (const auto& [business, cents] : *shares) row_for(rows, business.value_or(1)).refund_cents += cents;
    }

    std::vector<BusinessBreakdownRow> out;
    out.reserve(rows.size());
    for (auto& [id, row] : rows) {
        auto badge = business_badge(conn, id);
        row.name = std::move(badge.name);
        row.short_code = std::move(badge.short_code);
        row.color = std::move(badge.color);
        // Computed only here because refunds arrive after the sales. A gross of 10000, discount of
        // 1000, refunds of 500 and cost of 3000 give a net of 9000 and a profit of 5500. Net
        // itself does not include refunds.
        row.profit_cents = row.net_cents - row.refund_cents - row.cost_cents;
        out.push_back(std::move(row));
    }
    return out;
}

// A mismatch is not an error: it comes back as a result with ok false and a message. The error
// path is left to failed queries.
Result<BusinessVerifyResult> check_business_invariant(Connection& conn, std::string_view from,
                                                      const std::optional<std::string>& to) {
    BusinessVerifyResult result;
    // Each order converted to kuruş before adding, as the breakdown adds its rows: sub-kuruş amounts of older rows
    // never differ by rounding alone.
    auto orders = prepare_window(
        conn, fmt::format("{}SELECT subtotal, discount_applied FROM turnover", kTurnoverOrders), from, to);
    if (!orders) return fail(std::move(orders.error()));
    auto s = each_row(*orders, [&](const store::Statement& row) -> Status {
        result.expected_gross_cents += cents_at(row, 0);
        result.expected_discount_cents += cents_at(row, 1);
        return {};
    });
    if (!s) return fail(std::move(s.error()));

    // The allocated side is the finished breakdown itself, so the check covers the figures that
    // are reported. An order whose subtotal is not matched by its non-void lines shows up here as
    // a gross difference.
    auto rows = business_breakdown(conn, from, to);
    if (!rows) return fail(std::move(rows.error()));
    for (const auto& row : *rows) {
        result.allocated_gross_cents += row.gross_cents;
        result.allocated_discount_cents += row.discount_cents;
    }

    std::vector<std::string> parts;
    // The comparison is exact, without tolerance. The difference is allocated less expected, so
    // expected 10000 and allocated 9990 gives -10, meaning too little was handed out.
    if (result.allocated_gross_cents != result.expected_gross_cents) {
        parts.push_back(fmt::format("ciro dağıtımı tutmuyor (beklenen {} kuruş, dağıtılan {} kuruş, fark {})",
                                    result.expected_gross_cents, result.allocated_gross_cents,
                                    result.allocated_gross_cents - result.expected_gross_cents));
    }
    if (result.allocated_discount_cents != result.expected_discount_cents) {
        parts.push_back(fmt::format("indirim dağıtımı tutmuyor (beklenen {} kuruş, dağıtılan {} kuruş, fark {})",
                                    result.expected_discount_cents, result.allocated_discount_cents,
                                    result.allocated_discount_cents - result.expected_discount_cents));
    }
    // Both checks run before this, so one message can name the gross and the discount difference
    // together, joined by "; ".
    result.ok = parts.empty();
    result.message = result.ok ? "İşletme dağıtımı tutarlı."
                               : fmt::format("İŞLETME DAĞITIMI DOĞRULANAMADI: {}", fmt::join(parts, "; "));
    return result;
}

// ordered_json keeps keys in the order they are inserted, so moving a line here changes the
// written output.
void to_json(nlohmann::ordered_json& j, const BusinessBreakdownRow& row) {
    j = nlohmann::ordered_json{
        {"business_id", row.business_id},
        {"name", row.name},
        {"short_code", row.short_code},
        {"color", row.color},
        {"gross_cents", row.gross_cents},
        {"discount_cents", row.discount_cents},
        {"net_cents", row.net_cents},
        {"refund_cents", row.refund_cents},
        {"cost_cents", row.cost_cents},
        {"profit_cents", row.profit_cents},
        {"qty", row.qty},
        {"order_count", row.order_count},
        {"unknown_cost_qty", row.unknown_cost_qty},
    };
}

// Writes the four sums even when ok is true, so a reader can see the compared amounts without
// parsing the message.
void to_json(nlohmann::ordered_json& j, const BusinessVerifyResult& result) {
    j = nlohmann::ordered_json{
        {"ok", result.ok},
        {"expected_gross_cents", result.expected_gross_cents},
        {"allocated_gross_cents", result.allocated_gross_cents},
        {"expected_discount_cents", result.expected_discount_cents},
        {"allocated_discount_cents", result.allocated_discount_cents},
        {"message", result.message},
    };
}

}  // namespace tavolin::business
