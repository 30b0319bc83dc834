#pragma once

// Campaigns: automatic discounts from the head office, tried in priority order; the first one that yields a
// positive discount wins, with the cents that fall on each line. The engine only reads; the caller stores the
// discount on the order and its lines. All amounts are integer cents.

#include <date/tz.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pos/orders/records.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::orders {

// What the engine reads of one new order line.
struct CampaignLineInput {
    std::optional<std::int64_t> menu_item_id;
    std::int64_t qty = 0;
    double unit_price = 0;  // lira, VAT included
    std::vector<SelectedModifier> modifiers;
};

struct CampaignDiscount {
    std::int64_t campaign_id = 0;
    std::string campaign_name;
    std::int64_t discount_cents = 0;  // at least 1
    double discount = 0;              // the same in lira
    // (index of the input line, cents), adding up to discount_cents.
    std::vector<std::pair<std::size_t, std::int64_t>> lines;

    friend bool operator==(const CampaignDiscount&, const CampaignDiscount&) = default;
};

// The clock and zone of one evaluation; the zone is the business zone unless a caller says otherwise.
struct CampaignClock {
    SysTime now = std::chrono::system_clock::now();
    const date::time_zone* zone = nullptr;  // null: the business zone
};

// The first campaign, by priority and then id, that gives the lines a positive discount; none when none does.
// With count_bill set (an order added to a table bill) the bill's earlier live orders count toward the minimum
// subtotal. Only a failing read of the campaigns fails. Runs on the caller's connection, in its transaction if any.
Result<std::optional<CampaignDiscount>> evaluate_campaigns(store::Connection& conn,
                                                           std::span<const CampaignLineInput> lines, bool count_bill,
                                                           std::int64_t session_local_id, CampaignClock clock = {});

// The rule helpers the engine shares with its tests.

// An integer unchanged (saturated), a float truncated and saturated (NaN 0), a text trimmed and read as a decimal
// number then truncated (0 when it does not parse), anything else 0.
std::int64_t json_lenient_i64(const nlohmann::json* value);

// "H:MM" or "HH:MM" to minutes after midnight; none when invalid.
std::optional<int> parse_hhmm(std::string_view text);

// Splits a cents over the weights (line index, weight cents) by largest remainder, ties in list order; empty when
// there is nothing to split.
std::vector<std::pair<std::size_t, std::int64_t>> spread_cents(
    std::int64_t amount, std::span<const std::pair<std::size_t, std::int64_t>> weights);

}  // namespace tavolin::orders
