/*
 * Turns loyalty answers from JSON text into typed records and writes such records out again as
 * ordered JSON. Reading first makes sure that the whole text is one object, then lets small
 * helpers fill one field each of a record that starts at its defaults. The first bad member makes
 * the whole read fail, so a caller never gets a partly read record. Writing names the same members
 * every time, with null for what is absent, so the output has a fixed shape.
 */
#include "core/pos/loyalty/loyalty_card.hpp"

#include <utility>

#include "core/util/json.hpp"

namespace tavolin::loyalty {
namespace {

using json::Json;
using Ordered = nlohmann::ordered_json;

// A member that is there must be of its kind: null is no boolean and no integer.
Status take_bool(const Json& obj, std::string_view name, bool& out) {
    // A missing member is a success that leaves `out` alone, so the default from the record's
    // declaration stands. {"ok":null} is found, and then fails in the conversion.
    const auto it = obj.find(name);
    if (it == obj.end()) return {};
    auto value = json::as_bool(*it, name);
    if (!value) return fail(std::move(value.error()));
    out = *value;
    return {};
}

// Works as take_bool does: `out` changes only when the member is there and converts.
Status take_int(const Json& obj, std::string_view name, std::int64_t& out) {
    const auto it = obj.find(name);
    if (it == obj.end()) return {};
    auto value = json::as_int(*it, name);
    if (!value) return fail(std::move(value.error()));
    out = *value;
    return {};
}

// Text or null.
Status take_text(const Json& obj, std::string_view name, std::optional<std::string>& out) {
    // On success `out` is overwritten even when there is no text, unlike in the two helpers above,
    // which leave it as it was.
    auto value = json::get_opt_string(obj, name);
    if (!value) return fail(std::move(value.error()));
    out = std::move(*value);
    return {};
}

// An array or a bare number is valid JSON too, so the kind is tested here; the helpers look
// members up by name and need an object.
Result<Json> read_object(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return fail(std::move(parsed.error()));
    if (!parsed->is_object()) return fail("yanıt bir JSON nesnesi değil");
    return std::move(*parsed);
}

Result<LoyaltyCard> read_card(const Json& obj) {
    LoyaltyCard card;
    const auto it = obj.find("card");
    // No card gives a card of zeros and not an error, so a refusal such as
    // {"ok":false,"error":"x"} still reads. A card that is null fails the next test.
    if (it == obj.end()) return card;
    if (!it->is_object()) return fail("card bir JSON nesnesi değil");
    const Json& c = *it;
    // All five helpers run while the list is built; the loop then looks at their outcomes in list
    // order, so the first bad member gives the error. `s` is a copy because the elements of an
    // initializer list are const and their errors could not be moved out.
    for (auto s : {take_int(c, "stamp_count", card.stamp_count), take_int(c, "total_rewards", card.total_rewards),
                   take_int(c, "target_stamps", card.target_stamps), take_bool(c, "reward_earned", card.reward_earned),
                   take_int(c, "available_rewards", card.available_rewards)}) {
        if (!s) return fail(std::move(s.error()));
    }
    return card;
}

Ordered text_or_null(const std::optional<std::string>& text) { return text ? Ordered(*text) : Ordered(nullptr); }

}  // namespace

Result<LoyaltyResult> read_loyalty_result(std::string_view text) {
    auto obj = read_object(text);
    if (!obj) return fail(std::move(obj.error()));
    LoyaltyResult r;
    // As in read_card, the fields are already written when the loop starts; on an error `r` is
    // dropped as a whole.
    for (auto s :
         {take_bool(*obj, "ok", r.ok), take_bool(*obj, "throttled", r.throttled), take_bool(*obj, "queued", r.queued),
          take_bool(*obj, "cached", r.cached), take_text(*obj, "cached_at", r.cached_at),
          take_text(*obj, "phone", r.phone), take_text(*obj, "reward", r.reward), take_text(*obj, "error", r.error)}) {
        if (!s) return fail(std::move(s.error()));
    }
    // Read after the plain members, so an answer with a bad member and a bad card reports the bad
    // member.
    auto card = read_card(*obj);
    if (!card) return fail(std::move(card.error()));
    r.card = *card;
    return r;
}

Result<RedeemResult> read_redeem_result(std::string_view text) {
    auto obj = read_object(text);
    if (!obj) return fail(std::move(obj.error()));
    RedeemResult r;
    for (auto s : {take_bool(*obj, "ok", r.ok), take_bool(*obj, "redeemed", r.redeemed),
                   take_bool(*obj, "already", r.already), take_int(*obj, "available_rewards", r.available_rewards),
                   take_text(*obj, "reward", r.reward), take_text(*obj, "error", r.error)}) {
        if (!s) return fail(std::move(s.error()));
    }
    // Read outside the list because the field is an optional integer, which take_int cannot fill;
    // no item thus stays distinct from an id of 0.
    auto item = json::get_opt_int(*obj, "reward_item_id");
    if (!item) return fail(std::move(item.error()));
    r.reward_item_id = *item;
    return r;
}

Ordered loyalty_card_json(const LoyaltyCard& card) {
    // ordered_json keeps the order of insertion, so moving these assignments changes the text that
    // is written.
    Ordered out = Ordered::object();
    out["stamp_count"] = card.stamp_count;
    out["total_rewards"] = card.total_rewards;
    out["target_stamps"] = card.target_stamps;
    out["reward_earned"] = card.reward_earned;
    out["available_rewards"] = card.available_rewards;
    return out;
}

Ordered loyalty_result_json(const LoyaltyResult& result) {
    Ordered out = Ordered::object();
    out["ok"] = result.ok;
    out["throttled"] = result.throttled;
    out["queued"] = result.queued;
    out["cached"] = result.cached;
    out["cached_at"] = text_or_null(result.cached_at);
    out["phone"] = text_or_null(result.phone);
    out["reward"] = text_or_null(result.reward);
    out["card"] = loyalty_card_json(result.card);
    out["error"] = text_or_null(result.error);
    return out;
}

Ordered redeem_result_json(const RedeemResult& result) {
    Ordered out = Ordered::object();
    out["ok"] = result.ok;
    out["redeemed"] = result.redeemed;
    out["already"] = result.already;
    out["available_rewards"] = result.available_rewards;
    out["reward"] = text_or_null(result.reward);
    out["reward_item_id"] = result.reward_item_id ? Ordered(*result.reward_item_id) : Ordered(nullptr);
    out["error"] = text_or_null(result.error);
    return out;
}

}  // namespace tavolin::loyalty
