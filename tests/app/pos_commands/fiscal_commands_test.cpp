/*
 * Checks how sales become fiscal events and how those events reach a JSON-lines file. Closing a
 * table or selling at the counter writes a pending event, and a flush moves the pending ones to
 * the day's file and counts them as exported. A flush starts either from its command or in the
 * background, through the pass put into the application state. Mode and folder are read from meta,
 * so tests break and mend the export by changing rows there, and the counts command shows where
 * the events stand.
 */
#include "app/pos_commands/fiscal_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/pos_commands/closing_commands.hpp"
#include "app/pos_commands/counter_commands.hpp"
#include "tests/app/pos_commands/printer_fixture.hpp"
#include "tests/core/config/support.hpp"

namespace tavolin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Asks every 10 ms until the deadline, then once more, so a condition that turned true during the
// last sleep still counts. The steady clock keeps the wait right when the system time is changed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 10s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

void fiscal_areas(CommandTable& table) {
    register_closing_commands(table);
    register_counter_commands(table);
    register_fiscal_commands(table);
}

// The fiscal tab's commands beside the table close and the counter sale that write the events, through the
// dispatcher, with the export folder in the test's own folder.
class FiscalCommandsTest : public testing::PrinterCommandFixture {
protected:
    void SetUp() override {
        start_with_printers(&fiscal_areas);
        // Only named here, then handed to the program through fiscal_file_dir below; file_text
        // reads from the same path.
        folder = dir / "mali";
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
        sql("INSERT INTO menu_items (id, name, price, uid, no_solo_ticket) VALUES (1, 'Kofte', 120, 'u-1', 0)");
        sql("INSERT INTO meta (key, value) VALUES ('fiscal_mode', 'file'), ('fiscal_file_dir', '" + folder.string() +
            "')");
    }
    // A bill of one line worth 80 on table 1, closed in cash.
    void close_a_bill() {
        // The ids are fixed at 1, so this can be called once per test. The answer of the close is
        // dropped, and the session's status at the end tells whether it worked.
        sql("INSERT INTO tables (id, table_no, status, updated_at) VALUES (1, '1', 'occupied', 'x')");
        sql("INSERT INTO sessions (local_id, table_id, table_no, status, opened_at, subtotal, total) "
            "VALUES (1, 1, '1', 'open', '2026-03-01T09:00:00+00:00', 80, 80)");
        sql("INSERT INTO orders (local_id, session_local_id, table_id, local_order_no, local_order_ref, subtotal, "
            "total, created_at) VALUES (1, 1, 1, 1, 'A-1', 80, 80, '2026-03-01T09:05:00+00:00')");
        sql("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total) "
            "VALUES (1, 'Köfte', 1, 80, 80)");
        (void)call("pos_close_session",
                   {{"sessionId", 1}, {"serviceCharge", 0}, {"paymentMethod", "nakit"}, {"force", false}});
        ASSERT_EQ(text("SELECT status FROM sessions WHERE local_id = 1"), "closed");
    }
    // The file is named after the day on the test's clock. A missing file gives an empty string,
    // which is why the caller checks for that before parsing.
    std::string file_text() {
        std::ifstream in(folder / "fiscal-2026-03-01.jsonl", std::ios::binary);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }

    fs::path folder;
};

// This test puts no flush pass into the state, so the closed bill stays pending until the flush
// command runs.
TEST_F(FiscalCommandsTest, FlushExportsAClosedBillAndAnswersTheCounts) {
    EXPECT_EQ(ok("pos_fiscal_counts"), R"({"pending":0,"exported":0,"skipped":0,"mode":"file"})");
    close_a_bill();
    EXPECT_EQ(ok("pos_fiscal_counts"), R"({"pending":1,"exported":0,"skipped":0,"mode":"file"})");
    EXPECT_EQ(ok("pos_fiscal_flush"), R"({"pending":0,"exported":1,"skipped":0,"mode":"file"})");
    const std::string written = file_text();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\n');
    // Parsing the whole file as one value also proves that it holds a single line, since the
    // parser refuses anything after the first value.
    const auto line = json::parse(written);
    EXPECT_EQ(line["kind"], "sale");
    EXPECT_EQ(line["payload"]["source"], "table");
    EXPECT_EQ(line["payload"]["total"], 80.0);

    // Without a folder the flush answers why and the events wait.
    sql("INSERT INTO fiscal_events (kind, payload_json, created_at) VALUES ('sale', '{}', 'x')");
    // The mode is still "file", so the flush has work but nowhere to write it. The new event must
    // stay pending, and the one exported earlier keeps its count: 1 and 1.
    sql("DELETE FROM meta WHERE key = 'fiscal_file_dir'");
    EXPECT_EQ(err("pos_fiscal_flush"), "mali mod 'file' ama dosya yolu tanımlı değil");
    EXPECT_EQ(ok("pos_fiscal_counts"), R"({"pending":1,"exported":1,"skipped":0,"mode":"file"})");
}

TEST_F(FiscalCommandsTest, ACounterSaleFlushesByItselfAndOneWhoseTicketFailedWaitsForTheNext) {
    // With this pass in the state, a sale whose ticket prints starts an export by itself. It must
    // be there before the first sale.
    app.state().put(fiscal_flush_pass());
    // Each sale gets its own client_request_id. The order counts after the calls confirm that
    // every one of them became a new order.
    const auto sell = [&](const char* request) {
        (void)call("pos_create_order_counter",
                   {{"input",
                     {{"payment_method", "nakit"},
                      {"items", {{{"menu_item_id", 1}, {"name", "Kofte"}, {"qty", 1}, {"unit_price", 120}}}},
                      {"client_request_id", request}}}});
    };
    // The export runs beside the sale, so the counts are asked for until they match the whole
    // expected answer, with nothing left pending.
    const auto settles_at = [&](int exported) {
        const std::string want = fmt::format(R"({{"pending":0,"exported":{},"skipped":0,"mode":"file"}})", exported);
        return eventually([&] { return ok("pos_fiscal_counts") == want; });
    };
    sell("r-1");
    ASSERT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
    EXPECT_TRUE(settles_at(1)) << ok("pos_fiscal_counts");
    const auto line = json::parse(file_text());
    EXPECT_EQ(line["kind"], "sale");
    EXPECT_EQ(line["order_local_id"], 1);

    // No printer for the ticket: the sale stands, and its event waits for the next export.
    config::Config none;
    // The target names a printer, but no printer is configured, so the ticket has nowhere to go.
    none.target = "kitchen";
    agent::agent_set_config(*agent, none);
    sell("r-2");
    ASSERT_EQ(count("SELECT COUNT(*) FROM orders"), 2);
    // Read at once, without waiting: a sale with a failed ticket starts no export, so the event is
    // simply still there.
    EXPECT_EQ(ok("pos_fiscal_counts"), R"({"pending":1,"exported":1,"skipped":0,"mode":"file"})");

    // The next sale whose ticket prints takes both.
    config::Config printers;
    printers.target = "kitchen";
    printers.printers = {testing::network_printer("kitchen", kitchen_port, true),
                         testing::network_printer("bar", bar_port, false)};
    agent::agent_set_config(*agent, printers);
    // The flush takes all that is pending, not just the new sale: the one left over plus this one
    // bring the exported count from 1 to 3.
    sell("r-3");
    ASSERT_EQ(count("SELECT COUNT(*) FROM orders"), 3);
    EXPECT_TRUE(settles_at(3)) << ok("pos_fiscal_counts");
}

TEST_F(FiscalCommandsTest, TheBackgroundFlushWritesItsFailuresToTheLog) {
    // Without the folder the first flush fails with an error it returns, which is one of the two
    // ways to fail tested here.
    sql("DELETE FROM meta WHERE key = 'fiscal_file_dir'");
    app.state().put(fiscal_flush_pass());
    // The capture has to begin before the first flush is started, or its line could be missed.
    auto& log = tavolin::testing::LogCapture::fresh();
    spawn_fiscal_flush(app);
    // The second way to fail is an exception. The pass is replaced straight after the first flush
    // was started, so the expected lines hold only if that task took its pass when it was started.
    app.state().put(std::make_shared<FiscalFlushPass>(
        FiscalFlushPass{[](App&) -> Status { throw std::runtime_error("gorev kirildi"); }}));
    spawn_fiscal_flush(app);
    // The log is read right after this without any polling, so the test relies on the stop letting
    // both tasks finish first.
    runtime.stop();
    // The two tasks run side by side: their lines come in either order.
    auto lines = log.messages(log::Level::warn);
    std::sort(lines.begin(), lines.end());
    // A returned error and a thrown exception get different texts, and neither reaches whoever
    // started the flush. In sorted order "gorevi" comes before "hatasi".
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "mali olay flush gorevi calismadi (yutuldu): gorev kirildi",
                         "mali olay flush hatasi (yutuldu): mali mod 'file' ama dosya yolu tanımlı değil",
                     }));
}

}  // namespace
}  // namespace tavolin::app
