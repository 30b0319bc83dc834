#pragma once

// The business time zone and the business day. Every dated row (sales, payments, print log, expenses) is filed
// under the business day: while a day session is open, the date on which it was opened in the venue's zone, so
// that work past midnight stays on the evening's day.

#include <date/tz.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/pos/store/sqlite.hpp"
#include "core/util/time.hpp"

namespace tavolin::store {

// The zone in force for the whole process: the one last installed by set_business_tz, Europe/Istanbul until then.
// Never null.
const date::time_zone* business_tz();

// Installs a zone by its IANA name, trimmed of white space and matched exactly (case-sensitive; links such as
// Asia/Istanbul or Turkey count). No name, a blank one or a name the time-zone database does not know changes
// nothing: the previous zone stays. True when the zone was installed.
bool set_business_tz(std::optional<std::string_view> name);

// Installs the zone stored in `tenant_timezone`, when there is one.
void load_tenant_timezone(Connection& conn);

// A "%Y-%m-%d" text: four-digit year, two-digit month and day, a date that exists; none otherwise.
std::optional<date::local_days> parse_day(std::string_view text);

// The local date of the instant in the zone (the offset in force at that instant), "%Y-%m-%d".
std::string day_string_in_tz(SysTime instant, const date::time_zone* zone);

// Today in the business zone.
std::string today_in_business_tz(SysTime now);
std::string today_in_business_tz();

// `opened_at` of the open day session, none when no day is open.
Result<std::optional<std::string>> open_day_opened_at(Connection& conn);

// The business day: the date of the open day's opening in the business zone as in force now; today's date there
// when no day is open, its opening time is not RFC 3339 or the read fails. Never fails.
std::string business_day(Connection& conn, SysTime now);
std::string business_day(Connection& conn);

// A business day's half-open window [local midnight, next local midnight) in the business zone, both as UTC
// RFC 3339 texts ("+00:00"), for comparisons with `created_at`.
Result<std::pair<std::string, std::string>> business_day_window(std::string_view day);

}  // namespace tavolin::store
