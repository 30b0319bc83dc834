// The stock and customer-account exchanges as the screens meet them: the running program paired with the fake
// cloud (the stand-in's head office behind it) pushes a stock adjustment with its movement and pulls an account's
// transactions once each; paired with the stand-in itself, one pass brings its stock items and recipes.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/config/pairing.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/store/open.hpp"
#include "core/util/time.hpp"
#include "tests/app/pos_commands/staff_rows.hpp"
#include "tests/support/cloud_capabilities.hpp"
#include "tests/support/cloud_sim_process.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/head_office.hpp"
#include "tests/support/headless_process.hpp"
#include "tests/support/paired_home.hpp"

namespace {

using namespace std::chrono_literals;
using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;
using Json = nlohmann::json;
using Answered = nlohmann::ordered_json;

// Converting from ordered to sorted JSON makes later object comparisons ignore member order. A
// refusal fails the test without stopping it and yields null, in which a search by name finds
// nothing.
Json ok_of(const Answered& answer) {
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.contains("ok") ? Json(answer["ok"]) : Json();
}

// The result points into `list`, so the list has to outlive it: callers keep the list in a named
// variable or copy the entry out. The first match wins, and an empty or null list gives nullptr.
const Json* find_by_name(const Json& list, std::string_view name) {
    for (const Json& entry : list) {
        if (entry.value("name", "") == name) return &entry;
    }
    return nullptr;
}

// The type carries the direction of the money, not the sign of `cents`. Everything but the
// arguments is fixed, so a second call with the same ones builds the identical transaction, which
// is how a repeated delivery is made.
Json ar_tx(std::string_view uid, std::string_view type, std::int64_t cents) {
    return {{"kind", "ar_tx"},
            {"uid", uid},
            {"rev", 1},
            {"data",
             {{"account_uid", tavolin::cloud_sim::kSeedAccountUid},
              {"type", type},
              {"amount_cents", cents},
              {"method", "nakit"},
              {"created_at", "2026-03-01T12:00:00+03:00"}}}};
}

// Passes until `done` holds (a pass that a start or a write began answers at once); false when it never does.
template <class Done>
bool sync_until(HeadlessProcess& program, Done done) {
    // A hundred tries with 100 ms between them give about ten seconds plus the time of the calls.
    // `done` is asked only after a pass, so at least one pass is run even when the state was
    // already right.
    for (int i = 0; i < 100; ++i) {
        const auto synced = program.invoke("pos_sync_now");
        EXPECT_TRUE(synced.contains("ok")) << synced.dump();
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(StockArSyncIpc, AStockAdjustmentGoesUpWithItsMovementAndPulledTransactionsCountOnce) {
    tavolin::test::FakeCloud cloud;
    const std::string base = cloud.start();
    ASSERT_FALSE(base.empty());
    tavolin::test::script_capabilities(cloud, {});
    tavolin::test::HeadOffice office(cloud);
    office.accounts.add_delta(ar_tx("sim-tx-1", "debit", 12000));
    office.accounts.add_delta(ar_tx("sim-tx-2", "credit", 4550));

    TempHome home;
    const auto folder = tavolin::test::home_folders(home).config_path().parent_path();
    std::filesystem::create_directories(folder);
    std::int64_t manager = 0;
    {
        // The block closes this handle before the program opens the same file. The manager has to
        // be in place by then, because the login below uses the id returned here.
        auto db = tavolin::store::open_pos_db(folder / "sorvata_pos.db");
        ASSERT_TRUE(db) << db.error().full();
        manager = tavolin::test::add_member(*db, "Müdür", tavolin::staff::role_manager, "2468");
    }
    ASSERT_TRUE(tavolin::test::write_paired_home(home, base));
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    // Once a staff member exists, stock writes need a logged-in manager; without this the create
    // and adjust calls further down would be refused.
    ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", manager}, {"pin", "2468"}}).contains("ok"));

    // The account and both its transactions: the balance is what the ledger makes of them.
    Json account;
    // Finding the account is not enough, as its transactions may still be missing: 120.00 debit
    // less 45.50 credit makes 74.5, while the debit alone would show 120. The entry is copied out
    // because `accounts` ends with each call of the lambda, and the last copy serves the failure
    // message.
    ASSERT_TRUE(sync_until(program, [&] {
        const Json accounts = ok_of(program.invoke("pos_ar_list_accounts"));
        const Json* found = find_by_name(accounts, "Yılmaz İnşaat");
        if (found != nullptr) account = *found;
        return found != nullptr && account["balance"] == 74.5;
    })) << account.dump();
    EXPECT_EQ(account["credit_limit"], 5000.0);
    // Asks the program anew at each call, so the same lambda serves before and after the repeated
    // delivery.
    const auto statement = [&] {
        return ok_of(program.invoke("pos_ar_list_transactions",
                                    {{"accountId", account["local_id"]}, {"limit", nullptr}, {"offset", nullptr}}));
    };
    ASSERT_EQ(statement().size(), 2u) << statement().dump();

    // The same transaction delivered again: once the device has asked past it, nothing has changed.
    office.accounts.add_delta(ar_tx("sim-tx-1", "debit", 12000));
    // A correctly ignored repeat changes nothing that can be seen, so the wait is on the device's
    // own request. Checking the balance straight away could pass merely because the repeat had not
    // arrived yet.
    ASSERT_TRUE(sync_until(program, [&] {
        const auto last = cloud.last("POST", tavolin::test::kArSyncRoute);
        return last && last->json()["since"] == 4;
    }));
    const Json accounts = ok_of(program.invoke("pos_ar_list_accounts"));
    const Json* again = find_by_name(accounts, "Yılmaz İnşaat");
    ASSERT_NE(again, nullptr);
    // Counting the repeated debit twice would give 194.5 here and three transactions below.
    EXPECT_EQ((*again)["balance"], 74.5);
    EXPECT_EQ(statement().size(), 2u);

    // A local stock adjustment goes up with its movement.
    const Json lemon = ok_of(
        program.invoke("pos_stock_create", {{"input", {{"name", "Limon"}, {"unit", "adet"}, {"qty_on_hand", 10}}}}));
    ASSERT_TRUE(lemon.contains("local_id")) << lemon.dump();
    const Json adjusted =
        ok_of(program.invoke("pos_stock_adjust", {{"id", lemon["local_id"]}, {"delta", -3}, {"reason", "fire"}}));
    EXPECT_EQ(adjusted["qty_on_hand"], 7.0) << adjusted.dump();
    std::optional<Json> movement;
    // Creating an item with a quantity writes a movement too, so the reason is needed to pick out
    // the adjustment. The wait also covers the queue: the movement may be at the head office while
    // something else is still pending.
    ASSERT_TRUE(sync_until(program,
                           [&] {
                               for (const Json& m : office.stock.movements()) {
                                   if (m["stock_item_uid"] == lemon["uid"] && m["reason"] == "fire") movement = m;
                               }
                               return movement && ok_of(program.invoke("pos_sync_state"))["pending"] == 0;
                           }))
        << program.invoke("pos_sync_state").dump() << office.stock.movements().size();
    EXPECT_EQ((*movement)["delta"], -3.0);
    // The item may have gone up more than once, first with 10 and later with 7, so every stock
    // request is searched and one that carries the adjusted quantity is enough.
    bool carried = false;
    for (const auto& request : cloud.requests("POST", tavolin::test::kStockSyncRoute)) {
        const Json body = request.json();
        for (const auto& change : body["stock_changes"]) {
            carried = carried || (change["uid"] == lemon["uid"] && change["data"]["qty_on_hand"] == 7.0);
        }
    }
    EXPECT_TRUE(carried);
    // The program is stopped first, so the file is read after its last write.
    ASSERT_TRUE(program.stop(SIGTERM));
    cloud.stop();

    auto db = tavolin::store::open_pos_db(folder / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    // The answer has two layers below the error check: the query succeeded, and it found a value
    // that is not NULL. Only then is there a text to parse as a time.
    auto synced = db->with_unit([&](tavolin::store::Connection& c) {
        return c.query_value<std::string>("SELECT synced_at FROM stock_movements WHERE uid = ?1",
                                          (*movement)["uid"].get<std::string>());
    });
    ASSERT_TRUE(synced) << synced.error().full();
    ASSERT_TRUE(*synced);
    EXPECT_TRUE(tavolin::parse_rfc3339(**synced)) << **synced;
}

// No staff member is written here, so no PIN login is needed. The device is paired through the
// login commands instead of a prepared home, and the simulator is set to approve by itself, so
// polling can finish unattended.
TEST(StockArSyncIpc, OnePassWithTheStandInBringsItsStockItemsAndTheRecipesOfItsDrinks) {
    tavolin::test::CloudSimProcess sim(TAVOLIN_CLOUD_SIM_PATH, {"CLOUD_SIM_AUTO_APPROVE=1"});
    ASSERT_FALSE(sim.url().empty());
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path(), {{"TAVOLIN_CLOUD_URL", sim.url()}});
    ASSERT_TRUE(program.wait_ready()) << program.line();
    // The login names the address built into the program, while the simulator's own address is
    // handed over only through the environment above.
    ASSERT_TRUE(program
                    .invoke("pos_device_login_start",
                            {{"host", std::string(tavolin::config::build_cloud_url())}, {"deviceName", "Kasa 1"}})
                    .contains("ok"));
    Answered done;
    // Leaves on a refusal as well as on a final status, keeping that answer for the assertion. The
    // pauses add up to about two seconds.
    for (int i = 0; i < 100; ++i) {
        done = program.invoke("pos_device_login_poll");
        if (!done.contains("ok") || done["ok"]["status"] != "pending") break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(done["ok"]["status"], "done") << done.dump();

    Json stock;
    // `stock` lives outside the lambda because the pointers to milk and espresso below refer into
    // it.
    ASSERT_TRUE(sync_until(program, [&] {
        stock = ok_of(program.invoke("pos_stock_list"));
        return stock.size() == 6;
    })) << stock.dump();
    const Json* milk = find_by_name(stock, "Süt");
    ASSERT_NE(milk, nullptr) << stock.dump();
    EXPECT_EQ((*milk)["unit"], "lt");
    EXPECT_EQ((*milk)["qty_on_hand"], 40.0);
    EXPECT_EQ((*milk)["source"], "platform");
    const Json* espresso = find_by_name(stock, "Espresso çekirdeği");
    ASSERT_NE(espresso, nullptr);

    // The stock step runs after the menu step, so the drinks are there for their recipe lines in the same pass.
    const Json menu = ok_of(program.invoke("pos_get_menu"));
    const Json* latte = find_by_name(menu["items"], "Latte");
    ASSERT_NE(latte, nullptr);
    const Json recipe = ok_of(program.invoke("pos_recipe_get", {{"menuItemId", (*latte)["id"]}}));
    // Array order counts in this comparison, so the espresso line must come before the milk line.
    // The ids are looked up by name in the stock list rather than written as fixed numbers.
    const Json expected = Json::array({{{"stock_item_id", (*espresso)["local_id"]}, {"qty_per_unit", 0.018}},
                                       {{"stock_item_id", (*milk)["local_id"]}, {"qty_per_unit", 0.2}}});
    EXPECT_EQ(recipe, expected);

    const Json accounts = ok_of(program.invoke("pos_ar_list_accounts"));
    const Json* account = find_by_name(accounts, "Yılmaz İnşaat");
    ASSERT_NE(account, nullptr);
    EXPECT_EQ((*account)["credit_limit"], 5000.0);
    // A step that failed could leave the earlier rows in place, so the pass is also asked for its
    // last error.
    const Json state = ok_of(program.invoke("pos_sync_state"));
    EXPECT_EQ(state["last_error"], nullptr) << state.dump();
    ASSERT_TRUE(program.stop(SIGTERM));
}

}  // namespace
