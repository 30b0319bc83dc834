// The printed Z over loopback from the running program, whose receipt printer is a fake network printer: one day
// closed with a cash sale, the next one open with another.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/app/pos_commands/staff_rows.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavolin::test::FakePrinter;
using tavolin::test::HeadlessProcess;
using tavolin::test::PrinterMode;
using tavolin::test::seed_staff;
using tavolin::test::TempHome;

// Both the single printer entry and the default entry of the printers list carry the same loopback
// address and port, so either way of looking up the kasa printer leads to the fake one.
json printer_config(std::uint16_t port) {
    const json printer = {{"type", "network"}, {"address", "127.0.0.1"}, {"port", port}};
    return {{"api_base", "http://127.0.0.1:9"},
            {"target", "kasa"},
            {"printer", printer},
            {"printers", {{{"target", "kasa"}, {"is_default", true}, {"config", printer}}}}};
}

// A bill on `table` with one line, paid in cash.
void cash_bill(HeadlessProcess& program, int table, double price) {
    // A failed ASSERT here leaves only this helper, and the calling test runs on. gtest allows
    // these macros only in functions that return void.
    const auto bill = program.invoke("pos_open_session", {{"tableId", table}, {"guestCount", 1}});
    ASSERT_TRUE(bill.contains("ok")) << bill.dump();
    const auto session = bill["ok"]["local_id"];
    const auto item = program.invoke("pos_quick_item_add",
                                     {{"sessionId", session}, {"name", "Kahve"}, {"unitPrice", price}, {"qty", 1}});
    // An error that begins with this text also passes, because it says that the order was saved.
    // An answer with neither key falls back to "" and fails.
    ASSERT_TRUE(item.contains("ok") || item.value("err", "").starts_with("Siparis kaydedildi")) << item.dump();
    const auto paid =
        program.invoke("pos_close_session", {{"sessionId", session}, {"serviceCharge", 0}, {"paymentMethod", "nakit"}});
    ASSERT_TRUE(paid.contains("ok")) << paid.dump();
}

// The bytes with the bold switches (ESC E n) taken out, so that a label and its bold value read as one text.
std::string plain(std::string bytes) {
    // The literal is split because E is a hex digit: written together, "\x1bE" would be read as
    // one oversized escape. Each search resumes at the erased position, since the following bytes
    // have moved there, so two switches in a row both go.
    for (auto at = bytes.find("\x1b"
                              "E");
         at != std::string::npos; at = bytes.find("\x1b"
                                                  "E",
                                                  at))
        bytes.erase(at, 3);
    return bytes;
}

// What the printer received from `from` on, once a print has come and settled.
std::string printed_after(FakePrinter& printer, std::size_t from) {
    // One byte past `from` proves that something new came. On a timeout the empty text makes the
    // caller's searches for expected lines fail.
    if (!printer.wait_for_bytes(from + 1, 10s)) return "";
    std::size_t seen = 0;
    // The count must stay the same over a full 300 ms before the print counts as finished, so a
    // longer pause inside one print would end the wait early.
    do {
        seen = printer.byte_count();
        std::this_thread::sleep_for(300ms);
    } while (printer.byte_count() != seen);
    return printer.bytes().substr(from);
}

TEST(DayReportIpc, TheZOfAClosedDayAndOfTheOpenOne) {
    FakePrinter kasa;
    const auto port = kasa.start();
    ASSERT_NE(port, 0);
    TempHome home;
    const std::int64_t cashier =
        seed_staff(TAVOLIN_HEADLESS_PATH, home.path(),
                   "INSERT INTO tables (id, table_no, label, capacity, sort_order, updated_at) "
                   "VALUES (5, '5', 'Masa 5', 4, 1, '2026-01-01T00:00:00+00:00'), "
                   "(6, '6', 'Masa 6', 4, 2, '2026-01-01T00:00:00+00:00')");
    ASSERT_NE(cashier, 0);
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    // The manager, seeded just before the cashier.
    ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", cashier - 1}, {"pin", "2468"}}).contains("ok"));
    ASSERT_TRUE(program.invoke("save_config", {{"newConfig", printer_config(port)}}).contains("ok"));

    // With an opening float of 0, the cash sale of 50 gives an expected 50.00, and counting 50 at
    // the close gives a difference of 0.00.
    const auto day1 = program.invoke("pos_day_open", {{"openingFloat", 0}});
    ASSERT_TRUE(day1.contains("ok")) << day1.dump();
    cash_bill(program, 5, 50);
    ASSERT_TRUE(program.invoke("pos_day_close", {{"countedCash", 50}}).contains("ok"));
    ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));
    cash_bill(program, 6, 30);

    // Earlier output must settle first, or its late bytes would be read as part of the Z. Its size
    // is the offset where the report begins.
    std::size_t before = printed_after(kasa, 0).size();
    // The id picks the closed day although a later one is already open.
    ASSERT_EQ(program.invoke("pos_print_z_report", {{"daySessionId", day1["ok"]["id"]}}).dump(), R"({"ok":null})");
    std::string z = plain(printed_after(kasa, before));
    for (const char* line : {"Z RAPORU No: 1", "Nakit Satis   : 50.00 TL", "Beklenen Kasa : 50.00 TL",
                             "Sayilan Kasa  : 50.00 TL", "Fark (Tam)   : 0.00 TL"}) {
        EXPECT_NE(z.find(line), std::string::npos) << line << "\n" << z;
    }

    // The plain count is enough here, because the last print has settled and nothing was sent
    // since.
    before = kasa.byte_count();
    // Without an id the report is for the open day: 0 float plus 30 cash, with nothing carried
    // over from the first day's 50.
    ASSERT_EQ(program.invoke("pos_print_z_report").dump(), R"({"ok":null})");
    z = plain(printed_after(kasa, before));
    for (const char* line : {"Z RAPORU No: 2", "Kapanis: - (acik)", "Beklenen Kasa : 30.00 TL"}) {
        EXPECT_NE(z.find(line), std::string::npos) << line << "\n" << z;
    }
    // No cash has been counted for a day that is still open, so the label itself must be missing.
    EXPECT_EQ(z.find("Sayilan Kasa"), std::string::npos) << z;

    // This step comes last because the printer stays in refusing mode. The failed print has to
    // reach the caller as an error.
    kasa.set_mode(PrinterMode::refuse);
    const auto refused = program.invoke("pos_print_z_report");
    EXPECT_TRUE(refused.contains("err")) << refused.dump();
}

}  // namespace
