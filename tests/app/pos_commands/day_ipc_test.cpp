// The business day over loopback from the running program: a fresh device has no day; opening gives Z 1 once.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "core/pos/store/open.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// Opens a day in the running program, then reads the outbox row it left behind from the file.
TEST(DayIpc, FreshDeviceOpensDayZ1OnceWithOneOutboxRow) {
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();

    EXPECT_EQ(program.invoke("pos_day_current").dump(), R"({"ok":null})");
    EXPECT_EQ(program.invoke("pos_day_list").dump(), R"({"ok":[]})");

    const auto opened = program.invoke("pos_day_open", {{"openingFloat", 150.5}, {"note", "   "}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    const auto& day = opened["ok"];
    EXPECT_EQ(day["id"], 1);
    EXPECT_EQ(day["z_no"], 1);
    EXPECT_EQ(day["opening_float"], 150.5);
    // A note of nothing but blanks is stored as null, not as an empty text.
    EXPECT_TRUE(day["note"].is_null());
    EXPECT_TRUE(day["closed_at"].is_null());
    EXPECT_EQ(program.invoke("pos_day_current")["ok"], day);

    EXPECT_EQ(program.invoke("pos_day_open", {{"openingFloat", 10}}).dump(),
              R"({"err":"zaten acik bir gun var — once mevcut gunu kapatin"})");

    // The program is stopped first, so the file is read after its last write.
    ASSERT_TRUE(program.stop(SIGTERM).has_value());
    auto db = tavolin::store::open_pos_db(program.data_dir() / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    // group_concat returns a single value: a second row would be joined on with ';' and break the
    // comparison below, and no row at all gives NULL, reported as "no rows".
    auto rows = db->with_unit([](tavolin::store::Connection& c) {
        return c.query_value<std::string>(
            "SELECT group_concat(entity_type || '|' || entity_local_id || '|' || idempotency_key || '|' || "
            "payload_json, ';') FROM sync_queue WHERE operation = 'day.open' AND synced_at IS NULL");
    });
    ASSERT_TRUE(rows && *rows) << (rows ? "no rows" : rows.error().full());
    // opened_at comes from the program's own clock, so the expected payload takes it from the
    // opening answer; dump() keeps the quotes around it.
    EXPECT_EQ(**rows, "day|1|day-open:1|{\"local_day_id\":1,\"opened_at\":" + day["opened_at"].dump() + ",\"z_no\":1}");
}

}  // namespace
