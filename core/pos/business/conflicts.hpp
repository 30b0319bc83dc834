#pragma once

// Business numbers that the cloud reports as held by another device of the tenant. While a business is listed here
// no order line may be written for it: its sales might never reach the cloud under the right business. The list
// lives in the meta key business_conflict_json; only the businesses exchange of the cloud sync writes it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/sqlite.hpp"

namespace tavolin::business {

inline constexpr const char* kBusinessConflictKey = "business_conflict_json";

struct BusinessConflict {
    std::int64_t device_local_id = 0;
    std::string name;
    std::string detected_at;
    std::string message;

    friend bool operator==(const BusinessConflict&, const BusinessConflict&) = default;
};

// The stored list. Never fails: a missing key, a failed read and a text that is not an array of whole conflict
// objects all read as the empty list, so a damaged value locks nothing.
std::vector<BusinessConflict> read_business_conflicts(store::Connection& conn);
// The same reading of a stored text.
std::vector<BusinessConflict> parse_business_conflicts(std::string_view text);

// One conflict as an object with device_local_id, name, detected_at and message, in that order.
void business_conflict_to_json(const BusinessConflict& conflict, nlohmann::ordered_json& out);
inline void to_json(nlohmann::ordered_json& j, const BusinessConflict& c) { business_conflict_to_json(c, j); }

// The list as it is stored: a compact array; "[]" when it cannot be written as JSON.
std::string business_conflicts_text(const std::vector<BusinessConflict>& conflicts);

// "başka bir cihaz aynı tenant'ta {} numaralı işletmeyi zaten tutuyor" with the number.
std::string business_conflict_message(std::int64_t device_local_id);

}  // namespace tavolin::business
