#pragma once

// Stock items and the append-only ledger of their movements. Every movement is written in the same unit of work
// as the change of the item's quantity by the same delta.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::stock {

using store::Connection;

// A live stock item as the commands return it.
struct StockItem {
    std::int64_t local_id = 0;
    std::optional<std::string> uid;
    std::optional<std::int64_t> server_id;
    std::optional<std::string> sku;
    std::string name;
    std::string unit;
    double qty_on_hand = 0;
    std::optional<double> low_threshold;
    std::int64_t unit_cost_cents = 0;
    std::int64_t rev = 1;
    std::string source;
    std::string updated_at;

    friend bool operator==(const StockItem&, const StockItem&) = default;
};

void to_json(nlohmann::ordered_json& j, const StockItem& item);

// "stok kalemi bulunamadi: <id>".
std::string stock_item_not_found(std::int64_t local_id);

// The columns of a StockItem in the order of its fields, for the queries that read whole items.
inline constexpr std::string_view kStockItemColumns =
    "local_id, uid, server_id, sku, name, unit, qty_on_hand, low_threshold, unit_cost_cents, rev, source, "
    "updated_at";

// The current row of a query that selects kStockItemColumns first.
Result<StockItem> read_stock_item(const store::Statement& row);

// The live item, or "stok kalemi bulunamadi: <id>".
Result<StockItem> stock_item_row(Connection& conn, std::int64_t local_id);

// Writes one ledger row and moves the item's quantity by the delta, in the caller's unit of work. No bound: a sale
// may take the quantity below zero. Nothing is queued for the cloud and the item's rev is left alone.
Status insert_stock_movement(Connection& conn, std::int64_t stock_item_id, double delta, std::string_view reason,
                             std::optional<std::string_view> ref_order_uid, std::string_view created_at);

// Gives back, per stock item, what the order's "sale" movements took and no "void" movement has given back yet,
// as "void" movements: afterwards the order's sales and voids sum to zero, so a second call writes nothing.
// Runs in the caller's transaction.
Status restock_voided_order(Connection& conn, std::string_view order_uid,
                            SysTime now = std::chrono::system_clock::now());

// The id of the ledger's newest movement (0 for an empty ledger): taken before an operation gives stock back, it
// tells that operation's movements from every earlier one.
Result<std::int64_t> last_stock_movement_id(Connection& conn);

// Books as "waste", per stock item, what the order's "void" and "refund_restock" movements after `returned_after`
// gave back and no "waste" movement after it has taken yet (exactly, not rounded): the quantity the operation
// that began at that mark has just given back, however many sale movements the order has. Earlier returns are
// never wasted again, and a second call writes nothing. Runs in the caller's transaction.
Status waste_voided_order(Connection& conn, std::string_view order_uid, std::int64_t returned_after,
                          SysTime now = std::chrono::system_clock::now());

// The stock of a voided order: restock_voided_order, then, when the goods were already prepared, waste of exactly
// what it gave back, so that the stock stays where the sale left it and the waste is recorded. Runs in the
// caller's transaction.
Status return_voided_order_stock(Connection& conn, std::string_view order_uid, bool as_waste,
                                 SysTime now = std::chrono::system_clock::now());

// Queues the item's current values (live or deleted) as its stock.upsert outbox row, giving it a uid first when it
// has none. An id without a row queues nothing. Runs in the caller's transaction.
Status save_stock_outbox(Connection& conn, std::int64_t local_id, SysTime now = std::chrono::system_clock::now());

// Moves a live item by the delta in a transaction of its own, refusing a result below zero, and returns the item
// after the change. A blank reason is recorded as "adjust". The caller must not have a transaction open.
Result<StockItem> adjust_stock(Connection& conn, std::int64_t local_id, double delta, std::string_view reason,
                               SysTime now = std::chrono::system_clock::now());

// adjust_stock's checks and writes in the caller's transaction, which a refusal leaves for the caller to roll back.
Status adjust_stock_in_transaction(Connection& conn, std::int64_t local_id, double delta, std::string_view reason,
                                   SysTime now = std::chrono::system_clock::now());

}  // namespace tavolin::stock
