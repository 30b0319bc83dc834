#pragma once

// Ids of menu rows made on this device. One counter per table in `meta` (`next_id_seq:<table>`), shared by the
// menu editor and the menu pull, so both hand out ids from the same sequence.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/pos/store/sqlite.hpp"

namespace tavolin::store {

// The next id of one of the four menu tables (menu_items, menu_categories, menu_modifiers, menu_modifier_groups);
// any other name is refused with "gecersiz tablo: <name>". The stored counter is the id when it reads as a
// signed decimal; missing or unreadable, the table's largest id plus 1 (1 when empty). The counter then moves to
// the id plus 1 and the id is never handed out again. Opens no transaction: inside the caller's, a rollback also
// takes the counter's move back.
Result<std::int64_t> alloc_local_id(Connection& conn, std::string_view table);

// The four menu tables whose rows carry a uid; the only way a table is named to local_id_by_uid, so no text from
// outside ever reaches the SQL.
enum class MenuTable { items, categories, modifier_groups, modifiers };

// "menu_items", "menu_categories", "menu_modifier_groups", "menu_modifiers".
std::string_view menu_table_name(MenuTable table);

// The `id` of the row whose `uid` is `uid`; none when no row has it.
Result<std::optional<std::int64_t>> local_id_by_uid(Connection& conn, MenuTable table, std::string_view uid);

}  // namespace tavolin::store
