#pragma once

// The head office's links between rows: a recipe line (an item uses a stock item), a bundle line (an item includes
// another item) and an item's modifier group. They come by uid, and an end may arrive later than its link: later
// in the same answer, in the other exchange (menu and stock are pulled apart) or in a later pass. A link whose ends
// are both here is written; otherwise it waits in `pending_menu_links` until a replay finds its ends. Everything
// runs on the caller's connection, inside its transaction, with the store lock held.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::sync {

// Applied: written, or nothing to write. Waiting: an end of the link is not here yet; nothing written.
enum class LinkResult { applied, waiting };

// A recipe delta element (`uid`, `rev`, `deleted`, `data` with `menu_item_uid`, `stock_item_uid`, `qty_per_unit`).
// The head office's version always replaces the local one; a deleted recipe is only flagged.
Result<LinkResult> apply_recipe(store::Connection& conn, const json::Json& element);
// A bundle delta element (`data` with `bundle_item_uid`, `included_item_uid`, `qty_limit`: only a JSON integer
// counts, anything else is no limit).
Result<LinkResult> apply_bundle(store::Connection& conn, const json::Json& element);
// An item's modifier group (`data` with `item_uid`, `group_uid`): inserted, or deleted when `deleted`.
Result<LinkResult> apply_item_group_link(store::Connection& conn, bool deleted, const json::Json& data);

// Parks a link until its ends arrive. A uid parked already takes the new content only when `rev` is at least the
// parked rev; its first parking time stays. An empty uid parks nothing.
Status park_pending_link(store::Connection& conn, std::string_view kind, std::string_view uid, std::int64_t rev,
                         bool deleted, const json::Json& data);
// Forgets a parked link; failures (no table yet) are ignored.
void drop_pending_link(store::Connection& conn, std::string_view uid);
// One parked row; `data` is an empty object when the stored text is no JSON object.
struct ParkedLink {
    std::string kind;
    std::string uid;
    std::int64_t rev = 1;
    bool deleted = false;
    json::Json data;
};

// The parked rows of the given kinds, in the order the database gives them; none before anything was parked. Rows
// that cannot be read are left out.
Result<std::vector<ParkedLink>> parked_links(store::Connection& conn, std::span<const std::string_view> kinds);

// Applies the parked links of the given kinds whose ends are here now and drops them; the others keep waiting.
// A link's failure is returned at once.
Status replay_pending_links(store::Connection& conn, std::span<const std::string_view> kinds);

}  // namespace tavolin::sync
