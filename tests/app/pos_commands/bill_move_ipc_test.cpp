// Merging, unmerging and transferring bills and the closed-bills list over loopback from the running program, the
// bills written into its database file beforehand; the outbox rows are read from the file after the program stopped.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "core/pos/store/open.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// Tables 1 to 4; bill 1 on table 1 (3 guests, 30.00), bill 2 on table 2 (2 guests, 20.00, 5.00 paid in cash) with
// 25.00 paid by QR at the table, bill 3 closed on 2026-03-01 with one order of 40.00, 10.00 of it refunded.
void write_bills(tavolin::store::Connection& c) {
    // The QR money sits in the table's online_paid column, not on the bill. Only table 2 carries
    // any, so a 25.00 that turns up elsewhere later must have come from there.
    for (int t = 1; t <= 4; ++t) {
        ASSERT_TRUE(
            c.execute("INSERT INTO tables (id, table_no, status, updated_at, online_paid) VALUES (?1, ?2, "
                      "?3, '2026-01-01T00:00:00+00:00', ?4)",
                      t, std::to_string(t), t <= 2 ? "occupied" : "available", t == 2 ? 25.0 : 0.0));
    }
    // The order of these rows matters: in the new database they become sessions 1, 2 and 3, and
    // both the SQL below and the test use those ids as literals.
    const struct {
        int table;
        int guests;
        const char* status;
        double total;
    } bills[] = {{1, 3, "open", 30}, {2, 2, "open", 20}, {3, 1, "closed", 40}};
    for (const auto& b : bills) {
        ASSERT_TRUE(
            c.execute("INSERT INTO sessions (table_id, table_no, status, opened_at, guest_count, subtotal, "
                      "total) VALUES (?1, ?2, ?3, '2026-03-01T09:00:00+00:00', ?4, ?5, ?5)",
                      b.table, std::to_string(b.table), b.status, b.guests, b.total));
        const auto session = c.last_insert_rowid();
        // The session id is bound twice, as the owner of the order and as its local number. With
        // one order per bill, inserted in the same turn, order ids equal session ids, which is why
        // the refund below can name order 3.
        ASSERT_TRUE(
            c.execute("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, "
                      "status, subtotal, total, created_at) VALUES (?1, ?2, ?1, 'A-1', 'sent', ?3, ?3, "
                      "'2026-03-01T09:05:00+00:00')",
                      session, b.table, b.total));
    }
    // Payments are stored in whole currency units and refunds in cents: the 5 here is 5.00, the
    // 1000 is 10.00.
    ASSERT_TRUE(
        c.exec("UPDATE sessions SET settled_day = '2026-03-01', closed_at = '2026-03-01T11:00:00+00:00', "
               "payment_method = 'nakit' WHERE local_id = 3;"
               "INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) VALUES "
               "(2, 'nakit', 5, '2026-03-01T09:30:00+00:00', '2026-03-01');"
               "INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope) VALUES "
               "(3, '2026-03-01', '2026-03-01T12:00:00+00:00', 1000, 'nakit', 'partial')"));
}

// The steps share one running program and build on each other: bill 2 is merged into bill 1, taken
// out again and then moved to another table. A step that is reordered or dropped changes what the
// later ones see.
TEST(BillMoveIpc, MergeUnmergeTransferAndTheClosedListThroughTheProgram) {
    TempHome home;
    const auto data = home.path() / ".config/Tavolin/Vodadez/config";
    std::filesystem::create_directories(data);
    {
        // The block closes this connection before the program is started on the same file.
        auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
        ASSERT_TRUE(db) << db.error().full();
        db->with_unit([](tavolin::store::Connection& c) { write_bills(c); });
    }

    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();

    EXPECT_EQ(program.invoke("pos_merge_sessions", {{"sourceSessionId", 2}, {"targetSessionId", 2}}),
              nlohmann::json({{"err", "bir adisyon kendisiyle birleştirilemez"}}));
    // Bill 2 goes into bill 1: 3 + 2 guests make 5, 30.00 + 20.00 make 50.00, and the 25.00 of QR
    // money comes over from table 2.
    const auto merged = program.invoke("pos_merge_sessions", {{"sourceSessionId", 2}, {"targetSessionId", 1}});
    ASSERT_TRUE(merged.contains("ok")) << merged.dump();
    EXPECT_EQ(merged["ok"]["guest_count"], 5);
    EXPECT_EQ(merged["ok"]["total"], 50.0);
    EXPECT_EQ(merged["ok"]["online_paid"], 25.0);
    // The source, bill 1, is still open here, so the refusal comes from the target: both sides of
    // a merge have to be open.
    EXPECT_EQ(program.invoke("pos_merge_sessions", {{"sourceSessionId", 1}, {"targetSessionId", 2}}),
              nlohmann::json({{"err", "yalnız açık adisyonlar birleştirilebilir"}}));
    // Table 3 is free, so only the state of the merged bill can be what stops this move.
    EXPECT_EQ(program.invoke("pos_transfer_session", {{"sessionId", 2}, {"targetTableId", 3}}),
              nlohmann::json({{"err", "yalnız açık adisyon taşınabilir"}}));

    // The merge can be undone while its outbox row is still waiting. The answer describes bill 2
    // with its own 2 guests again, not the bill it was merged into.
    const auto back = program.invoke("pos_unmerge_session", {{"mergedSessionId", 2}});
    ASSERT_TRUE(back.contains("ok")) << back.dump();
    EXPECT_EQ(back["ok"]["status"], "open");
    EXPECT_EQ(back["ok"]["guest_count"], 2);
    EXPECT_EQ(back["ok"]["online_paid"], 25.0) << "the QR money went back to table 2";
    // The first unmerge removed the merge row, so a second one finds no record and gets the same
    // text as a merge the cloud has already taken.
    EXPECT_EQ(program.invoke("pos_unmerge_session", {{"mergedSessionId", 2}}),
              nlohmann::json({{"err", "Birleştirme buluta işlendi (ya da kaydı yok) — cihazdan geri alınamaz."}}));

    // Bill 1 is open at table 1. A transfer never joins two bills; the text sends the user to the
    // merge instead.
    EXPECT_EQ(program.invoke("pos_transfer_session", {{"sessionId", 2}, {"targetTableId", 1}}),
              nlohmann::json({{"err", "hedef masa dolu — birleştirmek için 'Birleştir'i kullanın"}}));
    EXPECT_EQ(program.invoke("pos_transfer_session", {{"sessionId", 2}, {"targetTableId", 99}}),
              nlohmann::json({{"err", "hedef masa bulunamadı"}}));
    // Table 4 exists and is free. The move raises transfer_rev to 1 and takes the QR money along
    // to the new table.
    const auto moved = program.invoke("pos_transfer_session", {{"sessionId", 2}, {"targetTableId", 4}});
    ASSERT_TRUE(moved.contains("ok")) << moved.dump();
    EXPECT_EQ(moved["ok"]["table_id"], 4);
    EXPECT_EQ(moved["ok"]["transfer_rev"], 1);
    EXPECT_EQ(moved["ok"]["online_paid"], 25.0);

    // Bills 1 and 2 are open again by now, so bill 3 is the only one listed. Its 1000 refunded
    // cents appear as 10.0, and its order still counts as refundable because 30.00 of the 40.00 is
    // left.
    const auto closed = program.invoke("pos_closed_sessions", {{"day", "2026-03-01"}});
    ASSERT_TRUE(closed.contains("ok")) << closed.dump();
    ASSERT_EQ(closed["ok"].size(), 1u);
    EXPECT_EQ(closed["ok"][0]["session_local_id"], 3);
    EXPECT_EQ(closed["ok"][0]["refunded_total"], 10.0);
    EXPECT_EQ(closed["ok"][0]["refundable_order_count"], 1);
    const auto orders = program.invoke("pos_closed_session_orders", {{"sessionId", 3}});
    ASSERT_TRUE(orders.contains("ok")) << orders.dump();
    EXPECT_EQ(orders["ok"].size(), 1u);

    ASSERT_TRUE(program.stop(SIGTERM).has_value());
    auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    // Both operations are selected on purpose: a single row shows that the merge row is gone and
    // also that the refused transfers queued nothing.
    auto outbox = db->with_unit([](tavolin::store::Connection& c) {
        return c.query_rows<std::string, std::string>(
            "SELECT operation, payload_json FROM sync_queue WHERE operation IN ('session.merge', 'session.transfer') "
            "ORDER BY id");
    });
    ASSERT_TRUE(outbox) << outbox.error().full();
    ASSERT_EQ(outbox->size(), 1u) << "the unmerge took the merge row away";
    EXPECT_EQ(std::get<0>(outbox->front()), "session.transfer");
    const auto payload = nlohmann::json::parse(std::get<1>(outbox->front()));
    // The revision in the payload is the transfer_rev the command answered with.
    EXPECT_EQ(payload["rev"], 1);
    EXPECT_EQ(payload["table_id"], 4);
    EXPECT_EQ(payload["local_session_id"], 2);
}

}  // namespace
