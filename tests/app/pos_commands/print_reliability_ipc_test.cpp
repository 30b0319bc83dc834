// Printers that fail as they do in a restaurant, against the running program: one that never completes the
// handshake, one that resets after 64 bytes, one that never reads. The till keeps answering and a lost ticket is
// logged as failed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/pos/store/open.hpp"
#include "tests/app/pos_commands/reliability_fixture.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using namespace std::chrono_literals;
using tavolin::test::FakePrinter;
using tavolin::test::HeadlessProcess;
using tavolin::test::PrinterMode;
using tavolin::test::TempHome;
using Clock = std::chrono::steady_clock;

std::string column(const std::filesystem::path& db, const std::string& sql) {
    auto conn = tavolin::store::Connection::open(db.string(), SQLITE_OPEN_READONLY);
    if (!conn) return "open failed: " + conn.error().full();
    auto value = conn->query_value<std::string>(sql);
    if (!value) return "query failed: " + value.error().full();
    return value->value_or("");
}

// The running program on a prepared floor, its kitchen printer the fake one, with a day and a bill on table 1.
class PrintReliabilityIpc : public ::testing::Test {
protected:
    void SetUp() override {
        const auto port = kitchen.start();
        ASSERT_NE(port, 0);
        tavolin::test::seed_floor(home.path());
        program = std::make_unique<HeadlessProcess>(TAVOLIN_HEADLESS_PATH, home.path());
        ASSERT_TRUE(program->wait_ready()) << program->line();
        ASSERT_TRUE(program->invoke("save_config", {{"newConfig", tavolin::test::kitchen_printer_config(port)}})
                        .contains("ok"));
        ASSERT_TRUE(program->invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));
        const auto bill = program->invoke("pos_open_session", {{"tableId", 1}, {"guestCount", 2}});
        ASSERT_TRUE(bill.contains("ok")) << bill.dump();
        session = bill["ok"]["local_id"];
    }

    // The print log's column, read from the file once the program has stopped.
    std::string print_log(const std::string& sql) {
        EXPECT_TRUE(program->stop(SIGTERM).has_value());
        return column(tavolin::test::device_data_dir(home.path()) / "sorvata_pos.db", sql);
    }

    FakePrinter kitchen;
    TempHome home;
    std::unique_ptr<HeadlessProcess> program;
    std::int64_t session = 0;
};

TEST_F(PrintReliabilityIpc, EighteenSendsToADeadKitchenPrinterNeverHoldUpTheTableList) {
    kitchen.set_mode(PrinterMode::backlog_full);

    // Another till reads the floor every 100 ms while the sends wait on the printer.
    std::atomic<bool> sending{true};
    std::vector<std::chrono::milliseconds> list_times;
    std::vector<std::string> list_errors;
    std::thread floor([&] {
        while (sending.load()) {
            const auto at = Clock::now();
            const auto answer = program->invoke("pos_list_tables");
            list_times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - at));
            if (!answer.contains("ok")) list_errors.push_back(answer.dump());
            std::this_thread::sleep_until(at + 100ms);
        }
    });

    std::vector<std::future<std::pair<nlohmann::ordered_json, Clock::duration>>> sends;
    for (int i = 0; i < 18; ++i) {
        sends.push_back(std::async(std::launch::async, [&] {
            const auto at = Clock::now();
            auto answer = program->invoke("pos_send_order", tavolin::test::one_line_order(session));
            return std::pair{answer, Clock::now() - at};
        }));
    }
    for (auto& sent : sends) {
        const auto [answer, took] = sent.get();
        // The order is kept; only its ticket is missing, with the printer's text.
        ASSERT_TRUE(answer.contains("err")) << answer.dump();
        EXPECT_NE(answer["err"].get<std::string>().find("yazici baglanti timeout: 127.0.0.1:"), std::string::npos)
            << answer.dump();
        // Within the print deadline of a small ticket: the 3 s connect and the 10 s write.
        EXPECT_LT(took, 13s);
    }
    sending = false;
    floor.join();

    EXPECT_TRUE(list_errors.empty()) << list_errors.front();
    ASSERT_GE(list_times.size(), 5u);
    // A list held behind a send would wait at least the 3 s connect; below that is the machine's own load (a
    // sanitizer build beside other tests queues a read behind eighteen order writes).
    for (const auto t : list_times) EXPECT_LT(t, 2s);
    const auto view = program->invoke("pos_get_session", {{"sessionId", session}});
    EXPECT_EQ(view["ok"]["orders"].size(), 18u) << view.dump();

    EXPECT_EQ(print_log("SELECT COUNT(*) || '/' || SUM(ok) FROM print_log WHERE kind = 'order_ticket'"), "18/0");
}

TEST_F(PrintReliabilityIpc, APrinterThatResetsOrNeverReadsLogsAFailedPrintWithItsText) {
    // A ticket of more than 64 bytes to a printer that resets after 64.
    kitchen.set_mode(PrinterMode::reset_after_64);
    const auto reset = program->invoke("pos_send_order", tavolin::test::one_line_order(session));
    ASSERT_TRUE(reset.contains("err")) << reset.dump();
    EXPECT_NE(reset["err"].get<std::string>().find("yazici yazma hatasi"), std::string::npos) << reset.dump();

    // A ticket of over 1.1 MB (550 lines, each with a note at its bound) to a printer that takes the connection and
    // reads nothing.
    kitchen.set_mode(PrinterMode::stall);
    auto big = tavolin::test::one_line_order(session, 1, 100);
    auto& lines = big["input"]["items"];
    lines[0]["line_note"] = std::string(2000, 'x');
    for (int i = 1; i < 550; ++i) lines.push_back(lines[0]);
    const auto at = Clock::now();
    const auto never_read = program->invoke("pos_send_order", big);
    ASSERT_TRUE(never_read.contains("err")) << never_read.dump().substr(0, 300);
    EXPECT_NE(never_read["err"].get<std::string>().find("yazici yazma timeout"), std::string::npos)
        << never_read.dump().substr(0, 300);
    EXPECT_LT(Clock::now() - at, 40s);
    kitchen.set_mode(PrinterMode::accept);

    // A printer that reads and closes: printed.
    const auto good = program->invoke("pos_send_order", tavolin::test::one_line_order(session));
    EXPECT_TRUE(good.contains("ok")) << good.dump();

    const std::string rows = print_log(
        "SELECT group_concat(ok || ':' || substr(COALESCE(error, ''), 1, 20), ';') "
        "FROM (SELECT ok, error FROM print_log ORDER BY id)");
    EXPECT_EQ(rows, "0:yazici yazma hatasi:;0:yazici yazma timeout;1:");
}

TEST_F(PrintReliabilityIpc, ATicketThePrinterNeverTookIsAFailedPrintCountedAndReprinted) {
    // The printer answers the status request after its first ticket; from then on its answer is what says printed.
    const auto first = program->invoke("pos_send_order", tavolin::test::one_line_order(session));
    ASSERT_TRUE(first.contains("ok")) << first.dump();

    // It takes the connection and reads nothing: the kernel takes the small ticket, the printer does not.
    kitchen.set_mode(PrinterMode::stall);
    const auto lost = program->invoke("pos_send_order", tavolin::test::one_line_order(session));
    ASSERT_TRUE(lost.contains("err")) << lost.dump();
    const std::string text = lost["err"];
    EXPECT_NE(text.find("Siparis kaydedildi"), std::string::npos) << text;
    EXPECT_NE(text.find("yazici fisi almadi: durum sorusuna cevap vermedi"), std::string::npos) << text;
    EXPECT_EQ(program->invoke("pos_get_session", {{"sessionId", session}})["ok"]["orders"].size(), 2u);
    EXPECT_EQ(program->invoke("pos_print_failures_today", nlohmann::json::object()).dump(), R"({"ok":1})");
    const auto failures = program->invoke("pos_print_failures_recent", {{"limit", 30}});
    ASSERT_EQ(failures["ok"].size(), 1u) << failures.dump();
    EXPECT_EQ(failures["ok"][0]["kind"], "order_ticket");

    // Reading again, the printer takes the reprint.
    kitchen.set_mode(PrinterMode::accept);
    const auto orders = program->invoke("pos_get_session", {{"sessionId", session}})["ok"]["orders"];
    const std::int64_t lost_order = orders[1]["local_id"];
    const auto reprint = program->invoke("pos_reprint_masa_ticket", {{"orderId", lost_order}});
    EXPECT_TRUE(reprint.contains("ok")) << reprint.dump();
    // The first ticket, the one the stall held back (read once it ended) and the reprint.
    EXPECT_TRUE(kitchen.wait_for_documents(3, 10s));
    EXPECT_EQ(print_log("SELECT group_concat(ok, '') FROM (SELECT ok FROM print_log ORDER BY id)"), "101");
}

}  // namespace
