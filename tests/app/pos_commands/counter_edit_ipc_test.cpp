// A pay-later counter sale edited and then moved onto table 5 over loopback from the running program, which has
// no printer configured and is not paired.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "core/pos/store/open.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// Seeds the database, drives the program through its commands, then stops it and reads the file
// again. The order id 1 used throughout relies on the fresh home, where the first sale gets that
// id.
TEST(CounterEditIpc, APayLaterSaleEditedAndMovedToATable) {
    TempHome home;
    const auto data = home.path() / ".config/Tavolin/Vodadez/config";
    std::filesystem::create_directories(data);
    {
        // The block ends before the program starts, so the test's own connection is closed by the
        // time the program opens the same file.
        auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
        ASSERT_TRUE(db) << db.error().full();
        auto seeded = db->with_unit([](tavolin::store::Connection& c) {
            return c.exec(
                "INSERT INTO meta (key, value) VALUES ('counter_pay_mode', 'pay_later'); "
                "INSERT INTO tables (id, table_no, updated_at) VALUES (5, '5', '2026-01-01T00:00:00+00:00');");
        });
        ASSERT_TRUE(seeded) << seeded.error().full();
    }
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    // The sale needs an open day, and opening it through the program also queues the first outbox
    // row checked at the end.
    ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));

    const nlohmann::json tea = {{"name", "Çay"}, {"qty", 2}, {"unit_price", 20}};
    // Without a printer the sale answers its ticket failure; the sale itself is stored.
    EXPECT_TRUE(program.invoke("pos_create_order_counter", {{"input", {{"payment_method", "nakit"}, {"items", {tea}}}}})
                    .contains("err"));
    const nlohmann::json simit = {{"name", "Simit"}, {"qty", 2}, {"unit_price", 15}};
    // The edit replaces the basket: 2 × 20 + 2 × 15 = 70, and 10 percent off is 7, which leaves
    // 63. With reprint false no ticket is tried, so the answer is "ok" even without a printer.
    const auto edited = program.invoke(
        "pos_update_order",
        {{"orderId", 1},
         {"input",
          {{"payment_method", "kart"}, {"items", {tea, simit}}, {"discount_type", "yuzde"}, {"discount_value", 10}}},
         {"reprint", false}});
    ASSERT_TRUE(edited.contains("ok")) << edited.dump();
    EXPECT_EQ(edited["ok"]["total"], 63.0);
    // The edit changes the payment method but does not settle the sale, which is what allows the
    // move below.
    EXPECT_EQ(edited["ok"]["payment_status"], "unpaid");

    const auto moved =
        program.invoke("pos_convert_counter_to_session", {{"orderId", 1}, {"tableId", 5}, {"guestCount", 3}});
    ASSERT_TRUE(moved.contains("ok")) << moved.dump();
    const auto bill_id = moved["ok"]["local_id"];
    // The bill is fetched again by id, so the checks read what was stored and not just the answer
    // to the move.
    const auto bill = program.invoke("pos_get_session", {{"sessionId", bill_id}});
    ASSERT_TRUE(bill.contains("ok")) << bill.dump();
    EXPECT_EQ(bill["ok"]["table_id"], 5);
    EXPECT_EQ(bill["ok"]["guest_count"], 3);
    ASSERT_EQ(bill["ok"]["orders"].size(), 1u);
    const auto& order = bill["ok"]["orders"][0];
    EXPECT_EQ(order["discount_type"], "yuzde");
    // The discount moves along with the order and is applied once, so the bill's total stays 63.
    EXPECT_EQ(order["discount_applied"], 7.0);
    EXPECT_EQ(order["total"], 63.0);
    EXPECT_EQ(order["items"].size(), 2u);
    EXPECT_EQ(bill["ok"]["total"], 63.0);

    const auto queue = program.invoke("pos_list_queue", nlohmann::json::object());
    ASSERT_TRUE(queue.contains("ok")) << queue.dump();
    EXPECT_TRUE(queue["ok"].empty()) << queue.dump();

    // The program must have ended before the file is opened here, so that its writes are finished.
    ASSERT_TRUE(program.stop(SIGTERM).has_value());
    auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    auto row = db->with_unit([](tavolin::store::Connection& c) {
        return c.query_value<std::string>(
            "SELECT (SELECT status || ' ' || converted_to_session_id FROM orders WHERE local_id = 1) || '|' || "
            "(SELECT group_concat(operation, ',') FROM (SELECT operation FROM sync_queue ORDER BY id))");
    });
    ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().full());
    // The first part shows the old order void and linked to the bill's id. The second lists the
    // outbox by row id, which is the order of writing: the move queues the void first, then the
    // session, then its order.
    EXPECT_EQ(**row, "void " + bill_id.dump() +
                         "|day.open,order.counter.create,order.update,order.status,session.create,order.create");
}

}  // namespace
