#pragma once

// Closing the business day (the Z close): the drawer is reconciled, the Z report frozen, the fiscal Z events and
// the cloud's close record written, all in one transaction. The carry-over close shares close_day_store.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/pos/store/day_records.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::day {

using store::Connection;

// One counted denomination: the face value in lira and how many.
struct DenominationLine {
    double value = 0;
    std::int64_t count = 0;

    friend bool operator==(const DenominationLine&, const DenominationLine&) = default;
};

// A line as the day screen sends it: a two-element array [value, count], the count a whole number. The value's
// range is judged by denominations_total, so a bad line is refused with the close's own text.
Status from_json_strict(const nlohmann::json& v, DenominationLine& out);

// The sum of count × value over the lines, rounded to kuruş; "gecersiz kupur satiri" for the first line whose
// value is not finite and above 0 or whose count is negative.
Result<double> denominations_total(std::span<const DenominationLine> lines);
// The lines as compact JSON in the order received, each [value, count] with the value as a JSON number:
// [[200.0,3],[100.0,2],[0.5,4]].
std::string denominations_json(std::span<const DenominationLine> lines);

// Sets both slip counts of the day (lira × 100, an absent one NULL) when at least one is given; else nothing.
Status set_counted_noncash(Connection& conn, std::int64_t day_id, std::optional<double> counted_card,
                           std::optional<double> counted_meal_card);

// What one close stores besides the drawer figures; absent is NULL in the row, a close describes itself only.
struct CloseCounts {
    std::optional<std::string> denominations_json = std::nullopt;
    std::optional<double> counted_card = std::nullopt;
    std::optional<double> counted_meal_card = std::nullopt;
};

// Closes the open day under the caller's hold, with no transaction open. Refuses, writing nothing and in this
// order: a negative count, no open day, a missing cashier login, an open shift, and (unless `carry`) open table
// bills. The closing instant is taken here, after the checks, and is later than every money stamp of the day.
// The row, the Z snapshot, the counts, the fiscal Z events, the distribution check's audit row and the cloud's
// close record commit together; a failing fiscal write rolls it all back. A read-back failing after the commit
// gives the day built from the values written.
Result<store::DaySession> close_day_store(Connection& conn, double counted_cash, const std::optional<std::string>& note,
                                          bool carry, const std::optional<std::string>& variance_reason,
                                          std::optional<std::int64_t> approved_by, const CloseCounts& counts,
                                          SysTime now);

// The close's arguments as the day screen sends them.
struct DayCloseInput {
    double counted_cash = 0;
    std::optional<std::string> note = std::nullopt;
    std::optional<std::vector<DenominationLine>> denominations = std::nullopt;
    std::optional<std::string> variance_reason = std::nullopt;
    std::optional<std::string> approver_pin = std::nullopt;
    std::optional<double> counted_card = std::nullopt;
    std::optional<double> counted_meal_card = std::nullopt;
};

// The day close: the close_day permission, the counts, the variance rules (a reason for any variance, a manager's
// PIN over the threshold), then close_day_store. A PIN is verified with the lock released and the close reckoned
// again under the next hold.
Result<store::DaySession> close_day(const store::StoreHandle& store, const DayCloseInput& input, const Clock& clock);

// The texts of a variance: "<variance>" is signed with two decimals.
std::string variance_reason_required(double variance);
std::string variance_over_threshold(double variance);

// What the variance rules decided for a close.
struct VarianceRuling {
    double variance = 0;
    std::optional<std::string> reason;  // the trimmed reason when a variance is present
    bool needs_approval = false;        // over the threshold: a verified manager must approve
};

// The expected cash of the open day's window against `counted`, with the rules applied: no variance needs
// nothing; otherwise `reason` (trimmed) is required, refused with `missing_reason(variance)`; over a positive
// `cash_variance_threshold` an approver PIN must have been sent, else variance_over_threshold. The open day must
// be given.
Result<VarianceRuling> rule_on_variance(Connection& conn, const store::DaySession& day, double counted,
                                        const std::optional<std::string>& reason,
                                        const std::optional<std::string>& approver_pin,
                                        std::string (*missing_reason)(double));

}  // namespace tavolin::day
