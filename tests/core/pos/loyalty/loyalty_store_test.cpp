/*
 * Checks the loyalty card cache and the queue of stamps against a database opened by the fixture.
 * The cache test writes through upsert_loyalty_cache, then compares the raw columns from row()
 * with the JSON from cached(), so a storage mistake and a rendering mistake show up apart. The
 * queue test compares payload text first, then enqueues and reads sync_queue directly. The cache
 * test ends by dropping its table, so checks that need the table belong before that step.
 */
#include "core/pos/loyalty/loyalty_store.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/util/json.hpp"
#include "core/util/time.hpp"
#include "tests/core/pos/outbox/outbox_fixture.hpp"

namespace tavolin::loyalty {
namespace {

// A database made by the program's own open sequence.
class LoyaltyStore : public outbox::testing::OutboxDb {
protected:
    // Folds the whole row into one string for a single comparison. A failed query and an absent
    // value both come back as "none".
    std::string row(std::string_view phone) {
        auto v = conn().query_value<std::string>(
            "SELECT stamp_count || ',' || total_rewards || ',' || target_stamps || ',' || available_rewards || ',' || "
            "reward_earned || ',' || cached_at FROM loyalty_cache WHERE phone = ?1",
            phone);
        return v && *v ? **v : "none";
    }
    // Keeps three outcomes apart: a failed read gets the "error: " prefix, a miss is "none", and a
    // hit is the JSON text.
    std::string cached(std::string_view phone) {
        auto r = cached_loyalty_result(conn(), phone);
        if (!r) return "error: " + r.error().full();
        return *r ? json::write_ordered(loyalty_result_json(**r)) : "none";
    }

    SysTime first = parse_rfc3339("2026-03-01T10:00:00Z").value();
    // The fraction shows that milliseconds survive into the stored text, while a whole second is
    // written without one.
    SysTime later = parse_rfc3339("2026-03-01T10:05:00.250Z").value();
};

TEST_F(LoyaltyStore, TheCacheKeepsTheLastCardPerPhoneAsReceived) {
    ASSERT_TRUE(upsert_loyalty_cache(conn(), "0532 123", {3, 1, 10, true, 1}, first));
    // The same digits without the blank make a second key, and a card of zeros is a stored row,
    // not a miss.
    ASSERT_TRUE(upsert_loyalty_cache(conn(), "0532123", {0, 0, 0, false, 0}, first));
    EXPECT_EQ(row("0532 123"), "3,1,10,1,1,2026-03-01T10:00:00+00:00");
    EXPECT_EQ(row("0532123"), "0,0,0,0,0,2026-03-01T10:00:00+00:00");
    EXPECT_EQ(cached("0532 123"),
              R"({"ok":true,"throttled":false,"queued":false,"cached":true,"cached_at":"2026-03-01T10:00:00+00:00",)"
              R"("phone":"0532 123","reward":null,"card":{"stamp_count":3,"total_rewards":1,"target_stamps":10,)"
              R"("reward_earned":true,"available_rewards":1},"error":null})");

    // A later write replaces every column, the flag back to 0 included.
    ASSERT_TRUE(upsert_loyalty_cache(conn(), "0532 123", {4, 2, 12, false, 0}, later));
    EXPECT_EQ(row("0532 123"), "4,2,12,0,0,2026-03-01T10:05:00.250+00:00");
    EXPECT_EQ(conn().query_value<std::int64_t>("SELECT COUNT(*) FROM loyalty_cache")->value_or(-1), 2);
    EXPECT_EQ(cached(" 0532 123"), "none");

    ASSERT_TRUE(conn().exec("DROP TABLE loyalty_cache"));
    EXPECT_TRUE(cached("0532 123").starts_with("error: "));
    // With the table gone, both the read and the write must report failure; a read that answered
    // "none" would hide the fault.
    EXPECT_FALSE(upsert_loyalty_cache(conn(), "0532 123", {}, later));
}

TEST_F(LoyaltyStore, AQueuedStampIsOneOutboxRowUnderItsStampId) {
    const QueuedStamp with_staff{"id-1", true, "05321234567", "Ayşe", 1772359200};
    EXPECT_EQ(queued_stamp_payload(with_staff),
              R"({"client_stamp_id":"id-1","force":true,"phone":"05321234567","pos_staff_name":"Ayşe",)"
              R"("stamped_at":1772359200})");
    // Without a staff name the key is left out altogether, not written as null.
    const QueuedStamp without{"id-2", false, "05321234567", std::nullopt, 1772359201};
    EXPECT_EQ(queued_stamp_payload(without),
              R"({"client_stamp_id":"id-2","force":false,"phone":"05321234567","stamped_at":1772359201})");

    ASSERT_TRUE(enqueue_loyalty_stamp(conn(), with_staff, first));
    ASSERT_TRUE(enqueue_loyalty_stamp(conn(), with_staff, later)) << "a key already queued is no error";
    ASSERT_TRUE(enqueue_loyalty_stamp(conn(), without, later));
    auto rows = conn().query_rows<std::string, std::int64_t, std::string, std::string, std::string>(
        "SELECT entity_type, entity_local_id, operation, idempotency_key, created_at FROM sync_queue ORDER BY id");
    ASSERT_TRUE(rows) << rows.error().full();
    ASSERT_EQ(rows->size(), 2u);
    // created_at is still 10:00:00, so the repeat at 10:05 left the first row as it was.
    EXPECT_EQ((*rows)[0], std::make_tuple(std::string("loyalty"), std::int64_t{0}, std::string("loyalty.stamp"),
                                          std::string("loyalty:id-1"), std::string("2026-03-01T10:00:00+00:00")));
    EXPECT_EQ(std::get<3>((*rows)[1]), "loyalty:id-2");
}

}  // namespace
}  // namespace tavolin::loyalty
