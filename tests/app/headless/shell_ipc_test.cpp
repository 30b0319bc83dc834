// The shell's own facilities as the page meets them: POST /ipc/shell/<facility> on the real headless program.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <string>

#include "tests/support/headless_process.hpp"
#include "tests/support/update_packages.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;
using json = nlohmann::json;

// Posts one facility call with the program's token and returns the parsed answer, whatever its
// HTTP status. A failed request comes back as a transport object, which equals none of the
// expected ok or err objects, so the comparison fails and shows the reason.
json shell(const HeadlessProcess& program, const std::string& facility, const json& args = json::object()) {
    httplib::Client client("127.0.0.1", program.port());
    client.set_read_timeout(60, 0);
    const httplib::Headers headers{{"Authorization", "Bearer " + program.token()}};
    auto res = client.Post("/ipc/shell/" + facility, headers, args.dump(), "application/json");
    if (!res) return {{"transport", httplib::to_string(res.error())}};
    return json::parse(res->body);
}

TEST(ShellIpcTest, FacilitiesAnswerLikeCommandsWithoutADesktop) {
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path(), {{"TAVOLIN_UPDATE_URL", ""}});
    ASSERT_TRUE(program.wait_ready()) << program.line();

    EXPECT_EQ(shell(program, "app/version"), json({{"ok", "0.9.2"}}));
    // No window can be shown here, and the caller learns that from an err text instead of waiting
    // for a choice.
    EXPECT_EQ(shell(program, "dialog/open", {{"title", "Yedek seç"}, {"filters", json::array()}}),
              json({{"err", "dosya seçme penceresi yok"}}));
    // The opener's rules hold; nothing is started without a desktop.
    EXPECT_EQ(shell(program, "open/url", {{"url", "https://example.com/"}}), json({{"ok", nullptr}}));
    // The address is judged even though nothing would be opened: a script address and a local file
    // are refused where https passed.
    EXPECT_TRUE(shell(program, "open/url", {{"url", "javascript:alert(1)"}}).contains("err"));
    EXPECT_TRUE(shell(program, "open/url", {{"url", "file:///etc/passwd"}}).contains("err"));
    EXPECT_EQ(shell(program, "open/path", {{"path", program.data_dir().string()}}), json({{"ok", nullptr}}));
    EXPECT_TRUE(shell(program, "open/path", {{"path", "/etc"}}).contains("err"));
    // Four steps above the data folder, yet spelled with that folder in front, so comparing only
    // the beginning of the path would let it through.
    EXPECT_TRUE(shell(program, "open/path", {{"path", (program.data_dir() / "../../../..").string()}}).contains("err"));
    EXPECT_EQ(shell(program, "nope"), json({{"err", "kabuk işlevi yok: nope"}}));

    // No feed host in this build: no update.
    EXPECT_EQ(shell(program, "updater/check"), json({{"ok", nullptr}}));
    ASSERT_TRUE(program.stop(SIGTERM));
}

TEST(ShellIpcTest, UpdaterChecksTheFakeFeedAndABuildFolderRefusesToInstall) {
    // Declared before the program, so the feed is still there until the program has been
    // destroyed.
    tavolin::testing::FakeUpdateFeed feed;
    const tavolin::testing::UpdateSigner signer;
    // 0.9.2 is what the program reports as its own version and 0.9.3 is the offer; both return in
    // the answer to the check.
    feed.offer("0.9.2", "0.9.3", tavolin::testing::make_version_package("0.9.3", "tavolin-headless"), signer);
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path(), {{"TAVOLIN_UPDATE_URL", feed.base_url()}});
    ASSERT_TRUE(program.wait_ready()) << program.line();

    EXPECT_EQ(shell(program, "updater/check"),
              json({{"ok", {{"version", "0.9.3"}, {"currentVersion", "0.9.2"}, {"notes", "Yeni sürüm 0.9.3"}}}}));
    EXPECT_EQ(shell(program, "updater/install", {{"version", "0.9.3"}}),
              json({{"err", "Bu kurulum uygulama içinden güncellenemez — yeni sürümü kurduğunuz yoldan yükleyin."}}));
    // The refused install leaves no download behind. The exists test comes first because is_empty
    // throws on a missing folder.
    EXPECT_TRUE(!std::filesystem::exists(home.path() / ".cache/com.tavolin.vodadez/updates") ||
                std::filesystem::is_empty(home.path() / ".cache/com.tavolin.vodadez/updates"));

    // The path ends in the running version. A 204 means there is nothing newer and becomes ok with
    // null, not an err.
    feed.set("/dozadid/updates/linux/x86_64/0.9.2", 204, "");
    EXPECT_EQ(shell(program, "updater/check"), json({{"ok", nullptr}}));
    // An offer with a version and nothing else is incomplete, so the check answers err rather than
    // hand it on.
    feed.set("/dozadid/updates/linux/x86_64/0.9.2", 200, R"({"version":"0.9.3"})", "application/json");
    EXPECT_TRUE(shell(program, "updater/check").contains("err"));
    ASSERT_TRUE(program.stop(SIGTERM));
}

}  // namespace
