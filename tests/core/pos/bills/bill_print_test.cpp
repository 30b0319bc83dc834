/*
 * Checks that recording a print writes the given time to an open bill's row, and that a refused
 * print leaves the row as it was. Both tests call record_bill_printed on the fixture's bill and
 * then read bill_printed_at back through stamp, so the stored row is checked and not just the
 * returned one.
 */
#include "core/pos/bills/bill_print.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/core/pos/bills/bills_fixture.hpp"
#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::bills {
namespace {

using store::testing::at;

class BillPrintTest : public testing::BillsFixture {
protected:
    std::optional<std::string> stamp(std::int64_t id) {
        auto v = conn().query_value<std::optional<std::string>>(
            "SELECT bill_printed_at FROM sessions WHERE local_id = ?1", id);
        // The outer optional is empty when no row has this id, the inner one when the column is
        // NULL. A failed query or a missing row fails the test here; a NULL does not.
        EXPECT_TRUE(v && *v);
        return v && *v ? **v : std::nullopt;
    }
};

TEST_F(BillPrintTest, AnOpenBillTakesTheStampOfEachPrint) {
    auto first = record_bill_printed(conn(), bill, at("2026-03-01T10:00:00+00:00"));
    ASSERT_TRUE(first) << first.error().full();
    EXPECT_EQ(first->local_id, bill);
    EXPECT_EQ(first->bill_printed_at, "2026-03-01T10:00:00+00:00");

    auto again = record_bill_printed(conn(), bill, at("2026-03-01T10:00:30+00:00"));
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_EQ(again->bill_printed_at, "2026-03-01T10:00:30+00:00");
    EXPECT_EQ(stamp(bill), "2026-03-01T10:00:30+00:00");
}

TEST_F(BillPrintTest, ABillNoLongerOpenKeepsItsRow) {
    // The stamp starts an hour before the one tried below, so an overwrite by any of the three
    // refused prints would show.
    sql("UPDATE sessions SET bill_printed_at = '2026-03-01T09:00:00+00:00' WHERE local_id = ?1", bill);
    for (const char* status : {"closed", "merged", "written_off"}) {
        SCOPED_TRACE(status);
        sql("UPDATE sessions SET status = ?1 WHERE local_id = ?2", status, bill);
        auto refused = record_bill_printed(conn(), bill, at("2026-03-01T10:00:00+00:00"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().full(),
                  "hesap fisi basildi ancak adisyon artik ACIK degil (eszamanli kapanis): " + std::to_string(bill));
        EXPECT_EQ(stamp(bill), "2026-03-01T09:00:00+00:00");
    }
    EXPECT_FALSE(record_bill_printed(conn(), bill + 100, at("2026-03-01T10:00:00+00:00"))) << "no such bill";
}

}  // namespace
}  // namespace tavolin::bills
