// The sync state as the user interface receives it: over loopback from the running program, on a fresh device.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// Expects the same members as the in-process test, now wrapped in "ok", so the order must also
// survive the trip over loopback. The new temporary home gives an empty queue and no earlier pass.
TEST(SyncIpc, SyncStateOfAFreshDeviceHasEveryMemberInOrder) {
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();

    const auto answer = program.invoke("pos_sync_state");
    EXPECT_EQ(answer.dump(),
              R"({"ok":{"pending":0,"dead":0,"dead_other":0,"pending_financial":0,"online":false,)"
              R"("last_sync_at":null,"last_error":null,"blocked":0,"blocked_reason":null,"last_error_code":null,)"
              R"("clock_skew_seconds":null}})");
}

}  // namespace

namespace {

TEST(SettingsIpc, FreshDeviceDefaultsRoundTripAndARefusedSaveChangesNothing) {
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();

    const auto fresh = program.invoke("pos_get_settings");
    ASSERT_TRUE(fresh.contains("ok")) << fresh.dump();
    // The count pins the full set of settings, so adding or removing one means changing this
    // number.
    ASSERT_EQ(fresh["ok"].size(), 30u);

    auto changed = fresh["ok"];
    // The mode change is acceptable by itself, as the later save shows, but it travels with a
    // refused fiscal_mode. Reading back the fresh settings proves that nothing was saved in part.
    changed["pos_mode"] = "masa";
    changed["fiscal_mode"] = "FILE";
    const auto refused = program.invoke("pos_set_settings", {{"input", changed}});
    ASSERT_TRUE(refused.contains("err")) << refused.dump();
    EXPECT_EQ(program.invoke("pos_get_settings"), fresh);

    // Only the refused value changes; pos_mode is still "masa" from above.
    changed["fiscal_mode"] = "off";
    const auto saved = program.invoke("pos_set_settings", {{"input", changed}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    EXPECT_EQ(saved["ok"]["pos_mode"], "masa");
    EXPECT_EQ(program.invoke("pos_get_settings"), saved);
}

}  // namespace
