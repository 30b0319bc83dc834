/*
 * Checks the snapshot that sync_status builds from the sync_queue and meta tables, its JSON form,
 * and the requeue of dead outbox rows. Tests put outbox rows into a chosen delivery state through
 * row(), or write marker values into meta, and then compare what status() reads back. The case
 * loops run many cases against one database, so each pass first deletes what the previous one
 * left.
 */
#include "core/pos/sync/sync_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/pos/sync/sync_test_support.hpp"

namespace tavolin::sync {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SyncStateTest : public OutboxDb {
public:
    // A failed read is recorded as a test failure and a default SyncState is returned, so the
    // comparisons after it still run instead of reading a missing value.
    SyncState status() {
        auto s = sync_status(*handle);
        EXPECT_TRUE(s) << s.error().full();
        return s.value_or(SyncState{});
    }

    // Enqueues a row the usual way and then overwrites its delivery columns with SQL, which allows
    // states such as 60 attempts without making 60 sends. A row counts as sent once synced_at is
    // not null; the time itself does not matter here.
    void row(std::string_view operation, std::int64_t attempts, std::optional<std::string> last_error = std::nullopt,
             bool sent = false) {
        // The counter gives k1, k2 and so on, so the UPDATE below touches just the row added by
        // this call. It keeps rising within a test even after the queue has been emptied.
        const std::string key = fmt::format("k{}", ++n_);
        enqueue(operation, key);
        auto s = conn().execute(
            "UPDATE sync_queue SET attempts = ?2, last_error = ?3, synced_at = ?4 WHERE idempotency_key = ?1", key,
            attempts, last_error, sent ? std::optional<std::string>("2026-01-01T00:00:00+00:00") : std::nullopt);
        // A fatal assertion in a helper leaves only the helper; the calling test goes on to its
        // own checks.
        ASSERT_TRUE(s) << s.error().full();
    }

private:
    int n_ = 0;
};

TEST_F(SyncStateTest, AFreshDeviceHasNothingPendingAndNoMarkers) { EXPECT_EQ(status(), SyncState{}); }

TEST_F(SyncStateTest, CountsDeadAndFinancialRowsByExactPrefix) {
    struct Case {
        const char* operation;
        std::int64_t attempts;
        bool sent;
        SyncState expected;  // only the four counts are compared
    };
    // Pairs around the limit fix it at 50: refund.create is dead at 50 attempts and only pending
    // at 49. The financial prefixes are matched with their dot and with case, so "orders.create",
    // "order" and "Order.create" are not financial. Dead rows still count as pending, and a sent
    // row counts nowhere, even at 60 attempts.
    const Case cases[] = {
        {"refund.create", 50, false, {.pending = 1, .dead = 1, .pending_financial = 1}},
        {"loyalty.stamp", 50, false, {.pending = 1, .dead_other = 1}},
        {"refund.create", 49, false, {.pending = 1, .pending_financial = 1}},
        {"loyalty.stamp", 49, false, {.pending = 1}},
        {"order.status", 51, false, {.pending = 1, .dead = 1, .pending_financial = 1}},
        {"session.close", 0, false, {.pending = 1, .pending_financial = 1}},
        {"day.open", 0, false, {.pending = 1, .pending_financial = 1}},
        {"expense.create", 0, false, {.pending = 1, .pending_financial = 1}},
        {"Order.create", 50, false, {.pending = 1, .dead_other = 1}},
        {"orders.create", 0, false, {.pending = 1}},
        {"order", 0, false, {.pending = 1}},
        {"stock.upsert", 0, false, {.pending = 1}},
        {"refund.create", 60, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} attempts {}{}", c.operation, c.attempts, c.sent ? " sent" : ""));
        // The counts have to follow this DELETE too; one left over from the previous case would
        // show up in the next.
        exec("DELETE FROM sync_queue");
        row(c.operation, c.attempts, std::nullopt, c.sent);
        const SyncState s = status();
        EXPECT_EQ(s.pending, c.expected.pending);
        EXPECT_EQ(s.dead, c.expected.dead);
        EXPECT_EQ(s.dead_other, c.expected.dead_other);
        EXPECT_EQ(s.pending_financial, c.expected.pending_financial);
        // The separate count functions must agree with the snapshot for the same row, so a change
        // to the counting rule has to reach both.
        EXPECT_EQ(count_unsynced(conn()), c.expected.pending);
        EXPECT_EQ(count_dead_financial(conn()), c.expected.dead);
        EXPECT_EQ(count_dead_other(conn()), c.expected.dead_other);
    }
}

TEST_F(SyncStateTest, DeniedUnsentRowsAreBlockedWithTheNewestReason) {
    // An unsent row is blocked when its last_error starts with "yetki:", whatever its attempts: 0
    // and 3 both count. "HTTP 500" below has no such prefix, so that row is pending but not
    // blocked.
    row("stock.upsert", 0, "yetki:sunucu bu değişikliği yetki nedeniyle reddetti");
    row("stock.upsert", 3, "yetki:stok yetkisi kapalı — işletme panelinden açın");
    row("menu.upsert", 0, "yetki:eski", true);  // sent: no longer blocked
    row("order.create", 0, "HTTP 500");
    const SyncState s = status();
    EXPECT_EQ(s.blocked, 2);
    // The reason comes from the later of the two unsent denials, with the "yetki:" prefix cut off.
    EXPECT_EQ(s.blocked_reason, "stok yetkisi kapalı — işletme panelinden açın");
    EXPECT_EQ(s.pending, 3);
}

TEST_F(SyncStateTest, ReadsTheMarkersAsStored) {
    struct Case {
        const char* key;
        const char* value;
        SyncState expected;
    };
    // Only the exact text "1" means online. An empty last_sync_at is kept as an empty string,
    // while an empty last_error or last_error_code reads as unset. The skew must be one whole
    // signed 64-bit integer: "+120" gives 120 and the smallest value fits, but 9223372036854775808
    // is one above the largest and is dropped, as are "45s", " 4" and "1.5".
    const Case cases[] = {
        {"sync_online", "1", {.online = true}},
        {"sync_online", "11", {}},
        {"sync_online", "evet", {}},
        {"sync_online", "", {}},
        {"last_sync_at", "2026-03-01T10:00:00+00:00", {.last_sync_at = "2026-03-01T10:00:00+00:00"}},
        {"last_sync_at", "", {.last_sync_at = ""}},
        {"last_error", "HTTP 500", {.last_error = "HTTP 500"}},
        {"last_error", "", {}},
        {"last_error_code", "rejected", {.last_error_code = "rejected"}},
        {"last_error_code", "", {}},
        {"clock_skew_seconds", "-45", {.clock_skew_seconds = -45}},
        {"clock_skew_seconds", "+120", {.clock_skew_seconds = 120}},
        {"clock_skew_seconds", "0", {.clock_skew_seconds = 0}},
        {"clock_skew_seconds", "-9223372036854775808", {.clock_skew_seconds = INT64_MIN}},
        {"clock_skew_seconds", "9223372036854775808", {}},
        {"clock_skew_seconds", "45s", {}},
        {"clock_skew_seconds", "", {}},
        {"clock_skew_seconds", "-", {}},
        {"clock_skew_seconds", "+-4", {}},
        {"clock_skew_seconds", " 4", {}},
        {"clock_skew_seconds", "1.5", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} = '{}'", c.key, c.value));
        exec(
            "DELETE FROM meta WHERE key IN ('sync_online', 'last_sync_at', 'last_error', 'last_error_code', "
            "'clock_skew_seconds')");
        set_meta(c.key, c.value);
        EXPECT_EQ(status(), c.expected);
    }
}

TEST_F(SyncStateTest, JsonKeepsTheMemberOrder) {
    SyncState s{.pending = 3, .online = true, .last_error = "x", .clock_skew_seconds = -2};
    json::OrderedJson j = s;
    // The keys are collected in iteration order, so moving a member in the conversion fails here
    // even though the values stay the same.
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_THAT(keys, ElementsAre("pending", "dead", "dead_other", "pending_financial", "online", "last_sync_at",
                                  "last_error", "blocked", "blocked_reason", "last_error_code", "clock_skew_seconds"));
    // Unset optional members are written as null and not left out, so a reader finds all eleven
    // keys each time.
    EXPECT_EQ(j.dump(),
              R"({"pending":3,"dead":0,"dead_other":0,"pending_financial":0,"online":true,"last_sync_at":null,)"
              R"("last_error":"x","blocked":0,"blocked_reason":null,"last_error_code":null,"clock_skew_seconds":-2})");
}

TEST_F(SyncStateTest, RequeueReArmsOnlyUnsentDeadRows) {
    row("order.create", 50, "is-kurali reddi HTTP 422 (order.create)");
    row("loyalty.stamp", 51, "sadakat kalici red HTTP 400");
    row("order.create", 60, "HTTP 400", true);
    row("stock.upsert", 2, "yetki:stok yetkisi kapalı — işletme panelinden açın");
    row("order.update", 49, "HTTP 400");
    // The first two rows, at 50 and 51 attempts, return to 0 with their error cleared. The row at
    // 60 was already sent, and those at 2 and 49 are below the limit, so these three keep both
    // columns.
    ASSERT_TRUE(requeue_dead_outbox(conn(), outbox::kDeadAttempts));
    EXPECT_THAT(store::testing::strings(
                    conn(), "SELECT attempts || '|' || COALESCE(last_error, '-') FROM sync_queue ORDER BY id"),
                ElementsAre("0|-", "0|-", "60|HTTP 400", "2|yetki:stok yetkisi kapalı — işletme panelinden açın",
                            "49|HTTP 400"));
    const SyncState s = status();
    EXPECT_EQ(s.dead + s.dead_other, 0);
    // The denied row has only 2 attempts, so the requeue passes it by and its block remains.
    EXPECT_EQ(s.blocked, 1);
}

TEST_F(SyncStateTest, StatusFailsWithoutTheOutboxAdditions) {
    exec("DROP TABLE sync_queue_counts");
    // Called directly because status() would itself record the expected error as a failure.
    // Without its counts table the read has to fail and name that table, not report zeros.
    auto s = sync_status(*handle);
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error().full(), HasSubstr("sync_queue_counts"));
}

}  // namespace
}  // namespace tavolin::sync
