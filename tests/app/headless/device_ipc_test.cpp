// The device configuration commands as the user interface meets them: over loopback, on a fresh private home.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "core/config/paths.hpp"
#include "core/config/token_store.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

TEST(DeviceIpcTest, FreshDeviceSavesAndReadsItsConfigurationWithoutTheToken) {
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();

    EXPECT_EQ(program.invoke("has_config"), nlohmann::ordered_json({{"ok", false}}));

    // A token in the argument is never taken: only pairing stores one.
    const nlohmann::json saved = {
        {"api_base", "https://bulut.example"}, {"printer", {{"type", "dry_run"}}}, {"device_token", "gizli-jeton"}};
    const auto save = program.invoke("save_config", {{"newConfig", saved}});
    ASSERT_TRUE(save.contains("ok")) << save.dump();
    EXPECT_EQ(program.invoke("has_config"), nlohmann::ordered_json({{"ok", false}}));

    const auto got = program.invoke("get_config");
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    const auto& config = got["ok"];
    EXPECT_EQ(config["api_base"], "https://bulut.example");
    EXPECT_EQ(config.size(), 11u) << config.dump();
    EXPECT_FALSE(config.contains("device_token"));
    EXPECT_EQ(got.dump().find("gizli-jeton"), std::string::npos);

    // As pairing would: with no session bus the token goes to the fallback file, readable by the owner only,
    // and the running program finds it there.
    tavolin::config::DataFolders folders(
        tavolin::platform::UserFolders{home.path() / ".config", home.path() / ".local/share", home.path()});
    tavolin::config::DeviceTokenStore tokens(folders, nullptr);
    ASSERT_EQ(tokens.store_device_token("cihaz-jetonu"), tavolin::config::TokenStored::fallback_file);
    struct stat st {};
    ASSERT_EQ(::stat((program.data_dir() / "device_token.secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(program.data_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(program.invoke("has_config"), nlohmann::ordered_json({{"ok", true}}));
    EXPECT_EQ(program.invoke("get_config").dump().find("cihaz-jetonu"), std::string::npos);

    const auto logs = program.invoke("get_recent_logs");
    ASSERT_TRUE(logs.contains("ok")) << logs.dump();
    ASSERT_TRUE(logs["ok"].is_array());
    EXPECT_FALSE(logs["ok"].empty()) << "the start-up entries are in the buffer";
    EXPECT_EQ(logs.dump().find("gizli-jeton"), std::string::npos);

    ASSERT_TRUE(program.stop(SIGTERM));
}

}  // namespace
