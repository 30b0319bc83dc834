#pragma once

// Manual (no-sale) openings of the cash drawer: their record in drawer_events, the audit entry, the head office's
// alert at the fifth opening of a day, and the day's counts. Everything runs on the caller's connection under the
// caller's hold of its lock; the pulse itself is the caller's.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::day {

// The opening that raises the no-sale alert; the later ones of the day raise none.
inline constexpr std::int64_t kNoSaleAlertCount = 5;

// The checks and the row: the trimmed reason must be one of bozuk_para, para_ustu, kontrol, diger; with staff
// defined the capability cap_void (with the cashier's own void permission) or a logged-in manager; an open day.
// Gives the new row's id.
Result<std::int64_t> record_manual_opening(store::Connection& conn, const std::string& reason,
                                           const std::optional<std::string>& note, SysTime now);

// After the pulse worked: the audit entry and, at the day's fifth opening counted up to this row, the alert.
// Failures are only logged.
void confirm_manual_opening(store::Connection& conn, std::int64_t event_id, SysTime now);

// The row of an opening whose pulse failed.
Status delete_drawer_event(store::Connection& conn, std::int64_t event_id);

struct NoSaleCount {
    std::string label;
    std::int64_t count = 0;
    friend bool operator==(const NoSaleCount&, const NoSaleCount&) = default;
};

struct NoSaleReport {
    std::int64_t total = 0;
    std::vector<NoSaleCount> by_staff;
    std::vector<NoSaleCount> by_reason;
    friend bool operator==(const NoSaleReport&, const NoSaleReport&) = default;
};

nlohmann::ordered_json to_json(const NoSaleReport& report);

// The open day's openings; "gün kapalı" without an open day. The caller checks the rights.
Result<NoSaleReport> no_sale_report(store::Connection& conn);

}  // namespace tavolin::day
