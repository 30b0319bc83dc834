/*
 * Hands out ids for new menu rows and finds existing rows by uid. alloc_local_id checks the table
 * name against kCountedTables, takes the id from the table's counter in the meta store or, failing
 * that, from the largest id in the table, and writes the counter back before returning. The read
 * and the write are separate statements, so the caller has to keep other users of the connection
 * out between them.
 */
#include "core/pos/store/local_id.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <optional>
#include <string>

#include "core/pos/store/meta.hpp"

namespace tavolin::store {
namespace {

struct CountedTable {
    std::string_view name;
    // The table name sits in SQL text, so it only ever comes from this list.
    std::string_view max_id_sql;
};

constexpr std::array<CountedTable, 4> kCountedTables = {{
    {"menu_items", "SELECT MAX(id) FROM menu_items"},
    {"menu_modifiers", "SELECT MAX(id) FROM menu_modifiers"},
    {"menu_categories", "SELECT MAX(id) FROM menu_categories"},
    {"menu_modifier_groups", "SELECT MAX(id) FROM menu_modifier_groups"},
}};

constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();

}  // namespace

Result<std::int64_t> alloc_local_id(Connection& conn, std::string_view table) {
    const CountedTable* counted = nullptr;
    for (const auto& t : kCountedTables) {
        if (t.name == table) counted = &t;
    }
    if (counted == nullptr) return fail(fmt::format("gecersiz tablo: {}", table));

    const std::string key = fmt::format("next_id_seq:{}", counted->name);
    // The checked read matters: with meta_get a failed read would look like a missing counter and
    // restart from the table's largest id.
    auto stored = meta_get_checked(conn, key);
    if (!stored) return fail(std::move(stored.error()));
    std::optional<std::int64_t> id = *stored ? parse_i64_decimal(**stored) : std::nullopt;
    if (!id) {
        auto largest = conn.query_value<std::optional<std::int64_t>>(counted->max_id_sql);
        if (!largest) return fail(std::move(largest.error()));
        // MAX over an empty table is one row holding NULL, hence two nested optionals; no row and
        // NULL both become 0, giving id 1. With a largest id of 7 the caller gets 8 and the
        // counter is stored as 9.
        const std::int64_t max_id = largest->value_or(std::nullopt).value_or(0);
        // Checked before the addition, which would overflow.
        if (max_id == kMaxId) return fail(fmt::format("{} icin yeni kimlik kalmadi", counted->name));
        id = max_id + 1;
    }
    // The counter stores id + 1; at the top of the range there is no next id to store.
    if (*id == kMaxId) return fail(fmt::format("{} icin yeni kimlik kalmadi", counted->name));
    if (auto s = meta_set(conn, key, std::to_string(*id + 1)); !s) return fail(std::move(s.error()));
    return *id;
}

std::string_view menu_table_name(MenuTable table) {
    switch (table) {
        case MenuTable::items:
            return "menu_items";
        case MenuTable::categories:
            return "menu_categories";
        case MenuTable::modifier_groups:
            return "menu_modifier_groups";
        case MenuTable::modifiers:
            return "menu_modifiers";
    }
    // Reached only by a value outside the enum.
    return "menu_items";
}

Result<std::optional<std::int64_t>> local_id_by_uid(Connection& conn, MenuTable table, std::string_view uid) {
    const char* sql = "SELECT id FROM menu_items WHERE uid = ?1";
    switch (table) {
        case MenuTable::items:
            break;
        case MenuTable::categories:
            sql = "SELECT id FROM menu_categories WHERE uid = ?1";
            break;
        case MenuTable::modifier_groups:
            sql = "SELECT id FROM menu_modifier_groups WHERE uid = ?1";
            break;
        case MenuTable::modifiers:
            sql = "SELECT id FROM menu_modifiers WHERE uid = ?1";
            break;
    }
    return conn.query_value<std::int64_t>(sql, uid);
}

}  // namespace tavolin::store
