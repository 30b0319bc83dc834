#pragma once

// The stock step of a sync pass, right after the menu step: it pushes the unsent `stock.upsert` and
// `recipe.upsert` rows and the stock movements not yet taken, pulls the head office's stock items, recipes and
// bundle lines since `stock_cursor`, and applies them. A backlog drains in up to five exchanges per pass.

#include <cstdint>

#include "core/config/config.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::sync {

inline constexpr const char* kStockSyncPath = "/api/v1/pos/stock/sync";
// The most exchanges one pass makes while its lists come out full.
inline constexpr int kStockExchangesPerPass = 5;
// The most movements one exchange carries.
inline constexpr std::int64_t kMovementBatch = 500;

// One exchange after another while a pushed list was full (kBatchLimit stock or recipe rows, kMovementBatch
// movements), at most kStockExchangesPerPass; each sends the cursor the one before stored. An unpaired device and a
// 404 do nothing; another status outside 2xx fails with "stok sync hatasi: HTTP <status>". The store lock is not
// held during an exchange.
Status sync_stock(const store::StoreHandle& store, const config::Config& config);

// Applies one answer (through its `data` member when it has one) under the store lock, in one transaction: the
// verdicts (a refusal for "conflict" counts as taken: the head office's version comes as a delta), the movements
// taken, the stock items by rev, the recipe and bundle lines (parked while an end is missing, then the parked
// ones replayed; only when the answer has a `delta`), and the cursor. All of it, or none.
Status apply_stock_delta(const store::StoreHandle& store, const json::Json& answer, const outbox::UidIndex& stock_index,
                         const outbox::UidIndex& recipe_index);

}  // namespace tavolin::sync
