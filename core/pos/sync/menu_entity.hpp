#pragma once

// One head-office menu change written into the local menu tables: a category, an item, a modifier group or a
// modifier, found by its uid, created, updated or removed unless the local row is newer. Runs on the caller's
// connection, inside its transaction, with the store lock held.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/store/local_id.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::sync {

// The table of an entity kind ("category", "item", "modifier_group", "modifier"); none for any other text.
std::optional<store::MenuTable> menu_table_of_kind(std::string_view kind);

// Applied: written, or nothing to write (the local row is newer, or a removal of a row that is not here).
// Not applied: the kind is none of the menu's.
enum class EntityResult { applied, not_applied };

// A change with a lower rev than the local row writes nothing; an equal rev is written. A written row gets the
// change's rev, source 'platform' and deleted 0; a new one an id from alloc_local_id (its failure is the apply's:
// no row is ever written with id 0) and tenant 0. A removal takes the item's or group's links, the item's recipe
// and bundle lines with it, never the modifiers of a group or the items of a category. Kind
// "item_modifier_group" writes the link when both ends are here and otherwise drops it (nothing is parked here).
Result<EntityResult> apply_menu_entity(store::Connection& conn, std::string_view kind, std::string_view uid,
                                       std::int64_t rev, bool deleted, const json::Json& data);

// The text stored as an item's `companions_json`: the JSON text of `companions` when it is there and not null,
// else `companions_json` when it is a text, else none.
std::optional<std::string> companions_text(const json::Json& data);

}  // namespace tavolin::sync
