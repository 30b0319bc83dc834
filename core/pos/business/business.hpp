#pragma once

// The businesses that share one device and one menu, and the rule that books each order line to one of them.
// Every reader runs on the caller's connection (locked, often inside the caller's transaction).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::business {

using store::Connection;

struct Business {
    std::int64_t id = 0;
    std::string name;
    std::string short_code;
    std::string color;
    bool is_active = true;
    std::int64_t sort_order = 0;
    std::optional<std::int64_t> server_id;
    std::string uid;
    std::optional<std::string> printer_target;

    friend bool operator==(const Business&, const Business&) = default;
};

// The nine fields in order, as the business commands answer.
void to_json(nlohmann::ordered_json& j, const Business& b);

// What the assignment reads of an order line: the item, and the business the sale screen proposes.
struct LineBusinessInput {
    std::optional<std::int64_t> menu_item_id;
    std::optional<std::int64_t> business_id;
};

// None: the assignment makes no decision and the line takes its item's own business when written.
using LineBusiness = std::optional<std::int64_t>;

// Active businesses; 1 when the count cannot be read. Two or more is multi-business mode.
std::int64_t active_business_count(Connection& conn);

// The first active business by sort order, then id; 1 when none is active or the read fails.
std::int64_t default_business(Connection& conn);

// Columns in the order id, name, short_code, color, is_active, sort_order, server_id, uid, printer_target.
Result<Business> map_business_row(const store::Statement& row);

// A missing row is an error.
Result<Business> get_business(Connection& conn, std::int64_t id);
// Every business, inactive ones too, by sort order, then id.
Result<std::vector<Business>> list_businesses(Connection& conn);
// The short code (even an empty one) when the business reads, else the id in decimal.
std::string business_label(Connection& conn, std::int64_t id);

// One entry per line, in line order. A drink follows the business of the food it was ordered with. With fewer than
// two active businesses, or when the menu cannot be read, every entry is none. Never fails.
std::vector<LineBusiness> assign_line_businesses(Connection& conn, std::span<const LineBusinessInput> lines);

// True when a category makes its items drinks: by its name in any case or spelling with or without Turkish
// letters, or by the station "bar" exactly.
bool is_drink_category(std::string_view name, const std::optional<std::string>& station);

// Refuses a business that the cloud reported in a numbering conflict (meta key business_conflict_json).
Status require_business_unlocked(Connection& conn, std::int64_t business_id);

// A colour as the businesses store it: "#RRGGBB".
bool is_valid_business_color(std::string_view color);

}  // namespace tavolin::business
