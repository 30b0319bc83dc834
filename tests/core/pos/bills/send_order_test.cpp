/*
 * Follows a table order from the input to its stored order, the bill's total, the sync_queue row
 * and, for a free item, the audit log. The tests go through record, which runs record_table_order
 * on the fixture's bill and clock, and then read the tables with SQL. Much of the weight is on
 * repeats: the request id decides whether a send adds an order or finds the one already there, so
 * the tests send the same input twice and count rows.
 */
#include "core/pos/bills/send_order.hpp"

#include <gtest/gtest.h>

#include "core/pos/orders/numbering.hpp"
#include "core/util/json.hpp"
#include "tests/core/pos/bills/bills_fixture.hpp"

namespace tavolin::bills {
namespace {

class SendOrderTest : public testing::BillsFixture {
protected:
    // Opens no transaction around the call, unlike the fixture's send. The retry test depends on
    // this, since it needs the order's commit to stand when a later step fails.
    Result<RecordedTableOrder> record(const SendOrderInput& input, const std::optional<std::string>& request_id,
                                      const std::optional<FreeItemApproval>& approval = std::nullopt) {
        return record_table_order(conn(), input, request_id, approval, now);
    }
};

TEST_F(SendOrderTest, RepeatedRequestReturnsTheSameOrderAndQueuesOneRow) {
    add_menu_item(1, "Çay", 20);
    const auto input = order_of({line(1, "Çay", 2, 20)});
    auto first = record(input, "istek-7");
    ASSERT_TRUE(first) << first.error().full();
    EXPECT_DOUBLE_EQ(first->bill.total, 40);
    // The second call reports the order as existing and returns an equal record. The bill stays at
    // 2 x 20 = 40; a second order would have made it 80.
    auto again = record(input, "istek-7");
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_EQ(again->outcome.kind, AddOrderOutcome::Kind::existing);
    EXPECT_EQ(again->order, first->order);
    EXPECT_DOUBLE_EQ(again->bill.total, 40);

    // The key is worked out from the request id alone, so the test can compute it independently
    // and expect the same value in the queue row, on the order and inside the payload.
    const std::string key = orders::order_uid_for_request(std::string("istek-7"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.create'"), 1);
    EXPECT_EQ(
        value<std::string>("SELECT idempotency_key FROM sync_queue WHERE entity_local_id = ?1", first->order.local_id),
        key);
    EXPECT_EQ(value<std::string>("SELECT create_idem_key FROM orders WHERE local_id = ?1", first->order.local_id), key);
    auto payload = json::parse_strict(
        value<std::string>("SELECT payload_json FROM sync_queue WHERE entity_local_id = ?1", first->order.local_id));
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["idempotency_key"], key);
    // The line sent carries no uid; this one comes from the menu row that add_menu_item wrote.
    EXPECT_EQ((*payload)["order"]["items"][0]["uid"], "uid-item-1");
    EXPECT_EQ((*payload)["day"], "2026-03-01");
}

TEST_F(SendOrderTest, WithoutRequestIdEachSendIsANewOrderWithItsOwnKey) {
    const auto input = order_of({line(std::nullopt, "Su", 1, 5)});
    // The inputs are identical, but without a request id nothing ties them together, so both
    // count: two orders of 5 bring the bill to 10, and each queue row needs a key of its own.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(record(input, std::nullopt));
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 2);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT idempotency_key) FROM sync_queue WHERE operation = 'order.create'"), 2);
    EXPECT_DOUBLE_EQ(value<double>("SELECT total FROM sessions WHERE local_id = ?1", bill), 10);
}

TEST_F(SendOrderTest, PriceOverrideRefusalWritesNothing) {
    add_menu_item(1, "Çay", 20);
    put("cap_discount", "0");
    // Asks for 15 where the menu says 20. The permission check must come before the first write,
    // or the counts below would not be 0.
    auto out = record(order_of({line(1, "Çay", 1, 15)}), "r");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().full(), "Bu işlem için yetkiniz yok (indirim kapalı)");
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
}

// A failure after the order's commit leaves the order; the retry with the same id completes the outbox row.
TEST_F(SendOrderTest, RetryCompletesWhatFailedAfterTheCommit) {
    // The trigger makes every insert into sync_queue fail while writes to orders still work, which
    // stops the send exactly between the two steps.
    sql("CREATE TRIGGER no_outbox BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'disk dolu'); END");
    const auto input = order_of({line(std::nullopt, "Su", 1, 5)});
    auto failed = record(input, "r-1");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().full().find("disk dolu"), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);

    sql("DROP TRIGGER no_outbox");
    // The order is found by its request id and not added again, but the missing queue row is still
    // written. An existing order must therefore not end the work early, or it would never be
    // queued.
    auto retried = record(input, "r-1");
    ASSERT_TRUE(retried) << retried.error().full();
    EXPECT_EQ(retried->outcome.kind, AddOrderOutcome::Kind::existing);
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.create'"), 1);
    // Still 5 and not 10, so the retry did not charge the bill a second time.
    EXPECT_DOUBLE_EQ(value<double>("SELECT total FROM sessions WHERE local_id = ?1", bill), 5);
}

TEST_F(SendOrderTest, FreeQuickItemKeepsItsApprover) {
    const auto manager = add_staff("Mehmet", "yonetici");
    const auto quick = quick_item_line(std::nullopt, "İkram çay", 0, 1);
    EXPECT_EQ(quick.station, "kitchen");
    EXPECT_EQ(quick.service_type, "dinein");
    EXPECT_EQ(quick.course, std::nullopt);
    put("active_staff_id", std::to_string(manager));
    // The approver's id is expected in two places, on the order and in the audit row. The audit
    // row also carries the order's local_order_ref as its ref.
    auto out = record(order_of({quick}), std::nullopt, FreeItemApproval{manager});
    ASSERT_TRUE(out) << out.error().full();
    EXPECT_EQ(value<std::int64_t>("SELECT approved_by_staff_id FROM orders WHERE local_id = ?1", out->order.local_id),
              manager);
    EXPECT_EQ(value<std::int64_t>("SELECT approved_by FROM pos_audit_log WHERE action = 'quick_item_free' AND "
                                  "entity_id = ?1",
                                  out->order.local_id),
              manager);
    EXPECT_EQ(value<std::string>("SELECT ref FROM pos_audit_log WHERE entity_id = ?1", out->order.local_id),
              out->order.local_order_ref);
    ASSERT_EQ(out->order.items.size(), 1u);
    // The line was sent without a course; the stored item has course 1.
    EXPECT_EQ(out->order.items[0].course, 1);

    // A price of up to 0.01 counts as free, 0.02 does not. A line with a menu item id is not a
    // quick item, so even a price of 0 gives false.
    EXPECT_TRUE(is_free_quick_item(std::nullopt, 0.01));
    EXPECT_FALSE(is_free_quick_item(std::nullopt, 0.02));
    EXPECT_FALSE(is_free_quick_item(5, 0));
}

}  // namespace
}  // namespace tavolin::bills
