/*
 * Converts head-office staff entries between JSON and CloudStaff. Parsing stops at the first bad
 * entry and names its position and field, so a caller gets either the complete list in its
 * original order or an error, not a partial result.
 */
#include "core/pos/staff/cloud_staff.hpp"

#include <fmt/format.h>

namespace tavolin::staff {

nlohmann::ordered_json to_json(const CloudStaff& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["email"] = s.email;
    j["role"] = s.role;
    j["is_active"] = s.is_active;
    return j;
}

Result<std::vector<CloudStaff>> parse_cloud_staff_list(const nlohmann::json& list) {
    if (!list.is_array()) return fail("personel listesi okunamadı: dizi bekleniyordu");
    std::vector<CloudStaff> out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& item = list[i];
        // The position in the message counts from zero, so the first entry is reported as 0. An
        // entry that is not an object has no field to name.
        auto bad = [&](std::string_view field) {
            return fail(fmt::format("personel listesi okunamadı: {}. kayıt, alan \"{}\"", i, field));
        };
        if (!item.is_object()) return bad("");
        CloudStaff s;
        const auto id = item.find("id");
        if (id == item.end() || !id->is_number_integer()) return bad("id");
        // The JSON library keeps non-negative parsed integers as unsigned. The bound must be
        // checked before the cast: 9223372036854775808 would otherwise turn into a negative id.
        if (id->is_number_unsigned()) {
            const auto u = id->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return bad("id");
            s.id = static_cast<std::int64_t>(u);
        } else {
            s.id = id->get<std::int64_t>();
        }
        for (auto [key, field] :
             {std::pair<const char*, std::string*>{"name", &s.name}, {"email", &s.email}, {"role", &s.role}}) {
            const auto it = item.find(key);
            // A missing key keeps the field's default, but an explicit null is present and not a
            // string, so it is refused.
            if (it == item.end()) continue;
            if (!it->is_string()) return bad(key);
            *field = it->get<std::string>();
        }
        if (const auto it = item.find("is_active"); it != item.end()) {
            if (!it->is_boolean()) return bad("is_active");
            s.is_active = it->get<bool>();
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace tavolin::staff
