// Merging, unmerging and transferring table bills against a real database file: what moves, what is refused with
// which text, and that a refused or failed change leaves every row as it was.
#include "core/pos/closing/merge.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/pos/closing/closed_bills.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/tables/tables.hpp"
#include "core/util/json.hpp"
#include "tests/core/pos/closing/closing_fixture.hpp"

namespace tavolin::closing {
namespace {

// Runs merge_sessions, unmerge_session and transfer_session on plain rows and reads back what they
// touch: bills, orders, payments, tables, remote orders, the outbox and meta. Tests build bills
// with bill_on and order_on, move them through short wrappers that share the fixture's clock, and
// compare single values, or whole snapshots where nothing may change. An unmerge depends on the
// outbox row its merge queued, so many cases turn on whether that row is still there and unsent.
// Two tests look at the query plans of the moves, and the last one checks sums and counts after
// random moves.
constexpr std::string_view kLockText = "müşteri QR ile ödeme yapıyor — birleştirme şu an yapılamaz (ödeme tamamlansın)";
// One text for several states: the merge row was sent, the bill does not exist, the bill was never
// merged away, or an earlier undo already removed the row.
constexpr std::string_view kNoMergeRow = "Birleştirme buluta işlendi (ya da kaydı yok) — cihazdan geri alınamaz.";

class MergeTest : public testing::ClosingFixture {
protected:
    // As the program's start does: the push's marks on outbox rows.
    void SetUp() override {
        ClosingFixture::SetUp();
        ASSERT_TRUE(outbox::ensure_outbox_columns(conn()));
    }
    // An open bill on table `table` (created when new) with one order of `amount`.
    std::int64_t bill_on(std::int64_t table, std::int64_t guests, double amount) {
        if (!value_or_zero("SELECT COUNT(*) FROM tables WHERE id = ?1", table)) add_table(table);
        const std::int64_t session = add_session(table);
        sql("UPDATE sessions SET guest_count = ?1 WHERE local_id = ?2", guests, session);
        order_on(session, amount);
        return session;
    }
    // Writes the order with one line of quantity 1 and recomputes the bill, so the stored total is
    // right after each call. A void order is written in full but adds nothing to the total.
    std::int64_t order_on(std::int64_t session, double amount, std::string_view status = "sent") {
        const std::int64_t order = add_order(session, amount, amount, status);
        // The order has to stand on its bill's table, because the tests later check that a move
        // changes both together.
        sql("UPDATE orders SET table_id = (SELECT table_id FROM sessions WHERE local_id = ?1) WHERE local_id = ?2",
            session, order);
        add_line(order, std::nullopt, 1, amount, amount);
        EXPECT_TRUE(orders::recalc_session_totals(conn(), session));
        return order;
    }
    // Only the row is written; no bill total changes here. The amount reaches a bill when
    // tables::refresh_remote_totals or a move recomputes it, and only with session_status 'open'.
    // The server id doubles as the order number.
    void remote_order(std::int64_t server_id, std::int64_t table, double total, std::string_view session_status) {
        sql("INSERT INTO remote_orders (server_id, table_id, session_status, order_no, status, source, subtotal, "
            "total) VALUES (?1, ?2, ?3, ?1, 'accepted', 'qr', ?4, ?4)",
            server_id, table, session_status, total);
    }
    // The id is always bound, so a query with no use for it still has to name ?1, hence endings
    // such as "WHERE ?1" or "OR ?1 = 0" called with 1. No row or a NULL reads as 0; a query that
    // fails also fails the test.
    std::int64_t value_or_zero(std::string_view q, std::int64_t id) {
        auto v = conn().query_value<std::int64_t>(q, id);
        EXPECT_TRUE(v) << q;
        return v && *v ? **v : 0;
    }
    // A missing value reads as -1, so it cannot pass for an amount of zero.
    double money(std::string_view q, std::int64_t id) {
        auto v = conn().query_value<double>(q, id);
        EXPECT_TRUE(v) << q;
        return v && *v ? **v : -1;
    }
    std::string status(std::int64_t session) {
        return value<std::string>("SELECT status FROM sessions WHERE local_id = ?1", session);
    }
    std::string table_status(std::int64_t table) {
        return value<std::string>("SELECT status FROM tables WHERE id = ?1", table);
    }
    double table_money(std::int64_t table) {
        return money("SELECT COALESCE(online_paid, 0) FROM tables WHERE id = ?1", table);
    }
    // Counts sent and unsent rows alike; -1 marks a failed query.
    std::int64_t outbox_rows(std::string_view op) {
        auto v = conn().query_value<std::int64_t>("SELECT COUNT(*) FROM sync_queue WHERE operation = ?1", op);
        return v && *v ? **v : -1;
    }
    std::vector<json::Json> payloads(std::string_view op) {
        auto rows =
            conn().query_rows<std::string>("SELECT payload_json FROM sync_queue WHERE operation = ?1 ORDER BY id", op);
        std::vector<json::Json> out;
        if (rows) {
            for (const auto& [p] : *rows) out.push_back(json::Json::parse(p));
        }
        return out;
    }
    // Every row a move may touch, as one text, to compare before and after a refusal or failure.
    std::string snapshot(std::string_view outbox_filter = "1") {
        std::string out;
        // The filter is pasted into the SQL as a condition, and "1" keeps every row. A test that
        // expects new outbox rows passes a condition that leaves them out, so the rest can still
        // be compared.
        const std::string outbox =
            fmt::format("SELECT group_concat(operation, ',') FROM sync_queue WHERE {}", outbox_filter);
        // Columns that may be NULL are wrapped in COALESCE: joining a NULL with || makes the whole
        // entry NULL, and group_concat would drop that row from the text without a sign.
        const char* queries[] = {
            "SELECT group_concat(local_id || ':' || session_local_id || ':' || table_id || ':' || "
            "COALESCE(merged_from_session_id, '-'), ',') FROM orders",
            "SELECT group_concat(id || ':' || session_local_id || ':' || COALESCE(merged_from_session_id, '-'), ',') "
            "FROM session_payments",
            "SELECT group_concat(local_id || ':' || table_id || ':' || status || ':' || guest_count || ':' || total || "
            "':' || transfer_rev || ':' || COALESCE(closed_at, '-'), ',') FROM sessions",
            "SELECT group_concat(id || ':' || status || ':' || COALESCE(online_paid, 0), ',') FROM tables",
            "SELECT group_concat(server_id || ':' || table_id, ',') FROM remote_orders",
            outbox.c_str(),
            "SELECT group_concat(key, ',') FROM meta WHERE key LIKE 'merge_moved:%'",
        };
        for (const char* q : queries) {
            auto v = conn().query_value<std::optional<std::string>>(q);
            EXPECT_TRUE(v) << q;
            // Three layers are opened here: the query's result, the row, and the value, which is
            // NULL when group_concat saw no rows. An empty table becomes "-", so each query keeps
            // its place between the bars.
            out += (v && *v && **v) ? ***v : std::string("-");
            out += "|";
        }
        return out;
    }
    Result<orders::SessionView> merge(std::int64_t source, std::int64_t target) {
        return merge_sessions(conn(), source, target, clock_);
    }
    Result<orders::SessionView> unmerge(std::int64_t merged) { return unmerge_session(conn(), merged, clock_); }
    Result<orders::SessionView> transfer(std::int64_t session, std::int64_t table) {
        return transfer_session(conn(), session, table, clock_);
    }
    // Every statement the three moves, the closed-bills list and the recompute of every open bill (the table pull's)
    // run, with the lines of its plan.
    std::vector<std::pair<std::string, std::string>> plans_of_moves(std::int64_t closed_day_bill) {
        const std::int64_t s1 = bill_on(1, 1, 10);
        const std::int64_t s2 = bill_on(2, 1, 20);
        add_table(3);
        // A set, because the same statement runs many times and its plan is needed once.
        std::set<std::string> seen;
        // SQLite calls this for each statement that starts, with its text as the last argument. It
        // captures nothing, so it can be passed as a plain C callback, and the set travels through
        // the context pointer. For a trigger the text is a comment starting with "--", which
        // cannot be explained, so it is left out.
        const auto record = [](unsigned, void* into, void*, void* text) -> int {
            const std::string sql = static_cast<const char*>(text);
            if (!sql.starts_with("--")) static_cast<std::set<std::string>*>(into)->insert(sql);
            return 0;
        };
        EXPECT_EQ(sqlite3_trace_v2(conn().raw(), SQLITE_TRACE_STMT, record, &seen), SQLITE_OK);
        // The order matters: the undo needs the merge row just queued, and the transfer needs s2
        // open again and table 3 free.
        EXPECT_TRUE(merge(s2, s1));
        EXPECT_TRUE(unmerge(s2));
        EXPECT_TRUE(transfer(s2, 3));
        EXPECT_TRUE(closed_sessions(conn(), "2026-03-01"));
        // With 0 the open bill s1 stands in. What the call returns does not matter here, only that
        // its statement runs and is recorded.
        EXPECT_TRUE(closed_session_orders(conn(), closed_day_bill ? closed_day_bill : s1));
        EXPECT_TRUE(tables::refresh_remote_totals(conn()));
        // Tracing stops before the loop below, or the EXPLAIN statements would be inserted into
        // the set while it is being walked. It also drops the pointer to a local variable.
        sqlite3_trace_v2(conn().raw(), 0, nullptr, nullptr);
        // Without this a trace that recorded nothing would let the plan tests pass with nothing
        // checked.
        EXPECT_GT(seen.size(), 10u);

        std::vector<std::pair<std::string, std::string>> out;
        for (const std::string& sql : seen) {
            // Parameters stay unbound, since asking for a plan does not run the statement. The
            // four columns are SQLite's plan row, and only the last, the description, is kept.
            auto plan =
                conn().query_rows<std::int64_t, std::int64_t, std::int64_t, std::string>("EXPLAIN QUERY PLAN " + sql);
            if (!plan) continue;  // not a statement a plan can be asked of (BEGIN, COMMIT, ...)
            for (const auto& [id, parent, unused, detail] : *plan) out.emplace_back(sql, detail);
        }
        return out;
    }
};

TEST_F(MergeTest, MergeMovesTheSourceOntoTheTargetAndUnmergeGivesItBack) {
    const std::int64_t s1 = bill_on(1, 3, 30);
    const std::int64_t s2 = bill_on(2, 2, 20);
    // The void order must move and come back with the others although it counts for nothing: the
    // merged total is 30 + 20 = 50 with three orders.
    const std::int64_t void_order = order_on(s2, 7, "void");
    pay_earlier(s2, "nakit", 5);
    // Both tables start as occupied, so "available" afterwards can only have been written by the
    // merge.
    sql("UPDATE tables SET status = 'occupied'");

    auto merged = merge(s2, s1);
    ASSERT_TRUE(merged) << merged.error().full();
    EXPECT_EQ(merged->local_id, s1);
    EXPECT_EQ(merged->guest_count, 5);
    EXPECT_DOUBLE_EQ(merged->total, 50);
    EXPECT_EQ(merged->orders.size(), 3u);
    EXPECT_EQ(value<std::int64_t>("SELECT session_local_id FROM orders WHERE local_id = ?1", void_order), s1);
    EXPECT_EQ(value<std::int64_t>("SELECT table_id FROM orders WHERE local_id = ?1", void_order), 1);
    // The moved payment carries the id of the bill it came from, and so do the moved orders. The
    // undo of one merge can pick out its own rows by this stamp.
    EXPECT_EQ(
        value<std::int64_t>("SELECT merged_from_session_id FROM session_payments WHERE session_local_id = ?1", s1), s2);
    EXPECT_EQ(status(s2), "merged");
    EXPECT_EQ(value<std::string>("SELECT closed_at FROM sessions WHERE local_id = ?1", s2),
              "2026-03-01T10:00:00+00:00");
    // The merged bill keeps its old total of 20 although its orders now belong to the target.
    EXPECT_DOUBLE_EQ(money("SELECT total FROM sessions WHERE local_id = ?1", s2), 20);
    EXPECT_EQ(table_status(2), "available");
    ASSERT_EQ(outbox_rows("session.merge"), 1);
    const json::Json row = payloads("session.merge").front();
    EXPECT_EQ(row["local_session_id"], s2);
    EXPECT_EQ(row["target_local_session_id"], s1);
    EXPECT_EQ(value<std::string>("SELECT idempotency_key FROM sync_queue WHERE operation = 'session.merge' AND "
                                 "entity_local_id = ?1",
                                 s2),
              row["idempotency_key"].get<std::string>());

    // The target lost two guests in between: the undo stops at 0.
    sql("UPDATE sessions SET guest_count = 1 WHERE local_id = ?1", s1);
    auto back = unmerge(s2);
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_EQ(back->status, "open");
    // Subtracting the source's 2 guests from the 1 left would give -1, so the target ends at 0
    // while the source still gets its full 2 back.
    EXPECT_EQ(back->guest_count, 2);
    EXPECT_DOUBLE_EQ(back->total, 20);
    EXPECT_EQ(back->closed_at, std::nullopt);
    EXPECT_EQ(back->orders.size(), 2u);
    EXPECT_EQ(rows(s2), "nakit 5.00 0.00;");
    EXPECT_EQ(value_or_zero("SELECT guest_count FROM sessions WHERE local_id = ?1", s1), 0);
    EXPECT_DOUBLE_EQ(money("SELECT total FROM sessions WHERE local_id = ?1", s1), 30);
    EXPECT_EQ(value_or_zero("SELECT COUNT(*) FROM orders WHERE merged_from_session_id IS NOT NULL OR ?1 = 0", 1), 0);
    EXPECT_EQ(table_status(2), "occupied");
    // The undo takes the unsent merge row out of the queue instead of adding a second row to
    // reverse it.
    EXPECT_EQ(outbox_rows("session.merge"), 0);

    // s2 is open by now, but the missing merge row is noticed first, so this text comes and not
    // the one about the status.
    auto again = unmerge(s2);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().full(), kNoMergeRow);
}

TEST_F(MergeTest, MergeRefusalsComeInOrderAndWriteNothing) {
    const std::int64_t s1 = bill_on(1, 3, 30);
    const std::int64_t s2 = bill_on(2, 2, 20);
    const std::int64_t s3 = bill_on(3, 1, 10);
    const std::int64_t closed = bill_on(4, 1, 10);
    sql("UPDATE sessions SET status = 'closed' WHERE local_id = ?1", closed);
    // Gives the cases below a merged bill, s2, and a bill that already received one, s1.
    ASSERT_TRUE(merge(s2, s1));
    const std::string before = snapshot();

    // Some pairs break more than one rule, which fixes the order of the checks: 999 with itself is
    // refused as the same bill before anyone looks whether it exists. The last pair is a chain: s1
    // holds orders from s2 and may not become a source itself.
    const struct {
        std::int64_t source;
        std::int64_t target;
        std::string_view text;
    } cases[] = {
        {999, 999, "bir adisyon kendisiyle birleştirilemez"},
        {999, s1, "adisyon bulunamadi: 999"},
        {closed, s3, "yalnız açık adisyonlar birleştirilebilir"},
        {s3, closed, "yalnız açık adisyonlar birleştirilebilir"},
        {s2, s3, "yalnız açık adisyonlar birleştirilebilir"},
        {s1, s3,
         "bu adisyon zaten önceki bir birleştirmenin sonucu — zincirli birleştirme desteklenmiyor (kaynağın kökeni "
         "kaybolur). Önce bu adisyonu geri alın (unmerge), sonra yeniden birleştirin"},
    };
    for (const auto& c : cases) {
        auto r = merge(c.source, c.target);
        ASSERT_FALSE(r) << c.source << " -> " << c.target;
        EXPECT_EQ(r.error().full(), c.text) << c.source << " -> " << c.target;
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(MergeTest, AQrLockOnEitherTableRefusesTheMergeHoweverOld) {
    // Each pass uses its own two tables, so the lock left by the first pass cannot be what refuses
    // the second.
    for (const bool on_source : {true, false}) {
        const std::int64_t a = bill_on(on_source ? 11 : 21, 1, 10);
        const std::int64_t b = bill_on(on_source ? 12 : 22, 1, 10);
        // The lock is years older than the clock's 2026-03-01. A transfer ignores a lock that old,
        // a merge does not.
        lock_table(on_source ? a : b, "2020-01-01T00:00:00+00:00");
        const std::string before = snapshot();
        auto r = merge(a, b);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().full(), kLockText);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(MergeTest, TargetsTakeSeveralMergesAndEachUndoesOnItsOwn) {
    const std::int64_t s1 = bill_on(1, 2, 10);
    const std::int64_t s2 = bill_on(2, 2, 20);
    const std::int64_t s3 = bill_on(3, 2, 40);
    ASSERT_TRUE(merge(s2, s1));
    auto both = merge(s3, s1);
    ASSERT_TRUE(both) << both.error().full();
    EXPECT_DOUBLE_EQ(both->total, 70);
    EXPECT_EQ(both->guest_count, 6);

    // Undoing the first merge while the second stands must take only s2's rows: 70 - 20 leaves 50,
    // that is 10 of its own and 40 from s3. The one outbox row left is s3's.
    auto back = unmerge(s2);
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_DOUBLE_EQ(back->total, 20);
    EXPECT_DOUBLE_EQ(money("SELECT total FROM sessions WHERE local_id = ?1", s1), 50);
    EXPECT_EQ(status(s3), "merged");
    EXPECT_EQ(outbox_rows("session.merge"), 1);
}

TEST_F(MergeTest, UnmergeRefusalsComeInOrderAndWriteNothing) {
    const std::int64_t s1 = bill_on(1, 1, 10);
    const std::int64_t s2 = bill_on(2, 1, 20);
    const std::int64_t s3 = bill_on(3, 1, 30);
    const std::int64_t s4 = bill_on(4, 1, 40);
    // A bill with a payment but no order can be merged, yet its undo is refused, because the undo
    // looks for moved orders.
    const std::int64_t only_payments = add_session(add_table(5));
    pay_earlier(only_payments, "nakit", 3);
    const std::int64_t s6 = bill_on(6, 1, 60);
    ASSERT_TRUE(merge(s2, s1));
    ASSERT_TRUE(merge(s3, s4));
    ASSERT_TRUE(merge(only_payments, s6));
    // s4 took in s3 above, so it may not be merged onward into s6.
    ASSERT_TRUE(merge(s4, s6).error().full().starts_with("bu adisyon zaten"));
    // Another bill was opened on s2's table; s4 (target of s3) was closed; s1's merge row was sent.
    const std::int64_t newcomer = add_session(2);
    sql("UPDATE sessions SET status = 'closed' WHERE local_id = ?1", s4);
    const std::int64_t sent_source = bill_on(7, 1, 5);
    const std::int64_t sent_target = bill_on(8, 1, 5);
    ASSERT_TRUE(merge(sent_source, sent_target));
    // A row with synced_at set counts as sent, and its merge can no longer be undone here.
    sql("UPDATE sync_queue SET synced_at = '2026-03-01T10:00:30+00:00' WHERE entity_local_id = ?1", sent_source);
    const std::string before = snapshot();

    // s1 is an open bill and still gets the text about the missing row, so the row is looked up
    // before the status. s2 and s3 have their rows queued and fail on later checks: a new bill on
    // the source's table, and a target that is closed.
    const struct {
        std::int64_t merged;
        std::string_view text;
    } cases[] = {
        {sent_source, kNoMergeRow},
        {999, kNoMergeRow},
        {s1, kNoMergeRow},
        {s2, "kaynak masada açık adisyon var — birleştirme geri alınamaz"},
        {only_payments, "bu birleştirmeye ait taşınmış sipariş yok — geri alınamaz (eski/damgasız birleştirme)"},
        {s3, "hedef adisyon artık açık değil (kapandı/başka bir işleme girdi) — birleştirme geri alınamaz"},
    };
    for (const auto& c : cases) {
        auto r = unmerge(c.merged);
        ASSERT_FALSE(r) << c.merged;
        EXPECT_EQ(r.error().full(), c.text) << c.merged;
    }
    EXPECT_EQ(snapshot(), before);

    // A merge row left for a bill that is open again: the status check.
    sql("UPDATE sessions SET status = 'closed' WHERE local_id = ?1", newcomer);
    // The merge row is still queued and the newcomer is closed, so neither of those earlier
    // refusals applies and the status is what stops the undo.
    sql("UPDATE sessions SET status = 'open' WHERE local_id = ?1", s2);
    auto open_again = unmerge(s2);
    ASSERT_FALSE(open_again);
    EXPECT_EQ(open_again.error().full(), "yalnız birleştirilmiş (merged) adisyon geri alınabilir");
}

TEST_F(MergeTest, UnmergeIsRefusedWhileAPushSendsTheMergeRow) {
    const std::int64_t s1 = bill_on(1, 1, 10);
    const std::int64_t s2 = bill_on(2, 1, 20);
    ASSERT_TRUE(merge(s2, s1));
    // The row is being sent but has no synced_at yet. This state has its own text, asking to wait
    // and retry, because the outcome is not known yet.
    sql("UPDATE sync_queue SET in_flight = 1 WHERE operation = 'session.merge'");
    const std::string before = snapshot();
    auto r = unmerge(s2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(),
              "Bu kayıt şu an buluta gönderiliyor — geri alınamadı; birkaç saniye bekleyip tekrar deneyin.");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(MergeTest, MergeTakesTheTablesQrMoneyAndRemoteOrdersAndUnmergeGivesThemBack) {
    const std::int64_t s1 = bill_on(1, 1, 10);
    const std::int64_t s2 = bill_on(2, 1, 20);
    set_online_paid(s2, 25);
    set_online_paid(s1, 5);
    remote_order(101, 2, 12, "open");
    remote_order(102, 2, 9, "closed");
    ASSERT_TRUE(tables::refresh_remote_totals(conn()));
    // 20 + 12 = 32: the 9 of the remote order whose session is closed is not counted.
    ASSERT_DOUBLE_EQ(money("SELECT total FROM sessions WHERE local_id = ?1", s2), 32);

    auto merged = merge(s2, s1);
    ASSERT_TRUE(merged) << merged.error().full();
    // The tables' QR money is added up, 5 + 25 = 30, and the source's table is left with 0.
    EXPECT_DOUBLE_EQ(merged->online_paid, 30);
    EXPECT_DOUBLE_EQ(table_money(2), 0);
    EXPECT_EQ(value_or_zero("SELECT table_id FROM remote_orders WHERE server_id = ?1", 101), 1);
    // Only remote orders of an open session follow the bill; the closed one stays on table 2.
    EXPECT_EQ(value_or_zero("SELECT table_id FROM remote_orders WHERE server_id = ?1", 102), 2);
    // The remote order counts on the target at once, not after the next refresh.
    EXPECT_DOUBLE_EQ(merged->total, 42);
    // The merge notes in meta how much QR money and which remote orders it moved. Once they are
    // mixed with the target's own, nothing else tells the undo what to give back.
    EXPECT_EQ(value<std::string>("SELECT value FROM meta WHERE key = 'merge_moved:' || ?1", s2),
              R"({"online_paid":25.0,"remote_order_ids":[101]})");

    // The target spent part of the QR money: never more goes back than the table holds.
    sql("UPDATE tables SET online_paid = 20 WHERE id = 1");
    // 25 came over but 20 is left, so 20 goes back and table 1 ends at 0, not at -5.
    auto back = unmerge(s2);
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_DOUBLE_EQ(back->online_paid, 20);
    EXPECT_DOUBLE_EQ(table_money(1), 0);
    EXPECT_EQ(value_or_zero("SELECT table_id FROM remote_orders WHERE server_id = ?1", 101), 2);
    EXPECT_DOUBLE_EQ(back->total, 32);
    EXPECT_DOUBLE_EQ(money("SELECT total FROM sessions WHERE local_id = ?1", s1), 10);
    // The note goes away with the undo, so a later merge of the same bill starts without it.
    EXPECT_FALSE(store::meta_get(conn(), merge_moved_key(s2)));
}

TEST_F(MergeTest, AFailingOutboxInsertLeavesEverythingAsItWas) {
    const std::int64_t s1 = bill_on(1, 1, 10);
    const std::int64_t s2 = bill_on(2, 1, 20);
    set_online_paid(s2, 4);
    remote_order(101, 2, 12, "open");
    const std::int64_t free_table = add_table(9);
    // The trigger makes every insert into the outbox fail. QR money and a remote order are in
    // place too, so the snapshot shows whether a change to any of those rows outlived the failure.
    sql("CREATE TRIGGER refuse_outbox BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'kuyruk dolu'); END");
    const std::string before = snapshot();
    EXPECT_FALSE(merge(s2, s1));
    EXPECT_FALSE(transfer(s2, free_table));
    EXPECT_EQ(snapshot(), before);

    sql("DROP TRIGGER refuse_outbox");
    ASSERT_TRUE(merge(s2, s1));
    const std::string merged = snapshot();
    // Now the delete fails, which is the undo's way of removing the merge row. The bill must then
    // stay merged exactly as it was.
    sql("CREATE TRIGGER refuse_delete BEFORE DELETE ON sync_queue BEGIN SELECT RAISE(ABORT, 'kilitli'); END");
    EXPECT_FALSE(unmerge(s2));
    EXPECT_EQ(snapshot(), merged);
}

TEST_F(MergeTest, TransferMovesTheBillItsMoneyAndRemoteOrders) {
    const std::int64_t s = bill_on(2, 2, 20);
    order_on(s, 6, "void");
    sql("UPDATE tables SET status = 'occupied' WHERE id = 2");
    set_online_paid(s, 25);
    remote_order(101, 2, 12, "open");
    remote_order(102, 2, 9, "closed");
    add_table(3);
    add_table(4);
    // Table 3 is marked occupied and holds 5 of QR money but has no open bill. The transfer is
    // accepted, so what makes a target full is an open bill on it, not its status text.
    sql("UPDATE tables SET online_paid = 5, status = 'occupied' WHERE id = 3");

    auto first = transfer(s, 3);
    ASSERT_TRUE(first) << first.error().full();
    EXPECT_EQ(first->table_id, 3);
    EXPECT_EQ(first->table_no, "3");
    EXPECT_EQ(first->table_label, "Bahçe");
    EXPECT_EQ(first->transfer_rev, 1);
    EXPECT_DOUBLE_EQ(first->online_paid, 30);
    EXPECT_DOUBLE_EQ(table_money(2), 0);
    // 20 + 12 = 32: the transfer recomputes the total itself, as no refresh ran in this test. The
    // void 6 moves along but is not counted.
    EXPECT_DOUBLE_EQ(first->total, 32);
    EXPECT_EQ(value_or_zero("SELECT COUNT(*) FROM orders WHERE table_id = ?1", 3), 2);
    EXPECT_EQ(value_or_zero("SELECT table_id FROM remote_orders WHERE server_id = ?1", 101), 3);
    EXPECT_EQ(value_or_zero("SELECT table_id FROM remote_orders WHERE server_id = ?1", 102), 2);

    auto second = transfer(s, 4);
    ASSERT_TRUE(second) << second.error().full();
    EXPECT_EQ(second->transfer_rev, 2);
    // The second move frees table 3 as the first freed table 2, and only the bill's last table
    // stays occupied.
    EXPECT_EQ(table_status(2), "available");
    EXPECT_EQ(table_status(3), "available");
    EXPECT_EQ(table_status(4), "occupied");
    const auto rows = payloads("session.transfer");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["rev"], 1);
    EXPECT_EQ(rows[0]["table_id"], 3);
    EXPECT_EQ(rows[1]["rev"], 2);
    EXPECT_EQ(rows[1]["table_id"], 4);
    EXPECT_EQ(rows[1]["local_session_id"], s);
    // Each transfer queues a row with its own key, so the second does not replace the first, and
    // rev tells which of them is newer.
    EXPECT_NE(rows[0]["idempotency_key"], rows[1]["idempotency_key"]);

    // Its own table: nothing moves, the cloud hears the current rev again.
    const std::string before = snapshot("operation != 'session.transfer'");
    // The call succeeds and adds a third row, again with rev 2, because the revision grows only
    // when the table changes.
    auto same = transfer(s, 4);
    ASSERT_TRUE(same) << same.error().full();
    EXPECT_EQ(same->transfer_rev, 2);
    const auto all = payloads("session.transfer");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2]["rev"], 2);
    EXPECT_EQ(all[2]["table_id"], 4);
    EXPECT_EQ(snapshot("operation != 'session.transfer'"), before);
}

TEST_F(MergeTest, TransferRefusalsWriteNothing) {
    const std::int64_t s = bill_on(1, 1, 10);
    const std::int64_t other = bill_on(2, 1, 10);
    const std::int64_t closed = bill_on(3, 1, 10);
    sql("UPDATE sessions SET status = 'closed' WHERE local_id = ?1", closed);
    const std::string before = snapshot();
    // The closed bill with table 999 shows that the bill's status is checked before the target
    // exists, and 555 with the full table 2 that the bill is looked up before the target's
    // occupancy.
    const struct {
        std::int64_t session;
        std::int64_t table;
        std::string_view text;
    } cases[] = {
        {closed, 999, "yalnız açık adisyon taşınabilir"},
        {s, 999, "hedef masa bulunamadı"},
        {s, 2, "hedef masa dolu — birleştirmek için 'Birleştir'i kullanın"},
        {555, 2, "adisyon bulunamadi: 555"},
    };
    for (const auto& c : cases) {
        auto r = transfer(c.session, c.table);
        ASSERT_FALSE(r) << c.session;
        EXPECT_EQ(r.error().full(), c.text);
    }
    EXPECT_EQ(snapshot(), before);
    (void)other;
}

TEST_F(MergeTest, TheQrLockHoldsATransferUntilItIsStale) {
    const std::int64_t s = bill_on(1, 1, 10);
    add_table(2);
    // The lock has no start time. The refused transfer writes the clock's time into it, the one
    // change that stays after this refusal, so that the lock can grow old at all.
    lock_table(s, std::nullopt);
    auto refused = transfer(s, 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "müşteri şu an QR ile ödüyor — ödeme tamamlanmadan masa kapatılamaz");
    EXPECT_EQ(value<std::string>("SELECT payment_lock_since FROM tables WHERE id = ?1", 1),
              "2026-03-01T10:00:00+00:00");
    EXPECT_EQ(outbox_rows("session.transfer"), 0);
    // At exactly 600 seconds the lock still holds; one second more and the transfer goes through.
    clock_.advance(std::chrono::seconds(600));
    EXPECT_FALSE(transfer(s, 2));
    clock_.advance(std::chrono::seconds(1));
    auto moved = transfer(s, 2);
    ASSERT_TRUE(moved) << moved.error().full();
    EXPECT_EQ(moved->table_id, 2);
}

// Every statement the three moves and the closed-bills list run, asked for its plan: none reads all of `orders`.
TEST_F(MergeTest, NoStatementScansOrders) {
    // In a plan line SCAN means a walk through a whole table or index, while SEARCH means a lookup
    // by key. The bare "o" is the alias statements may use for orders, and the word boundary keeps
    // other names starting with o from matching.
    const std::regex scan_of_orders(R"(^SCAN (orders|o)\b)");
    for (const auto& [sql, detail] : plans_of_moves(0)) {
        EXPECT_FALSE(std::regex_search(detail, scan_of_orders)) << detail << "\n" << sql;
    }
}

// On a long history whose statistics say nearly every bill is closed, the moves and the recompute of the open
// bills still read only the open bills: no plan walks all of `sessions` (nor of `orders`).
TEST_F(MergeTest, NoStatementReadsEveryBillOfAnAnalysedHistory) {
    // 3000 closed bills spread over 364 days. The offsets 0 to 363 run from 2025-03-01 to
    // 2026-02-27, so none falls on 2026-03-01, the day the closed-bills list is asked for.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO sessions (table_id, table_no, status, opened_at, closed_at, settled_day, total) "
        "SELECT 1, '1', 'closed', '2025-06-01T12:00:00+00:00', '2025-06-01T13:00:00+00:00', "
        "date('2025-03-01', '+' || (i % 364) || ' days'), 40 FROM n");
    sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, subtotal, total, "
        "created_at) SELECT local_id, 1, 0, 'A', 'paid', 40, 40, opened_at FROM sessions");
    const std::int64_t day_bill = value<std::int64_t>("SELECT MAX(local_id) FROM sessions WHERE ?1", 1);
    // Puts one bill on the queried day, so the list and its orders have a row to find.
    sql("UPDATE sessions SET settled_day = '2026-03-01' WHERE local_id = ?1", day_bill);
    // Stores the row statistics the planner uses. Without them it would plan from default guesses
    // and not from this history.
    sql("ANALYZE");
    // A full pass over a table: a SCAN through no index, or through one that holds closed bills too.
    const std::regex every_row(R"(^SCAN (orders|o|sessions|s)\b(?! USING (COVERING )?INDEX idx_sessions_open\b))");
    // The pattern lets one scan of sessions pass, the one through idx_sessions_open, and reports
    // any other walk of sessions or orders.
    for (const auto& [sql, detail] : plans_of_moves(day_bill)) {
        EXPECT_FALSE(std::regex_search(detail, every_row)) << detail << "\n" << sql;
    }
}

// Random merges, unmerges and transfers over four tables: no order, payment or lira of QR money is lost or
// doubled, every open bill's total is what its orders and its table's remote orders give, and every accepted
// change wrote one outbox row (an unmerge took one away).
TEST_F(MergeTest, MergeAndTransferKeepEveryLira) {
    // The fixed seed repeats the same 200 steps on each run, so a failing step can be reached
    // again.
    std::mt19937 rng(34);
    std::vector<std::int64_t> bills;
    for (std::int64_t t = 1; t <= 4; ++t) {
        // Bill t starts with orders of 10 * t and 3.5 and a remote order of 7, so bill 2 totals
        // 30.50 once refreshed.
        const std::int64_t s = bill_on(t, 2, 10.0 * static_cast<double>(t));
        order_on(s, 3.5);
        pay_earlier(s, "nakit", static_cast<double>(t));
        remote_order(100 + t, t, 7, "open");
        bills.push_back(s);
    }
    for (std::int64_t t = 5; t <= 6; ++t) add_table(t);
    // Tables 1 to 4 hold 2.5, 5, 7.5 and 10, in all 25 of QR money, a sum that must stay the same
    // through every step.
    sql("UPDATE tables SET online_paid = id * 2.5 WHERE id <= 4");
    ASSERT_TRUE(tables::refresh_remote_totals(conn()));
    const auto qr_sum = [&] { return money("SELECT ROUND(SUM(COALESCE(online_paid, 0)), 2) FROM tables WHERE ?1", 1); };
    const double qr = qr_sum();
    const std::int64_t orders_n = value_or_zero("SELECT COUNT(*) FROM orders WHERE ?1", 1);
    const std::int64_t payments_n = value_or_zero("SELECT COUNT(*) FROM session_payments WHERE ?1", 1);
    std::int64_t rows_expected = 0;

    for (int step = 0; step < 200; ++step) {
        // a and b may be the same bill, merged already or part of a chain. Such moves are refused,
        // which is expected: the expected row count then stays as it is, and the checks below run
        // all the same.
        const std::int64_t a = bills[rng() % bills.size()];
        const std::int64_t b = bills[rng() % bills.size()];
        const int kind = static_cast<int>(rng() % 3);
        bool ok = false;
        if (kind == 0) {
            ok = static_cast<bool>(merge(a, b));
            if (ok) ++rows_expected;
        } else if (kind == 1) {
            ok = static_cast<bool>(unmerge(a));
            if (ok) --rows_expected;
        } else {
            // Picks among tables 1 to 6, so it also hits full tables, the two without a bill and
            // the bill's own, where an accepted call still queues a row.
            ok = static_cast<bool>(transfer(a, 1 + static_cast<std::int64_t>(rng() % 6)));
            if (ok) ++rows_expected;
        }
        SCOPED_TRACE("step " + std::to_string(step) + " kind " + std::to_string(kind));
        EXPECT_EQ(value_or_zero("SELECT COUNT(*) FROM sync_queue WHERE ?1", 1), rows_expected);
        EXPECT_DOUBLE_EQ(qr_sum(), qr);
        // The join counts only orders whose bill exists, so a lost link lowers the number and a
        // doubled row raises it.
        EXPECT_EQ(value_or_zero("SELECT COUNT(*) FROM orders o JOIN sessions s ON s.local_id = o.session_local_id "
                                "WHERE ?1",
                                1),
                  orders_n);
        EXPECT_EQ(value_or_zero("SELECT COUNT(*) FROM session_payments p JOIN sessions s ON s.local_id = "
                                "p.session_local_id WHERE ?1",
                                1),
                  payments_n);
        // Orders of a merged bill sit on an open one; an open bill's orders stand on its table.
        EXPECT_EQ(value_or_zero("SELECT COUNT(*) FROM orders o JOIN sessions s ON s.local_id = o.session_local_id "
                                "WHERE s.status != 'open' OR o.table_id != s.table_id OR ?1 = 0",
                                1),
                  0);
        // A table with two open bills would form a group and return its count. With no such group
        // there is no row, which value_or_zero reads as 0.
        EXPECT_EQ(value_or_zero("SELECT COUNT(*) FROM sessions WHERE status = 'open' GROUP BY table_id "
                                "HAVING COUNT(*) > ?1",
                                1),
                  0);
        auto totals =
            conn().query_rows<std::int64_t, double>("SELECT local_id, total FROM sessions WHERE status = 'open'");
        ASSERT_TRUE(totals);
        for (const auto& [id, total] : *totals) {
            // Works the total out again from the rows: orders that are not void plus the open
            // remote orders on the bill's table. This holds the stored total to account after
            // refused moves as well.
            const double expected = money(
                "SELECT ROUND((SELECT COALESCE(SUM(total), 0) FROM orders WHERE session_local_id = s.local_id AND "
                "status != 'void') + (SELECT COALESCE(SUM(total), 0) FROM remote_orders r WHERE r.table_id = "
                "s.table_id AND r.session_status = 'open'), 2) FROM sessions s WHERE local_id = ?1",
                id);
            EXPECT_DOUBLE_EQ(total, expected) << "bill " << id;
        }
    }
}

}  // namespace
}  // namespace tavolin::closing
