// The lock screen over loopback from the running program, on a device whose one manager was created beforehand.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/pos/staff/staff.hpp"
#include "core/pos/store/open.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// Checks the same lock as the in-process throttle test, but on the program's own clock, so the
// test stays inside the 30 seconds and never waits for their end.
TEST(StaffIpc, WrongPinsThrottleAndTheRightPinLogsIn) {
    TempHome home;
    // This has to be the directory the program uses below its home; otherwise it would start on a
    // different database, without the manager.
    const auto data = home.path() / ".config/Tavolin/Vodadez/config";
    std::filesystem::create_directories(data);
    std::int64_t manager = 0;
    {
        // The connection lives only in this block, so it is closed before the program opens the
        // same file.
        auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
        ASSERT_TRUE(db) << db.error().full();
        auto hash = tavolin::staff::hash_pin("2468");
        ASSERT_TRUE(hash);
        auto made = db->with_unit([&](tavolin::store::Connection& c) -> tavolin::Status {
            auto s = c.execute(
                "INSERT INTO staff (name, pin_hash, role, is_active, created_at) "
                "VALUES ('Müdür', ?1, 'yonetici', 1, '2026-01-01T00:00:00+00:00')",
                *hash);
            // Read on the same connection right after the insert, before another insert could
            // change it. If the insert failed, the returned status stops the test below.
            manager = c.last_insert_rowid();
            return s;
        });
        ASSERT_TRUE(made) << made.error().full();
    }

    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();

    EXPECT_EQ(program.invoke("pos_pin_required").dump(), R"({"ok":true})");
    EXPECT_EQ(program.invoke("pos_staff_active").dump(), R"({"ok":null})");

    const auto in = program.invoke("pos_staff_login", {{"staffId", manager}, {"pin", "2468"}});
    ASSERT_TRUE(in.contains("ok")) << in.dump();
    EXPECT_EQ(in["ok"]["id"], manager);
    EXPECT_EQ(in["ok"]["role"], "yonetici");
    EXPECT_FALSE(in["ok"].contains("pin_hash"));
    EXPECT_EQ(program.invoke("pos_staff_active")["ok"]["name"], "Müdür");
    // Locking first leaves nobody logged in, so the null at the end shows that none of the six
    // refused tries got in.
    EXPECT_EQ(program.invoke("pos_staff_lock").dump(), R"({"ok":null})");

    for (int i = 1; i <= 5; ++i) {
        const auto wrong = program.invoke("pos_staff_login", {{"staffId", manager}, {"pin", "0000"}});
        EXPECT_EQ(wrong.dump(), i < 5 ? R"({"err":"POS_ERR:WRONG_PIN:PIN hatalı"})"
                                      : R"({"err":"POS_ERR:PIN_THROTTLED:çok fazla hatalı deneme — 30 sn kilitlendi"})")
            << i;
    }
    EXPECT_EQ(program.invoke("pos_staff_login", {{"staffId", manager}, {"pin", "2468"}}).dump(),
              R"({"err":"POS_ERR:PIN_THROTTLED:çok fazla hatalı deneme — 30 sn bekleyin"})")
        << "the sixth try inside the window, even with the right PIN";
    EXPECT_EQ(program.invoke("pos_staff_active").dump(), R"({"ok":null})");
}

}  // namespace
