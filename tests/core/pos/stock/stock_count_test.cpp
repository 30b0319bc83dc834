/*
 * Drives finalize_stock_count, which takes counted amounts, books their difference to the stored
 * quantity as movements and sets the items to the count. The helpers seed items by plain SQL, so
 * the outbox starts empty, and read quantities, movements and unsent rows back after a call. One
 * test pins the arithmetic of a single line, one a count of several lines, and one that a bad line
 * leaves nothing of the whole count. The last two need no database: the waste cost on its own and
 * the reading of a line from JSON.
 */
#include "core/pos/stock/stock_count.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/pos/stock/stock_fixture.hpp"

namespace tavolin::stock {
namespace {

using store::testing::at;

class StockCount : public testing::StockFixture {
protected:
    std::int64_t add_item(double qty, std::int64_t cost = 0, bool deleted = false) {
        sql("INSERT INTO stock_items (name, unit, qty_on_hand, unit_cost_cents, updated_at, deleted) "
            "VALUES ('Un', 'kg', ?1, ?2, '2026-03-01T08:00:00+00:00', ?3)",
            qty, cost, deleted ? 1 : 0);
        return conn().last_insert_rowid();
    }
    double qty(std::int64_t id) { return one<double>("SELECT qty_on_hand FROM stock_items WHERE local_id = ?1", id); }
    // Every movement as "<item> <reason> <delta>", oldest first.
    std::vector<std::string> movements() {
        std::vector<std::string> out;
        auto rows = conn().query_rows<std::int64_t, std::string, double>(
            "SELECT stock_item_id, reason, delta FROM stock_movements ORDER BY local_id");
        EXPECT_TRUE(rows);
        if (!rows) return out;
        for (const auto& [id, reason, delta] : *rows) out.push_back(fmt::format("{} {} {}", id, reason, delta));
        return out;
    }
    // Items, movements and outbox rows, for telling that nothing changed.
    std::string everything() {
        // Items go in with quantity, rev and stamp, movements and queue rows as bare counts.
        // add_item stamps 08:00 and now_ is 12:30, so even a rewrite with the same quantity would
        // show.
        auto rows = conn().query_rows<std::string>(
            "SELECT local_id || ':' || qty_on_hand || ':' || rev || ':' || updated_at FROM stock_items "
            "UNION ALL SELECT 'm' || COUNT(*) FROM stock_movements UNION ALL SELECT 'q' || COUNT(*) FROM sync_queue");
        EXPECT_TRUE(rows);
        std::string out;
        if (!rows) return out;
        for (const auto& [r] : *rows) out += r + ";";
        return out;
    }
    std::int64_t queued() { return one<std::int64_t>("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL"); }

    const SysTime now_ = at("2026-03-01T12:30:00+00:00");
};

// The count is rounded to hundredths, and so is its difference to the stored amount. A shortfall
// costs that difference times the unit cost, an excess costs nothing: 12.5 counted as 10 at 400
// gives -2.5 and 1000, and 4.256 against 3 is stored as 4.26 and booked as 1.26. Reasons must
// match to the letter, or the movement is booked as count_adjustment.
TEST_F(StockCount, BooksTheRoundedDifferenceUnderItsReason) {
    const struct {
        const char* name;
        double system;
        std::int64_t cost;
        // Plain values: a table of strings destroyed at the end of the test trips g++ 12's -O3 uninitialized check.
        double counted;
        const char* reason;
        StockCountResult want;  // stock_item_id is filled in
        const char* movement;   // none when null
        // Quantity in the row afterwards. When the difference rounds to 0 nothing is written, so
        // 0.004 counted as 0 stays 0.004; 0.006 rounds to -0.01 and the row takes the count
        // itself, 0.
        double stored;
    } cases[] = {
        {"shortfall", 12.5, 400, 10, "count_adjustment", {0, 12.5, 10, -2.5, 1000}, "count_adjustment -2.5", 10},
        {"waste costs the same", 12.5, 400, 10, "waste", {0, 12.5, 10, -2.5, 1000}, "waste -2.5", 10},
        {"loss", 12.5, 400, 10, "loss", {0, 12.5, 10, -2.5, 1000}, "loss -2.5", 10},
        {"breakage", 12.5, 400, 10, "breakage", {0, 12.5, 10, -2.5, 1000}, "breakage -2.5", 10},
        {"capital W is not a reason", 12.5, 400, 10, "Waste", {0, 12.5, 10, -2.5, 1000}, "count_adjustment -2.5", 10},
        {"untrimmed is not a reason", 12.5, 400, 10, " waste", {0, 12.5, 10, -2.5, 1000}, "count_adjustment -2.5", 10},
        {"counted higher", 3, 400, 4.256, "loss", {0, 3, 4.26, 1.26, 0}, "loss 1.26", 4.26},
        {"no cost, no waste", 2, 0, 1, "waste", {0, 2, 1, -1, 0}, "waste -1", 1},
        {"half a kuruş away from zero", 1, 1, 0.5, "waste", {0, 1, 0.5, -0.5, 1}, "waste -0.5", 0.5},
        {"equal count", 7.25, 400, 7.25, "waste", {0, 7.25, 7.25, 0, 0}, nullptr, 7.25},
        {"0.004 counted as 0", 0.004, 100, 0, "count_adjustment", {0, 0.004, 0, 0, 0}, nullptr, 0.004},
        {"0.006 counted as 0",
         0.006,
         100,
         -0.0,
         "count_adjustment",
         {0, 0.006, 0, -0.01, 1},
         "count_adjustment -0.01",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that the checks below see the rows of one item.
        for (const char* table : {"stock_movements", "sync_queue", "stock_items"})
            sql(fmt::format("DELETE FROM {}", table));
        const auto id = add_item(c.system, c.cost);
        const CountLine line{id, c.counted, c.reason};
        auto got = finalize_stock_count(conn(), std::vector{line}, now_);
        ASSERT_TRUE(got) << got.error().full();
        StockCountResult want = c.want;
        want.stock_item_id = id;
        ASSERT_EQ(got->size(), 1U);
        EXPECT_EQ((*got)[0], want);
        EXPECT_DOUBLE_EQ(qty(id), c.stored);
        if (c.movement) {
            EXPECT_EQ(movements(), std::vector<std::string>{fmt::format("{} {}", id, c.movement)});
            EXPECT_EQ(queued(), 1);
        } else {
            EXPECT_TRUE(movements().empty());
            EXPECT_EQ(queued(), 0);
        }
    }
}

// Flour is counted twice, and its second line starts from what the first one stored: 12.5 to 11,
// then 11 to 9.5, each -1.5 and 600. The deleted item and the unknown id 999 give no result and no
// error.
TEST_F(StockCount, LinesInOrderSkippingGoneItemsAndTheLastCountOfAnItemStands) {
    const auto flour = add_item(12.5, 400);
    const auto gone = add_item(3, 0, true);
    const auto sugar = add_item(1);
    auto got = finalize_stock_count(
        conn(), std::vector<CountLine>{{flour, 11}, {gone, 1}, {999, 1}, {sugar, 2, "loss"}, {flour, 9.5}}, now_);
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(*got, (std::vector<StockCountResult>{
                        {flour, 12.5, 11, -1.5, 600}, {sugar, 1, 2, 1, 0}, {flour, 11, 9.5, -1.5, 600}}));
    EXPECT_DOUBLE_EQ(qty(flour), 9.5);
    EXPECT_DOUBLE_EQ(qty(gone), 3);
    EXPECT_EQ(movements(),
              (std::vector<std::string>{fmt::format("{} count_adjustment -1.5", flour), fmt::format("{} loss 1", sugar),
                                        fmt::format("{} count_adjustment -1.5", flour)}));
    EXPECT_EQ(queued(), 2) << "one unsent row per item, with its latest revision";

    auto empty = finalize_stock_count(conn(), std::vector<CountLine>{}, now_);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(StockCount, ARefusedLineLeavesNothingOfTheCount) {
    const auto a = add_item(5, 100);
    const auto b = add_item(6, 100);
    // The third item of a new database gets local_id 3, the number the trigger below watches for.
    const auto c = add_item(7, 100);
    const std::string before = everything();
    // The too large difference is the count of 2e9 less the 6 on hand, 1999999994, so the message
    // names the difference and not the count.
    const struct {
        const char* name;
        std::vector<CountLine> lines;
        // Expected full text; when empty, the trigger's own message is looked for inside the
        // error.
        std::string refusal;
        const char* setup = "";
    } cases[] = {
        {"negative third line", {{a, 1}, {b, 2}, {c, -1}}, fmt::format("sayilan miktar gecersiz (negatif/NaN): {}", c)},
        {"not a number",
         {{a, 1}, {b, std::numeric_limits<double>::quiet_NaN()}},
         fmt::format("sayilan miktar gecersiz (negatif/NaN): {}", b)},
        {"infinite",
         {{a, std::numeric_limits<double>::infinity()}},
         fmt::format("sayilan miktar gecersiz (negatif/NaN): {}", a)},
        {"a difference too large", {{a, 1}, {b, 2e9}}, "gecersiz stok farki: 1999999994"},
        {"a movement that cannot be written",
         {{a, 1}, {b, 2}, {c, 3}},
         "",
         "CREATE TRIGGER no_third BEFORE INSERT ON stock_movements WHEN NEW.stock_item_id = 3 "
         "BEGIN SELECT RAISE(ABORT, 'disk dolu'); END"},
        {"stock off",
         {{a, 1}},
         "Bu işlem için yetkiniz yok (stok yönetimi kapalı)",
         "INSERT INTO meta (key, value) VALUES ('cap_stock', '0')"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Takes back what an earlier case set up. Neither the trigger nor meta is part of
        // everything(), so the snapshot in before still holds.
        sql("DROP TRIGGER IF EXISTS no_third");
        sql("DELETE FROM meta WHERE key = 'cap_stock'");
        if (*k.setup) sql(k.setup);
        auto got = finalize_stock_count(conn(), k.lines, now_);
        ASSERT_FALSE(got);
        if (!k.refusal.empty()) {
            EXPECT_EQ(got.error().full(), k.refusal);
        } else {
            EXPECT_NE(got.error().full().find("disk dolu"), std::string::npos) << got.error().full();
        }
        // Where valid lines come ahead of the bad one, equality means that those were not kept
        // either.
        EXPECT_EQ(everything(), before);
    }
}

// Cost times shortfall with a half rounded up: 350 at -0.01 is 3.5 and gives 4, while 349 gives 3.
// An excess or a negative cost gives 0, and a product past the 64-bit range stops at the maximum.
// kMax at -0.01 must be exactly kMax / 100, which a double could not hold to the last digit.
TEST(CountWaste, ShortfallCostOnHundredthsSaturating) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t cost;
        double diff;
        std::int64_t want;
    } cases[] = {
        {400, -2.5, 1000},         {400, 2.5, 0},     {0, -2.5, 0},    {-5, -1, 0},
        {333, -0.01, 3},           {350, -0.01, 4},   {349, -0.01, 3}, {kMax, -2, kMax},
        {kMax, -0.01, kMax / 100}, {1, -1e300, kMax}, {1, -0.0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_waste_cents(c.cost, c.diff), c.want) << c.cost << " x " << c.diff;
    }
}

// A reason that is missing or null becomes count_adjustment, and unknown keys are ignored. The id
// and the amount are required in both forms, the amount has to be a number, and a fourth array
// element is refused.
TEST(CountLineJson, ObjectOrArrayOfTwoOrThree) {
    const struct {
        const char* text;
        std::optional<CountLine> want;
    } cases[] = {
        {R"({"stock_item_id":4,"counted_qty":2.5,"reason":"waste","x":1})", CountLine{4, 2.5, "waste"}},
        {R"({"stock_item_id":4,"counted_qty":2})", CountLine{4, 2, "count_adjustment"}},
        {R"({"stock_item_id":4,"counted_qty":2,"reason":null})", CountLine{4, 2, "count_adjustment"}},
        {R"([4, 2.5])", CountLine{4, 2.5, "count_adjustment"}},
        {R"([4, 2.5, "loss"])", CountLine{4, 2.5, "loss"}},
        {R"([4])", std::nullopt},
        {R"([4, 1, "loss", 5])", std::nullopt},
        {R"({"counted_qty":2})", std::nullopt},
        {R"({"stock_item_id":4})", std::nullopt},
        {R"({"stock_item_id":4,"counted_qty":"2"})", std::nullopt},
        {R"("4")", std::nullopt},
    };
    for (const auto& c : cases) {
        CountLine got;
        auto s = from_json_strict(nlohmann::json::parse(c.text), got);
        EXPECT_EQ(bool(s), c.want.has_value()) << c.text;
        if (s && c.want) {
            EXPECT_EQ(got, *c.want) << c.text;
        }
    }
}

}  // namespace
}  // namespace tavolin::stock
