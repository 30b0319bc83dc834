/*
 * Runs the filtered sales report against a small set of orders and bills and compares its rows,
 * filter lines and counts. SetUp writes the sales; each test then passes JSON arguments through
 * report(), which parses them strictly before building. Because the data is shared by the table of
 * cases, one changed amount in SetUp shifts many expected rows. The remaining tests cover bad
 * arguments, unreadable modifier lists, the JSON form and the turning round of day texts.
 */
#include "core/pos/reports/filtered_report.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/core/pos/reports/report_world.hpp"

namespace tavolin::reports {
namespace {

using testing::LineRow;
using testing::OrderRow;

// Two counter days, a pay-later sale still unpaid, a bill without a day paid on 2 and 3 March, a bill not paid yet,
// and the orders the report never counts.
class FilteredReportTest : public testing::ReportWorld {
protected:
    // The base set-up runs first because the helpers below write into the world it prepares.
    void SetUp() override {
        ReportWorld::SetUp();
        item(1, "Adana", 1);
        item(2, "Kola", 2, 2);
        item(3, "Menü", 1, 1, std::nullopt, true);
        item(4, "Ayran", 2);
        item(5, "Su", 2, 2);

        // This order should yield "Adana 2 200.00" for 1 March. The second line is void, so its 5
        // pieces and 500 must not be added.
        const auto first = order({.day = "2026-03-01", .queue_no = 1, .method = "nakit"});
        line(first, {.item = 1, .name = "Adana", .qty = 2, .total = 200});
        line(first, {.item = 1, .name = "Adana", .qty = 5, .total = 500, .status = "void"});
        const auto second = order({.day = "2026-03-02", .queue_no = 2, .method = "kart"});
        line(second, {.item = 2, .name = "Kola", .qty = 10, .total = 300, .business = 2});
        // The sale is unpaid and its own 300 appears in no row, yet its drinks count when box
        // drinks are included. Two menus hold one Kola and one Su each, giving 2 of both at no
        // revenue. The second modifier has no name, so the label "Su" has to come from the menu
        // item.
        const auto later = order({.day = "2026-03-01", .queue_no = 3, .method = "nakit", .payment_status = "unpaid"});
        line(later, {.item = 3,
                     .name = "Menü",
                     .qty = 2,
                     .total = 300,
                     .modifiers = R"([{"menu_item_id":2,"name":"Kola"},{"menu_item_id":5}])"});

        // The later payment is written first, so the expected day, 2 March, can only come from
        // taking the earliest payment day and not the first row written.
        paid = bill();
        payment(paid, "2026-03-03");
        payment(paid, "2026-03-02");
        // The order has neither a day nor a queue number; the bill's payments place it in the
        // report. Its three lines carry kart, nakit and no method, which splits one order across
        // payment groups.
        const auto table = order({.session = paid});
        line(table, {.item = 1, .name = "Adana", .qty = 1, .total = 100, .pay_method = "kart"});
        line(table, {.item = 4, .name = "Ayran", .qty = 1, .total = 20, .pay_method = "nakit"});
        line(table, {.item = std::nullopt, .name = "Çerez", .qty = 1, .total = 5, .business = 9});

        // This bill stays unpaid until a later test adds a payment, so its 400 must be absent from
        // the other results.
        unpaid = bill("open");
        line(order({.session = unpaid}), {.item = 1, .name = "Adana", .qty = 4, .total = 400});

        // Never counted: staff and complimentary orders, a void order, a draft without a queue number, a bill
        // written off, and a bill whose first payment settled before the range.
        line(order({.day = "2026-03-01", .queue_no = 4, .source = "personel"}),
             {.item = 1, .name = "Adana", .total = 1});
        // The excluded lines have a total of 1 so that a leak is easy to see: Adana on 1 March
        // would read 201.00 and not 200.00.
        line(order({.day = "2026-03-01", .queue_no = 5, .source = "bedelsiz"}),
             {.item = 1, .name = "Adana", .total = 1});
        line(order({.day = "2026-03-01", .queue_no = 6, .status = "void"}), {.item = 1, .name = "Adana", .total = 1});
        line(order({.day = "2026-03-01"}), {.item = 1, .name = "Adana", .total = 1});
        // The order does have a day inside the tested ranges, so it is the state of the bill that
        // must keep it out.
        const auto lost = bill("written_off");
        line(order({.session = lost, .day = "2026-03-01"}), {.item = 1, .name = "Adana", .total = 1});
        // The second payment falls inside the range, but the bill belongs to 28 February, the day
        // of its first one. Matching on just any payment in the range would count it wrongly.
        const auto early = bill();
        payment(early, "2026-02-28");
        payment(early, "2026-03-01");
        line(order({.session = early}), {.item = 1, .name = "Adana", .total = 1});
    }

    // Arguments go through the strict parser as JSON, so a test sees a parse failure and a build
    // failure in the same form.
    Result<FilteredReport> report(nlohmann::json args) {
        FilteredReportArgs parsed;
        if (auto s = from_json_strict(args, parsed); !s) return fail(std::move(s.error()));
        return build_filtered_report(conn(), parsed);
    }

    // SetUp fills in these ids for each test; 0 is just the value before that.
    std::int64_t paid = 0;
    std::int64_t unpaid = 0;
};

// Rows are kept in report order, so comparing the texts checks sorting as well as content. Two
// decimals hide tiny rounding differences in the revenue sums.
std::vector<std::string> rows_text(const FilteredReport& r) {
    std::vector<std::string> out;
    for (const auto& row : r.rows) out.push_back(fmt::format("{} {} {:.2f}", row.label, row.qty, row.revenue));
    return out;
}

TEST_F(FilteredReportTest, RowsFiltersAndLines) {
    struct Case {
        const char* name;
        nlohmann::json args;
        std::vector<std::string> rows;
        std::vector<std::string> lines;
        // Orders with at least one line left after filtering. Paying by kart leaves 2 of the 3,
        // and included drinks do not raise the number.
        std::int64_t orders;
    };
    // Rows run by falling revenue, except by day, where the date decides. For 1 to 3 March, Kola
    // is 10 sold plus 2 from the menus, 12 in all, with revenue still 300. The day row "2026-03-02
    // 13 425.00" is 10 + 1 + 1 + 1 pieces and 300 + 100 + 20 + 5. A category filter of 2 keeps the
    // menu drinks, while a business filter of 2 leaves them out, so Kola stays at 10 there.
    const std::vector<Case> cases = {
        {"one day, trimmed", {{"fromDay", " 2026-03-01 "}}, {"Adana 2 200.00"}, {"Tarih: 01.03.2026"}, 1},
        {"reversed days are swapped; the bill counts on its first settlement day",
         {{"fromDay", "2026-03-10"}, {"toDay", "2026-03-01"}},
         {"Adana 3 300.00", "Kola 10 300.00", "Ayran 1 20.00", "Çerez 1 5.00"},
         {"Tarih: 01.03.2026 - 10.03.2026"},
         3},
        {"box drinks: the unpaid sale's drinks count, a drink never sold alone comes last",
         {{"fromDay", "2026-03-01"}, {"toDay", "2026-03-03"}, {"includeBoxDrinks", true}},
         {"Adana 3 300.00", "Kola 12 300.00", "Ayran 1 20.00", "Çerez 1 5.00", "Su 2 0.00"},
         {"Tarih: 01.03.2026 - 03.03.2026", "Menu ici icecekler: DAHIL (adet, ciro yok)"},
         3},
        {"by day, ascending whatever the revenue",
         {{"fromDay", "2026-03-01"}, {"toDay", "2026-03-03"}, {"groupBy", "gun"}},
         {"2026-03-01 2 200.00", "2026-03-02 13 425.00"},
         {"Tarih: 01.03.2026 - 03.03.2026"},
         3},
        {"a line's own method wins over the order's",
         {{"fromDay", "2026-03-01"}, {"toDay", "2026-03-03"}, {"payMethod", "kart"}},
         {"Kola 10 300.00", "Adana 1 100.00"},
         {"Tarih: 01.03.2026 - 03.03.2026", "Odeme: Kart"},
         2},
        {"a blank method filters nothing",
         {{"fromDay", "2026-03-01"}, {"payMethod", "  "}},
         {"Adana 2 200.00"},
         {"Tarih: 01.03.2026"},
         1},
        {"by method: the unknown one",
         {{"fromDay", "2026-03-02"}, {"toDay", "2026-03-02"}, {"groupBy", "yontem"}, {"payMethod", nullptr}},
         {"kart 11 400.00", "nakit 1 20.00", "bilinmiyor 1 5.00"},
         {"Tarih: 02.03.2026"},
         2},
        {"a business that does not exist",
         {{"fromDay", "2026-03-01"}, {"toDay", "2026-03-03"}, {"businessId", 7}},
         {},
         {"Tarih: 01.03.2026 - 03.03.2026", "Isletme: #7"},
         0},
        {"by business: the line of an unknown business is unassigned",
         {{"fromDay", "2026-03-01"}, {"toDay", "2026-03-03"}, {"groupBy", "isletme"}},
         {"Mutfak 4 320.00", "Bar 10 300.00", "Atanmamis 1 5.00"},
         {"Tarih: 01.03.2026 - 03.03.2026"},
         3},
        {"one business with its name",
         {{"fromDay", "2026-03-01"}, {"toDay", "2026-03-03"}, {"businessId", 2}, {"includeBoxDrinks", true}},
         {"Kola 10 300.00"},
         {"Tarih: 01.03.2026 - 03.03.2026", "Isletme: Bar", "Menu ici icecekler: DAHIL (adet, ciro yok)"},
         1},
        {"a category filters the drinks by their own category",
         {{"fromDay", "2026-03-01"}, {"toDay", "2026-03-03"}, {"categoryId", 2}, {"includeBoxDrinks", true}},
         {"Kola 12 300.00", "Ayran 1 20.00", "Su 2 0.00"},
         {"Tarih: 01.03.2026 - 03.03.2026", "Kategori: İçecek", "Menu ici icecekler: DAHIL (adet, ciro yok)"},
         2},
        {"by category, a line without a menu item uncategorised",
         {{"fromDay", "2026-03-01"}, {"toDay", "2026-03-03"}, {"groupBy", "kategori"}, {"categoryId", 99}},
         {},
         {"Tarih: 01.03.2026 - 03.03.2026", "Kategori: #99"},
         0},
        {"by category",
         {{"fromDay", "2026-03-01"}, {"toDay", "2026-03-03"}, {"groupBy", "kategori"}},
         {"İçecek 11 320.00", "Sıcak 3 300.00", "Kategorisiz 1 5.00"},
         {"Tarih: 01.03.2026 - 03.03.2026"},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = report(c.args);
        ASSERT_TRUE(r) << r.error().full();
        EXPECT_EQ(rows_text(*r), c.rows);
        EXPECT_EQ(r->filter_lines, c.lines);
        EXPECT_EQ(r->order_count, c.orders);
        // The total quantity must include the box drinks as well, for example 3 + 12 + 1 + 1 + 2 =
        // 19 in the case that adds them without another filter.
        std::int64_t qty = 0;
        for (const auto& row : r->rows) qty += row.qty;
        EXPECT_EQ(r->total_qty, qty);
    }
}

TEST_F(FilteredReportTest, ABillCountsOnlyOnceItIsPaid) {
    // No other sale falls on 4 March, so the report is empty until the payment is written. Leaving
    // out toDay means a single day.
    const nlohmann::json args = {{"fromDay", "2026-03-04"}};
    auto before = report(args);
    ASSERT_TRUE(before) << before.error().full();
    EXPECT_TRUE(before->rows.empty());
    payment(unpaid, "2026-03-04");
    auto after = report(args);
    ASSERT_TRUE(after) << after.error().full();
    EXPECT_EQ(rows_text(*after), std::vector<std::string>{"Adana 4 400.00"});
    EXPECT_EQ(after->total_revenue, 400.0);
    EXPECT_EQ(after->order_count, 1);
}

TEST_F(FilteredReportTest, BadArgumentsFailBeforeAnyRead) {
    struct Case {
        nlohmann::json args;
        std::string error;
    };
    // Days must have the form 2026-03-05, with two-digit month and day, and the messages quote the
    // trimmed input. An empty grouping is refused, unlike a blank payment method, which simply
    // filters nothing.
    const Case cases[] = {
        {{{"fromDay", "2026-3-5"}}, "gecersiz baslangic gunu: 2026-3-5"},
        {{{"fromDay", "  "}}, "gecersiz baslangic gunu: "},
        {{{"fromDay", "2026-03-05"}, {"toDay", " 05.03.2026 "}}, "gecersiz bitis gunu: 05.03.2026"},
        {{{"fromDay", "2026-03-05"}, {"groupBy", "saat"}}, "bilinmeyen gruplama: saat"},
        {{{"fromDay", "2026-03-05"}, {"groupBy", ""}}, "bilinmeyen gruplama: "},
    };
    // No table to read: a report that reached the database would fail with its error instead.
    ASSERT_TRUE(conn().exec("DROP TABLE order_items"));
    for (const auto& c : cases) {
        auto r = report(c.args);
        ASSERT_FALSE(r) << c.args.dump();
        EXPECT_EQ(r.error().message(), c.error);
    }
    // An absent fromDay is caught one step earlier, by the strict parser, so the test calls it
    // directly and looks just for the key's name in the message.
    FilteredReportArgs args;
    const auto missing = from_json_strict(nlohmann::json{{"toDay", "2026-03-05"}}, args);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("fromDay"), std::string::npos) << missing.error().message();
}

TEST_F(FilteredReportTest, AnUnreadableModifierListFailsTheReportOnlyWithDrinks) {
    // The modifier text "[{" is cut off and cannot be parsed. It matters only when drinks are
    // requested, and then the whole report fails instead of quietly showing too few drinks.
    line(order({.day = "2026-03-01", .queue_no = 9}), {.item = 3, .name = "Menü", .total = 150, .modifiers = "[{"});
    EXPECT_TRUE(report({{"fromDay", "2026-03-01"}}));
    EXPECT_FALSE(report({{"fromDay", "2026-03-01"}, {"includeBoxDrinks", true}}));
}

TEST_F(FilteredReportTest, TheJsonFormKeepsTheKeyOrder) {
    auto r = report({{"fromDay", "2026-03-01"}});
    ASSERT_TRUE(r);
    // The exact text fixes the camelCase keys and their order. It also shows two defaults: toDay
    // repeats fromDay, and the grouping is by product.
    EXPECT_EQ(filtered_report_json(*r).dump(),
              R"({"fromDay":"2026-03-01","toDay":"2026-03-01","groupTitle":"URUN BAZLI",)"
              R"("filterLines":["Tarih: 01.03.2026"],"rows":[{"label":"Adana","qty":2,"revenue":200.0}],)"
              R"("totalQty":2,"totalRevenue":200.0,"orderCount":1})");
}

TEST(ParseReportDay, ThreePartsTurnAroundOthersStay) {
    // The function only swaps parts around the dashes and does not check that they are numbers.
    // "a--b" splits into "a", an empty part and "b", which makes three, so it becomes "b..a"; two
    // or four parts come back unchanged.
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{{"2026-03-01", "01.03.2026"},
                                                                                  {"bugun", "bugun"},
                                                                                  {"2026-03", "2026-03"},
                                                                                  {"2026-03-01-02", "2026-03-01-02"},
                                                                                  {"a--b", "b..a"}}) {
        EXPECT_EQ(parse_report_day(in), out) << in;
    }
}

}  // namespace
}  // namespace tavolin::reports
