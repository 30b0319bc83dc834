// The shift commands in-process through the dispatcher; the printed X report goes to a fake network printer on
// loopback.
#include "app/pos_commands/shift_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/util/field_text.hpp"
#include "tests/app/pos_commands/printer_fixture.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;

class ShiftCommands : public testing::CommandFixture {
protected:
    // The time zone is fixed first because the report prints local times, and the expected text
    // must not depend on the machine's zone.
    void SetUp() override {
        ::setenv("TZ", "Europe/Istanbul", 1);
        ::tzset();
        start(&register_shift_commands);
        const std::uint16_t port = printer_.start();
        ASSERT_NE(port, 0);
        // The agent needs the port, which is known only once the fake printer has started.
        app.state().put(testing::kasa_printer_agent(port));
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
    }
    void TearDown() override {
        // The program's side is taken down while the printer still listens, then the printer
        // stops.
        CommandFixture::TearDown();
        printer_.stop();
    }

    test::FakePrinter printer_;
};

TEST_F(ShiftCommands, PrintsTheXReportLinesOnTheMainPrinter) {
    ASSERT_NE(ok("pos_shift_open", {{"openingFloat", 100}}), "");
    // Success carries no value; the paper is checked through the bytes the printer received.
    EXPECT_EQ(ok("pos_print_shift_report"), "null");
    ASSERT_TRUE(printer_.wait_for_documents(1, 5s));
    const std::string bytes = printer_.bytes();
    // With no sales the expected cash is just the float, 100.00. Refunds are printed with a minus
    // sign even at zero.
    for (const char* line :
         {"Vardiya No    : 1", "Acilis        : 01.03.2026 13:00", "KASA MUTABAKATI", "Acilis Kasasi : 100.00 TL",
          "Nakit Satis   : 0.00 TL", "Nakit Cari    : 0.00 TL", "Nakit Bahsis  : 0.00 TL", "Kasa Hareketi : 0.00 TL",
          "Nakit Iade    : -0.00 TL", "Beklenen Kasa : 100.00 TL"}) {
        EXPECT_NE(bytes.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM print_log WHERE kind = 'shift_x' AND ok = 1"), 1);
}

TEST_F(ShiftCommands, APrinterThatRefusesIsTheAnswerAndNothingIsPrintedWithoutAShift) {
    EXPECT_EQ(err("pos_print_shift_report"), "açık vardiya yok — X raporu için önce vardiya açın");
    // Without a shift the command is refused before anything reaches the printer.
    EXPECT_EQ(printer_.byte_count(), 0u);

    ASSERT_NE(ok("pos_shift_open", {{"openingFloat", 0}}), "");
    printer_.set_mode(test::PrinterMode::refuse);
    const std::string answer = err("pos_print_shift_report");
    EXPECT_FALSE(answer.starts_with("ok")) << answer;
    // The answer is the print log's failure, its system cause in Turkish words.
    const std::string logged = text("SELECT error FROM print_log WHERE kind = 'shift_x'");
    // turkish_causes may have nothing to translate; the logged text is then the answer as it
    // stands.
    EXPECT_EQ(turkish_causes(logged).value_or(logged), answer);
}

TEST_F(ShiftCommands, TheReportNeedsTheReportsPermissionAndCapability) {
    // Opened while there are no staff rows, so no login is needed, and the refusals below cannot
    // come from a missing shift.
    ASSERT_NE(ok("pos_shift_open", {{"openingFloat", 0}}), "");
    sql("INSERT INTO staff (name, pin_hash, role, is_active, created_at, can_reports) "
        "VALUES ('Ayşe', 'x', 'kasiyer', 1, '2026-01-01T00:00:00+00:00', 0)");
    sql("INSERT INTO meta (key, value) VALUES ('active_staff_id', '1'), ('cap_reports', '0')");
    // The permission is looked at before the capability.
    EXPECT_EQ(err("pos_shift_x_report"), "Bu işlem için kasiyer izniniz kapalı (rapor görüntüleme) — yönetici gerekli");
    // With the permission granted, the capability that was off all along becomes the reason.
    sql("UPDATE staff SET can_reports = 1");
    EXPECT_EQ(err("pos_shift_x_report"), "Bu işlem için yetkiniz yok (rapor kapalı)");
}

}  // namespace
}  // namespace tavolin::app
