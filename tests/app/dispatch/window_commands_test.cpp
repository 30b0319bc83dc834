/*
 * Runs the window commands through a real dispatcher, first with no window registered and then
 * against a fake one. The commands look up a WindowControl in app.state(), so the fake's fields
 * show what reached the window, and the answers show what came back from it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/shell_commands.hpp"
#include "app/dispatch/window_control.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;

// A main window that records what the commands asked of it.
class FakeWindows final : public WindowControl {
public:
    Status close_splashscreen() override {
        ++shown;
        return {};
    }
    Result<bool> is_fullscreen() override {
        // Tests set `broken` to make the query fail; the other two methods ignore it.
        if (broken) return fail("xcb baglantisi yok");
        return fullscreen;
    }
    Status set_fullscreen(bool on) override {
        fullscreen = on;
        return {};
    }
    int shown = 0;
    bool fullscreen = false;
    bool broken = false;
};

CommandAnswer call(Dispatcher& dispatcher, const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    // Shared with the callback, so a reply that arrives after the 10 s limit still finds a live
    // promise.
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto future = promise->get_future();
    EXPECT_TRUE(dispatcher.dispatch(name, std::move(args), [promise](CommandAnswer a) { promise->set_value(a); }));
    if (future.wait_for(10s) != std::future_status::ready) return std::unexpected(std::string("no answer"));
    return future.get();
}

TEST(WindowCommands, WithoutAMainWindowEachCommandSaysSo) {
    Runtime runtime;
    App app(runtime);
    CommandTable table;
    register_shell_commands(table);
    Dispatcher dispatcher(app, std::move(table));
    for (const char* name : {"close_splashscreen", "is_fullscreen"}) {
        EXPECT_EQ(call(dispatcher, name), CommandAnswer(std::unexpected(std::string("ana pencere bulunamadi"))))
            << name;
    }
    EXPECT_EQ(call(dispatcher, "set_fullscreen", {{"on", true}}),
              CommandAnswer(std::unexpected(std::string("ana pencere bulunamadi"))));
    runtime.stop();
}

TEST(WindowCommands, TheyReachTheShellsWindows) {
    Runtime runtime;
    App app(runtime);
    auto windows = std::make_shared<FakeWindows>();
    // Registered under the interface type, because the commands ask for WindowControl and know
    // nothing of FakeWindows.
    app.state().put<WindowControl>(windows);
    CommandTable table;
    register_shell_commands(table);
    Dispatcher dispatcher(app, std::move(table));

    EXPECT_EQ(call(dispatcher, "close_splashscreen"), CommandAnswer(nullptr));
    // A second call is no error and reaches the window again, hence the count of 2.
    EXPECT_EQ(call(dispatcher, "close_splashscreen"), CommandAnswer(nullptr));
    EXPECT_EQ(windows->shown, 2);
    EXPECT_EQ(call(dispatcher, "is_fullscreen"), CommandAnswer(false));
    EXPECT_EQ(call(dispatcher, "set_fullscreen", {{"on", true}}), CommandAnswer(nullptr));
    EXPECT_EQ(call(dispatcher, "is_fullscreen"), CommandAnswer(true));
    // The text "evet" fails to decode as a bool, so the window is not called and stays in full
    // screen.
    EXPECT_FALSE(call(dispatcher, "set_fullscreen", {{"on", "evet"}}).has_value());
    EXPECT_TRUE(windows->fullscreen);
    windows->broken = true;
    // The window's own error becomes the answer unchanged.
    EXPECT_EQ(call(dispatcher, "is_fullscreen"), CommandAnswer(std::unexpected(std::string("xcb baglantisi yok"))));
    runtime.stop();
}

}  // namespace
}  // namespace tavolin::app
