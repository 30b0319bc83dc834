#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/pos_commands/counter_commands.hpp"
#include "tests/app/pos_commands/printer_fixture.hpp"
#include "tests/core/config/support.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

void add_commands(CommandTable& table) { register_counter_commands(table); }

class ReprintTest : public testing::PrinterCommandFixture {
protected:
    void SetUp() override {
        start_with_printers(&add_commands);
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
    }
    // A counter order (queue_no given) or a table order (none) of `day`; its one line names the queue number.
    void add_order(std::optional<std::int64_t> queue_no, std::string_view day = "2026-03-01",
                   std::string_view status = "sent", std::string_view note = "") {
        sql(fmt::format(
            "INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, "
            "subtotal, "
            "total, created_at, payment_method, payment_status, queue_no, day, customer_note) VALUES (0, 0, "
            "1, 'R', '{}', 'counter', 10, 10, '2026-03-01T10:05:00+00:00', 'nakit', 'paid', {}, '{}', "
            "'{}')",
            status, queue_no ? std::to_string(*queue_no) : "NULL", day, note));
        sql(
            fmt::format("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total) VALUES "
                        "((SELECT MAX(local_id) FROM orders), 'Urun{}', 1, 10, 10)",
                        queue_no.value_or(0)));
    }
    std::string reprint(json day = "2026-03-01") { return ok("pos_print_all_tickets", {{"day", day}}); }
    // Where each ticket's line landed in the kitchen's bytes, in queue order.
    std::vector<std::size_t> positions(const std::string& bytes, std::initializer_list<int> queue) {
        std::vector<std::size_t> out;
        for (int q : queue) out.push_back(bytes.find(fmt::format("Urun{}", q)));
        return out;
    }
};

TEST_F(ReprintTest, NoCounterOrdersPrintsNothing) {
    add_order(std::nullopt);
    EXPECT_EQ(reprint(), R"({"printed":0,"failed":0})");
    EXPECT_EQ(reprint("01.03.2026"), R"({"printed":0,"failed":0})");
    EXPECT_FALSE(kitchen.wait_for_bytes(1, 150ms));
}

TEST_F(ReprintTest, CounterOrdersOfTheDayPrintInQueueOrderSkippingVoidAndTableOrders) {
    add_order(3);
    add_order(1);
    add_order(2, "2026-03-01", "void");
    add_order(std::nullopt);
    add_order(4, "2026-02-28");
    add_order(2);
    EXPECT_EQ(reprint(), R"({"printed":3,"failed":0})");
    ASSERT_TRUE(kitchen.wait_for_documents(3, 5s));
    const std::string bytes = kitchen.bytes();
    const auto at = positions(bytes, {1, 2, 3});
    for (auto p : at) EXPECT_NE(p, std::string::npos);
    EXPECT_LT(at[0], at[1]);
    EXPECT_LT(at[1], at[2]);
    EXPECT_EQ(bytes.find("Urun4"), std::string::npos);
    EXPECT_EQ(bytes.find("Urun0"), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM print_log WHERE kind = 'order_ticket' AND ok = 1"), 3);

    // An earlier date reprints its own.
    EXPECT_EQ(reprint("2026-02-28"), R"({"printed":1,"failed":0})");
}

TEST_F(ReprintTest, ARefusingPrinterFailsEveryTicketAndSaysSoInTheLog) {
    add_order(1);
    add_order(2);
    kitchen.set_mode(test::PrinterMode::refuse);
    auto& log = tavolin::testing::LogCapture::fresh();
    const std::string answer = reprint();
    EXPECT_EQ(answer, R"({"printed":0,"failed":2})");
    const std::string refused = fmt::format("yazici baglanamadi: 127.0.0.1:{}: Connection refused", kitchen_port);
    EXPECT_EQ(log.count(fmt::format("Sira #1 basilamadi (atlandi): {}", refused)), 1u);
    EXPECT_EQ(log.count("Sira #2 basilamadi (atlandi): "), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM print_log WHERE kind = 'order_ticket' AND ok = 0"), 2);
}

TEST_F(ReprintTest, AStallOnTheSecondTicketSkipsItAndTheThirdConnectsAfresh) {
    // Long enough for a small ticket on a loaded machine; only the stalled one runs into it.
    app.state().put(std::make_shared<TicketReprintBound>(TicketReprintBound{2s}));
    add_order(1);
    add_order(2, "2026-03-01", "sent", std::string(4 << 20, 'x'));
    add_order(3);
    add_order(4);
    add_order(5);
    // Small tickets fit the loopback buffers of a printer that reads nothing; the big second one cannot.
    kitchen.set_mode(test::PrinterMode::stall);
    auto& log = tavolin::testing::LogCapture::fresh();
    const std::string answer = reprint();
    kitchen.set_mode(test::PrinterMode::accept);
    EXPECT_EQ(answer, R"({"printed":4,"failed":1})");
    EXPECT_EQ(log.messages(log::Level::warn),
              std::vector<std::string>{"Sira #2 basilamadi (atlandi): zaman aşımı (30s)"});
    ASSERT_TRUE(kitchen.wait_for_documents(4, 5s));
    // The stalled connection carries the second ticket alone; the third comes on another one. Its buffered
    // bytes are read only after the stall ends, so they may land after the other four documents.
    std::vector<test::PrinterConnection> connections;
    const auto holding = [&](int q) {
        for (std::size_t i = 0; i < connections.size(); ++i) {
            if (connections[i].bytes.find(fmt::format("Urun{}", q)) != std::string::npos) return i;
        }
        return connections.size();
    };
    for (const auto until = std::chrono::steady_clock::now() + 20s;;) {
        connections = kitchen.connections();
        if (holding(2) < connections.size() || std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(10ms);
    }
    for (int q : {1, 3, 4, 5}) ASSERT_LT(holding(q), connections.size()) << q;
    // The third ticket connected afresh.
    EXPECT_NE(holding(3), holding(1));
    // On a loaded machine the abandoned sender can be reset before the printer reads again, and its unread
    // bytes go with it; when they did arrive, they are on a connection of their own.
    if (holding(2) == connections.size()) return;
    for (int q : {1, 3, 4, 5}) EXPECT_NE(holding(q), holding(2)) << q;
}

}  // namespace
}  // namespace tavolin::app
