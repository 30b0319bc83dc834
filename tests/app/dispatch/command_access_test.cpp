/*
 * Checks which commands may run while the till is locked or suspended. Each command has one access
 * kind: open, lock_screen or guarded. A dispatcher built with the lock_and_suspension policy
 * weighs that kind against rows in the store it finds in the app's state, and may answer with a
 * fixed refusal in place of the handler's result. One test compares the kinds with the user
 * interface's manifest; the others write the rows for a situation, then dispatch a stub command
 * that answers ran.
 */
#include "app/dispatch/command_access.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/store_handle.hpp"

namespace tavolin::app {
namespace {

namespace fs = std::filesystem;

// The user interface's manifest and this list must agree on which commands are open.
TEST(CommandAccess, TheOpenCommandsAreTheManifestsOpenOnes) {
    std::ifstream in(fs::path(TAVOLIN_SOURCE_DIR) / "web/src/lib/commands/manifest.ts");
    ASSERT_TRUE(in) << "manifest not found";
    std::stringstream text;
    text << in.rdbuf();
    const std::string manifest = text.str();
    // Matches text of the form command("name", OPEN and captures the name and the marker. The re
    // delimiter is needed because the pattern itself contains )", which would end a plain raw
    // string.
    const std::regex entry(R"re(command\(\s*"(\w+)",\s*(OPEN|GUARDED))re");
    std::set<std::string> open;
    int total = 0;
    for (auto it = std::sregex_iterator(manifest.begin(), manifest.end(), entry); it != std::sregex_iterator(); ++it) {
        ++total;
        const std::string name = (*it)[1];
        const bool marked_open = (*it)[2] == "OPEN";
        // A GUARDED entry only has to be something other than open, so a lock_screen command would
        // pass here too.
        EXPECT_EQ(command_access(name) == CommandAccess::open, marked_open) << name;
        if (marked_open) open.insert(name);
    }
    // Without a floor, a manifest in a new format would match nothing and the loop would pass
    // without one check.
    EXPECT_GT(total, 200);
    // Called by the settings screen directly, outside the manifest.
    EXPECT_EQ(command_access("updater_active"), CommandAccess::open);
    for (const char* name :
         {"pos_pin_required", "pos_staff_active", "pos_staff_login", "pos_staff_lock", "pos_staff_list"}) {
        EXPECT_EQ(command_access(name), CommandAccess::lock_screen) << name;
    }
    // The sixth lock-screen command is open as well, and open wins.
    EXPECT_EQ(command_access("pos_staff_recovery_repair"), CommandAccess::open);
    EXPECT_EQ(command_access("pos_outbox_requeue_dead"), CommandAccess::guarded);
    EXPECT_EQ(command_access("pos_business_conflict_resolve"), CommandAccess::guarded);
    // They take a manager's approval from the login alone: a locked screen must not lend it.
    for (const char* name : {"pos_write_off_session", "pos_reopen_session", "pos_change_session_payment"}) {
        EXPECT_EQ(command_access(name), CommandAccess::guarded) << name;
    }
}

class AccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("tavolin-access-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        auto db = store::open_pos_db(folder_ / "pos.db");
        ASSERT_TRUE(db) << db.error().full();
        ASSERT_TRUE(db->with_unit([](store::Connection& c) { return outbox::ensure_outbox_columns(c); }));
        store_ = std::make_shared<store::StoreHandle>(std::move(*db));
    }
    void TearDown() override { fs::remove_all(folder_); }

    void exec(const char* sql) {
        auto done = store_->with_unit([&](store::Connection& c) { return c.exec(sql); });
        ASSERT_TRUE(done) << done.error().full();
    }
    void pin_mode_on() {
        // One active staff member with a PIN is enough to lock the screen while nobody is logged
        // in. The hash x is never checked, since these tests mark a login by writing to meta.
        exec(
            "INSERT INTO staff (name, pin_hash, role, is_active, created_at) "
            "VALUES ('Müdür', 'x', 'yonetici', 1, '2026-01-01T00:00:00+00:00')");
    }

    // What one call answers through a dispatcher with the lock in force.
    CommandAnswer call(const std::string& name, bool with_store = true) {
        Runtime runtime;
        App app(runtime);
        if (with_store) app.state().put(store_);
        CommandTable table;
        // The one registered command carries the name under test, since access goes by name, and
        // does nothing but answer ran.
        table.at_once(name, [](App&) { return std::string("ran"); });
        Dispatcher dispatcher(app, std::move(table), AccessPolicy::lock_and_suspension);
        std::optional<CommandAnswer> answer;
        EXPECT_TRUE(dispatcher.dispatch(name, nlohmann::json::object(), [&](CommandAnswer a) { answer = a; }));
        // Stopped before the answer is read: the callback writes to a local variable, and may do
        // so from another thread.
        runtime.stop();
        return answer.value_or(std::unexpected(std::string("no answer")));
    }

    fs::path folder_;
    std::shared_ptr<store::StoreHandle> store_;
};

const std::string ran = "ran";
const std::string locked = kLockedRefusal;
const std::string suspended = kSuspendedRefusal;

struct Case {
    const char* state;
    const char* command;
    std::string answer;  // "ran" or the refusal
};

TEST_F(AccessTest, RefusalsFollowTheLockAndTheSuspension) {
    // Suspension goes before the lock: with both in force the refusal is the suspended one. It
    // also stops pos_staff_login, which a lock lets through, while pos_sync_now and
    // pos_staff_recovery_repair still run.
    const Case cases[] = {
        {"pin off", "pos_audit_log_list", ran},
        {"pin off", "pos_staff_login", ran},
        {"locked", "pos_audit_log_list", locked},
        {"locked", "pos_cash_movements", locked},
        {"locked", "pos_expense_meta", ran},
        {"locked", "pos_staff_login", ran},
        {"locked", "pos_staff_list", ran},
        {"locked", "pos_sync_state", ran},
        {"locked", "close_splashscreen", ran},
        {"logged in", "pos_audit_log_list", ran},
        {"suspended", "pos_audit_log_list", suspended},
        {"suspended", "pos_staff_login", suspended},
        {"suspended", "pos_sync_now", ran},
        {"suspended", "pos_staff_recovery_repair", ran},
        {"locked and suspended", "pos_audit_log_list", suspended},
        {"blocked reason suspended", "pos_get_menu", suspended},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " / " + c.command);
        // The framework has already called SetUp once; calling it again gives each case a new
        // database, so no rows of the previous case remain.
        SetUp();
        const std::string state = c.state;
        if (state == "locked" || state == "logged in" || state == "locked and suspended") pin_mode_on();
        if (state == "logged in") {
            // There is a single staff row, so MAX(id) is that manager, who now counts as logged
            // in.
            exec("INSERT INTO meta (key, value) VALUES ('active_staff_id', (SELECT MAX(id) FROM staff))");
        }
        if (state == "suspended" || state == "locked and suspended") {
            exec("INSERT INTO meta (key, value) VALUES ('last_error_code', 'suspended')");
        }
        if (state == "blocked reason suspended") {
            // The suspension can also be read from a queued entry's last_error; no last_error_code
            // is written in this case.
            exec(
                "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, "
                "attempts, last_error, created_at) "
                "VALUES ('order', 1, 'create', '{}', 'k1', 1, 'yetki:suspended', '2026-01-01T00:00:00+00:00')");
        }
        const CommandAnswer answer = call(c.command);
        if (c.answer == ran) {
            EXPECT_EQ(answer, CommandAnswer(nlohmann::ordered_json("ran")));
        } else {
            EXPECT_EQ(answer, CommandAnswer(std::unexpected(c.answer)));
        }
        TearDown();
    }
}

TEST_F(AccessTest, WithoutADatabaseOrWithoutThePolicyNothingIsRefused) {
    pin_mode_on();
    // No store in the state leaves nothing to read the lock from, so even a guarded command runs.
    EXPECT_EQ(call("pos_audit_log_list", /*with_store=*/false), CommandAnswer(nlohmann::ordered_json("ran")));

    Runtime runtime;
    App app(runtime);
    app.state().put(store_);
    CommandTable table;
    table.at_once("pos_audit_log_list", [](App&) { return std::string("ran"); });
    // Here the store is present but no policy is passed, and the same locked database refuses
    // nothing.
    Dispatcher dispatcher(app, std::move(table));
    std::optional<CommandAnswer> answer;
    dispatcher.dispatch("pos_audit_log_list", nlohmann::json::object(), [&](CommandAnswer a) { answer = a; });
    runtime.stop();
    EXPECT_EQ(answer, CommandAnswer(nlohmann::ordered_json("ran")));
}

}  // namespace
}  // namespace tavolin::app
