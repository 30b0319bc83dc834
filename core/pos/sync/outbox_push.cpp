/*
 * Sends waiting outbox rows to the cloud one request at a time and writes the outcome of each back
 * to the store. push_outbox reads a batch, looks up the cloud id and the route for a row, posts
 * its payload and sorts the answer by status: confirmed, given up, counted as an attempt, or left
 * for later. Push does the writes that follow an answer, and a confirmed create stores the cloud
 * id that later rows of the same order or session need in their path. A set of held entities keeps
 * those later rows from overtaking one that failed. The store is used in short units, with the
 * request between them.
 */
#include "core/pos/sync/outbox_push.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>
#include <vector>

#include "core/config/logging.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/disk_sync.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/sync/lenient_json.hpp"
#include "core/util/text.hpp"

namespace tavolin::sync {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::sync";

}  // namespace

namespace {

using store::Connection;

// The push order is every other operation by id, then the day openings by id: two reads, each along an index in
// that order, so a batch costs the same behind 100 or 100,000 waiting rows. ?3 is the id the read goes on after.
constexpr std::string_view kBatchSql = R"sql(
SELECT id, entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at
FROM sync_queue INDEXED BY idx_sync_pending
WHERE synced_at IS NULL AND id > ?3 AND attempts < ?1
  AND (substr(operation, 1, 6) = 'order.' OR substr(operation, 1, 8) = 'session.'
       OR operation IN ('loyalty.stamp', 'pos.audit_alert', 'day.close', 'refund.create'))
ORDER BY id
LIMIT ?2)sql";

// Has no ?3: day openings are read from the lowest id at each call, whatever after_id is. INDEXED
// BY makes SQLite refuse the statement when the named index is missing, so both index names are
// tied to the schema.
constexpr std::string_view kDayOpenBatchSql = R"sql(
SELECT id, entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at
FROM sync_queue INDEXED BY idx_sync_unsent_operation
WHERE operation = 'day.open' AND synced_at IS NULL AND attempts < ?1
ORDER BY id
LIMIT ?2)sql";

// For a row whose entity has no cloud id while no create is left in the queue to bring one.
constexpr char kNoIdYet[] =
    "sunucu-id henüz bilinmiyor — oluşturma satırı id döndürmeden onaylandı, bu işlem güvenlik için beklemede";
constexpr char kCreateWithoutId[] = "sunucu zaten-var dedi ama id döndürmedi — tekrar denenecek";
constexpr char kIdNotWritten[] = "sunucu id döndürdü ama yerel kayda yazılamadı — tekrar denenecek";
// Goes to the `last_error` meta entry, while the two texts above go to the outbox row itself.
constexpr char kCreateWithoutIdMeta[] =
    "oluşturma sunucuda var ama id döndürülmedi — bekleyen kayıt için manuel kontrol gerekebilir";

struct Route {
    std::string_view operation;
    std::string_view path;  // {} is the entity's cloud id
};

// The size has to follow the list. An entry too many does not compile, but one too few leaves an
// empty route at the end, which would match an empty operation.
constexpr std::array<Route, 18> kRoutes = {{
    {"order.create", "/api/v1/pos/orders"},
    {"order.counter.create", "/api/v1/pos/orders"},
    {"order.personnel.create", "/api/v1/pos/orders"},
    {"order.bedelsiz.create", "/api/v1/pos/orders"},
    {"order.status", "/api/v1/pos/orders/{}/status"},
    {"order.update", "/api/v1/pos/orders/{}/update"},
    {"order.mark_paid", "/api/v1/pos/orders/{}/mark-paid"},
    {"session.create", "/api/v1/pos/sessions"},
    {"session.close", "/api/v1/pos/sessions/{}/close"},
    {"session.write_off", "/api/v1/pos/sessions/{}/write-off"},
    {"session.reopen", "/api/v1/pos/sessions/{}/reopen"},
    {"session.merge", "/api/v1/pos/sessions/{}/merge"},
    {"session.transfer", "/api/v1/pos/sessions/{}/transfer"},
    {"refund.create", "/api/v1/pos/refunds"},
    {"loyalty.stamp", "/api/v1/pos/loyalty/stamp"},
    {"pos.audit_alert", "/api/v1/pos/audit-alert"},
    {"day.open", "/api/v1/pos/days/open"},
    {"day.close", "/api/v1/pos/days"},
}};

const Route* route_of(std::string_view operation) {
    for (const Route& r : kRoutes) {
        if (r.operation == operation) return &r;
    }
    return nullptr;
}

// Only orders and bills carry a cloud id of their own.
enum class Entity { other, order, session };

// Only these two exact texts lead to a table with a server_id; for other types no cloud id is
// read, written or demanded.
Entity entity_of(std::string_view entity_type) {
    if (entity_type == "order") return Entity::order;
    if (entity_type == "session") return Entity::session;
    return Entity::other;
}

using BatchRow = PushRow;

using EntityKey = std::pair<std::string, std::int64_t>;

}  // namespace

Result<std::vector<PushRow>> read_push_batch(Connection& conn, std::int64_t after_id) {
    std::vector<BatchRow> batch;
    // The limit shrinks by what the batch already holds: were it 50 and the first read gave 30
    // rows, the second could add 20.
    auto add = [&](std::string_view sql, auto... args) -> Status {
        auto rows = conn.query_rows<std::int64_t, std::string, std::int64_t, std::string, std::string, std::string,
                                    std::string>(sql, outbox::kDeadAttempts,
                                                 kPushBatchLimit - static_cast<std::int64_t>(batch.size()), args...);
        if (!rows) return fail(std::move(rows.error()));
        // The key and the creation time travel with the id in the row's ref, because the later
        // writes compare them with the stored row.
        for (auto& [id, type, local, op, payload, key, created] : *rows) {
            batch.push_back(
                {{id, std::move(key), std::move(created)}, std::move(type), local, std::move(op), std::move(payload)});
        }
        return {};
    };
    if (auto s = add(kBatchSql, after_id); !s) return fail(std::move(s.error()));
    // A batch filled by the first read leaves the day openings for a later one.
    if (static_cast<std::int64_t>(batch.size()) < kPushBatchLimit) {
        if (auto s = add(kDayOpenBatchSql); !s) return fail(std::move(s.error()));
    }
    return batch;
}

namespace {

// A failed read, a missing row and a NULL server_id all come back empty, and the caller treats
// them alike as no cloud id yet. To be called for orders and sessions only: anything that is not
// an order is looked up in sessions.
std::optional<std::int64_t> stored_server_id(Connection& conn, Entity entity, std::int64_t local_id) {
    const char* sql = entity == Entity::order ? "SELECT server_id FROM orders WHERE local_id = ?1"
                                              : "SELECT server_id FROM sessions WHERE local_id = ?1";
    auto id = conn.query_value<std::optional<std::int64_t>>(sql, local_id);
    if (!id || !*id) return std::nullopt;
    return **id;
}

// Overwrites the stored id without looking at it; confirm_in decides when that may happen.
Status write_server_id(Connection& conn, Entity entity, std::int64_t local_id, std::int64_t server_id) {
    const char* sql = entity == Entity::order ? "UPDATE orders SET server_id = ?2 WHERE local_id = ?1"
                                              : "UPDATE sessions SET server_id = ?2 WHERE local_id = ?1";
    return conn.execute(sql, local_id, server_id);
}

// The last seven characters are compared, so `order.counter.create` counts just like
// `order.create`. Attempts are not looked at: a create that has used them all up still counts as
// unsent.
Result<bool> has_unsent_create(Connection& conn, const BatchRow& row) {
    auto n = conn.query_value<std::int64_t>(
        "SELECT EXISTS (SELECT 1 FROM sync_queue WHERE entity_type = ?1 AND entity_local_id = ?2 "
        "AND substr(operation, -7) = '.create' AND synced_at IS NULL)",
        row.entity_type, row.entity_local_id);
    if (!n) return fail(std::move(n.error()));
    return n->value_or(0) != 0;
}

// The failure bookkeeping touches the row only as it was read: a row rewritten while its request was out keeps
// its new state.
constexpr char kGuard[] = " WHERE id = ?1 AND idempotency_key = ?2 AND created_at = ?3 AND synced_at IS NULL";

// Leaves attempts alone, so the row can come up in later batches however often this happens. If
// the guard no longer matches, nothing is updated and that is no error.
Status set_row_error(Connection& conn, const outbox::OutboxRef& ref, std::string_view text) {
    return conn.execute(fmt::format("UPDATE sync_queue SET last_error = ?4{}", kGuard), ref.id, ref.idempotency_key,
                        ref.created_at, text);
}

// The batch reads take only rows with fewer than kDeadAttempts attempts, so repeated failures of
// this sort take the row out of the push in the end.
Status add_row_attempt(Connection& conn, const outbox::OutboxRef& ref, std::string_view text) {
    return conn.execute(fmt::format("UPDATE sync_queue SET attempts = attempts + 1, last_error = ?4{}", kGuard), ref.id,
                        ref.idempotency_key, ref.created_at, text);
}

// Sets attempts straight to the limit at which the batch reads stop finding the row. synced_at
// stays NULL, so the row is not taken for a sent one.
Status kill_row(Connection& conn, const outbox::OutboxRef& ref, std::string_view text) {
    return conn.execute(fmt::format("UPDATE sync_queue SET attempts = ?4, last_error = ?5{}", kGuard), ref.id,
                        ref.idempotency_key, ref.created_at, outbox::kDeadAttempts, text);
}

// The order of the names decides, not the order in the answer: with order_id 12 and id 7 the
// result is 7. A body that cannot be read or parsed is the same as one without an id.
std::optional<std::int64_t> answer_server_id(const http::Response& response) {
    auto text = response.text();
    if (!text) return std::nullopt;
    auto answer = json::parse_last_wins(*text);
    if (!answer) return std::nullopt;
    const json::Json& data = answer_data(*answer);
    for (const char* name : {"id", "order_id", "session_id", "server_id"}) {
        if (auto id = json_i64(json_member(data, name))) return id;
    }
    return std::nullopt;
}

// One push's running state.
class Push {
public:
    Push(const store::StoreHandle& store, const Clock& clock) : store_(store), clock_(clock) {}

    // The outcome writes skip the disk sync: a lost outcome only costs a resend under the same key and body.
    template <class F>
    auto unit(F&& write) {
        return store_.with_unit([&](Connection& c) { return store::without_disk_sync(c, write); });
    }

    // A meta write whose failure ends the push.
    Status meta(std::string_view key, std::string_view value) {
        return unit([&](Connection& c) { return store::meta_set(c, key, value); });
    }
    // Sets the text together with its code; a plain write of `last_error` leaves the earlier code
    // in place.
    Status meta_error(std::string_view last_error, std::string_view code) {
        return unit([&](Connection& c) -> Status {
            if (auto s = store::meta_set(c, "last_error", last_error); !s) return s;
            return store::meta_set(c, "last_error_code", code);
        });
    }

    // Best effort: the row goes out again in any case.
    template <class F>
    void row_write(F&& write) {
        if (auto s = unit(std::forward<F>(write)); !s) {
            log::warn(kLogTarget, "outbox satiri guncellenemedi: {:#}", s.error());
        }
    }

    // The confirmed answer: the cloud id written back, the row marked and the acknowledgement recorded. True when
    // the row was marked sent.
    Result<bool> confirm(const BatchRow& row, Entity entity, const http::Response& response) {
        // Parsed before the unit opens, so the store is not occupied while the body is read.
        const std::optional<std::int64_t> server_id = answer_server_id(response);
        // refund.create has this ending too, which is why confirm_in also looks at the entity
        // before it insists on an id.
        const bool create = row.operation.ends_with(".create");
        // One commit for the id, the mark and the acknowledgement; what was written stays even when the mark fails.
        return unit([&](Connection& c) -> Result<bool> {
            // Immediate takes SQLite's write lock at the start, so the id that confirm_in reads
            // cannot be changed by another connection before it is written.
            auto tx = store::Transaction::begin(c, store::Transaction::Mode::Immediate);
            if (!tx) return fail(std::move(tx.error()));
            // Kept aside until the commit has run; returning a failure at this point would skip
            // the commit.
            Result<bool> outcome = confirm_in(c, row, entity, server_id, create);
            if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
            return outcome;
        });
    }

private:
    // Returns false when the row stays unsent for want of a stored id, and also when the mark
    // touched no row. In the first case the reason is written to the row and to `last_error`.
    Result<bool> confirm_in(Connection& c, const BatchRow& row, Entity entity, std::optional<std::int64_t> server_id,
                            bool create) {
        bool id_failed = false;
        if (server_id && entity != Entity::other) {
            const std::optional<std::int64_t> stored = stored_server_id(c, entity, row.entity_local_id);
            // With 12 stored and 15 answered, a create stores 15, while a status change keeps 12
            // and logs the difference. With nothing stored, either of them stores 15.
            if (create || !stored) {
                if (auto s = write_server_id(c, entity, row.entity_local_id, *server_id); !s) {
                    log::warn(kLogTarget, "sunucu id yazilamadi ({} {}): {:#}", row.entity_type, row.entity_local_id,
                              s.error());
                    id_failed = true;
                }
            } else if (*stored != *server_id) {
                log::warn(kLogTarget, "{} {} icin sunucu farkli id dondurdu ({}), kayitli id {} korunuyor",
                          row.entity_type, row.entity_local_id, *server_id, *stored);
            }
        }
        // Marked as sent, such a create would leave the entity's later rows without an id for
        // their path and without a create that could still bring one. It stays unsent and goes out
        // again.
        if ((!server_id && create && entity != Entity::other) || id_failed) {
            if (auto s = set_row_error(c, row.ref, id_failed ? kIdNotWritten : kCreateWithoutId); !s) {
                log::warn(kLogTarget, "outbox satiri guncellenemedi: {:#}", s.error());
            }
            if (auto s = store::meta_set(c, "last_error", kCreateWithoutIdMeta); !s) return fail(std::move(s.error()));
            return false;
        }
        if (auto s = outbox::mark_outbox_synced(c, std::span(&row.ref, 1), clock_.now()); !s) {
            return fail(std::move(s.error()));
        }
        // Read before the acknowledgement is recorded, since another statement would replace the
        // count.
        const bool marked = c.changes() > 0;
        // Recorded even when no row was marked, because the cloud did confirm the operation. A
        // failure is only logged and leaves the mark standing.
        if (auto s = outbox::record_sync_ack(c, row.entity_type, row.entity_local_id,
                                             outbox_ack_name(row.operation, row.payload_json), clock_.now());
            !s) {
            log::warn(kLogTarget, "sync_acks yazilamadi: {:#}", s.error());
        }
        return marked;
    }

    // References only: the store and the clock have to outlive the Push.
    const store::StoreHandle& store_;
    const Clock& clock_;
};

}  // namespace

// `order.status` with id 42 gives `/api/v1/pos/orders/42/status`. A route without a slot ignores
// the id, and an operation without a route gives no path.
std::optional<std::string> outbox_push_path(std::string_view operation, std::int64_t server_id) {
    const Route* route = route_of(operation);
    if (route == nullptr) return std::nullopt;
    const std::string_view path = route->path;
    const auto slot = path.find("{}");
    if (slot == std::string_view::npos) return std::string(path);
    return fmt::format("{}{}{}", path.substr(0, slot), server_id, path.substr(slot + 2));
}

// False for an unknown operation as well; push_outbox then stops that row at the missing path.
bool outbox_push_needs_server_id(std::string_view operation) {
    const Route* route = route_of(operation);
    return route != nullptr && route->path.find("{}") != std::string_view::npos;
}

// An `order.update` whose payload has rev 3 becomes `order.update.rev3`, which gives each revision
// a name of its own. When rev is missing or no integer, the plain operation is used.
std::string outbox_ack_name(std::string_view operation, std::string_view payload_json) {
    if (operation == "session.transfer" || operation == "session.reopen" || operation == "order.update") {
        auto payload = json::parse_last_wins(payload_json);
        if (payload && payload->is_object()) {
            const auto rev = payload->find("rev");
            if (rev != payload->end() && rev->is_number_integer()) {
                return fmt::format("{}.rev{}", operation, rev->get<std::int64_t>());
            }
        }
        return std::string(operation);
    }
    // Byte for byte: a blank after the colon is another text.
    if (operation == "order.status" && payload_json.find(R"("status":"void")") != std::string_view::npos) {
        return "order.status.void";
    }
    return std::string(operation);
}

// An error can come from the store, from a refused device or from lost connections; rows confirmed
// before it stay confirmed. Other refusals are written to their row and the loop goes on with the
// next entity.
Result<PushOutcome> push_outbox(const store::StoreHandle& store, const config::Config& config, const Clock& clock,
                                const PushOptions& options, const StopToken& stop, CloudContact* contact) {
    if (!cloud_configured(config)) return PushOutcome{};
    auto batch = store.with_unit([&](Connection& c) { return read_push_batch(c, options.after_id); });
    if (!batch) return fail(std::move(batch.error()));

    Push push(store, clock);
    // Takes the flags when the caller passes no contact, so the loop need not test for null.
    CloudContact ignored;
    CloudContact& seen = contact != nullptr ? *contact : ignored;
    if (batch->empty()) {
        // With nothing to send the device counts as online, though no request was made.
        if (auto s = push.meta("sync_online", "1"); !s) return fail(std::move(s.error()));
        return PushOutcome{};
    }

    auto client = http::Client::create({.user_agent = {}, .timeout = options.request_timeout});
    if (!client) return fail(std::move(client.error()));
    const std::string base = sync_base_url(config);
    const std::string token = trim(config.device_token);

    PushOutcome outcome;
    // Entities whose row failed or could not be sent. Their later rows are skipped for the rest of
    // this call, so that a `session.close` does not arrive ahead of the payment or transfer that
    // was queued before it.
    std::set<EntityKey> held;
    // Counts connection failures only; an HTTP answer with whatever status sets it back to 0.
    int failures_in_a_row = 0;
    std::optional<std::string> last_connection_failure;
    std::int64_t sent = 0;

    for (const BatchRow& row : *batch) {
        // Checked between rows, so a request already sent still gets its outcome written.
        if (stop.stop_requested()) break;
        EntityKey key{row.entity_type, row.entity_local_id};
        if (held.contains(key)) continue;

        const Entity entity = entity_of(row.entity_type);
        // Read again for each row, since a create earlier in this batch may have stored the id a
        // moment ago.
        std::optional<std::int64_t> server_id;
        if (entity != Entity::other) {
            server_id =
                store.with_unit([&](Connection& c) { return stored_server_id(c, entity, row.entity_local_id); });
        }
        if (outbox_push_needs_server_id(row.operation) && !server_id) {
            // While a create is unsent the row simply waits, with no text. A failed lookup is
            // treated the same way.
            auto create = store.with_unit([&](Connection& c) { return has_unsent_create(c, row); });
            // The create went through without giving an id: only a person can tell which cloud record this is.
            if (create && !*create) push.row_write([&](Connection& c) { return set_row_error(c, row.ref, kNoIdYet); });
            held.insert(std::move(key));
            continue;
        }
        // The 0 does not end up in a path: a route with a slot and no id has already left through
        // the branch above.
        const std::optional<std::string> path = outbox_push_path(row.operation, server_id.value_or(0));
        // The batch read takes operations by their `order.` and `session.` beginnings, so one that
        // kRoutes does not list can get this far. It costs an attempt without a request.
        if (!path) {
            push.row_write([&](Connection& c) {
                return add_row_attempt(c, row.ref, fmt::format("bilinmeyen operasyon: {}", row.operation));
            });
            held.insert(std::move(key));
            continue;
        }

        auto body = json::parse_last_wins(row.payload_json);
        // Taken before the request and alive until the end of this turn of the loop, so it also
        // spans the writing of the outcome.
        auto hold = outbox::OutboxHold::take(store, {row.ref});
        if (!hold) return fail(std::move(hold.error()));
        auto response = client->post_json(base + *path, body ? *body : json::Json::object(), {}, token);

        // No answer leaves open whether the cloud took the request, so no attempt is used up and
        // the row is sent again later.
        if (!response) {
            const std::string text = response.error().full();
            push.row_write([&](Connection& c) { return set_row_error(c, row.ref, text); });
            held.insert(std::move(key));
            last_connection_failure = text;
            if (auto s = push.meta("last_error", text); !s) return fail(std::move(s.error()));
            // Only failures without an answer between them add up: fail, fail, answer, fail leaves
            // the count at 1.
            if (++failures_in_a_row >= kPushConnectionFailures) {
                if (auto s = push.meta("sync_online", "0"); !s) return fail(std::move(s.error()));
                return fail(fmt::format("senkron baglanti hatasi: {}", text));
            }
            continue;
        }
        failures_in_a_row = 0;
        const long status = response->status;

        if (status >= 200 && status <= 299) seen.answered = true;
        // A 409 is read as already there, which a resend after a lost outcome can meet. It takes
        // the same way as a success, including the demand for an id from a create.
        if ((status >= 200 && status <= 299) || status == 409) {
            auto marked = push.confirm(row, entity, *response);
            if (!marked) return fail(std::move(marked.error()));
            // False is no failure, and the entity is not held: later rows that need the id find
            // the create still unsent and wait by themselves.
            if (*marked) ++sent;
            continue;
        }
        // The statuses from here on leave the row unconfirmed, so the entity's later rows have to
        // wait.
        held.insert(std::move(key));
        // These concern the device or the business and not this row, so the row is left untouched
        // and the push ends at once.
        if (status == 401 || status == 403) {
            const bool unauthorized = status == 401;
            seen.raised_code = true;
            if (auto s = push.meta("sync_online", "0"); !s) return fail(std::move(s.error()));
            if (auto s = push.meta_error(unauthorized ? "yetki hatasi (401)" : "isletme askida",
                                         unauthorized ? "unauthorized" : "suspended");
                !s) {
                return fail(std::move(s.error()));
            }
            return fail(unauthorized ? "senkron yetki hatasi (401)" : "isletme askida (403)");
        }
        // The same payload would be refused again, so the row is given up at the first answer
        // while other entities go on.
        if (status == 422) {
            push.row_write([&](Connection& c) {
                return kill_row(c, row.ref, fmt::format("is-kurali reddi HTTP 422 ({})", row.operation));
            });
            seen.raised_code = true;
            if (auto s = push.meta_error("sunucu reddi (422)", "rejected"); !s) return fail(std::move(s.error()));
            continue;
        }
        const std::string http_text = fmt::format("HTTP {}", status);
        // A 404 for these two operations is taken as a cloud that is not up to date yet. For
        // another operation it falls through to the end of the loop.
        const bool not_yet = status == 404 && (row.operation == "refund.create" || row.operation == "day.open");
        if (status == 429 || (status >= 500 && status <= 599) || not_yet) {
            // The cloud cannot take it yet: no attempt is used up.
            const std::string text =
                not_yet ? fmt::format("sunucu henüz güncel değil (404, {})", row.operation) : http_text;
            push.row_write([&](Connection& c) { return set_row_error(c, row.ref, text); });
            if (auto s = push.meta("last_error", text); !s) return fail(std::move(s.error()));
            // Keeps the first text of this kind; a connection failure, a 422 or another refusal
            // does not set it.
            if (!outcome.first_failure) outcome.first_failure = text;
            continue;
        }
        // Reached by the remaining statuses, such as 400. A loyalty stamp is given up at once,
        // while another row uses one attempt and may come again.
        if (row.operation == "loyalty.stamp") {
            push.row_write(
                [&](Connection& c) { return kill_row(c, row.ref, fmt::format("sadakat kalici red HTTP {}", status)); });
        } else {
            push.row_write([&](Connection& c) { return add_row_attempt(c, row.ref, http_text); });
        }
        if (auto s = push.meta("last_error", http_text); !s) return fail(std::move(s.error()));
    }

    // A single lost connection makes the whole push report an error, even if later rows got
    // through; what was written for those stays.
    if (last_connection_failure) {
        if (auto s = push.meta("sync_online", "0"); !s) return fail(std::move(s.error()));
        return fail(fmt::format("senkron baglanti hatasi: {}", *last_connection_failure));
    }
    if (auto s = push.meta("sync_online", "1"); !s) return fail(std::move(s.error()));
    // True only if the batch had full size and all its rows were marked sent. One held, refused or
    // unmarked row makes it false.
    outcome.full = sent == kPushBatchLimit && static_cast<std::int64_t>(batch->size()) == kPushBatchLimit;
    for (const BatchRow& row : *batch) {
        // last_id is meant for the read that goes on after an id, and day openings are not part of
        // that read: orders 5 and 6 with an opening at 9 give 6. Held and refused rows do count,
        // so a caller that passes it as after_id moves on past them.
        if (row.operation != "day.open") outcome.last_id = std::max(outcome.last_id, row.ref.id);
    }
    return outcome;
}

}  // namespace tavolin::sync
