// The device commands as the program runs them: its own command table behind the dispatcher with the program's
// access policy, on a database opened by the program's own sequence. Only the folders and the token store point
// at a temporary home.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/device/device_commands.hpp"
#include "app/device/printer_commands.hpp"
#include "app/dispatch/all_commands.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/store_handle.hpp"
#include "tests/app/pos_commands/staff_rows.hpp"
#include "tests/core/config/support.hpp"
#include "tests/support/fake_printer.hpp"

namespace tavolin::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class NoOpener final : public platform::Opener {
public:
    Status open_path(const fs::path&) override { return {}; }
};

// Builds the program's command path for one test. The state gets the device services, the agent
// and the store, each found again by its type; the dispatcher then takes the whole command table
// with the lock in force. Each test starts with an empty home and no staff, so commands run
// without a login until a test adds a member.
class ProgramTable : public ::testing::Test {
protected:
    void SetUp() override {
        auto services = std::make_shared<DeviceServices>();
        // Bare pointers to fixture members: folders and tokens are declared before app and so
        // outlive the state that holds these services.
        services->folders = &folders;
        services->tokens = &tokens;
        services->opener = std::make_shared<NoOpener>();
        app.state().put(services);
        app.state().put(agent);
        auto opened = store::open_pos_db(folders.db_path());
        ASSERT_TRUE(opened) << opened.error().full();
        store = std::make_shared<store::StoreHandle>(std::move(*opened));
        app.state().put(store);
        auto table = build_command_table();
        ASSERT_TRUE(table) << table.error().full();
        // The table is moved into the dispatcher, so a test that wants to inspect it has to build
        // another.
        dispatcher = std::make_unique<Dispatcher>(app, std::move(*table), AccessPolicy::lock_and_suspension);
    }
    // Stops the work while the dispatcher, the store and the folders it may be using still exist.
    void TearDown() override { runtime.stop(); }

    // Sends one command and blocks until it answers, so calls in a test run one after the other. A
    // name the table does not know comes back as an error answer.
    CommandAnswer call(const std::string& name, json args = json::object()) {
        // Shared with the callback because call may give up first: an answer that comes after the
        // 60 seconds still needs a promise to write to.
        auto promise = std::make_shared<std::promise<CommandAnswer>>();
        auto future = promise->get_future();
        if (!dispatcher->dispatch(name, std::move(args),
                                  [promise](CommandAnswer a) { promise->set_value(std::move(a)); })) {
            return std::unexpected(not_found_error(name));
        }
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            return std::unexpected(std::string("no answer"));
        }
        return future.get();
    }

    // Members are destroyed in reverse order of declaration, so the temporary folder goes last,
    // after the store with its open database.
    testing::TempDir tmp;
    config::DataFolders folders{platform::UserFolders{tmp.path() / "config", tmp.path() / "data", tmp.path() / "home"}};
    // A fake secret store and a fixed machine id keep the tokens away from the keychain and the
    // identity of the machine running the tests.
    config::DeviceTokenStore tokens{
        folders, std::make_shared<testing::FakeSecretStore>(),
        config::TokenStoreSettings{.service = "test.service",
                                   .legacy_xor_key = std::string(config::kDefaultLegacyXorKey),
                                   .machine_id = [] { return std::optional<std::string>("m"); },
                                   .warnings = std::make_shared<config::OnceWarnings>()}};
    std::shared_ptr<agent::AgentHandle> agent = std::make_shared<agent::AgentHandle>();
    std::shared_ptr<store::StoreHandle> store;
    Runtime runtime{RuntimeOptions{.workers = 2, .blocking_threads = 1}};
    App app{runtime};
    std::unique_ptr<Dispatcher> dispatcher;
};

// The address goes into both the single printer and the printers list; saved_address reads it back
// from the list.
json new_config(const std::string& address) {
    return {
        {"api_base", "https://cloud.example.com"},
        {"printer", {{"type", "network"}, {"address", address}}},
        {"printers",
         json::array(
             {{{"target", "kasa"}, {"is_default", true}, {"config", {{"type", "network"}, {"address", address}}}}})}};
}

// The address of the printer that the saved file names.
std::string saved_address(const fs::path& file) {
    // Before the first save there is no file, and an empty string lets the caller compare without
    // a parse error.
    if (!fs::exists(file)) return "";
    return json::parse(testing::read_file(file))["printers"][0]["config"]["address"];
}

TEST_F(ProgramTable, OnlyAManagerOrADeviceWithoutStaffSavesTheConfiguration) {
    // No staff at all: no login is asked for.
    ASSERT_EQ(call("save_config", {{"newConfig", new_config("10.0.0.1")}}), CommandAnswer(json(nullptr)));
    EXPECT_EQ(saved_address(folders.config_path()), "10.0.0.1");

    // From here on staff exist, which ends the free access the first save had.
    const std::int64_t manager = test::add_member(*store, "Ayse", staff::role_manager, "2468");
    const std::int64_t cashier = test::add_member(*store, "Mehmet", staff::role_cashier, "1357");

    struct Case {
        const char* who;
        std::vector<std::pair<std::string, json>> before;  // the lock screen's calls that come first
        std::string refusal;                               // empty: saved
    };
    // A missing login and a login without the rights are refused with different texts. The third
    // case shows that locking takes the manager's rights back: its answer is the same as when
    // nobody had logged in.
    const std::vector<Case> cases = {
        {"nobody logged in since staff exist", {}, "önce yönetici PIN'i ile giriş yapın"},
        {"a cashier",
         {{"pos_staff_login", {{"staffId", cashier}, {"pin", "1357"}}}},
         "bu işlem için yönetici yetkisi gerekir"},
        {"the locked screen after a manager",
         {{"pos_staff_login", {{"staffId", manager}, {"pin", "2468"}}}, {"pos_staff_lock", json::object()}},
         "önce yönetici PIN'i ile giriş yapın"},
        {"a manager", {{"pos_staff_login", {{"staffId", manager}, {"pin", "2468"}}}}, ""},
    };
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        for (const auto& [name, args] : c.before) ASSERT_TRUE(call(name, args)) << name;
        // The address and the generation are read after the login calls, so that only save_config
        // can account for a difference.
        const std::string before = saved_address(folders.config_path());
        const auto generation = agent->control().config_generation.load();
        const std::string address = "10.0.0." + std::to_string(++n);

        const auto answer = call("save_config", {{"newConfig", new_config(address)}});
        if (c.refusal.empty()) {
            EXPECT_EQ(answer, CommandAnswer(json(nullptr)));
            EXPECT_EQ(saved_address(folders.config_path()), address);
            // Exactly one more: a save hands the agent its new configuration once.
            EXPECT_EQ(agent->control().config_generation.load(), generation + 1);
        } else {
            EXPECT_EQ(answer, CommandAnswer(std::unexpected(c.refusal)));
            EXPECT_EQ(saved_address(folders.config_path()), before) << "nothing written";
            EXPECT_EQ(agent->control().config_generation.load(), generation) << "the agent keeps its printers";
        }
        ASSERT_TRUE(call("pos_staff_lock"));
    }
}

TEST_F(ProgramTable, GetConfigAnswersTheKeysInTheConfigurationsOrder) {
    EXPECT_EQ(call("get_config"), CommandAnswer(nullptr)) << "nothing loaded yet";
    // Only three keys are sent, and json sorts them; the eleven keys and their order in the answer
    // come from the configuration itself.
    ASSERT_EQ(call("save_config", {{"newConfig", new_config("10.0.0.1")}}), CommandAnswer(json(nullptr)));

    const auto answer = call("get_config");
    ASSERT_TRUE(answer) << answer.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer->items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"api_base", "tenant_id", "target", "printer", "printers", "poll_interval_ms",
                                        "heartbeat_interval_ms", "charset", "width", "dry_run", "paused"}));
    // Every level as the file writes it, the printer entries and their connections included.
    EXPECT_EQ(answer->dump(), nlohmann::ordered_json::parse(testing::read_file(folders.config_path())).dump());
    // The answer equals the file, so this shows that neither names a device token.
    EXPECT_EQ(answer->dump().find("device_token"), std::string::npos);
}

// The tray's entry prints the settings' test slip on the default printer; without a configuration only the log
// hears of it.
TEST_F(ProgramTable, TheTraysTestPrintGoesTheSettingsWayToTheDefaultPrinter) {
    using namespace std::chrono_literals;
    test::FakePrinter counter;
    test::FakePrinter kitchen;
    const auto counter_port = counter.start();
    const auto kitchen_port = kitchen.start();
    ASSERT_NE(counter_port, 0);
    ASSERT_NE(kitchen_port, 0);
    config::Config config;
    // target names kasa while the default flag is on mutfak, so the test tells which of the two
    // decides: the flag does.
    config.target = "kasa";
    config.printers = {
        {"kasa", std::nullopt, false, config::PrinterConfig{"network", "127.0.0.1", counter_port, {}, {}}},
        {"mutfak", std::nullopt, true, config::PrinterConfig{"network", "127.0.0.1", kitchen_port, {}, {}}}};
    agent::agent_set_config(*agent, config);
    auto& log = testing::LogCapture::fresh();

    tray_test_print(app, *dispatcher);
    ASSERT_TRUE(kitchen.wait_for_documents(1, 10s));
    EXPECT_NE(kitchen.bytes().find("Bu bir test fisidir."), std::string::npos);
    EXPECT_EQ(counter.bytes(), "");

    // The same slip as the settings' button: as long, the minute it was printed in aside.
    const std::size_t slip = kitchen.byte_count();
    ASSERT_TRUE(call("test_print_target", {{"target", "mutfak"}}));
    ASSERT_TRUE(kitchen.wait_for_documents(2, 10s));
    EXPECT_EQ(kitchen.byte_count(), 2 * slip);

    agent::agent_clear_config(*agent);
    tray_test_print(app, *dispatcher);
    // The message may come from another thread, so the log is polled every 10 ms for up to 10 s,
    // and the wait ends as soon as it appears.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (log.count("tray test_print: config yuklu degil") == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(log.count("tray test_print: config yuklu degil"), 1u);
}

// Every command that may wait on a printer says so where it is registered, and the dispatcher runs it off the
// workers that every other command shares. A day at a till on the program's own table, each call made while the
// kitchen printer is in use: a call that waits on a printer from a shared thread is counted by the printer cache.
TEST_F(ProgramTable, EveryCommandThatWaitsOnAPrinterRunsOffTheSharedWorkers) {
    using namespace std::chrono_literals;
    test::FakePrinter kitchen;
    const auto port = kitchen.start();
    ASSERT_NE(port, 0);
    const json printer = {{"type", "network"}, {"address", "127.0.0.1"}, {"port", port}};
    const json device = {{"api_base", ""},
                         {"target", "kitchen"},
                         {"printer", printer},
                         {"printers", {{{"target", "kitchen"}, {"is_default", true}, {"config", printer}}}}};
    // No staff are added in this test, so this save and the steps below need no login.
    ASSERT_EQ(call("save_config", {{"newConfig", device}}), CommandAnswer(json(nullptr)));
    // Written straight to the database with fixed ids, which the steps rely on: tables 1 to 3,
    // item 1 at 120 and item 2 at 30.
    auto made = store->with_unit([](store::Connection& c) {
        return c.exec(
            "INSERT INTO tables (id, table_no, label, capacity, sort_order, updated_at) VALUES "
            "(1, '1', 'Salon 1', 4, 1, 'x'), (2, '2', 'Salon 2', 4, 2, 'x'), (3, '3', 'Salon 3', 4, 3, 'x'); "
            "INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Kofte', 120, 'u-1'), (2, 'Ayran', 30, 'u-2')");
    });
    ASSERT_TRUE(made) << made.error().full();
    const json kofte = {{"menu_item_id", 1}, {"name", "Kofte"}, {"qty", 2}, {"unit_price", 120}};
    const json ayran = {{"menu_item_id", 2}, {"name", "Ayran"}, {"qty", 1}, {"unit_price", 30}};
    // Gives the value the query finds, or -1 when it fails or finds no row.
    auto id = [&](const std::string& query) {
        auto v = store->with_unit([&](store::Connection& c) { return c.query_value<std::int64_t>(query); });
        return v && *v ? **v : -1;
    };

    struct Step {
        std::string name;
        // A function and not a value, because the ids it looks up exist only after the earlier
        // steps have run.
        std::function<json()> args;
        const char* before = "";  // SQL run first
    };
    // Finds the table's session only while its status is open. The inner lambda copies table,
    // since it runs long after bill_of has returned; id is taken by reference and lives to the end
    // of the test.
    const auto bill_of = [&](int table) {
        return [&, table] {
            return json{{"sessionId", id(fmt::format("SELECT local_id FROM sessions WHERE table_id = {} AND status "
                                                     "= 'open'",
                                                     table))}};
        };
    };
    const auto order_on = [&](int table) {
        // The lowest id is the first order sent to the table, whatever later steps add.
        return id(fmt::format("SELECT MIN(local_id) FROM orders WHERE table_id = {}", table));
    };
    // The newest order with a queue number, so the result moves on when a step creates another
    // counter order.
    const auto counter_order = [&] { return id("SELECT MAX(local_id) FROM orders WHERE queue_no IS NOT NULL"); };
    const auto send = [&](int table, json items) {
        return [&, table, items] {
            return json{{"input", {{"session_id", bill_of(table)()["sessionId"]}, {"items", items}}}};
        };
    };
    const auto open = [](int table) { return [table] { return json{{"tableId", table}, {"guestCount", 2}}; }; };
    const auto none = [] { return json::object(); };
    // The order matters, as steps build on rows left by earlier ones. Table 1 takes 2 Kofte and 1
    // Ayran, then a Servis at 5; the Kofte is amended to 1 and the Ayran moves to table 2, which
    // leaves 120 + 5 = 125 on table 1 and 30 on table 2. Table 3 and the counter follow, then the
    // reports.
    const std::vector<Step> day = {
        {"pos_day_open",
         [] {
             return json{{"openingFloat", 0}};
         }},
        {"pos_shift_open",
         [] {
             return json{{"openingFloat", 0}};
         }},
        {"test_print_target",
         [] {
             return json{{"target", "kitchen"}};
         }},
        {"probe_printer_target",
         [] {
             return json{{"target", "kitchen"}};
         }},
        {"pos_open_session", open(1)},
        {"pos_send_order", send(1, json::array({kofte, ayran}))},
        {"pos_quick_item_add",
         [&] {
             json args = bill_of(1)();
             args.update({{"name", "Servis"}, {"unitPrice", 5}, {"qty", 1}});
             return args;
         }},
        {"pos_reprint_masa_ticket",
         [&] {
             return json{{"orderId", order_on(1)}};
         }},
        {"pos_reprint_ticket",
         [&] {
             return json{{"orderId", order_on(1)}};
         }},
        {"pos_amend_order_item",
         [&] {
             return json{{"orderId", order_on(1)},
                         {"itemId", id("SELECT MIN(local_id) FROM order_items WHERE name_snapshot = 'Kofte'")},
                         {"newQty", 1},
                         {"reason", "yanlis_giris"}};
         }},
        {"pos_open_session", open(2)},
        {"pos_move_order_items",
         [&] {
             return json{{"fromOrderId", order_on(1)},
                         {"itemIds", {id("SELECT MIN(local_id) FROM order_items WHERE name_snapshot = 'Ayran'")}},
                         {"targetSessionId", bill_of(2)()["sessionId"]}};
         }},
        {"pos_print_bill_preview", bill_of(1)},
        {"pos_close_session",
         [&] {
             // The last step for table 1 that may use bill_of: after the close its session is no
             // longer open and the lookup gives -1.
             json args = bill_of(1)();
             args.update({{"serviceCharge", 0}, {"paymentMethod", "nakit"}, {"force", true}});
             return args;
         }},
        {"pos_close_session_split",
         [&] {
             json args = bill_of(2)();
             // 10 + 20 makes 30, the price of the one Ayran that was moved here.
             args.update({{"serviceCharge", 0},
                          {"splits", {{{"method", "nakit"}, {"amount", 10}}, {{"method", "kart"}, {"amount", 20}}}}});
             return args;
         }},
        {"pos_open_session", open(3)},
        {"pos_send_order", send(3, json::array({ayran}))},
        {"pos_add_session_payment",
         [&] {
             json args = bill_of(3)();
             args.update({{"method", "nakit"}, {"amount", 30}});
             return args;
         }},
        {"pos_create_order_counter",
         [&] {
             return json{{"input", {{"payment_method", "nakit"}, {"items", {kofte}}}}};
         }},
        {"pos_update_order",
         [&] {
             return json{{"orderId", counter_order()},
                         {"input", {{"payment_method", "nakit"}, {"items", {kofte}}}},
                         {"reprint", true}};
         }},
        {"pos_print_all_tickets", none},
        {"pos_refund_order",
         [&] {
             // Has to come before the next counter order is created, since counter_order would
             // then name that one.
             return json{
                 {"input",
                  {{"order_local_id", counter_order()}, {"method", "nakit"}, {"reason", "soguk"}, {"full", true}}}};
         }},
        {"pos_create_order_counter",
         [&] {
             // The SQL of this step switches the counter to pay_later first, so that the order is
             // still unpaid when pos_mark_counter_paid comes to it.
             return json{{"input", {{"payment_method", "nakit"}, {"items", {ayran}}}}};
         },
         "INSERT OR REPLACE INTO meta (key, value) VALUES ('counter_pay_mode', 'pay_later')"},
        {"pos_mark_counter_paid",
         [&] {
             return json{{"orderLocalId", counter_order()}};
         }},
        {"pos_open_drawer", none},
        {"pos_open_drawer_manual",
         [] {
             return json{{"reason", "bozuk_para"}, {"note", nullptr}};
         }},
        {"pos_create_bedelsiz",
         [&] {
             return json{{"input", {{"items", {ayran}}, {"reason", "diger"}}}};
         }},
        {"pos_create_personnel_consumption",
         [&] {
             return json{{"input", {{"items", {ayran}}}}};
         }},
        {"pos_print_shift_report", none},
        {"pos_print_eod_report", none},
        {"pos_print_filtered_report",
         [&] {
             // Takes the day from the stored orders rather than from the clock, so the report has
             // rows even if the run passes midnight.
             auto day = store->with_unit(
                 [](store::Connection& c) { return c.query_value<std::string>("SELECT MAX(day) FROM orders"); });
             return json{{"args", {{"fromDay", day && *day ? **day : ""}}}};
         }},
        {"pos_print_z_report", none},
        {"restart_agent", none},
        {"save_config",
         [&] {
             return json{{"newConfig", device}};
         }},
    };

    const auto table = build_command_table();
    ASSERT_TRUE(table);
    std::set<std::string> ran;
    for (const Step& step : day) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(store->with_unit([&](store::Connection& c) { return c.exec(step.before); }));
        // Taken anew for each step, so a wait on a shared thread is charged to the step that
        // caused it.
        const auto before = agent->printer_cache().waits_on_shared_threads();
        const auto answer = call(step.name, step.args());
        EXPECT_TRUE(answer) << answer.error();
        EXPECT_EQ(agent->printer_cache().waits_on_shared_threads(), before)
            << step.name << " waited on the printer from a worker every command shares";
        ran.insert(step.name);
    }
    // Without output at the printer, a counter that never rose would prove little.
    EXPECT_GT(kitchen.byte_count(), 0u);

    // The day above goes through every command registered as printing; the pairing's poll reloads the agent as
    // save_config does, and needs the cloud.
    for (const std::string& name : table->names()) {
        // Holds the day to the table: a newly registered printing command fails here until it gets
        // a step above. The other way round, a step whose command waits without being registered
        // is caught by the counter.
        if (!table->find(name)->may_wait_on_printer() || name == "pos_device_login_poll") continue;
        EXPECT_TRUE(ran.contains(name)) << name << " is registered as printing but the day above never runs it";
    }
}

}  // namespace
}  // namespace tavolin::app
