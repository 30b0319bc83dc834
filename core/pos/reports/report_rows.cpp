/*
 * Turns the current row of a report statement into a typed value, one reader per row type, with
 * columns taken by position. Most readers pass one `failure` through all their col() calls, derive
 * rounded or converted fields, and let finish() choose between the row and the error. Each reader
 * therefore depends on the column order of its SELECT, and the two have to change together. A
 * separate function takes apart a JSON array held as text.
 */
#include "core/pos/reports/report_rows.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/pos/store/row_read.hpp"
#include "core/util/money.hpp"

namespace tavolin::reports {

namespace {

using store::col;

// A row is read as a list of col() calls and then this one check.
template <class R>
Result<R> finish(R out, std::optional<Error>& failure) {
    // Derived fields may have been computed from columns that failed to read; that does no harm,
    // since the whole row is dropped here in favour of the error.
    if (failure) return fail(std::move(*failure));
    return out;
}

// A group key the query left empty.
constexpr std::string_view kNoGroupKey = "—";

// Clamps instead of wrapping, since signed overflow would be undefined. Subtracting a negative
// number can only pass the upper limit: 0 minus the smallest 64-bit value gives the maximum. With
// b positive only the lower limit can be passed.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

// The ordered JSON type keeps the members as they are added, so the order of these lines is the
// order in the output. Prices are written as they stand; stale_price_from_row has rounded them.
json::OrderedJson stale_price_to_json(const StalePriceRow& row) {
    json::OrderedJson j = json::OrderedJson::object();
    j["currentPrice"] = row.current_price;
    j["name"] = row.name;
    j["qty"] = row.qty;
    j["soldPrice"] = row.sold_price;
    return j;
}

Result<ProductSale> product_sale_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    ProductSale out;
    col(row, 0, out.name, failure);
    col(row, 1, out.qty, failure);
    col(row, 2, out.revenue, failure);
    out.revenue = round2(out.revenue);
    return finish(std::move(out), failure);
}

Result<MealCardProviderSale> meal_card_provider_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    MealCardProviderSale out;
    col(row, 0, out.provider, failure);
    col(row, 1, out.revenue, failure);
    col(row, 2, out.count, failure);
    out.revenue = round2(out.revenue);
    return finish(std::move(out), failure);
}

// The amount arrives as integer cents and leaves as lira, so 1250 becomes 12.50. It goes through a
// local because the entry's field holds the converted value only.
Result<RefundEntry> refund_entry_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    RefundEntry out;
    std::int64_t cents = 0;
    col(row, 0, out.order_local_ref, failure);
    col(row, 1, out.queue_no, failure);
    col(row, 2, cents, failure);
    col(row, 3, out.method, failure);
    col(row, 4, out.reason, failure);
    col(row, 5, out.scope, failure);
    col(row, 6, out.created_at, failure);
    out.amount = round2(cents_to_lira(cents));
    return finish(std::move(out), failure);
}

// The amount is passed on as read, without the rounding that the sale, tip and write-off readers
// apply.
Result<CrossDayRefundEntry> cross_day_refund_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    CrossDayRefundEntry out;
    col(row, 0, out.id, failure);
    col(row, 1, out.ref_day_id, failure);
    col(row, 2, out.item_name, failure);
    col(row, 3, out.amount, failure);
    col(row, 4, out.is_cash, failure);
    col(row, 5, out.note, failure);
    col(row, 6, out.created_at, failure);
    col(row, 7, out.is_tip, failure);
    return finish(std::move(out), failure);
}

Result<TipEntry> tip_entry_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    TipEntry out;
    col(row, 0, out.staff_id, failure);
    col(row, 1, out.staff_name, failure);
    col(row, 2, out.session_count, failure);
    col(row, 3, out.tip_total, failure);
    out.tip_total = round2(out.tip_total);
    return finish(std::move(out), failure);
}

Result<WasteEntry> waste_entry_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    WasteEntry out;
    double qty = 0;
    std::int64_t unit_cost_cents = 0;
    col(row, 0, out.stock_item_id, failure);
    col(row, 1, out.name, failure);
    col(row, 2, out.unit, failure);
    col(row, 3, qty, failure);
    col(row, 4, unit_cost_cents, failure);
    // Rounded for display only; the cost below must not be computed from this field.
    out.qty = round2(qty);
    // From the unrounded quantity: 0.335 at 10.00 costs 3.35, not 3.40.
    out.cost = round2(cents_to_lira(qty * static_cast<double>(unit_cost_cents)));
    return finish(std::move(out), failure);
}

Result<WriteOffEntry> write_off_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    WriteOffEntry out;
    col(row, 0, out.table_no, failure);
    col(row, 1, out.amount, failure);
    col(row, 2, out.reason, failure);
    col(row, 3, out.staff_id, failure);
    col(row, 4, out.staff_name, failure);
    col(row, 5, out.closed_at, failure);
    out.amount = round2(out.amount);
    return finish(std::move(out), failure);
}

Result<UnverifiedPayment> unverified_payment_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    UnverifiedPayment out;
    col(row, 0, out.table_no, failure);
    col(row, 1, out.method, failure);
    col(row, 2, out.amount, failure);
    col(row, 3, out.created_at, failure);
    return finish(std::move(out), failure);
}

Result<SeatingRow> seating_session_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    SeatingRow out;
    col(row, 0, out.opened_at, failure);
    col(row, 1, out.closed_at, failure);
    col(row, 2, out.guests, failure);
    return finish(std::move(out), failure);
}

// Ten columns by position, the rate's own figures first and the whole order's after them. Nothing
// is rounded here, so gross and net keep the precision the query gave.
Result<OrderRateRow> vat_order_rate_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    OrderRateRow out;
    col(row, 0, out.order_id, failure);
    col(row, 1, out.bill_id, failure);
    col(row, 2, out.rate, failure);
    col(row, 3, out.gross, failure);
    col(row, 4, out.net, failure);
    col(row, 5, out.campaign_cents, failure);
    col(row, 6, out.order_gross, failure);
    col(row, 7, out.order_net, failure);
    col(row, 8, out.order_campaign_cents, failure);
    col(row, 9, out.discount_applied, failure);
    return finish(std::move(out), failure);
}

// With a single column there is no failure to collect, so the result of the read is returned
// directly.
Result<std::string> text_from_row(const store::Statement& row) { return row.get<std::string>(0); }

Result<ProductSale> report_group_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    std::optional<std::string> key;
    ProductSale out;
    col(row, 0, key, failure);
    col(row, 1, out.qty, failure);
    col(row, 2, out.revenue, failure);
    // Only a NULL key becomes the dash; a key that is present but empty stays empty and remains a
    // separate group.
    out.name = key.value_or(std::string(kNoGroupKey));
    out.revenue = round2(out.revenue);
    return finish(std::move(out), failure);
}

Result<BoxDrinkGroup> box_drink_group_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    std::optional<std::string> key;
    BoxDrinkGroup out;
    col(row, 0, key, failure);
    col(row, 1, out.qty, failure);
    // The same dash as in report_group_from_row, so a missing key looks alike in both lists.
    out.key = key.value_or(std::string(kNoGroupKey));
    return finish(std::move(out), failure);
}

// Reads the unit prices as plain numbers, so its query must turn a missing price into 0 itself.
// Rows merged from stored days bypass this reader and get the same fields in finish_product_row,
// which has to keep to the same rules.
Result<ProductProfitRow> product_profit_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    ProductProfitRow out;
    double revenue = 0;
    double unit_min = 0;
    double unit_max = 0;
    col(row, 0, out.menu_item_id, failure);
    col(row, 1, out.name, failure);
    col(row, 2, out.business_id, failure);
    col(row, 3, out.qty, failure);
    col(row, 4, revenue, failure);
    col(row, 5, out.cost_cents, failure);
    col(row, 6, unit_min, failure);
    col(row, 7, unit_max, failure);
    out.revenue_cents = to_cents(round2(revenue));
    out.profit_cents = saturating_sub(out.revenue_cents, out.cost_cents);
    // A cost sum of zero counts as unknown, whether no cost was recorded or it really was zero.
    // Such a row shows its full revenue as profit, 45000 for a revenue of 45000, which is why
    // sorting puts it after the rows with a cost.
    out.cost_unknown = out.cost_cents == 0;
    out.unit_min_cents = to_cents(unit_min);
    out.unit_max_cents = to_cents(unit_max);
    return finish(std::move(out), failure);
}

Result<StalePriceRow> stale_price_from_row(const store::Statement& row) {
    std::optional<Error> failure;
    StalePriceRow out;
    col(row, 0, out.name, failure);
    col(row, 1, out.sold_price, failure);
    col(row, 2, out.current_price, failure);
    col(row, 3, out.qty, failure);
    out.sold_price = round2(out.sold_price);
    out.current_price = round2(out.current_price);
    return finish(std::move(out), failure);
}

// Checks only that the text is a JSON array and hands out its elements in order, without looking
// at their shape; that is left to the caller. An empty array gives an empty list, while any other
// kind of value is an error that names the kind found.
Result<std::vector<json::Json>> parse_vat_breakdown_json(std::string_view text) {
    // Any values are allowed inside, so a repeated key inside an element is not this reader's concern.
    auto parsed = json::parse_last_wins(text);
    if (!parsed) return fail(std::move(parsed.error()));
    if (!parsed->is_array()) {
        return fail(fmt::format("JSON dizisi bekleniyordu, {} geldi", json::kind_name(*parsed)));
    }
    std::vector<json::Json> out;
    out.reserve(parsed->size());
    for (auto& element : *parsed) out.push_back(std::move(element));
    return out;
}

}  // namespace tavolin::reports
