#include "core/pos/orders/numbering.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/util/ids.hpp"
#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::orders {
namespace {

class OrderNumbering : public testing::OrdersFixture {
protected:
    std::optional<std::int64_t> stored_next(std::int64_t tenant_id) {
        auto v = conn().query_value<std::int64_t>("SELECT next_order_no FROM order_sequence WHERE tenant_id = ?1",
                                                  tenant_id);
        EXPECT_TRUE(v) << v.error().full();
        return v ? *v : std::nullopt;
    }
    std::int64_t take(std::int64_t tenant_id) {
        auto n = next_order_no_committed(conn(), tenant_id);
        EXPECT_TRUE(n) << n.error().full();
        return n ? *n : -1;
    }
};

TEST_F(OrderNumbering, FirstUseSeedsAtOneAndTenantsCountApart) {
    EXPECT_EQ(stored_next(0), std::nullopt);
    EXPECT_EQ(take(0), 1);
    EXPECT_EQ(stored_next(0), 2);
    EXPECT_EQ(take(0), 2);
    EXPECT_EQ(take(7), 1);
    EXPECT_EQ(take(0), 3);
    EXPECT_EQ(stored_next(7), 2);
    EXPECT_EQ(stored_next(0), 4);
}

// An order that fails after numbering and is rolled back gives its number back; the next order gets it.
TEST_F(OrderNumbering, RolledBackOrderGivesItsNumberBack) {
    EXPECT_EQ(take(3), 1);
    {
        auto tx = store::Transaction::begin(conn(), store::Transaction::Mode::Immediate);
        ASSERT_TRUE(tx) << tx.error().full();
        auto n = next_order_no(conn(), 3);
        ASSERT_TRUE(n) << n.error().full();
        EXPECT_EQ(*n, 2);
        ASSERT_TRUE(tx->rollback());
    }
    EXPECT_EQ(stored_next(3), 2);

    // A first use rolled back leaves no row behind either.
    {
        auto tx = store::Transaction::begin(conn(), store::Transaction::Mode::Immediate);
        ASSERT_TRUE(tx);
        auto n = next_order_no(conn(), 9);
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, 1);
    }  // rolled back on destruction
    EXPECT_EQ(stored_next(9), std::nullopt);

    EXPECT_EQ(take(3), 2);
}

// A number taken in its own transaction stays taken even when the caller's later work fails: a gap.
TEST_F(OrderNumbering, CommittedNumberLeavesAGapWhenLaterWorkFails) {
    EXPECT_EQ(take(1), 1);
    {
        EXPECT_EQ(take(1), 2);
        auto tx = store::Transaction::begin(conn(), store::Transaction::Mode::Immediate);
        ASSERT_TRUE(tx);
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, created_at) "
            "VALUES (0, 0, 2, 'POS-0002', '2026-03-01T10:00:00+00:00')");
        ASSERT_TRUE(tx->rollback());
    }
    EXPECT_EQ(take(1), 3);
}

TEST_F(OrderNumbering, CommittedFailsInsideAnotherTransactionAndTakesNothing) {
    auto tx = store::Transaction::begin(conn(), store::Transaction::Mode::Immediate);
    ASSERT_TRUE(tx);
    EXPECT_FALSE(next_order_no_committed(conn(), 0));
    ASSERT_TRUE(tx->rollback());
    EXPECT_EQ(stored_next(0), std::nullopt);
}

TEST(FormatOrderRef, PadsToAtLeastFourDigits) {
    struct Case {
        std::string_view prefix;
        std::int64_t no;
        std::string_view want;
    };
    const std::vector<Case> cases = {
        {"POS", 1, "POS-0001"},      {"POS", 7, "POS-0007"},      {"POS", 999, "POS-0999"}, {"POS", 9999, "POS-9999"},
        {"POS", 10000, "POS-10000"}, {"POS", 12345, "POS-12345"}, {"K2", 42, "K2-0042"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_order_ref(c.prefix, c.no), c.want) << c.no;
}

// The keys of requests already queued depend on these exact values: a change of the namespace would break
// repeated requests across an upgrade.
TEST(OrderUidForRequest, PinsTheVersionFiveKey) {
    EXPECT_EQ(order_request_namespace, "6cbe3e6d-a77a-4b7d-8cb3-de84c9f507d0");
    EXPECT_EQ(order_uid_for_request("req-1"), "70644ba3-544f-529c-96d1-de0f3fb2903b");
    EXPECT_EQ(order_uid_for_request("çay-42"), "ff92cd8c-dcc4-5f6b-9439-d0ff2b8b8bc0");
    EXPECT_EQ(order_uid_for_request("req-1"), order_uid_for_request("req-1"));
    EXPECT_NE(order_uid_for_request("req-1"), order_uid_for_request("req-2"));
}

TEST(OrderUidForRequest, EmptyOrMissingIdGivesFreshRandomKeys) {
    const std::vector<std::optional<std::string>> inputs = {std::nullopt, std::string()};
    for (const auto& input : inputs) {
        std::set<std::string> seen;
        for (int i = 0; i < 3; ++i) {
            const auto key = order_uid_for_request(input);
            EXPECT_TRUE(is_uuid(key)) << key;
            EXPECT_EQ(key.size(), 36U);
            EXPECT_EQ(key[14], '4') << key;
            EXPECT_EQ(key, [&] {
                std::string lower = key;
                for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                return lower;
            }());
            seen.insert(key);
        }
        EXPECT_EQ(seen.size(), 3U);
    }
}

class QueueNumbers : public testing::OrdersFixture {
protected:
    void counter_order(std::optional<std::int64_t> queue_no, std::string_view day, std::string_view created_at,
                       std::optional<std::string> paid_at = std::nullopt) {
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, created_at, queue_no, "
            "day, paid_at) VALUES (0, 0, 1, 'POS-0001', ?1, ?2, ?3, ?4)",
            created_at, queue_no, day, paid_at);
    }
    std::int64_t next(std::string_view day) {
        auto n = next_queue_no(conn(), day);
        EXPECT_TRUE(n) << n.error().full();
        return n ? *n : -1;
    }
};

TEST_F(QueueNumbers, FirstOrderOfADayGetsOne) { EXPECT_EQ(next("2026-03-01"), 1); }

TEST_F(QueueNumbers, NoDayOpenCountsOnlyTheGivenDay) {
    counter_order(4, "2026-03-01", "2026-03-01T09:00:00+00:00");
    counter_order(9, "2026-02-28", "2026-02-28T09:00:00+00:00");  // another day
    counter_order(std::nullopt, "2026-03-01", "2026-03-01T09:30:00+00:00");
    // Created on the day, paid the day after: it does not lift the day's numbering.
    counter_order(12, "2026-03-01", "2026-03-01T10:00:00+00:00", "2026-03-02T08:00:00+00:00");
    // Paid the same date counts.
    counter_order(5, "2026-03-01", "2026-03-01T11:00:00+00:00", "2026-03-01T11:30:00+00:00");
    EXPECT_EQ(next("2026-03-01"), 6);
    EXPECT_EQ(next("2026-02-28"), 10);
    EXPECT_EQ(next("2026-03-02"), 1);
}

// While a day is open, orders created since its opening count even when filed under another date, so the
// numbering runs on past midnight.
TEST_F(QueueNumbers, OpenDayCountsOrdersSinceItsOpening) {
    sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T08:00:00+00:00')");
    counter_order(3, "2026-03-01", "2026-03-01T09:00:00+00:00");
    counter_order(7, "2026-03-02", "2026-03-01T22:30:00+00:00");
    counter_order(20, "2026-02-28", "2026-02-28T20:00:00+00:00");  // before the opening, another date
    EXPECT_EQ(next("2026-03-01"), 8);
}

TEST_F(OrderNumbering, CreateIdemKeyRoundTripAndMissingOrders) {
    sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, created_at) "
        "VALUES (0, 0, 1, 'POS-0001', '2026-03-01T10:00:00+00:00')");
    const auto id = conn().last_insert_rowid();

    // An order written before keys were kept.
    auto none = order_create_idem_key(conn(), id);
    ASSERT_TRUE(none) << none.error().full();
    EXPECT_EQ(*none, std::nullopt);

    const auto key = order_uid_for_request("req-9");
    ASSERT_TRUE(set_order_create_idem_key(conn(), id, key));
    auto got = order_create_idem_key(conn(), id);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, key);

    // A missing order is no error either way and changes nothing.
    ASSERT_TRUE(set_order_create_idem_key(conn(), id + 1, "x"));
    EXPECT_EQ(conn().changes(), 0);
    auto missing = order_create_idem_key(conn(), id + 1);
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, std::nullopt);
}

}  // namespace
}  // namespace tavolin::orders
