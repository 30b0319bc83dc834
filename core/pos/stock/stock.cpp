/*
 * Keeps stock quantities in step with the ledger of movements behind them. Two paths change a
 * quantity: insert_stock_movement adds any delta and queues nothing, while
 * adjust_stock_in_transaction refuses a result below zero, raises rev and ends by queuing the item
 * through save_stock_outbox. Voiding an order uses the first path: return_voided_order_stock notes
 * the newest movement id, restocks what was sold and, for prepared goods, books waste against the
 * movements after that id. Apart from adjust_stock, the writing functions open no transaction, so
 * after a failure the caller must roll back the partial writes.
 */
#include "core/pos/stock/stock.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>
#include <vector>

#include "core/pos/outbox/outbox.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/ids.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::stock {
namespace {

// Far below any quantity a recipe or a count uses, far above the error of adding a few of them.
constexpr double kQuantityNoise = 1e-9;

using OJson = nlohmann::ordered_json;

template <class T>
Status read_into(const store::Statement& stmt, int column, T& out) {
    auto v = stmt.get<T>(column);
    if (!v) return fail(std::move(v.error()));
    out = std::move(*v);
    return {};
}

}  // namespace

void to_json(OJson& j, const StockItem& item) {
    j = OJson::object();
    j["local_id"] = item.local_id;
    j["uid"] = store::or_null(item.uid);
    j["server_id"] = store::or_null(item.server_id);
    j["sku"] = store::or_null(item.sku);
    j["name"] = item.name;
    j["unit"] = item.unit;
    j["qty_on_hand"] = item.qty_on_hand;
    j["low_threshold"] = store::or_null(item.low_threshold);
    j["unit_cost_cents"] = item.unit_cost_cents;
    j["rev"] = item.rev;
    j["source"] = item.source;
    j["updated_at"] = item.updated_at;
}

std::string stock_item_not_found(std::int64_t local_id) { return fmt::format("stok kalemi bulunamadi: {}", local_id); }

// The numbers are positions in kStockItemColumns, so 6 is qty_on_hand, and a new column has to be
// added in both places.
Result<StockItem> read_stock_item(const store::Statement& row) {
    StockItem item;
    // The && chain stops at the first column that cannot be read, which leaves that column's error
    // in s.
    Status s;
    (void)((s = read_into(row, 0, item.local_id)) && (s = read_into(row, 1, item.uid)) &&
           (s = read_into(row, 2, item.server_id)) && (s = read_into(row, 3, item.sku)) &&
           (s = read_into(row, 4, item.name)) && (s = read_into(row, 5, item.unit)) &&
           (s = read_into(row, 6, item.qty_on_hand)) && (s = read_into(row, 7, item.low_threshold)) &&
           (s = read_into(row, 8, item.unit_cost_cents)) && (s = read_into(row, 9, item.rev)) &&
           (s = read_into(row, 10, item.source)) && (s = read_into(row, 11, item.updated_at)));
    if (!s) return fail(std::move(s.error()));
    return item;
}

Result<StockItem> stock_item_row(Connection& conn, std::int64_t local_id) {
    auto stmt =
        conn.prepare(fmt::format("SELECT {} FROM stock_items WHERE local_id = ?1 AND deleted = 0", kStockItemColumns));
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(local_id); !b) return fail(std::move(b.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(stock_item_not_found(local_id));
    return read_stock_item(*stmt);
}

// The two statements belong together: if the second fails, the ledger row is already written and
// only the caller's rollback removes it.
Status insert_stock_movement(Connection& conn, std::int64_t stock_item_id, double delta, std::string_view reason,
                             std::optional<std::string_view> ref_order_uid, std::string_view created_at) {
    if (auto s =
            conn.execute("INSERT INTO stock_movements (uid, stock_item_id, delta, reason, ref_order_uid, created_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                         new_uid(), stock_item_id, delta, reason, ref_order_uid, created_at);
        !s) {
        return s;
    }
    // The addition happens inside the statement, so it starts from the stored quantity and not
    // from one read earlier. Deleted items are moved as well.
    return conn.execute("UPDATE stock_items SET qty_on_hand = qty_on_hand + ?2 WHERE local_id = ?1", stock_item_id,
                        delta);
}

// Sales are negative and voids positive, so the sum is what is still out. Sales of -2 and -3 sum
// to -5 and give one void of +5; a later call then finds 0 and skips the item.
Status restock_voided_order(Connection& conn, std::string_view order_uid, SysTime now) {
    const std::string at = format_rfc3339(now);
    // Every group is read before the first write: the writes add to the rows being summed.
    auto taken = conn.query_rows<std::int64_t, double>(
        "SELECT stock_item_id, COALESCE(SUM(delta), 0) FROM stock_movements "
        "WHERE ref_order_uid = ?1 AND reason IN ('sale', 'void') GROUP BY stock_item_id ORDER BY stock_item_id",
        order_uid);
    if (!taken) return fail(std::move(taken.error()));
    for (const auto& [item, sum] : *taken) {
        if (sum == 0) continue;
        if (auto s = insert_stock_movement(conn, item, -sum, "void", order_uid, at); !s) return s;
    }
    return {};
}

// MAX over an empty table is NULL, which COALESCE turns into 0. As a mark the id works because
// later movements get higher ones.
Result<std::int64_t> last_stock_movement_id(Connection& conn) {
    auto id = conn.query_value<std::int64_t>("SELECT COALESCE(MAX(local_id), 0) FROM stock_movements");
    if (!id) return fail(std::move(id.error()));
    return id->value_or(0);
}

// With the mark at 10, a void of +5 stored as movement 11 gives not_wasted 5 and a waste of -5. On
// a second call that waste is also above the mark, the sum is 0 and nothing is booked.
Status waste_voided_order(Connection& conn, std::string_view order_uid, std::int64_t returned_after, SysTime now) {
    const std::string at = format_rfc3339(now);
    // Only this operation's movements: measuring against the order's first sale would waste too little for an
    // order whose lines share a stock item, and re-waste what an earlier refund returned.
    auto returned = conn.query_rows<std::int64_t, double>(
        "SELECT stock_item_id, COALESCE(SUM(CASE WHEN reason IN ('void', 'refund_restock') AND delta > 0 "
        "THEN delta WHEN reason = 'waste' THEN delta ELSE 0 END), 0) FROM stock_movements "
        "WHERE ref_order_uid = ?1 AND local_id > ?2 GROUP BY stock_item_id ORDER BY stock_item_id",
        order_uid, returned_after);
    if (!returned) return fail(std::move(returned.error()));
    for (const auto& [item, not_wasted] : *returned) {
        // Booked exactly as given back, so the pair cancels to the bit and a recipe's grams are not rounded away;
        // only the noise of summing several returns counts as nothing.
        if (!(not_wasted > kQuantityNoise)) continue;
        if (auto s = insert_stock_movement(conn, item, -not_wasted, "waste", order_uid, at); !s) return s;
    }
    return {};
}

Status return_voided_order_stock(Connection& conn, std::string_view order_uid, bool as_waste, SysTime now) {
    // Taken before the restock, because its void movements must come after the mark to be booked
    // as waste. With 10 in stock, a sale of 2 leaves 8, the void returns it to 10 and the waste
    // brings it back to 8.
    auto mark = last_stock_movement_id(conn);
    if (!mark) return fail(std::move(mark.error()));
    if (auto s = restock_voided_order(conn, order_uid, now); !s) return s;
    if (!as_waste) return {};
    return waste_voided_order(conn, order_uid, *mark, now);
}

Status save_stock_outbox(Connection& conn, std::int64_t local_id, SysTime now) {
    auto stmt = conn.prepare(
        "SELECT uid, COALESCE(rev, 1), sku, name, unit, qty_on_hand, low_threshold, COALESCE(unit_cost_cents, 0), "
        "deleted, updated_at FROM stock_items WHERE local_id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(local_id); !b) return b;
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return {};

    std::optional<std::string> uid;
    std::int64_t rev = 1;
    std::optional<std::string> sku;
    std::string name;
    std::string unit;
    std::optional<double> qty;
    std::optional<double> low;
    std::int64_t cost = 0;
    std::int64_t deleted = 0;
    std::string updated_at;
    // The positions follow this function's own SELECT and not kStockItemColumns: rev is 1 here and
    // 9 there.
    Status s;
    (void)((s = read_into(*stmt, 0, uid)) && (s = read_into(*stmt, 1, rev)) && (s = read_into(*stmt, 2, sku)) &&
           (s = read_into(*stmt, 3, name)) && (s = read_into(*stmt, 4, unit)) && (s = read_into(*stmt, 5, qty)) &&
           (s = read_into(*stmt, 6, low)) && (s = read_into(*stmt, 7, cost)) && (s = read_into(*stmt, 8, deleted)) &&
           (s = read_into(*stmt, 9, updated_at)));
    if (!s) return s;
    // The values are in locals by now, so the read can end before the UPDATE of the same row
    // below.
    stmt->reset();

    if (!uid) {
        uid = new_uid();
        // A uid that cannot be stored is sent all the same; the next change tries again.
        (void)conn.execute("UPDATE stock_items SET uid = ?2 WHERE local_id = ?1", local_id, *uid);
    }

    // An item with uid a1 at rev 7 gets a1:7. insert_stock_movement leaves rev alone, so queuing
    // after it alone would use the key of the unchanged rev again.
    const std::string key = fmt::format("{}:{}", *uid, rev);
    // nlohmann::json keeps keys in ascending byte order at every level, as the payload wants.
    nlohmann::json data = {
        {"low_threshold", store::finite_or_null<nlohmann::json>(low)},
        {"name", name},
        {"qty_on_hand", store::finite_or_null<nlohmann::json>(qty)},
        {"sku", store::or_null<nlohmann::json>(sku)},
        {"unit", unit},
        {"unit_cost_cents", cost},
    };
    nlohmann::json payload = {
        {"data", std::move(data)},  {"deleted", deleted != 0}, {"idempotency_key", key}, {"rev", rev}, {"uid", *uid},
        {"updated_at", updated_at},
    };
    return outbox::outbox_upsert(conn, "stock_item", local_id, "stock.upsert", payload.dump(), key, now);
}

Status adjust_stock_in_transaction(Connection& conn, std::int64_t local_id, double delta, std::string_view reason,
                                   SysTime now) {
    if (auto s = staff::require_stock_capability(conn); !s) return fail(std::move(s.error()));
    // The finite check is needed for NaN, which would pass the size comparison. The limit itself
    // is refused, so the delta must stay strictly between -1e9 and 1e9.
    if (!std::isfinite(delta) || std::abs(delta) >= 1e9) return fail(fmt::format("gecersiz stok farki: {}", delta));

    std::string why = trim(reason);
    if (why.empty()) why = "adjust";
    const std::string at = format_rfc3339(now);

    auto q =
        conn.query_value<double>("SELECT qty_on_hand FROM stock_items WHERE local_id = ?1 AND deleted = 0", local_id);
    if (!q) return fail(std::move(q.error()));
    if (!*q) return fail(stock_item_not_found(local_id));
    // Compared and stored on hundredths, so a count down to exactly zero is never refused by a binary fraction
    // (0.3 - 0.1 - 0.2 is not 0 in doubles).
    // Adding 0.0 turns a rounded -0.0 into 0.
    const double result = round2(**q + delta) + 0.0;
    // Written as a negated >= so that NaN is refused too. With 2 on hand a delta of -2.5 gives
    // -0.5 and is refused, while -2 gives 0 and passes.
    if (!(result >= 0)) {
        return fail(
            fmt::format("stok yetersiz — bu islem stoğu negatife düşürür (mevcut: {:.2f}, fark: {:.2f})", **q, delta));
    }
    // The guard lives in the statement too: the row changes only from the quantity the check saw.
    if (auto s = conn.execute("UPDATE stock_items SET qty_on_hand = ?3, rev = rev + 1, source = 'pos', updated_at = ?4 "
                              "WHERE local_id = ?1 AND deleted = 0 AND qty_on_hand = ?2 AND ?3 >= 0",
                              local_id, **q, result, at);
        !s) {
        return fail(std::move(s.error()));
    }
    // No matching row here means the item was not live or its quantity was no longer the one read
    // above. This has to be asked before the INSERT, which would change the count.
    if (conn.changes() == 0) return fail(stock_item_not_found(local_id));
    // Inserted directly, since insert_stock_movement would add the delta to the quantity a second
    // time. With no order uid the row stays out of the sums that undo an order.
    if (auto s =
            conn.execute("INSERT INTO stock_movements (uid, stock_item_id, delta, reason, ref_order_uid, created_at) "
                         "VALUES (?1, ?2, ?3, ?4, NULL, ?5)",
                         new_uid(), local_id, delta, why, at);
        !s) {
        return fail(std::move(s.error()));
    }
    return save_stock_outbox(conn, local_id, now);
}

Result<StockItem> adjust_stock(Connection& conn, std::int64_t local_id, double delta, std::string_view reason,
                               SysTime now) {
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    if (auto s = adjust_stock_in_transaction(conn, local_id, delta, reason, now); !s) return fail(std::move(s.error()));
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return stock_item_row(conn, local_id);
}

}  // namespace tavolin::stock
