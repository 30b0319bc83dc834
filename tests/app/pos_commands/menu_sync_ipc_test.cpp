// The head office's menu as the user interface meets it: the running program paired with the fake cloud, which
// serves the stand-in's seed menu, pulls the menu and its campaign, pushes a local menu change and sells with the
// pulled campaign.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/pos/staff/staff.hpp"
#include "core/pos/store/open.hpp"
#include "tests/app/pos_commands/staff_rows.hpp"
#include "tests/support/cloud_capabilities.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/headless_process.hpp"
#include "tests/support/paired_home.hpp"
#include "tools/cloud-sim/menu_model.hpp"

namespace {

using tavolin::test::Answer;
using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;
using Json = nlohmann::json;
using Answered = nlohmann::ordered_json;

constexpr char kMenuSync[] = "/api/v1/pos/menu/sync";

// Returns a pointer into the list that was passed in, so that list has to outlive the result. The
// first entry wins when names repeat, an entry without a name compares as empty text, and no match
// gives null, which callers check before they dereference.
const Answered* find_by_name(const Answered& list, std::string_view name) {
    for (const Answered& entry : list) {
        if (entry.value("name", "") == name) return &entry;
    }
    return nullptr;
}

// One pass through the whole exchange: pull until the menu is complete, compare it with the seed,
// change a price locally, sync until the change is taken, then place an order that the pulled
// campaign discounts. The steps build on each other: the order uses the id found in the pulled
// menu and the price set by the update.
TEST(MenuSyncIpc, ThePulledMenuReachesTheScreensAndALocalChangeGoesUp) {
    tavolin::test::FakeCloud cloud;
    const std::string base = cloud.start();
    ASSERT_FALSE(base.empty());
    tavolin::test::script_capabilities(cloud, {});
    // The bill opened further down names table 5, which this answer supplies; the test writes no
    // table into the database itself.
    cloud.script("GET", "/api/v1/pos/tables", Answer::json(200, {{"data", {{{"id", 5}, {"table_no", "5"}}}}}));
    // The stand-in's own menu; every other answer without its `data` envelope, as some cloud versions send it.
    tavolin::cloud_sim::MenuModel model;
    std::atomic<int> exchanges{0};
    cloud.set_responder([&](const tavolin::test::RecordedRequest& req) -> std::optional<Answer> {
        // An empty optional means that this responder does not handle the request; it answers just
        // the POST to the menu sync path.
        if (req.method != "POST" || req.path != kMenuSync) return std::nullopt;
        Json answer = model.exchange(req.json());
        // The counter is read before it is raised, so exchange 0 keeps its envelope, exchange 1 is
        // cut down to the content of data, exchange 2 is whole again, and so on. A run with at
        // least two exchanges therefore meets both shapes.
        if (exchanges++ % 2 == 1) answer = answer["data"];
        return Answer::json(200, answer);
    });

    TempHome home;
    auto folders = tavolin::test::home_folders(home);
    const auto folder = folders.config_path().parent_path();
    std::filesystem::create_directories(folder);
    std::int64_t manager = 0;
    {
        auto db = tavolin::store::open_pos_db(folder / "sorvata_pos.db");
        ASSERT_TRUE(db) << db.error().full();
        manager = tavolin::test::add_member(*db, "Müdür", tavolin::staff::role_manager, "2468");
    }
    // The pairing is written with the address the fake cloud returned from start, so the cloud has
    // to be running first, and the program must find the pairing when it starts.
    ASSERT_TRUE(tavolin::test::write_paired_home(home, base));
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", manager}, {"pin", "2468"}}).contains("ok"));

    // A pass that a start or a write began answers at once; ask until one of ours has pulled.
    Answered menu;
    // Up to 50 rounds with a pause of 100 ms allow about five seconds plus the time of the calls.
    // Running out of rounds is not a failure here; the size checks after the loop report it
    // together with the menu.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(program.invoke("pos_sync_now").contains("ok"));
        menu = program.invoke("pos_get_menu");
        ASSERT_TRUE(menu.contains("ok")) << menu.dump();
        if (menu["ok"]["items"].size() == 10) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // This is a copy, so the pointers that find_by_name returns into it stay valid when menu is
    // assigned again later.
    const Answered snapshot = menu["ok"];
    ASSERT_EQ(snapshot["categories"].size(), 2u) << snapshot.dump();
    EXPECT_EQ(snapshot["categories"][0]["name"], "Sıcak İçecekler");
    EXPECT_EQ(snapshot["categories"][0]["station"], "bar");
    ASSERT_EQ(snapshot["items"].size(), 10u) << snapshot.dump();
    EXPECT_TRUE(snapshot["synced_at"].is_string()) << snapshot.dump();
    const Answered* tea = find_by_name(snapshot["items"], "Çay");
    ASSERT_NE(tea, nullptr);
    // The item has to point at the id its category has in this same answer, so the link between
    // them must survive the pull.
    EXPECT_EQ((*tea)["category_id"], snapshot["categories"][0]["id"]);
    ASSERT_EQ((*tea)["modifier_groups"].size(), 1u) << tea->dump();
    EXPECT_EQ((*tea)["modifier_groups"][0]["name"], "Boy");
    ASSERT_EQ((*tea)["modifier_groups"][0]["options"].size(), 3u);
    EXPECT_EQ((*tea)["modifier_groups"][0]["options"][2]["name"], "Büyük");
    // The third option carries the surcharge, so this checks the order of the options as well as
    // the amount.
    EXPECT_EQ((*tea)["modifier_groups"][0]["options"][2]["price_delta"], 10.0);
    const Answered* simit = find_by_name(snapshot["items"], "Simit");
    ASSERT_NE(simit, nullptr);
    // An item without modifiers still has the list, with nothing in it.
    EXPECT_EQ((*simit)["modifier_groups"].size(), 0u);
    const std::int64_t tea_id = (*tea)["id"];

    // A local change goes up in the next exchange, and the cloud's verdict marks it sent.
    const auto updated = program.invoke(
        "pos_menu_update_item",
        {{"id", tea_id},
         {"input", {{"name", "Çay"}, {"price", 17}, {"category_id", (*tea)["category_id"].get<std::int64_t>()}}}});
    ASSERT_TRUE(updated.contains("ok")) << updated.dump();
    bool pushed = false;
    Answered state;
    // Both conditions are needed: pending at 0 says the program has nothing left to send, and a
    // pushed count above 0 says the model really received a change. An empty queue alone would not
    // prove that anything went up.
    for (int i = 0; i < 50 && !pushed; ++i) {
        const auto synced = program.invoke("pos_sync_now");
        ASSERT_TRUE(synced.contains("ok")) << synced.dump();
        state = synced["ok"];
        pushed = state["pending"] == 0 && model.pushed() > 0;
        if (!pushed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(pushed) << state.dump();
    bool carried = false;
    // The recorded requests are searched as a whole because the change may sit in any one of
    // several exchanges. It is recognised by the uid from the cloud's menu, not by the local id
    // used in the update call.
    for (const auto& request : cloud.requests("POST", kMenuSync)) {
        const Json body = request.json();
        for (const auto& change : body["changes"]) {
            carried = carried || (change["uid"] == "sim-item-cay" && change["data"]["price"] == 17.0);
        }
    }
    EXPECT_TRUE(carried);
    menu = program.invoke("pos_get_menu");
    // Read again after the exchange, so a pull that put the cloud's old price back over the local
    // change would be caught.
    EXPECT_EQ((*find_by_name(menu["ok"]["items"], "Çay"))["price"], 17.0);

    // The pulled percent campaign takes its share of the next order.
    ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));
    const auto opened = program.invoke("pos_open_session", {{"tableId", 5}, {"guestCount", 1}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    // Quantity 2 at the new price of 17 makes 34.00, the base for the discount checked below.
    const Json order = {{"input",
                         {{"session_id", opened["ok"]["local_id"].get<std::int64_t>()},
                          {"items", {{{"menu_item_id", tea_id}, {"name", "Çay"}, {"qty", 2}, {"unit_price", 17}}}}}}};
    // Without a printer the order is kept and only its ticket is missing.
    const auto sent = program.invoke("pos_send_order", order);
    // Two outcomes are accepted: a plain success, or the error that begins by saying the order was
    // saved. Other errors fail, and the session view below proves that the order exists in both
    // cases.
    ASSERT_TRUE(sent.contains("ok") || sent.value("err", "").starts_with("Siparis kaydedildi")) << sent.dump();
    const auto view = program.invoke("pos_get_session", {{"sessionId", opened["ok"]["local_id"].get<std::int64_t>()}});
    ASSERT_TRUE(view.contains("ok")) << view.dump();
    ASSERT_EQ(view["ok"]["orders"].size(), 1u) << view.dump();
    const Answered& placed = view["ok"]["orders"][0];
    EXPECT_EQ(placed["campaign_name"], "Açılış indirimi %10") << placed.dump();
    // Ten percent of 2 x 17 = 34 is 3.4. The comparison allows for floating point rounding in the
    // last digits.
    EXPECT_DOUBLE_EQ(placed["discount_applied"].get<double>(), 3.4) << placed.dump();

    ASSERT_TRUE(program.stop(SIGTERM));
    // The responder holds references to model and exchanges, which are destroyed before cloud
    // because they were declared after it. Stopping the cloud here ends its use of them while they
    // still exist.
    cloud.stop();
}

}  // namespace
