#pragma once

// Head-office users as the head office's staff list carries them; local members are linked to them by id only.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/util/error.hpp"

namespace tavolin::staff {

struct CloudStaff {
    std::int64_t id = 0;
    std::string name;
    std::string email;
    std::string role;
    bool is_active = false;

    friend bool operator==(const CloudStaff&, const CloudStaff&) = default;
};

nlohmann::ordered_json to_json(const CloudStaff& s);

// The head office's list: an array of objects. `id` (an integer) is required; `name`, `email`, `role` (texts) and
// `is_active` (a boolean) take "" and false when omitted. A null or mistyped field refuses the whole list.
Result<std::vector<CloudStaff>> parse_cloud_staff_list(const nlohmann::json& list);

}  // namespace tavolin::staff
