// Manual drawer openings over loopback from the running program, whose receipt printer is a fake network printer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/fake_printer.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using namespace std::chrono_literals;
using tavolin::test::FakePrinter;
using tavolin::test::HeadlessProcess;
using tavolin::test::PrinterMode;
using tavolin::test::TempHome;

// The device's one printer, "kasa", is the fake one.
nlohmann::json printer_config(std::uint16_t port) {
    // The same printer object goes in twice, as the single printer and inside the list. The extra
    // pair of braces around the list entry makes it an array with one object instead of the object
    // itself.
    const nlohmann::json printer = {{"type", "network"}, {"address", "127.0.0.1"}, {"port", port}};
    return {{"api_base", "http://127.0.0.1:9"},
            {"target", "kasa"},
            {"printer", printer},
            {"printers", {{{"target", "kasa"}, {"is_default", true}, {"config", printer}}}}};
}

// The report is read after a good opening and again after a failed one; the same text both times
// means the failed opening was taken back in the program's own database.
TEST(DrawerIpc, AManualOpeningPulsesTheDrawerAndAFailedPulseIsNotCounted) {
    FakePrinter drawer;
    const auto port = drawer.start();
    ASSERT_NE(port, 0);
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    // The fake printer's port is known only once it runs, so the printer is set through the
    // command instead of a file written beforehand.
    const auto saved = program.invoke("save_config", {{"newConfig", printer_config(port)}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    // A manual opening is refused while the day is closed, so this must come first.
    ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 100}}).contains("ok"));

    EXPECT_EQ(program.invoke("pos_open_drawer_manual", {{"reason", "bozuk_para"}, {"note", nullptr}}).dump(),
              R"({"ok":null})");
    ASSERT_TRUE(drawer.wait_for_bytes(5 + tavolin::test::kStatusRequests.size(), 5s));
    EXPECT_EQ(drawer.bytes(), std::string("\x1B\x70\x00\x19\xFA", 5) + tavolin::test::kStatusRequests);
    // The raw string needs its own delimiter: the label (isimsiz) is followed by a quote, and that
    // pair of characters would end a plain raw string.
    const std::string counted =
        R"x({"ok":{"total":1,"by_staff":[{"label":"(isimsiz)","count":1}],"by_reason":[{"label":"bozuk_para","count":1}]}})x";
    EXPECT_EQ(program.invoke("pos_drawer_no_sale_report").dump(), counted);

    drawer.set_mode(PrinterMode::refuse);
    const auto failed = program.invoke("pos_open_drawer_manual", {{"reason", "kontrol"}, {"note", "sayim"}});
    ASSERT_TRUE(failed.contains("err")) << failed.dump();
    EXPECT_TRUE(failed["err"].get<std::string>().starts_with("Çekmece açılamadı (no-sale kaydı geri alındı): "))
        << failed.dump();
    EXPECT_EQ(program.invoke("pos_drawer_no_sale_report").dump(), counted);
}

}  // namespace
