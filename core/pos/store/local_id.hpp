#pragma once

// Ids of menu rows made on this device. One counter per table in `meta` (`next_id_seq:<table>`), shared by the
// menu editor and the menu pull, so both hand out ids from the same sequence.

#include <cstdint>
#include <string_view>

#include "core/pos/store/sqlite.hpp"

namespace tavolin::store {

// The next id of one of the four menu tables (menu_items, menu_categories, menu_modifiers, menu_modifier_groups);
// any other name is refused with "gecersiz tablo: <name>". The stored counter is the id when it reads as a
// signed decimal; missing or unreadable, the table's largest id plus 1 (1 when empty). The counter then moves to
// the id plus 1 and the id is never handed out again. Opens no transaction: inside the caller's, a rollback also
// takes the counter's move back.
Result<std::int64_t> alloc_local_id(Connection& conn, std::string_view table);

}  // namespace tavolin::store
