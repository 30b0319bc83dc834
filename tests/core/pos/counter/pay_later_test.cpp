/*
 * Checks marking an unpaid counter order as paid and listing the orders still unpaid, against the
 * database that the fixture opens. A test writes order rows straight into SQL, calls
 * mark_counter_paid or unpaid_counter_orders, then reads the tables back. One marking touches
 * three places that must agree: the order row, the audit log and the sync_queue outbox. The tests
 * pin down that these change together or not at all, and that a repeat adds nothing.
 */
#include "core/pos/counter/pay_later.hpp"

#include <gtest/gtest.h>

#include "core/util/json.hpp"
#include "tests/core/pos/counter/counter_fixture.hpp"

namespace tavolin::counter {
namespace {

class PayLaterTest : public testing::CounterFixture {
protected:
    // Numbered parameters let one argument fill two columns: ?1 is both the order number and the
    // queue number, ?4 both subtotal and total. The day column is fixed at 2026-03-01 whatever
    // created_at says, so a test that needs another day must update the row itself.
    std::int64_t unpaid_order(std::int64_t no, std::string_view created_at, double total = 20,
                              std::string_view status = "sent") {
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, subtotal, "
            "total, created_at, day, queue_no, payment_status, payment_method) "
            "VALUES (0, 0, ?1, ?2, ?3, ?4, ?4, ?5, '2026-03-01', ?1, 'unpaid', 'nakit')",
            no, "POS-" + std::to_string(no), status, total, created_at);
        return conn().last_insert_rowid();
    }
};

TEST_F(PayLaterTest, MarkingTwiceMarksOnceWithOneAuditAndOneOutboxRow) {
    const auto id = unpaid_order(1, "2026-03-01T09:00:00+00:00");
    // The result has two layers: the outer one says whether the call worked, the inner bool
    // whether this call did the marking. A repeat is therefore a success holding false, not an
    // error.
    auto first = mark_counter_paid(conn(), id, now);
    ASSERT_TRUE(first) << first.error().full();
    EXPECT_TRUE(*first);
    auto second = mark_counter_paid(conn(), id, now);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log WHERE action = 'mark_counter_paid'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.mark_paid'"), 1);
    EXPECT_EQ(value<std::string>("SELECT payment_status FROM orders WHERE local_id = ?1", id), "paid");
}

TEST_F(PayLaterTest, VoidOrderIsNotMarkedAndAClosedDayRefuses) {
    const auto voided = unpaid_order(1, "2026-03-01T09:00:00+00:00", 20, "void");
    auto r = mark_counter_paid(conn(), voided, now);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    const auto id = unpaid_order(2, "2026-03-01T09:00:00+00:00");
    // Closes the day only after both orders exist and the void case has run, so the refusal below
    // comes from the closed day alone.
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T20:00:00+00:00'");
    auto closed = mark_counter_paid(conn(), id, now);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().full(), "POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)");
    EXPECT_EQ(value<std::string>("SELECT payment_status FROM orders WHERE local_id = ?1", id), "unpaid");
}

TEST_F(PayLaterTest, PaidOrderMovesToTheDayOfPayment) {
    // The helper stamps 2026-03-01, so the day is moved to the 14th by hand. Opening and payment
    // both fall on the 15th, in UTC and in Istanbul, so this test does not tell which of the two
    // supplies the new day.
    const auto id = unpaid_order(1, "2026-03-14T09:00:00+00:00");
    sql("UPDATE orders SET day = '2026-03-14' WHERE local_id = ?1", id);
    sql("UPDATE day_sessions SET opened_at = '2026-03-15T06:00:00+00:00'");
    auto r = mark_counter_paid(conn(), id, store::testing::at("2026-03-15T10:00:00Z"));
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(value<std::string>("SELECT day FROM orders WHERE local_id = ?1", id), "2026-03-15");
    auto body =
        json::parse_strict(value<std::string>("SELECT payload_json FROM sync_queue WHERE entity_local_id = ?1", id));
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["day"], "2026-03-15");
    EXPECT_EQ((*body)["order_local_id"], id);
    EXPECT_EQ((*body)["idempotency_key"],
              value<std::string>("SELECT idempotency_key FROM sync_queue WHERE entity_local_id = ?1", id));
}

TEST_F(PayLaterTest, AFailingAuditRowLeavesTheOrderUnpaidAndQueuesNothing) {
    const auto id = unpaid_order(1, "2026-03-01T09:00:00+00:00");
    // The trigger makes the audit insert fail inside SQLite. The order must still read unpaid
    // afterwards, and the outbox must be empty.
    sql("CREATE TRIGGER no_audit BEFORE INSERT ON pos_audit_log BEGIN SELECT RAISE(ABORT, 'disk dolu'); END");
    auto r = mark_counter_paid(conn(), id, now);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().full().find("disk dolu"), std::string::npos);
    EXPECT_EQ(value<std::string>("SELECT payment_status FROM orders WHERE local_id = ?1", id), "unpaid");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
    sql("DROP TRIGGER no_audit");
    // The retry must report true: the failed attempt may not leave the order looking already
    // marked.
    auto retried = mark_counter_paid(conn(), id, now);
    ASSERT_TRUE(retried && *retried);
}

// Istanbul is three hours ahead of UTC: 23:59 local on the 1st is 20:59Z, midnight of the 2nd is 21:00Z.
TEST_F(PayLaterTest, UnpaidListGoesByCreationInTheBusinessZoneAndOrderNumber) {
    // The rows go in as 5, 3, 9, 4 so that insertion order cannot pass for the expected 3, 5. All
    // four carry the day 2026-03-01, yet number 9 is listed under the 2nd, so created_at decides
    // and not the day column. The totals round to two decimals alike on both sides of zero: 12.345
    // gives 12.35 and -12.345 gives -12.35.
    unpaid_order(5, "2026-03-01T20:59:00+00:00", 12.345);
    unpaid_order(3, "2026-03-01T08:00:00+00:00", -12.345);
    unpaid_order(9, "2026-03-01T21:00:00+00:00");
    unpaid_order(4, "2026-03-01T09:00:00+00:00", 10, "void");
    auto list = unpaid_counter_orders(conn(), "2026-03-01");
    ASSERT_TRUE(list) << list.error().full();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].order_ref, "POS-3");
    EXPECT_DOUBLE_EQ((*list)[0].total, -12.35);
    EXPECT_EQ((*list)[1].order_ref, "POS-5");
    EXPECT_DOUBLE_EQ((*list)[1].total, 12.35);
    auto next = unpaid_counter_orders(conn(), "2026-03-02");
    ASSERT_TRUE(next);
    ASSERT_EQ(next->size(), 1u);
    EXPECT_EQ(next->front().order_ref, "POS-9");

    auto bad = unpaid_counter_orders(conn(), "01.03.2026");
    ASSERT_FALSE(bad);
    // rfind with position 0 is a prefix test, so the message may go on after the rejected key.
    EXPECT_EQ(bad.error().full().rfind("gecersiz gun anahtari: 01.03.2026", 0), 0u) << bad.error().full();
}

}  // namespace
}  // namespace tavolin::counter
