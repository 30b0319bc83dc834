// What was given out per business, the cashiers' sales per business, the cross-business amendments and baskets, and
// the items by business and way of paying, each against rows written straight into a real store file.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/pos/business/reports.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/util/money.hpp"
#include "tests/core/pos/business/split_fixture.hpp"

namespace tavolin::business {
namespace {

using namespace testing::sales_times;
using V = std::vector<std::string>;

// Turns each report into lines of text joined by slashes, or into JSON, so one comparison covers
// the values and the order of the rows. Amounts go in as lira and come out as whole kuruş: 10
// becomes 1000.
class MixedReportsTest : public testing::SalesFixture {
protected:
    // The base set-up runs first because the rows below need its store. Cashier 8 exists with an
    // empty name, and cashier 9 is left out on purpose: orders stamped with 9 act as those of a
    // deleted cashier.
    void SetUp() override {
        SalesFixture::SetUp();
        business(2, "Pastane", "P");
        business(3, "Kahveci", "K");
        sql("INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES "
            "(5, 'Ayşe', 'x', 'kasiyer', 1, 'x'), (6, 'Mehmet', 'x', 'kasiyer', 1, 'x'), "
            "(8, '', 'x', 'kasiyer', 1, 'x')");
    }
    // Lines go before the orders they belong to. Businesses and staff are kept, since every case
    // relies on the ones made in SetUp.
    void clear() {
        sql("DELETE FROM order_items; DELETE FROM orders; DELETE FROM sessions; DELETE FROM pos_audit_log");
    }
    // The rows are written by a function, not held as data, so they are inserted only when their
    // case runs, after the tables are cleared.
    struct Case {
        const char* name;
        std::function<void()> rows;
        V expected;
    };
    // Each case from an empty store: its rows, then the report as text.
    template <std::size_t N, class Report>
    void run(const Case (&cases)[N], Report&& report) {
        // Clearing before each case lets the cases use order ids such as 1 again. The case's name
        // is printed on a mismatch because the loop shares one line number.
        for (const auto& c : cases) {
            clear();
            c.rows();
            EXPECT_EQ(report(), c.expected) << c.name;
        }
    }

    // A failed report is flagged here and then compared as an empty list, so the remaining cases
    // still run. The fields are business id, code and name, then the item's name, quantity and
    // kuruş.
    V consumption(std::string_view source) {
        auto r = business_consumption(conn(), source, kFrom, kTo);
        EXPECT_TRUE(r) << r.error().full();
        V out;
        for (const auto& row : r.value_or(std::vector<BusinessConsumptionRow>{})) {
            out.push_back(fmt::format("{}/{}/{}/{}/{}/{}", row.business_id, row.business_code, row.business_name,
                                      row.name, row.qty, row.amount_cents));
        }
        return out;
    }
    // A missing cashier id is written as "null", which keeps orders without a cashier apart from
    // those whose cashier merely has no name.
    V staff_sales(std::string_view from = kFrom, const std::optional<std::string>& to = kTo) {
        auto r = business_staff_sales(conn(), from, to);
        EXPECT_TRUE(r) << r.error().full();
        V out;
        for (const auto& row : r.value_or(std::vector<BusinessStaffSalesRow>{})) {
            out.push_back(fmt::format("{}/{}/{}/{}/{}/{}/{}/{}", row.staff_id ? std::to_string(*row.staff_id) : "null",
                                      row.staff_name, row.business_id, row.business_code, row.business_name,
                                      row.net_cents, row.order_count, row.qty));
        }
        return out;
    }
    // Without a business id the breakdown covers all businesses; with one it is limited to that
    // business.
    V payments(std::optional<std::int64_t> business_id = std::nullopt) {
        auto r = business_payment_breakdown(conn(), kFrom, kTo, business_id);
        EXPECT_TRUE(r) << r.error().full();
        V out;
        for (const auto& row : r.value_or(std::vector<BusinessPaymentBreakdownRow>{})) {
            out.push_back(fmt::format(
                "{}/{}/{}/{}/{}/{}/{}/{}", row.menu_item_id ? std::to_string(*row.menu_item_id) : "null", row.name,
                row.business_id, row.business_code, row.business_name, row.method, row.qty, row.revenue_cents));
        }
        return out;
    }
    // The ordered form keeps the keys as the report writes them, so the expected strings also pin
    // the key order.
    std::string amends_json() {
        auto r = business_cross_amends(conn(), kFrom, kTo);
        EXPECT_TRUE(r) << r.error().full();
        return r ? nlohmann::ordered_json(*r).dump() : "";
    }
    std::string basket_json() {
        auto r = business_cross_basket(conn(), kFrom, kTo);
        EXPECT_TRUE(r) << r.error().full();
        return r ? nlohmann::ordered_json(*r).dump() : "";
    }
    // The old value names the business that gives and the new value the one that receives, each as
    // "label:kuruş". The action can be changed to write an entry that the report must pass over.
    void amend(std::string_view at, std::optional<std::int64_t> staff, std::optional<std::string> old_value,
               std::optional<std::string> new_value, std::string_view action = "cross_business_amend") {
        auto s = conn().execute(
            "INSERT INTO pos_audit_log (action, ref, entity_id, old_value, new_value, reason, staff_id, created_at) "
            "VALUES (?1, 'Sipariş #1', 1, ?2, ?3, 'yanlış ürün', ?4, ?5)",
            action, old_value, new_value, staff, at);
        ASSERT_TRUE(s) << s.error().full();
    }
};

TEST_F(MixedReportsTest, ConsumptionListsOneSourcesLinesByBusinessThenAmount) {
    const Case cases[] = {
        {"no order of the source: a sale is not one",
         [&] {
             counter({.id = 1, .created_at = kToday, .subtotal = 10});
             line({.order = 1, .total = 10});
         },
         {}},
        {"staff consumption only, by business then amount; quantities and values summed per name",
         [&] {
             // Çay is 20.00 and 25.00 over two orders, so 4500, with 1 + 3 = 4 pieces; Tost
             // follows with 4000. Business 2 comes last whatever its amount. Order 2's subtotal of
             // 10 plays no part: the amounts are the lines' own.
             counter({.id = 1, .created_at = kToday, .subtotal = 90, .source = "personel"});
             line({.order = 1, .business = 2, .total = 30, .qty = 2, .name = "Poğaça"});
             line({.order = 1, .business = 1, .total = 20, .name = "Çay"});
             line({.order = 1, .business = 1, .total = 40, .qty = 2, .name = "Tost"});
             counter({.id = 2, .created_at = kToday, .subtotal = 10, .source = "personel"});
             line({.order = 2, .business = 1, .total = 25, .qty = 3, .name = "Çay"});
             counter({.id = 3, .created_at = kToday, .subtotal = 99, .source = "bedelsiz"});
             line({.order = 3, .business = 1, .total = 99, .name = "Çay"});
             counter({.id = 4, .created_at = kToday, .subtotal = 99});
             line({.order = 4, .business = 1, .total = 99, .name = "Çay"});
         },
         {"1/A/İşletme 1/Çay/4/4500", "1/A/İşletme 1/Tost/2/4000", "2/P/Pastane/Poğaça/2/3000"}},
        {"void lines and orders, and an order created before the window though paid in it, left out",
         [&] {
             // Only the first line of order 1 is left, 10.00 and so 1000. Order 3 shows that the
             // window is applied to the creation time and not to the payment.
             counter({.id = 1, .created_at = kToday, .subtotal = 10, .source = "personel"});
             line({.order = 1, .total = 10, .name = "Çay"});
             line({.order = 1, .total = 50, .status = "void", .name = "Çay"});
             counter({.id = 2, .created_at = kToday, .subtotal = 10, .status = "void", .source = "personel"});
             line({.order = 2, .total = 10, .name = "Çay"});
             counter({.id = 3, .created_at = kYesterday, .subtotal = 10, .paid_at = kToday, .source = "personel"});
             line({.order = 3, .total = 10, .name = "Çay"});
         },
         {"1/A/İşletme 1/Çay/1/1000"}},
        {"a business without a row",
         [&] {
             // The two halves make 0.25, so 25 kuruş. Rounding each 12.5 first would give 24 or
             // 26, so the sum has to come before the rounding. The name of a business that has no
             // row is built from its id.
             counter({.id = 1, .created_at = kToday, .subtotal = 10, .source = "personel"});
             line({.order = 1, .business = 7, .total = 0.125, .name = "Su"});
             line({.order = 1, .business = 7, .total = 0.125, .name = "Su"});
         },
         {"7/?/Bilinmeyen (7)/Su/2/25"}},
    };
    run(cases, [&] { return consumption("personel"); });

    // Any other source is matched as given.
    clear();
    // The source is compared exactly: "Paket" finds nothing where "paket" finds the line.
    counter({.id = 1, .created_at = kToday, .subtotal = 10, .source = "paket"});
    line({.order = 1, .total = 10, .name = "Pide"});
    EXPECT_EQ(consumption("paket"), V{"1/A/İşletme 1/Pide/1/1000"});
    EXPECT_EQ(consumption("Paket"), V{});
}

TEST_F(MixedReportsTest, StaffSalesSplitTheOrdersDiscountOverItsBusinesses) {
    const Case cases[] = {
        {"no counted order", [&] {}, {}},
        {"60.00 and 40.00 with 10.00 off",
         [&] {
             // The 10.00 off is shared by turnover: 6.00 to the 60.00 and 4.00 to the 40.00,
             // leaving 5400 and 3600. The order counts once for each business, even though
             // business 2 has two of its lines, while the quantity adds up to 2 + 1 = 3.
             counter({.id = 1, .created_at = kToday, .subtotal = 100, .discount = 10, .staff = 5});
             line({.order = 1, .business = 1, .total = 60});
             line({.order = 1, .business = 2, .total = 35, .qty = 2});
             line({.order = 1, .business = 2, .total = 5});
         },
         {"5/Ayşe/1/A/İşletme 1/5400/1/1", "5/Ayşe/2/P/Pastane/3600/1/3"}},
        {"the odd kuruş to the larger remainder",
         [&] {
             // One kuruş over 10.00 and 20.00 is a third and two thirds, so the whole kuruş goes
             // to business 2, leaving 1999. Its row comes first because the rows run from the
             // highest net down.
             counter({.id = 1, .created_at = kToday, .subtotal = 30, .discount = 0.01, .staff = 5});
             line({.order = 1, .business = 1, .total = 10});
             line({.order = 1, .business = 2, .total = 20});
         },
         {"5/Ayşe/2/P/Pastane/1999/1/1", "5/Ayşe/1/A/İşletme 1/1000/1/1"}},
        {"on equal remainders to the lower business",
         [&] {
             // Each share is half a kuruş, so the remainders are equal and business 1 bears the
             // discount: 999 against 1000. The lines are written with business 2 first, so the
             // outcome does not hang on their order.
             counter({.id = 1, .created_at = kToday, .subtotal = 20, .discount = 0.01, .staff = 5});
             line({.order = 1, .business = 2, .total = 10});
             line({.order = 1, .business = 1, .total = 10});
         },
         {"5/Ayşe/2/P/Pastane/1000/1/1", "5/Ayşe/1/A/İşletme 1/999/1/1"}},
        {"two orders of many lines: two orders",
         [&] {
             // Six lines of 5.00 make 3000 and a quantity of 6, but the order count is 2: orders
             // are counted once however many lines they have.
             for (std::int64_t id : {1, 2}) {
                 counter({.id = id, .created_at = kToday, .subtotal = 10, .staff = 5});
                 for (int i = 0; i < 3; ++i) line({.order = id, .total = 5});
             }
         },
         {"5/Ayşe/1/A/İşletme 1/3000/2/6"}},
        {"no cashier, a deleted one and one without a name are unstamped, no cashier first, then by id",
         [&] {
             // All nets are equal, so the cashier decides the order. The three unstamped rows
             // share a label but are not merged: each keeps its own id, or null.
             counter({.id = 1, .created_at = kToday, .subtotal = 10, .staff = 9});
             counter({.id = 2, .created_at = kToday, .subtotal = 10, .staff = 5});
             counter({.id = 3, .created_at = kToday, .subtotal = 10});
             counter({.id = 4, .created_at = kToday, .subtotal = 10, .staff = 8});
             for (std::int64_t id = 1; id <= 4; ++id) line({.order = id, .total = 10});
         },
         {"null/Damgasız/1/A/İşletme 1/1000/1/1", "5/Ayşe/1/A/İşletme 1/1000/1/1", "8/Damgasız/1/A/İşletme 1/1000/1/1",
          "9/Damgasız/1/A/İşletme 1/1000/1/1"}},
        {"equal nets by business, then cashier",
         [&] {
             // The net decides first, so the 2000 of business 3 leads. The three rows of 1000 then
             // go by business, and within business 2 cashier 5 comes before 6.
             counter({.id = 1, .created_at = kToday, .subtotal = 10, .staff = 6});
             line({.order = 1, .business = 2, .total = 10});
             counter({.id = 2, .created_at = kToday, .subtotal = 10, .staff = 5});
             line({.order = 2, .business = 2, .total = 10});
             counter({.id = 3, .created_at = kToday, .subtotal = 10, .staff = 6});
             line({.order = 3, .business = 1, .total = 10});
             counter({.id = 4, .created_at = kToday, .subtotal = 20, .staff = 6});
             line({.order = 4, .business = 3, .total = 20});
         },
         {"6/Mehmet/3/K/Kahveci/2000/1/1", "6/Mehmet/1/A/İşletme 1/1000/1/1", "5/Ayşe/2/P/Pastane/1000/1/1",
          "6/Mehmet/2/P/Pastane/1000/1/1"}},
        {"staff meals, complimentary, void lines and orders and orders created before the window out; unpaid in",
         [&] {
             // Only order 5 counts, unpaid as it is. Its net is the line's 10.00 and not the
             // subtotal of 7, and its void line makes no row for business 2.
             counter({.id = 1, .created_at = kToday, .subtotal = 10, .source = "personel", .staff = 5});
             counter({.id = 2, .created_at = kToday, .subtotal = 10, .source = "bedelsiz", .staff = 5});
             counter({.id = 3, .created_at = kToday, .subtotal = 10, .status = "void", .staff = 5});
             counter({.id = 4, .created_at = kYesterday, .subtotal = 10, .paid_at = kToday, .staff = 5});
             counter({.id = 5, .created_at = kToday, .subtotal = 7, .payment_status = "unpaid", .staff = 5});
             for (std::int64_t id = 1; id <= 5; ++id) line({.order = id, .total = 10});
             line({.order = 5, .business = 2, .total = 50, .status = "void"});
         },
         {"5/Ayşe/1/A/İşletme 1/1000/1/1"}},
        {"a business without a row",
         [&] {
             counter({.id = 1, .created_at = kToday, .subtotal = 10, .staff = 5});
             line({.order = 1, .business = 7, .total = 10});
         },
         {"5/Ayşe/7/?/Bilinmeyen (7)/1000/1/1"}},
    };
    run(cases, [&] { return staff_sales(); });

    // Written with its keys in order, a missing cashier as null.
    clear();
    // The row is read directly here because the text helper would hide the difference between a
    // JSON null and the word "null".
    counter({.id = 1, .created_at = kToday, .subtotal = 10});
    line({.order = 1, .business = 2, .total = 10});
    auto rows = business_staff_sales(conn(), kFrom, kTo);
    ASSERT_TRUE(rows && rows->size() == 1u);
    EXPECT_EQ(nlohmann::ordered_json(rows->front()).dump(),
              R"({"staff_id":null,"staff_name":"Damgasız","business_id":2,"business_code":"P",)"
              R"("business_name":"Pastane","net_cents":1000,"order_count":1,"qty":1})");
}

// Whatever the orders, the cashiers' nets add up to the counted orders' lines less their discounts, in kuruş.
TEST_F(MixedReportsTest, StaffSalesAddUpToTheLinesLessTheDiscounts) {
    // A fixed seed gives the same orders in every run, so a failure can be repeated. Plain
    // remainders are used, not the library's distributions, whose results may differ between
    // implementations.
    std::mt19937 random(20260301);
    // These five values are five separate cashier keys: none, two named ones, one with an empty
    // name and one without a staff row.
    const std::optional<std::int64_t> cashiers[] = {std::nullopt, 5, 6, 8, 9};
    // Repeating "counter" makes it half of the draws. The last two sources are the ones that the
    // report leaves out.
    const char* sources[] = {"counter", "counter", "counter", "pos", "personel", "bedelsiz"};
    std::int64_t expected = 0;
    std::int64_t orders_counted = 0;
    for (std::int64_t id = 1; id <= 400; ++id) {
        // The day runs from 01 to 07 with the id, so every order falls inside the window asked for
        // below and the expected sum needs no check on time.
        const std::string at = fmt::format("2026-03-0{}T{:02}:{:02}:00+00:00", 1 + id % 7, random() % 24, id % 60);
        const std::string source = sources[random() % std::size(sources)];
        const bool void_order = random() % 20 == 0;
        const int lines = 1 + static_cast<int>(random() % 5);
        std::int64_t order_cents = 0;
        // The lines are held back until the order is written, because its subtotal and discount
        // depend on their sum.
        std::vector<Line> order_lines;
        for (int i = 0; i < lines; ++i) {
            const std::int64_t cents = 50 + static_cast<std::int64_t>(random() % 9000);
            const bool void_line = random() % 10 == 0;
            // The kuruş amount is stored as a fraction of a lira, so the report has to get the
            // exact whole number back from a floating-point value.
            order_lines.push_back({.order = id,
                                   .business = 1 + static_cast<std::int64_t>(random() % 3),
                                   .total = cents / 100.0,
                                   .qty = 1 + static_cast<std::int64_t>(random() % 3),
                                   .status = void_line ? "void" : "pending"});
            // Void lines are still written to the store but not added, so the report must leave
            // them out to match.
            if (!void_line) order_cents += cents;
        }
        // The discount runs from nothing to the whole order. The + 1 allows the full amount and
        // also keeps the divisor from being zero when all the lines are void.
        const std::int64_t discount = random() % 3 == 0 ? static_cast<std::int64_t>(random() % (order_cents + 1)) : 0;
        counter({.id = id,
                 .created_at = at,
                 .subtotal = order_cents / 100.0,
                 .discount = discount / 100.0,
                 .status = void_order ? "void" : "sent",
                 .source = source,
                 .staff = cashiers[random() % std::size(cashiers)]});
        for (const auto& l : order_lines) line(l);
        // The same rules as the report, worked out separately: void orders, staff meals and
        // complimentary ones add nothing, and neither does an order whose lines are all void.
        if (!void_order && source != "personel" && source != "bedelsiz" && order_cents > 0) {
            expected += order_cents - discount;
            ++orders_counted;
        }
    }
    // Minutes are the smallest unit drawn, so the latest possible order, 23:59:00 on the seventh,
    // lies before the end of the window.
    auto rows = business_staff_sales(conn(), "2026-03-01T00:00:00+00:00", "2026-03-07T23:59:59+00:00");
    ASSERT_TRUE(rows) << rows.error().full();
    std::int64_t net = 0;
    std::map<std::int64_t, int> businesses;
    for (const auto& r : *rows) {
        net += r.net_cents;
        businesses[r.business_id] += 1;
    }
    // The match must be exact: sharing a discount over several businesses may move a kuruş between
    // them but may not lose or add one.
    EXPECT_EQ(net, expected);
    // Guards the sum above against being met by too few orders: more than half of the 400 must
    // have counted.
    EXPECT_GT(orders_counted, 200);
    EXPECT_EQ(businesses.size(), 3u);
    EXPECT_EQ(rows->size(), 3u * 5u) << "every cashier, the unstamped ones by their own key, in every business";
}

TEST_F(MixedReportsTest, AnAuditValueSplitsAtItsFirstColon) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // All that follows the first colon must be one signed whole number, otherwise the amount is 0
    // while the label is kept. "A:B:5" thus leaves "B:5", which is no number. One sign is allowed,
    // a blank is not. Values just past either end of the 64-bit range give 0 instead of wrapping
    // or stopping at the limit.
    const std::pair<std::optional<std::string>, LabelAmount> cases[] = {
        {"A:1500", {"A", 1500}},
        {"A:-5", {"A", -5}},
        {"A:+5", {"A", 5}},
        {"A:+-5", {"A", 0}},
        {"A:", {"A", 0}},
        {"A:-", {"A", 0}},
        {"A:12x", {"A", 0}},
        {"A: 12", {"A", 0}},
        {"A", {"A", 0}},
        {std::nullopt, {"", 0}},
        {"A:B:5", {"A", 0}},
        {":5", {"", 5}},
        {"?:7", {"?", 7}},
        {"A:9223372036854775807", {"A", max}},
        {"A:9223372036854775808", {"A", 0}},
        {"A:-9223372036854775808", {"A", min}},
        {"A:-9223372036854775809", {"A", 0}},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(parse_label_amount(value), expected) << value.value_or("null");
    }
}

TEST_F(MixedReportsTest, CrossAmendsListTheEntriesAndEachLabelsNetShift) {
    // The expected list takes three forms: a single string starting with { is the whole JSON, two
    // strings are the rows in short form and the net shift, and any other single string is the net
    // shift alone.
    const Case cases[] = {
        {"no entry", [&] {}, {R"({"rows":[],"net_shift":[]})"}},
        {"A gives B 1500; other actions and times outside the window are not entries",
         [&] {
             // The giving label goes down by 1500 and the receiving one up by the same. The two
             // entries of 99 would change both figures if the action or the window were ignored.
             amend("2026-03-01T09:00:00+00:00", 5, "A:1500", "B:1500");
             amend("2026-03-01T09:30:00+00:00", 5, "A:99", "B:99", "line_void");
             amend(kYesterday, 5, "A:99", "B:99");
         },
         {R"({"rows":[{"created_at":"2026-03-01T09:00:00+00:00","staff_name":"Ayşe","from_business":"A",)"
          R"("to_business":"B","amount_cents":1500,"reason":"yanlış ürün","ref_label":"Sipariş #1",)"
          R"("approved_by":null}],"net_shift":[["A",-1500],["B",1500]]})"}},
        {"back and forth leaves both at 0; by label bytes, \"?\" a label too",
         [&] {
             // A and P each lose and gain 1500 and stay in the list at 0. Sorting by bytes puts
             // "?" before the letters and "Ç" after "P", since its UTF-8 form starts above the
             // ASCII range.
             amend("2026-03-01T09:00:00+00:00", 5, "P:1500", "A:1500");
             amend("2026-03-01T10:00:00+00:00", 5, "A:1500", "P:1500");
             amend("2026-03-01T11:00:00+00:00", 5, "Ç:300", "?:300");
         },
         {R"([["?",300],["A",0],["P",0],["Ç",-300]])"}},
        {"unreadable amounts are 0; no cashier and a deleted one have no name",
         [&] {
             // An entry with an unreadable amount is still listed, with 0. NULL values give an
             // empty label, which then gets its own place in the net shift.
             amend("2026-03-01T09:00:00+00:00", std::nullopt, "A:12x", "B:12x");
             amend("2026-03-01T10:00:00+00:00", 9, "A", "B");
             amend("2026-03-01T11:00:00+00:00", 6, std::nullopt, std::nullopt);
         },
         {R"(null/A/B/0 null/A/B/0 Mehmet///0)", R"([["",0],["A",0],["B",0]])"}},
    };
    for (const auto& c : cases) {
        clear();
        c.rows();
        const auto j = nlohmann::json::parse(amends_json());
        // Cases that give the full JSON are compared as text, which also checks the key order; the
        // others go through the parsed form.
        if (c.expected.size() == 1 && c.expected[0].front() == '{') {
            EXPECT_EQ(amends_json(), c.expected[0]) << c.name;
            continue;
        }
        std::string rows;
        for (const auto& r : j["rows"]) {
            rows += fmt::format("{}{}/{}/{}/{}", rows.empty() ? "" : " ",
                                r["staff_name"].is_null() ? "null" : r["staff_name"].get<std::string>(),
                                r["from_business"].get<std::string>(), r["to_business"].get<std::string>(),
                                r["amount_cents"].get<std::int64_t>());
        }
        // A case with only a net shift has nothing to say about the rows, so they are not
        // compared.
        if (c.expected.size() == 2) {
            EXPECT_EQ(rows, c.expected[0]) << c.name;
        }
        EXPECT_EQ(j["net_shift"].dump(), c.expected.back()) << c.name;
    }
}

TEST_F(MixedReportsTest, CrossBasketCountsSingleAndCrossOrdersOfTheTurnover) {
    const Case cases[] = {
        {"no counted order",
         [&] {},
         {R"({"total_orders":0,"single_counts":[],"cross_orders":0,"cross_avg_basket_cents":0,)"
          R"("single_avg_basket_cents":0,"cross_revenue_share_pct":[]})"}},
        {"30.00 + 70.00 across two businesses and 20.00 alone",
         [&] {
             // Business 1 turned over 30.00 in the cross order and 20.00 alone, so 30 of 50 gives
             // 60.0; business 2 sold only in the cross order and has 100.0. The 10.00 discount
             // changes neither the shares nor the average basket, which stays at 10000.
             counter({.id = 1, .created_at = kToday, .subtotal = 100, .discount = 10});
             line({.order = 1, .business = 1, .total = 30});
             line({.order = 1, .business = 2, .total = 70});
             counter({.id = 2, .created_at = kToday, .subtotal = 20});
             line({.order = 2, .business = 1, .total = 20});
         },
         {R"({"total_orders":2,"single_counts":[[1,"A",1]],"cross_orders":1,"cross_avg_basket_cents":10000,)"
          R"("single_avg_basket_cents":2000,"cross_revenue_share_pct":[[1,"A",60.0],[2,"P",100.0]]})"}},
        {"three cross orders: the average truncated",
         [&] {
             // The baskets are 100.00, 100.00 and 100.01, together 30001 kuruş. A third of that is
             // 10000.33, reported as 10000. With no single order, that average is 0 and not a
             // division by zero.
             for (std::int64_t id = 1; id <= 3; ++id) {
                 counter({.id = id, .created_at = kToday, .subtotal = 100});
                 line({.order = id, .business = 1, .total = id == 3 ? 50.01 : 50});
                 line({.order = id, .business = 3, .total = 50});
             }
         },
         {R"({"total_orders":3,"single_counts":[],"cross_orders":3,"cross_avg_basket_cents":10000,)"
          R"("single_avg_basket_cents":0,"cross_revenue_share_pct":[[1,"A",100.0],[3,"K",100.0]]})"}},
        {"staff meals, complimentary, unpaid and void lines out; a void line makes no cross order; an unknown "
         "business is ?",
         [&] {
             // Each of the first three orders spans two businesses, so any of them let in would
             // show up as a cross order. Unpaid orders are out here, unlike in the cashiers'
             // sales.
             counter({.id = 1, .created_at = kToday, .subtotal = 10, .source = "personel"});
             counter({.id = 2, .created_at = kToday, .subtotal = 10, .source = "bedelsiz"});
             counter({.id = 3, .created_at = kToday, .subtotal = 10, .payment_status = "unpaid"});
             for (std::int64_t id = 1; id <= 3; ++id) {
                 line({.order = id, .business = 1, .total = 10});
                 line({.order = id, .business = 2, .total = 10});
             }
             // The void line is the only one of business 2, so the order is a single one of
             // business 7, whose share from cross orders is 0.0.
             counter({.id = 4, .created_at = kToday, .subtotal = 10});
             line({.order = 4, .business = 7, .total = 10});
             line({.order = 4, .business = 2, .total = 10, .status = "void"});
         },
         {R"({"total_orders":1,"single_counts":[[7,"?",1]],"cross_orders":0,"cross_avg_basket_cents":0,)"
          R"("single_avg_basket_cents":1000,"cross_revenue_share_pct":[[7,"?",0.0]]})"}},
    };
    run(cases, [&] { return V{basket_json()}; });

    // A table order counts once its bill is closed in the window, not while it is open.
    clear();
    // The order and its two lines stay the same throughout; only the session changes between the
    // two checks.
    bill(1, "open", std::nullopt);
    table_order(1, 1, kToday, 20);
    line({.order = 1, .business = 1, .total = 10});
    line({.order = 1, .business = 2, .total = 10});
    EXPECT_EQ(nlohmann::json::parse(basket_json())["total_orders"], 0);
    // Closing sets both the status and a closing time inside the window, and the order then counts
    // as a cross order.
    sql("UPDATE sessions SET status = 'closed', closed_at = '2026-03-01T12:00:00+00:00'");
    EXPECT_EQ(nlohmann::json::parse(basket_json())["cross_orders"], 1);
}

TEST_F(MixedReportsTest, PaymentBreakdownByItemBusinessAndWayOfPaying) {
    const Case cases[] = {
        {"paid by line: cash and card of one item are two rows; an empty line method is the order's",
         [&] {
             // A method on the line wins over the order's "parcali", which is used only for the
             // line with an empty one. The three rows of the same item then run by revenue: 3000,
             // 2000, 1000.
             counter({.id = 1, .created_at = kToday, .subtotal = 60, .payment_method = "parcali"});
             line({.order = 1, .total = 20, .item = 4, .name = "Çay", .pay_method = "nakit"});
             line({.order = 1, .total = 30, .item = 4, .qty = 2, .name = "Çay", .pay_method = "kart"});
             line({.order = 1, .total = 10, .item = 4, .name = "Çay", .pay_method = ""});
         },
         {"4/Çay/1/A/İşletme 1/kart/2/3000", "4/Çay/1/A/İşletme 1/nakit/1/2000", "4/Çay/1/A/İşletme 1/parcali/1/1000"}},
        {"no method anywhere; rounded once after the sum; by business, then revenue",
         [&] {
             // Lines without an item are grouped by name, with a null id. Two times 0.125 gives 25
             // kuruş when summed before rounding. Business 7 comes after 2 although its 500 is the
             // largest amount, because revenue only orders the rows within a business.
             counter({.id = 1, .created_at = kToday, .subtotal = 0.25});
             line({.order = 1, .business = 2, .total = 0.125, .name = "Şeker"});
             line({.order = 1, .business = 2, .total = 0.125, .name = "Şeker"});
             line({.order = 1, .business = 7, .total = 5, .name = "Su"});
             line({.order = 1, .business = 2, .total = 1, .item = 3, .name = "Simit"});
         },
         {"3/Simit/2/P/Pastane/bilinmiyor/1/100", "null/Şeker/2/P/Pastane/bilinmiyor/2/25",
          "null/Su/7/?/Bilinmeyen (7)/bilinmiyor/1/500"}},
        {"void lines and orders, staff meals and complimentary out; unpaid in",
         [&] {
             // The cash row must stay at 1000: the void line would add 99.00 to it, and orders 2
             // to 4 would add 10.00 each. The unpaid order gets its own row under the method
             // stamped on it.
             counter({.id = 1, .created_at = kToday, .subtotal = 10, .payment_method = "nakit"});
             line({.order = 1, .total = 10});
             line({.order = 1, .total = 99, .status = "void"});
             counter({.id = 2, .created_at = kToday, .subtotal = 10, .status = "void", .payment_method = "nakit"});
             counter({.id = 3, .created_at = kToday, .subtotal = 10, .source = "personel", .payment_method = "nakit"});
             counter({.id = 4, .created_at = kToday, .subtotal = 10, .source = "bedelsiz", .payment_method = "nakit"});
             counter({.id = 5,
                      .created_at = kToday,
                      .subtotal = 7,
                      .payment_status = "unpaid",
                      .payment_method = "veresiye"});
             for (std::int64_t id = 2; id <= 4; ++id) line({.order = id, .total = 10});
             line({.order = 5, .total = 7});
         },
         {"null/x/1/A/İşletme 1/nakit/1/1000", "null/x/1/A/İşletme 1/veresiye/1/700"}},
    };
    run(cases, [&] { return payments(); });

    clear();
    counter({.id = 1, .created_at = kToday, .subtotal = 30, .payment_method = "kart"});
    line({.order = 1, .business = 1, .total = 10});
    line({.order = 1, .business = 2, .total = 20});
    // Only the line of business 2 is reported, not the whole order that contains it.
    EXPECT_EQ(payments(2), V{"null/x/2/P/Pastane/kart/1/2000"});
    // A business that exists but sold nothing gives an empty list, not an error.
    EXPECT_EQ(payments(3), V{});
    auto rows = business_payment_breakdown(conn(), kFrom, kTo, 1);
    ASSERT_TRUE(rows && rows->size() == 1u);
    EXPECT_EQ(nlohmann::ordered_json(rows->front()).dump(),
              R"({"menu_item_id":null,"name":"x","business_id":1,"business_code":"A","business_name":"İşletme 1",)"
              R"("method":"kart","qty":1,"revenue_cents":1000})");
}

// A value the reports cannot read fails them, rather than counting as nothing.
TEST_F(MixedReportsTest, AnUnreadableRowFailsTheReport) {
    counter({.id = 1, .created_at = kToday, .subtotal = 10, .source = "personel"});
    // A quantity of 1.5 cannot be read as the whole number that the reports expect, while the rest
    // of the line is ordinary.
    sql("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total, status, business_id) "
        "VALUES (1, 'x', 1.5, 1, 1, 'pending', 1)");
    EXPECT_FALSE(business_consumption(conn(), "personel", kFrom, kTo));
    // Staff meals are left out of the next two reports, so without the new source the bad line
    // would not count towards them and could go unnoticed.
    sql("UPDATE orders SET source = 'counter'");
    EXPECT_FALSE(business_staff_sales(conn(), kFrom, kTo));
    EXPECT_FALSE(business_payment_breakdown(conn(), kFrom, kTo, std::nullopt));
}

}  // namespace
}  // namespace tavolin::business
