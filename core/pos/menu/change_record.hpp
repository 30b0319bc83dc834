#pragma once

// The menu change record (`menu.upsert`) that tells the cloud about a category or item changed on this device.

#include <cstdint>
#include <string_view>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::menu {

// The two kinds of menu row the device edits; each names its table, so no table name comes from outside.
enum class MenuKind { item, category };

// "menu_items" / "menu_categories".
std::string_view table_name(MenuKind kind);
// "item" / "category": the record's `kind` and the outbox row's entity type.
std::string_view kind_name(MenuKind kind);

// Gives the row a uid when it has none (NULL or empty), raises its rev (NULL counts as 1), stamps updated_at with
// `now`, sets source 'pos' and the deleted flag, and queues the row's full current state as a change record with
// outbox_upsert, so an unsent earlier record of the row is replaced rather than followed. The record's keys are in
// byte order at both levels; its idempotency key is "<uid>:<rev>". "<table> satiri bulunamadi: <id>" when the row
// does not exist. Opens no transaction: run it inside the caller's, with the row's own change.
Status save_menu_entity(store::Connection& conn, MenuKind kind, std::int64_t id, bool deleted, SysTime now);

}  // namespace tavolin::menu
