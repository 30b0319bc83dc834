/*
 * Turns a request path into an operation and records each request once under its idempotency key.
 * A new key gets an id and a stored answer; a known key is answered from its record, and only some
 * operations may replace the body. Records live in a map by key, with a second list of keys for
 * the order of arrival, and ids of created orders and sessions are kept so that later calls on
 * them can be checked. One mutex guards all of this state.
 */
#include "tools/cloud-sim/outbox_model.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

namespace tavolin::cloud_sim {

namespace {

constexpr std::string_view kPrefix = "/api/v1/pos/";

struct Plain {
    std::string_view path;
    std::string_view operation;
};
// Matched against the whole rest of the path, which is why an entry may itself contain a slash.
constexpr std::array<Plain, 7> kPlain = {{
    {"orders", "order.create"},
    {"sessions", "session.create"},
    {"refunds", "refund.create"},
    {"loyalty/stamp", "loyalty.stamp"},
    {"audit-alert", "pos.audit_alert"},
    {"days/open", "day.open"},
    {"days", "day.close"},
}};

struct OnEntity {
    std::string_view collection;
    std::string_view action;
    std::string_view operation;
};
// Paths of the form collection/id/action; both the collection and the action must match.
constexpr std::array<OnEntity, 8> kOnEntity = {{
    {"orders", "status", "order.status"},
    {"orders", "update", "order.update"},
    {"orders", "mark-paid", "order.mark_paid"},
    {"sessions", "close", "session.close"},
    {"sessions", "write-off", "session.write_off"},
    {"sessions", "reopen", "session.reopen"},
    {"sessions", "merge", "session.merge"},
    {"sessions", "transfer", "session.transfer"},
}};

bool is_create(std::string_view operation) { return operation.ends_with(".create"); }

nlohmann::json id_body(std::int64_t id) { return {{"data", {{"id", id}}}}; }

}  // namespace

// For /api/v1/pos/orders/42/status the rest is "orders/42/status", the slashes are at 6 and 9, and
// the result is order.status with id 42. The plain paths are tried first and give entity id 0,
// meaning that the path names no entity.
std::optional<OutboxTarget> OutboxModel::target_of(std::string_view path) {
    if (!path.starts_with(kPrefix)) return std::nullopt;
    const std::string_view rest = path.substr(kPrefix.size());
    for (const Plain& p : kPlain) {
        if (rest == p.path) return OutboxTarget{std::string(p.operation), 0};
    }
    const auto first = rest.find('/');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = rest.find('/', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view collection = rest.substr(0, first);
    const std::string_view id_text = rest.substr(first + 1, second - first - 1);
    const std::string_view action = rest.substr(second + 1);
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    // The whole segment must be a number that fits: "42x" stops before its end and is refused, as
    // is an overflowing id.
    if (ec != std::errc() || end != id_text.data() + id_text.size() || id_text.empty()) return std::nullopt;
    for (const OnEntity& e : kOnEntity) {
        if (collection == e.collection && action == e.action) return OutboxTarget{std::string(e.operation), id};
    }
    return std::nullopt;
}

// For these operations a new body under a known key replaces the stored one; for the others it is
// a conflict.
bool OutboxModel::rewritable(std::string_view operation) {
    return operation == "order.create" || operation == "day.close";
}

std::optional<OutboxAnswer> OutboxModel::apply(std::string_view path, std::string_view body) {
    const auto target = target_of(path);
    if (!target) return std::nullopt;
    const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    std::string key;
    if (parsed.is_object()) {
        if (auto it = parsed.find("idempotency_key"); it != parsed.end() && it->is_string())
            key = it->get<std::string>();
    }
    // Without a key, path and body together stand in for it: an exact repeat is still recognised,
    // but a changed body makes a new record.
    if (key.empty()) key = fmt::format("{} {}", path, body);

    std::lock_guard lock(mutex_);
    if (auto it = by_key_.find(key); it != by_key_.end()) {
        OutboxRecord& rec = it->second;
        if (rec.body != body) {
            if (!rewritable(rec.operation)) {
                // The stored body stays, and the request then goes on to be counted and answered
                // as a repeat. A key is added at each conflict, so it can be listed more than
                // once.
                conflicts_.push_back(key);
            } else {
                rec.body = std::string(body);
                ++rec.rewrites;
                // A rewritten create answers 200 with the id it already has, whereas an unchanged
                // repeat below answers 409 with that id.
                if (is_create(rec.operation)) return OutboxAnswer{200, id_body(rec.record_id)};
                return rec.answer;
            }
        }
        ++rec.repeats;
        // A create that is known already: "exists", with the id it has.
        if (is_create(rec.operation)) return OutboxAnswer{409, id_body(rec.record_id)};
        return rec.answer;
    }

    // An action needs an order or session created here before. The 404 is returned before anything
    // is stored or an id is used, so the same key can succeed later, once the entity exists.
    if (target->entity_id != 0) {
        const auto& known = target->operation.starts_with("order.") ? orders_ : sessions_;
        if (!known.contains(target->entity_id)) return OutboxAnswer{404, {{"error", "kayit bulunamadi"}}};
    }

    OutboxRecord rec;
    rec.key = key;
    rec.operation = target->operation;
    rec.path = std::string(path);
    rec.first_body = std::string(body);
    rec.body = rec.first_body;
    // One counter serves all operations, so an order and a session never share an id. An action
    // also gets a record id, but its answer carries the id of the entity it acts on.
    rec.record_id = next_id_++;
    rec.entity_id = target->entity_id != 0 ? target->entity_id : rec.record_id;
    rec.answer = {200, id_body(rec.entity_id)};
    rec.arrival = arrival_.size() + 1;
    // Makes the new id known to the existence check above for later actions.
    if (rec.operation == "order.create") orders_[rec.record_id] = key;
    if (rec.operation == "session.create") sessions_[rec.record_id] = key;
    // Copied out first, because the record is moved into the map before the return.
    OutboxAnswer answer = rec.answer;
    arrival_.push_back(key);
    by_key_.emplace(key, std::move(rec));
    return answer;
}

std::vector<OutboxRecord> OutboxModel::records() const {
    std::lock_guard lock(mutex_);
    std::vector<OutboxRecord> out;
    out.reserve(arrival_.size());
    // The lookup needs no check for a missing key: apply adds each key to both containers under
    // the same lock, and nothing here removes one.
    for (const std::string& key : arrival_) out.push_back(by_key_.find(key)->second);
    return out;
}

std::optional<OutboxRecord> OutboxModel::record(std::string_view key) const {
    std::lock_guard lock(mutex_);
    if (auto it = by_key_.find(key); it != by_key_.end()) return it->second;
    return std::nullopt;
}

std::vector<std::string> OutboxModel::conflicts() const {
    std::lock_guard lock(mutex_);
    return conflicts_;
}

// Counts distinct keys per operation; repeats and rewrites add nothing.
std::map<std::string, std::size_t> OutboxModel::counts() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::size_t> out;
    for (const auto& [key, rec] : by_key_) ++out[rec.operation];
    return out;
}

// Groups the records by operation name, in order of arrival within each group. The pointers refer
// to records inside the map, so the lock is held until the text is finished.
std::string OutboxModel::report() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::vector<const OutboxRecord*>> by_operation;
    for (const std::string& key : arrival_) {
        const OutboxRecord& rec = by_key_.find(key)->second;
        by_operation[rec.operation].push_back(&rec);
    }
    std::string out = "Outbox:\n";
    if (by_operation.empty()) out += "  nothing has arrived yet\n";
    for (const auto& [operation, recs] : by_operation) {
        out += fmt::format("  {}: {}\n", operation, recs.size());
        for (const OutboxRecord* rec : recs) {
            // The number after # counts arrivals across all operations, so it can skip within a
            // group. The status is that of the first answer, even if repeats got 409.
            out += fmt::format("    #{} {}  id {}  HTTP {}  acknowledged", rec->arrival, rec->key, rec->record_id,
                               rec->answer.status);
            if (rec->repeats > 0) out += fmt::format(", repeated {}x", rec->repeats);
            if (rec->rewrites > 0) out += fmt::format(", rewritten {}x", rec->rewrites);
            out += "\n";
        }
    }
    if (!conflicts_.empty()) out += fmt::format("  keys that came again with another body: {}\n", conflicts_.size());
    return out;
}

}  // namespace tavolin::cloud_sim
