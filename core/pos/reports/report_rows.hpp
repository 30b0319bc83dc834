#pragma once

// The row readers of the report queries. Each takes one result row by column position with a strict storage type
// (text; an integer refusing a real; a REAL taking an integer; NULL only where a column may have none), applies
// the money rounding or the kuruş conversion, and gives its record or the error of the first column that fails.
// A list read keeps the query's order and fails whole at the first row that fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pos/reports/end_of_day_report.hpp"
#include "core/pos/reports/vat.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::reports {

// One closed bill for the seating figures; the builders sum these into SeatingStats.
struct SeatingRow {
    std::string opened_at;
    std::optional<std::string> closed_at;
    std::int64_t guests = 0;

    friend bool operator==(const SeatingRow&, const SeatingRow&) = default;
};

// A menu item chosen inside box menus, grouped like the filtered report's groups.
struct BoxDrinkGroup {
    std::string key;
    std::int64_t qty = 0;

    friend bool operator==(const BoxDrinkGroup&, const BoxDrinkGroup&) = default;
};

// One product of the product-profit report, all money in kuruş. The business code and name are the builder's to
// fill.
struct ProductProfitRow {
    std::optional<std::int64_t> menu_item_id;
    std::string name;
    std::int64_t business_id = 0;
    std::string business_code;
    std::string business_name;
    std::int64_t qty = 0;
    std::int64_t revenue_cents = 0;
    std::int64_t cost_cents = 0;
    std::int64_t profit_cents = 0;
    bool cost_unknown = false;  // no cost recorded (cost 0)
    std::int64_t unit_min_cents = 0;
    std::int64_t unit_max_cents = 0;

    friend bool operator==(const ProductProfitRow&, const ProductProfitRow&) = default;
};

// One line of the companion-usage report: a menu item sold alone and given out inside box menus.
struct CompanionUsageRow {
    std::int64_t menu_item_id = 0;
    std::string name;
    std::int64_t business_id = 1;
    std::string business_code;
    std::string business_name;
    std::int64_t standalone_qty = 0;
    double in_menu_qty = 0;
    double total_qty = 0;

    friend bool operator==(const CompanionUsageRow&, const CompanionUsageRow&) = default;
};

// A line sold at another price than the menu item's current one.
struct StalePriceRow {
    std::string name;
    double sold_price = 0;
    double current_price = 0;
    std::int64_t qty = 0;

    friend bool operator==(const StalePriceRow&, const StalePriceRow&) = default;
};

// {"currentPrice","name","qty","soldPrice"}, the keys in byte order.
json::OrderedJson stale_price_to_json(const StalePriceRow& row);

// Columns: name (text), quantity sum (integer), line-total sum (REAL, money).
Result<ProductSale> product_sale_from_row(const store::Statement& row);
// Columns: provider (text), meal-card sum (REAL, money), count (integer).
Result<MealCardProviderSale> meal_card_provider_from_row(const store::Statement& row);
// Columns: order reference (text), queue number (integer or null), amount in kuruş (integer; lira, money),
// method (text), reason (text or null), scope (text), recorded at (text).
Result<RefundEntry> refund_entry_from_row(const store::Statement& row);
// Columns: id, corrected day id (integers), item name (text), amount (REAL), cash (integer flag), note (text or
// null), booked at (text), tip (integer flag).
Result<CrossDayRefundEntry> cross_day_refund_from_row(const store::Statement& row);
// Columns: closing cashier (integer or null), name (text), bills (integer), tip sum (REAL, money).
Result<TipEntry> tip_entry_from_row(const store::Statement& row);
// Columns: stock item id (integer), name, unit (text), wasted quantity (REAL), unit cost in kuruş (integer). The
// cost comes from the unrounded quantity; both are then money-rounded.
Result<WasteEntry> waste_entry_from_row(const store::Statement& row);
// Columns: table number (text), unpaid part (REAL, money), reason (text), closing cashier (integer or null), name
// (text or null), closed at (text or null).
Result<WriteOffEntry> write_off_from_row(const store::Statement& row);
// Columns: table number, method (text), amount (REAL), taken at (text).
Result<UnverifiedPayment> unverified_payment_from_row(const store::Statement& row);
// Columns: opened at (text), closed at (text or null), guests (integer).
Result<SeatingRow> seating_session_from_row(const store::Statement& row);
// Columns: order id, bill id (integers), then rate, line-total sum, net sum, line campaign kuruş, order subtotal,
// order net, order campaign kuruş, order discount (REAL), none converted.
Result<OrderRateRow> vat_order_rate_from_row(const store::Statement& row);
// Column: a text.
Result<std::string> text_from_row(const store::Statement& row);
// Columns: group key (text or null, none shown as "—"), quantity sum (integer), line-total sum (REAL, money).
Result<ProductSale> report_group_from_row(const store::Statement& row);
// Columns: group key (text or null, none shown as "—"), quantity sum (integer).
Result<BoxDrinkGroup> box_drink_group_from_row(const store::Statement& row);
// Columns: menu item id (integer or null), name (text), business id, quantity sum (integers), line-total sum
// (REAL, to kuruş), cost sum in kuruş (integer), lowest and highest unit price (REAL, to kuruş).
Result<ProductProfitRow> product_profit_from_row(const store::Statement& row);
// Columns: name (text), sold unit price, current menu price (REAL, money), quantity sum (integer).
Result<StalePriceRow> stale_price_from_row(const store::Statement& row);

// Steps a bound statement to its end through `read` (a Result<R>(const store::Statement&)): every row in the
// query's order, or the first row's failure and no list.
template <class R, class Read>
Result<std::vector<R>> read_report_list(store::Statement& stmt, Read&& read) {
    std::vector<R> rows;
    for (;;) {
        auto more = stmt.step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) return rows;
        auto row = read(std::as_const(stmt));
        if (!row) return fail(std::move(row.error()));
        rows.push_back(std::move(*row));
    }
}

// A stored JSON array's elements: exactly one array, blanks around it allowed, nesting up to 128 levels, nothing
// after it. Elements may be any values.
Result<std::vector<json::Json>> parse_vat_breakdown_json(std::string_view text);

}  // namespace tavolin::reports
