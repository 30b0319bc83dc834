#pragma once

#include <optional>
#include <string_view>

#include "core/pos/store/sqlite.hpp"
#include "core/util/time.hpp"

namespace tavolin::store {

// One print_log row for one attempt to print a document: `created_at` is `now` in UTC ("+00:00", the one form the
// pruning compares as text), `day` the business day at that moment. Absent texts are stored as NULL. The database
// error is returned; nothing is logged.
Status insert_print_log(Connection& conn, std::string_view kind, std::optional<std::string_view> label, bool ok,
                        std::optional<std::string_view> error, std::optional<std::string_view> target, SysTime now);
Status insert_print_log(Connection& conn, std::string_view kind, std::optional<std::string_view> label, bool ok,
                        std::optional<std::string_view> error, std::optional<std::string_view> target);

}  // namespace tavolin::store
