/*
 * Gives tests the expected member order of the end-of-day report and a way to read the member
 * names out of a JSON text. Comparing the two lists catches a renamed, missing, extra or moved
 * member, so a change to the report's shape has to be made in the list too.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::app::testing {

// The end-of-day report's 46 members in their order.
inline const std::vector<std::string> kEndOfDayReportKeys = {
    "day",
    "products",
    "total_revenue",
    "cash_revenue",
    "card_revenue",
    "meal_card_revenue",
    "meal_card_providers",
    "account_revenue",
    "account_count",
    "ar_cash_collected",
    "cash_movements_net",
    "online",
    "order_count",
    "personnel_items",
    "bedelsiz_items",
    "refunds",
    "refund_total",
    "refund_cash",
    "refund_card",
    "refund_meal_card",
    "refund_account",
    "refund_count",
    "cross_day_refund_total",
    "cross_day_refund_cash",
    "cross_day_refund_count",
    "cross_day_refunds",
    "net_revenue",
    "paket_revenue",
    "paket_count",
    "shifts",
    "vat_breakdown",
    "unfiscalized_count",
    "unfiscalized_total",
    "tip_total",
    "tip_cash",
    "tip_card",
    "tips_by_staff",
    "waste_cost",
    "waste_items",
    "loss_total",
    "loss_count",
    "write_offs",
    "seating",
    "unverified_payments",
    "unverified_total",
    "cash_rounding_diff",
};

// The members of a JSON object text in the order they were written.
inline std::vector<std::string> object_keys(std::string_view text) {
    // ordered_json keeps the order of the text; plain json would sort the names and hide a moved
    // member. Only top-level names are collected, and malformed text throws.
    const auto parsed = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
    return keys;
}

}  // namespace tavolin::app::testing
