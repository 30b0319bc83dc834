// Cash movements, cross-day refunds and corrections over loopback from the running program: a retry key across a
// restart with the day closed in between, the lock guard, and the exact texts of both cross-day rows.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/app/pos_commands/staff_rows.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// Opens the database for one query and reads a single text value. A failed open, a failed query or
// a missing row marks the test as failed and gives "", so the caller goes on to its own
// comparison.
std::string query(const std::filesystem::path& db_path, const std::string& sql) {
    auto db = tavolin::store::open_pos_db(db_path);
    EXPECT_TRUE(db) << db.error().full();
    if (!db) return "";
    // The result has two layers: an error if the query failed, else an optional that is empty when
    // no row came back. The message below tells the two apart.
    auto v = db->with_unit([&](tavolin::store::Connection& c) { return c.query_value<std::string>(sql); });
    EXPECT_TRUE(v && *v) << (v ? "no row" : v.error().full());
    return v && *v ? **v : "";
}

// The ASSERTs here end this helper, not the test that called it, though the test still fails.
void exec(const std::filesystem::path& db_path, const std::string& sql) {
    auto db = tavolin::store::open_pos_db(db_path);
    ASSERT_TRUE(db) << db.error().full();
    auto s = db->with_unit([&](tavolin::store::Connection& c) { return c.exec(sql); });
    ASSERT_TRUE(s) << s.error().full();
}

TEST(CashIpc, OneKeyOneMovementAcrossARestartAndTheCrossDayTexts) {
    TempHome home;
    // Day 1 is closed and can be referred to by the cross-day commands. Day 2 is open and receives
    // the movements until it is closed between the two runs.
    ASSERT_EQ(tavolin::test::seed_staff(
                  TAVOLIN_HEADLESS_PATH, home.path(),
                  "INSERT INTO day_sessions (id, z_no, opened_at, closed_at) "
                  "VALUES (1, 12, '2026-02-28T06:00:00+00:00', '2026-02-28T22:00:00+00:00'); "
                  "INSERT INTO day_sessions (id, z_no, opened_at) VALUES (2, 13, '2026-03-01T06:00:00+00:00')"),
              2);
    // Kept outside both runs so that the same key goes out with the same content. A different
    // amount under m-1 would be a conflict and not a retry.
    const nlohmann::json move = {
        {"kind", "paid_in"}, {"amount", 100}, {"reason", "kasa_takviye"}, {"note", nullptr}, {"idemUid", "m-1"}};
    // Known only once the program is up, but needed after it has stopped.
    std::filesystem::path db_path;
    {
        // The process lives in this block, so it has ended before the database is opened directly
        // below.
        HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
        ASSERT_TRUE(program.wait_ready()) << program.line();
        db_path = program.data_dir() / "sorvata_pos.db";

        // Locked screen: the guard answers before the commands run.
        const std::string locked = R"({"err":"Ekran kilitli. Devam etmek için PIN ile giriş yapın."})";
        // The request carries the same PIN that logs in below, and it is still refused: an
        // approver's PIN does not unlock the screen.
        EXPECT_EQ(program
                      .invoke("pos_cross_day_sale_refund", {{"refDayId", 1},
                                                            {"itemName", "Latte"},
                                                            {"amount", 10},
                                                            {"isCash", true},
                                                            {"approverPin", "2468"},
                                                            {"isTip", false}})
                      .dump(),
                  locked);
        EXPECT_EQ(program.invoke("pos_cross_day_cash_correction", {{"refDayId", 1}, {"amountSigned", 10}}).dump(),
                  locked);

        ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", 1}, {"pin", "2468"}}).contains("ok"));
        EXPECT_EQ(program.invoke("pos_cash_movement_add", move).dump(), R"({"ok":1})");
        // A repeat within one run, to compare with the one after the restart.
        EXPECT_EQ(program.invoke("pos_cash_movement_add", move).dump(), R"({"ok":1})");
        EXPECT_EQ(program
                      .invoke("pos_cross_day_sale_refund", {{"refDayId", 1},
                                                            {"itemName", "Latte"},
                                                            {"amount", 45.5},
                                                            {"isCash", true},
                                                            {"note", "  iade "},
                                                            {"isTip", false},
                                                            {"idemUid", "r-1"}})
                      .dump(),
                  R"({"ok":1})");
        // Day 2 is still open in this run, so it cannot be the day referred to.
        EXPECT_EQ(program.invoke("pos_cross_day_cash_correction", {{"refDayId", 2}, {"amountSigned", 10}}).dump(),
                  R"({"err":"referans gün hâlâ açık — cross-gün düzeltme yalnız kapalı gün içindir"})");
        ASSERT_TRUE(program.stop(SIGTERM).has_value());
    }
    // Closes the day by SQL while no program is running, so the second run starts with no open
    // day.
    exec(db_path, "UPDATE day_sessions SET closed_at = '2026-03-01T22:00:00+00:00' WHERE id = 2");
    {
        HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
        ASSERT_TRUE(program.wait_ready()) << program.line();
        // The login of the first run does not carry over, so the second has to log in again.
        ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", 1}, {"pin", "2468"}}).contains("ok"));
        // The key is found in the database, as nothing in memory survived the restart, and it is
        // answered ahead of the closed-day check.
        EXPECT_EQ(program.invoke("pos_cash_movement_add", move).dump(), R"({"ok":1})");
        nlohmann::json blank = move;
        blank["idemUid"] = " ";
        // A blank key is no key, so the same movement is treated as new and meets the closed day.
        EXPECT_EQ(program.invoke("pos_cash_movement_add", blank).dump(),
                  R"({"err":"gun kapali — kasa hareketi eklenemez"})");
        ASSERT_TRUE(program.stop(SIGTERM).has_value());
    }
    // Adding '' turns the count into text, which query() reads. Four sends of this movement, three
    // with the key and one with a blank, leave one row.
    EXPECT_EQ(query(db_path, "SELECT COUNT(*) || '' FROM cash_movements WHERE reason = 'kasa_takviye'"), "1");
    // The rows are joined by the key derived from the refund's, 'cross-day-refund-r-1'. The stored
    // amount is a plain 45.5, and paid_out makes it an outflow.
    EXPECT_EQ(query(db_path,
                    "SELECT r.note || ' | ' || m.note || ' | ' || m.kind || ' ' || m.amount || ' ' || m.reason "
                    "FROM cross_day_refunds r JOIN cash_movements m ON m.idem_uid = 'cross-day-refund-' || r.idem_uid"),
              "Z-12 gün iadesi: iade | Z-12 gün iadesi: iade | paid_out 45.5 cross_day_refund");
    EXPECT_EQ(query(db_path, "SELECT new_value FROM pos_audit_log WHERE action = 'cross_day_sale_refund'"),
              "-45.50 TL iade → bugün (nakit)");
}

}  // namespace
