// The staff report commands in-process through the dispatcher, on a fake clock: their default days, arguments and
// the head office's reports flag with no staff at all.
#include "app/pos_commands/staff_report_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/pos/store/business_day.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"

namespace tavolin::app {
namespace {

using nlohmann::json;

// The seeded orders straddle two dates, so the amounts in an answer tell which day a command chose
// when none was given.
class StaffReportCommands : public testing::CommandFixture {
protected:
    void SetUp() override {
        // The computer's own zone, so that its date at the fake clock's 10:00 UTC is known.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        start(&register_staff_report_commands);
        // A day opened on 27 February is still open on 1 March: the business day is the 27th, today the 1st.
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-02-27T06:00:00+00:00');"
            "INSERT INTO orders (local_id, session_local_id, table_id, local_order_no, local_order_ref, status, "
            "source, total, created_at, day, queue_no) VALUES "
            "(1, 0, 0, 1, 'K-1', 'sent', 'pos', 10, '2026-03-01T09:00:00+00:00', '2026-03-01', 1), "
            "(2, 0, 0, 2, 'K-2', 'sent', 'pos', 99, '2026-02-27T09:00:00+00:00', '2026-02-27', 2), "
            "(3, 0, 0, 3, 'P-1', 'sent', 'personel', 20, '2026-02-27T09:00:00+00:00', '2026-02-27', NULL), "
            "(4, 0, 0, 4, 'B-1', 'sent', 'bedelsiz', 15, '2026-02-27T09:00:00+00:00', '2026-02-27', NULL), "
            "(5, 0, 0, 5, 'P-2', 'sent', 'personel', 7, '2026-03-01T09:00:00+00:00', '2026-03-01', NULL);"
            "INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total, status) VALUES "
            "(3, 'Çay', 2, 10, 20, 'sent'), (4, 'Kek', 1, 15, 15, 'sent'), (5, 'Su', 1, 7, 7, 'sent')");
    }
    // TZ belongs to the whole process, so it is removed again for the tests that follow, and tzset
    // makes the C library read the change.
    void TearDown() override {
        ::unsetenv("TZ");
        ::tzset();
        CommandFixture::TearDown();
    }
};

// Walks through the defaults: without a day the sales report uses the local date, 1 March, while
// the other day reports and the source list use the open business day, 27 February. None of the
// orders carries a staff member, so they gather under a null id.
TEST_F(StaffReportCommands, DaysDefaultToTheLocalDateOrTheCurrentBusinessDay) {
    // The sales report takes today's local date while the 27th is still open.
    EXPECT_EQ(ok("pos_staff_sales"), R"([{"staff_id":null,"name":"Damgasız","order_count":1,"revenue":10.0}])");
    // Order 2 alone makes up the 99. The staff meal of 20 and the gift of 15 on the same day are
    // not sales.
    EXPECT_EQ(ok("pos_staff_sales", {{"day", "2026-02-27"}}),
              R"([{"staff_id":null,"name":"Damgasız","order_count":1,"revenue":99.0}])");
    EXPECT_EQ(ok("pos_personnel_report"), R"([{"name":"Çay","qty":2,"revenue":20.0}])");
    EXPECT_EQ(ok("pos_personnel_report", {{"day", nullptr}}), R"([{"name":"Çay","qty":2,"revenue":20.0}])");
    EXPECT_EQ(ok("pos_personnel_report", {{"day", "2026-03-01"}}), R"([{"name":"Su","qty":1,"revenue":7.0}])");
    EXPECT_EQ(ok("pos_bedelsiz_report"), R"([{"name":"Kek","qty":1,"revenue":15.0}])");
    EXPECT_EQ(ok("pos_bedelsiz_report", {{"day", "2026-03-01"}}), "[]");
    // P-2 is a staff meal too, but from 1 March, so the default day leaves it out.
    const auto list = call("pos_list_source_orders", {{"source", "personel"}});
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["local_order_ref"], "P-1");
    EXPECT_EQ((*list)[0]["items"].size(), 1u);
    // The 27th has two orders that count as comps, the meal of 20 and the gift of 15, which gives
    // 35.0. Starting from 1 March leaves the meal of 7 and the sale of 10.
    EXPECT_EQ(ok("pos_staff_audit_report"),
              R"([{"staff_id":null,"staff_name":"Bilinmiyor","void_count":0,"void_total":0.0,"comp_count":2,)"
              R"("comp_total":35.0,"discount_total":0.0,"sales_total":99.0}])");
    EXPECT_EQ(ok("pos_staff_audit_report", {{"fromDay", "2026-03-01"}}),
              R"([{"staff_id":null,"staff_name":"Bilinmiyor","void_count":0,"void_total":0.0,"comp_count":1,)"
              R"("comp_total":7.0,"discount_total":0.0,"sales_total":10.0}])");
    // Both ends of the range are included: 20 on the 27th and 7 on 1 March give 27.0. Orders
    // without a beneficiary are reported as staffId 0 with a null name.
    EXPECT_EQ(ok("pos_personnel_report_by_staff", {{"fromDay", "2026-02-27"}, {"toDay", "2026-03-01"}}),
              R"([{"count":2,"name":null,"staffId":0,"total":27.0}])");
}

TEST_F(StaffReportCommands, BadArgumentsAndDays) {
    // 30 February does not exist. The expected text comes from the function that refuses the day,
    // so this test does not depend on its wording.
    const auto window = store::business_day_window("2026-02-30");
    ASSERT_FALSE(window);
    EXPECT_EQ(err("pos_staff_audit_report", {{"fromDay", "2026-02-30"}}), window.error().full());
    EXPECT_EQ(err("pos_staff_audit_report", {{"fromDay", "2026-02-27"}, {"toDay", "2026-02-30"}}),
              window.error().full());
    // Unlike the audit, the sales report does not check the day; a day that matches no order gives
    // an empty list.
    EXPECT_EQ(ok("pos_staff_sales", {{"day", "2026-02-30"}}), "[]");
    EXPECT_EQ(ok("pos_personnel_report", {{"day", "27.02.2026"}}), "[]") << "a given day is used as it is";
    // "pos" does occur as a source in the orders table and is refused here all the same, and the
    // spelling has to match exactly, capitals included.
    for (const char* source : {"pos", "Personel", "garson"}) {
        EXPECT_EQ(err("pos_list_source_orders", {{"source", source}}), std::string("gecersiz kaynak: ") + source);
    }
    EXPECT_NE(err("pos_list_source_orders").find("\"source\""), std::string::npos);
    EXPECT_NE(err("pos_personnel_report_by_staff", {{"fromDay", "2026-02-27"}}).find("\"toDay\""), std::string::npos);
    EXPECT_NE(err("pos_staff_sales", {{"day", 5}}).find("\"day\""), std::string::npos);
    // A range that ends before it begins is not an error, just empty.
    EXPECT_EQ(ok("pos_personnel_report_by_staff", {{"fromDay", "2026-03-01"}, {"toDay", "2026-02-27"}}), "[]");
}

// With no staff there is no PIN mode and no member's permission to check, so the refusals can come
// only from the flag in meta.
TEST_F(StaffReportCommands, TheReportsFlagOffRefusesTheReportsEvenWithoutStaff) {
    sql("INSERT OR REPLACE INTO meta (key, value) VALUES ('cap_reports', '0')");
    const std::string off = "Bu işlem için yetkiniz yok (rapor kapalı)";
    EXPECT_EQ(err("pos_personnel_report"), off);
    EXPECT_EQ(err("pos_bedelsiz_report"), off);
    EXPECT_EQ(err("pos_staff_sales"), off);
    EXPECT_EQ(err("pos_staff_audit_report"), off);
    // The staff-consumption screen's reads stay open.
    EXPECT_EQ(call("pos_list_source_orders", {{"source", "bedelsiz"}})->size(), 1u);
    // The range is the 27th alone, so order 3 with its 20.0 is counted and the meal of 1 March is
    // not.
    EXPECT_EQ(ok("pos_personnel_report_by_staff", {{"fromDay", "2026-02-27"}, {"toDay", "2026-02-27"}}),
              R"([{"count":1,"name":null,"staffId":0,"total":20.0}])");
}

}  // namespace
}  // namespace tavolin::app
