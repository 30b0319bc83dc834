#pragma once

// The X report: the open shift's drawer reckoning so far, without closing anything, on screen or on paper.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/printer/payload.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::day {

struct ShiftXReport {
    std::int64_t shift_id = 0;
    std::optional<std::int64_t> staff_id;
    std::string opened_at;
    std::string generated_at;
    double opening_float = 0;
    double cash_sales = 0;
    double ar_cash = 0;
    double cash_refunds = 0;  // positive; subtracted
    double cash_tips = 0;
    double cash_moves = 0;  // signed
    double expected_cash = 0;
    std::int64_t order_count = 0;  // orders created since the opening, staff meals and complimentary ones aside

    friend bool operator==(const ShiftXReport&, const ShiftXReport&) = default;
};

// Members in the order above.
void to_json(nlohmann::ordered_json& j, const ShiftXReport& report);

// Over the open shift from its opening up to now; writes nothing. No open shift:
// "açık vardiya yok — X raporu için önce vardiya açın".
Result<ShiftXReport> shift_x_report(store::Connection& conn, SysTime now);

// The printed report: a "shift_x" document whose note holds the reckoning lines, times in the computer's zone.
printer::Payload shift_x_document(const ShiftXReport& report, printer::PayloadHeader header);

}  // namespace tavolin::day
