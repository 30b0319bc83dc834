/*
 * Checks that the two reprint commands print a stored order again, marked as a copy. The fixture
 * seeds table 5 with bill 1, and add_order writes orders and lines straight into the database, so
 * no first ticket is printed and what a printer receives comes from a reprint.
 * pos_reprint_masa_ticket splits the lines by station and needs a bill, while pos_reprint_ticket
 * puts them all on one ticket for the default target, here the kitchen. The tests wait for a
 * printer's document before they read its bytes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/pos_commands/order_commands.hpp"
#include "tests/app/pos_commands/printer_fixture.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakePrinter;

// The first note line of a copy as the printer receives it: reversed, centred and bold, the dash in ASCII.
const std::string kReversedBanner = std::string(
                                        "\x1d"
                                        "B\x01\x1b"
                                        "a\x01\x1b"
                                        "E\x01",
                                        9) +
                                    "*** KOPYA / SURET - HAZIRLAMAYIN ***";

class TicketReprintTest : public testing::PrinterCommandFixture {
protected:
    void SetUp() override {
        start_with_printers(&register_order_commands);
        sql("INSERT INTO tables (id, table_no, updated_at) VALUES (5, '5', '2026-03-01T06:00:00+00:00')");
        sql("INSERT INTO sessions (local_id, table_id, table_no, table_label, opened_at) "
            "VALUES (1, 5, '5', NULL, '2026-03-01T09:00:00+00:00')");
    }
    // An order of bill `session` (0: a counter order with a queue number) and its lines, one per station.
    std::int64_t add_order(std::int64_t session, std::string_view ref, std::initializer_list<std::string_view> stations,
                           std::string_view source = "pos", std::string_view delivery = "",
                           std::string_view note = "") {
        // The values are pasted into the SQL text, so they must not contain a single quote. Each
        // order is stored with status 'void' and is still expected to print, so a reprint does not
        // depend on the order being live.
        sql(fmt::format(
            "INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, "
            "source, subtotal, total, created_at, queue_no, delivery_json, customer_note) VALUES ({}, 0, 3, "
            "'{}', 'void', '{}', 30, 30, '2026-03-01T10:05:00+00:00', {}, {}, {})",
            session, ref, source, session == 0 ? "12" : "NULL",
            delivery.empty() ? "NULL" : fmt::format("'{}'", delivery),
            note.empty() ? "NULL" : fmt::format("'{}'", note)));
        // The row just inserted has the highest local_id; the lines below need it as their order.
        const std::int64_t id = count("SELECT MAX(local_id) FROM orders");
        int n = 0;
        // Lines are named by position, Satir1, Satir2 and so on, so a test can tell from the text
        // which station's line reached which printer.
        for (std::string_view station : stations) {
            ++n;
            sql(
                fmt::format("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total, "
                            "station) VALUES ({}, 'Satir{}', 1, 10, 10, '{}')",
                            id, n, station));
        }
        return id;
    }
    // An index past the last connection gives an empty string, so a missing ticket shows up as a
    // failed search and not as a read out of range.
    static std::string document(const FakePrinter& printer, std::size_t index) {
        const auto all = printer.connections();
        return index < all.size() ? all[index].bytes : std::string();
    }
};

TEST_F(TicketReprintTest, TableReprintPrintsEachStationsTicketAsACopy) {
    const std::int64_t id = add_order(1, "POS-0003", {"kitchen", "bar ", "grill", "Bar"});
    EXPECT_EQ(ok("pos_reprint_masa_ticket", {{"orderId", id}}), "null");

    // Printing reaches the fake printers over connections of their own, so both documents must be
    // complete before their bytes are compared.
    ASSERT_TRUE(kitchen.wait_for_documents(1, 5s));
    ASSERT_TRUE(bar.wait_for_documents(1, 5s));
    const std::string a = document(kitchen, 0);
    const std::string b = document(bar, 0);
    // Unknown and differently written stations fall back to the default target; "bar " trims to the bar.
    EXPECT_NE(a.find("Satir1"), std::string::npos);
    EXPECT_EQ(a.find("Satir2"), std::string::npos);
    EXPECT_NE(a.find("Satir3"), std::string::npos);
    EXPECT_NE(a.find("Satir4"), std::string::npos);
    EXPECT_NE(b.find("Satir2"), std::string::npos);
    EXPECT_EQ(b.find("Satir1"), std::string::npos);
    // The banner is searched in the raw bytes because it contains the bold command itself; the
    // other texts are searched after the bold commands are taken out, as these would split them.
    for (const std::string* ticket : {&a, &b}) {
        EXPECT_NE(ticket->find(kReversedBanner), std::string::npos);
        const std::string text = testing::without_bold(*ticket);
        for (std::string_view want : {"YENI SIPARIS", "Masa    : 5", "Sip. No : #POS-0003"}) {
            EXPECT_NE(text.find(want), std::string::npos) << want;
        }
        EXPECT_EQ(ticket->find("Musteri Notu:"), std::string::npos) << "no customer note: only the banner";
    }
    // The kitchen's ticket went first; each print wrote its row.
    EXPECT_EQ(text("SELECT group_concat(target || ' ' || ok, ',') FROM (SELECT target, ok FROM print_log ORDER BY id)"),
              "kitchen 1,bar 1");
    // Satir1, Satir3 and Satir4 came over a single connection: lines falling back to the default
    // target join its ticket and do not get one each.
    EXPECT_EQ(kitchen.connection_count(), 1u);

    // A copy is printed each time it is asked for.
    EXPECT_EQ(ok("pos_reprint_masa_ticket", {{"orderId", id}}), "null");
    // The count runs from the start of the test, so 2 means one more ticket after the first.
    EXPECT_TRUE(kitchen.wait_for_documents(2, 5s));
}

TEST_F(TicketReprintTest, CounterOrdersAndUnknownIdsAreRefusedWithNothingPrinted) {
    const std::int64_t counter = add_order(0, "POS-0004", {"kitchen"}, "counter");
    // A counter order carries session 0, and the table reprint looks for that bill, hence the 0 in
    // the message and not the order's id.
    EXPECT_EQ(err("pos_reprint_masa_ticket", {{"orderId", counter}}), "adisyon bulunamadi: 0");
    EXPECT_EQ(err("pos_reprint_masa_ticket", {{"orderId", 999}}), "siparis bulunamadi: 999");
    EXPECT_EQ(err("pos_reprint_ticket", {{"orderId", 999}}), "siparis bulunamadi: 999");
    // An id given as a string is refused; only the argument's name is looked for, so the wording
    // may change.
    EXPECT_NE(err("pos_reprint_ticket", {{"orderId", "1"}}).find("orderId"), std::string::npos);
    // Absence can only be shown by waiting a while. After these 150 ms the bar is checked without
    // a second wait.
    EXPECT_FALSE(kitchen.wait_for_bytes(1, 150ms));
    EXPECT_EQ(bar.byte_count(), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM print_log"), 0);
}

TEST_F(TicketReprintTest, CounterReprintIsOneTicketOnTheDefaultTargetWithTheCopyLineAboveTheNote) {
    // A take-away order whose lines name both stations: one document, on the default printer only.
    const std::int64_t paket = add_order(0, "POS-0005", {"kitchen", "bar"}, "paket",
                                         R"({"name":"Ayşe","phone":"0555","address":"Moda Cad. 3"})");
    EXPECT_EQ(ok("pos_reprint_ticket", {{"orderId", paket}}), "null");
    ASSERT_TRUE(kitchen.wait_for_documents(1, 5s));
    const std::string ticket = document(kitchen, 0);
    const std::size_t banner = ticket.find(kReversedBanner);
    // Only the start of the heading is searched. Its place after the banner shows that the copy
    // line comes before the delivery block.
    const std::size_t delivery = ticket.find("--- PAKET SERV");
    ASSERT_NE(banner, std::string::npos);
    ASSERT_NE(delivery, std::string::npos);
    EXPECT_LT(banner, delivery);
    EXPECT_NE(ticket.find("Moda Cad. 3"), std::string::npos);
    EXPECT_NE(ticket.find("Satir1"), std::string::npos);
    EXPECT_NE(ticket.find("Satir2"), std::string::npos);
    EXPECT_FALSE(bar.wait_for_bytes(1, 150ms));

    // A table order goes the same way; without a note the copy line stands alone.
    const std::int64_t table = add_order(1, "POS-0006", {"bar"});
    // The order's only line belongs to the bar, yet the ticket goes to the kitchen printer: this
    // command does not look at stations.
    EXPECT_EQ(ok("pos_reprint_ticket", {{"orderId", table}}), "null");
    ASSERT_TRUE(kitchen.wait_for_documents(2, 5s));
    const std::string second = document(kitchen, 1);
    EXPECT_NE(second.find(kReversedBanner), std::string::npos);
    EXPECT_EQ(second.find("Musteri Notu:"), std::string::npos);
    EXPECT_EQ(bar.byte_count(), 0u);

    // A print failure is the answer.
    kitchen.set_mode(test::PrinterMode::refuse);
    // "ok: null" is what a successful reprint would give here, so any error text passes.
    EXPECT_NE(err("pos_reprint_ticket", {{"orderId", table}}), "ok: null");
}

}  // namespace
}  // namespace tavolin::app
