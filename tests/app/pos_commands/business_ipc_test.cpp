// The business commands over loopback from the running program, as the user interface's business store calls them.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// No database is written beforehand, only its directory is created, so the program starts with a
// new one that holds the single seeded business with code A.
TEST(BusinessIpc, TheStoreReadsAndANewBusinessMakesTheDeviceMulti) {
    TempHome home;
    std::filesystem::create_directories(home.path() / ".config/Tavolin/Vodadez/config");
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();

    const auto list = program.invoke("pos_business_list", {{"includeInactive", false}});
    ASSERT_TRUE(list.contains("ok")) << list.dump();
    ASSERT_EQ(list["ok"].size(), 1u);
    EXPECT_EQ(list["ok"][0]["short_code"], "A");
    // The whole answer is compared as text, so the value has to be a real boolean and not 0 or 1.
    EXPECT_EQ(program.invoke("pos_business_is_multi").dump(), R"({"ok":false})");

    // No staff on the device: no login needed.
    const auto made =
        program.invoke("pos_business_create", {{"name", "Tatlıcı"}, {"shortCode", "T"}, {"color", "#C0FFEE"}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    // The new business is placed after the seeded one, and as the second active business it turns
    // the device multi.
    EXPECT_EQ(made["ok"]["sort_order"], 1);
    EXPECT_EQ(program.invoke("pos_business_is_multi").dump(), R"({"ok":true})");
    // Only the ids 1 and 2 can exist here, so 9 reaches the lookup and fails there.
    EXPECT_EQ(program.invoke("pos_business_set_printer", {{"id", 9}, {"target", "bar"}}).dump(),
              R"({"err":"işletme bulunamadı: 9"})");
    ASSERT_TRUE(program.stop(SIGTERM).has_value());
}

}  // namespace
