#pragma once

// What the domain exchanges of a sync pass (menu, stock, customer accounts) share: one POST that pushes a batch and
// brings back the cloud's answer, and the marking of the pushed rows by the cloud's verdicts.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/pos/sync/cloud_call.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::sync {

using store::Connection;

// A pull cursor from meta: a signed decimal; 0 when it is missing, cannot be read or is no such number.
std::int64_t read_cursor(Connection& conn, std::string_view key);

// What an exchange of one operation sends: the cursor and the operation's batch.
struct PendingBatch {
    std::int64_t since = 0;
    std::vector<outbox::OutboxBatchRow> rows;
};

// The parsed answer of one exchange (its `data` envelope left on); none for a 404, which means the cloud offers no
// such exchange. Another status outside 2xx fails with "<what>: HTTP <status>"; a body that is not JSON (blank
// included) fails with the reader's error, so a proxy's page is never applied.
Result<std::optional<json::Json>> post_exchange(const CloudCall& call, std::string_view path, const json::Json& body,
                                                std::string_view what);

// One exchange of an operation's batch: {"since", "changes"} with the cursor and the batch's payloads, read in one
// hold of the lock that is let go before the request. `answer` is none for a 404.
struct BatchExchange {
    PendingBatch batch;
    std::optional<json::Json> answer;
};
Result<BatchExchange> exchange_batch(const CloudCall& call, const store::StoreHandle& store, std::string_view path,
                                     std::string_view cursor_key, std::string_view operation, std::string_view what);

// How a refusal with the reason "conflict" is read: as a denial like any other, or as taken (the cloud keeps its
// own version and sends it back as a delta).
enum class ConflictVerdict { denied, taken };

// Marks the rows of every verdict of `verdicts` (an array or null) whose uid the index lists: `accepted` (read
// leniently, true when missing) marks them sent; a refusal records the permission denial of its `reason`. Verdicts
// without a non-empty text uid, or with a uid the index does not list, change nothing.
Status mark_by_verdicts(Connection& conn, const json::Json* verdicts, const outbox::UidIndex& index,
                        ConflictVerdict conflict);

}  // namespace tavolin::sync
