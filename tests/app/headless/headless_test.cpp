// Starts the built program the way a test harness would and talks to it over loopback.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/headless_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// The parameter is the signal that ends the program, so the whole run from start to stop is
// repeated for each signal listed in the suite at the bottom.
class HeadlessTest : public ::testing::TestWithParam<int> {
protected:
    // Built before the test body and destroyed after it, so the home directory outlasts the
    // program that runs in it.
    TempHome home_;
};

TEST_P(HeadlessTest, PrintsItsAddressAnswersCommandsAndStopsCleanlyOnSignal) {
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home_.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();

    const fs::path folder = program.data_dir();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits that stat puts in st_mode: a folder's 040700 compares as
    // 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "ui-address").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream file(folder / "ui-address");
    std::string written;
    std::getline(file, written);
    EXPECT_EQ(written, program.address());

    EXPECT_EQ(program.invoke("updater_active"), nlohmann::ordered_json({{"ok", true}}));
    const auto unknown = program.invoke("updater_activ");
    ASSERT_TRUE(unknown.contains("err")) << unknown.dump();
    EXPECT_NE(unknown["err"].get<std::string>().find("updater_activ"), std::string::npos);

    // No Authorization header here: the very command that answered ok above is now refused, so the
    // missing token is the reason.
    httplib::Client stranger("127.0.0.1", program.port());
    auto refused = stranger.Post("/ipc/invoke/updater_active", "{}", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);

    // WIFEXITED tells an exit of the program's own from death by the signal, which is what an
    // unhandled signal would cause.
    const auto status = program.stop(GetParam());
    ASSERT_TRUE(status) << "still running after the signal";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    // The token was printed once and nowhere else.
    EXPECT_EQ(program.read_rest_of_stdout(5s), "");
    EXPECT_EQ(program.read_stderr(5s).find(program.token()), std::string::npos);
}

// The web view's local storage belongs to the page's origin: a restart keeps the address when it can.
TEST(HeadlessRestart, ASecondStartTakesThePortOfTheFirst) {
    TempHome home;
    int first_port = 0;
    {
        HeadlessProcess first(TAVOLIN_HEADLESS_PATH, home.path());
        ASSERT_TRUE(first.wait_ready()) << first.line();
        first_port = first.port();
        // The first program must be gone before the second starts, or its port would still be
        // taken.
        ASSERT_TRUE(first.stop(SIGTERM));
    }
    HeadlessProcess second(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(second.wait_ready()) << second.line();
    EXPECT_EQ(second.port(), first_port);
    ASSERT_TRUE(second.stop(SIGTERM));
}

// SIGHUP: the terminal it was started from closed.
INSTANTIATE_TEST_SUITE_P(Signals, HeadlessTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto& info) {
    // Without these names gtest would number the cases. A signal added to the list needs its own
    // branch, since it would otherwise be a second sighup and gtest refuses duplicate names.
    return info.param == SIGTERM ? "sigterm" : info.param == SIGINT ? "sigint" : "sighup";
});

}  // namespace
