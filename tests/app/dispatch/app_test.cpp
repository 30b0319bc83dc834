/*
 * Checks the app's shared state and its event outlet. The state keeps one shared object per exact
 * type, answers null for a type nobody has put, and lets a later put replace the earlier one.
 * Events go to an emitter that is set after the app is built.
 */
#include "app/dispatch/app.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavolin::app {
namespace {

struct Store {
    int id = 0;
};
struct Agent {
    std::string name;
};
struct SpecialStore : Store {};

TEST(AppState, OneValuePerExactType) {
    AppState state;
    EXPECT_EQ(state.get<Store>(), nullptr);
    state.put(std::make_shared<Store>(Store{1}));
    state.put(std::make_shared<Agent>(Agent{"yazıcı"}));
    ASSERT_NE(state.get<Store>(), nullptr);
    EXPECT_EQ(state.get<Store>()->id, 1);
    EXPECT_EQ(state.get<Agent>()->name, "yazıcı");
    // Looked up by the type it was put as, not by a base or derived type.
    state.put(std::make_shared<SpecialStore>());
    // A SpecialStore has id 0, so 1 here shows that the put above did not overwrite the Store
    // entry.
    EXPECT_EQ(state.get<Store>()->id, 1);
    state.put(std::make_shared<Store>(Store{2}));
    EXPECT_EQ(state.get<Store>()->id, 2);
}

TEST(App, EventsReachTheEmitterOncePluggedIn) {
    Runtime runtime(RuntimeOptions{.workers = 1, .blocking_threads = 1});
    App app(runtime);
    app.emit("agent:status-changed", {{"running", true}});  // nobody listens yet: dropped
    std::vector<std::pair<std::string, nlohmann::json>> seen;
    app.set_event_emitter(
        [&](std::string_view event, const nlohmann::json& payload) { seen.emplace_back(std::string(event), payload); });
    app.emit("agent:status-changed", {{"running", false}});
    // One entry, not two: setting the emitter does not replay the event sent before it.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "agent:status-changed");
    EXPECT_EQ(seen[0].second, (nlohmann::json{{"running", false}}));
    EXPECT_EQ(app.config(), default_app_config());
    EXPECT_EQ(app.config()["plugins"]["updater"]["active"], true);
}

}  // namespace
}  // namespace tavolin::app
