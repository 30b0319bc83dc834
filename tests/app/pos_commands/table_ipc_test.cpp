// A table's bill over loopback from the running program: table 5 (a fixture row, as the cloud's pull would write
// it) is opened once and read back, and its one outbox row is in the file after the program stopped.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "core/pos/store/open.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

TEST(TableIpc, OpensTableFiveOnceAndReadsTheBillBack) {
    TempHome home;
    const auto data = home.path() / ".config/Tavolin/Vodadez/config";
    // The directories are made by hand because the row must be in the file before the program's
    // first start.
    std::filesystem::create_directories(data);
    {
        // The connection lives only in this block, so the row is committed and the file closed
        // before the program opens the same database.
        auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
        ASSERT_TRUE(db) << db.error().full();
        auto made = db->with_unit([](tavolin::store::Connection& c) {
            return c.execute(
                "INSERT INTO tables (id, table_no, label, capacity, sort_order, updated_at) "
                "VALUES (5, '5', 'Teras', 4, 1, '2026-01-01T00:00:00+00:00')");
        });
        ASSERT_TRUE(made) << made.error().full();
    }

    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();

    // The same arguments succeed a few lines below, so the closed day alone causes this refusal,
    // and it leaves no bill that the later opening could find.
    EXPECT_EQ(program.invoke("pos_open_session", {{"tableId", 5}, {"guestCount", 2}}).dump(),
              R"x({"err":"POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)"})x");
    ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));

    const auto opened = program.invoke("pos_open_session", {{"tableId", 5}, {"guestCount", 2}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    const auto& bill = opened["ok"];
    EXPECT_EQ(bill["table_id"], 5);
    EXPECT_EQ(bill["table_no"], "5");
    EXPECT_EQ(bill["table_label"], "Teras");
    EXPECT_EQ(bill["status"], "open");
    EXPECT_EQ(bill["guest_count"], 2);
    // A second opening answers with the bill already there: the guest count stays 2 although 6 is
    // asked for, and the whole object must match, not just the id.
    EXPECT_EQ(program.invoke("pos_open_session", {{"tableId", 5}, {"guestCount", 6}})["ok"], bill);
    EXPECT_EQ(program.invoke("pos_get_session", {{"sessionId", bill["local_id"]}})["ok"], bill);

    const auto floor = program.invoke("pos_list_tables");
    ASSERT_TRUE(floor.contains("ok")) << floor.dump();
    ASSERT_EQ(floor["ok"].size(), 1u);
    EXPECT_EQ(floor["ok"][0]["status"], "occupied");
    EXPECT_EQ(floor["ok"][0]["open_session_id"], bill["local_id"]);
    EXPECT_EQ(floor["ok"][0]["open_since"], bill["opened_at"]);

    ASSERT_TRUE(program.stop(SIGTERM).has_value());
    auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    auto rows = db->with_unit([](tavolin::store::Connection& c) {
        return c.query_value<std::string>(
            "SELECT group_concat(idempotency_key || '|' || payload_json, ';') FROM sync_queue "
            "WHERE operation = 'session.create'");
    });
    // Two layers are checked: the query itself, and its value, since group_concat over no rows
    // gives NULL and so an empty optional.
    ASSERT_TRUE(rows && *rows) << (rows ? "no rows" : rows.error().full());
    // A second queued row would add another key after a ';', so the exact match also proves that
    // opening twice queued once. The program runs on its own clock, so opened_at is taken from the
    // bill; dump() supplies the quotes around it.
    EXPECT_EQ(**rows,
              "session.create:1|{\"guest_count\":2,\"idempotency_key\":\"session.create:1\",\"local_session_id\":1,"
              "\"opened_at\":" +
                  bill["opened_at"].dump() + ",\"table_id\":5,\"table_no\":\"5\"}");
}

}  // namespace
