// The staff sales and audit reports and the consumption reads, on fixture orders and staff rows written as plain
// rows.
#include "core/pos/staff_reports/staff_reports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/consumption/consumption_reports.hpp"
#include "core/pos/reports/sections.hpp"
#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::staff_reports {
namespace {

using consumption::StaffConsumptionRow;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Two neighbouring business days: tests put the rows they expect on kD, and use kNext for rows
// that must stay out of kD or join in when the range covers both days.
constexpr const char* kD = "2026-03-01";
constexpr const char* kNext = "2026-03-02";
// Noon of the day in Istanbul (UTC+3); the day's window is [2026-02-28T21:00Z, 2026-03-01T21:00Z).
constexpr const char* kNoon = "2026-03-01T09:00:00+00:00";

// The defaults describe a live counter order at the till on kD, with a total of 10 and nobody
// stamped on it, so a test names just what differs. Designated initializers must follow
// declaration order, so moving a field here breaks the calls that set several fields.
struct Order {
    std::optional<std::int64_t> staff_id = std::nullopt;
    std::optional<std::string> day = kD;
    std::optional<std::int64_t> queue_no = 1;  // a counter order; none for a table order
    std::int64_t session = 0;
    double total = 10;
    std::string source = "pos";
    std::string status = "sent";
    std::optional<std::string> discount_type = std::nullopt;
    double discount = 0;
    std::string created_at = kNoon;
    std::optional<std::int64_t> beneficiary = std::nullopt;
};

class StaffReportsTest : public orders::testing::OrdersFixture {
protected:
    // The returned rowid is the id that orders carry in staff_id and beneficiary_staff_id. It must
    // be read straight after the insert, before another insert on this connection replaces it.
    std::int64_t member(std::string_view name) {
        sql("INSERT INTO staff (name, pin_hash, role, is_active, created_at) VALUES (?1, 'x', 'kasiyer', 1, ?2)", name,
            std::string(kNoon));
        return conn().last_insert_rowid();
    }
    // Total and subtotal are both bound from ?4, so a discount set on an order does not change
    // either of them. The local order number and reference are the same for every order; tests
    // tell orders apart by the returned rowid.
    std::int64_t order(const Order& o) {
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, total, "
            "subtotal, created_at, day, queue_no, staff_id, discount_type, discount_applied, beneficiary_staff_id) "
            "VALUES (?1, 0, 1, 'S-1', ?2, ?3, ?4, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
            o.session, o.status, o.source, o.total, o.created_at, o.day, o.queue_no, o.staff_id, o.discount_type,
            o.discount, o.beneficiary);
        return conn().last_insert_rowid();
    }
    // A table order of a new bill with one payment settled on each of `days`.
    std::int64_t paid_bill_order(std::optional<std::int64_t> staff_id, double total, std::vector<std::string> days) {
        // A fresh table number per call keeps bills from sharing a table.
        const auto table = next_table++;
        add_table(table);
        const auto bill = add_session(table, kNoon, "closed");
        for (const auto& d : days) {
            // Each payment carries the full order total. Two payments for an order of 40 therefore
            // add up to 80, which would show if a report summed payments instead of orders.
            sql("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) "
                "VALUES (?1, 'nakit', ?2, ?3, ?4)",
                bill, total, std::string(kNoon), d);
        }
        // Without a day or a queue number the order has no date of its own for the sales report,
        // so the settled_day of its payments decides where it counts.
        return order(
            {.staff_id = staff_id, .day = std::nullopt, .queue_no = std::nullopt, .session = bill, .total = total});
    }
    // The quantity is fixed at 1, so the unit price and the line total can share one bound value.
    // The order's own total is not adjusted to its lines, and the consumption tests rely on the
    // two being different.
    void line(std::int64_t order_id, std::string_view name, double total, std::string_view status = "sent",
              std::optional<std::int64_t> menu_item = std::nullopt) {
        sql("INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, line_total, "
            "status) VALUES (?1, ?2, ?3, 1, ?4, ?4, ?5)",
            order_id, menu_item, name, total, status);
    }
    std::vector<StaffSalesRow> sales(std::string_view day = kD) {
        auto rows = staff_sales(conn(), day);
        // The error text is evaluated only when the check fails. The helper then returns an empty
        // list, so the caller's comparison can go on without dereferencing a failed result.
        EXPECT_TRUE(rows) << rows.error().full();
        return rows ? *rows : std::vector<StaffSalesRow>{};
    }
    std::vector<StaffAuditRow> audit(std::string_view first = kD, std::string_view last = kD) {
        auto rows = staff_audit_report(conn(), first, last);
        EXPECT_TRUE(rows) << rows.error().full();
        return rows ? *rows : std::vector<StaffAuditRow>{};
    }
    std::vector<StaffConsumptionRow> by_staff(std::string_view first = kD, std::string_view last = kD) {
        auto rows = consumption::personnel_by_staff(conn(), first, last);
        EXPECT_TRUE(rows) << rows.error().full();
        return rows ? *rows : std::vector<StaffConsumptionRow>{};
    }
    std::int64_t next_table = 1;
};

TEST_F(StaffReportsTest, EmptyDaysGiveEmptyLists) {
    // A staff member without orders must not show up as a row of zeros.
    member("Ayşe");
    EXPECT_TRUE(sales().empty());
    EXPECT_TRUE(audit().empty());
    EXPECT_TRUE(by_staff().empty());
    auto list = consumption::source_orders_of_day(conn(), kD, "personel");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

// Rows come by revenue, highest first. Ids that lead to no usable name share the label "Damgasız"
// but stay separate groups: the empty-named member, the missing id and id 99 each get a row.
TEST_F(StaffReportsTest, SalesGroupCashiersAndCountBillsByTheirPaymentDay) {
    const auto ayse = member("Ayşe");
    const auto mehmet = member("Mehmet");
    const auto nameless = member("");
    const std::int64_t gone = 99;

    order({.staff_id = ayse, .total = 30});
    // Together with the 30 above and the bill of 5 below, Ayşe's revenue comes to 55.005, which
    // the report gives as 55.01.
    order({.staff_id = ayse, .total = 20.005});
    order({.staff_id = mehmet, .total = 50});
    order({.total = 12});                   // no id: "Damgasız" with a null id
    order({.staff_id = gone, .total = 7});  // an id without a staff row keeps its id
    // This staff row exists but its name is empty, so the label replaces the name while the id
    // stays.
    order({.staff_id = nameless, .total = 50});
    // Left out: the next day, a voided sale, free orders, a day's row that is no counter order.
    order({.staff_id = ayse, .day = kNext, .total = 1000});
    order({.staff_id = ayse, .total = 1000, .status = "void"});
    order({.staff_id = ayse, .total = 1000, .source = "personel"});
    order({.staff_id = ayse, .total = 1000, .source = "bedelsiz"});
    order({.staff_id = ayse, .queue_no = std::nullopt, .total = 1000});
    // Bills: two payments on the day count the order once; payments on two days count it on both days.
    paid_bill_order(mehmet, 40, {kD, kD});
    // This one order of 5 counts in full on both days. On kD it is Ayşe's third order; on kNext it
    // joins the counter order of 1000 and the bill of 1000, giving 3 orders and 2005.
    paid_bill_order(ayse, 5, {kD, kNext});
    paid_bill_order(ayse, 1000, {kNext});

    EXPECT_THAT(sales(),
                ElementsAre(StaffSalesRow{mehmet, "Mehmet", 2, 90}, StaffSalesRow{ayse, "Ayşe", 3, 55.01},
                            StaffSalesRow{nameless, "Damgasız", 1, 50}, StaffSalesRow{std::nullopt, "Damgasız", 1, 12},
                            StaffSalesRow{gone, "Damgasız", 1, 7}));
    EXPECT_THAT(sales(kNext), ElementsAre(StaffSalesRow{ayse, "Ayşe", 3, 2005}));
    EXPECT_EQ(staff_sales_row_json(sales().back()).dump(),
              R"({"staff_id":99,"name":"Damgasız","order_count":1,"revenue":7.0})");
    // The fourth row is the group without an id, which must be written as a JSON null and not as
    // 0.
    EXPECT_EQ(staff_sales_row_json(sales()[3]).dump(),
              R"({"staff_id":null,"name":"Damgasız","order_count":1,"revenue":12.0})");

    // A day text that is no date matches nothing.
    for (const char* bad : {"", "2026-3-1", "dün", "2026-02-30"}) EXPECT_TRUE(sales(bad).empty()) << bad;
}

// All three revenues are 25, so just the tie rule is left to decide. Zeynep has the lower id but
// the later name and the last insert, so sorting by name or by insertion would give another
// result.
TEST_F(StaffReportsTest, EqualRevenuesComeByStaffIdTheGroupWithoutOneFirst) {
    const auto first = member("Zeynep");
    const auto second = member("Ali");
    order({.staff_id = second, .total = 25});
    order({.total = 25});
    order({.staff_id = first, .total = 25});
    const auto rows = sales();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].staff_id, std::nullopt);
    EXPECT_EQ(rows[1].staff_id, first);
    EXPECT_EQ(rows[2].staff_id, second);
}

// Each order feeds certain figures: a void counts only as a void whatever its source, a live free
// order counts as complimentary and not as a sale, and a manual discount is summed for live orders
// of either kind.
TEST_F(StaffReportsTest, AuditFiguresPerStaffMember) {
    const auto ayse = member("Ayşe");
    const auto mehmet = member("Mehmet");
    struct Case {
        const char* what;
        Order order;
    };
    // The two table orders sit on the edges of the window. The one at 21:00Z on 28 February is
    // inside and gives Mehmet 70; the one at 21:00Z on 1 March already belongs to the next day.
    const Case cases[] = {
        {"a sale with a manual discount", {.staff_id = ayse, .total = 90, .discount_type = "yuzde", .discount = 10}},
        {"a campaign discount adds 0", {.staff_id = ayse, .total = 45, .discount_type = "kampanya", .discount = 5}},
        {"a voided sale: only the void figures",
         {.staff_id = ayse, .total = 30, .status = "void", .discount_type = "tutar", .discount = 3}},
        {"a voided staff meal: a void too", {.staff_id = ayse, .total = 8, .source = "personel", .status = "void"}},
        {"a live complimentary order with its discount",
         {.staff_id = ayse, .total = 15, .source = "bedelsiz", .discount_type = "tutar", .discount = 2.5}},
        {"a live staff meal", {.staff_id = ayse, .total = 6.125, .source = "personel"}},
        {"a table order created in the window",
         {.staff_id = mehmet,
          .day = std::nullopt,
          .queue_no = std::nullopt,
          .total = 70,
          .created_at = "2026-02-28T21:00:00+00:00"}},
        {"a table order after the window",
         {.staff_id = mehmet,
          .day = std::nullopt,
          .queue_no = std::nullopt,
          .total = 1000,
          .created_at = "2026-03-01T21:00:00+00:00"}},
        {"an order of the next day", {.staff_id = mehmet, .day = kNext, .total = 1000, .status = "void"}},
    };
    // The cases go in together before one report is read, so the expected rows are sums over them.
    // Changing one case changes the totals below.
    for (const auto& c : cases) order(c.order);

    // For Ayşe the voids are 30 + 8 = 38, the complimentary total is 15 + 6.125 = 21.125, shown as
    // 21.13, the discounts are 10 + 2.5 = 12.5 and the sales are 90 + 45 = 135.
    EXPECT_THAT(audit(), ElementsAre(StaffAuditRow{ayse, "Ayşe", 2, 38, 2, 21.13, 12.5, 135},
                                     StaffAuditRow{mehmet, "Mehmet", 0, 0, 0, 0, 0, 70}));
    // The id 1 in the text holds because Ayşe is the first staff row inserted.
    EXPECT_EQ(staff_audit_row_json(audit().front()).dump(),
              R"({"staff_id":1,"staff_name":"Ayşe","void_count":2,"void_total":38.0,"comp_count":2,)"
              R"("comp_total":21.13,"discount_total":12.5,"sales_total":135.0})");
    // Two days: the next day's void joins in and puts Mehmet first.
    const auto two_days = audit(kD, kNext);
    ASSERT_EQ(two_days.size(), 2u);
    EXPECT_EQ(two_days[0].staff_id, mehmet);
    // The voided order of 1000 carries kNext as its day; it outranks Ayşe's void total of 38.
    EXPECT_EQ(two_days[0].void_total, 1000);
    // The 70 of the first day plus the table order of 1000 created exactly where the second day's
    // window opens.
    EXPECT_EQ(two_days[0].sales_total, 1070);
    EXPECT_TRUE(audit(kNext, kD).empty()) << "a range that runs backwards holds nothing";
}

// Unlike the sales report, the audit merges orders without an id and orders with an unknown id
// into one row with a null id.
TEST_F(StaffReportsTest, AuditGroupsOrdersWithoutAStaffRowUnderBilinmiyorLastAmongEquals) {
    const auto ayse = member("Ayşe");
    const auto mehmet = member("Mehmet");
    order({.total = 10, .status = "void"});                     // no id
    order({.staff_id = 99, .total = 5, .source = "personel"});  // an id without a staff row
    order({.staff_id = 99, .total = 20});
    order({.staff_id = mehmet, .total = 10, .status = "void"});
    order({.staff_id = ayse, .total = 10, .status = "void"});
    order({.staff_id = ayse, .total = 5, .source = "bedelsiz"});
    order({.staff_id = mehmet, .total = 5, .source = "bedelsiz"});

    // The three rows tie on void and complimentary figures. The unknown group still comes last
    // although it alone has sales, and Ayşe precedes Mehmet although his orders were inserted
    // first.
    EXPECT_THAT(audit(), ElementsAre(StaffAuditRow{ayse, "Ayşe", 1, 10, 1, 5, 0, 0},
                                     StaffAuditRow{mehmet, "Mehmet", 1, 10, 1, 5, 0, 0},
                                     StaffAuditRow{std::nullopt, "Bilinmiyor", 1, 10, 1, 5, 0, 20}));
    EXPECT_TRUE(
        staff_audit_row_json(audit().back()).dump().starts_with(R"({"staff_id":null,"staff_name":"Bilinmiyor",)"));
}

TEST_F(StaffReportsTest, AuditRefusesADayThatIsNoDate) {
    // The pairs cover a bad first day, a bad last day and both empty. 2026-02-30 has the right
    // shape but is not in the calendar. The sales report answers such a day with an empty list,
    // while the audit returns an error.
    for (const auto& [first, last] : {std::pair{"2026-02-30", kD}, std::pair{kD, "bugün"}, std::pair{"", ""}}) {
        auto rows = staff_audit_report(conn(), first, last);
        ASSERT_FALSE(rows) << first << " " << last;
        // Picks the bad end of the range: the last day when the first is kD, otherwise the first.
        // Wrapping in std::string compares the text and not the pointers. The report must pass on
        // the very error that the window function gives for that day.
        auto window = store::business_day_window(std::string(first) == kD ? last : first);
        ASSERT_FALSE(window);
        EXPECT_EQ(rows.error().full(), window.error().full());
        EXPECT_THAT(rows.error().full(), HasSubstr("gecersiz gun anahtari"));
    }
}

TEST_F(StaffReportsTest, SourceOrdersAreTheLiveOnesOfTheDayNewestFirst) {
    const auto meal = order({.total = 20, .source = "personel", .beneficiary = 1});
    line(meal, "Çay", 20);
    // A void line inside a live order stays in the order that is read back, which the item count
    // of 2 below confirms.
    line(meal, "Tost", 50, "void");
    // Both meals share kNoon as their creation time, so the order inserted later has to win the
    // tie.
    const auto later = order({.total = 15, .source = "personel"});
    line(later, "Su", 15);
    // The next three orders each miss one condition: live status, the asked source, the asked day.
    line(order({.total = 9, .source = "personel", .status = "void"}), "Çay", 9);
    line(order({.total = 9, .source = "bedelsiz"}), "Çay", 9);
    line(order({.day = kNext, .total = 9, .source = "personel"}), "Çay", 9);

    auto list = consumption::source_orders_of_day(conn(), kD, "personel");
    ASSERT_TRUE(list) << list.error().full();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].local_id, later);
    EXPECT_EQ((*list)[1].local_id, meal);
    auto read = orders::order_by_id(conn(), meal);
    ASSERT_TRUE(read);
    EXPECT_EQ((*list)[1], *read) << "each order as order_by_id reads it, its void line included";
    EXPECT_EQ((*list)[1].items.size(), 2u);

    // The source must match exactly, so another letter case or a trailing blank is refused. "pos"
    // is a real order source but not a free one.
    for (const char* bad : {"pos", "Personel", "", "personel "}) {
        auto refused = consumption::is_free_order_source(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().full(), std::string("gecersiz kaynak: ") + bad);
    }
    EXPECT_TRUE(consumption::is_free_order_source("bedelsiz"));
}

TEST_F(StaffReportsTest, DayItemsJoinOneNameAcrossItemsAndLeaveVoidsOut) {
    const auto meal = order({.source = "personel"});
    // Two different menu items with the same name snapshot are joined by name: quantity 1 + 1 = 2
    // and revenue 10 + 12.5 = 22.5.
    line(meal, "Çay", 10, "sent", 1);
    line(meal, "Çay", 12.5, "sent", 2);
    line(meal, "Tost", 40, "void", 3);
    line(order({.source = "personel", .status = "void"}), "Kahve", 99);
    line(order({.source = "bedelsiz"}), "Kek", 30);
    auto items = reports::personnel_items_of_day(conn(), kD);
    ASSERT_TRUE(items);
    EXPECT_THAT(*items, ElementsAre(reports::ProductSale{"Çay", 2, 22.5}));
    EXPECT_EQ(consumption::product_sale_json(items->front()).dump(), R"({"name":"Çay","qty":2,"revenue":22.5})");
}

// Totals come from the live lines and not from the order's total, which stays at the default 10
// here. For Ayşe, 10 + 2.345 + 0 gives 12.345, shown as 12.35, over 2 orders.
TEST_F(StaffReportsTest, StaffConsumptionPerBeneficiary) {
    const auto ayse = member("Ayşe");
    const auto first_ali = member("Ali");
    const auto second_ali = member("Ali");
    const auto a = order({.source = "personel", .beneficiary = ayse});
    line(a, "Çay", 10);
    line(a, "Simit", 2.345);
    line(a, "Tost", 40, "void");  // a void line is out of the sum, its order still counted
    // A line worth 0 adds nothing to the sum, yet its order raises the count to 2.
    line(order({.source = "personel", .beneficiary = ayse}), "Su", 0);
    // Two people named Ali with equal totals must stay two rows, so grouping goes by id and not by
    // name.
    line(order({.source = "personel", .beneficiary = first_ali}), "Çay", 5);
    line(order({.source = "personel", .beneficiary = second_ali}), "Çay", 5);
    // An order without a beneficiary lands under staff id 0 with no name, whereas the unknown id
    // 77 below keeps its number.
    line(order({.source = "personel"}), "Çay", 3);                     // no beneficiary
    line(order({.source = "personel", .beneficiary = 77}), "Çay", 4);  // no such staff row
    line(order({.source = "personel", .status = "void", .beneficiary = ayse}), "Çay", 100);
    line(order({.source = "bedelsiz", .beneficiary = ayse}), "Çay", 100);
    line(order({.day = kNext, .source = "personel", .beneficiary = 77}), "Çay", 100);

    const auto rows = by_staff();
    EXPECT_THAT(rows,
                ElementsAre(StaffConsumptionRow{ayse, "Ayşe", 2, 12.35}, StaffConsumptionRow{first_ali, "Ali", 1, 5},
                            StaffConsumptionRow{second_ali, "Ali", 1, 5}, StaffConsumptionRow{77, std::nullopt, 1, 4},
                            StaffConsumptionRow{0, std::nullopt, 1, 3}));
    EXPECT_EQ(consumption::staff_consumption_row_json(rows.front()).dump(),
              R"({"count":2,"name":"Ayşe","staffId":1,"total":12.35})");
    EXPECT_EQ(consumption::staff_consumption_row_json(rows.back()).dump(),
              R"({"count":1,"name":null,"staffId":0,"total":3.0})");

    EXPECT_TRUE(by_staff(kNext, kD).empty());
    EXPECT_THAT(by_staff(kNext, kNext), ElementsAre(StaffConsumptionRow{77, std::nullopt, 1, 100}));
    // Over both days id 77 has 4 + 100 = 104 from 2 orders, which moves it from fourth place to
    // first.
    EXPECT_EQ(by_staff(kD, kNext).front(), (StaffConsumptionRow{77, std::nullopt, 2, 104}));
}

}  // namespace
}  // namespace tavolin::staff_reports
