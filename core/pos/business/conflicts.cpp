/*
 * Reads and writes the stored list of business number conflicts as JSON. Reading is all or nothing
 * and falls back to an empty list; writing goes through one object builder, so the stored text has
 * the same fields the reader demands.
 */
#include "core/pos/business/conflicts.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/pos/store/meta.hpp"
#include "core/util/json.hpp"

namespace tavolin::business {

std::vector<BusinessConflict> read_business_conflicts(store::Connection& conn) {
    const auto text = store::meta_get(conn, kBusinessConflictKey);
    if (!text) return {};
    return parse_business_conflicts(*text);
}

std::vector<BusinessConflict> parse_business_conflicts(std::string_view text) {
    auto parsed = json::parse_last_wins(text);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<BusinessConflict> out;
    out.reserve(parsed->size());
    for (const auto& entry : *parsed) {
        // One bad entry discards the whole list, including the good conflicts read before it. The
        // same holds for an entry that lacks any of the four fields.
        if (!entry.is_object()) return {};
        auto id = json::get_int(entry, "device_local_id");
        auto name = json::get_string(entry, "name");
        auto detected_at = json::get_string(entry, "detected_at");
        auto message = json::get_string(entry, "message");
        if (!id || !name || !detected_at || !message) return {};
        out.push_back({*id, std::move(*name), std::move(*detected_at), std::move(*message)});
    }
    return out;
}

void business_conflict_to_json(const BusinessConflict& conflict, nlohmann::ordered_json& out) {
    // Starts from an empty object so nothing of an earlier value remains; the ordered type then
    // keeps the fields as inserted.
    out = nlohmann::ordered_json::object();
    out["device_local_id"] = conflict.device_local_id;
    out["name"] = conflict.name;
    out["detected_at"] = conflict.detected_at;
    out["message"] = conflict.message;
}

std::string business_conflicts_text(const std::vector<BusinessConflict>& conflicts) {
    try {
        return nlohmann::ordered_json(conflicts).dump();
    } catch (const nlohmann::json::exception&) {
        // The JSON library throws on text that is not valid UTF-8, for example in a name; the
        // whole list is then written as empty.
        return "[]";
    }
}

std::string business_conflict_message(std::int64_t device_local_id) {
    return fmt::format("başka bir cihaz aynı tenant'ta {} numaralı işletmeyi zaten tutuyor", device_local_id);
}

}  // namespace tavolin::business
