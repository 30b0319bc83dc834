/*
 * Prints tickets through a real agent to two fake network printers and checks the bytes that
 * arrive, the rows in the print log and the warnings. The cases cover how lines are grouped by
 * station, where a station without its own printer goes, and which error comes back when one or
 * several groups fail. The printers must be running before the configuration is built, since it
 * needs their ports, and printing happens elsewhere than the checks, so received bytes are waited
 * for before they are read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/documents/tickets.hpp"
#include "core/printer/renderer.hpp"
#include "tests/core/config/support.hpp"
#include "tests/core/pos/documents/documents_fixture.hpp"
#include "tests/support/fake_printer.hpp"

namespace tavolin::documents {
namespace {

using namespace std::chrono_literals;
using test::FakePrinter;
using test::PrinterMode;
using ::testing::HasSubstr;
using ::testing::Not;

// Both fake printers listen on the loopback address, so the port alone tells them apart.
config::PrinterEntry network(std::string target, bool is_default, std::uint16_t port) {
    return {std::move(target), std::nullopt, is_default,
            config::PrinterConfig{"network", std::string("127.0.0.1"), port, {}, {}}};
}

std::string bytes_of(const printer::Payload& p, std::uint32_t width) {
    const auto b = printer::render_for_printer(p, width);
    return {b.begin(), b.end()};
}

class TicketPrintTest : public testing::DocumentsFixture {
protected:
    // The ports are known once the printers have started, and 0 means a start failed. The
    // assertions stop the test there, before the configuration is filled with a useless port.
    void SetUp() override {
        DocumentsFixture::SetUp();
        kitchen_port_ = kitchen_.start();
        bar_port_ = bar_.start();
        ASSERT_NE(kitchen_port_, 0);
        ASSERT_NE(bar_port_, 0);
        printer::TransportOptions transport;
        // Two seconds keeps a failing connection or write well under the five-second waits used in
        // the tests.
        transport.deadlines.tcp_connect = 2s;
        transport.deadlines.tcp_write = 2s;
        agent_ = std::make_unique<agent::AgentHandle>(transport);
        config_.target = "kitchen";
        config_.printers = {network("kitchen", true, kitchen_port_), network("bar", false, bar_port_)};
    }
    // The agent goes first, while the printers it may still be connected to are running.
    void TearDown() override {
        agent_.reset();
        kitchen_.stop();
        bar_.stop();
    }

    // A table order with lines for the kitchen, the bar and a station no printer serves.
    std::pair<orders::SessionView, orders::OrderRecord> table_order(
        std::vector<std::pair<std::string, std::string>> lines) {
        // Lines are stored in the order given, which the tests rely on when they pick items by
        // index or expect groups in a certain order. Both reads come after the last insert, so the
        // view and the record contain all lines.
        const auto bill_id = add_session(add_table(5));
        const auto id = order({.session = bill_id});
        for (const auto& [name, station] : lines) line(id, {.name = name, .total = 10, .station = station});
        return {read_bill(bill_id), read_order(id)};
    }

    // ok stays the stored integer, so a test can add the values up.
    struct LogRow {
        std::int64_t ok;
        std::optional<std::string> error;
        std::optional<std::string> target;
    };
    // Rows come back in the order they were logged, so rows[0] is the first group printed. The
    // loop ends at the last row or at a failed step, which is why callers check the number of
    // rows. The hold on the connection is released at the end so that a later print can lock the
    // store.
    std::vector<LogRow> log_rows() {
        std::vector<LogRow> out;
        auto stmt = conn().prepare("SELECT ok, error, target FROM print_log ORDER BY id");
        EXPECT_TRUE(stmt);
        while (stmt->step().value_or(false)) {
            out.push_back({*stmt->get<std::int64_t>(0), *stmt->get<std::optional<std::string>>(1),
                           *stmt->get<std::optional<std::string>>(2)});
        }
        guard_.reset();
        return out;
    }

    FakePrinter kitchen_;
    FakePrinter bar_;
    std::uint16_t kitchen_port_ = 0;
    std::uint16_t bar_port_ = 0;
    std::unique_ptr<agent::AgentHandle> agent_;
    config::Config config_;
};

TEST_F(TicketPrintTest, StationTicketsGoToTheirStationsPrinters) {
    auto [bill, order] = table_order({{"Kofte", "kitchen"}, {"Raki", "bar"}, {"Salata", "terrace"}});
    // The expected documents, built around the print so that a minute turning over cannot fail the test.
    auto expected = [&](std::vector<std::size_t> keep) {
        // Copies the order and keeps the lines at the given indexes: {0, 2} leaves Kofte and
        // Salata. The status requests are appended because the printer receives them after the
        // ticket and records them too.
        orders::OrderRecord part = order;
        part.items.clear();
        for (auto i : keep) part.items.push_back(order.items[i]);
        return bytes_of(finish_ticket(std::nullopt, store(), build_station_ticket(store(), bill, part)), 48) +
               test::kStatusRequests;
    };
    // "terrace" has no printer entry, so its line is expected on the default printer, in one
    // ticket with the kitchen's own line.
    const std::string kitchen_before = expected({0, 2});
    const std::string bar_before = expected({1});
    auto printed = print_station_tickets(std::nullopt, *agent_, store(), config_, bill, order);
    ASSERT_TRUE(printed) << printed.error();
    // Waiting for the full expected length, not just some bytes, keeps the exact comparison from
    // running on a half-received ticket.
    ASSERT_TRUE(kitchen_.wait_for_bytes(kitchen_before.size(), 5s));
    ASSERT_TRUE(bar_.wait_for_bytes(bar_before.size(), 5s));
    EXPECT_THAT(kitchen_.bytes(), ::testing::AnyOf(kitchen_before, expected({0, 2})));
    EXPECT_THAT(bar_.bytes(), ::testing::AnyOf(bar_before, expected({1})));
    EXPECT_THAT(kitchen_.bytes(), AllOf(HasSubstr("Kofte"), HasSubstr("Salata"), Not(HasSubstr("Raki"))));
    EXPECT_THAT(bar_.bytes(), AllOf(HasSubstr("Raki"), Not(HasSubstr("Kofte"))));
    // One connection per printer shows that the two lines sharing the kitchen printer were sent as
    // one job and not as two.
    EXPECT_EQ(kitchen_.connection_count(), 1u);
    EXPECT_EQ(bar_.connection_count(), 1u);
    const auto rows = log_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].target, "kitchen");  // groups in order of first appearance
    EXPECT_EQ(rows[1].target, "bar");
    // ok is 1 for a success and 0 for a failure, so a sum of 2 means both jobs went through.
    EXPECT_EQ(rows[0].ok + rows[1].ok, 2);
}

TEST_F(TicketPrintTest, BannerOnEveryTicket) {
    auto [bill, order] = table_order({{"Kofte", "kitchen"}, {"Raki", "bar"}});
    auto printed =
        print_station_tickets(std::string("KOPYA / SURET — HAZIRLAMAYIN"), *agent_, store(), config_, bill, order);
    ASSERT_TRUE(printed) << printed.error();
    ASSERT_TRUE(kitchen_.wait_for_connections(1, 5s));
    ASSERT_TRUE(bar_.wait_for_connections(1, 5s));
    // A connection alone proves nothing about the text, so the test also waits for 100 bytes
    // before it looks for the banner.
    ASSERT_TRUE(kitchen_.wait_for_bytes(100, 5s));
    ASSERT_TRUE(bar_.wait_for_bytes(100, 5s));
    EXPECT_THAT(kitchen_.bytes(), HasSubstr("KOPYA / SURET"));
    EXPECT_THAT(bar_.bytes(), HasSubstr("KOPYA / SURET"));
}

TEST_F(TicketPrintTest, AFailingStationDoesNotStopTheOthersAndTheFirstFailureIsReturned) {
    // The bar line comes first in the order, so the failing group is tried before the working one.
    // With the lines swapped, the test would not show that printing goes on after a failure.
    bar_.set_mode(PrinterMode::refuse);
    auto [bill, order] = table_order({{"Raki", "bar"}, {"Kofte", "kitchen"}});
    auto& log = tavolin::testing::LogCapture::fresh();
    auto printed = print_station_tickets(std::nullopt, *agent_, store(), config_, bill, order);
    ASSERT_FALSE(printed);
    ASSERT_TRUE(kitchen_.wait_for_bytes(50, 5s));  // the second group still printed
    EXPECT_THAT(kitchen_.bytes(), HasSubstr("Kofte"));
    const auto rows = log_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].ok, 0);
    EXPECT_EQ(rows[0].target, "bar");
    // The returned error and the logged one must be the same text, so staff and log agree on the
    // cause.
    EXPECT_EQ(rows[0].error, printed.error());
    EXPECT_EQ(rows[1].ok, 1);
    // Comparing the whole list also proves there was a single warning: the kitchen's success adds
    // none. Table tickets start the line with "masa" and name the target in brackets.
    EXPECT_EQ(log.messages(log::Level::warn),
              std::vector<std::string>{"masa istasyon fişi basılamadı (bar): " + printed.error()});
}

TEST_F(TicketPrintTest, CounterTicketsFailureLineAndFirstErrorOfSeveral) {
    // With both printers refusing there are two errors to choose from. The kitchen line is
    // inserted first, so its error has to be the one returned.
    bar_.set_mode(PrinterMode::refuse);
    kitchen_.set_mode(PrinterMode::refuse);
    const auto id = order({.queue_no = 3});
    line(id, {.name = "Tost", .total = 10, .station = "kitchen"});
    line(id, {.name = "Kola", .total = 10, .station = "bar"});
    auto& log = tavolin::testing::LogCapture::fresh();
    auto printed = print_order_tickets(std::nullopt, *agent_, store(), config_, read_order(id));
    ASSERT_FALSE(printed);
    const auto rows = log_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].target, "kitchen");
    EXPECT_EQ(printed.error(), rows[0].error);  // the first failure's text
    EXPECT_EQ(log.count("istasyon fişi basılamadı (kitchen): "), 1u);
    EXPECT_EQ(log.count("istasyon fişi basılamadı (bar): "), 1u);
    // Counter tickets use the same wording without the table prefix, and this check keeps the two
    // messages apart.
    EXPECT_EQ(log.count("masa "), 0u);
}

TEST_F(TicketPrintTest, OneGroupPrintsOneTicketAndReturnsItsOwnOutcome) {
    // All lines at the bar: one ticket on the bar printer.
    const auto all_bar = order({.queue_no = 4});
    line(all_bar, {.name = "Kola", .total = 10, .station = "bar"});
    // The spaces around the station name are deliberate: " bar " must fall into the same group as
    // "bar", or this would become two groups.
    line(all_bar, {.name = "Ayran", .total = 10, .station = " bar "});
    auto printed = print_order_tickets(std::nullopt, *agent_, store(), config_, read_order(all_bar));
    ASSERT_TRUE(printed) << printed.error();
    ASSERT_TRUE(bar_.wait_for_bytes(50, 5s));
    EXPECT_THAT(bar_.bytes(), AllOf(HasSubstr("Kola"), HasSubstr("Ayran")));
    EXPECT_EQ(kitchen_.connection_count(), 0u);

    // An order without lines prints one empty ticket on the default target.
    const auto empty = order({.queue_no = 5});
    // With no lines there is no station to choose a printer by, so the ticket falls to the default
    // one. The kitchen had no connection before this, so the first one comes from here.
    ASSERT_TRUE(print_order_tickets(std::nullopt, *agent_, store(), config_, read_order(empty)));
    ASSERT_TRUE(kitchen_.wait_for_connections(1, 5s));

    // A single failing group: its error unchanged, and no diagnostic line.
    bar_.set_mode(PrinterMode::refuse);
    // Capturing starts after the earlier prints, so the empty list below speaks for the failing
    // print alone.
    auto& log = tavolin::testing::LogCapture::fresh();
    auto failed = print_order_tickets(std::nullopt, *agent_, store(), config_, read_order(all_bar));
    EXPECT_EQ(log.messages(log::Level::warn), std::vector<std::string>{});
    ASSERT_FALSE(failed);
    // The two successful prints above left rows of their own, so the failure is the last row.
    EXPECT_EQ(log_rows().back().error, failed.error());
}

}  // namespace
}  // namespace tavolin::documents
