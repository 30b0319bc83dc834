/*
 * Pushes a batch of outbox rows to the cloud in one POST and brings back the parsed answer.
 * exchange_batch reads the cursor and the rows from the store, posts them through post_exchange
 * and returns both, because the caller needs the rows again to match them with the verdicts.
 * Nothing is marked on that path. mark_by_verdicts does it later, on a connection the caller
 * supplies.
 */
#include "core/pos/sync/domain_exchange.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "core/pos/store/meta.hpp"
#include "core/pos/sync/lenient_json.hpp"

namespace tavolin::sync {

std::int64_t read_cursor(Connection& conn, std::string_view key) {
    const auto cursor = store::meta_get(conn, key);
    return cursor ? store::parse_i64_decimal(*cursor).value_or(0) : 0;
}

namespace {

Result<PendingBatch> read_pending_batch(const store::StoreHandle& store, std::string_view cursor_key,
                                        std::string_view operation) {
    return store.with_unit([&](Connection& conn) -> Result<PendingBatch> {
        PendingBatch out;
        // A cursor that cannot be read counts as 0, so the exchange asks from the start. A batch
        // that cannot be read ends the exchange instead.
        out.since = read_cursor(conn, cursor_key);
        auto rows = outbox::pending_outbox_batch(conn, operation);
        if (!rows) return fail(std::move(rows.error()));
        out.rows = std::move(*rows);
        return out;
    });
}

}  // namespace

Result<std::optional<json::Json>> post_exchange(const CloudCall& call, std::string_view path, const json::Json& body,
                                                std::string_view what) {
    auto response = call.post(path, body);
    if (!response) return fail(std::move(response.error()));
    if (response->status == 404) return std::optional<json::Json>();
    if (!response->is_success()) return fail(fmt::format("{}: HTTP {}", what, response->status));
    auto text = response->text();
    if (!text) return fail(std::move(text.error()));
    auto answer = json::parse_last_wins(*text);
    if (!answer) return fail(std::move(answer.error()));
    // The optional tells a 404 from an answer: a body of plain `null` is an answer, held as a JSON
    // null, not none.
    return std::optional(std::move(*answer));
}

Result<BatchExchange> exchange_batch(const CloudCall& call, const store::StoreHandle& store, std::string_view path,
                                     std::string_view cursor_key, std::string_view operation, std::string_view what) {
    auto batch = read_pending_batch(store, cursor_key, operation);
    if (!batch) return fail(std::move(batch.error()));
    // Posted even when the batch has no rows, since the cursor alone can bring back changes from
    // the cloud.
    auto answer = post_exchange(
        call, path, json::Json{{"since", batch->since}, {"changes", outbox::batch_payloads(batch->rows)}}, what);
    if (!answer) return fail(std::move(answer.error()));
    return BatchExchange{std::move(*batch), std::move(*answer)};
}

Status mark_by_verdicts(Connection& conn, const json::Json* verdicts, const outbox::UidIndex& index,
                        ConflictVerdict conflict) {
    if (verdicts == nullptr || !verdicts->is_array() || index.empty()) return {};
    for (const json::Json& verdict : *verdicts) {
        const std::string uid = outbox::json_str(verdict, "uid");
        if (uid.empty()) continue;
        // One uid can stand for several outbox rows, and its verdict marks them together.
        const auto rows = outbox::uid_rows(index, uid);
        if (rows.empty()) continue;
        const std::string reason = outbox::json_str(verdict, "reason");
        // For example, a verdict with accepted false and reason "conflict" marks its rows as sent
        // under ConflictVerdict::taken and as denied under ConflictVerdict::denied. A verdict with
        // no `accepted` member counts as accepted.
        const bool taken =
            json_bool(verdict, "accepted", true) || (conflict == ConflictVerdict::taken && reason == "conflict");
        Status marked = taken ? outbox::mark_outbox_synced(conn, rows)
                              : outbox::mark_outbox_denied(conn, rows, outbox::permission_denied_message(reason));
        // The first failed marking ends the loop, so later verdicts are not applied.
        if (!marked) return marked;
    }
    return {};
}

}  // namespace tavolin::sync
