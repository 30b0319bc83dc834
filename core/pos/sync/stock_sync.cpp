/*
 * Exchanges stock items, recipe lines and stock movements with the cloud, one request per round:
 * local changes go up, head-office changes and a new cursor come back. Each round reads what to
 * send under the store lock, lets go of it for the HTTP call, and takes it again to write the
 * answer in one transaction. The uids collected from the sent batches tie the cloud's verdicts to
 * the outbox rows. The stored cursor links the rounds, as each request sends it as `since`. Full
 * batches start another round, up to a fixed number.
 */
#include "core/pos/sync/stock_sync.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/config/logging.hpp"
#include "core/pos/store/disk_sync.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/pos/sync/domain_exchange.hpp"
#include "core/pos/sync/lenient_json.hpp"
#include "core/pos/sync/menu_links.hpp"
#include "core/pos/sync/sync_client.hpp"

namespace tavolin::sync {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::sync";

using store::Connection;

constexpr std::string_view kRecipeKind = "recipe";
constexpr std::string_view kBundleKind = "bundle";

// What one exchange sends, read under one hold of the lock.
struct Outgoing {
    std::int64_t since = 0;
    std::vector<outbox::OutboxBatchRow> stock;
    std::vector<outbox::OutboxBatchRow> recipes;
    json::Json movements = json::Json::array();

    // One list at its limit is enough, since the limit may have cut off further rows. A list that
    // holds exactly the limit and nothing more also counts as full and costs one extra round.
    [[nodiscard]] bool full() const {
        return static_cast<std::int64_t>(stock.size()) == outbox::kBatchLimit ||
               static_cast<std::int64_t>(recipes.size()) == outbox::kBatchLimit ||
               static_cast<std::int64_t>(movements.size()) == kMovementBatch;
    }
};

// Only movements of items the cloud knows by uid: the others cannot be matched there.
Result<json::Json> unsent_movements(Connection& conn) {
    // Lowest local_id first. A row stays in this selection until mark_movements sets its
    // synced_at, so an unconfirmed movement is sent again.
    auto rows = conn.query_rows<std::optional<std::string>, std::string, std::optional<double>, std::string,
                                std::optional<std::string>, std::string>(
        "SELECT m.uid, s.uid, m.delta, m.reason, m.ref_order_uid, m.created_at FROM stock_movements m "
        "JOIN stock_items s ON s.local_id = m.stock_item_id "
        "WHERE m.synced_at IS NULL AND s.uid IS NOT NULL ORDER BY m.local_id LIMIT ?1",
        kMovementBatch);
    if (!rows) return fail(std::move(rows.error()));
    json::Json movements = json::Json::array();
    for (auto& [uid, item_uid, delta, reason, ref_order_uid, created_at] : *rows) {
        movements.push_back({
            {"uid", store::or_null<json::Json>(uid)},
            {"stock_item_uid", std::move(item_uid)},
            // JSON has no infinity: such a delta goes as null rather than failing the whole request.
            {"delta", store::finite_or_null<json::Json>(delta)},
            {"reason", std::move(reason)},
            {"ref_order_uid", store::or_null<json::Json>(ref_order_uid)},
            {"created_at", std::move(created_at)},
        });
    }
    return movements;
}

Result<Outgoing> read_outgoing(Connection& conn) {
    Outgoing out;
    out.since = read_cursor(conn, "stock_cursor");
    auto stock = outbox::pending_outbox_batch(conn, "stock.upsert");
    if (!stock) return fail(std::move(stock.error()));
    out.stock = std::move(*stock);
    auto recipes = outbox::pending_outbox_batch(conn, "recipe.upsert");
    if (!recipes) return fail(std::move(recipes.error()));
    out.recipes = std::move(*recipes);
    auto movements = unsent_movements(conn);
    if (!movements) return fail(std::move(movements.error()));
    out.movements = std::move(*movements);
    return out;
}

// Marks just the uids the cloud names in its answer. A null `taken` means there is no such list,
// and the movements sent stay unsent for the next exchange.
Status mark_movements(Connection& conn, const json::Json* taken) {
    if (taken == nullptr) return {};
    // The synced_at condition keeps the first confirmation time when a uid is listed twice or was
    // confirmed before.
    auto stmt = conn.prepare("UPDATE stock_movements SET synced_at = ?2 WHERE uid = ?1 AND synced_at IS NULL");
    if (!stmt) return fail(std::move(stmt.error()));
    const std::string now = now_rfc3339();
    for (const json::Json& uid : *taken) {
        if (!uid.is_string()) continue;
        stmt->reset();
        if (auto b = stmt->bind_all(uid.get_ref<const std::string&>(), now); !b) return b;
        if (auto s = stmt->run(); !s) return s;
    }
    return {};
}

// The columns of one head-office stock item, read as the cloud may send them.
struct StockItemDelta {
    std::string uid;
    std::int64_t rev = 1;
    bool deleted = false;
    std::optional<std::int64_t> server_id;
    std::optional<std::string> sku;
    std::string name;
    std::string unit;
    double qty_on_hand = 0;
    std::optional<double> low_threshold;
    std::optional<std::int64_t> unit_cost_cents;
};

// The uid, rev, deleted flag and server id come from the element itself, the other columns from
// its data part. A missing rev counts as 1, the same value a stored row without one is compared
// with.
StockItemDelta read_stock_item(const json::Json& element) {
    StockItemDelta item;
    item.uid = outbox::json_str(element, "uid");
    item.rev = json_i64(json_member(element, "rev")).value_or(1);
    item.deleted = json_bool(element, "deleted", false);
    item.server_id = json_i64(json_member(element, "server_id"));
    const json::Json& data = json_data_of(element);
    item.sku = json_opt_string(json_member(data, "sku"));
    item.name = outbox::json_str(data, "name");
    item.unit = outbox::json_str(data, "unit");
    if (item.unit.empty()) item.unit = "adet";
    item.qty_on_hand = json_f64(data, "qty_on_hand");
    // Numbers only: a threshold sent as text, even of digits, is none.
    const json::Json* low = json_member(data, "low_threshold");
    if (low != nullptr && low->is_number()) item.low_threshold = low->get<double>();
    item.unit_cost_cents = json_i64(json_member(data, "unit_cost_cents"));
    return item;
}

// One head-office stock item: a lower rev than the stored one changes nothing, an equal or higher one overwrites.
Status apply_stock_item(Connection& conn, const json::Json& element) {
    const StockItemDelta item = read_stock_item(element);
    // The uid is the key for matching, so an element without one is skipped and the rest of the
    // list goes on.
    if (item.uid.empty()) return {};
    const std::string now = now_rfc3339();
    auto found = conn.query_rows<std::int64_t, std::int64_t>(
        "SELECT local_id, COALESCE(rev, 1) FROM stock_items WHERE uid = ?1", item.uid);
    if (!found) return fail(std::move(found.error()));
    if (found->empty()) {
        // An item that arrives already deleted is inserted too, with its flag, so that its rev is
        // there to hold off later elements with a lower one.
        return conn.execute(
            "INSERT INTO stock_items (uid, rev, deleted, server_id, sku, name, unit, qty_on_hand, low_threshold, "
            "unit_cost_cents, source, updated_at, tenant_id) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'platform', ?11, 0)",
            item.uid, item.rev, item.deleted, item.server_id, item.sku, item.name, item.unit, item.qty_on_hand,
            item.low_threshold, item.unit_cost_cents.value_or(0), now);
    }
    const auto [local_id, stored_rev] = found->front();
    // With a stored rev of 5, a 4 stops here, while 5 and 6 go on to the update. Letting the equal
    // one through means a delta received twice writes the same values again.
    if (item.rev < stored_rev) return {};
    // Cost and server id keep their stored values when the element has none, but sku and
    // low_threshold become null, so clearing them at the head office reaches this store. The
    // quantity is replaced, not added to.
    return conn.execute(
        "UPDATE stock_items SET sku = ?2, name = ?3, unit = ?4, qty_on_hand = ?5, low_threshold = ?6, rev = ?7, "
        "source = 'platform', updated_at = ?8, deleted = ?9, unit_cost_cents = COALESCE(?10, unit_cost_cents), "
        "server_id = COALESCE(?11, server_id) WHERE local_id = ?1",
        local_id, item.sku, item.name, item.unit, item.qty_on_hand, item.low_threshold, item.rev, now, item.deleted,
        item.unit_cost_cents, item.server_id);
}

// Every line of the list written when both its ends are here, parked under `kind` otherwise.
Status apply_lines(Connection& conn, const json::Json* list, std::string_view kind,
                   Result<LinkResult> (*apply)(Connection&, const json::Json&)) {
    if (list == nullptr) return {};
    for (const json::Json& element : *list) {
        auto result = apply(conn, element);
        if (!result) return fail(std::move(result.error()));
        const std::string uid = outbox::json_str(element, "uid");
        if (*result == LinkResult::applied) {
            // An older parked copy of the same line must go, or the replay at the end of
            // apply_deltas could bring it back over the newer one.
            drop_pending_link(conn, uid);
            continue;
        }
        // Parking is not a failure: the loop goes on and the cursor still moves. The parked row is
        // then what keeps the line, since the next request asks from the new cursor.
        if (auto s = park_pending_link(conn, kind, uid, json_i64(json_member(element, "rev")).value_or(1),
                                       json_bool(element, "deleted", false), json_data_of(element));
            !s) {
            return s;
        }
    }
    return {};
}

// Items are written before the recipe lines, so a line can find an item that came in the same
// answer. The replay comes last, once this answer's items, recipes and bundles have been handled,
// and tries the parked lines of both kinds again.
Status apply_deltas(Connection& conn, const json::Json& delta) {
    if (const json::Json* items = json_array_member(delta, "stock_items")) {
        for (const json::Json& element : *items) {
            if (auto s = apply_stock_item(conn, element); !s) return s;
        }
    }
    if (auto s = apply_lines(conn, json_array_member(delta, "recipes"), kRecipeKind, &apply_recipe); !s) return s;
    if (auto s = apply_lines(conn, json_array_member(delta, "menu_item_bundles"), kBundleKind, &apply_bundle); !s) {
        return s;
    }
    constexpr std::array<std::string_view, 2> kReplayed = {kRecipeKind, kBundleKind};
    return replay_pending_links(conn, kReplayed);
}

// Handles the verdicts on sent rows, then the confirmed movements, the delta and the cursor. The
// first failing write ends it, and with the cursor last it cannot run ahead of a delta that was
// not fully handled.
Status apply_stock_answer(Connection& conn, const json::Json& answer, const outbox::UidIndex& stock_index,
                          const outbox::UidIndex& recipe_index) {
    if (auto s =
            mark_by_verdicts(conn, json_array_member(answer, "stock_applied"), stock_index, ConflictVerdict::taken);
        !s) {
        return s;
    }
    if (auto s =
            mark_by_verdicts(conn, json_array_member(answer, "recipe_applied"), recipe_index, ConflictVerdict::taken);
        !s) {
        return s;
    }
    if (auto s = mark_movements(conn, json_array_member(answer, "movements_applied")); !s) return s;
    if (const json::Json* delta = json_member(answer, "delta")) {
        if (auto s = apply_deltas(conn, *delta); !s) return s;
    }
    // An answer without a cursor leaves the stored one, and the next request sends the same
    // `since` again.
    if (const auto cursor = json_i64(json_member(answer, "next_cursor"))) {
        return store::meta_set(conn, "stock_cursor", std::to_string(*cursor));
    }
    return {};
}

}  // namespace

Status apply_stock_delta(const store::StoreHandle& store, const json::Json& whole, const outbox::UidIndex& stock_index,
                         const outbox::UidIndex& recipe_index) {
    const json::Json& answer = answer_data(whole);
    // Without a disk sync: an answer lost in a power cut is lost with its cursor, and the next pass asks again.
    return store.with_unit([&](Connection& c) {
        return store::transaction_without_disk_sync(
            c, [&](Connection& conn) { return apply_stock_answer(conn, answer, stock_index, recipe_index); });
    });
}

Status sync_stock(const store::StoreHandle& store, const config::Config& config) {
    const auto call = CloudCall::open(config);
    if (!call) return {};
    for (int pass = 1;; ++pass) {
        auto out = store.with_unit([](Connection& conn) { return read_outgoing(conn); });
        if (!out) return fail(std::move(out.error()));
        // Taken here because full() counts the movements, and they are moved out of `out` into the
        // body below.
        const bool full = out->full();
        const json::Json body = {{"since", out->since},
                                 {"stock_changes", outbox::batch_payloads(out->stock)},
                                 {"recipe_changes", outbox::batch_payloads(out->recipes)},
                                 {"movements", std::move(out->movements)}};
        auto answer = post_exchange(*call, kStockSyncPath, body, "stok sync hatasi");
        if (!answer) return fail(std::move(answer.error()));
        // Neither an answer nor an error: nothing is marked and the cursor stays, so the same rows
        // are still waiting for a later pass.
        if (!*answer) return {};
        if (auto s = apply_stock_delta(store, **answer, outbox::collect_uids(out->stock),
                                       outbox::collect_uids(out->recipes));
            !s) {
            return s;
        }
        // The count ends the loop even when the batches stay full, as they would if the cloud
        // confirmed nothing and the same rows were read each round.
        if (!full || pass >= kStockExchangesPerPass) return {};
        log::debug(kLogTarget, "sync_stock: pass {} drain edildi, devam ediliyor", pass);
    }
}

}  // namespace tavolin::sync
