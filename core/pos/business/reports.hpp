#pragma once

// Per-business reports of a window that go beyond the breakdown: sales by hour of the day, the settlement of the one
// drawer and the one card terminal between the businesses, what was given out per business, the cashiers' sales per
// business and the items by business and way of paying. Windows include both ends and compare the stored RFC 3339
// texts as text; every reader runs on the caller's connection.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::business {

struct BusinessHourlyRow {
    std::int64_t hour = 0;  // wall-clock hour of the business zone
    std::int64_t business_id = 0;
    std::string business_code;
    std::int64_t revenue_cents = 0;
    std::int64_t order_count = 0;

    friend bool operator==(const BusinessHourlyRow&, const BusinessHourlyRow&) = default;
};

struct BusinessSettlementRow {
    std::int64_t business_id = 0;
    std::string name;
    std::string short_code;
    std::string color;
    std::int64_t cash_cents = 0;
    std::int64_t non_cash_cents = 0;

    friend bool operator==(const BusinessSettlementRow&, const BusinessSettlementRow&) = default;
};

struct BusinessConsumptionRow {
    std::int64_t business_id = 0;
    std::string business_code;
    std::string business_name;
    std::string name;
    std::int64_t qty = 0;
    std::int64_t amount_cents = 0;

    friend bool operator==(const BusinessConsumptionRow&, const BusinessConsumptionRow&) = default;
};

struct BusinessStaffSalesRow {
    std::optional<std::int64_t> staff_id;  // none: orders without a cashier
    std::string staff_name;
    std::int64_t business_id = 0;
    std::string business_code;
    std::string business_name;
    std::int64_t net_cents = 0;
    std::int64_t order_count = 0;
    std::int64_t qty = 0;

    friend bool operator==(const BusinessStaffSalesRow&, const BusinessStaffSalesRow&) = default;
};

struct BusinessPaymentBreakdownRow {
    std::optional<std::int64_t> menu_item_id;
    std::string name;
    std::int64_t business_id = 0;
    std::string business_code;
    std::string business_name;
    std::string method;
    std::int64_t qty = 0;
    std::int64_t revenue_cents = 0;

    friend bool operator==(const BusinessPaymentBreakdownRow&, const BusinessPaymentBreakdownRow&) = default;
};

// One cross-business amendment of the audit log: the business the amended line belonged to, the one the money went
// to ("?" for several), and the amount in kuruş.
struct CrossAmendRow {
    std::string created_at;
    std::optional<std::string> staff_name;  // none: no cashier, or one deleted since
    std::string from_business;
    std::string to_business;
    std::int64_t amount_cents = 0;
    std::optional<std::string> reason;
    std::optional<std::string> ref_label;
    std::optional<std::int64_t> approved_by;

    friend bool operator==(const CrossAmendRow&, const CrossAmendRow&) = default;
};

struct CrossAmendsReport {
    std::vector<CrossAmendRow> rows;
    // Per business label, by its bytes: what it received less what it gave; labels that end at 0 are kept.
    std::vector<std::pair<std::string, std::int64_t>> net_shift;

    friend bool operator==(const CrossAmendsReport&, const CrossAmendsReport&) = default;
};

// [business id, short code, value] of the basket report's two lists; the code is "?" for an unlisted business.
struct BusinessOrderCount {
    std::int64_t business_id = 0;
    std::string short_code;
    std::int64_t count = 0;

    friend bool operator==(const BusinessOrderCount&, const BusinessOrderCount&) = default;
};
struct BusinessCrossShare {
    std::int64_t business_id = 0;
    std::string short_code;
    double pct = 0;  // written as null when not finite
};

struct CrossBasketReport {
    std::int64_t total_orders = 0;
    std::vector<BusinessOrderCount> single_counts;
    std::int64_t cross_orders = 0;
    std::int64_t cross_avg_basket_cents = 0;
    std::int64_t single_avg_basket_cents = 0;
    std::vector<BusinessCrossShare> cross_revenue_share_pct;
};

// An audit value "<label>:<amount>" split at its first colon; the amount a signed 64-bit decimal with an optional
// sign, else 0. No colon: the whole text and 0; none: "" and 0.
struct LabelAmount {
    std::string label;
    std::int64_t amount = 0;

    friend bool operator==(const LabelAmount&, const LabelAmount&) = default;
};
LabelAmount parse_label_amount(const std::optional<std::string>& value);

// The lines of the orders created in the window (not void, neither staff consumption nor complimentary, paid or
// not) by creation hour in the business zone and business, ordered by hour, then business. A creation time that
// does not parse counts in hour 0.
Result<std::vector<BusinessHourlyRow>> business_hourly(store::Connection& conn, std::string_view from,
                                                       const std::optional<std::string>& to);

// Each business's share of the cash and of the non-cash money taken in the window, less its refunds, ascending by
// business id: counter payments by their orders' turnover lines, bill payments by the bill's lines, refunds other
// than to an account by their split. Account payments are neither cash nor non-cash.
Result<std::vector<BusinessSettlementRow>> business_settlement(store::Connection& conn, std::string_view from,
                                                               const std::optional<std::string>& to);

// What the orders of that source (any text, matched as given) created in the window gave out, per business and item
// name at the lines' value: by business, then amount descending. Void lines and orders left out.
Result<std::vector<BusinessConsumptionRow>> business_consumption(store::Connection& conn, std::string_view source,
                                                                 std::string_view from,
                                                                 const std::optional<std::string>& to);

// Per cashier and business, the lines of the orders created in the window (staff consumption and complimentary left
// out, unpaid pay-later counted) less each business's share of its orders' discount_applied: by net descending,
// then business, then cashier with "no cashier" first. The nets add up to the orders' lines less their discounts.
Result<std::vector<BusinessStaffSalesRow>> business_staff_sales(store::Connection& conn, std::string_view from,
                                                                const std::optional<std::string>& to);

// Per item, name, business and way of paying (the line's own, else the order's, else "bilinmiyor") of the orders
// created in the window, only that business's when one is given: by business, then revenue descending.
Result<std::vector<BusinessPaymentBreakdownRow>> business_payment_breakdown(store::Connection& conn,
                                                                            std::string_view from,
                                                                            const std::optional<std::string>& to,
                                                                            std::optional<std::int64_t> business_id);

// The cross-business amendments written in the window, oldest first, with each label's net shift.
Result<CrossAmendsReport> business_cross_amends(store::Connection& conn, std::string_view from,
                                                const std::optional<std::string>& to);

// Single- and cross-business orders among the window's turnover orders, their average baskets before discounts
// (truncated) and each business's share of its lines that were in cross orders.
Result<CrossBasketReport> business_cross_basket(store::Connection& conn, std::string_view from,
                                                const std::optional<std::string>& to);

// Keys in field order, as the report commands write them.
void to_json(nlohmann::ordered_json& j, const BusinessHourlyRow& row);
void to_json(nlohmann::ordered_json& j, const BusinessSettlementRow& row);
void to_json(nlohmann::ordered_json& j, const BusinessConsumptionRow& row);
void to_json(nlohmann::ordered_json& j, const BusinessStaffSalesRow& row);
void to_json(nlohmann::ordered_json& j, const BusinessPaymentBreakdownRow& row);
void to_json(nlohmann::ordered_json& j, const CrossAmendRow& row);
void to_json(nlohmann::ordered_json& j, const CrossAmendsReport& report);
void to_json(nlohmann::ordered_json& j, const CrossBasketReport& report);

}  // namespace tavolin::business
