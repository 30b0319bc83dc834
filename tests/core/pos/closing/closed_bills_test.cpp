// The day's closed bills and the orders a refund can start from, read from plain rows in a real database file.
#include "core/pos/closing/closed_bills.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pos/refunds/refund.hpp"
#include "tests/core/pos/closing/closing_fixture.hpp"

namespace tavolin::closing {
namespace {

using ::testing::ElementsAre;

// Checks closed_sessions and closed_session_orders against bills, orders and refunds written as
// plain rows. A test builds its bills first, then adds refunds by indexing order_ids_, which
// collects the ids from closed_bill in creation order across all bills of the test. The day's list
// is compared either as JSON text, which also pins field names and their order, or field by field.
class ClosedBillsTest : public testing::ClosingFixture {
protected:
    // A closed bill of `total` settled on `day` at `closed_at`, with one order per amount.
    std::int64_t closed_bill(std::string_view day, std::string_view closed_at, double total,
                             std::initializer_list<double> orders, std::string_view status = "closed") {
        const std::int64_t table = add_table(++tables_);
        const std::int64_t session = add_session(table, "2026-03-01T09:00:00+00:00", status);
        // The total is given apart from the order amounts, so a bill can stand below the sum of
        // its orders, as 45 against 30 + 30.
        sql("UPDATE sessions SET settled_day = ?1, closed_at = ?2, total = ?3, subtotal = ?3, payment_method = "
            "'nakit' WHERE local_id = ?4",
            day, closed_at, total, session);
        for (const double amount : orders) {
            order_ids_.push_back(add_order(session, amount, amount, "paid"));
        }
        return session;
    }
    void refund(std::int64_t order, std::int64_t cents) {
        // Amounts are in cents, so 500 is 5.00. The scope is 'partial' even when the amount covers
        // the whole order, so a count of 0 has to come from the amounts.
        sql("INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope) VALUES (?1, "
            "'2026-03-01', '2026-03-01T12:00:00+00:00', ?2, 'nakit', 'partial')",
            order, cents);
    }
    std::vector<std::string> listed(const std::string& day) {
        auto rows = closed_sessions(conn(), day);
        EXPECT_TRUE(rows) << rows.error().full();
        std::vector<std::string> out;
        // A failed query is reported above and then compared as an empty list, so the error is
        // never dereferenced.
        for (const auto& r : rows.value_or(std::vector<ClosedSessionRow>{})) {
            nlohmann::ordered_json j = r;
            out.push_back(j.dump());
        }
        return out;
    }
    std::vector<std::int64_t> order_ids_;
};

TEST_F(ClosedBillsTest, ListsTheDaysClosedBillsLatestFirstWithTheirRefunds) {
    const std::int64_t early = closed_bill("2026-03-01", "2026-03-01T11:00:00+00:00", 40, {40});
    const std::int64_t late_low = closed_bill("2026-03-01", "2026-03-01T12:00:00+00:00", 30, {10, 20});
    // Same closing time as late_low: the tie goes to the higher id, so this later row is expected
    // first.
    const std::int64_t late_high = closed_bill("2026-03-01", "2026-03-01T12:00:00+00:00", 15, {15});
    closed_bill("2026-02-28", "2026-02-28T12:00:00+00:00", 99, {99});
    // Closed an hour after the others, these two would head the list if their status did not keep
    // them out.
    closed_bill("2026-03-01", "2026-03-01T13:00:00+00:00", 50, {50}, "written_off");
    closed_bill("2026-03-01", "2026-03-01T13:00:00+00:00", 50, {50}, "merged");
    sql("UPDATE sessions SET table_label = NULL WHERE local_id = ?1", late_high);

    // The first order of `early` refunded in full; the 20.00 order of `late_low` refunded in part.
    refund(order_ids_[0], 4000);
    // Index 2 is the 20.00 order, after 40 and 10. With 5.00 given back it still has 15.00 left,
    // so both orders of the bill count.
    refund(order_ids_[2], 500);
    EXPECT_THAT(
        listed("2026-03-01"),
        ElementsAre(
            R"({"session_local_id":)" + std::to_string(late_high) +
                R"(,"table_no":"3","table_label":null,"total":15.0,"closed_at":"2026-03-01T12:00:00+00:00","payment_method":"nakit","refunded_total":0.0,"refundable_order_count":1})",
            R"({"session_local_id":)" + std::to_string(late_low) +
                R"(,"table_no":"2","table_label":null,"total":30.0,"closed_at":"2026-03-01T12:00:00+00:00","payment_method":"nakit","refunded_total":5.0,"refundable_order_count":2})",
            R"({"session_local_id":)" + std::to_string(early) +
                R"(,"table_no":"1","table_label":null,"total":40.0,"closed_at":"2026-03-01T11:00:00+00:00","payment_method":"nakit","refunded_total":40.0,"refundable_order_count":0})"));

    // 5.00 + 15.00 uses up the 20.00 order: the count drops from 2 to 1, while the bill keeps its
    // place in the list.
    refund(order_ids_[2], 1500);
    const auto after = listed("2026-03-01");
    ASSERT_EQ(after.size(), 3u);
    EXPECT_THAT(after[1], ::testing::HasSubstr(R"("refunded_total":20.0,"refundable_order_count":1})"));
    EXPECT_THAT(listed("2026-03-02"), ElementsAre());
}

TEST_F(ClosedBillsTest, StaffAndComplimentaryOrdersAreNeverRefundableButTheirRefundsCount) {
    const std::int64_t bill = closed_bill("2026-03-01", "2026-03-01T11:00:00+00:00", 30, {10, 10, 10});
    sql("UPDATE orders SET source = 'personel' WHERE local_id = ?1", order_ids_[0]);
    sql("UPDATE orders SET source = 'bedelsiz' WHERE local_id = ?1", order_ids_[1]);
    const std::int64_t voided = add_order(bill, 5, 5, "void");
    // 3.00 on the 'personel' order shows up in refunded_total, yet that order stays out of the
    // count. Only the third order is left, as the void one is skipped too.
    refund(order_ids_[0], 300);
    const auto rows = closed_sessions(conn(), "2026-03-01");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_DOUBLE_EQ(rows->front().refunded_total, 3);
    EXPECT_EQ(rows->front().refundable_order_count, 1);

    auto orders = closed_session_orders(conn(), bill);
    ASSERT_TRUE(orders) << orders.error().full();
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ(orders->front().local_id, order_ids_[2]);
    EXPECT_NE(orders->front().local_id, voided);

    // An unknown bill gives an empty list, not an error.
    auto none = closed_session_orders(conn(), 999);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// A bundle credit left the bill at 45.00 for orders of 60.00: each order may give back its share only, so an order
// refunded up to its share is no longer counted, as the refund itself would refuse it.
TEST_F(ClosedBillsTest, AnOrderRefundedUpToItsShareOfTheBillIsNotCounted) {
    const std::int64_t bill = closed_bill("2026-03-01", "2026-03-01T11:00:00+00:00", 45, {30, 30});
    // The share is 30 * 45 / 60 = 22.50.
    auto share = refunds::order_refundable_total(conn(), order_ids_[0], 30);
    ASSERT_TRUE(share);
    ASSERT_DOUBLE_EQ(*share, 22.5);
    refund(order_ids_[0], 2250);
    // One cent short of the share keeps this order refundable, while the first has reached its
    // 22.50. Together they make 44.99.
    refund(order_ids_[1], 2249);
    const auto rows = closed_sessions(conn(), "2026-03-01");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().session_local_id, bill);
    EXPECT_DOUBLE_EQ(rows->front().refunded_total, 44.99);
    EXPECT_EQ(rows->front().refundable_order_count, 1);
}

}  // namespace
}  // namespace tavolin::closing
