/*
 * Checks the readers that turn one SQL result row into a report struct, the list reader built on
 * them, and the JSON parsing and writing beside them. No tables are needed: a literal SELECT on an
 * in-memory database supplies the columns by position, so a test controls the exact type of each
 * value. one() runs such a SELECT through a reader and hands back its result or error, and ok()
 * builds on it for rows that must succeed. The tests cover which column types are refused, how
 * amounts are rounded, and that a list fails as a whole.
 */
#include "core/pos/reports/report_rows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/pos/store/open.hpp"

namespace tavolin::reports {
namespace {

using ::testing::HasSubstr;

class ReportRowsTest : public ::testing::Test {
protected:
    // The fatal assertion keeps the test body from running when the open fails, so conn_ is never
    // used while empty.
    void SetUp() override {
        auto opened = store::Connection::open(":memory:", store::kPosDbOpenFlags);
        ASSERT_TRUE(opened) << opened.error().full();
        conn_.emplace(std::move(*opened));
    }

    // The first row of `select` through `read`.
    template <class Read>
    auto one(std::string_view select, Read read) -> decltype(read(std::declval<const store::Statement&>())) {
        // Errors from prepare and step come back in the reader's own result type, so a caller
        // cannot tell them from a refused row by success alone.
        auto stmt = conn_->prepare(select);
        if (!stmt) return fail(std::move(stmt.error()));
        auto more = stmt->step();
        if (!more) return fail(std::move(more.error()));
        EXPECT_TRUE(*more) << select;
        return read(*stmt);
    }

    // On failure the test is marked failed and a default-built value returned, so the checks that
    // follow still run instead of reading a missing result.
    template <class Read>
    auto ok(std::string_view select, Read read) {
        auto r = one(select, read);
        EXPECT_TRUE(r) << select << ": " << (r ? "" : r.error().full());
        return r ? *r : typename decltype(r)::value_type{};
    }

    std::optional<store::Connection> conn_;
};

// Per reader one good row and the bad rows it must refuse: a NULL where none is allowed, a real in an integer
// column, a text in a REAL column, a number in a text column.
TEST_F(ReportRowsTest, EveryReaderTakesItsGoodRowAndRefusesBadOnes) {
    using Check = std::function<bool(std::string_view)>;
    // The readers return different types; wrapping them as a yes or no lets one table hold them
    // all. The wrapper keeps this, so it must not outlive the test.
    const auto reads = [this](auto read) -> Check {
        // False also stands for SQL that does not prepare, so a bad row proves something only if
        // its SELECT is valid.
        return [this, read](std::string_view select) { return one(select, read).has_value(); };
    };
    struct Case {
        const char* reader;
        Check read;
        std::string good;
        std::vector<std::string> bad;
    };
    const std::vector<Case> cases = {
        {"product_sale",
         reads(product_sale_from_row),
         "SELECT 'Çay', 2, 12",
         {"SELECT NULL, 2, 1.0", "SELECT 'Çay', 2.0, 1.0", "SELECT 'Çay', 2, '1'"}},
        {"meal_card_provider",
         reads(meal_card_provider_from_row),
         "SELECT '', 10.5, 1",
         {"SELECT NULL, 1.0, 1", "SELECT 'X', 1.0, 1.5", "SELECT 'X', NULL, 1"}},
        {"refund_entry",
         reads(refund_entry_from_row),
         "SELECT 'A-1', NULL, 1999, 'nakit', NULL, 'full', 't'",
         {"SELECT 'A-1', 1, 19.99, 'nakit', NULL, 'full', 't'", "SELECT 'A-1', 1.0, 1999, 'nakit', NULL, 'full', 't'",
          "SELECT 'A-1', 1, 1999, 'nakit', 7, 'full', 't'"}},
        {"cross_day_refund",
         reads(cross_day_refund_from_row),
         "SELECT 1, 2, 'x', 40, 2, NULL, 't', 0",
         {"SELECT 1, 2, 'x', 40, 1.0, NULL, 't', 0", "SELECT 1, 2, 'x', '40', 1, NULL, 't', 0",
          "SELECT 1, 2, 'x', 40, 1, NULL, 't', NULL"}},
        {"tip_entry",
         reads(tip_entry_from_row),
         "SELECT NULL, 'Bilinmiyor', 2, 7.5",
         {"SELECT 1.5, 'A', 2, 7.5", "SELECT 1, NULL, 2, 7.5", "SELECT 1, 'A', 2, 'x'"}},
        {"waste_entry",
         reads(waste_entry_from_row),
         "SELECT 1, 'Süt', 'lt', 0.335, 1000",
         {"SELECT 1, 'Süt', 'lt', 0.5, 10.5", "SELECT 1, 'Süt', 'lt', NULL, 10", "SELECT 1, 'Süt', NULL, 0.5, 10"}},
        {"write_off",
         reads(write_off_from_row),
         "SELECT '5', 30, '', NULL, NULL, NULL",
         {"SELECT 5, 30, '', NULL, NULL, NULL", "SELECT '5', 30, NULL, NULL, NULL, NULL",
          "SELECT '5', 30, '', 1.0, NULL, NULL"}},
        {"unverified_payment",
         reads(unverified_payment_from_row),
         "SELECT '-', 'kart', 80, 't'",
         {"SELECT '-', 'kart', '80', 't'", "SELECT '-', NULL, 80, 't'"}},
        {"seating_session",
         reads(seating_session_from_row),
         "SELECT 'a', NULL, 4",
         {"SELECT 'a', NULL, 4.0", "SELECT NULL, 'b', 4", "SELECT 'a', 'b', NULL"}},
        {"vat_order_rate",
         reads(vat_order_rate_from_row),
         "SELECT 1, 0, 10, 110, 100, 0, 110, 100, 0, 5",
         {"SELECT 1, 0, 10, 110, 100, NULL, 110, 100, 0, 5", "SELECT 1, 0.0, 10, 110, 100, 0, 110, 100, 0, 5",
          "SELECT 1, 0, 'x', 110, 100, 0, 110, 100, 0, 5"}},
        {"text", reads(text_from_row), "SELECT '[]'", {"SELECT NULL", "SELECT 1"}},
        {"report_group",
         reads(report_group_from_row),
         "SELECT NULL, 3, 30",
         {"SELECT 'a', 3.5, 30", "SELECT 'a', 3, NULL", "SELECT 1, 3, 30"}},
        {"box_drink_group", reads(box_drink_group_from_row), "SELECT NULL, 3", {"SELECT 'a', NULL", "SELECT 'a', 3.0"}},
        {"product_profit",
         reads(product_profit_from_row),
         "SELECT NULL, 'Çay', 1, 2, 30, 0, 15, 15",
         {"SELECT NULL, 'Çay', 1, 2, 30, 0.5, 15, 15", "SELECT NULL, 'Çay', 1, 2, 'x', 0, 15, 15",
          "SELECT NULL, 'Çay', NULL, 2, 30, 0, 15, 15"}},
        {"stale_price",
         reads(stale_price_from_row),
         "SELECT 'Çay', 10, 12.5, 3",
         {"SELECT 'Çay', 10, 12.5, 3.0", "SELECT 'Çay', NULL, 12.5, 3", "SELECT 'Çay', 10, '12.5', 3"}},
    };
    // Has to change together with the table, so that a reader's case cannot drop out unnoticed.
    EXPECT_EQ(cases.size(), 15u);
    for (const auto& c : cases) {
        // The good row shows that the reader accepts this column layout, which ties the refusals
        // below to the changed values.
        EXPECT_TRUE(c.read(c.good)) << c.reader << ": " << c.good;
        for (const auto& bad : c.bad) EXPECT_FALSE(c.read(bad)) << c.reader << ": " << bad;
    }
}

TEST_F(ReportRowsTest, ConversionsAndFixedTexts) {
    // Refund amounts arrive as whole cents: 1999 becomes 19.99.
    EXPECT_EQ(ok("SELECT 'A-1', NULL, 1999, 'nakit', NULL, 'full', 't'", refund_entry_from_row).amount, 19.99);
    EXPECT_EQ(ok("SELECT 'A-1', 4, 1999, 'nakit', NULL, 'full', 't'", refund_entry_from_row).queue_no, 4);

    // The last column is the unit cost in cents: 0.335 × 1000 is 335 cents, or 3.35. The quantity
    // is rounded only for display, to 0.34.
    const WasteEntry waste = ok("SELECT 1, 'Süt', 'lt', 0.335, 1000", waste_entry_from_row);
    EXPECT_EQ(waste.qty, 0.34);
    EXPECT_EQ(waste.cost, 3.35);  // from the unrounded quantity, not 0.34 × 10

    // Flags are integers, and 2 reads as true just as 1 would.
    const CrossDayRefundEntry cross = ok("SELECT 1, 2, 'x', 40, 2, NULL, 't', 0", cross_day_refund_from_row);
    EXPECT_TRUE(cross.is_cash);
    EXPECT_FALSE(cross.is_tip);

    // A group without a name gets a dash as its label, and 30.004 is rounded to whole cents,
    // giving 30.
    EXPECT_EQ(ok("SELECT NULL, 3, 30.004", report_group_from_row), (ProductSale{"—", 3, 30}));
    EXPECT_EQ(ok("SELECT NULL, 3", box_drink_group_from_row), (BoxDrinkGroup{"—", 3}));
    EXPECT_EQ(ok("SELECT 'Çay', 2, 12", product_sale_from_row), (ProductSale{"Çay", 2, 12.0}));  // REAL takes 12
    EXPECT_EQ(ok("SELECT 'X', 20.005, 2", meal_card_provider_from_row).revenue, 20.01);
    // 7.125 is exact in binary, so 7.13 shows that a half cent goes up and not to the even digit,
    // which would give 7.12.
    EXPECT_EQ(ok("SELECT NULL, 'B', 2, 7.125", tip_entry_from_row).tip_total, 7.13);
    EXPECT_EQ(ok("SELECT 'Çay', 9.999, 12.5, 3", stale_price_from_row), (StalePriceRow{"Çay", 10, 12.5, 3}));

    // Revenue comes in currency units but cost in cents: 30.005 becomes 3001. A cost of 0 means
    // unknown, and the profit is then the full revenue.
    const ProductProfitRow free_row = ok("SELECT NULL, 'Çay', 2, 4, 30.005, 0, 7.5, 7.5", product_profit_from_row);
    EXPECT_EQ(free_row.revenue_cents, 3001);
    EXPECT_EQ(free_row.profit_cents, 3001);
    EXPECT_TRUE(free_row.cost_unknown);
    EXPECT_EQ(free_row.unit_min_cents, 750);
    // A known cost is subtracted after the conversion: 5000 - 2000 = 3000.
    const ProductProfitRow costed = ok("SELECT 5, 'Tost', 1, 1, 50, 2000, 50, 50", product_profit_from_row);
    EXPECT_EQ(costed.menu_item_id, 5);
    EXPECT_EQ(costed.profit_cents, 3000);
    EXPECT_FALSE(costed.cost_unknown);
    // The revenue is far beyond 64-bit cents and the cost is negative, so both the conversion and
    // the subtraction have to be held at the limit.
    EXPECT_EQ(ok("SELECT NULL, 'x', 1, 1, 1e300, -9223372036854775807, 0, 0", product_profit_from_row).profit_cents,
              std::numeric_limits<std::int64_t>::max());  // saturates instead of overflowing
}

// Key order differs from field order: the sold price is the second field but is written last.
// Prices keep their decimal point, so 10 is written as 10.0.
TEST(StalePriceToJson, KeysInByteOrder) {
    EXPECT_EQ(json::write_ordered(stale_price_to_json({"Çay", 10, 12.5, 3})),
              R"({"currentPrice":12.5,"name":"Çay","qty":3,"soldPrice":10.0})");
}

TEST_F(ReportRowsTest, AListKeepsTheQueryOrderAndFailsWhole) {
    auto read = [this](std::string_view select) {
        auto stmt = conn_->prepare(select);
        EXPECT_TRUE(stmt);
        return read_report_list<ProductSale>(*stmt, product_sale_from_row);
    };
    // The names are unsorted and the revenues ascend, so a reader that sorted by either name or
    // falling revenue would be noticed.
    auto good = read("SELECT * FROM (VALUES ('b', 1, 1.0), ('a', 2, 2.0), ('c', 3, 3.0))");
    ASSERT_TRUE(good) << good.error().full();
    EXPECT_EQ(*good, (std::vector<ProductSale>{{"b", 1, 1}, {"a", 2, 2}, {"c", 3, 3}}));

    // The second row has a REAL quantity. The two sound rows around it are not returned as a
    // partial list; the caller gets only the error.
    auto bad = read("SELECT * FROM (VALUES ('b', 1, 1.0), ('a', 2.5, 2.0), ('c', 3, 3.0))");
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().full(), HasSubstr("REAL"));
}

TEST(ParseVatBreakdownJson, ExactlyOneArray) {
    // Builds arrays nested to the given depth. 128 levels are still accepted, as one outer
    // element, and 129 are refused.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::string text;
        bool accepted;
        // Counts the outer array's elements only, whatever is nested in them; it is not looked at
        // for refused texts.
        std::size_t elements;
    };
    const std::vector<Case> cases = {
        {"[]", true, 0},
        {R"( [{"gross": 5}, 1, "x", null] )"
         "\n",
         true, 4},
        {R"([{"rate": 1, "rate": 2}])", true, 1},  // elements may be any values
        {nested(128), true, 1},
        {nested(129), false, 0},
        {"{}", false, 0},
        {"5", false, 0},
        {"[1] x", false, 0},
        {"[1][2]", false, 0},
        {"", false, 0},
        {"not json", false, 0},
    };
    for (const auto& c : cases) {
        auto r = parse_vat_breakdown_json(c.text);
        EXPECT_EQ(r.has_value(), c.accepted) << c.text.substr(0, 40);
        // Both conditions are needed: r guards the dereference, and accepted skips the size when
        // the text should have been refused.
        if (r && c.accepted) {
            EXPECT_EQ(r->size(), c.elements) << c.text.substr(0, 40);
        }
    }
}

}  // namespace
}  // namespace tavolin::reports
