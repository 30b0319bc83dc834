#pragma once

// A stock count: what a manager counted, booked against the stored quantities as movements in one unit of work.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::stock {

// One counted item as the user interface sends it.
struct CountLine {
    std::int64_t stock_item_id = 0;
    double counted_qty = 0;
    std::string reason = "count_adjustment";

    friend bool operator==(const CountLine&, const CountLine&) = default;
};

// An object (other keys ignored) or an array of two or three values in member order; a missing or null reason
// takes the default.
Status from_json_strict(const nlohmann::json& v, CountLine& out);

// One of "count_adjustment", "waste", "loss", "breakage" as given (exact, untrimmed), else "count_adjustment".
std::string count_reason(const std::string& reason);

struct StockCountResult {
    std::int64_t stock_item_id = 0;
    double system_qty = 0;
    double counted_qty = 0;
    double diff = 0;
    std::int64_t waste_cents = 0;

    friend bool operator==(const StockCountResult&, const StockCountResult&) = default;
};

void to_json(nlohmann::ordered_json& j, const StockCountResult& r);

// The cost of a shortfall of |diff| (on hundredths) at the unit cost, halves away from zero, saturating; 0 when
// there is no shortfall or no cost.
std::int64_t count_waste_cents(std::int64_t unit_cost_cents, double diff);

// Behind the manager and stock guards: every counted quantity is checked first, then every line is booked in one
// transaction, so a refusal anywhere leaves nothing of the count. Lines of a missing or deleted item are skipped
// without an element. The caller must not have a transaction open.
Result<std::vector<StockCountResult>> finalize_stock_count(store::Connection& conn, std::span<const CountLine> lines,
                                                           SysTime now = std::chrono::system_clock::now());

}  // namespace tavolin::stock
