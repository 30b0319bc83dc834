#pragma once

// Box menus: a bundle item includes other menu items free up to a quantity limit. The included items are ordered
// at their ordinary price; the bundle credit takes the covered units off the bill again.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::orders {

// One included item sold on the bill.
struct bundle_usage_row {
    std::optional<std::int64_t> limit;  // none when a covering bundle has no limit
    std::string name;
    std::int64_t included_item_id = 0;
    std::int64_t sold_qty = 0;
    std::int64_t included_qty = 0;
    std::int64_t extra_qty = 0;

    friend bool operator==(const bundle_usage_row&, const bundle_usage_row&) = default;
};

// {"included_item_id", "name", "limit" (null when unlimited), "sold_qty", "included_qty", "extra_qty"}, in this
// order, as the bill screen reads the usage.
void to_json(nlohmann::ordered_json& j, const bundle_usage_row& row);

// The included items sold on the bill's live orders, ascending by item id.
Result<std::vector<bundle_usage_row>> bundle_included_usage(store::Connection& conn, std::int64_t session_local_id);

// The bundle credit in lira: the covered units at the average price paid for each item on the bill.
Result<double> session_item_totals(store::Connection& conn, std::int64_t session_local_id);

}  // namespace tavolin::orders
