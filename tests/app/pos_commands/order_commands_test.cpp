/*
 * Runs the order commands through a dispatcher and compares three results of each call: the
 * answer, the rows in the store and the text that reached two fake printers. SetUp leaves one open
 * bill, an open day and two menu items, and the helpers build requests against that bill.
 * Repeating a request id must return the order already stored and print it again, while a send
 * without an id makes a new order. Refused calls must leave orders, queue and printers untouched,
 * whereas a failed print keeps the order. Tests that look at tickets first wait for whole
 * documents, since printing is seen through a network connection.
 */
#include "app/pos_commands/order_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/agent_handle.hpp"
#include "core/pos/orders/numbering.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/json.hpp"
#include "tests/app/pos_commands/printer_fixture.hpp"
#include "tests/core/pos/store/meta/fixture.hpp"
#include "tests/support/fake_printer.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakePrinter;
using test::PrinterMode;

// The fixed end of the message for an order that was stored but not printed. The printer's own
// error stands before it and varies, so the test compares the beginning and this end separately.
constexpr std::string_view kSavedNotPrintedTail =
    " — yazici baglantisini kontrol edip 'Mutfaga Gonder'e TEKRAR basabilirsiniz (ayni siparis icin yeni kayit "
    "OLUSMAZ, yalnizca fis yeniden basilir)";

// The order commands on the fixture's dispatcher, with a print agent whose kitchen and bar targets are fake network
// printers on loopback.
class OrderCommandsTest : public testing::PrinterCommandFixture {
protected:
    void SetUp() override {
        start_with_printers(&register_order_commands);

        // The bill gets local_id 1 as the first row of its table, and send_args and the total
        // queries rely on that. Neither the bill nor the day is given a closed state, so sends are
        // accepted until a test changes one of them.
        sql("INSERT INTO tables (id, table_no, updated_at) VALUES (3, '3', '2026-03-01T06:00:00+00:00')");
        sql("INSERT INTO sessions (table_id, table_no, opened_at) VALUES (3, '3', '2026-03-01T09:00:00+00:00')");
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
        sql("INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Kofte', 120, 'u-1'), (2, 'Bira', 90, 'u-2')");
    }
    // The request id defaults to JSON null, which stands for a send without an id. The bill is
    // fixed at 1, the one from SetUp.
    static json send_args(json items, json request_id = nullptr) {
        return json{{"input", {{"session_id", 1}, {"items", std::move(items)}}}, {"clientRequestId", request_id}};
    }
    static json kofte(int qty = 1) {
        return json{{"menu_item_id", 1}, {"name", "Kofte"}, {"qty", qty}, {"unit_price", 120}};
    }
    // Unlike kofte, this line names its station, and that sends it to the bar printer; a line
    // without a station is expected at the kitchen.
    static json bira() {
        return json{{"menu_item_id", 2}, {"name", "Bira"}, {"qty", 1}, {"unit_price", 90}, {"station", "bar"}};
    }

    // Unlike the fixture's count, a query that yields no value fails the test.
    std::int64_t count(std::string_view text) {
        // The result has two layers: the query may fail, or it may yield no value. Both are
        // reported with the query text and return -1, which no row count can equal, so the
        // caller's comparison fails as well.
        auto v = store->with_unit([&](store::Connection& c) { return c.query_value<std::int64_t>(text); });
        EXPECT_TRUE(v && *v) << text;
        return v && *v ? **v : -1;
    }
    // Times the printer's text holds `needle`; waits until `connections` whole tickets arrived.
    static std::size_t occurrences(const FakePrinter& printer, std::size_t connections, std::string_view needle) {
        // A wait that runs out records a failure but does not end the test; the count below then
        // covers whatever has arrived.
        EXPECT_TRUE(printer.wait_for_documents(connections, 5s));
        std::size_t n = 0;
        // A ticket adds at most 1, however often the text stands in it, so the result is a number
        // of tickets and not of matches.
        for (const auto& c : printer.connections()) n += c.bytes.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }
};

// The second call has the same id and content as the first. It must give the same answer and a
// second ticket, but no second order, queue entry or addition to the bill.
TEST_F(OrderCommandsTest, RepeatedSendReturnsTheSameOrderQueuesOnceAndReprints) {
    auto first = call("pos_send_order", send_args(json::array({kofte(2)}), "istek-1"));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["local_order_ref"], "POS-0001");
    EXPECT_EQ((*first)["items"].size(), 1u);
    EXPECT_EQ(occurrences(kitchen, 1, "Kofte"), 1u);

    auto again = call("pos_send_order", send_args(json::array({kofte(2)}), "istek-1"));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->dump(), first->dump());
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.create'"), 1);
    // 2 x 120 = 240. A repeat that was booked again would make it 480.
    EXPECT_EQ(count("SELECT CAST(total AS INTEGER) FROM sessions WHERE local_id = 1"), 240);
    EXPECT_EQ(occurrences(kitchen, 2, "Kofte"), 2u);  // printed again
}

// Without an id, equal sends are separate orders, so the three identical requests must get three
// numbers.
TEST_F(OrderCommandsTest, SendsWithoutRequestIdAreNumberedInTurn) {
    std::vector<std::string> refs;
    for (int i = 0; i < 3; ++i) {
        auto sent = call("pos_send_order", send_args(json::array({kofte()})));
        ASSERT_TRUE(sent) << sent.error();
        refs.push_back((*sent)["local_order_ref"]);
    }
    EXPECT_EQ(refs, (std::vector<std::string>{"POS-0001", "POS-0002", "POS-0003"}));
    // Each queued order needs its own idempotency key; a shared one would make separate orders
    // look like repeats.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT idempotency_key) FROM sync_queue WHERE operation = 'order.create'"), 3);
}

TEST_F(OrderCommandsTest, RefusalsWriteNothingAndPrintNothing) {
    struct Case {
        std::string setup;
        std::string expected;
    };
    // The cases run in this order on the same store. The first closes the bill; the second opens
    // it again before closing the day, so that the closed day is the sole reason left for the
    // refusal.
    const std::vector<Case> cases = {
        {"UPDATE sessions SET status = 'closed'", "adisyon acik degil (kapali adisyona siparis eklenemez)"},
        {"UPDATE sessions SET status = 'open'; UPDATE day_sessions SET closed_at = '2026-03-01T09:30:00+00:00'",
         "POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)"},
    };
    for (const auto& c : cases) {
        sql(c.setup);
        // The first three letters of the expected text make the ids differ: r-adi and r-POS. With
        // one shared id the second case could be taken for a repeat of the first.
        auto refused = call("pos_send_order", send_args(json::array({kofte()}), "r-" + c.expected.substr(0, 3)));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.expected);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
    EXPECT_EQ(kitchen.connection_count(), 0u);

    // The item has a quantity but no name or price, so the request fails while its arguments are
    // read, and the error names the argument input.
    auto bad = call("pos_send_order", json{{"input", {{"session_id", 1}, {"items", json::array({{{"qty", 1}}})}}}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("input"), std::string::npos) << bad.error();
}

// An error answer does not mean here that nothing happened: the order, its queue entry and the
// bill's total are all kept, and the message says so by naming the order number.
TEST_F(OrderCommandsTest, FailedPrintSaysTheOrderWasSavedAndKeepsIt) {
    kitchen.set_mode(PrinterMode::refuse);
    auto sent = call("pos_send_order", send_args(json::array({kofte()}), "istek-9"));
    ASSERT_FALSE(sent);
    const std::string head = "Siparis kaydedildi (POS-0001) ancak yazici hatasi: ";
    // Strictly longer than both fixed parts together, so some printer error must stand between
    // them. The check also keeps the start position of the substr call below from going under
    // zero.
    ASSERT_GT(sent.error().size(), head.size() + kSavedNotPrintedTail.size());
    EXPECT_EQ(sent.error().substr(0, head.size()), head);
    EXPECT_EQ(sent.error().substr(sent.error().size() - kSavedNotPrintedTail.size()), kSavedNotPrintedTail);
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.create'"), 1);
    EXPECT_EQ(count("SELECT CAST(total AS INTEGER) FROM sessions WHERE local_id = 1"), 120);

    // Pressing send again once the printer is back prints the same order, with no second record.
    kitchen.set_mode(PrinterMode::accept);
    // The same request id ties this call to the stored order, so it prints POS-0001 instead of
    // booking a new one.
    auto retried = call("pos_send_order", send_args(json::array({kofte()}), "istek-9"));
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ((*retried)["local_order_ref"], "POS-0001");
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
    // The refused attempt delivered no ticket, so the retry accounts for the single one.
    EXPECT_EQ(occurrences(kitchen, 1, "Kofte"), 1u);
}

// One order splits into two tickets, and each printer is checked for the line it must have and the
// line it must not have. The absence checks mean something because they wait for a whole ticket
// first.
TEST_F(OrderCommandsTest, BarLinesGoToTheBarPrinter) {
    auto sent = call("pos_send_order", send_args(json::array({kofte(), bira()})));
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(occurrences(bar, 1, "Bira"), 1u);
    EXPECT_EQ(occurrences(bar, 1, "Kofte"), 0u);
    EXPECT_EQ(occurrences(kitchen, 1, "Kofte"), 1u);
    EXPECT_EQ(occurrences(kitchen, 1, "Bira"), 0u);
}

TEST_F(OrderCommandsTest, QuickItems) {
    // Even a price of 0.02 counts as priced and passes without approval. Station, service type and
    // course were not sent, so the values checked next are defaults.
    auto priced =
        call("pos_quick_item_add", json{{"sessionId", 1}, {"name", "Servis"}, {"unitPrice", 0.02}, {"qty", 1}});
    ASSERT_TRUE(priced) << priced.error();
    EXPECT_EQ((*priced)["items"][0]["station"], "kitchen");
    EXPECT_EQ((*priced)["items"][0]["service_type"], "dinein");
    EXPECT_EQ((*priced)["items"][0]["course"], 1);

    // The cashier is made active by writing the meta row directly, so no login takes place and the
    // placeholder in pin_hash is never compared with a PIN.
    sql("INSERT INTO staff (name, pin_hash, role, created_at) VALUES ('Ayse', 'x', 'kasiyer', "
        "'2026-01-01T00:00:00+00:00')");
    sql("INSERT INTO meta (key, value) VALUES ('active_staff_id', '1')");
    const json free_item{{"sessionId", 1}, {"name", "Ikram"}, {"unitPrice", 0}, {"qty", 1}};
    auto unapproved = call("pos_quick_item_add", free_item);
    ASSERT_FALSE(unapproved);
    EXPECT_EQ(unapproved.error(), "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli");
    // With the discount capability switched off, the same request gets a flat refusal instead of
    // the call for a manager. That check must therefore come before the approval check.
    sql("INSERT INTO meta (key, value) VALUES ('cap_discount', '0')");
    auto off = call("pos_quick_item_add", free_item);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), "Bu işlem için yetkiniz yok (indirim kapalı)");
    // The one order is the priced item; neither free attempt left a row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
}

TEST_F(OrderCommandsTest, BundleConsumptionShowsCoveredAndExtraUnits) {
    // The box includes item 1 up to a limit of 1 and item 2 with a NULL limit, which means no
    // limit.
    sql("INSERT INTO menu_items (id, name, price, is_box_menu) VALUES (10, 'Menu', 200, 1)");
    sql("INSERT INTO menu_item_bundles (bundle_item_id, included_item_id, qty_limit, updated_at) VALUES "
        "(10, 1, 1, '2026-03-01T06:00:00+00:00'), (10, 2, NULL, '2026-03-01T06:00:00+00:00')");
    const json box{{"menu_item_id", 10}, {"name", "Menu"}, {"qty", 1}, {"unit_price", 200}};
    ASSERT_TRUE(call("pos_send_order", send_args(json::array({box, kofte(2), bira()}))));
    auto rows = call("pos_bundle_consumption", json{{"sessionId", 1}});
    ASSERT_TRUE(rows) << rows.error();
    // One box, two Kofte and one Bira were sent. Of the two Kofte the limit covers 1 and leaves 1
    // extra; the Bira has no limit, so its 1 is covered and 0 are extra. The comparison of the
    // dumped text also fixes the order of rows and keys.
    EXPECT_EQ(rows->dump(),
              R"([{"included_item_id":1,"name":"Kofte","limit":1,"sold_qty":2,"included_qty":1,"extra_qty":1},)"
              R"({"included_item_id":2,"name":"Bira","limit":null,"sold_qty":1,"included_qty":1,"extra_qty":0}])");
}

// A bill that does not exist is no error and gives an empty list, while a call without sessionId
// is refused with an error that names the argument.
TEST_F(OrderCommandsTest, BundleConsumptionOfAnUnknownBillIsEmpty) {
    auto rows = call("pos_bundle_consumption", json{{"sessionId", 99}});
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->dump(), "[]");
    auto bad = call("pos_bundle_consumption", json::object());
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("sessionId"), std::string::npos);
}

}  // namespace
}  // namespace tavolin::app
