// Starts of the running program without its database: removed or emptied on a device that was in use, it waits
// for a restore from a verified backup or an explicit empty start; a fresh device starts on a new database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/pos/store/open.hpp"
#include "tests/app/pos_commands/reliability_fixture.hpp"
#include "tests/support/headless_process.hpp"

namespace {

namespace fs = std::filesystem;
using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// The -wal and -shm files go together with the database, since SQLite would otherwise find the old
// journal beside a new or restored file. The error code is ignored on purpose of the call form
// used: a file that is already gone is no failure. With leave_empty_file a zero-length file takes
// the database's place.
void remove_database(const fs::path& db, bool leave_empty_file) {
    std::error_code ec;
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(db.string() + suffix, ec);
    fs::remove(db, ec);
    if (leave_empty_file) std::ofstream(db).close();
}

// A first run makes the device a used one and leaves a bill behind, a backup is taken, and the
// database is removed. The second run must refuse to sell, list the one usable backup, restore it
// and carry on in the same process.
TEST(MissingDatabaseIpc, ARemovedOrEmptyDatabaseWaitsForARestoreThatBringsTheDataBack) {
    // Both forms of loss must lead to the same waiting state. Each round has its own home folder,
    // so nothing carries over from the first to the second.
    for (const bool empty_file : {false, true}) {
        SCOPED_TRACE(empty_file ? "zero-length file" : "file removed");
        TempHome home;
        tavolin::test::seed_floor(home.path());
        const fs::path data = tavolin::test::device_data_dir(home.path());
        const fs::path db = data / "sorvata_pos.db";
        std::int64_t session = 0;
        {
            HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
            ASSERT_TRUE(program.wait_ready()) << program.line();
            ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));
            // Table 2 with three guests is what identifies this bill after the restore.
            const auto bill = program.invoke("pos_open_session", {{"tableId", 2}, {"guestCount", 3}});
            ASSERT_TRUE(bill.contains("ok")) << bill.dump();
            session = bill["ok"]["local_id"];
            ASSERT_TRUE(program.stop(SIGTERM).has_value());
        }
        // The listed creation time matches the file name: pos-2026-03-01-1000.db is expected back
        // as 2026-03-01 10:00, although the file itself is written while the test runs.
        const fs::path backup = data / "backups" / "pos-2026-03-01-1000.db";
        fs::create_directories(backup.parent_path());
        {
            auto conn = tavolin::store::Connection::open(db.string(), SQLITE_OPEN_READWRITE);
            ASSERT_TRUE(conn) << conn.error().full();
            // VACUUM INTO writes one complete database file that includes committed content still
            // in the write-ahead log, which copying the main file alone could miss. The target
            // must not already hold data, and its folder has to exist, hence the
            // create_directories above.
            ASSERT_TRUE(conn->exec("VACUUM INTO '" + backup.string() + "'"));
        }
        // A damaged file beside it is not offered.
        std::ofstream(data / "backups" / "pos-2026-03-02-1000.db") << "not a database";
        remove_database(db, empty_file);

        HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
        ASSERT_TRUE(program.wait_ready()) << program.line();
        // An object here means that the program is waiting for a decision; null means that there
        // is nothing to decide.
        const auto missing = program.invoke("pos_missing_database");
        ASSERT_TRUE(missing.contains("ok") && missing["ok"].is_object()) << missing.dump();
        EXPECT_EQ(missing["ok"]["folder"], data.string());
        // Two files lie in the folder, and the one holding plain text must be left out of the
        // list.
        ASSERT_EQ(missing["ok"]["backups"].size(), 1u) << missing.dump();
        EXPECT_EQ(missing["ok"]["backups"][0]["path"], backup.string());
        EXPECT_EQ(missing["ok"]["backups"][0]["created_at"], "2026-03-01 10:00");
        // Nothing sells on a database that is not there.
        EXPECT_EQ(program.invoke("pos_open_session", {{"tableId", 1}, {"guestCount", 1}}).dump(),
                  R"({"err":"veritabanı açık değil"})");
        // A path that was not offered is refused, and the refusal must leave the program waiting,
        // because the real restore follows directly.
        EXPECT_TRUE(
            program.invoke("pos_missing_database_restore", {{"path", (data / "x.db").string()}}).contains("err"));

        const auto restored = program.invoke("pos_missing_database_restore", {{"path", backup.string()}});
        ASSERT_TRUE(restored.contains("ok")) << restored.dump();
        // The state clears without a restart: the same process now answers null and serves the
        // bill from the backup.
        EXPECT_EQ(program.invoke("pos_missing_database").dump(), R"({"ok":null})");
        const auto view = program.invoke("pos_get_session", {{"sessionId", session}});
        ASSERT_TRUE(view.contains("ok")) << view.dump();
        EXPECT_EQ(view["ok"]["table_id"], 2);
        EXPECT_EQ(view["ok"]["guest_count"], 3);
        // The same request was refused before the restore, so its success shows that the restored
        // database takes writes too.
        EXPECT_TRUE(program.invoke("pos_open_session", {{"tableId", 1}, {"guestCount", 1}}).contains("ok"));
    }
}

TEST(MissingDatabaseIpc, AnEmptyStartOnAUsedDeviceNeedsItsConfirmation) {
    TempHome home;
    const fs::path data = tavolin::test::device_data_dir(home.path());
    {
        HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
        ASSERT_TRUE(program.wait_ready()) << program.line();
        // Saving a configuration is the one thing this run is asked to do, and it is what sets
        // this device apart from the fresh one in the last test. No bill or day is needed for the
        // device to count as used.
        ASSERT_TRUE(
            program.invoke("save_config", {{"newConfig", tavolin::test::kitchen_printer_config(9)}}).contains("ok"));
        ASSERT_TRUE(program.stop(SIGTERM).has_value());
    }
    remove_database(data / "sorvata_pos.db", false);

    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    const auto missing = program.invoke("pos_missing_database");
    ASSERT_TRUE(missing.contains("ok") && missing["ok"].is_object()) << missing.dump();
    // No backup was made here, so an empty start is the way on that remains.
    EXPECT_TRUE(missing["ok"]["backups"].empty());
    EXPECT_EQ(program.invoke("pos_missing_database_start_empty", {{"confirmed", false}}).dump(),
              R"({"err":"Boş veritabanıyla başlamak için onay gerekli"})");
    // The refused call must not have created the file, otherwise the next start would find a
    // database and stop asking.
    EXPECT_FALSE(fs::exists(data / "sorvata_pos.db"));
    EXPECT_EQ(program.invoke("pos_missing_database_start_empty", {{"confirmed", true}}).dump(), R"({"ok":null})");
    EXPECT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));
}

// The counterpart to the used device: nothing was saved or removed beforehand, so the program must
// not ask and can open the day at once.
TEST(MissingDatabaseIpc, AFreshDeviceStartsOnANewDatabase) {
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    EXPECT_EQ(program.invoke("pos_missing_database").dump(), R"({"ok":null})");
    EXPECT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));
}

}  // namespace
