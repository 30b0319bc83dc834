#pragma once

// Step 5 of a sync pass: one batch of the transactional outbox rows (orders, bills, the business day, refunds,
// loyalty stamps, audit alerts) to their cloud endpoints, one request per row, in queue order. Master-data rows go
// with their own exchanges.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/pos/sync/sync_client.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::sync {

// The most rows one push sends.
inline constexpr std::int64_t kPushBatchLimit = 50;
// This many requests without an answer in a row end the push.
inline constexpr int kPushConnectionFailures = 3;

struct PushOptions {
    std::chrono::milliseconds request_timeout = kSyncRequestTimeout;
    // The batch goes on after this id (the day openings, which go last, always from the start): a pass that follows
    // a full batch at once takes up where it left off.
    std::int64_t after_id = 0;
};

// A push that did not fail as a whole.
struct PushOutcome {
    // The message of the first row the cloud could not take yet (429, 5xx, 404 to a refund or a day opening).
    std::optional<std::string> first_failure;
    // A whole batch went out and every row of it was confirmed: more rows may be waiting.
    bool full = false;
    // The highest id the batch read outside the day openings; 0 for none.
    std::int64_t last_id = 0;
};

// One row of a push batch, with the columns the push reads.
struct PushRow {
    outbox::OutboxRef ref;
    std::string entity_type;
    std::int64_t entity_local_id = 0;
    std::string operation;
    std::string payload_json;
};

// The next batch in push order: at most kPushBatchLimit unsent rows below the attempt limit of the operations the
// push sends, every other operation by id after `after_id`, then the day openings by id.
Result<std::vector<PushRow>> read_push_batch(store::Connection& conn, std::int64_t after_id = 0);

// The cloud path of an operation, with `server_id` in place of the entity's id; none for an operation the push
// does not know.
std::optional<std::string> outbox_push_path(std::string_view operation, std::int64_t server_id);
// Whether the path of the operation names the entity's cloud id.
bool outbox_push_needs_server_id(std::string_view operation);
// The name under which a confirmed row is recorded in sync_acks.
std::string outbox_ack_name(std::string_view operation, std::string_view payload_json);

// Sends one batch and writes each row's outcome. Fails on 401, 403, the third request in a row without an
// answer, a batch without any answer ("senkron baglanti hatasi: …") and a failing store write the answer handling
// cannot go on without; a stop request is looked at between rows.
Result<PushOutcome> push_outbox(const store::StoreHandle& store, const config::Config& config, const Clock& clock,
                                const PushOptions& options = {}, const StopToken& stop = {},
                                CloudContact* contact = nullptr);

}  // namespace tavolin::sync
