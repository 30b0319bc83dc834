#pragma once

// Creating and editing businesses and their printers. The caller holds the store lock from its manager check to
// the answer, so a code's uniqueness check and the write cannot interleave with another edit. Every check runs
// before the one write: a refusal changes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/business/business.hpp"
#include "core/util/time.hpp"

namespace tavolin::business {

// The businesses as the list command shows them: all when asked, else the active ones, by sort order, then id.
Result<std::vector<Business>> list_businesses(Connection& conn, bool include_inactive);

// Name and code trimmed of Unicode white space; the code of 1 or 2 characters, unique without regard to case over
// every business, active or not; the colour "#RRGGBB". Sorted after the highest sort order, with a new uid.
Result<Business> create_business(Connection& conn, std::string_view name, std::string_view short_code,
                                 std::string_view color, SysTime now);

// The same checks, the code unique among the other businesses; business 1 stays active. Sort order, uid, cloud id
// and printer are left as they are.
Result<Business> update_business(Connection& conn, std::int64_t id, std::string_view name, std::string_view short_code,
                                 std::string_view color, bool is_active, SysTime now);

// The printer target name of a business, at most 40 characters after trimming; none or blanks clear it.
Result<Business> set_business_printer(Connection& conn, std::int64_t id, const std::optional<std::string>& target,
                                      SysTime now);

}  // namespace tavolin::business
