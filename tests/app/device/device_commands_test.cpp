/*
 * Runs the device commands in process on a temporary folder tree, with a fake secret store and an
 * opener that only records paths. The fixture joins these in DeviceServices, puts them with an
 * AgentHandle into the app state and runs commands from the table by name. A saved configuration
 * travels from the JSON argument to config.json and on to the agent, and the tests look in at each
 * of these places. The device token takes a separate way through the token store: it is neither
 * accepted from the argument nor given back in an answer.
 */
#include "app/device/device_commands.hpp"

#include <gtest/gtest.h>

#include "core/agent/agent_handle.hpp"
#include "core/config/logging.hpp"
#include "tests/core/config/support.hpp"

namespace tavolin::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The path is recorded before the error is looked at, so a refused open appears in `opened` too.
class RecordingOpener final : public platform::Opener {
public:
    Status open_path(const fs::path& path) override {
        opened.push_back(path);
        if (error) return fail(*error);
        return {};
    }
    std::vector<fs::path> opened;
    // While set, each open fails with this text; while empty, opening succeeds.
    std::optional<std::string> error;
};

class DeviceCommands : public ::testing::Test {
protected:
    DeviceCommands() {
        register_device_commands(table);
        // Folders and tokens are handed over as plain addresses and remain members of the fixture,
        // so they must outlive whatever uses the services.
        services->folders = &folders;
        services->tokens = &tokens;
        services->opener = opener;
        app.state().put(services);
        app.state().put(agent);
    }
    // Stops the runtime while the folders and tokens that the services point to still exist.
    ~DeviceCommands() override { runtime.stop(); }

    CommandAnswer call(const std::string& name, const json& args = json::object()) {
        const auto* command = table.find(name);
        EXPECT_NE(command, nullptr) << name;
        return command->run(app, args);
    }

    testing::TempDir tmp;
    // All three user folders lie under the temporary directory, so the tests do not touch the real
    // home.
    config::DataFolders folders{platform::UserFolders{tmp.path() / "config", tmp.path() / "data", tmp.path() / "home"}};
    std::shared_ptr<testing::FakeSecretStore> secrets = std::make_shared<testing::FakeSecretStore>();
    // Built from folders and secrets, so it has to be declared after both: members are initialised
    // in the order of declaration. The machine id is a fixed value, which keeps the result the
    // same on every machine.
    config::DeviceTokenStore tokens{
        folders, secrets,
        config::TokenStoreSettings{.service = "test.service",
                                   .legacy_xor_key = std::string(config::kDefaultLegacyXorKey),
                                   .machine_id = [] { return std::optional<std::string>("m"); },
                                   .warnings = std::make_shared<config::OnceWarnings>()}};
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<DeviceServices> services = std::make_shared<DeviceServices>();
    std::shared_ptr<agent::AgentHandle> agent = std::make_shared<agent::AgentHandle>();
    Runtime runtime;
    App app{runtime};
    CommandTable table;
};

// Holds three things a save has to change or drop: a trailing slash on the address, a single
// printer without a `printers` list, and a device token.
const json kNewConfig = {{"api_base", "https://cloud.example.com/"},
                         {"printer", {{"type", "network"}, {"address", "10.0.0.9"}}},
                         {"device_token", "from-the-ui"}};

TEST_F(DeviceCommands, SaveThenGetRoundTripsWithoutTheToken) {
    EXPECT_EQ(call("has_config"), CommandAnswer(json(false)));
    EXPECT_EQ(call("get_config"), CommandAnswer(json(nullptr)));

    ASSERT_EQ(call("save_config", {{"newConfig", kNewConfig}}), CommandAnswer(json(nullptr)));
    EXPECT_TRUE(secrets->secrets.empty()) << "a token in the argument is ignored";
    // One save counts as one new configuration although the restart signal is raised twice.
    EXPECT_EQ(agent->control().config_generation.load(), 1u);
    EXPECT_EQ(agent->control().restart_signal.raised_count(), 2u) << "the install and the reload";
    EXPECT_TRUE(agent->has_config());

    auto got = call("get_config");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["api_base"], "https://cloud.example.com");
    EXPECT_EQ((*got)["printers"].size(), 1u) << "normalising adds the one printer entry";
    EXPECT_EQ((*got)["printers"][0]["target"], "kitchen");
    // The exact number of members guards the whole shape: a field added to the answer shows up
    // here even if no check names it.
    EXPECT_EQ(got->size(), 11u);
    EXPECT_FALSE(got->contains("device_token"));

    // Configured once a token is stored; the token never comes back through get_config.
    EXPECT_EQ(call("has_config"), CommandAnswer(json(false)));
    // The file was already saved when has_config answered false above, so the token is the missing
    // half.
    tokens.store_device_token("paired-token");
    EXPECT_EQ(call("has_config"), CommandAnswer(json(true)));
    // On this save the agent receives the token from the store, although the argument still
    // carries "from-the-ui".
    ASSERT_EQ(call("save_config", {{"newConfig", kNewConfig}}), CommandAnswer(json(nullptr)));
    EXPECT_EQ(agent::agent_config(*agent)->device_token, "paired-token");
    EXPECT_EQ(call("get_config")->dump().find("paired-token"), std::string::npos);
}

TEST_F(DeviceCommands, SaveRefusesAnotherServer) {
    ASSERT_EQ(call("save_config", {{"newConfig", kNewConfig}}), CommandAnswer(json(nullptr)));
    const std::string before = testing::read_file(folders.config_path());

    struct Case {
        std::string api_base;
        bool accepted;
    };
    // Spaces, trailing slashes, a missing scheme and an empty address all count as the server
    // already saved; only a different host is refused.
    for (const Case& c : std::vector<Case>{{"  https://cloud.example.com//  ", true},
                                           {"cloud.example.com", true},
                                           {"", true},
                                           {"https://other.example.com", false}}) {
        json cfg = kNewConfig;
        cfg["api_base"] = c.api_base;
        // Marks each save with its own address, so the agent's charset tells which save was the
        // last to get through.
        cfg["charset"] = "C-" + c.api_base;
        auto answer = call("save_config", {{"newConfig", cfg}});
        if (c.accepted) {
            EXPECT_EQ(answer, CommandAnswer(json(nullptr))) << c.api_base;
        } else {
            EXPECT_EQ(answer, CommandAnswer(std::unexpected(std::string(
                                  "sunucu adresi (api_base) yalnız Tavolin Bağlan akışından değiştirilebilir"))));
            // The empty address is the last accepted case, hence "C-" with nothing after it.
            // Reordering the cases would change this value.
            EXPECT_EQ(agent::agent_config(*agent)->charset, "C-") << "the agent keeps the last accepted one";
        }
    }
    // The accepted saves changed the charset, so the file no longer matches the first save.
    EXPECT_NE(testing::read_file(folders.config_path()), before);
}

TEST_F(DeviceCommands, SaveArguments) {
    auto missing = call("save_config", json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), invalid_argument_error("save_config", "newConfig", "eksik"));

    auto bad = call("save_config", {{"newConfig", {{"api_base", "x"}}}});
    ASSERT_FALSE(bad);
    // The detail after the colon depends on the conversion, so only the fixed beginning is
    // compared.
    EXPECT_TRUE(bad.error().starts_with(invalid_argument_error("save_config", "newConfig", "")));
    EXPECT_FALSE(fs::exists(folders.config_path()));
}

TEST_F(DeviceCommands, SaveFailureLeavesTheAgentAlone) {
    // A directory standing at the path of config.json makes the write fail.
    fs::create_directories(folders.config_path());
    auto answer = call("save_config", {{"newConfig", kNewConfig}});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("config yazilamadi: " + folders.config_path().string() + ": "));
    // The agent gets a configuration only after the file is written, so a failed write leaves it
    // with none.
    EXPECT_FALSE(agent->has_config());
}

TEST_F(DeviceCommands, HasConfigReportsADamagedFile) {
    // A damaged file must give an error, unlike a missing one, for which has_config answers plain
    // false.
    testing::write_file(folders.config_path(), "{broken");
    tokens.store_device_token("tok");
    auto answer = call("has_config");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("config json parse hatasi: "));
}

TEST_F(DeviceCommands, OpenFolders) {
    EXPECT_EQ(call("open_config_folder"), CommandAnswer(json(nullptr)));
    EXPECT_EQ(call("open_log_folder"), CommandAnswer(json(nullptr)));
    ASSERT_EQ(opener->opened.size(), 2u);
    EXPECT_EQ(opener->opened[0], folders.data_dir());
    EXPECT_EQ(opener->opened[1], folders.logs_dir());
    // The log folder has to exist by the time it is opened; nothing in the test creates it.
    EXPECT_TRUE(fs::is_directory(opener->opened[1]));

    opener->error = "xdg-open exit status 3";
    EXPECT_EQ(call("open_log_folder"),
              CommandAnswer(std::unexpected(std::string("klasor acilamadi: xdg-open exit status 3"))));
}

TEST_F(DeviceCommands, RecentLogs) {
    auto buffer = log::register_log_buffer(std::make_shared<log::LogBuffer>());
    // 1500 ms after midnight, which has to appear as 00:00:01.500Z with its milliseconds kept.
    const SysTime t = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + std::chrono::milliseconds(1500);
    for (int i = 0; i < 3; ++i) buffer->push({"INFO", "m" + std::to_string(i), t});

    // The limit keeps the newest entries but lists them oldest first: of m0, m1 and m2 a limit of
    // 2 gives m1, then m2.
    auto two = call("get_recent_logs", {{"limit", 2}});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->dump(), R"([{"level":"INFO","message":"m1","timestamp":"2025-03-01T00:00:01.500Z"},)"
                           R"({"level":"INFO","message":"m2","timestamp":"2025-03-01T00:00:01.500Z"}])");
    // Without a limit, or with null, all three entries fit within the default. Zero is a valid
    // limit and gives an empty list, while negative and fractional ones are refused.
    EXPECT_EQ(call("get_recent_logs")->size(), 3u);
    EXPECT_EQ(call("get_recent_logs", {{"limit", nullptr}})->size(), 3u);
    EXPECT_EQ(call("get_recent_logs", {{"limit", 0}})->size(), 0u);
    EXPECT_FALSE(call("get_recent_logs", {{"limit", -1}}));
    EXPECT_FALSE(call("get_recent_logs", {{"limit", 1.5}}));
}

TEST_F(DeviceCommands, CurrentConfigOfTheApplication) {
    // As long as the agent holds no configuration the defaults stand in, so callers get a usable
    // value either way.
    EXPECT_EQ(current_config(app), config::default_config());
    config::Config loaded;
    loaded.api_base = "https://a.example";
    agent::agent_set_config(*agent, loaded);
    EXPECT_EQ(current_config(app), loaded);
}

}  // namespace
}  // namespace tavolin::app
