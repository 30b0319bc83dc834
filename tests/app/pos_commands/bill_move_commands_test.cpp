// Merging, unmerging, transferring and the closed-bills list through the dispatcher, on a database of the
// program's own shape with bills written as plain rows.
#include "app/pos_commands/bill_move_commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/pos/outbox/outbox.hpp"
#include "core/pos/sync/sync_flight.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"

namespace tavolin::app {
namespace {

// Adds a way to write bills straight into the tables, so the tests here do not depend on the
// commands that open bills or take orders.
class BillMoveCommandsTest : public testing::CommandFixture {
protected:
    void SetUp() override {
        // Comes first because the next statement already uses the store.
        start(&register_bill_move_commands);
        // As the program's start does: the push's marks on outbox rows.
        ASSERT_TRUE(store->with_unit([](store::Connection& c) { return outbox::ensure_outbox_columns(c); }));
    }

    // An open bill on a new table `table` with `guests` and one order worth `amount`.
    std::int64_t bill(std::int64_t table, std::int64_t guests, double amount) {
        // The number serves as both id and table_no, so a test may use a table number once. The
        // table is marked occupied to agree with the open bill on it.
        sql(fmt::format("INSERT INTO tables (id, table_no, status, updated_at) VALUES ({0}, '{0}', 'occupied', 'x')",
                        table));
        sql(
            fmt::format("INSERT INTO sessions (table_id, table_no, status, opened_at, guest_count, subtotal, total) "
                        "VALUES ({0}, '{0}', 'open', '2026-03-01T09:00:00+00:00', {1}, {2}, {2})",
                        table, guests, amount));
        // Takes the highest local_id as the row just inserted, so no other session may be written
        // between the two statements.
        const std::int64_t session = count("SELECT MAX(local_id) FROM sessions");
        // The order is worth the same as the bill, so the two agree whichever of them a command
        // adds up.
        sql(
            fmt::format("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, "
                        "subtotal, total, created_at) VALUES ({0}, {1}, 1, 'A-1', 'sent', {2}, {2}, "
                        "'2026-03-01T09:05:00+00:00')",
                        session, table, amount));
        return session;
    }
};

// Follows two bills through a merge, its undoing and a transfer; the steps build on one another
// and cannot be reordered.
TEST_F(BillMoveCommandsTest, MergeUnmergeAndTransferAnswerTheBill) {
    const std::int64_t s1 = bill(1, 3, 30);
    const std::int64_t s2 = bill(2, 2, 20);
    // A payment of 5 on the bill that will be merged away. The merged total is still 30 + 20 = 50,
    // so payments are not taken off it.
    sql(
        fmt::format("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) "
                    "VALUES ({}, 'nakit', 5, '2026-03-01T09:10:00+00:00', '2026-03-01')",
                    s2));

    EXPECT_EQ(err("pos_merge_sessions", {{"sourceSessionId", s1}, {"targetSessionId", s1}}),
              "bir adisyon kendisiyle birleştirilemez");
    auto merged = call("pos_merge_sessions", {{"sourceSessionId", s2}, {"targetSessionId", s1}});
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ((*merged)["local_id"], s1);
    // The guests are added up as well: 3 + 2.
    EXPECT_EQ((*merged)["guest_count"], 5);
    EXPECT_EQ((*merged)["total"], 50.0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'session.merge'"), 1);

    {
        // Stands in for a running sync pass. It lasts until the end of the block, and the unmerge
        // is refused for that long; the same call succeeds right after it.
        auto pass = sync::SyncFlight::enter(*store);
        ASSERT_TRUE(pass);
        EXPECT_EQ(err("pos_unmerge_session", {{"mergedSessionId", s2}}),
                  "Senkronizasyon şu an çalışıyor — birkaç saniye bekleyip tekrar deneyin.");
        // The refusal must come before anything is changed, so the bill is still merged.
        EXPECT_EQ(text(fmt::format("SELECT status FROM sessions WHERE local_id = {}", s2)), "merged");
    }
    auto back = call("pos_unmerge_session", {{"mergedSessionId", s2}});
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ((*back)["status"], "open");
    EXPECT_EQ((*back)["total"], 20.0);
    // Undoing a merge that is still waiting in the queue removes its row, so the merge is not sent
    // later. That row is also what permits the undo, which is why the second attempt below is
    // refused.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'session.merge'"), 0);
    EXPECT_EQ(err("pos_unmerge_session", {{"mergedSessionId", s2}}),
              "Birleştirme buluta işlendi (ya da kaydı yok) — cihazdan geri alınamaz.");

    sql("INSERT INTO tables (id, table_no, status, updated_at) VALUES (3, '3', 'available', 'x')");
    // Table 1 still holds the open bill s1. The refused attempt does not count as a move: the
    // successful one after it has transfer_rev 1.
    EXPECT_EQ(err("pos_transfer_session", {{"sessionId", s2}, {"targetTableId", 1}}),
              "hedef masa dolu — birleştirmek için 'Birleştir'i kullanın");
    auto moved = call("pos_transfer_session", {{"sessionId", s2}, {"targetTableId", 3}});
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ((*moved)["table_id"], 3);
    EXPECT_EQ((*moved)["transfer_rev"], 1);
    // The queued row has to carry the same revision and table as the answer to the caller.
    const auto row =
        nlohmann::json::parse(text("SELECT payload_json FROM sync_queue WHERE operation = "
                                   "'session.transfer'"));
    EXPECT_EQ(row["rev"], 1);
    EXPECT_EQ(row["table_id"], 3);
    EXPECT_EQ(row["local_session_id"], s2);
    // The table the bill left is freed by the transfer itself.
    EXPECT_EQ(text("SELECT status FROM tables WHERE id = 2"), "available");
}

TEST_F(BillMoveCommandsTest, ClosedSessionsDefaultToTheBusinessDay) {
    const std::int64_t s = bill(1, 1, 12);
    // The open day is what the null day below resolves to; it gives the same list as asking for
    // 2026-03-01 by name.
    sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
    sql(
        fmt::format("UPDATE sessions SET status = 'closed', settled_day = '2026-03-01', closed_at = "
                    "'2026-03-01T10:00:00+00:00', payment_method = 'kart' WHERE local_id = {}",
                    s));
    // Compared as text, so the order of the fields and the form 12.0 are pinned too. Doubled
    // braces are fmt's way of writing a single one.
    const std::string expected =
        fmt::format(R"([{{"session_local_id":{},"table_no":"1","table_label":null,"total":12.0,)"
                    R"("closed_at":"2026-03-01T10:00:00+00:00","payment_method":"kart","refunded_total":0.0,)"
                    R"("refundable_order_count":1}}])",
                    s);
    EXPECT_EQ(ok("pos_closed_sessions", {{"day", nullptr}}), expected);
    EXPECT_EQ(ok("pos_closed_sessions", {{"day", "2026-03-01"}}), expected);
    EXPECT_EQ(ok("pos_closed_sessions", {{"day", "2026-02-28"}}), "[]");
    const auto orders = call("pos_closed_session_orders", {{"sessionId", s}});
    ASSERT_TRUE(orders) << orders.error();
    // The one order that bill() wrote, which also accounts for refundable_order_count being 1.
    ASSERT_EQ(orders->size(), 1u);
    // An unknown bill gives an empty list, not an error.
    EXPECT_EQ(ok("pos_closed_session_orders", {{"sessionId", 999}}), "[]");
}

}  // namespace
}  // namespace tavolin::app
