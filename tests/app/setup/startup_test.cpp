// The shared start-up, seen from outside: the headless program started in a private home the way a session
// would start it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/pos/staff/staff.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/open.hpp"
#include "tests/support/headless_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// Where the program keeps its data under the private home. Tests seed this folder before a start
// and read it after a stop, so the path has to match the program's own; otherwise a seeded manager
// or marker would go unseen.
fs::path data_dir(const TempHome& home) { return home.path() / ".config/Tavolin/Vodadez/config"; }

// Every agent.log line written under the home, whichever day file holds it.
std::string log_text(const TempHome& home) {
    std::string all;
    // Errors go to ec instead of being thrown: a home that cannot be walked gives the end iterator
    // and so an empty text. Files are joined in directory order, which is unspecified, so callers
    // can search for a phrase but not rely on the order of the files.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home.path(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file() && it->path().filename().string().starts_with("agent.log")) {
            std::ifstream in(it->path());
            std::stringstream text;
            text << in.rdbuf();
            all += text.str();
        }
    }
    return all;
}

// SIGTERM has to lead to a normal return with code 0. The status is the raw wait status, so death
// by the signal itself fails WIFEXITED. The ASSERT leaves just this helper; the calling test goes
// on.
void expect_clean_stop(HeadlessProcess& program) {
    const auto status = program.stop(SIGTERM);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// Seeds the database before the program starts: open_pos_db creates the file and its tables, so
// the staff row can go in directly. Gives the new row's id, or 0 when the database does not open;
// EXPECT is used because gtest's ASSERT needs a void function.
std::int64_t add_manager(const fs::path& data, const char* pin) {
    fs::create_directories(data);
    auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
    EXPECT_TRUE(db) << db.error().full();
    if (!db) return 0;
    auto hash = tavolin::staff::hash_pin(pin);
    EXPECT_TRUE(hash);
    std::int64_t id = 0;
    auto made = db->with_unit([&](tavolin::store::Connection& c) -> tavolin::Status {
        auto s = c.execute(
            "INSERT INTO staff (name, pin_hash, role, is_active, created_at) "
            "VALUES ('Müdür', ?1, 'yonetici', 1, '2026-01-01T00:00:00+00:00')",
            *hash);
        // Read on the same connection, inside the unit, because SQLite keeps the last row id per
        // connection.
        id = c.last_insert_rowid();
        return s;
    });
    EXPECT_TRUE(made) << made.error().full();
    return id;
}

TEST(Startup, AFreshHomeGetsAMigratedDatabaseWithADeviceIdentity) {
    TempHome home;
    {
        HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
        ASSERT_TRUE(program.wait_ready()) << program.line();
        EXPECT_EQ(program.invoke("pos_pin_required").dump(), R"({"ok":false})");
        expect_clean_stop(program);
    }
    auto db = tavolin::store::open_pos_db(data_dir(home) / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    db->with_unit([](tavolin::store::Connection& c) {
        // Two layers: the outer one is empty when the query fails, the inner one when there is no
        // value. Hence the double test here and the double dereference below.
        auto version = c.query_value<std::int64_t>("PRAGMA user_version");
        ASSERT_TRUE(version && *version);
        // A migration that raises user_version has to raise this number too.
        EXPECT_EQ(**version, 31);
        const auto device_id = tavolin::store::meta_get(c, "device_id");
        ASSERT_TRUE(device_id);
        EXPECT_EQ(device_id->size(), 36u);
        EXPECT_EQ(tavolin::store::meta_get(c, "device_prefix"), "POS");
    });
}

TEST(Startup, ARestoreWhoseBackupFailsItsChecksIsLoggedAndTheStartGoesOn) {
    TempHome home;
    const fs::path data = data_dir(home);
    add_manager(data, "2468");
    {
        std::ofstream marker(data / "pending_restore.json");
        // Nothing creates yok.db, so the restore cannot be applied. The path goes into the JSON
        // unescaped, which holds while it has no quote or backslash. The inner scope closes the
        // file before the program starts.
        marker << R"({"backup_path":")" << (data / "backups/yok.db").string() << R"(","sha256":null})";
    }

    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    // The previous database is the one in use: its manager is still there.
    EXPECT_EQ(program.invoke("pos_pin_required").dump(), R"({"ok":true})");
    // The marker goes even though the restore failed, so the next start does not find it again.
    EXPECT_FALSE(fs::exists(data / "pending_restore.json"));
    expect_clean_stop(program);
    // Just the fixed start of the message is matched; the cause after the colon is left open.
    EXPECT_NE(log_text(home).find("S041b: bekleyen geri yükleme uygulanamadı: "), std::string::npos) << log_text(home);
}

TEST(Startup, ADatabaseThatCannotBeOpenedEndsTheStartWithTheFatalText) {
    TempHome home;
    // A file where the data folder should be: nothing can be created in it, whoever runs the test.
    const fs::path data = data_dir(home);
    fs::create_directories(data.parent_path());
    std::ofstream(data) << "not a folder";

    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    EXPECT_FALSE(program.wait_ready(30s)) << "the program served although its database did not open";
    // Collects the exit status. A program that answers SIGTERM cleanly ends with 0, as in the
    // other tests, so a non-zero code shows that it failed on its own.
    const auto status = program.stop(SIGTERM);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_NE(WEXITSTATUS(*status), 0);
    const std::string err = program.read_stderr(5s);
    EXPECT_TRUE(err.starts_with("pos db acilamadi: ")) << err;
    // Nothing got as far as the background tasks or the address.
    EXPECT_EQ(program.line(), "");
}

TEST(Startup, ACashierLoggedInAtTheLastExitIsLoggedOut) {
    TempHome home;
    const std::int64_t manager = add_manager(data_dir(home), "2468");
    {
        HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
        ASSERT_TRUE(program.wait_ready()) << program.line();
        const auto login = program.invoke("pos_staff_login", {{"staffId", manager}, {"pin", "2468"}});
        ASSERT_TRUE(login.contains("ok")) << login.dump();
        // The manager must really be active when the first program stops, or the null after the
        // restart would prove nothing.
        EXPECT_EQ(program.invoke("pos_staff_active")["ok"]["id"], manager);
        expect_clean_stop(program);
    }
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    EXPECT_EQ(program.invoke("pos_staff_active").dump(), R"({"ok":null})");
    expect_clean_stop(program);

    auto db = tavolin::store::open_pos_db(data_dir(home) / "sorvata_pos.db");
    ASSERT_TRUE(db);
    db->with_unit([](tavolin::store::Connection& c) {
        // The login is gone from the database too, not just ignored by the running program.
        EXPECT_EQ(tavolin::store::meta_get(c, "active_staff_id"), std::nullopt);
        EXPECT_EQ(tavolin::store::meta_get(c, "active_staff_since"), std::nullopt);
    });
}

// The lock is kept by the program itself, whatever the client does: one active manager, nobody logged in.
TEST(Startup, TheLockedScreenRefusesGuardedCommandsUntilAPinLogin) {
    TempHome home;
    const std::int64_t manager = add_manager(data_dir(home), "2468");
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();

    const std::string locked = "Ekran kilitli. Devam etmek için PIN ile giriş yapın.";
    // The whole answer is compared, so the text must match exactly and no ok member may come with
    // it.
    EXPECT_EQ(program.invoke("pos_audit_log_list", {{"limit", 5}}), nlohmann::ordered_json({{"err", locked}}));
    EXPECT_EQ(program.invoke("pos_staff_create", {{"name", "Can"}, {"pin", "2222"}, {"role", "kasiyer"}}),
              nlohmann::ordered_json({{"err", locked}}));
    // The open and the lock-screen commands still answer.
    EXPECT_TRUE(program.invoke("pos_sync_state").contains("ok"));
    EXPECT_TRUE(program.invoke("pos_staff_list", {{"includeInactive", false}}).contains("ok"));
    EXPECT_TRUE(program.invoke("updater_active").contains("ok"));

    const auto login = program.invoke("pos_staff_login", {{"staffId", manager}, {"pin", "2468"}});
    ASSERT_TRUE(login.contains("ok")) << login.dump();
    // The same call with the same arguments as the refused one; the login is what makes the
    // difference.
    const auto audit = program.invoke("pos_audit_log_list", {{"limit", 5}});
    ASSERT_TRUE(audit.contains("ok")) << audit.dump();
    EXPECT_TRUE(audit["ok"].is_array());

    // Locking again brings the refusal back.
    ASSERT_TRUE(program.invoke("pos_staff_lock").contains("ok"));
    EXPECT_EQ(program.invoke("pos_audit_log_list", {{"limit", 5}}), nlohmann::ordered_json({{"err", locked}}));
    expect_clean_stop(program);
}

}  // namespace
