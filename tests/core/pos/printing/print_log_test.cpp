#include "core/pos/printing/print_log.hpp"

#include <gtest/gtest.h>

#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::printing {
namespace {

using store::testing::at;
using store::testing::StoreFixture;

class PrintLog : public StoreFixture {};

TEST_F(PrintLog, RowsCarryTheOutcomeTheUtcTimeAndTheBusinessDay) {
    // No open day: today in Istanbul, already the next date at 22:15 UTC.
    ASSERT_TRUE(insert_print_log(conn(), "agent_job", std::nullopt, true, std::nullopt, std::nullopt,
                                 at("2025-03-01T22:15:00Z")));
    // A day opened yesterday evening and still open: yesterday's date.
    store::testing::run(conn(), "INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2025-03-01T17:00:00+03:00')");
    ASSERT_TRUE(insert_print_log(conn(), "bill", "Masa 4", false, "yazici yanit vermedi", "mutfak",
                                 at("2025-03-02T01:30:00.250Z")));
    ASSERT_TRUE(insert_print_log(conn(), "slip", "job:17", true, std::nullopt, "kasa", at("2025-03-02T02:00:00Z")));

    const auto r = store::testing::strings(
        conn(),
        "SELECT kind || '|' || COALESCE(label, '<null>') || '|' || ok || '|' || COALESCE(error, '<null>') || '|' || "
        "created_at || '|' || day || '|' || COALESCE(target, '<null>') FROM print_log ORDER BY id");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], "agent_job|<null>|1|<null>|2025-03-01T22:15:00+00:00|2025-03-02|<null>");
    EXPECT_EQ(r[1], "bill|Masa 4|0|yazici yanit vermedi|2025-03-02T01:30:00.250+00:00|2025-03-01|mutfak");
    EXPECT_EQ(r[2], "slip|job:17|1|<null>|2025-03-02T02:00:00+00:00|2025-03-01|kasa");
    EXPECT_EQ(store::testing::value<std::int64_t>(conn(),
                                                  "SELECT COUNT(*) FROM print_log WHERE label IS NULL AND "
                                                  "error IS NULL AND target IS NULL AND typeof(ok) = 'integer'"),
              1);
}

TEST_F(PrintLog, TheInsertErrorIsReturned) {
    store::testing::run(conn(), "DROP TABLE print_log");
    EXPECT_FALSE(insert_print_log(conn(), "bill", std::nullopt, true, std::nullopt, std::nullopt));
}

// The unsynced form lets the one commit skip the disk sync and then gives the connection its synced commits back,
// also when the insert fails; inside a caller's transaction the row simply belongs to that transaction.
TEST_F(PrintLog, UnsyncedRowsLeaveTheConnectionSyncingEveryCommit) {
    const auto synchronous = [&] { return store::testing::value<std::int64_t>(conn(), "PRAGMA synchronous"); };
    ASSERT_EQ(synchronous(), 2) << "the store is opened with FULL";

    ASSERT_TRUE(insert_print_log_unsynced(conn(), "order_ticket", "#7", true, std::nullopt, "kitchen"));
    EXPECT_EQ(store::testing::value<std::int64_t>(conn(), "SELECT COUNT(*) FROM print_log WHERE label = '#7'"), 1);
    EXPECT_EQ(synchronous(), 2);

    {
        auto tx = store::Transaction::begin(conn(), store::Transaction::Mode::Immediate);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(insert_print_log_unsynced(conn(), "order_ticket", "#8", false, "kagit yok", "bar"));
        EXPECT_TRUE(conn().in_transaction());
    }
    EXPECT_EQ(store::testing::value<std::int64_t>(conn(), "SELECT COUNT(*) FROM print_log WHERE label = '#8'"), 0)
        << "rolled back with the caller's transaction";
    EXPECT_EQ(synchronous(), 2);

    store::testing::run(conn(), "DROP TABLE print_log");
    EXPECT_FALSE(insert_print_log_unsynced(conn(), "bill", std::nullopt, true, std::nullopt, std::nullopt));
    EXPECT_EQ(synchronous(), 2);
}

// Whatever level the connection runs at, it is the level it is left at; the row is written at each.
TEST_F(PrintLog, UnsyncedRowsGiveBackTheConnectionsOwnLevel) {
    for (const std::int64_t level : {0, 1, 2, 3}) {
        SCOPED_TRACE(level);
        store::testing::run(conn(), "PRAGMA synchronous = " + std::to_string(level));
        const std::string label = "#" + std::to_string(level);
        ASSERT_TRUE(insert_print_log_unsynced(conn(), "order_ticket", label, true, std::nullopt, "kitchen"));
        EXPECT_EQ(store::testing::value<std::int64_t>(conn(), "PRAGMA synchronous"), level);
        EXPECT_EQ(
            store::testing::value<std::int64_t>(conn(), "SELECT COUNT(*) FROM print_log WHERE label = '" + label + "'"),
            1);
    }
}

}  // namespace
}  // namespace tavolin::printing
