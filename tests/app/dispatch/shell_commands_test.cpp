/*
 * Asks updater_active for its answer under a series of JSON configurations. The answer is false
 * only where plugins.updater.active is the boolean false; other types, missing members and wrong
 * shapes all give true. Each case builds its own Runtime, App and Dispatcher, since the
 * configuration is handed to the App when it is constructed.
 */
#include "app/dispatch/shell_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dispatch/dispatcher.hpp"

namespace tavolin::app {
namespace {

using nlohmann::json;

TEST(UpdaterActive, OnlyAJsonBooleanCounts) {
    struct Case {
        const char* what;
        json config;
        bool expected;
    };
    // The text "false", 0 and null are not booleans, so they do not switch the updater off. The
    // path may also break off at any level, down to a document that is not an object.
    std::vector<Case> cases = {
        {"this build's configuration", default_app_config(), true},
        {"active false", json::parse(R"({"plugins":{"updater":{"active":false}}})"), false},
        {"active true", json::parse(R"({"plugins":{"updater":{"active":true}}})"), true},
        {"active as the text false", json::parse(R"({"plugins":{"updater":{"active":"false"}}})"), true},
        {"active as 0", json::parse(R"({"plugins":{"updater":{"active":0}}})"), true},
        {"active null", json::parse(R"({"plugins":{"updater":{"active":null}}})"), true},
        {"no active member", json::parse(R"({"plugins":{"updater":{"endpoints":[]}}})"), true},
        {"updater not an object", json::parse(R"({"plugins":{"updater":false}})"), true},
        {"no updater entry", json::parse(R"({"plugins":{"shell":{}}})"), true},
        {"no plugins", json::object(), true},
        {"not an object", json::array(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Runtime runtime(RuntimeOptions{.workers = 1, .blocking_threads = 1});
        App app(runtime, c.config);
        CommandTable table;
        register_shell_commands(table);
        Dispatcher dispatcher(app, std::move(table));

        std::vector<CommandAnswer> answers;
        // The callback writes to a local vector without a lock, which works because this command
        // replies on the calling thread.
        ASSERT_TRUE(dispatcher.dispatch("updater_active", json::object(),
                                        [&](CommandAnswer a) { answers.push_back(std::move(a)); }));
        // Answered on this thread, before dispatch returned.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], CommandAnswer(json(c.expected)));
    }
}

}  // namespace
}  // namespace tavolin::app
