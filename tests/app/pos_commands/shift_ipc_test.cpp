// Shifts over loopback from the running program: a cashier's shift with a float, a cash table bill, the X report
// and a close that needs its variance reason; a pay-later counter sale counted only in the shift it was paid in.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "core/pos/staff/staff.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/open.hpp"
#include "core/util/time.hpp"
#include "tests/app/pos_commands/staff_rows.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::seed_staff;
using tavolin::test::TempHome;

// Follows one cashier through two shifts of the same day. The first has a float of 100 and a cash
// bill of 25, and is closed one kuruş short. The second has a float of 50 and collects the 40 of a
// sale made in the first. Each step builds on the state the steps before it left in the program.
TEST(ShiftIpc, CashierShiftXReportAndACloseThatNeedsItsReason) {
    TempHome home;
    // Seeded before the program starts, so it finds the cashier, the table and the pay-later mode
    // in its database from the beginning. An id of 0 means the seeding failed.
    const std::int64_t cashier =
        seed_staff(TAVOLIN_HEADLESS_PATH, home.path(),
                   "INSERT INTO tables (id, table_no, label, capacity, sort_order, updated_at) "
                   "VALUES (5, '5', 'Bahçe 5', 4, 1, '2026-01-01T00:00:00+00:00'); "
                   "INSERT INTO meta (key, value) VALUES ('counter_pay_mode', 'pay_later')");
    ASSERT_NE(cashier, 0);
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();

    ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", cashier}, {"pin", "1357"}}).contains("ok"));
    // Without an open day the list is an error, but asking for the current shift is a valid
    // question answered with null.
    EXPECT_EQ(program.invoke("pos_shift_list").dump(), R"({"err":"Acik gun yok"})");
    EXPECT_EQ(program.invoke("pos_shift_current").dump(), R"({"ok":null})");
    const auto day_opened = program.invoke("pos_day_open", {{"openingFloat", 0}});
    ASSERT_TRUE(day_opened.contains("ok")) << day_opened.dump();
    EXPECT_EQ(program.invoke("pos_shift_x_report").dump(),
              R"({"err":"açık vardiya yok — X raporu için önce vardiya açın"})");

    const auto opened = program.invoke("pos_shift_open", {{"openingFloat", 100}, {"note", "   "}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    EXPECT_EQ(opened["ok"]["staff_id"], cashier);
    // A note of spaces alone is kept as no note.
    EXPECT_TRUE(opened["ok"]["note"].is_null());
    EXPECT_EQ(program.invoke("pos_shift_current")["ok"], opened["ok"]);

    const auto bill = program.invoke("pos_open_session", {{"tableId", 5}, {"guestCount", 2}});
    ASSERT_TRUE(bill.contains("ok")) << bill.dump();
    const auto session = bill["ok"]["local_id"];
    const auto item = program.invoke("pos_quick_item_add",
                                     {{"sessionId", session}, {"name", "Çay"}, {"unitPrice", 12.5}, {"qty", 2}});
    // No printer is set up: the order and the close are kept and only the paper is missing.
    ASSERT_TRUE(item.contains("ok") || item.value("err", "").starts_with("Siparis kaydedildi")) << item.dump();
    const auto closed_bill =
        program.invoke("pos_close_session", {{"sessionId", session}, {"serviceCharge", 0}, {"paymentMethod", "nakit"}});
    ASSERT_TRUE(closed_bill.contains("ok") || closed_bill.value("err", "").starts_with("Adisyon kapatildi"))
        << closed_bill.dump();

    const auto x = program.invoke("pos_shift_x_report");
    ASSERT_TRUE(x.contains("ok")) << x.dump();
    std::string keys;
    // Joined into one string, so a single comparison covers the names, their order and their
    // number.
    for (const auto& [key, value] : x["ok"].items()) keys += key + ",";
    EXPECT_EQ(keys,
              "shift_id,staff_id,opened_at,generated_at,opening_float,cash_sales,ar_cash,cash_refunds,cash_tips,"
              "cash_moves,expected_cash,order_count,");
    // Two teas at 12.50 make 25; with the float of 100 the drawer should hold 125.
    EXPECT_EQ(x["ok"]["cash_sales"], 25.0);
    EXPECT_EQ(x["ok"]["expected_cash"], 125.0);
    EXPECT_EQ(x["ok"]["order_count"], 1);

    // The payment method is named now, but in pay-later mode the sale stays unpaid until it is
    // marked so.
    const nlohmann::json later = {{"payment_method", "nakit"},
                                  {"items", {{{"name", "Tost"}, {"qty", 1}, {"unit_price", 40}}}},
                                  {"client_request_id", "later-1"}};
    // A print failure is accepted here because its code says the order was saved, and the rest of
    // the test needs only the order.
    const auto sold = program.invoke("pos_create_order_counter", {{"input", later}});
    ASSERT_TRUE(sold.contains("ok") || sold.value("err", "").starts_with("POS_ERR:PRINT_FAILED_ORDER_SAVED"))
        << sold.dump();
    const auto x_unpaid = program.invoke("pos_shift_x_report");
    ASSERT_TRUE(x_unpaid.contains("ok")) << x_unpaid.dump();
    EXPECT_EQ(x_unpaid["ok"]["cash_sales"], 25.0) << "unpaid, so not in this shift's cash";
    EXPECT_EQ(x_unpaid["ok"]["expected_cash"], 125.0);

    // 124.99 counted against 125 expected is -0.01, and even that needs a reason. The refusal
    // leaves the shift open, since the same close with a reason succeeds next.
    EXPECT_EQ(program.invoke("pos_shift_close", {{"countedCash", 124.99}}).dump(),
              R"({"err":"Kasa farkı -0.01 TL — gerekçe zorunlu"})");
    const auto closed = program.invoke("pos_shift_close", {{"countedCash", 124.99}, {"varianceReason", "bozukluk"}});
    ASSERT_TRUE(closed.contains("ok")) << closed.dump();
    EXPECT_EQ(closed["ok"]["over_short"], -0.01);
    EXPECT_EQ(closed["ok"]["variance_reason"], "bozukluk");
    const auto listed = program.invoke("pos_shift_list");
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    ASSERT_EQ(listed["ok"].size(), 1u);
    // The list must show the closed shift exactly as the close answered it.
    EXPECT_EQ(listed["ok"][0], closed["ok"]);

    // Paid in the next shift, the sale is counted there.
    ASSERT_TRUE(program.invoke("pos_shift_open", {{"openingFloat", 50}}).contains("ok"));
    // The day key comes from the day's own opening time in the business time zone, not from the
    // date at this point, so a run that crosses midnight still asks for the right day.
    const auto day_start = tavolin::parse_rfc3339(day_opened["ok"]["opened_at"].get<std::string>());
    ASSERT_TRUE(day_start) << day_start.error().full();
    const std::string day = tavolin::store::day_string_in_tz(*day_start, tavolin::store::business_tz());
    const auto unpaid = program.invoke("pos_unpaid_counter_orders", {{"day", day}});
    ASSERT_TRUE(unpaid.contains("ok")) << unpaid.dump();
    // The table bill was paid at its close, so only the counter sale is left.
    ASSERT_EQ(unpaid["ok"].size(), 1u) << unpaid.dump();
    EXPECT_EQ(unpaid["ok"][0]["total"], 40.0);
    const auto x_before = program.invoke("pos_shift_x_report");
    ASSERT_TRUE(x_before.contains("ok")) << x_before.dump();
    // A new shift starts from its own float: none of the first shift's 25 is carried over, and the
    // open sale does not count yet.
    EXPECT_EQ(x_before["ok"]["cash_sales"], 0.0);
    EXPECT_EQ(x_before["ok"]["expected_cash"], 50.0);
    EXPECT_EQ(program.invoke("pos_mark_counter_paid", {{"orderLocalId", unpaid["ok"][0]["orderLocalId"]}}).dump(),
              R"({"ok":true})");
    const auto x_paid = program.invoke("pos_shift_x_report");
    ASSERT_TRUE(x_paid.contains("ok")) << x_paid.dump();
    // Marking the sale paid puts its 40 into the shift that is open now: 50 + 40 = 90.
    EXPECT_EQ(x_paid["ok"]["cash_sales"], 40.0);
    EXPECT_EQ(x_paid["ok"]["expected_cash"], 90.0);
}

}  // namespace
