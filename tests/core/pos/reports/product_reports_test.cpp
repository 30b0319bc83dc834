/*
 * Checks the product profit rows and the companion usage rows that the reports build from order
 * lines, together with their JSON forms. The tests write orders and lines through the ReportWorld
 * helpers, run a report over one day and turn the rows into short texts, so one comparison covers
 * both values and order. An order has to be inserted before its lines, since order() returns the
 * id that line() needs. The companion tests share a box menu written in SetUp, which two of them
 * delete to build their own case.
 */
#include "core/pos/reports/product_reports.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/pos/reports/report_world.hpp"

namespace tavolin::reports {
namespace {

using testing::LineRow;
using testing::OrderRow;

constexpr const char* kStart = "2026-03-01T00:00:00+00:00";
constexpr const char* kEnd = "2026-03-01T23:59:59+00:00";

class ProductSalesTest : public testing::ReportWorld {};

// Leaves menu_item_id out of the text, so expected rows are told apart by name and business code
// alone.
std::vector<std::string> profit_text(const std::vector<ProductProfitRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        out.push_back(fmt::format("{} [{}] {} {}/{} profit {} unit {}-{}{}", r.name, r.business_code, r.qty,
                                  r.revenue_cents, r.cost_cents, r.profit_cents, r.unit_min_cents, r.unit_max_cents,
                                  r.cost_unknown ? " unknown" : ""));
    }
    return out;
}

TEST_F(ProductSalesTest, RowsPerProductAndBusinessInProfitOrder) {
    item(1, "Çay", 2);
    const auto a = order({.created_at = "2026-03-01T09:00:00+00:00"});
    // cost_cents is the cost of the whole line, not of one piece: 400 and 200 add up to 600.
    // Revenue is 20 + 12 = 32, or 3200 cents, and the unit prices are 20 / 2 = 10 and 12 / 1 = 12,
    // hence 1000-1200.
    line(a, {.item = 1, .name = "Çay", .qty = 2, .total = 20, .cost_cents = 400});
    line(a, {.item = 1, .name = "Çay", .qty = 1, .total = 12, .cost_cents = 200});
    // The same product by another business, and under another name: rows of their own.
    line(a, {.item = 1, .name = "Çay", .qty = 1, .total = 10, .business = 2, .cost_cents = 500});
    // No cost on the line: the row is marked unknown and sorts after the known costs, though its
    // profit of 2000 beats the 500 of the other business's tea.
    line(a, {.item = std::nullopt, .name = "Tost", .qty = 1, .total = 20});
    // A quantity of zero gives the unit range 0-0 instead of a division by zero, and business 9
    // has no row of its own, so its code reads as a question mark.
    line(a, {.item = 1, .name = "Bedava", .qty = 0, .total = 0, .business = 9});
    // Created exactly at the end: counted.
    line(order({.created_at = kEnd}), {.item = std::nullopt, .name = "Simit", .qty = 1, .total = 14, .cost_cents = 5});
    // Never counted: a void line, a void order, staff and complimentary orders, outside the window.
    line(a, {.item = 1, .name = "Çay", .qty = 9, .total = 90, .status = "void"});
    line(order({.status = "void"}), {.item = 1, .name = "Çay", .total = 10});
    line(order({.source = "personel"}), {.item = 1, .name = "Çay", .total = 10});
    line(order({.source = "bedelsiz"}), {.item = 1, .name = "Çay", .total = 10});
    // One second after kEnd, so only the open-ended query over both businesses sees this line.
    line(order({.created_at = "2026-03-02T00:00:00+00:00"}), {.item = 1, .name = "Çay", .total = 10});
    // Unpaid pay-later sales count.
    line(order({.payment_status = "unpaid", .created_at = "2026-03-01T12:00:00+00:00"}),
         {.item = std::nullopt, .name = "Simit", .qty = 1, .total = 14});

    auto rows = product_sales_by_business(conn(), kStart, std::string(kEnd), std::nullopt);
    ASSERT_TRUE(rows) << rows.error().full();
    // Simit joins a line costing 5 with one that has no cost. One costed line is enough to make
    // the row's cost known, so it leads with 2800 - 5 = 2795.
    EXPECT_EQ(profit_text(*rows), (std::vector<std::string>{
                                      "Simit [MT] 2 2800/5 profit 2795 unit 1400-1400",
                                      "Çay [MT] 3 3200/600 profit 2600 unit 1000-1200",
                                      "Çay [BR] 1 1000/500 profit 500 unit 1000-1000",
                                      "Tost [MT] 1 2000/0 profit 2000 unit 2000-2000 unknown",
                                      "Bedava [?] 0 0/0 profit 0 unit 0-0 unknown",
                                  }));

    auto one = product_sales_by_business(conn(), kStart, std::string(kEnd), 2);
    ASSERT_TRUE(one) << one.error().full();
    EXPECT_EQ(profit_text(*one), std::vector<std::string>{"Çay [BR] 1 1000/500 profit 500 unit 1000-1000"});
    // Without an end, everything from the start on.
    auto open = product_sales_by_business(conn(), kStart, std::nullopt, 2);
    ASSERT_TRUE(open) << open.error().full();
    EXPECT_EQ(open->size(), 1u);
    auto all = product_sales_by_business(conn(), kStart, std::nullopt, std::nullopt);
    ASSERT_TRUE(all);
    // Three from the day and one from the next make 4. Revenue 4200 less cost 600 gives 3600,
    // which passes Simit's 2795 and puts the tea first.
    EXPECT_EQ(all->front().qty, 4) << "the next day's tea";
}

TEST_F(ProductSalesTest, TheJsonFormsKeepTheKeyOrder) {
    ProductProfitRow p;
    p.name = "Çay";
    p.business_code = "MT";
    EXPECT_EQ(product_profit_row_json(p).dump(),
              R"({"menu_item_id":null,"name":"Çay","business_id":0,"business_code":"MT","qty":0,"revenue_cents":0,)"
              R"("cost_cents":0,"profit_cents":0,"cost_unknown":false,"unit_min_cents":0,"unit_max_cents":0})");
    CompanionUsageRow c;
    c.menu_item_id = 3;
    c.name = "Kola";
    c.in_menu_qty = 2.5;
    // total_qty is written as stored, not added up here: it stays 0.0 beside an in_menu_qty of
    // 2.5.
    EXPECT_EQ(companion_usage_row_json(c).dump(),
              R"({"menu_item_id":3,"name":"Kola","business_id":1,"business_code":"","business_name":"",)"
              R"("standalone_qty":0,"in_menu_qty":2.5,"total_qty":0.0})");
}

class CompanionUsageTest : public testing::ReportWorld {
protected:
    void SetUp() override {
        // The base must run first: it inserts business 2 and sets the business names that the
        // expected texts show.
        ReportWorld::SetUp();
        item(1, "Kola", 2, 2, "u-kola");
        item(2, "Patates", 1, 1, "u-patates");
        item(3, "Ayran", 2, 1, "u-ayran");
        // Only the first two entries count as companions. A zero or negative quantity, a uid no
        // item has, a numeric uid and a missing uid are passed over without failing the report.
        item(4, "Menü", 1, 1, "u-menu", true,
             R"([{"menu_item_uid":"u-kola","qty":1},{"menu_item_uid":"u-patates","qty":1},)"
             R"({"menu_item_uid":"u-ayran","qty":0},{"menu_item_uid":"u-ayran","qty":-1},)"
             R"({"menu_item_uid":"u-yok","qty":1},{"menu_item_uid":5,"qty":1},{"qty":1}])");
    }

    std::vector<std::string> usage() {
        auto rows = companion_usage_report(conn(), kStart, std::string(kEnd));
        EXPECT_TRUE(rows) << rows.error().full();
        std::vector<std::string> out;
        // After a failed report value_or gives an empty list, so the test records the failure and
        // goes on without reading a missing value.
        for (const auto& r : rows.value_or(std::vector<CompanionUsageRow>{})) {
            out.push_back(fmt::format("{} {} [{} {}] {}+{}={}", r.menu_item_id, r.name, r.business_code,
                                      r.business_name, r.standalone_qty, r.in_menu_qty, r.total_qty));
        }
        return out;
    }
};

TEST_F(CompanionUsageTest, ABoxMenuGivesOutItsCompanionsOrWhatTheGuestChose) {
    EXPECT_EQ(usage(), (std::vector<std::string>{"1 Kola [BR Bar] 0+0=0", "2 Patates [MT Mutfak] 0+0=0"}))
        << "box menus without lines list their companions";

    const auto o = order({});
    // With nothing chosen, the defaults are multiplied by the line quantity: 3 Kola and 3 Patates.
    line(o, {.item = 4, .name = "Menü", .qty = 3, .total = 300});
    // A choice replaces the defaults instead of adding to them, so this line gives 3 Ayran and
    // nothing else.
    line(o, {.item = 4, .name = "Menü", .qty = 3, .total = 300, .modifiers = R"([{"menu_item_id":3}])"});
    line(o, {.item = 1, .name = "Kola", .qty = 5, .total = 150});
    // Staff orders count here; void lines do not; a chosen id that is gone is listed as unknown.
    line(order({.source = "personel"}), {.item = 4,
                                         .name = "Menü",
                                         .qty = 1,
                                         .total = 0,
                                         .modifiers = R"([{"menu_item_id":77},{"menu_item_id":2.0},)"
                                                      R"({"menu_item_id":-1},{"menu_item_id":"1"}])"});
    line(o, {.item = 1, .name = "Kola", .qty = 9, .total = 270, .status = "void"});
    // Of the staff line's choices only 77 counts. 2.0, -1 and the text "1" are not taken as ids,
    // and the defaults do not step in for them, so Patates stays at 3 and Kola at 5 + 3.
    EXPECT_EQ(usage(), (std::vector<std::string>{"1 Kola [BR Bar] 5+3=8", "3 Ayran [MT Mutfak] 0+3=3",
                                                 "2 Patates [MT Mutfak] 0+3=3", "77 ? [MT Mutfak] 0+1=1"}));
}

TEST_F(CompanionUsageTest, NestedMenusCountUpToThreeLevelsBelowAndNeverLoop) {
    // Clears the SetUp menu, whose companions would otherwise be listed too; its ids and uids are
    // used again below.
    sql("DELETE FROM menu_items");
    item(1, "Kola", 2, 2, "u-kola");
    // Quantities multiply on the way down: one A gives 2 B, and one Kola per B makes 2 Kola.
    item(10, "A", 1, 1, "u-a", true, R"([{"menu_item_uid":"u-b","qty":2}])");
    item(11, "B", 1, 1, "u-b", true, R"([{"menu_item_uid":"u-kola","qty":1}])");
    // A chain D0 > D1 > D2 > D3 > D4 > Su: D4 is reached at depth 4, so it counts but Su does not.
    item(20, "D0", 1, 1, "u-d0", true, R"([{"menu_item_uid":"u-d1","qty":1}])");
    item(21, "D1", 1, 1, "u-d1", true, R"([{"menu_item_uid":"u-d2","qty":1}])");
    item(22, "D2", 1, 1, "u-d2", true, R"([{"menu_item_uid":"u-d3","qty":1}])");
    item(23, "D3", 1, 1, "u-d3", true, R"([{"menu_item_uid":"u-d4","qty":1}])");
    item(24, "D4", 1, 1, "u-d4", true, R"([{"menu_item_uid":"u-su","qty":1}])");
    // Su is still listed, at zero, because D4 names it as a companion. Business 7 has no row, so
    // the report builds a name from the id.
    item(25, "Su", 2, 7, "u-su");
    // A menu that contains itself is its own companion: sold once, and given out once per level.
    item(30, "Kendi", 1, 1, "u-self", true, R"([{"menu_item_uid":"u-self","qty":1}])");
    const auto o = order({});
    line(o, {.item = 10, .name = "A", .qty = 1, .total = 100});
    line(o, {.item = 20, .name = "D0", .qty = 1, .total = 100});
    line(o, {.item = 30, .name = "Kendi", .qty = 1, .total = 100});
    // A and D0 are sold but are no menu's companion, so they get no row.
    EXPECT_EQ(usage(),
              (std::vector<std::string>{"30 Kendi [MT Mutfak] 1+4=5", "11 B [MT Mutfak] 0+2=2", "1 Kola [BR Bar] 0+2=2",
                                        "21 D1 [MT Mutfak] 0+1=1", "22 D2 [MT Mutfak] 0+1=1", "23 D3 [MT Mutfak] 0+1=1",
                                        "24 D4 [MT Mutfak] 0+1=1", "25 Su [? Bilinmeyen (7)] 0+0=0"}));
}

TEST_F(CompanionUsageTest, NothingTrackedGivesNoRows) {
    sql("DELETE FROM menu_items");
    // A sold line alone makes no row: with no box menu left, Kola is nobody's companion.
    line(order({}), {.item = 1, .name = "Kola", .qty = 5, .total = 150});
    EXPECT_TRUE(usage().empty());
}

}  // namespace
}  // namespace tavolin::reports
