/*
 * Checks the translation of raw SQLite error texts into Turkish advice for the user. A failure is
 * provoked on a real file, its text is first confirmed to be the expected SQLite error, and only
 * then is the whole translated sentence compared. Two closing cases use handwritten texts instead.
 */
#include "core/pos/store/storage_errors.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>

#include "core/pos/store/sqlite.hpp"
#include "tests/core/pos/store/store_test_support.hpp"

namespace tavolin::store {
namespace {

using namespace testing;

// SQLite's own failures, made for real on files of a temporary folder, each shown in Turkish with the file.
TEST(StorageErrorText, NamesTheFileForTheFailuresSqliteReports) {
    TempDir dir;
    const auto db = dir / "sorvata_pos.db";
    const auto backups = dir / "backups";
    {
        Connection conn = raw_open(db);
        // The later INSERTs need this table, or they would fail for lack of it instead of for the
        // reason under test.
        run(conn, "CREATE TABLE t (x TEXT)");
    }

    auto raw_failure = [&](const std::filesystem::path& file, int flags, const std::string& sql) {
        auto conn = Connection::open(file.string(), flags);
        // A failure may surface on opening or only on running the SQL, so either text is returned.
        // Success gives an empty string, which the ASSERT after each call rejects.
        if (!conn) return conn.error().full();
        auto done = conn->exec(sql);
        return done ? std::string() : done.error().full();
    };

    // A full disk, as SQLite reports it when the file may grow no further.
    const std::string full =
        raw_failure(db, SQLITE_OPEN_READWRITE, "PRAGMA max_page_count = 2; INSERT INTO t VALUES (zeroblob(100000))");
    // The blob needs far more than two pages. The page limit lasts only for that connection, so
    // later opens of the file are unaffected.
    ASSERT_NE(full.find("database or disk is full"), std::string::npos) << full;
    EXPECT_EQ(storage_error_text(full, db, backups),
              "Disk dolu: " + dir.path().string() + " klasörüne yazılamıyor. Diskte yer açıp tekrar deneyin.");

    const std::string read_only = raw_failure(db, SQLITE_OPEN_READONLY, "INSERT INTO t VALUES ('a')");
    ASSERT_NE(read_only.find("readonly database"), std::string::npos) << read_only;
    EXPECT_EQ(storage_error_text(read_only, db, backups), "Veritabanı salt okunur: " + db.string() +
                                                              " yazılamıyor. Dosyanın ve " + dir.path().string() +
                                                              " klasörünün izinlerini denetleyin.");

    const auto damaged = dir / "bozuk.db";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // SQLite opens the file.
    std::ofstream(damaged) << std::string(8192, 'x');
    // SQLite reads the header lazily; it takes a query, not just opening, to make it notice the
    // damage.
    const std::string not_db = raw_failure(damaged, SQLITE_OPEN_READWRITE, "SELECT * FROM sqlite_master");
    ASSERT_NE(not_db.find("file is not a database"), std::string::npos) << not_db;
    EXPECT_EQ(storage_error_text(not_db, damaged, backups), "Veritabanı dosyası bozuk: " + damaged.string() + ". " +
                                                                backups.string() +
                                                                " klasöründeki bir yedekten geri yükleyin.");

    EXPECT_EQ(storage_error_text("x: disk I/O error", db, backups),
              "Disk okuma/yazma hatası: " + db.string() + ". Diski ve bağlantısını denetleyin.");
    // A text that names no storage failure gives nullopt rather than some general storage message.
    EXPECT_EQ(storage_error_text("masa bulunamadi: 4", db, backups), std::nullopt);
}

}  // namespace
}  // namespace tavolin::store
