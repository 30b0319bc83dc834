#pragma once

#include <optional>
#include <string_view>

#include "core/pos/store/sqlite.hpp"
#include "core/util/time.hpp"

namespace tavolin::printing {

// One print_log row for one attempt to print a document: `created_at` is `now` in UTC ("+00:00", the one form the
// pruning compares as text), `day` the business day at that moment. Absent texts are stored as NULL. The database
// error is returned; nothing is logged.
Status insert_print_log(store::Connection& conn, std::string_view kind, std::optional<std::string_view> label, bool ok,
                        std::optional<std::string_view> error, std::optional<std::string_view> target, SysTime now);
Status insert_print_log(store::Connection& conn, std::string_view kind, std::optional<std::string_view> label, bool ok,
                        std::optional<std::string_view> error, std::optional<std::string_view> target);

// The same row, committed without waiting for the disk: for the documents the program prints for itself, whose
// row follows a sale that was synced a moment before. In WAL mode the row is in the log file at once and outlives
// the process; the next synced commit takes it to the disk. Inside a caller's transaction it is part of that.
Status insert_print_log_unsynced(store::Connection& conn, std::string_view kind, std::optional<std::string_view> label,
                                 bool ok, std::optional<std::string_view> error,
                                 std::optional<std::string_view> target);

}  // namespace tavolin::printing
