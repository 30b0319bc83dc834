/*
 * Checks the per-business sales reports by running their commands through a dispatcher that
 * applies the access policy, against a database filled by the tests. Sales come from the counter's
 * own command or from rows written by the fixture's helpers, and the answers are compared as JSON
 * text, as parsed fields or as short strings the helpers build. Later calls in a test see the
 * rows, the logged-in cashier and the clock left by earlier ones, so the order of statements
 * matters. Row amounts are in lira while the reports answer in cents, and the expected hours are
 * UTC plus three.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "app/pos_commands/business_commands.hpp"
#include "app/pos_commands/counter_commands.hpp"
#include "core/pos/refunds/refund.hpp"
#include "core/pos/reports/z_report.hpp"
#include "core/util/money.hpp"
#include "tests/app/pos_commands/printer_fixture.hpp"

namespace tavolin::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Walked by the permission test, which expects the same refusals from each name. The list is kept
// by hand, so a report left out of it gets no check of its permission or capability there.
constexpr const char* kReports[] = {
    "pos_business_hourly",         "pos_business_verify",         "pos_business_breakdown",
    "pos_business_settlement",     "pos_business_consumption",    "pos_business_staff_sales",
    "pos_business_cross_amends",   "pos_business_cross_basket",   "pos_business_payment_breakdown",
    "pos_business_product_profit", "pos_business_companion_usage"};
// Enough for every report: the consumption report needs its source.
const json kAnyReport = {{"source", "personel"}};

void register_sales_and_reports(CommandTable& table) {
    register_counter_commands(table);
    register_business_commands(table);
}

// The per-business reports through the dispatcher with the screen lock applied, over sales made by the counter's own
// command on the fake clock, or written as rows where a case needs a time or a state a sale cannot have.
class BusinessReportCommandsTest : public testing::PrinterCommandFixture {
protected:
    // start_with_printers comes first; the dispatcher member is then set to one that applies
    // lock_and_suspension, so calls from the tests pass the access checks before they reach a
    // report.
    void SetUp() override {
        start_with_printers(&register_sales_and_reports);
        CommandTable table;
        register_sales_and_reports(table);
        dispatcher = std::make_unique<Dispatcher>(app, std::move(table), AccessPolicy::lock_and_suspension);
        // The expected answers spell out these names, codes and colours, so a change here changes
        // those texts. OR REPLACE overwrites rows that already hold these ids instead of failing.
        sql("INSERT OR REPLACE INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at) VALUES "
            "(1, 'Mutfak', 'M', '#000000', 1, 0, 'x'), (2, 'Pastane', 'P', '#111111', 1, 1, 'x'), "
            "(3, 'Kahveci', 'K', '#222222', 1, 2, 'x')");
    }

    // A counter order with one line per (business, lira), paid in cash.
    void order_row(std::int64_t id, std::string_view created_at, std::initializer_list<std::pair<int, double>> lines) {
        // The order's total is the sum of the lines given here, so {{1, 60}, {2, 40}} writes 100
        // as subtotal, total and cash_amount. Lines added later through item_row leave these three
        // untouched.
        double total = 0;
        for (const auto& [business, lira] : lines) total += lira;
        sql(
            fmt::format("INSERT INTO orders (local_id, session_local_id, table_id, local_order_no, local_order_ref, "
                        "status, source, subtotal, total, created_at, queue_no, payment_method, cash_amount) "
                        "VALUES ({0}, 0, 0, {0}, 'R', 'sent', 'counter', {1}, {1}, '{2}', {0}, 'nakit', {1})",
                        id, total, created_at));
        for (const auto& [business, lira] : lines) item_row(id, business, lira);
    }
    // Writes lira as both unit_price and line_total without multiplying by qty, so 300 with qty 2
    // is a line worth 300 in all. menu_item goes into the SQL unquoted: pass digits for an id, or
    // keep the default to store NULL.
    void item_row(std::int64_t order, int business, double lira, std::string_view name = "x",
                  std::string_view menu_item = "NULL", int qty = 1) {
        sql(
            fmt::format("INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, "
                        "line_total, status, business_id) VALUES ({0}, {4}, '{3}', {5}, {1}, {1}, 'pending', {2})",
                        order, lira, business, name, menu_item, qty));
    }
    // The logged-in cashier, held to that report business (none: every business).
    void cashier(std::optional<int> report_business) {
        // OR REPLACE lets a test call this again to change the restriction of staff row 1. The
        // whole row is written anew, so columns not listed here, such as can_reports, go back to
        // their defaults.
        sql(
            fmt::format("INSERT OR REPLACE INTO staff (id, name, pin_hash, role, is_active, created_at, "
                        "report_business_id) VALUES (1, 'Ayşe', 'x', 'kasiyer', 1, 'x', {})",
                        report_business ? std::to_string(*report_business) : "NULL"));
        sql("INSERT OR REPLACE INTO meta (key, value) VALUES ('active_staff_id', '1')");
    }
    // "business:field" per row of a report.
    std::string by_business(const char* command, json args, const char* field) {
        // Rows keep the order the report gave, so the expected strings check sorting too. dump
        // keeps the quotes around texts and the decimal on floating values, as in 1:"kart" and
        // 1:3.0.
        std::string out;
        for (const auto& r : json::parse(ok(command, std::move(args)))) {
            out += fmt::format("{}{}:{}", out.empty() ? "" : " ", r["business_id"].get<int>(), r[field].dump());
        }
        return out;
    }
    // z_no is the number of sessions already stored plus one, so successive calls number them 1,
    // 2, 3. Without a closing time closed_at is NULL, which marks the session as still open.
    void day_session(std::string_view opened_at, std::optional<std::string_view> closed_at) {
        sql(
            fmt::format("INSERT INTO day_sessions (z_no, opened_at, closed_at) VALUES ((SELECT COUNT(*) + 1 FROM "
                        "day_sessions), '{}', {})",
                        opened_at, closed_at ? fmt::format("'{}'", *closed_at) : "NULL"));
    }
    static json item(std::int64_t id, const char* name, std::int64_t qty, double price) {
        return json{{"menu_item_id", id}, {"name", name}, {"qty", qty}, {"unit_price", price}};
    }
    // The ASSERT ends only this helper when the sale is refused; the test is marked failed but
    // runs on with its next statement.
    void counter_sale(json input) {
        auto answer = call("pos_create_order_counter", json{{"input", std::move(input)}});
        ASSERT_TRUE(answer) << answer.error();
    }
    // The hours and cents of the hourly report, "hour/business/cents/orders" per row.
    std::string hours(json args) {
        auto rows = json::parse(ok("pos_business_hourly", std::move(args)));
        std::string out;
        for (const auto& r : rows) {
            out +=
                fmt::format("{}{}/{}/{}/{}", out.empty() ? "" : " ", r["hour"].get<int>(), r["business_id"].get<int>(),
                            r["revenue_cents"].get<std::int64_t>(), r["order_count"].get<int>());
        }
        return out;
    }
};

// The four orders carry 1, 2, 3 and 4 lira, so the cents in an answer tell which orders the window
// let in. Rows are sorted by local hour and not by date, which is why the 5 o'clock sale of the
// next day leads the list.
TEST_F(BusinessReportCommandsTest, TheArgumentsGiveTheWindow) {
    order_row(1, "2020-06-01T09:00:00+00:00", {{1, 1}});
    order_row(2, "2026-03-01T07:00:00+00:00", {{1, 2}});
    order_row(3, "2026-03-01T12:30:00+00:00", {{1, 3}});
    order_row(4, "2026-03-02T02:00:00+00:00", {{1, 4}});  // 05:00 local on the next calendar day

    // None at all: everything since 1970, with no end; a null is none.
    EXPECT_EQ(hours(json::object()), "5/1/400/1 10/1/200/1 12/1/100/1 15/1/300/1");
    EXPECT_EQ(hours({{"day", nullptr}, {"from", nullptr}, {"to", nullptr}}), hours(json::object()));
    // A day that is not a date leaves the window to `from` and `to`, both ends included.
    EXPECT_EQ(
        hours({{"day", "2026-02-30"}, {"from", "2026-03-01T07:00:00+00:00"}, {"to", "2026-03-01T12:30:00+00:00"}}),
        "10/1/200/1 15/1/300/1");
    EXPECT_EQ(hours({{"from", "2026-03-01T12:00:00+00:00"}}), "5/1/400/1 15/1/300/1");
    // A day without sessions is its calendar day in the business zone.
    EXPECT_EQ(hours({{"day", "2026-03-01"}, {"from", "1971-01-01T00:00:00+00:00"}}), "10/1/200/1 15/1/300/1");
    // Its sessions, once there are some: a second one still open leaves the window without an end, so the night's
    // sale after the calendar day counts.
    day_session("2026-03-01T06:00:00+00:00", "2026-03-01T10:00:00+00:00");
    // The session's 06:00 to 10:00 UTC takes the place of the calendar day, which leaves out the
    // 12:30 sale that the calendar day had counted.
    EXPECT_EQ(hours({{"day", "2026-03-01"}}), "10/1/200/1");
    day_session("2026-03-01T12:00:00+00:00", std::nullopt);
    // The window still starts at the first session's opening, so the 07:00 sale counts next to the
    // ones at 12:30 and at 02:00 the next day.
    EXPECT_EQ(hours({{"day", "2026-03-01"}}), "5/1/400/1 10/1/200/1 15/1/300/1");

    // Arguments of the wrong type never reach the report.
    EXPECT_NE(err("pos_business_settlement", {{"day", 20260301}}).find("geçersiz argüman"), std::string::npos);
}

// Both blocks are on at first and the cashier's message is the one that comes back, which fixes
// the order of the two checks. Lifting the cashier's block alone then uncovers the capability's
// message.
TEST_F(BusinessReportCommandsTest, ThePermissionThenTheCapabilityComeFirst) {
    sql("INSERT INTO staff (id, name, pin_hash, role, is_active, created_at, can_reports) "
        "VALUES (1, 'Ayşe', 'x', 'kasiyer', 1, 'x', 0)");
    sql("INSERT INTO meta (key, value) VALUES ('active_staff_id', '1'), ('cap_reports', '0')");
    for (const char* command : kReports) {
        EXPECT_EQ(err(command, kAnyReport),
                  "Bu işlem için kasiyer izniniz kapalı (rapor görüntüleme) — yönetici gerekli")
            << command;
    }
    sql("UPDATE staff SET can_reports = 1");
    for (const char* command : kReports)
        EXPECT_EQ(err(command, kAnyReport), "Bu işlem için yetkiniz yok (rapor kapalı)") << command;

    // The head office's flag holds for every caller, even with nobody logged in on a device without staff.
    sql("DELETE FROM staff");
    sql("DELETE FROM meta WHERE key = 'active_staff_id'");
    for (const char* command : kReports)
        EXPECT_EQ(err(command, kAnyReport), "Bu işlem için yetkiniz yok (rapor kapalı)") << command;
    sql("UPDATE meta SET value = '1' WHERE key = 'cap_reports'");
    // err gives a text starting with "ok: " when the command succeeds, and rfind from position 0
    // checks for that prefix, so here success is the expected result.
    for (const char* command : kReports) EXPECT_EQ(err(command, kAnyReport).rfind("ok: ", 0), 0u) << command;
}

// One sale of 100 lira is split 60 to 40, so a report held to business 2 must show 4000 cents. The
// restriction is read again on each call: changing report_business_id by UPDATE takes effect
// without a new login.
TEST_F(BusinessReportCommandsTest, TheCashiersReportBusinessNarrowsAllButTheCheck) {
    order_row(1, "2026-03-01T10:00:00+00:00", {{1, 60}, {2, 40}});
    sql("INSERT INTO staff (id, name, pin_hash, role, is_active, created_at, report_business_id) "
        "VALUES (1, 'Ayşe', 'x', 'kasiyer', 1, 'x', 2)");
    sql("INSERT INTO meta (key, value) VALUES ('active_staff_id', '1')");
    EXPECT_EQ(ok("pos_business_hourly"),
              R"([{"hour":13,"business_id":2,"business_code":"P","revenue_cents":4000,"order_count":1}])");
    const json breakdown = json::parse(ok("pos_business_breakdown"));
    ASSERT_EQ(breakdown.size(), 1u);
    EXPECT_EQ(breakdown[0]["business_id"], 2);
    EXPECT_EQ(breakdown[0]["gross_cents"], 4000);
    EXPECT_EQ(ok("pos_business_settlement"),
              R"([{"business_id":2,"name":"Pastane","short_code":"P","color":"#111111","cash_cents":4000,)"
              R"("non_cash_cents":0}])");
    // The check covers both shares of the sale, 6000 and 4000 cents, even for a cashier held to
    // business 2.
    EXPECT_EQ(json::parse(ok("pos_business_verify"))["expected_gross_cents"], 10000);

    // A business that took nothing in the window: empty lists.
    sql("UPDATE staff SET report_business_id = 3");
    for (const char* command : {"pos_business_hourly", "pos_business_breakdown", "pos_business_settlement"}) {
        EXPECT_EQ(ok(command), "[]") << command;
    }
    sql("UPDATE staff SET report_business_id = NULL");
    // Two rows and not three: business 3 took nothing and gets no row of its own.
    EXPECT_EQ(json::parse(ok("pos_business_settlement")).size(), 2u);
}

TEST_F(BusinessReportCommandsTest, ProductProfitTakesTheCashiersBusinessOverTheOneAskedFor) {
    order_row(1, "2026-03-01T10:00:00+00:00", {{1, 60}, {2, 40}, {3, 25}});
    // 00:30 local on the 1st and on the 2nd: only the first is on that calendar day, there being no day session.
    order_row(2, "2026-02-28T21:30:00+00:00", {{2, 7}});
    order_row(3, "2026-03-01T21:30:00+00:00", {{2, 9}});
    const json day = {{"day", "2026-03-01"}};
    auto with = [&](json args, json business) {
        args["businessId"] = std::move(business);
        return by_business("pos_business_product_profit", std::move(args), "revenue_cents");
    };

    EXPECT_EQ(with(day, nullptr), "1:6000 2:4700 3:2500") << "nobody logged in: every business";
    EXPECT_EQ(with(day, 3), "3:2500");
    EXPECT_EQ(with(json::object(), 2), "2:5600") << "no window: everything";
    cashier(std::nullopt);
    EXPECT_EQ(with(day, nullptr), "1:6000 2:4700 3:2500");
    cashier(2);
    // Business 3 was asked for, yet the answer is that of business 2, the cashier's own. The
    // payment breakdown differs: it answers such a request with an empty list.
    EXPECT_EQ(with(day, 3), "2:4700");
    EXPECT_EQ(with(day, nullptr), "2:4700");
    // The two lines have no menu item but share the name x, so they join in one row: 40 and 7 lira
    // give qty 2, with 700 and 4000 cents as lowest and highest unit price. The cost is unknown,
    // so it stays 0 and profit equals revenue.
    EXPECT_EQ(ok("pos_business_product_profit", {{"day", "2026-03-01"}}),
              R"([{"menu_item_id":null,"name":"x","business_id":2,"business_code":"P","qty":2,"revenue_cents":4700,)"
              R"("cost_cents":0,"profit_cents":4700,"cost_unknown":true,"unit_min_cents":700,"unit_max_cents":4000}])");
    EXPECT_NE(err("pos_business_product_profit", {{"businessId", "2"}}).find("geçersiz argüman \"businessId\""),
              std::string::npos);
}

// Usage adds what box menus give out to what is sold alone. Two Burger Menü hold one Kola and one
// Ayran apiece, so Kola has 1 + 2 = 3 and Ayran 0 + 2 = 2; the menu itself gets no row.
TEST_F(BusinessReportCommandsTest, CompanionUsageKeepsTheCashiersItemsWithWhatOtherMenusGaveOut) {
    sql("INSERT INTO menu_items (id, name, price, uid, business_id, is_box_menu, companions_json) VALUES "
        "(10, 'Kola', 20, 'u-kola', 1, 0, NULL), (11, 'Ayran', 15, 'u-ayran', 2, 0, NULL), "
        "(12, 'Burger Menü', 150, 'u-menu', 2, 1, "
        "'[{\"menu_item_uid\":\"u-kola\",\"qty\":1},{\"menu_item_uid\":\"u-ayran\",\"qty\":1}]')");
    order_row(1, "2026-03-01T10:00:00+00:00", {});
    item_row(1, 2, 300, "Burger Menü", "12", 2);
    item_row(1, 1, 20, "Kola", "10", 1);
    const json day = {{"day", "2026-03-01"}};

    EXPECT_EQ(by_business("pos_business_companion_usage", day, "total_qty"), "1:3.0 2:2.0");
    cashier(1);
    // The menu belongs to business 2, but its Kola still counts for the cashier of business 1:
    // rows are chosen by the item's own business, not by the menu's.
    EXPECT_EQ(ok("pos_business_companion_usage", day),
              R"([{"menu_item_id":10,"name":"Kola","business_id":1,"business_code":"M","business_name":"Mutfak",)"
              R"("standalone_qty":1,"in_menu_qty":2.0,"total_qty":3.0}])");
    cashier(3);
    EXPECT_EQ(ok("pos_business_companion_usage", day), "[]");
}

// Three items of 40 lira less a 20 lira discount leave 10000 cents for three equal businesses,
// which does not divide evenly. The odd cent may fall differently from report to report, but the
// shares in each must add up to the exact total.
TEST_F(BusinessReportCommandsTest, OneCardSaleOverThreeBusinesses) {
    day_session("2026-03-01T06:00:00+00:00", std::nullopt);
    sql("INSERT INTO menu_items (id, name, price, uid, business_id) VALUES (1, 'Köfte', 40, 'u-1', 1), "
        "(2, 'Baklava', 40, 'u-2', 2), (3, 'Kahve', 40, 'u-3', 3)");
    counter_sale({{"payment_method", "kart"},
                  {"items", {item(1, "Köfte", 1, 40), item(2, "Baklava", 1, 40), item(3, "Kahve", 1, 40)}},
                  {"discount_type", "tutar"},
                  {"discount_value", 20}});
    const json day = {{"day", "2026-03-01"}};

    std::string settled;
    for (const auto& r : json::parse(ok("pos_business_settlement", day))) {
        settled += fmt::format("{}:{}/{} ", r["business_id"].get<int>(), r["cash_cents"].get<std::int64_t>(),
                               r["non_cash_cents"].get<std::int64_t>());
    }
    // The payment itself is split here, 3334 + 3333 + 3333 = 10000, with the odd cent going to
    // business 1. A card sale puts nothing in cash.
    EXPECT_EQ(settled, "1:0/3334 2:0/3333 3:0/3333 ");

    std::string broken_down;
    for (const auto& r : json::parse(ok("pos_business_breakdown", day))) {
        broken_down += fmt::format("{}:{}/{}/{} ", r["business_id"].get<int>(), r["gross_cents"].get<std::int64_t>(),
                                   r["discount_cents"].get<std::int64_t>(), r["net_cents"].get<std::int64_t>());
    }
    // Here the discount is what gets split: 667 + 667 + 666 = 2000. Net is 4000 less that share,
    // so the higher net falls to business 3, while the settlement gave the extra cent to business
    // 1.
    EXPECT_EQ(broken_down, "1:4000/667/3333 2:4000/667/3333 3:4000/666/3334 ");

    EXPECT_EQ(ok("pos_business_verify", day),
              R"({"ok":true,"expected_gross_cents":12000,"allocated_gross_cents":12000,)"
              R"("expected_discount_cents":2000,"allocated_discount_cents":2000,)"
              R"("message":"İşletme dağıtımı tutarlı."})");

    // Nobody logged in: the sale is unstamped; the business that kept the most after the discount comes first.
    const std::string staff = ok("pos_business_staff_sales", day);
    EXPECT_EQ(staff.rfind(R"([{"staff_id":null,"staff_name":"Damgasız","business_id":3,"business_code":"K",)"
                          R"("business_name":"Kahveci","net_cents":3334,"order_count":1,"qty":1},)",
                          0),
              0u)
        << staff;
    EXPECT_EQ(json::parse(staff).size(), 3u);
    EXPECT_EQ(by_business("pos_business_payment_breakdown", day, "method"), R"(1:"kart" 2:"kart" 3:"kart")");
    // The average basket is 12000, before the discount. The shares are worked out per business and
    // do not add up to 100 between them: the one sale made is a shared one, so each of the three
    // stands at 100.
    EXPECT_EQ(ok("pos_business_cross_basket", day),
              R"({"total_orders":1,"single_counts":[],"cross_orders":1,"cross_avg_basket_cents":12000,)"
              R"("single_avg_basket_cents":0,"cross_revenue_share_pct":[[1,"M",100.0],[2,"P",100.0],[3,"K",100.0]]})");
}

// Each of the eight once for a cashier held to business 2 and once without a report business: the per-business
// ones keep business 2's rows only, the cross-business ones cover every business either way.
TEST_F(BusinessReportCommandsTest, TheEightReportsForACashierHeldToOneBusiness) {
    sql("INSERT INTO menu_items (id, name, price, uid, business_id, is_box_menu, companions_json) VALUES "
        "(10, 'Kola', 20, 'u-kola', 2, 0, NULL), (11, 'Ayran', 15, 'u-ayran', 1, 0, NULL), "
        "(12, 'Menü', 150, 'u-menu', 1, 1, "
        "'[{\"menu_item_uid\":\"u-kola\",\"qty\":1},{\"menu_item_uid\":\"u-ayran\",\"qty\":1}]')");
    order_row(1, "2026-03-01T10:00:00+00:00", {{1, 60}, {2, 40}});
    item_row(1, 1, 150, "Menü", "12");
    order_row(2, "2026-03-01T10:05:00+00:00", {{1, 10}, {2, 5}});
    // The source personel takes order 2 out of the staff sales, where business 2 stays at 4000
    // cents, and into the consumption report, where its 5 lira show as 500.
    sql("UPDATE orders SET source = 'personel', staff_id = 1 WHERE local_id = 2");
    sql("UPDATE orders SET staff_id = 1 WHERE local_id = 1");
    // The old and new values hold a business code and cents: M:1500 to P:1500 moves 1500 from M to
    // P, which gives the net shifts -1500 and 1500.
    sql("INSERT INTO pos_audit_log (action, ref, entity_id, old_value, new_value, staff_id, created_at) VALUES "
        "('cross_business_amend', 'Sipariş #1', 1, 'M:1500', 'P:1500', 1, '2026-03-01T11:00:00+00:00')");
    const json day = {{"day", "2026-03-01"}, {"source", "personel"}};

    const auto businesses = [](const std::string& answer) {
        std::set<int> ids;
        for (const auto& r : json::parse(answer)) ids.insert(r["business_id"].get<int>());
        return ids;
    };
    const char* narrowed[] = {"pos_business_consumption", "pos_business_staff_sales", "pos_business_payment_breakdown",
                              "pos_business_product_profit", "pos_business_companion_usage"};
    std::map<std::string, std::string> everyone;
    // The unrestricted answers are taken first and kept, so that the held cashier's rows can be
    // compared with them. The sales must not change in between.
    cashier(std::nullopt);
    for (const char* command : narrowed) {
        everyone[command] = ok(command, day);
        // Both businesses have to show up before the restriction, or finding business 2 alone
        // afterwards would prove nothing.
        EXPECT_EQ(businesses(everyone[command]), (std::set<int>{1, 2})) << command;
    }
    const std::string amends = ok("pos_business_cross_amends", day);
    const std::string basket = ok("pos_business_cross_basket", day);
    EXPECT_EQ(amends,
              R"({"rows":[{"created_at":"2026-03-01T11:00:00+00:00","staff_name":"Ayşe","from_business":"M",)"
              R"("to_business":"P","amount_cents":1500,"reason":null,"ref_label":"Sipariş #1","approved_by":null}],)"
              R"("net_shift":[["M",-1500],["P",1500]]})");
    // Order 2 also mixes businesses 1 and 2, but as a personel order it is not counted, so the
    // number is 1.
    EXPECT_EQ(json::parse(basket)["cross_orders"], 1);

    cashier(2);
    for (const char* command : narrowed) {
        const std::string held = ok(command, day);
        EXPECT_EQ(businesses(held), std::set<int>{2}) << command << ": " << held;
        // The kept rows are the whole report's rows of business 2, unchanged.
        const json all = json::parse(everyone[command]);
        for (const auto& r : json::parse(held)) {
            EXPECT_NE(std::find(all.begin(), all.end(), r), all.end()) << command << ": " << r.dump();
        }
    }
    EXPECT_EQ(ok("pos_business_consumption", day),
              R"([{"business_id":2,"business_code":"P","business_name":"Pastane","name":"x","qty":1,)"
              R"("amount_cents":500}])");
    EXPECT_EQ(ok("pos_business_staff_sales", day),
              R"([{"staff_id":1,"staff_name":"Ayşe","business_id":2,"business_code":"P","business_name":"Pastane",)"
              R"("net_cents":4000,"order_count":1,"qty":1}])");
    EXPECT_EQ(ok("pos_business_cross_amends", day), amends);
    EXPECT_EQ(ok("pos_business_cross_basket", day), basket);
    // A held cashier asking for another business's payments gets nothing; for its own, its rows.
    EXPECT_EQ(ok("pos_business_payment_breakdown", {{"day", "2026-03-01"}, {"businessId", 1}}), "[]");
    EXPECT_EQ(by_business("pos_business_payment_breakdown", {{"day", "2026-03-01"}, {"businessId", 2}}, "method"),
              R"(2:"nakit")");

    // The consumption report's source is required, and a text.
    EXPECT_EQ(err("pos_business_consumption", {{"day", "2026-03-01"}})
                  .rfind("pos_business_consumption komutunda geçersiz argüman \"source\"", 0),
              0u);
    EXPECT_EQ(err("pos_business_consumption", {{"source", 1}})
                  .rfind("pos_business_consumption komutunda geçersiz argüman \"source\"", 0),
              0u);
}

// The two sales are half a second apart, on either side of midnight in the business zone, which is
// 21:00 UTC. The open session keeps the second one in the same business day although its calendar
// date is already the 2nd, and it counts in hour 0.
TEST_F(BusinessReportCommandsTest, HourlyByTheBusinessZonesWallClock) {
    day_session("2026-03-01T06:00:00+00:00", std::nullopt);
    // No business_id is given here; the sales still come out under business 1.
    sql("INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Çay', 45, 'u-1')");
    clock->advance(
        std::chrono::duration_cast<Clock::Duration>(parse_rfc3339("2026-03-01T20:59:59.500Z").value() - clock->now()));
    counter_sale({{"payment_method", "nakit"}, {"items", {item(1, "Çay", 1, 45)}}});
    clock->advance(500ms);
    counter_sale({{"payment_method", "nakit"}, {"items", {item(1, "Çay", 2, 45)}}});
    // 23:59:59.5 and midnight local: the later sale's hour 0 comes first.
    EXPECT_EQ(ok("pos_business_hourly", {{"day", "2026-03-01"}}),
              R"([{"hour":0,"business_id":1,"business_code":"M","revenue_cents":9000,"order_count":1},)"
              R"({"hour":23,"business_id":1,"business_code":"M","revenue_cents":4500,"order_count":1}])");
}

// The settlement hands out exactly the drawer's and the terminal's money of a closed day: its cash is the Z's cash
// less its cash refunds, its non-cash the Z's card, meal-card and online takings less the refunds by card or meal
// card.
TEST_F(BusinessReportCommandsTest, SettlementMatchesZ) {
    // These two strings open and close the session, bound the Z and form the settlement's from and
    // to, so both sides sum the same stretch of time.
    const std::string opened = "2026-03-01T06:00:00+00:00";
    const std::string closed = "2026-03-01T18:00:00+00:00";
    day_session(opened, std::nullopt);
    sql("INSERT INTO menu_items (id, name, price, uid, business_id) VALUES (1, 'Köfte', 40, 'u-1', 1), "
        "(2, 'Baklava', 30, 'u-2', 2), (3, 'Kahve', 25, 'u-3', 3)");
    const json kofte = item(1, "Köfte", 1, 40), baklava = item(2, "Baklava", 1, 30), kahve = item(3, "Kahve", 1, 25);

    // Counter sales by every way of paying at the counter, one a minute.
    const json sales[] = {
        {{"payment_method", "nakit"}, {"items", {kofte, kahve}}},
        {{"payment_method", "kart"}, {"items", {baklava, kahve}}},
        {{"payment_method", "parcali"},
         {"items", {kofte, kahve}},
         {"cash_amount", 20},
         {"card_amount", 30},
         {"meal_card_amount", 15},
         {"meal_card_provider", "Multinet"}},
        {{"payment_method", "meal_card"}, {"items", {baklava}}, {"meal_card_provider", "Sodexo"}},
        {{"payment_method", "nakit"},
         {"items", {kofte, baklava, kahve}},
         {"discount_type", "tutar"},
         {"discount_value", 10}},
    };
    // In lira, these sales bring 65 + 20 + 85 = 170 in cash, 55 + 30 = 85 by card and 15 + 30 = 45
    // by meal card; the last one is 95 less a discount of 10.
    for (const auto& sale : sales) {
        counter_sale(sale);
        clock->advance(1min);
    }
    // The refunds below name orders 1, 2, 4 and 5 by number, so the test stops here unless all
    // five sales were stored. The table bills take 11 and 12 to stay clear of those numbers.
    ASSERT_EQ(count("SELECT COUNT(*) FROM orders"), 5);

    // Two closed table bills of all three businesses, paid in cash, by card, online, by meal card and on account.
    sql("INSERT INTO sessions (local_id, table_id, table_no, status, opened_at, closed_at) VALUES "
        "(1, 1, '1', 'closed', '2026-03-01T11:00:00+00:00', '2026-03-01T15:00:00+00:00'), "
        "(2, 2, '2', 'closed', '2026-03-01T12:00:00+00:00', '2026-03-01T16:00:00+00:00')");
    sql("INSERT INTO orders (local_id, session_local_id, table_id, local_order_no, local_order_ref, status, source, "
        "subtotal, total, created_at) VALUES (11, 1, 1, 11, 'M1', 'sent', 'pos', 70, 70, '2026-03-01T11:10:00+00:00'), "
        "(12, 2, 2, 12, 'M2', 'sent', 'pos', 50, 50, '2026-03-01T12:10:00+00:00')");
    sql("INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, line_total, status, "
        "business_id) VALUES (11, 1, 'Köfte', 1, 40, 40, 'pending', 1), (11, 2, 'Baklava', 1, 30, 30, 'pending', 2), "
        "(12, 3, 'Kahve', 2, 25, 50, 'pending', 3)");
    // The payments cover the bills exactly: 30 + 25 + 15 = 70 and 20 + 30 = 50. The 20 on account
    // reaches neither the drawer nor the terminal, so it has no place in either sum compared
    // below.
    sql("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) VALUES "
        "(1, 'nakit', 30, '2026-03-01T15:00:00+00:00', '2026-03-01'), "
        "(1, 'online', 25, '2026-03-01T15:00:00+00:00', '2026-03-01'), "
        "(1, 'kart', 15, '2026-03-01T15:00:00+00:00', '2026-03-01'), "
        "(2, 'account', 20, '2026-03-01T16:00:00+00:00', '2026-03-01'), "
        "(2, 'meal_card', 30, '2026-03-01T16:00:00+00:00', '2026-03-01')");

    // Refunds by every method: the cash sale whole, the coffee of the card sale, the meal-card sale whole, and a
    // part of the discounted sale back on account.
    const json refunds[] = {
        {{"order_local_id", 1}, {"method", "nakit"}, {"full", true}},
        {{"order_local_id", 2},
         {"method", "kart"},
         {"lines", {{{"name", "Kahve"}, {"qty", 1}, {"amount", 25}, {"menu_item_id", 3}}}}},
        {{"order_local_id", 4}, {"method", "meal_card"}, {"provider", "Sodexo"}, {"full", true}},
    };
    for (const auto& r : refunds) {
        json with_reason = r;
        with_reason["reason"] = "müşteri geri verdi";
        auto input = refunds::read_refund_input(with_reason);
        ASSERT_TRUE(input) << input.error().full();
        auto done = store->with_unit([&](store::Connection& c) { return refunds::refund_order(c, *input, *clock); });
        ASSERT_TRUE(done) << r.dump() << ": " << done.error().full();
    }
    // Written straight as a row, 12.34 lira against the discounted sale. As a refund on account it
    // must leave both the cash and the non-cash sum untouched.
    sql("INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope, lines_json) "
        "VALUES (5, '2026-03-01', '2026-03-01T17:00:00+00:00', 1234, 'account', 'partial', '[]')");
    sql(fmt::format("UPDATE day_sessions SET closed_at = '{}'", closed));

    auto z = store->with_unit([&](store::Connection& c) { return reports::build_z_report(c, opened, closed); });
    ASSERT_TRUE(z) << z.error().full();
    // From the amounts set up above, 170 + 30 = 200 lira in cash less the 65 refunded leaves 135,
    // or 13500 cents.
    const std::int64_t cash = to_cents(z->cash_revenue) - to_cents(z->refund_cash);
    // refund_total spans the methods, so the cash and account refunds come off to leave card and
    // meal card, 25 + 30 = 55 lira. online is added outside to_cents because it is already in
    // cents. The amounts set up give 100 + 75 + 25 - 55 = 145 lira.
    const std::int64_t non_cash = to_cents(z->card_revenue + z->meal_card_revenue) + z->online -
                                  to_cents(z->refund_total - z->refund_cash - z->refund_account);

    // The Z figures used here are totals, so the settlement is summed over its businesses first;
    // which business got an odd cent makes no difference.
    std::int64_t settled_cash = 0, settled_non_cash = 0;
    std::set<int> businesses;
    for (const auto& r : json::parse(ok("pos_business_settlement", {{"from", opened}, {"to", closed}}))) {
        settled_cash += r["cash_cents"].get<std::int64_t>();
        settled_non_cash += r["non_cash_cents"].get<std::int64_t>();
        businesses.insert(r["business_id"].get<int>());
    }
    EXPECT_EQ(settled_cash, cash);
    EXPECT_EQ(settled_non_cash, non_cash);
    EXPECT_EQ(businesses, (std::set<int>{1, 2, 3}));
    // The day had money of each kind, so the sums compare something.
    EXPECT_GT(to_cents(z->cash_revenue), 0);
    EXPECT_GT(to_cents(z->card_revenue), 0);
    EXPECT_GT(to_cents(z->meal_card_revenue), 0);
    EXPECT_GT(z->online, 0);
    EXPECT_GT(to_cents(z->refund_account), 0);
    EXPECT_GT(to_cents(z->refund_cash), 0);
}

}  // namespace
}  // namespace tavolin::app
