#pragma once

// The day's reports on paper: the Z of a day session, the day-end report of a calendar day and the filtered
// sales slip. All three go out as an "end_of_day" document whose note carries the text; the figures are gathered
// by the caller under the store lock and laid out here without it.

#include <optional>
#include <string>
#include <vector>

#include "core/pos/business/split.hpp"
#include "core/pos/reports/end_of_day_report.hpp"
#include "core/pos/reports/filtered_report.hpp"
#include "core/pos/reports/report_rows.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/printer/payload.hpp"

namespace tavolin::day {

struct ZPrintInput {
    store::DaySession day;
    reports::EndOfDayReport report;
    std::optional<double> live_expected_cash;  // the open day's, float included
    std::vector<business::BusinessBreakdownRow> businesses;
    std::vector<reports::ProductProfitRow> business_products;
};

// The note's lines in their order. A day is open while it has no closed_at: an open day, a reopened one too,
// shows the live expected cash and nothing of a count.
std::vector<std::string> z_report_lines(const ZPrintInput& in);
printer::Payload z_report_document(const ZPrintInput& in, printer::PayloadHeader header);

// The products as items and the takings as totals; `datetime` and `note` as given.
printer::Payload end_of_day_document(const reports::EndOfDayReport& report, printer::PayloadHeader header,
                                     std::string datetime, std::optional<std::string> note);

// Each piece of the note ends with a line feed; only `total` among the totals.
printer::Payload filtered_report_document(const reports::FilteredReport& report, printer::PayloadHeader header);

}  // namespace tavolin::day
