/*
 * Turns a physical count into stock adjustments. finalize_stock_count checks the caller and all
 * the lines first, then in one transaction compares each count with the stored quantity, prices a
 * shortfall with count_waste_cents and passes the difference to adjust_stock_in_transaction, which
 * writes the ledger and queues the item. A failed adjustment ends the whole count without a
 * commit.
 */
#include "core/pos/stock/stock_count.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "core/pos/staff/guards.hpp"
#include "core/pos/stock/stock.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"

namespace tavolin::stock {
namespace {

// null counts as no reason and leaves out as it was.
Status read_reason(const nlohmann::json& v, std::string& out) {
    if (v.is_null()) return {};
    auto r = json::as_string(v, "reason");
    if (!r) return fail(std::move(r.error()));
    out = std::move(*r);
    return {};
}

}  // namespace

// Everything is read into a local first, so a failure leaves out untouched. [12, 3.5, "waste"] and
// an object with the same three values give the same line.
Status from_json_strict(const nlohmann::json& v, CountLine& out) {
    CountLine line;
    if (v.is_array()) {
        if (v.size() < 2 || v.size() > 3) return fail("iki ya da üç elemanlı dizi bekleniyordu");
        auto id = json::as_int(v[0], "stock_item_id");
        if (!id) return fail(std::move(id.error()));
        auto qty = json::as_double(v[1], "counted_qty");
        if (!qty) return fail(std::move(qty.error()));
        line.stock_item_id = *id;
        line.counted_qty = *qty;
        if (v.size() == 3) {
            if (auto s = read_reason(v[2], line.reason); !s) return s;
        }
    } else if (v.is_object()) {
        auto id = json::get_int(v, "stock_item_id");
        if (!id) return fail(std::move(id.error()));
        auto qty = json::get_double(v, "counted_qty");
        if (!qty) return fail(std::move(qty.error()));
        line.stock_item_id = *id;
        line.counted_qty = *qty;
        if (auto it = v.find("reason"); it != v.end()) {
            if (auto s = read_reason(*it, line.reason); !s) return s;
        }
    } else {
        return fail("bir JSON nesnesi bekleniyordu");
    }
    out = std::move(line);
    return {};
}

// The match is exact, so "Waste" becomes count_adjustment like any unknown text.
std::string count_reason(const std::string& reason) {
    constexpr std::array<std::string_view, 4> kReasons = {"count_adjustment", "waste", "loss", "breakage"};
    for (auto r : kReasons) {
        if (reason == r) return reason;
    }
    return "count_adjustment";
}

void to_json(nlohmann::ordered_json& j, const StockCountResult& r) {
    j = nlohmann::ordered_json::object();
    j["stock_item_id"] = r.stock_item_id;
    j["system_qty"] = r.system_qty;
    j["counted_qty"] = r.counted_qty;
    j["diff"] = r.diff;
    j["waste_cents"] = r.waste_cents;
}

// At 33 cents a unit a diff of -0.5 is 50 hundredths: 1650 / 100 leaves 16 and a remainder of 50,
// which rounds up to 17.
std::int64_t count_waste_cents(std::int64_t unit_cost_cents, double diff) {
    if (!(diff < 0) || unit_cost_cents <= 0) return 0;
    // diff is on hundredths: in whole hundredths the product is exact integer arithmetic.
    const double hundredths = std::round(-diff * 100.0);
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // The constant is 2^63, the first value too large for int64; converting it or anything above
    // would be undefined.
    if (!(hundredths < 9223372036854775808.0)) return kMax;
    std::int64_t product = 0;
    if (__builtin_mul_overflow(unit_cost_cents, static_cast<std::int64_t>(hundredths), &product)) return kMax;
    return product / 100 + (product % 100 >= 50 ? 1 : 0);
}

Result<std::vector<StockCountResult>> finalize_stock_count(store::Connection& conn, std::span<const CountLine> lines,
                                                           SysTime now) {
    if (auto s = staff::require_manager_session(conn); !s) return fail(std::move(s.error()));
    if (auto s = staff::require_stock_capability(conn); !s) return fail(std::move(s.error()));
    for (const auto& line : lines) {
        if (!(std::isfinite(line.counted_qty) && line.counted_qty >= 0)) {
            return fail(fmt::format("sayilan miktar gecersiz (negatif/NaN): {}", line.stock_item_id));
        }
    }

    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    std::vector<StockCountResult> out;
    out.reserve(lines.size());
    for (const auto& line : lines) {
        auto item = stock_item_row(conn, line.stock_item_id);
        // A line that finds no live item gives no result, so the output can be shorter than the
        // input.
        if (!item) continue;
        StockCountResult r;
        r.stock_item_id = line.stock_item_id;
        // Read afresh for each line, so a repeated item is compared with the result of its earlier
        // line: 10 in stock, counted as 8 and then 9, gives diffs of -2 and 1.
        r.system_qty = item->qty_on_hand;
        // Adding 0.0 turns a rounded -0.0 into 0.
        r.counted_qty = round2(line.counted_qty) + 0.0;
        r.diff = round2(r.counted_qty - r.system_qty) + 0.0;
        r.waste_cents = count_waste_cents(item->unit_cost_cents, r.diff);
        // An equal count is reported but leaves no movement, rev change or outbox row.
        if (r.diff != 0) {
            if (auto s = adjust_stock_in_transaction(conn, line.stock_item_id, r.diff, count_reason(line.reason), now);
                !s) {
                return fail(std::move(s.error()));
            }
        }
        out.push_back(r);
    }
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return out;
}

}  // namespace tavolin::stock
