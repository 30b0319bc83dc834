/*
 * Takes a device login from its start to a paired device, with a fake cloud answering over HTTP
 * and a real POS database, configuration folder and token store in a temporary directory. The
 * start command asks the cloud for a code and keeps the pending login in the session; each poll
 * asks with that code, and a grant leads to saving token and configuration, handing them to the
 * agent and comparing the tenant with the one in the database. The failure tests fix that order:
 * when a save fails, agent and tenant stay untouched and the login remains pending. Each test
 * scripts the cloud's answers before it calls a command.
 */
#include "app/device/pairing_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "app/device/device_commands.hpp"
#include "app/dispatch/command_access.hpp"
#include "app/pos_commands/staff_commands.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/pos/staff/device_reset.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/store_handle.hpp"
#include "tests/core/config/support.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::Answer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kAuthorize = "/api/v1/device/authorize";
constexpr const char* kToken = "/api/v1/device/token";

// Different device codes let a test tell which login a poll belongs to, and a blank user code
// makes the answer unusable. The cloud's interval of 1 is lower than what the start command passes
// on, which is 3.
json authorization(const std::string& device_code, const std::string& user_code = "ABCD-EFGH") {
    return {{"deviceCode", device_code},
            {"userCode", user_code},
            {"verificationUri", "https://cloud.example/device"},
            {"verificationUriComplete", "https://cloud.example/device?code=" + user_code},
            {"interval", 1},
            {"expiresIn", 600}};
}

// The token is padded with spaces and the address ends in a slash, so that the tests can see both
// being cleaned. The tenant is taken as JSON because it may come as a number, as text or as
// something unusable.
json grant(json tenant_id = 42) {
    return {{"deviceToken", "  tok-42  "}, {"apiBase", "https://api.example.com/"}, {"tenantId", std::move(tenant_id)}};
}

// An ordinary wait, although the tests send it with status 400.
const json kPending = {{"error", "authorization_pending"}};

class PairingCommands : public ::testing::Test {
protected:
    // Done here and not in a constructor because the ASSERT macros return from the function, which
    // a constructor does not allow. A failure here also keeps the test body from running.
    void SetUp() override {
        base = cloud.start();
        ASSERT_FALSE(base.empty());
        auto opened = store::open_pos_db(folders.data_dir() / "sorvata_pos.db");
        ASSERT_TRUE(opened) << opened.error().full();
        store = std::make_shared<store::StoreHandle>(std::move(*opened));
        register_pairing_commands(table);
        services->folders = &folders;
        services->tokens = &tokens;
        app.state().put(services);
        app.state().put(agent);
        app.state().put(session);
        app.state().put(store);
        // A short timeout, so that a request the cloud never answers cannot hold a test up for
        // long.
        app.state().put(std::make_shared<DeviceLoginOptions>(DeviceLoginOptions{.client = {.timeout = 2s}}));
        // A single scripted answer is served again and again until another is scripted, so each
        // start in a test gets "dev-1" unless the test says otherwise.
        cloud.script("POST", kAuthorize, Answer::json(200, authorization("dev-1")));
    }
    // Stopped before the fixture's members are destroyed, as the app state refers to folders,
    // tokens and the database.
    void TearDown() override { runtime.stop(); }

    CommandAnswer call(const std::string& name, const json& args = json::object()) {
        const auto* command = table.find(name);
        EXPECT_NE(command, nullptr) << name;
        return command->run(app, args);
    }
    // `extra` is merged over the defaults: {"deviceName": " Kasa 1 "} replaces the null, while
    // "approverPin" is added beside it.
    CommandAnswer start(json extra = json::object()) {
        json args = {{"host", base}, {"deviceName", nullptr}};
        args.update(extra);
        return call("pos_device_login_start", args);
    }
    CommandAnswer poll() { return call("pos_device_login_poll"); }
    // Shows which login the last poll used. It is empty when the cloud has had no token request.
    std::string last_polled_code() {
        auto sent = cloud.last("POST", kToken);
        return sent ? sent->json().value("deviceCode", "") : "";
    }
    // A failed assertion in here ends only this helper; the test is marked as failed but carries
    // on.
    void sql(std::string_view text) {
        auto done = store->with_unit([&](store::Connection& conn) { return conn.exec(text); });
        ASSERT_TRUE(done) << done.error().full();
    }
    // Gives -1 when the query fails, so a missing table cannot pass for an empty one.
    std::int64_t count(std::string_view table_name) {
        return store
            ->with_unit([&](store::Connection& conn) {
                return conn.query_value<std::int64_t>(fmt::format("SELECT COUNT(*) FROM {}", table_name));
            })
            .value_or(std::nullopt)
            .value_or(-1);
    }
    std::optional<std::string> meta(std::string_view key) {
        return store->with_unit([&](store::Connection& conn) { return store::meta_get(conn, key); });
    }
    // Counts the copies made before a purge. With the error code passed in, a missing backups
    // folder gives an empty range and so zero, not an exception.
    std::size_t pre_purge_copies() {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folders.data_dir() / "backups", ec)) {
            if (entry.path().filename().string().starts_with("pre-purge-")) ++n;
        }
        return n;
    }
    // Makes the device paired in the agent's memory only: no file is written and no token stored.
    // The opposite case, paired on disk but not in the agent, has its own test below.
    void pair_agent() {
        config::Config paired = config::default_config();
        paired.api_base = "https://api.example.com";
        paired.device_token = "old-token";
        agent::agent_set_config(*agent, paired);
    }

    test::FakeCloud cloud;
    std::string base;
    testing::TempDir tmp;
    config::DataFolders folders{platform::UserFolders{tmp.path() / "config", tmp.path() / "data", tmp.path() / "home"}};
    std::shared_ptr<testing::FakeSecretStore> secrets = std::make_shared<testing::FakeSecretStore>();
    // Needs folders and secrets, so it must stay declared after them.
    config::DeviceTokenStore tokens{
        folders, secrets,
        config::TokenStoreSettings{.service = "test.service",
                                   .legacy_xor_key = std::string(config::kDefaultLegacyXorKey),
                                   .machine_id = [] { return std::optional<std::string>("m"); },
                                   .warnings = std::make_shared<config::OnceWarnings>()}};
    std::shared_ptr<DeviceServices> services = std::make_shared<DeviceServices>();
    std::shared_ptr<agent::AgentHandle> agent = std::make_shared<agent::AgentHandle>();
    std::shared_ptr<DeviceLoginSession> session = std::make_shared<DeviceLoginSession>();
    // Left empty until SetUp has opened the database.
    std::shared_ptr<store::StoreHandle> store;
    Runtime runtime;
    App app{runtime};
    CommandTable table;
};

TEST_F(PairingCommands, StartPollDoneSavesTheTokenAndHandsTheConfigurationToTheAgent) {
    auto started = start({{"deviceName", " Kasa 1 "}});
    ASSERT_TRUE(started) << started.error();
    // The device code is not part of the answer. The interval is 3 although the cloud sent 1: the
    // caller is told to poll more slowly than the cloud asked.
    EXPECT_EQ(
        started->dump(),
        R"({"userCode":"ABCD-EFGH","verificationUri":"https://cloud.example/device",)"
        R"("verificationUriComplete":"https://cloud.example/device?code=ABCD-EFGH","interval":3,"expiresIn":600})");

    // Two answers in a row: the first poll meets the wait, the second the grant.
    cloud.script("POST", kToken, {Answer::json(400, kPending), Answer::json(200, grant())});
    EXPECT_EQ(poll(), CommandAnswer(json{{"status", "pending"}}));
    // A wait must leave the agent alone; it is restarted only when there is a new configuration.
    EXPECT_EQ(agent->control().restart_signal.raised_count(), 0u);

    auto done = poll();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(last_polled_code(), "dev-1");
    EXPECT_EQ((*done)["status"], "done");
    EXPECT_EQ(done->begin().key(), "status");
    EXPECT_EQ((*done)["target"], "kitchen");
    EXPECT_EQ((*done)["capabilities"].dump(),
              R"({"reports":false,"stock":false,"menuEdit":false,"discountVoid":false})");
    const auto& cfg = (*done)["config"];
    // The grant's trailing slash is gone here and in the agent's copy below.
    EXPECT_EQ(cfg["api_base"], "https://api.example.com");
    EXPECT_EQ(cfg["tenant_id"], 42);
    EXPECT_EQ(cfg["dry_run"], false);
    EXPECT_EQ(cfg["printers"].size(), 1u);
    EXPECT_EQ(cfg.size(), 11u);
    EXPECT_EQ(done->dump().find("tok-42"), std::string::npos) << "the token never goes to the user interface";

    // The fake store files a secret under its service and name joined by a slash.
    EXPECT_EQ(secrets->secrets.at("test.service/device_token"), "tok-42") << "stored trimmed";
    // The token goes to the secret store alone; config.json must not hold a copy.
    EXPECT_EQ(testing::read_file(folders.config_path()).find("tok-42"), std::string::npos);
    auto handed = agent::agent_config(*agent);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->device_token, "tok-42");
    EXPECT_EQ(handed->api_base, "https://api.example.com");
    EXPECT_EQ(agent->control().config_generation.load(), 1u);
    EXPECT_EQ(agent->control().restart_signal.raised_count(), 2u) << "the install and the reload";
    EXPECT_EQ(meta("tenant_id"), "42") << "a device without a stored tenant takes the new one";
    // With no earlier tenant there is nothing to purge, so no copy is made either.
    EXPECT_EQ(pre_purge_copies(), 0u);

    // A successful poll uses the login up. Asking again is refused without disturbing the pairing
    // just made.
    auto again = poll();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "aktif cihaz-giriş oturumu yok");
}

TEST_F(PairingCommands, WhichResultsEndThePendingLogin) {
    const struct {
        const char* name;
        Answer answer;
        // True when the login is gone afterwards. The denied case gives its reason in "code"
        // beside an unrelated "error", the expired one in "error", so both members have to be
        // read.
        bool ends;
    } cases[] = {
        {"pending", Answer::json(400, kPending), false},
        {"slow down", Answer::json(400, {{"error", "slow_down"}}), false},
        {"too many", Answer::text(429, ""), false},
        {"server error", Answer::text(500, ""), false},
        {"dropped", Answer::dropped(), false},
        {"denied", Answer::json(400, {{"code", "access_denied"}, {"error", "x"}}), true},
        {"expired", Answer::json(400, {{"error", "expired_token"}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts anew for each case, so a login ended by the case before does not matter.
        ASSERT_TRUE(start());
        cloud.script("POST", kToken, c.answer);
        (void)poll();
        // The second poll is the probe: it is always offered a wait, so it answers "pending" if
        // the login survived and an error if the tested result ended it.
        cloud.script("POST", kToken, Answer::json(400, kPending));
        auto next = poll();
        if (c.ends) {
            ASSERT_FALSE(next);
            EXPECT_EQ(next.error(), "aktif cihaz-giriş oturumu yok");
        } else {
            EXPECT_EQ(next, CommandAnswer(json{{"status", "pending"}}));
        }
    }
    EXPECT_FALSE(agent->has_config()) << "nothing but a grant touches the agent";
}

TEST_F(PairingCommands, CancelAndPollWithoutAStart) {
    auto before = poll();
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "aktif cihaz-giriş oturumu yok");
    // Cancelling with no login pending is not an error.
    EXPECT_EQ(call("pos_device_login_cancel"), CommandAnswer(json(nullptr)));
    ASSERT_TRUE(start());
    EXPECT_EQ(call("pos_device_login_cancel"), CommandAnswer(json(nullptr)));
    auto after = poll();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "aktif cihaz-giriş oturumu yok");
    EXPECT_EQ(cloud.count("POST", kToken), 0u) << "the cloud is not told";
}

TEST_F(PairingCommands, AFailedStartKeepsTheEarlierLoginAndANewOneReplacesIt) {
    ASSERT_TRUE(start());
    // A blank user code counts as missing, so this start fails after the cloud has answered.
    // "dev-2" must not become the pending login.
    cloud.script("POST", kAuthorize, Answer::json(200, authorization("dev-2", " ")));
    auto failed = start();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "device/authorize: eksik kod alanları");
    cloud.script("POST", kToken, Answer::json(400, kPending));
    ASSERT_TRUE(poll());
    // The failed start came between, yet the poll still uses the first login's code.
    EXPECT_EQ(last_polled_code(), "dev-1");

    cloud.script("POST", kAuthorize, Answer::json(200, authorization("dev-3")));
    ASSERT_TRUE(start());
    ASSERT_TRUE(poll());
    // Only a start that succeeds replaces the pending login.
    EXPECT_EQ(last_polled_code(), "dev-3");

    // A host of spaces alone is refused as empty, with a message of its own; leaving it out is an
    // argument error naming "host".
    auto no_host = call("pos_device_login_start", {{"host", "  "}});
    ASSERT_FALSE(no_host);
    EXPECT_EQ(no_host.error(), "sunucu adresi boş");
    auto missing = call("pos_device_login_start", json::object());
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error(), HasSubstr("host"));
}

TEST_F(PairingCommands, TenantRules) {
    const struct {
        const char* name;
        // Without a value the meta table gets no tenant row at all.
        std::optional<std::string> stored;
        // 42 and "42" are the same tenant. "4.2" is no whole number, so the grant counts as having
        // none: nothing is compared, and the stored 7 stays.
        json granted;
        bool purges;
        std::optional<std::string> tenant_after;
    } cases[] = {
        {"same tenant keeps the data", "42", 42, false, "42"},
        {"same tenant as text", "42", "42", false, "42"},
        {"another tenant purges", "7", 42, true, "42"},
        {"no tenant in the grant checks nothing", "7", "4.2", false, "7"},
        {"nothing stored takes the new id", std::nullopt, 42, false, "42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so the rows of the last one are cleared first. The backups
        // go as well, or a copy made by an earlier purge would be counted again.
        sql("DELETE FROM meta WHERE key IN ('tenant_id', 'tenant_epoch'); DELETE FROM tables;");
        fs::remove_all(folders.data_dir() / "backups");
        if (c.stored) sql(fmt::format("INSERT INTO meta (key, value) VALUES ('tenant_id', '{}')", *c.stored));
        // The epoch and the row in `tables` are markers: both survive when the tenant is the same
        // and both disappear in a purge.
        sql("INSERT INTO meta (key, value) VALUES ('tenant_epoch', '3')");
        sql("INSERT INTO tables (table_no, updated_at) VALUES ('1', 'x')");
        ASSERT_EQ(count("tables"), 1);

        // A fresh capture for each case keeps the purge message of one from being counted in the
        // next.
        auto& log = testing::LogCapture::fresh();
        ASSERT_TRUE(start());
        cloud.script("POST", kToken, Answer::json(200, grant(c.granted)));
        auto done = poll();
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(count("tables"), c.purges ? 0 : 1);
        EXPECT_EQ(pre_purge_copies(), c.purges ? 1u : 0u) << "a purge is preceded by its copy";
        EXPECT_EQ(meta("tenant_id"), c.tenant_after);
        EXPECT_EQ(meta("tenant_epoch").has_value(), !c.purges) << "a purge forgets the epoch";
        EXPECT_EQ(log.count("device-login: tenant değişti, yerel POS verisi temizlendi"), c.purges ? 1u : 0u);
    }
}

TEST_F(PairingCommands, AFailedTenantCheckDoesNotFailThePairing) {
    sql("INSERT INTO meta (key, value) VALUES ('tenant_id', '7')");
    // The stored tenant 7 differs from the granted 42, which calls for a purge; with this table
    // gone the purge cannot succeed.
    sql("DROP TABLE tables");
    auto& log = testing::LogCapture::fresh();
    ASSERT_TRUE(start());
    cloud.script("POST", kToken, Answer::json(200, grant(42)));
    auto done = poll();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(log.count("device-login tenant kontrolü başarısız (sync telafi eder): "), 1u);
    EXPECT_EQ(meta("tenant_id"), "7") << "left to the synchronisation";
    // Token and configuration are already saved, so the agent is still given them and restarted.
    // Only the comparison of tenants is left undone, and the stored id stays at 7.
    EXPECT_EQ(agent->control().config_generation.load(), 1u);
    EXPECT_EQ(agent->control().restart_signal.raised_count(), 2u) << "the install and the reload";
}

TEST_F(PairingCommands, ATokenStoredNowhereFailsThePollAndLeavesTheDeviceAsItWas) {
    // Leaving the device as it was means two different things: without an earlier config.json none
    // may appear, and with one its text must stay the same to the last byte.
    for (const bool had_config : {false, true}) {
        SCOPED_TRACE(had_config ? "with an earlier config.json" : "without config.json");
        // The round before ends with a paired agent, so each round needs a new one for has_config
        // to start out false.
        agent = std::make_shared<agent::AgentHandle>();
        app.state().put(agent);
        std::error_code ec;
        fs::remove(folders.config_path(), ec);
        if (had_config) testing::write_file(folders.config_path(), "{\"api_base\":\"https://old.example\"}");
        // The secret store has to fail as well as the fallback file below, because the token needs
        // only one of the two to be saved.
        secrets->set_error = "keyring kilitli";
        // A folder where the fallback file should go: it cannot be written either.
        fs::create_directories(folders.fallback_token_path());

        ASSERT_TRUE(start());
        cloud.script("POST", kToken, Answer::json(200, grant()));
        auto failed = poll();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "cihaz anahtarı kaydedilemedi: ne anahtarlığa ne de yedek dosyaya yazılabildi");
        // Holds in both rounds: the file exists afterwards exactly if it existed before.
        EXPECT_EQ(fs::exists(folders.config_path()), had_config);
        if (had_config) {
            EXPECT_EQ(testing::read_file(folders.config_path()), "{\"api_base\":\"https://old.example\"}");
        }
        EXPECT_FALSE(agent->has_config());
        EXPECT_FALSE(meta("tenant_id")) << "no tenant check after a failed save";

        // The login stays: once the store works, the next poll pairs.
        secrets->set_error.reset();
        fs::remove_all(folders.fallback_token_path());
        // No new start and no new script: the same login is polled again and the same grant is
        // served again.
        auto done = poll();
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(secrets->secrets.at("test.service/device_token"), "tok-42");
        // The pairing just made is undone, so the next round finds neither a token nor a tenant.
        secrets->secrets.clear();
        sql("DELETE FROM meta WHERE key = 'tenant_id'");
    }
}

TEST_F(PairingCommands, AFailedSaveKeepsTheLoginAndTheAgentsConfiguration) {
    fs::create_directories(folders.config_path());  // config.json cannot be written
    ASSERT_TRUE(start());
    cloud.script("POST", kToken, Answer::json(200, grant()));
    auto failed = poll();
    ASSERT_FALSE(failed);
    // Here the token can be stored and it is the configuration that cannot be written, the second
    // of the two saves a grant needs.
    EXPECT_THAT(failed.error(), StartsWith("config yazilamadi: "));
    EXPECT_FALSE(agent->has_config());
    EXPECT_FALSE(meta("tenant_id"));
    // "Pending" in answer to this poll proves that the login was kept; an ended one would be
    // refused.
    cloud.script("POST", kToken, Answer::json(400, kPending));
    EXPECT_EQ(poll(), CommandAnswer(json{{"status", "pending"}}));
}

TEST_F(PairingCommands, RePairingWithPinModeOnNeedsAManager) {
    auto hash = staff::hash_pin("1357");
    ASSERT_TRUE(hash) << hash.error().full();
    // Only the manager has a real hash, of 1357. The cashier's 'h' belongs to no PIN, as no case
    // logs in with it.
    sql(
        fmt::format("INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES "
                    "(1, 'Ayşe', '{}', 'yonetici', 1, 'x'), (2, 'Can', 'h', 'kasiyer', 1, 'x')",
                    *hash));

    // Not paired yet: a new device pairs freely even with cashiers on it.
    ASSERT_TRUE(start());
    // From here on the device counts as paired, and the same start that has just passed without a
    // PIN needs a manager's.
    pair_agent();
    const struct {
        // Null stands for no PIN given, which asks for approval; a wrong PIN is refused with a
        // different code.
        json pin;
        std::optional<std::string> refusal;
    } cases[] = {
        {nullptr, "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli"},
        {"0000", "POS_ERR:WRONG_PIN:yönetici PIN'i hatalı"},
        {"1357", std::nullopt},
    };
    for (const auto& c : cases) {
        // Empties the request log, so the count below covers this case alone.
        cloud.clear_log();
        auto started = start({{"approverPin", c.pin}});
        if (c.refusal) {
            ASSERT_FALSE(started) << c.pin.dump();
            EXPECT_EQ(started.error(), *c.refusal);
            EXPECT_EQ(cloud.count("POST", kAuthorize), 0u) << "refused before the cloud is asked";
        } else {
            EXPECT_TRUE(started) << started.error();
        }
    }

    // Without active staff the paired device re-pairs freely.
    sql("UPDATE staff SET is_active = 0");
    EXPECT_TRUE(start());
}

TEST_F(PairingCommands, APairedDeviceIsKnownFromItsSavedConfigurationToo) {
    // One active cashier is enough to require approval, even with no manager on the device who
    // could give it.
    sql("INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES (2, 'Can', 'h', 'kasiyer', 1, "
        "'x')");
    config::Config saved = config::default_config();
    saved.api_base = "https://api.example.com";
    saved.device_token = "old-token";
    // Writes the file and stores the token without telling the agent, as on a device whose agent
    // has not loaded its configuration yet.
    ASSERT_TRUE(config::persist_config(saved, folders, tokens));
    auto started = start();
    ASSERT_FALSE(started) << "the agent has not loaded it, the device is paired all the same";
    EXPECT_EQ(started.error(), "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli");
}

// The lock screen's recovery on a paired device: afterwards nothing is paired, PIN mode is off, and every
// guarded command waits for a new pairing, which lifts the wait.
TEST_F(PairingCommands, RecoveryAfterTheLockNeedsANewPairing) {
    // The recovery spans three groups of commands, so the staff and device ones join the pairing
    // ones in the same table.
    register_staff_commands(table);
    register_device_commands(table);
    cloud.script("POST", kToken, {Answer::json(200, grant()), Answer::json(200, grant())});
    ASSERT_TRUE(start());
    ASSERT_TRUE(poll());
    ASSERT_EQ(call("has_config"), CommandAnswer(json(true)));
    // The staff are added after the pairing. PIN mode turns on with them while nobody is logged
    // in, which is what locks the screen.
    for (const char* role : {"yonetici", "kasiyer"}) {
        auto hash = staff::hash_pin("2468");
        ASSERT_TRUE(hash);
        sql(
            fmt::format("INSERT INTO staff (name, pin_hash, role, is_active, created_at) VALUES ('{}', '{}', '{}', 1, "
                        "'x')",
                        role, *hash, role));
    }
    EXPECT_EQ(access_refusal(app, "pos_tip_report"), kLockedRefusal);

    ASSERT_EQ(call("pos_staff_recovery_repair"), CommandAnswer(json(nullptr)));
    EXPECT_EQ(call("has_config"), CommandAnswer(json(false)));
    EXPECT_EQ(call("pos_pin_required"), CommandAnswer(json(false)));
    EXPECT_FALSE(agent->has_config());
    EXPECT_TRUE(secrets->secrets.empty());
    EXPECT_EQ(count("staff"), 0);
    // PIN mode is off by now, so the refusal no longer comes from the lock but from the wait for a
    // pairing.
    EXPECT_EQ(access_refusal(app, "pos_tip_report"), staff::kRecoveryPairingRefusal);
    EXPECT_EQ(access_refusal(app, "pos_staff_login"), std::nullopt) << "the lock screen still answers";
    // Starting a login must stay open, or the device could never leave this state.
    EXPECT_EQ(access_refusal(app, "pos_device_login_start"), std::nullopt);

    ASSERT_TRUE(start());
    ASSERT_TRUE(poll());
    // The successful poll removes the marker, and the guarded command is let through again.
    EXPECT_EQ(meta(staff::kRecoveryPairingKey), std::nullopt);
    EXPECT_EQ(access_refusal(app, "pos_tip_report"), std::nullopt);
    EXPECT_TRUE(agent->has_config());
}

}  // namespace
}  // namespace tavolin::app
