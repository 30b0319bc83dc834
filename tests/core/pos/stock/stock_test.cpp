/*
 * Exercises the stock functions against the fixture's database: ledger movements, manual
 * adjustments, the item row as JSON, the sync queue payload, and the return and waste of a voided
 * order's goods. Tests put rows in with plain SQL or a movement insert, call the function under
 * test, then read the tables back, so what was stored is checked as well as what was returned. The
 * voided-order tests note the highest movement id before a call and look only at rows above it.
 * Timestamps are fixed, which lets written times be compared exactly.
 */
#include "core/pos/stock/stock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/util/ids.hpp"
#include "tests/core/pos/stock/stock_fixture.hpp"

namespace tavolin::stock {
namespace {

using store::testing::at;

// Seeding and read-back helpers that go straight to the tables, so an expectation does not lean on
// the code it checks. The readers do not filter on deleted and are keyed by the item's local_id.
class StockStore : public testing::StockFixture {
protected:
    // Leaves rev, source and low_threshold to the column defaults, which the tests expect to be 1,
    // 'pos' and null. Without a uid the column is null; that is how a test gets an item whose uid
    // must still be assigned.
    std::int64_t add_item(double qty, bool deleted = false, std::optional<std::string> uid = std::nullopt) {
        sql("INSERT INTO stock_items (uid, name, unit, qty_on_hand, updated_at, deleted) "
            "VALUES (?1, 'Ekmek', 'adet', ?2, '2026-03-01T08:00:00+00:00', ?3)",
            uid, qty, deleted ? 1 : 0);
        // Must directly follow the insert: the connection reports the rowid of its latest insert,
        // whatever the table.
        return conn().last_insert_rowid();
    }
    double qty(std::int64_t id) { return one<double>("SELECT qty_on_hand FROM stock_items WHERE local_id = ?1", id); }
    std::int64_t rev(std::int64_t id) {
        return one<std::int64_t>("SELECT rev FROM stock_items WHERE local_id = ?1", id);
    }
    std::int64_t movements(std::int64_t id) {
        return one<std::int64_t>("SELECT COUNT(*) FROM stock_movements WHERE stock_item_id = ?1", id);
    }
    // Counts synced and pending rows alike, so a result of 1 also shows that a later save added no
    // second row.
    std::int64_t queued(std::int64_t id) {
        return one<std::int64_t>(
            "SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'stock_item' AND entity_local_id = ?1", id);
    }
    // Reads the pending row only, and relies on there being at most one of them for an item.
    std::string payload(std::int64_t id) {
        return one<std::string>(
            "SELECT payload_json FROM sync_queue WHERE entity_type = 'stock_item' AND entity_local_id = ?1 "
            "AND synced_at IS NULL",
            id);
    }

    // Later than the 08:00 of add_item and the 10:00 of the seeded movements, so a stored time
    // tells which step wrote it.
    const SysTime now_ = at("2026-03-01T12:30:00+00:00");
};

// The item starts at 1, falls to -1.5 with the sale and ends at -1.0 after the refund. Unlike
// adjust_stock, a movement insert has no negative-stock guard and changes no field of the item but
// its quantity, as the unchanged rev and updated_at show.
TEST_F(StockStore, MovementWritesLedgerAndQuantityOnly) {
    const auto id = add_item(1);
    ASSERT_TRUE(insert_stock_movement(conn(), id, -2.5, "sale", "order-uid-1", "2026-03-01T10:00:00+00:00"));
    ASSERT_TRUE(insert_stock_movement(conn(), id, 0.5, "refund_restock", std::nullopt, "2026-03-01T11:00:00+00:00"));

    // A sale may leave the quantity below zero; rev, source and updated_at are left alone, nothing is queued.
    EXPECT_DOUBLE_EQ(qty(id), -1.0);
    EXPECT_EQ(rev(id), 1);
    EXPECT_EQ(one<std::string>("SELECT updated_at FROM stock_items WHERE local_id = ?1", id),
              "2026-03-01T08:00:00+00:00");
    EXPECT_EQ(queued(id), 0);

    // Ordered by local_id, so the first step yields the sale and the second the refund.
    auto stmt = conn().prepare(
        "SELECT uid, delta, reason, ref_order_uid, created_at, synced_at FROM stock_movements "
        "WHERE stock_item_id = ?1 ORDER BY local_id");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_all(id));
    ASSERT_TRUE(*stmt->step());
    const auto first_uid = *stmt->get<std::string>(0);
    EXPECT_TRUE(is_uuid(first_uid));
    // In the 8-4-4-4-12 text form, index 14 is the first digit of the third group, where a UUID
    // keeps its version; 4 is the random kind.
    EXPECT_EQ(first_uid[14], '4');
    EXPECT_DOUBLE_EQ(*stmt->get<double>(1), -2.5);
    EXPECT_EQ(*stmt->get<std::string>(2), "sale");
    EXPECT_EQ(*stmt->get<std::optional<std::string>>(3), "order-uid-1");
    EXPECT_EQ(*stmt->get<std::string>(4), "2026-03-01T10:00:00+00:00");
    // A new movement starts out unsynced.
    EXPECT_TRUE(stmt->is_null(5));
    ASSERT_TRUE(*stmt->step());
    // Each movement gets its own uid. The refund was passed no order, so its ref_order_uid is null
    // and not an empty string.
    EXPECT_NE(*stmt->get<std::string>(0), first_uid);
    EXPECT_TRUE(stmt->is_null(3));
}

// Runs accepted and refused adjustments through one table. The guard judges the resulting quantity
// after rounding to hundredths, not the direction of the change: -3 + 2 is refused because -1 is
// still below zero, while -3 + 3 passes.
TEST_F(StockStore, AdjustmentsAndTheNegativeStockGuard) {
    struct Case {
        std::string_view name;
        double start;
        double delta;
        std::string_view reason;
        std::optional<double> want_qty;  // none: refused
        std::string_view want;           // the recorded reason, or the refusal
    };
    // 5 - 5.01 is -0.01, a whole hundredth below zero, so it is refused, while a binary leftover
    // far smaller than that counts as zero. A reason that is empty after trimming is recorded as
    // "adjust". The last row adds 0.004 to 1 and the item stays at 1.0.
    const std::vector<Case> cases = {
        {"down to exactly zero", 5, -5, "cikis", 0.0, "cikis"},
        {"one cent too far", 5, -5.01, "cikis", std::nullopt,
         "stok yetersiz — bu islem stoğu negatife düşürür (mevcut: 5.00, fark: -5.01)"},
        // 0.3 - (0.1 + 0.2) is -5.6e-17 in doubles: zero on hundredths.
        {"binary fraction to zero", 0.3, -(0.1 + 0.2), "", 0.0, "adjust"},
        {"blank reason", 2.5, 1.25, "   ", 3.75, "adjust"},
        {"reason trimmed", 1, 2, "  giris\t", 3.0, "giris"},
        {"sold below zero, not enough back", -3, 2, "giris", std::nullopt,
         "stok yetersiz — bu islem stoğu negatife düşürür (mevcut: -3.00, fark: 2.00)"},
        {"sold below zero, back to zero", -3, 3, "giris", 0.0, "giris"},
        {"stored on hundredths", 1, 0.004, "giris", 1.0, "giris"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new item for every case, so its rev starts at 1 and its movement and queue counts at
        // 0.
        const auto id = add_item(c.start);
        auto got = adjust_stock(conn(), id, c.delta, c.reason, now_);
        if (!c.want_qty) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), c.want);
            // Nothing of the refused adjustment remains.
            EXPECT_DOUBLE_EQ(qty(id), c.start);
            EXPECT_EQ(rev(id), 1);
            EXPECT_EQ(movements(id), 0);
            EXPECT_EQ(queued(id), 0);
            continue;
        }
        ASSERT_TRUE(got) << got.error().full();
        // Exact comparison is intended here: the stored quantity is rounded to hundredths, so no
        // tolerance is needed.
        EXPECT_EQ(got->qty_on_hand, *c.want_qty);
        // -0.0 compares equal to 0.0, so the line above cannot catch it. A tiny negative sum such
        // as -5.6e-17 can round to -0.0, which would then show a minus sign when printed.
        EXPECT_FALSE(std::signbit(got->qty_on_hand));
        EXPECT_EQ(got->rev, 2);
        EXPECT_EQ(got->source, "pos");
        EXPECT_EQ(got->updated_at, "2026-03-01T12:30:00+00:00");
        EXPECT_EQ(qty(id), *c.want_qty);
        EXPECT_EQ(movements(id), 1);
        EXPECT_EQ(one<std::string>("SELECT reason FROM stock_movements WHERE stock_item_id = ?1", id), c.want);
        // The ledger keeps the delta as it was given even when the item's quantity is rounded:
        // 0.004 stays in the movement although the item remains at 1.0.
        EXPECT_DOUBLE_EQ(one<double>("SELECT delta FROM stock_movements WHERE stock_item_id = ?1", id), c.delta);
        EXPECT_EQ(one<std::string>("SELECT created_at FROM stock_movements WHERE stock_item_id = ?1", id),
                  "2026-03-01T12:30:00+00:00");
        EXPECT_EQ(queued(id), 1);
        // add_item left the uid null, so the adjustment itself must have assigned one. The queue
        // key joins that uid to the new revision, here 2.
        ASSERT_TRUE(got->uid);
        EXPECT_EQ(one<std::string>("SELECT idempotency_key FROM sync_queue WHERE entity_local_id = ?1", id),
                  *got->uid + ":2");
    }
}

// Refusals that come before the stock guard: no usable item, a delta that is not a finite number
// or is out of range, and a missing permission.
TEST_F(StockStore, AdjustmentRefusals) {
    const auto live = add_item(4);
    const auto gone = add_item(4, true);
    struct Case {
        std::string_view name;
        std::int64_t id;
        double delta;
        std::string want;
    };
    // A deleted item gives the same message as one that never existed. The -1e9 row would also
    // take the quantity far below zero; getting the message about the delta shows that its range
    // is checked first.
    const std::vector<Case> cases = {
        {"deleted item", gone, 1, fmt::format("stok kalemi bulunamadi: {}", gone)},
        {"missing item", 999, 1, "stok kalemi bulunamadi: 999"},
        {"not a number", live, std::numeric_limits<double>::quiet_NaN(), "gecersiz stok farki: nan"},
        {"infinite", live, std::numeric_limits<double>::infinity(), "gecersiz stok farki: inf"},
        {"too large", live, -1e9, "gecersiz stok farki: -1000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = adjust_stock(conn(), c.id, c.delta, "giris", now_);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), c.want);
    }
    // Just inside the range. The limit is on the delta and not on the result: 4 + 999999999 is
    // above 1e9 and is still accepted. This is the one change that takes rev to 2.
    EXPECT_TRUE(adjust_stock(conn(), live, 999999999.0, "giris", now_));

    // With the permission off, an adjustment that is otherwise valid must be refused.
    put("cap_stock", "0");
    auto denied = adjust_stock(conn(), live, 1, "giris", now_);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().message(), "Bu işlem için yetkiniz yok (stok yönetimi kapalı)");
    // Still 2: neither the refused deltas nor the denied call raised the revision.
    EXPECT_EQ(rev(live), 2);
}

// Compares the whole dump as text. ordered_json keeps keys in the order they were added, so this
// fixes the key order as well as the values. The local_id of 1 relies on the table being empty at
// the start.
TEST_F(StockStore, ItemRowAsJson) {
    sql("INSERT INTO stock_items (uid, server_id, sku, name, unit, qty_on_hand, low_threshold, unit_cost_cents, rev, "
        "source, updated_at) VALUES ('u-1', 77, 'EK-1', 'Ekmek', 'adet', 12.5, 3, 450, 4, 'csv', "
        "'2026-03-01T08:00:00+00:00')");
    const auto id = conn().last_insert_rowid();
    auto item = stock_item_row(conn(), id);
    ASSERT_TRUE(item) << item.error().full();
    EXPECT_EQ(nlohmann::ordered_json(*item).dump(),
              R"({"local_id":1,"uid":"u-1","server_id":77,"sku":"EK-1","name":"Ekmek","unit":"adet",)"
              R"("qty_on_hand":12.5,"low_threshold":3.0,"unit_cost_cents":450,"rev":4,"source":"csv",)"
              R"("updated_at":"2026-03-01T08:00:00+00:00"})");

    // Unset columns must come back as empty optionals, not as 0 or an empty text, while source has
    // a default.
    const auto bare = add_item(0);
    auto nulls = stock_item_row(conn(), bare);
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->uid, std::nullopt);
    EXPECT_EQ(nulls->low_threshold, std::nullopt);
    EXPECT_EQ(nulls->source, "pos");
}

// Follows one item through several saves. The first save assigns the uid, later ones keep it, and
// as long as the queue row is pending it is rewritten in place instead of a new one being added.
TEST_F(StockStore, OutboxPayloadGivesAUidOnceAndCollapsesPendingRows) {
    const auto id = add_item(2);
    ASSERT_TRUE(save_stock_outbox(conn(), id, now_));
    const auto uid = one<std::optional<std::string>>("SELECT uid FROM stock_items WHERE local_id = ?1", id);
    ASSERT_TRUE(uid && is_uuid(*uid));
    // Doubled braces are literal braces to fmt, and {0} puts the same uid in both places.
    // Assigning the uid does not count as a change: rev stays 1 and updated_at is still the item's
    // own 08:00, not now_.
    EXPECT_EQ(payload(id), fmt::format(R"({{"data":{{"low_threshold":null,"name":"Ekmek","qty_on_hand":2.0,)"
                                       R"("sku":null,"unit":"adet","unit_cost_cents":0}},"deleted":false,)"
                                       R"("idempotency_key":"{0}:1","rev":1,"uid":"{0}",)"
                                       R"("updated_at":"2026-03-01T08:00:00+00:00"}})",
                                       *uid));

    // Unchanged: still one pending row. Changed: the same row carries the new revision; the uid stays.
    ASSERT_TRUE(save_stock_outbox(conn(), id, now_));
    EXPECT_EQ(queued(id), 1);
    ASSERT_TRUE(adjust_stock(conn(), id, 1, "giris", now_));
    EXPECT_EQ(queued(id), 1);
    // The pending row's key moves on with the revision, from uid:1 to uid:2, so the changed
    // content does not travel under the old key.
    EXPECT_EQ(one<std::string>("SELECT idempotency_key FROM sync_queue WHERE entity_local_id = ?1", id), *uid + ":2");
    auto body = nlohmann::json::parse(payload(id));
    EXPECT_EQ(body["uid"], *uid);
    EXPECT_EQ(body["rev"], 2);
    EXPECT_EQ(body["data"]["qty_on_hand"], 3.0);

    // A deleted row is still queued, with deleted true; an id without a row queues nothing.
    sql("UPDATE stock_items SET deleted = 1, rev = 3 WHERE local_id = ?1", id);
    ASSERT_TRUE(save_stock_outbox(conn(), id, now_));
    EXPECT_EQ(nlohmann::json::parse(payload(id))["deleted"], true);
    ASSERT_TRUE(save_stock_outbox(conn(), 999, now_));
    EXPECT_EQ(queued(999), 0);
}

// JSON has no way to write an infinity, so such values go out as null and the payload stays
// parseable. adjust_stock refuses an infinite delta, hence the direct UPDATE. The key also shows
// that a uid already present is kept.
TEST_F(StockStore, NonFiniteQuantitiesAreSentAsNull) {
    const auto id = add_item(1, false, "u-inf");
    sql("UPDATE stock_items SET qty_on_hand = ?2, low_threshold = ?3 WHERE local_id = ?1", id,
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity());
    ASSERT_TRUE(save_stock_outbox(conn(), id, now_));
    auto body = nlohmann::json::parse(payload(id));
    EXPECT_TRUE(body["data"]["qty_on_hand"].is_null());
    EXPECT_TRUE(body["data"]["low_threshold"].is_null());
    EXPECT_EQ(body["idempotency_key"], "u-inf:1");
}

// Adds an order's movement history and a way to read back only what the call under test wrote.
class VoidedOrderStock : public StockStore {
protected:
    // Stamps 10:00, unlike the 12:30 of the calls under test. An ASSERT here leaves only this
    // helper; the calling test is marked failed but runs on.
    void move(std::int64_t item, double delta, std::string_view reason, std::string_view order = "o-1") {
        ASSERT_TRUE(insert_stock_movement(conn(), item, delta, reason, order, "2026-03-01T10:00:00+00:00"));
    }
    // The movements this call wrote for the order, in order: (item, delta, reason).
    std::vector<std::tuple<std::int64_t, double, std::string>> written_since(std::int64_t after,
                                                                             std::string_view order = "o-1") {
        std::vector<std::tuple<std::int64_t, double, std::string>> out;
        auto stmt = conn().prepare(
            "SELECT stock_item_id, delta, reason, created_at FROM stock_movements "
            "WHERE local_id > ?1 AND ref_order_uid = ?2 ORDER BY local_id");
        // EXPECT with an explicit return, because ASSERT macros need a function that returns void.
        EXPECT_TRUE(stmt);
        if (!stmt) return out;
        EXPECT_TRUE(stmt->bind_all(after, order));
        while (*stmt->step()) {
            // Rows written by the call must carry its now_; a seeded row caught by mistake would
            // fail here.
            EXPECT_EQ(*stmt->get<std::string>(3), "2026-03-01T12:30:00+00:00");
            out.emplace_back(*stmt->get<std::int64_t>(0), *stmt->get<double>(1), *stmt->get<std::string>(2));
        }
        return out;
    }
    // On an empty ledger COALESCE gives 0 instead of null, and written_since then starts from the
    // first row.
    std::int64_t last_movement() {
        auto v = conn().query_value<std::int64_t>("SELECT COALESCE(MAX(local_id), 0) FROM stock_movements");
        return v && *v ? **v : 0;
    }
};

using Moves = std::vector<std::tuple<std::int64_t, double, std::string>>;

// Restocking nets the order's sale and void movements for each item and writes the opposite. Bread
// is -2 - 1 + 1 = -2, so one movement of 2 goes back; cola gets 0.25.
TEST_F(VoidedOrderStock, RestockGivesBackUnvoidedSalesOnce) {
    const auto bread = add_item(10);
    const auto cola = add_item(10);
    move(bread, -2, "sale");
    move(bread, -1, "sale");
    move(bread, 1, "void");
    move(bread, 1, "refund_restock");  // not a sale or void: not given back again here
    move(cola, -0.25, "sale");
    move(cola, -5, "sale", "other-order");

    auto mark = last_movement();
    ASSERT_TRUE(restock_voided_order(conn(), "o-1", now_));
    EXPECT_EQ(written_since(mark), (Moves{{bread, 2.0, "void"}, {cola, 0.25, "void"}}));
    // 10 - 2 - 1 + 1 (void) + 1 (refund) + 2; the other order's sale stays taken.
    EXPECT_DOUBLE_EQ(qty(bread), 11.0);
    EXPECT_DOUBLE_EQ(qty(cola), 5.0);

    // After the first call sales and voids cancel out, so a repeat finds nothing to give back. An
    // unknown order is likewise a success that writes nothing.
    mark = last_movement();
    ASSERT_TRUE(restock_voided_order(conn(), "o-1", now_));
    EXPECT_TRUE(written_since(mark).empty());
    ASSERT_TRUE(restock_voided_order(conn(), "no-such-order", now_));
    EXPECT_EQ(last_movement(), mark);
}

// Waste is the negated sum of the void and refund_restock movements written for the order after a
// given movement id. Anything up to that id belongs to earlier operations and must not be wasted
// again.
TEST_F(VoidedOrderStock, WasteBooksWhatThisOperationGaveBack) {
    using Steps = std::vector<std::pair<double, std::string_view>>;
    struct Case {
        std::string_view name;
        Steps history;   // before the operation
        Steps returned;  // written by the operation that gives stock back
        std::vector<double> want_waste;
    };
    // In the amended row the history holds a void of 3, yet only the 1 returned afterwards is
    // wasted. Sums are not rounded: 0.1 + 0.2 is booked as that exact double, and 0.004 survives
    // although an adjusted quantity is kept to hundredths.
    const std::vector<Case> cases = {
        {"full restock of one sale", {{-2, "sale"}}, {{2, "void"}}, {-2}},
        {"refund gave one back", {{-2, "sale"}}, {{1, "refund_restock"}}, {-1}},
        // Two lines sharing an ingredient: both sales come back and both are wasted.
        {"two sales of one item wasted in full", {{-1, "sale"}, {-1, "sale"}}, {{2, "void"}}, {-2}},
        {"amended from 3 to 1, then voided", {{-3, "sale"}, {3, "void"}, {-1, "sale"}}, {{1, "void"}}, {-1}},
        {"an earlier refund is not wasted again", {{-2, "sale"}, {1, "refund_restock"}}, {{1, "refund_restock"}}, {-1}},
        {"nothing given back", {{-2, "sale"}}, {}, {}},
        {"other reasons count nothing", {{-2, "sale"}}, {{5, "adjust"}}, {}},
        {"several returns wasted as their exact sum",
         {{-0.1, "sale"}, {-0.2, "sale"}},
         {{0.1, "void"}, {0.2, "void"}},
         {-(0.1 + 0.2)}},
        {"grams are not rounded away", {{-0.004, "sale"}}, {{0.004, "void"}}, {-0.004}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one database, so each needs its own order uid to keep its movements
        // apart.
        const std::string order = fmt::format("order-{}", ++n);
        const auto item = add_item(10);
        for (const auto& [delta, reason] : c.history) move(item, delta, reason, order);
        // Has to be read between the history and the returns, since it is the line that separates
        // them.
        const auto before = last_stock_movement_id(conn());
        ASSERT_TRUE(before);
        EXPECT_EQ(*before, last_movement());
        for (const auto& [delta, reason] : c.returned) move(item, delta, reason, order);
        // Same item, same reason and also after the start id: only the order uid keeps this row
        // out of the sum.
        move(item, 4, "void", "someone-else");  // another order's return is not this order's waste

        auto mark = last_movement();
        ASSERT_TRUE(waste_voided_order(conn(), order, *before, now_));
        Moves want;
        for (double d : c.want_waste) want.emplace_back(item, d, "waste");
        EXPECT_EQ(written_since(mark, order), want);

        mark = last_movement();
        // Repeated with the same start id, so the returns are still in range, but they must not be
        // booked as waste twice.
        ASSERT_TRUE(waste_voided_order(conn(), order, *before, now_));
        EXPECT_TRUE(written_since(mark, order).empty()) << "second call";
    }
}

// Runs give-back and waste as one operation. Flour goes 5 - 0.3 - 0.2 = 4.5, then back to 5.0 with
// the void; for prepared goods a waste of -0.5 follows and leaves it at 4.5.
TEST_F(VoidedOrderStock, VoidOfPreparedGoodsLeavesStockWhereTheSaleLeftIt) {
    // Two lines of one order share the flour: two sale movements of one stock item.
    for (bool as_waste : {false, true}) {
        SCOPED_TRACE(as_waste ? "prepared: waste" : "given back");
        const std::string order = as_waste ? "o-waste" : "o-back";
        const auto flour = add_item(5);
        const auto milk = add_item(5);
        move(flour, -0.3, "sale", order);
        move(flour, -0.2, "sale", order);
        move(milk, -1, "sale", order);
        const auto mark = last_movement();
        ASSERT_TRUE(return_voided_order_stock(conn(), order, as_waste, now_));
        // The void rows are written in both modes, one per item with the two flour sales summed.
        // Waste rows come after all the voids, so the ledger shows the goods as returned and then
        // lost.
        Moves want = {{flour, 0.5, "void"}, {milk, 1.0, "void"}};
        if (as_waste) {
            want.emplace_back(flour, -0.5, "waste");
            want.emplace_back(milk, -1.0, "waste");
        }
        EXPECT_EQ(written_since(mark, order), want);
        // Repeated adding of values such as 0.3 may leave a rounding error, hence the tolerance.
        EXPECT_NEAR(qty(flour), as_waste ? 4.5 : 5.0, 1e-9);
        EXPECT_NEAR(qty(milk), as_waste ? 4.0 : 5.0, 1e-9);

        // The stock of a voided order is given back (and wasted) once.
        const auto again = last_movement();
        ASSERT_TRUE(return_voided_order_stock(conn(), order, as_waste, now_));
        EXPECT_TRUE(written_since(again, order).empty());
    }
}

TEST_F(StockStore, CountToZeroAfterFractionalSales) {
    // 1 - 0.3 - 0.3 - 0.3 is 0.10000000000000003 in doubles; counting the 0.10 on the shelf away must be accepted.
    const auto id = add_item(1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(insert_stock_movement(conn(), id, -0.3, "sale", "o-1", "2026-03-01T10:00:00+00:00"));
    }
    // Makes sure the leftover really is there; with an exact 0.1 the test would prove nothing. It
    // also shows that movements do not round the item's quantity.
    EXPECT_NE(qty(id), 0.1);
    auto counted = adjust_stock(conn(), id, -0.1, "count", now_);
    ASSERT_TRUE(counted) << counted.error().full();
    EXPECT_EQ(counted->qty_on_hand, 0.0);
    EXPECT_FALSE(std::signbit(counted->qty_on_hand));
    // Below zero is still refused.
    EXPECT_FALSE(adjust_stock(conn(), id, -0.01, "count", now_));
}

}  // namespace
}  // namespace tavolin::stock
