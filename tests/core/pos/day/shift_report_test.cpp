/*
 * Checks the interim report of an open shift: shift_x_report gathers the figures from the store
 * and shift_x_document turns them into a printable note. The fixture opens a day and a shift with
 * a float of 100, and the tests add orders, payments, movements and refunds with fixed times
 * around the opening. The figures are compared as JSON and the document as text, and reading them
 * must leave the shift open.
 */
#include "core/pos/day/shift_report.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/pos/day/shifts.hpp"
#include "tests/core/pos/day/day_fixture.hpp"

namespace tavolin::day {
namespace {

using Json = nlohmann::ordered_json;
using store::testing::at;

const SysTime kOpenAt = at("2026-03-01T10:00:00Z");
// This is 00:05 on the next day in Istanbul, so the printed date differs from the UTC one.
const SysTime kReportAt = at("2026-03-01T21:05:00Z");

class ShiftReport : public testing::DayStore {
protected:
    // The time zone belongs to the whole process, and tzset makes the C library read it again.
    // Printed times depend on it: an opening at 10:00 UTC appears as 13:00, three hours ahead.
    void SetUp() override {
        DayStore::SetUp();
        ::setenv("TZ", "Europe/Istanbul", 1);
        ::tzset();
        open_day();
        auto s = open_shift_store(conn(), 100, std::nullopt, kOpenAt);
        ASSERT_TRUE(s) << s.error().full();
    }
    // A function that returns a value cannot use ASSERT, so a failure is recorded here and the
    // test goes on with an empty report.
    ShiftXReport report() {
        auto r = shift_x_report(conn(), kReportAt);
        EXPECT_TRUE(r) << r.error().full();
        return r.value_or(ShiftXReport{});
    }
};

TEST_F(ShiftReport, FiguresOfTheShiftSoFarInMemberOrder) {
    // Cash sales come to 55: this 25 plus the 30 paid at the table. The order before the opening,
    // the card order, the staff one and the voided one add no cash, and the table order is not
    // counted again beside its payment.
    order({.total = 25, .created_at = "2026-03-01T10:15:00+00:00"});
    order({.total = 99, .created_at = "2026-03-01T09:59:59+00:00"});  // before the shift
    order({.total = 5, .method = "kart", .created_at = "2026-03-01T11:00:00+00:00"});
    order({.total = 7, .created_at = "2026-03-01T11:00:00+00:00", .source = "personel"});
    order({.total = 8, .created_at = "2026-03-01T11:00:00+00:00", .status = "void"});
    order({.total = 30, .created_at = "2026-03-01T11:00:00+00:00", .queue_no = std::nullopt});  // a table order
    table_payment("nakit", 30, "2026-03-01T12:00:00+00:00", 2.5);
    account_cash(12, "2026-03-01T12:00:00+00:00");
    movement("paid_out", 20, "2026-03-01T12:00:00+00:00");
    // The refund is given in kuruş, so 350 is 3.50.
    refund(350, "nakit", "2026-03-01T12:00:00+00:00");

    const ShiftXReport r = report();
    // The expected cash is 100 + 55 + 12 - 3.50 + 2.50 - 20 = 146. An ordered_json keeps its
    // members in the order they were added, so this string also fixes their order.
    EXPECT_EQ(Json(r).dump(),
              R"({"shift_id":1,"staff_id":null,"opened_at":"2026-03-01T10:00:00+00:00",)"
              R"("generated_at":"2026-03-01T21:05:00+00:00","opening_float":100.0,"cash_sales":55.0,"ar_cash":12.0,)"
              R"("cash_refunds":3.5,"cash_tips":2.5,"cash_moves":-20.0,"expected_cash":146.0,"order_count":3})");

    // Taking it again writes nothing and gives the same figures.
    EXPECT_EQ(report(), r);
    EXPECT_EQ(count("SELECT COUNT(*) FROM shifts WHERE closed_at IS NULL"), 1);
}

TEST_F(ShiftReport, PrintedLinesWithAMinusBeforeRefunds) {
    movement("paid_in", 12.5, "2026-03-01T12:00:00+00:00");
    printer::PayloadHeader header;
    header.restaurant = "Köşe Kafe";
    const printer::Payload doc = shift_x_document(report(), header);
    EXPECT_EQ(doc.kind, "shift_x");
    EXPECT_EQ(doc.header.restaurant, "Köşe Kafe");
    EXPECT_EQ(doc.meta.order_count, 0);
    EXPECT_EQ(doc.meta.datetime, "02.03.2026 00:05");
    EXPECT_FALSE(doc.meta.order_no || doc.meta.table_no || doc.meta.source || doc.meta.session_id);
    EXPECT_TRUE(doc.items.empty());
    EXPECT_FALSE(doc.totals);
    // Zero amounts keep their lines here, and the paid-in 12.50 raises the expected cash from 100
    // to 112.50.
    EXPECT_EQ(doc.note.value_or(""),
              "Vardiya No    : 1\n"
              "Acilis        : 01.03.2026 13:00\n"
              "\n"
              "KASA MUTABAKATI\n"
              "Acilis Kasasi : 100.00 TL\n"
              "Nakit Satis   : 0.00 TL\n"
              "Nakit Cari    : 0.00 TL\n"
              "Nakit Bahsis  : 0.00 TL\n"
              "Kasa Hareketi : 12.50 TL\n"
              "Nakit Iade    : -0.00 TL\n"
              "Beklenen Kasa : 112.50 TL");
}

TEST_F(ShiftReport, RefusedWithoutAnOpenShiftAndOnAFailedQuery) {
    sql("UPDATE shifts SET closed_at = '2026-03-01T11:00:00+00:00'");
    auto none = shift_x_report(conn(), kReportAt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().full(), "açık vardiya yok — X raporu için önce vardiya açın");

    // Opens the shift again, so that the next refusal can only come from the dropped table. The
    // database error must come through rather than be read as no movements.
    sql("UPDATE shifts SET closed_at = NULL");
    sql("DROP TABLE cash_movements");
    auto failed = shift_x_report(conn(), kReportAt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full(), "no such table: cash_movements");
}

}  // namespace
}  // namespace tavolin::day
