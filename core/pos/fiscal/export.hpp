#pragma once

// The export of the pending fiscal events: marked skipped while the fiscal mode is off, appended as one JSON line
// each to a daily file while it is "file". Best effort: an event whose line cannot be written stays pending for
// the next run, and nothing here ever fails the sale that wrote the event.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/fiscal/events.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/error.hpp"

namespace tavolin::fiscal {

// The events one run handled.
struct FiscalExportResult {
    std::int64_t exported = 0;
    std::int64_t skipped = 0;
    std::int64_t failed = 0;
};

// The ledger by export status, and the mode the export would use now.
struct FiscalCounts {
    std::int64_t pending = 0;
    std::int64_t exported = 0;
    std::int64_t skipped = 0;
    std::string mode;
};
void to_json(nlohmann::ordered_json& j, const FiscalCounts& c);

// Events read under the store lock at a time, and marked skipped in one statement at a time: sales wait for one
// batch, never for a whole backlog.
inline constexpr std::size_t kExportBatch = 500;
inline constexpr std::size_t kSkipBatch = 1000;

// The pending events in id order, each with its business's short code (empty without a business row).
Result<std::vector<FiscalEvent>> pending_fiscal_events(Connection& conn);
// The same for ids in (after_id, up_to_id], at most `limit` of them.
Result<std::vector<FiscalEvent>> pending_fiscal_events(Connection& conn, std::int64_t after_id, std::int64_t up_to_id,
                                                       std::size_t limit);

// One export line: the compact object with sorted keys, the payload parsed (null when it is not JSON), and "\n".
std::string fiscal_export_line(const FiscalEvent& event);

// A business's short code as a file name part: trimmed, only ASCII letters, digits, '_' and '-', the first 8.
std::string sanitized_file_code(std::string_view short_code);

// The file code of every business (id, short code) in ascending id: its sanitized code, or "b{id}" when that is
// empty, reads as "b" and digits, or a lower id has it already. No two businesses share a file.
std::vector<std::pair<std::int64_t, std::string>> assign_file_codes(
    std::vector<std::pair<std::int64_t, std::string>> businesses);

// The writer of one line to an open file; ::write unless a test stands in.
using LineWrite = std::function<ssize_t(int fd, const char* data, std::size_t size)>;

struct FiscalExportOptions {
    LineWrite write;               // empty: ::write
    std::function<SysTime()> now;  // the `exported_at` time; empty: the wall clock
};

// One run over the events pending when it starts. The store lock is held for single reads and for marking a
// batch, never while a file is written; runs of the process follow one another.
Result<FiscalExportResult> export_fiscal_events(const store::StoreHandle& store,
                                                const FiscalExportOptions& options = {});

Result<std::int64_t> count_fiscal_events_by_status(Connection& conn, std::string_view status);
// The three counts, then the mode as the settings read it (an unknown stored mode shows "off").
Result<FiscalCounts> fiscal_counts(Connection& conn);

// The background run after a sale, refund or day close. While one runs for the store, another request returns at
// once and the running one makes one more run; the error is that of the last failed run.
Status fiscal_flush_task(const store::StoreHandle& store);

}  // namespace tavolin::fiscal
