/*
 * Exercises voiding a counter sale and queueing an order's status against a fixture database. The
 * tests call the function, then read fiscal_events, orders, order_items and sync_queue back
 * through SQL, so what is checked is the stored rows and not just the return value. A fixed time
 * makes the written timestamps exact.
 */
#include "core/pos/bills/void_order.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/util/json.hpp"
#include "tests/core/pos/bills/bills_fixture.hpp"

namespace tavolin::bills {
namespace {

using store::testing::at;

class VoidCounterSale : public testing::BillsFixture {
protected:
    // A failed query and an empty result both read as "", so either one shows up as a mismatch
    // with the expected text.
    std::string text(std::string_view q) {
        auto v = conn().query_value<std::string>(q);
        return v && *v ? **v : "";
    }
    // A query that gives no row reads as -1, which no COUNT can return.
    std::int64_t count(std::string_view q) { return conn().query_value<std::int64_t>(q)->value_or(-1); }
    const SysTime now_ = at("2026-03-01T12:30:00+00:00");
};

// The event is written while the lines are live, so a sale of two businesses is taken back in the same two parts.
TEST_F(VoidCounterSale, TheVoidSaleEventSplitsAsTheSaleDid) {
    const auto order = add_order(0, 100, 100);
    sql("UPDATE orders SET payment_method = 'kart', queue_no = 4 WHERE local_id = ?1", order);
    // The two lines, 70.00 and 30.00, add up to the order's 100. The events carry them in kuruş,
    // hence 7000 and 3000 below.
    for (auto [business, total] : {std::pair{1, 70.0}, std::pair{2, 30.0}}) {
        const auto line = add_line(order, std::nullopt, 1, total, total);
        sql("UPDATE order_items SET business_id = ?2 WHERE local_id = ?1", line, business);
    }
    ASSERT_TRUE(void_counter_sale(conn(), order, std::string("stok_yok"), 5, std::nullopt, now_));

    EXPECT_EQ(
        text(
            "SELECT group_concat(business_id || ':' || json_extract(payload_json, '$.business.share_kurus'), ' ') FROM "
            "(SELECT * FROM fiscal_events WHERE kind = 'void_sale' ORDER BY business_id)"),
        "1:7000 2:3000");
    // Both parts carry one group_uid, which is what ties them together as a single void.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT group_uid) FROM fiscal_events WHERE kind = 'void_sale'"), 1);
    const auto payload =
        json::parse_strict(text("SELECT payload_json FROM fiscal_events WHERE kind = 'void_sale' AND business_id = 1"));
    ASSERT_TRUE(payload);
    // Joining the key names pins the exact set: a key added to or dropped from the payload changes
    // the string.
    std::string keys;
    for (const auto& [key, _] : payload->items()) keys += key + " ";
    EXPECT_EQ(keys, "business kind order_local_id order_ref payment_method reason source staff_id total voided_at ");
    EXPECT_EQ((*payload)["source"], "counter");
    EXPECT_EQ((*payload)["reason"], "stok_yok");
    EXPECT_EQ((*payload)["payment_method"], "kart");
    EXPECT_EQ((*payload)["staff_id"], 5);
    EXPECT_EQ((*payload)["voided_at"], "2026-03-01T12:30:00+00:00");
    EXPECT_EQ(text("SELECT status || ' ' || void_reason FROM orders"), "void stok_yok");
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE status != 'void'"), 0);
}

TEST_F(VoidCounterSale, TheStatusRowCarriesItsOwnKey) {
    ASSERT_TRUE(enqueue_order_status(conn(), 7, "hazir", "sent", now_));
    ASSERT_TRUE(enqueue_order_status(conn(), 7, "void", "void", now_));
    // The key is generated, so it is read back first and then put into the expected payload. That
    // proves the column and the JSON hold the same key.
    const std::string key = text("SELECT idempotency_key FROM sync_queue ORDER BY id LIMIT 1");
    EXPECT_EQ(text("SELECT payload_json FROM sync_queue ORDER BY id LIMIT 1"),
              R"({"idempotency_key":")" + key + R"(","order_local_id":7,"queue_status":"hazir","status":"sent"})");
    EXPECT_EQ(text("SELECT entity_type || ' ' || entity_local_id || ' ' || operation FROM sync_queue LIMIT 1"),
              "order 7 order.status");
    // The same order queued twice gives two keys, so the second status is not taken for a repeat
    // of the first.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT idempotency_key) FROM sync_queue"), 2);
}

}  // namespace
}  // namespace tavolin::bills
