#pragma once

// The menu step of a sync pass: one exchange with the cloud's menu endpoint pushes the unsent `menu.upsert` rows,
// pulls the head office's menu changes since `menu_cursor`, applies them to the local menu tables and replaces the
// campaign list.

#include "core/config/config.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::sync {

inline constexpr const char* kMenuSyncPath = "/api/v1/pos/menu/sync";

// One POST of at most kBatchLimit unsent rows with the cursor; the answer applied with apply_menu_delta. An
// unpaired device and a 404 do nothing; another status outside 2xx fails with "menu sync hatasi: HTTP <status>".
// The store lock is not held during the exchange.
Status sync_menu(const store::StoreHandle& store, const config::Config& config);

// Applies one answer (through its `data` member when it has one) under the store lock. Verdicts, conflicts, the
// deltas (by kind: categories, groups, items, modifiers, links, other kinds last; each kind in answer order, so a
// child listed before its parent still finds it), the replay of parked links, the cursor and `menu_synced_at` go
// in one transaction: all of them, or none. The campaigns, when the answer lists them, are replaced in a second
// transaction; its failure keeps the previous list and the committed menu, and is returned.
Status apply_menu_delta(const store::StoreHandle& store, const json::Json& answer, const outbox::UidIndex& index);

}  // namespace tavolin::sync
