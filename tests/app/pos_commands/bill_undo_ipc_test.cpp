// Writing off, reopening and correcting table bills over loopback from the running program, the bills written into
// its database file beforehand; the outbox rows are read from the file after the program stopped.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "core/pos/store/open.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// Five tables: 1 an open bill (1) of 100.00 with 40.00 paid by QR, 2 a bill (2) closed years ago, 3 a closed bill
// (3) with another bill (4) open at the table, 4 a closed bill (5) whose close row is gone, 5 an open bill (6) of
// 80.00.
void write_bills(tavolin::store::Connection& c) {
    // All five tables are marked occupied, whatever the state of their bills. Only table 1 holds
    // QR money, the 40.00 that the write-off later counts as collected.
    for (int t = 1; t <= 5; ++t) {
        ASSERT_TRUE(
            c.execute("INSERT INTO tables (id, table_no, status, updated_at, online_paid) VALUES (?1, ?2, "
                      "'occupied', '2026-01-01T00:00:00+00:00', ?3)",
                      t, std::to_string(t), t == 1 ? 40.0 : 0.0));
    }
    // The rows become sessions 1 to 6 in this order, and the test uses those ids. A null closed_at
    // marks an open bill. The year 2020 puts bill 2 before the day the test opens, while 2999 puts
    // bills 3 and 5 after it, so that bill 3 is refused for the other bill at its table and not
    // for an earlier Z.
    const struct {
        int table;
        const char* status;
        const char* closed_at;
        double total;
    } bills[] = {
        {1, "open", nullptr, 100},
        {2, "closed", "2020-01-01T10:00:00+00:00", 50},
        {3, "closed", "2999-01-01T10:00:00+00:00", 50},
        {3, "open", nullptr, 20},
        {4, "closed", "2999-01-01T10:00:00+00:00", 50},
        {5, "open", nullptr, 80},
    };
    for (const auto& b : bills) {
        // An open bill gets NULL for both its closing time and its payment method.
        ASSERT_TRUE(
            c.execute("INSERT INTO sessions (table_id, table_no, status, opened_at, closed_at, subtotal, total, "
                      "payment_method) VALUES (?1, ?2, ?3, '2020-01-01T09:00:00+00:00', ?4, ?5, ?5, ?6)",
                      b.table, std::to_string(b.table), b.status,
                      b.closed_at ? std::optional<std::string>(b.closed_at) : std::nullopt, b.total,
                      b.closed_at ? std::optional<std::string>("nakit") : std::nullopt));
        // The session id is kept now because the next insert changes last_insert_rowid. The item
        // insert further down relies on that change: it reads the id of the order just written, so
        // no other insert may come between them.
        const auto session = c.last_insert_rowid();
        ASSERT_TRUE(
            c.execute("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, "
                      "status, subtotal, total, created_at) VALUES (?1, ?2, ?1, 'A-1', 'sent', ?3, ?3, "
                      "'2020-01-01T09:05:00+00:00')",
                      session, b.table, b.total));
        ASSERT_TRUE(
            c.execute("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total) "
                      "VALUES (?1, 'Köfte', 1, ?2, ?2)",
                      c.last_insert_rowid(), b.total));
        // Closed bills get a cash payment over their full total, but no outbox row is written for
        // the close. That is the state bill 5 needs in the test.
        if (b.closed_at) {
            ASSERT_TRUE(
                c.execute("INSERT INTO session_payments (session_local_id, method, amount, created_at, "
                          "settled_day) VALUES (?1, 'nakit', ?2, ?3, '2020-01-01')",
                          session, b.total, b.closed_at));
        }
    }
}

// The calls depend on their order: the first write-off has to come before the day is opened, and
// bill 1 has to be written off before it can be reopened.
TEST(BillUndoIpc, WriteOffReopenAndCorrectThroughTheProgram) {
    TempHome home;
    const auto data = home.path() / ".config/Tavolin/Vodadez/config";
    std::filesystem::create_directories(data);
    {
        auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
        ASSERT_TRUE(db) << db.error().full();
        db->with_unit([](tavolin::store::Connection& c) { write_bills(c); });
    }

    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    // The reason given is valid, so the closed day alone causes this refusal.
    EXPECT_EQ(program.invoke("pos_write_off_session", {{"sessionId", 1}, {"reason", "kaçtı"}}).dump(),
              R"x({"err":"POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)"})x");
    ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));

    // A reason made only of blanks counts as none.
    EXPECT_EQ(program.invoke("pos_write_off_session", {{"sessionId", 1}, {"reason", " "}}).dump(),
              R"x({"err":"kayba yazma gerekçesi zorunlu"})x");
    // The total stays at the full 100.00; what was collected and what was lost are split only in
    // the outbox payload checked at the end.
    const auto written_off = program.invoke("pos_write_off_session", {{"sessionId", 1}, {"reason", "kaçtı"}});
    ASSERT_TRUE(written_off.contains("ok")) << written_off.dump();
    EXPECT_EQ(written_off["ok"]["status"], "written_off");
    EXPECT_EQ(written_off["ok"]["total"], 100.0);

    // Bill 2 was closed before the current day, bill 3 shares table 3 with the open bill 4, and
    // 999 does not exist.
    const auto refusals = {
        std::make_pair(2, "bu adisyon önceki bir Z'de kapandı — önce o Z'yi geri açın"),
        std::make_pair(3, "masada başka açık adisyon var — önce onu kapatın"),
        std::make_pair(999, "adisyon bulunamadi: 999"),
    };
    for (const auto& [session, text] : refusals) {
        EXPECT_EQ(program.invoke("pos_reopen_session", {{"sessionId", session}, {"reason", "hata"}}),
                  nlohmann::json({{"err", text}}));
    }
    // Table 1 has no other open bill, so the reopen goes through. It counts up reopen_rev and
    // restores the 40.00 to the table.
    const auto reopened = program.invoke("pos_reopen_session", {{"sessionId", 1}, {"reason", "geri geldi"}});
    ASSERT_TRUE(reopened.contains("ok")) << reopened.dump();
    EXPECT_EQ(reopened["ok"]["status"], "open");
    EXPECT_EQ(reopened["ok"]["reopen_rev"], 1);
    EXPECT_EQ(reopened["ok"]["online_paid"], 40.0) << "the QR money is back on the table";

    // Bill 5 is closed but has no close row in the outbox. The correction works on that pending
    // row, so without one the answer is the same as if the cloud had already processed the close.
    EXPECT_EQ(program.invoke("pos_change_session_payment", {{"sessionId", 5}, {"newMethod", "kart"}}),
              nlohmann::json({{"err",
                               "Kapanış buluta işlendi — ödeme tipini düzeltmek için adisyonu geri açıp yeniden "
                               "kapatın."}}));
    // An error that mentions the printer (yazici) is accepted too, since the bill may be closed
    // even though its receipt could not be printed. The correction below only succeeds on a closed
    // bill, and so confirms it.
    const auto closed =
        program.invoke("pos_close_session", {{"sessionId", 6}, {"serviceCharge", 0}, {"paymentMethod", "nakit"}});
    ASSERT_TRUE(closed.contains("ok") || closed.dump().find("yazici") != std::string::npos) << closed.dump();
    // Changing to an account sale (cari) is refused on a closed bill; the text names the three
    // methods allowed and points to reopening.
    EXPECT_EQ(program.invoke("pos_change_session_payment", {{"sessionId", 6}, {"newMethod", "cari"}}),
              nlohmann::json({{"err", "düzeltilecek yöntem nakit|kart|meal_card olmalı (cari için geri açın)"}}));
    const auto corrected = program.invoke("pos_change_session_payment", {{"sessionId", 6}, {"newMethod", "kart"}});
    ASSERT_TRUE(corrected.contains("ok")) << corrected.dump();
    EXPECT_EQ(corrected["ok"]["status"], "closed");

    ASSERT_TRUE(program.stop(SIGTERM).has_value());
    auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    // Only rows not yet synced are read, in the order they were queued. Three rows for three
    // successful actions show that the refused calls queued nothing and that the payment
    // correction added no fourth.
    auto outbox = db->with_unit([](tavolin::store::Connection& c) {
        return c.query_rows<std::int64_t, std::string, std::string>(
            "SELECT entity_local_id, operation, payload_json FROM sync_queue WHERE operation IN "
            "('session.write_off', 'session.reopen', 'session.close') AND synced_at IS NULL ORDER BY id");
    });
    ASSERT_TRUE(outbox) << outbox.error().full();
    ASSERT_EQ(outbox->size(), 3u);
    const auto& [w_id, w_op, w_payload] = (*outbox)[0];
    EXPECT_EQ(w_op, "session.write_off");
    const auto write_off = nlohmann::json::parse(w_payload);
    // Of the 100.00 total, the 40.00 paid by QR counts as collected, which leaves 100 - 40 = 60 as
    // the loss.
    EXPECT_EQ(write_off["collected"], 40.0);
    EXPECT_EQ(write_off["loss"], 60.0);
    EXPECT_EQ(write_off["reason"], "kaçtı");
    EXPECT_EQ(std::get<1>((*outbox)[1]), "session.reopen");
    EXPECT_EQ(nlohmann::json::parse(std::get<2>((*outbox)[1]))["rev"], 1);
    EXPECT_EQ(std::get<0>((*outbox)[2]), 6);
    EXPECT_EQ(std::get<1>((*outbox)[2]), "session.close");
    // The bill was closed with nakit, yet its close row says kart: the correction rewrote the
    // waiting row in place.
    EXPECT_EQ(nlohmann::json::parse(std::get<2>((*outbox)[2]))["payment_breakdown"][0]["method"], "kart");
}

}  // namespace
