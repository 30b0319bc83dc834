/*
 * Reads and changes the kitchen state of orders through the cloud's HTTP interface. A change to an
 * ordinary order is first checked against the transition rule, then posted, and recorded in the
 * shared in-process memory only after the cloud has accepted it. That record is what a later
 * change to or from ready is checked against, so the order of check, post and record matters.
 * Remote orders take a shorter path with neither check nor record, and reading the cloud's lists
 * does not touch the memory.
 */
#include "core/pos/kds/kds_states.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/pos/sync/cloud_call.hpp"
#include "core/util/json_record.hpp"

namespace tavolin::kds {
namespace {

// The answer of all three setters when CloudCall::open yields no call; nothing has been sent by
// then.
constexpr std::string_view kOffline = "Cihaz buluta bağlı değil (mutfak onayı çevrimiçi gerektirir)";

// The texts of one kind of change: the start has its own, the other changes share theirs.
struct ChangeTexts {
    // Added as context to the transport error when no response came back.
    std::string_view unreached;
    // A format string whose single {} receives the HTTP status. It is parsed only at run time, so
    // a malformed one throws there instead of failing to compile.
    std::string_view refused;
};
constexpr ChangeTexts kStartTexts{"Mutfak 'başla' onayı sunucuya ulaşmadı", "Mutfak 'başla' onayı reddedildi ({})"};
constexpr ChangeTexts kChangeTexts{"Mutfak onayı sunucuya ulaşmadı", "Mutfak onayı reddedildi ({})"};

// For "orders", 42 and "status" this gives /api/v1/pos/orders/42/status.
std::string order_path(std::string_view kind, std::int64_t id, std::string_view action) {
    return fmt::format("/api/v1/pos/{}/{}/{}", kind, id, action);
}

// One change posted; nothing is retried or queued: a change the cloud did not take is lost with its message.
Status post_change(const sync::CloudCall& call, const std::string& path, const nlohmann::json& body,
                   const ChangeTexts& texts) {
    auto response = call.post(path, body);
    if (!response) return fail(std::move(response.error()).context(std::string(texts.unreached)));
    if (!response->is_success()) {
        return fail(fmt::format(fmt::runtime(texts.refused), sync::status_with_reason(response->status)));
    }
    return {};
}

std::unexpected<Error> refused_transition(std::string_view from, std::string_view to) {
    return fail(fmt::format("Geçersiz KDS geçişi: {} → {}", from, to));
}

// Collects into a local list and assigns it only at the end, so on failure `out` keeps its old
// content. An empty array is valid, while one element that is not an integer fails the whole list.
Status read_id_list(const json::Json& value, std::string_view key, std::vector<std::int64_t>& out) {
    if (!value.is_array()) return fail(fmt::format("alan \"{}\": tam sayı dizisi bekleniyordu", key));
    std::vector<std::int64_t> ids;
    ids.reserve(value.size());
    for (const json::Json& element : value) {
        auto id = json::as_int(element, key);
        if (!id) return fail(std::move(id.error()));
        ids.push_back(*id);
    }
    out = std::move(ids);
    return {};
}

}  // namespace

// These words are used in both directions: they are posted to the cloud and matched by
// parse_kds_status. A new state needs a case here and an entry in that function's list.
std::string_view kds_status_text(KdsStatus status) {
    switch (status) {
        case KdsStatus::confirmed:
            return "confirmed";
        case KdsStatus::prepping:
            return "prepping";
        case KdsStatus::ready:
            return "ready";
    }
    return "confirmed";
}

// The match is exact and case-sensitive, so "Ready" gives nullopt.
std::optional<KdsStatus> parse_kds_status(std::string_view text) {
    for (const KdsStatus status : {KdsStatus::confirmed, KdsStatus::prepping, KdsStatus::ready}) {
        if (text == kds_status_text(status)) return status;
    }
    return std::nullopt;
}

// An unknown word on either side refuses the change, as does a change to the same state. Ready to
// prepping is refused directly but can be reached in two steps, through confirmed.
bool kds_transition_allowed(std::string_view from, std::string_view to) {
    const auto a = parse_kds_status(from);
    const auto b = parse_kds_status(to);
    if (!a || !b || *a == *b) return false;
    // Every other pair is allowed but one: a ready order does not go back to being prepared.
    return !(*a == KdsStatus::ready && *b == KdsStatus::prepping);
}

// Overwrites any earlier record without checking the transition; that is left to the callers.
void KdsStatusMemory::set_kds_override(std::int64_t order_server_id, KdsStatus status) {
    std::lock_guard lock(mutex_);
    statuses_[order_server_id] = status;
}

// Returns a copy, so nothing refers into the map once the lock is released. nullopt means that no
// change was recorded for the order, which differs from a recorded confirmed.
std::optional<KdsStatus> KdsStatusMemory::lookup(std::int64_t order_server_id) const {
    std::lock_guard lock(mutex_);
    const auto it = statuses_.find(order_server_id);
    if (it == statuses_.end()) return std::nullopt;
    return it->second;
}

// Created on first use, which C++ makes safe across threads, and shared by all callers. Its
// records end with the process.
KdsStatusMemory& process_kds_memory() {
    static KdsStatusMemory memory;
    return memory;
}

Result<KdsOrderStates> read_kds_order_states(std::string_view body) {
    auto parsed = json::parse_strict(body);
    if (!parsed) return fail(std::move(parsed.error()));
    static constexpr std::array<std::string_view, 2> keys = {"prepared_ids", "prepping_ids"};
    KdsOrderStates states;
    // The index passed to the callback is taken as the position in `keys`, so the order of that
    // array decides which list is filled.
    auto seen = json::visit_record(*parsed, "KdsOrderStates", keys, [&](std::size_t i, const json::Json& v) {
        return read_id_list(v, keys[i], i == 0 ? states.prepared_ids : states.prepping_ids);
    });
    if (!seen) return fail(std::move(seen.error()));
    return states;
}

// ordered_json keeps the insertion order, so prepared_ids is written first. Empty lists appear as
// [] and are not left out.
nlohmann::ordered_json kds_order_states_json(const KdsOrderStates& states) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["prepared_ids"] = states.prepared_ids;
    out["prepping_ids"] = states.prepping_ids;
    return out;
}

// Folds every failure into nullopt: no connection, a non-2xx answer or an unreadable body. The
// caller cannot tell them apart, but can tell them from a valid answer with empty lists.
std::optional<KdsOrderStates> fetch_kds_order_states(const config::Config& config, std::chrono::milliseconds timeout) {
    const auto call = sync::CloudCall::open(config, timeout);
    if (!call) return std::nullopt;
    auto response = call->get(kKdsPreparedPath);
    if (!response || !response->is_success()) return std::nullopt;
    auto body = response->text();
    if (!body) return std::nullopt;
    auto states = read_kds_order_states(*body);
    if (!states) return std::nullopt;
    return std::move(*states);
}

// The transition is checked before the connection is opened, so a ready order is refused even when
// offline.
Status kds_set_prepping(const config::Config& config, KdsStatusMemory& memory, std::int64_t order_server_id,
                        std::string_view current_status, std::chrono::milliseconds timeout) {
    // The caller's view is the only source of the current state here: the memory is not consulted.
    if (!kds_transition_allowed(current_status, kds_status_text(KdsStatus::prepping))) {
        return refused_transition(current_status, kds_status_text(KdsStatus::prepping));
    }
    const auto call = sync::CloudCall::open(config, timeout);
    if (!call) return fail(std::string(kOffline));
    if (auto sent =
            post_change(*call, order_path("orders", order_server_id, "status"), {{"status", "prepping"}}, kStartTexts);
        !sent) {
        return sent;
    }
    // Reached only after a 2xx answer, so a failed post leaves the memory as it was.
    // kds_set_prepared reads this record on the next change.
    memory.set_kds_override(order_server_id, KdsStatus::prepping);
    return {};
}

Status kds_set_prepared(const config::Config& config, KdsStatusMemory& memory, std::int64_t order_server_id,
                        bool prepared, std::chrono::milliseconds timeout) {
    // Clearing the mark returns the order to confirmed, not to prepping. With ready on record, a
    // second prepared=true is refused as a change to the same state, while prepared=false passes.
    const KdsStatus target = prepared ? KdsStatus::ready : KdsStatus::confirmed;
    // An order this process never changed is sent whatever the cloud's state is.
    if (const auto recorded = memory.lookup(order_server_id);
        recorded && !kds_transition_allowed(kds_status_text(*recorded), kds_status_text(target))) {
        return refused_transition(kds_status_text(*recorded), kds_status_text(target));
    }
    const auto call = sync::CloudCall::open(config, timeout);
    if (!call) return fail(std::string(kOffline));
    if (auto sent = post_change(*call, order_path("orders", order_server_id, "status"),
                                {{"status", kds_status_text(target)}}, kChangeTexts);
        !sent) {
        return sent;
    }
    memory.set_kds_override(order_server_id, target);
    return {};
}

// Sends a boolean instead of a status word and never touches KdsStatusMemory, so repeating the
// same value is posted again. The separate path keeps these ids apart from those of ordinary
// orders.
Status kds_set_remote_prepared(const config::Config& config, std::int64_t order_id, bool prepared,
                               std::chrono::milliseconds timeout) {
    const auto call = sync::CloudCall::open(config, timeout);
    if (!call) return fail(std::string(kOffline));
    return post_change(*call, order_path("remote-orders", order_id, "prepared"), {{"prepared", prepared}},
                       kChangeTexts);
}

}  // namespace tavolin::kds
