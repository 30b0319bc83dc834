// A counter sale over loopback from the running program, which has no printer configured: the sale is stored with
// its outbox row and the answer says the ticket did not print.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "core/pos/store/open.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

TEST(CounterIpc, WithoutAPrinterTheSaleIsStoredOnceAndTheTicketFailureIsAnswered) {
    TempHome home;
    const auto data = home.path() / ".config/Tavolin/Vodadez/config";
    std::filesystem::create_directories(data);
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));

    const nlohmann::json input = {{"payment_method", "nakit"},
                                  {"items", {{{"name", "Çay"}, {"qty", 4}, {"unit_price", 20}}}},
                                  {"client_request_id", "req-1"}};
    const std::string expected =
        R"x({"err":"POS_ERR:PRINT_FAILED_ORDER_SAVED:Siparis kaydedildi ancak yazici hatasi: kitchen hedefi icin )x"
        R"x(yazici tanimlanmadi"})x";
    EXPECT_EQ(program.invoke("pos_create_order_counter", {{"input", input}}).dump(), expected);
    EXPECT_EQ(program.invoke("pos_create_order_counter", {{"input", input}}).dump(), expected) << "the repeat";
    // An input without its payment method is refused by the reader and stores nothing.
    EXPECT_TRUE(program.invoke("pos_create_order_counter", {{"input", {{"items", input["items"]}}}}).contains("err"));

    ASSERT_TRUE(program.stop(SIGTERM).has_value());
    auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    auto row = db->with_unit([](tavolin::store::Connection& c) {
        return c.query_value<std::string>(
            "SELECT (SELECT COUNT(*) FROM orders) || '|' || (SELECT local_order_ref || ' ' || queue_no || ' ' || "
            "total FROM orders) || '|' || (SELECT COUNT(*) FROM sync_queue WHERE operation = "
            "'order.counter.create') || '|' || (SELECT group_concat(kind || ' ' || label || ' ' || ok || ' ' || "
            "target, ';') FROM print_log)");
    });
    ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().full());
    EXPECT_EQ(**row, "1|POS-0001 1 80.0|1|order_ticket #1 0 kitchen;order_ticket #1 0 kitchen");
}

}  // namespace
