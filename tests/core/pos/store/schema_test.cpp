/*
 * Checks what the store makes of a path with no database yet: the exact schema, the starting rows,
 * the connection settings, the file modes, and the error text when the path cannot be used. Most
 * schema tests share a fixture that opens the file once and lets go of it, then look at the result
 * through a raw connection. The last test kills a first start at chosen points in a child process.
 * It counts SQLite steps through process-wide globals and a hook on new connections, so counting
 * has to begin before the open and be taken off after it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/pos/store/migrations.hpp"
#include "core/util/ids.hpp"
#include "tests/core/pos/store/store_test_support.hpp"

namespace tavolin::store {
namespace {

using namespace testing;

// The handle is local to SetUp and is gone before the test body runs, so a test finds a finished
// file and needs its own connection. A failed open ends the test there, before its body.
class FreshFile : public ::testing::Test {
protected:
    void SetUp() override {
        auto h = open_ok(db_);
        ASSERT_TRUE(h);
    }
    TempDir dir_;
    // Built from dir_, so it has to stay declared after it: members are initialised in the order
    // of declaration.
    std::filesystem::path db_ = dir_ / "sorvata_pos.db";
};

// Columns are compared in order here, since a new file must have exactly the declared order, while
// migrated files are compared as sets.
TEST_F(FreshFile, HasExactlyTheTablesColumnsAndIndexesOfTheSchema) {
    Connection conn = raw_open(db_);
    EXPECT_TRUE(same_rows(actual_tables(conn), expected_startup_tables()));
    for (const auto& table : golden::kTables) {
        if (table.name == "pending_menu_links") continue;
        EXPECT_EQ(actual_columns(conn, table.name), expected_columns(table)) << "table " << table.name;

        // AUTOINCREMENT is not visible in pragma_table_info; it decides whether a deleted id can come back.
        bool autoincrement = false;
        // One column declared with AUTOINCREMENT marks the whole table, to be compared with the
        // stored CREATE text below. The check works both ways, so a table that gains the word
        // fails like one that loses it.
        for (const auto& c : table.columns) autoincrement |= c.declaration.find("AUTOINCREMENT") != std::string::npos;
        const auto sql =
            value<std::string>(conn, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1", table.name);
        EXPECT_EQ(sql.value_or("").find("AUTOINCREMENT") != std::string::npos, autoincrement) << table.name;
    }
    EXPECT_TRUE(same_rows(actual_indexes(conn), expected_indexes()));
    // The report triggers do not show up here, as they are temporary and belong to a connection
    // instead of the file.
    EXPECT_EQ(value<std::int64_t>(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type NOT IN ('table', 'index')"), 0)
        << "no views or triggers in the file";
    EXPECT_EQ(user_version(conn), kSchemaVersion);
}

// Temporary triggers exist only in the connection that made them, so the test has to ask the
// store's own connection, under its lock. A raw connection to the same file would list none.
TEST_F(FreshFile, TheStoredReportTotalsAreKeptFreshByTheOpenConnectionsOwnTriggers) {
    auto h = open_ok(db_);
    ASSERT_TRUE(h);
    std::vector<std::string> triggers;
    // Joined as table, bar, name, the same shape as the query below gives.
    for (const auto& [name, table] : golden::kTriggers) triggers.push_back(table + "|" + name);
    auto guard = h->lock();
    EXPECT_TRUE(same_rows(
        sorted(strings(guard.conn(), "SELECT tbl_name || '|' || name FROM sqlite_temp_master WHERE type = 'trigger'")),
        sorted(triggers)));
}

// Whole rows of meta and businesses are compared, not just their number, so a second start that
// made a new device_id or a new business uid would be noticed.
TEST_F(FreshFile, SecondOpenChangesNothing) {
    std::vector<std::string> schema_before, meta_before, businesses_before;
    {
        Connection conn = raw_open(db_);
        schema_before = master_rows(conn);
        meta_before = strings(conn, "SELECT key, value FROM meta ORDER BY key");
        businesses_before = strings(conn, "SELECT * FROM businesses ORDER BY id");
    }
    ASSERT_TRUE(open_ok(db_));
    Connection conn = raw_open(db_);
    EXPECT_EQ(master_rows(conn), schema_before);
    EXPECT_EQ(strings(conn, "SELECT key, value FROM meta ORDER BY key"), meta_before);
    EXPECT_EQ(strings(conn, "SELECT * FROM businesses ORDER BY id"), businesses_before);
    EXPECT_EQ(user_version(conn), 31);
}

TEST_F(FreshFile, StartsWithCursorsDefaultBusinessAndNoMenu) {
    Connection conn = raw_open(db_);
    EXPECT_EQ(meta(conn, "menu_cursor"), "0");
    EXPECT_EQ(meta(conn, "stock_cursor"), "0");
    EXPECT_EQ(meta(conn, "seed_purged"), "1");
    EXPECT_EQ(strings(conn, "SELECT id, name, short_code, color, is_active, sort_order FROM businesses"),
              std::vector<std::string>{"1|İşletme 1|A|#C2612D|1|0"});
    // The uid is generated and differs from file to file, so only its form can be checked.
    const auto uid = value<std::string>(conn, "SELECT uid FROM businesses WHERE id = 1");
    EXPECT_TRUE(is_uuid(uid.value_or(""))) << uid.value_or("<none>");
    EXPECT_EQ(value<std::int64_t>(conn, "SELECT COUNT(*) FROM menu_items"), 0);
    EXPECT_EQ(value<std::int64_t>(conn, "SELECT COUNT(*) FROM menu_categories"), 0);
}

// Start-up leaves this table out, which is why the other tests pass over it. Running its DDL on a
// finished file must give the declared columns and add its indexes to the ones already there.
TEST_F(FreshFile, PendingMenuLinksTableMatchesWhenTheMenuPullCreatesIt) {
    Connection conn = raw_open(db_);
    run(conn, pending_menu_links_ddl());
    EXPECT_EQ(actual_columns(conn, "pending_menu_links"), expected_columns(*find_table("pending_menu_links")));
    EXPECT_TRUE(same_rows(actual_indexes(conn), expected_indexes(/*with_pending_menu_links=*/true)));
}

// The schema's own rules that later code relies on.
TEST_F(FreshFile, ConstraintsHoldAsDeclared) {
    Connection conn = raw_open(db_);
    struct Case {
        const char* what;
        const char* setup;
        const char* statement;
        bool accepted;
    };
    // The cases share one database and run in order, so rows of earlier cases stay. The day opened
    // by the first case is still open when the second adds closed days 3 and 4, and the shifts
    // refer to that day 1. A case placed in between must not use up their ids or keys.
    const Case cases[] = {
        {"a second open day", "INSERT INTO day_sessions (z_no, opened_at) VALUES (1, 't')",
         "INSERT INTO day_sessions (z_no, opened_at) VALUES (2, 't')", false},
        {"closed days beside an open one", "INSERT INTO day_sessions (z_no, opened_at, closed_at) VALUES (3, 't', 'c')",
         "INSERT INTO day_sessions (z_no, opened_at, closed_at) VALUES (4, 't', 'c')", true},
        {"a second open shift", "INSERT INTO shifts (day_session_id, opened_at) VALUES (1, 't')",
         "INSERT INTO shifts (day_session_id, opened_at) VALUES (1, 't')", false},
        {"menu items without uid", "INSERT INTO menu_items (id, name) VALUES (1, 'a')",
         "INSERT INTO menu_items (id, name) VALUES (2, 'b')", true},
        {"two menu items with one uid", "INSERT INTO menu_items (id, name, uid) VALUES (3, 'c', 'u')",
         "INSERT INTO menu_items (id, name, uid) VALUES (4, 'd', 'u')", false},
        {"one idempotency key twice",
         "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at) "
         "VALUES ('order', 1, 'create', '{}', 'k', 't')",
         "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at) "
         "VALUES ('order', 2, 'create', '{}', 'k', 't')",
         false},
        {"two changes of one entity",
         "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at) "
         "VALUES ('order', 9, 'update', '{}', 'k1', 't')",
         "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at) "
         "VALUES ('order', 9, 'update', '{}', 'k2', 't')",
         true},
        {"two client request ids alike",
         "INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, created_at, "
         "client_request_id) VALUES (0, 0, 1, 'r', 't', 'c')",
         "INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, created_at, "
         "client_request_id) VALUES (0, 0, 2, 'r', 't', 'c')",
         false},
        {"two '' account uids",
         "INSERT INTO ar_accounts (name, created_at, updated_at, uid) VALUES ('a', 't', 't', '')",
         "INSERT INTO ar_accounts (name, created_at, updated_at, uid) VALUES ('b', 't', 't', '')", false},
        {"one leg per business and intent",
         "INSERT INTO payment_intent_legs (intent_id, business_id, amount_cents) VALUES (1, 1, 5)",
         "INSERT INTO payment_intent_legs (intent_id, business_id, amount_cents) VALUES (1, 1, 6)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(conn, c.setup);
        EXPECT_EQ(conn.exec(c.statement).has_value(), c.accepted);
    }
}

TEST(PosDbFile, FreshFolderGetsPrivateFilesInWalMode) {
    TempDir home;
    const auto data = home / "share" / "tavolin";  // neither folder exists yet
    const auto db = data / kPosDbFileName;
    std::string device_id;
    {
        auto h = open_ok(db);
        ASSERT_TRUE(h);
        // Settings such as synchronous, foreign_keys and busy_timeout belong to a connection, so
        // they have to be read through the store's own. A raw connection would report its own
        // values.
        h->with_unit([&](Connection& c) {
            EXPECT_EQ(value<std::string>(c, "PRAGMA journal_mode"), "wal");
            EXPECT_EQ(value<std::int64_t>(c, "PRAGMA synchronous"), 2) << "FULL";
            EXPECT_EQ(value<std::int64_t>(c, "PRAGMA foreign_keys"), 1);
            EXPECT_EQ(value<std::int64_t>(c, "PRAGMA busy_timeout"), 5000);
            // A negative cache size is counted in KiB, not in pages: -8000 allows about 8 MB
            // whatever the page size is.
            EXPECT_EQ(value<std::int64_t>(c, "PRAGMA cache_size"), -8000);
            EXPECT_EQ(value<std::int64_t>(c, "PRAGMA mmap_size"), 0);
            // The store checkpoints the log itself, off its lock, at kWalCheckpointPages: SQLite's own is off.
            EXPECT_EQ(value<std::int64_t>(c, "PRAGMA wal_autocheckpoint"), 0);
            EXPECT_EQ(user_version(c), 31);
            device_id = meta(c, "device_id").value_or("");
            EXPECT_TRUE(is_uuid(device_id)) << device_id;
            EXPECT_EQ(meta(c, "device_prefix"), "POS");
            run(c, "INSERT INTO meta (key, value) VALUES ('x', 'y')");  // so that the -wal file exists
        });
        ASSERT_TRUE(std::filesystem::exists(db));
        struct stat st {};
        ASSERT_EQ(::stat(data.c_str(), &st), 0);
        // The mask leaves only the permission bits: a folder's 040700 becomes 0700.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The parent folder was created on the way too, and has to be just as private as the data
        // folder itself.
        ASSERT_EQ(::stat((home / "share").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(db.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // This has to happen while the handle is open, because SQLite normally deletes the -wal
        // file when the last connection closes.
        ASSERT_EQ(::stat((db.string() + "-wal").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // The device id is made once, at the first open. A later open has to read it back and not make
    // another.
    auto again = open_ok(db);
    ASSERT_TRUE(again);
    again->with_unit([&](Connection& c) {
        EXPECT_EQ(meta(c, "device_id"), device_id);
        EXPECT_EQ(meta(c, "device_prefix"), "POS");
    });
}

TEST(PosDbFile, OpenFailuresCarryThePath) {
    TempDir dir;
    std::filesystem::path blocker = dir / "not-a-folder";
    { Connection touch = raw_open(blocker); }  // a regular file where the data folder should be
    struct Case {
        const char* what;
        std::filesystem::path db;
    };
    // The first path runs through a regular file, the second is itself a folder, and the third has
    // a zero byte inside. The explicit length 8 keeps the text after that byte, which a plain C
    // string would cut to "bad".
    const Case cases[] = {
        {"folder cannot be created", blocker / "data" / "sorvata_pos.db"},
        {"path is a folder", dir.path()},
        {"path that SQLite cannot take", std::filesystem::path(std::string("bad\0name", 8))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto h = open_pos_db(c.db);
        ASSERT_FALSE(h);
        EXPECT_EQ(h.error().message(), "pos db acilamadi: " + c.db.string());
        // One cause under the context: the path is added once, on top of the underlying error, and
        // not again at each level.
        EXPECT_EQ(h.error().causes().size(), 1u) << fmt::format("{:#}", h.error());
    }
}

TEST(PosDbFile, ReadOnlyFolderFailsWithTheDatabaseError) {
    if (::geteuid() == 0) GTEST_SKIP() << "file modes do not stop root";
    TempDir dir;
    const auto locked = dir / "locked";
    std::filesystem::create_directory(locked);
    // Read and execute let the folder be listed and entered, but without write permission no file
    // can be created in it.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto h = open_pos_db(locked / "sorvata_pos.db");
    // Given back before the assertions, since a failed ASSERT returns at once and would leave a
    // folder that cannot be cleaned up.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    ASSERT_FALSE(h);
    EXPECT_EQ(fmt::format("{:#}", h.error()),
              "pos db acilamadi: " + (locked / "sorvata_pos.db").string() + ": unable to open database file");
}

// Root writes through file modes, so the same refusal is also shown with a folder that cannot exist.
TEST(PosDbFile, FolderThatCannotBeCreatedFailsWithTheDatabaseError) {
    TempDir dir;
    const auto blocker = dir / "not-a-folder";
    // The temporary stream closes at the end of this statement, so the file exists before the open
    // below.
    std::ofstream(blocker) << "x";
    auto h = open_pos_db(blocker / "sorvata_pos.db");
    ASSERT_FALSE(h);
    EXPECT_EQ(fmt::format("{:#}", h.error()),
              "pos db acilamadi: " + (blocker / "sorvata_pos.db").string() + ": unable to open database file");
}

// A start that dies while it builds a new file: the process stops after a given number of SQLite steps, counted
// by a progress handler that every new connection gets.
std::int64_t g_steps = 0;
// The counter starts at 0 and goes up, so it does not meet -1: the parent process only counts, and
// only a child that sets this value dies.
std::int64_t g_die_at = -1;
// Must differ from 0 and 1, the codes of a child whose open succeeded or failed.
constexpr int kDiedExit = 86;

// _exit runs no destructors or exit handlers, so nothing is rolled back or closed and the file
// stays as a sudden death would leave it. Returning 0 lets the statement go on; another value
// would interrupt it.
int count_step(void*) {
    if (++g_steps == g_die_at) ::_exit(kDiedExit);
    return 0;
}
int install_counter(sqlite3* db, const char**, const sqlite3_api_routines*) {
    // SQLite calls the handler about once per 10 virtual machine instructions, so a step here is a
    // group of instructions and not a statement.
    sqlite3_progress_handler(db, 10, count_step, nullptr);
    return SQLITE_OK;
}
// The hook reaches only connections opened after this call, and it holds for the whole process.
void start_counting() {
    g_steps = 0;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(install_counter));
}
// Without this, connections opened later in the same process would get the counter too.
void stop_counting() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(install_counter)); }

// Runs the first start in a child process that dies at `die_at`; answers its exit code (-1: it did not end).
int start_and_die(const std::filesystem::path& db, std::int64_t die_at) {
    // The child has its own copy of the globals, so setting g_die_at there does not affect the
    // parent. It leaves through _exit in each case, as returning would run the remaining tests a
    // second time.
    const pid_t child = ::fork();
    if (child == 0) {
        g_die_at = die_at;
        start_counting();
        ::_exit(open_pos_db(db) ? 0 : 1);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    // With WNOHANG the call answers 0 while the child is still running, which lets the loop watch
    // the deadline. A child that hangs is killed and then waited for, so that no zombie is left.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal has no exit code and gives -1, so a crash cannot pass for the
    // planned death.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A first start in a probe folder gives the number of steps, and further starts then die at
// fractions of it. What they leave must be no file, a file without objects, or the complete
// schema; some tables without their version would be a failure.
TEST(PosDbFile, StartDyingWhileItBuildsANewFileLeavesNoSchemaOrAWholeOne) {
    std::int64_t total = 0;
    {
        TempDir probe;
        start_counting();
        auto h = open_pos_db(probe / kPosDbFileName);
        stop_counting();
        ASSERT_TRUE(h);
        total = g_steps;
    }
    ASSERT_GT(total, 20);
    for (const double at : {0.02, 0.25, 0.5, 0.75, 0.98}) {
        // With a total of 1000 steps the child dies at 20, 250, 500, 750 and 980. With a total of
        // 21 the first product is 0.42, which truncates to 0, and the lower bound lifts it to 1,
        // since step 0 is not reached by the counter.
        const std::int64_t die_at = std::max<std::int64_t>(1, static_cast<std::int64_t>(at * double(total)));
        SCOPED_TRACE(fmt::format("died at step {} of {}", die_at, total));
        TempDir dir;
        const auto db = dir / kPosDbFileName;
        // This exit code shows that the start was really cut short: a child that got through its
        // open would answer 0 or 1.
        ASSERT_EQ(start_and_die(db, die_at), kDiedExit);
        if (std::filesystem::exists(db)) {
            // Opening the file makes SQLite recover it first: work that was not committed
            // disappears and committed work is kept.
            Connection conn = raw_open(db);
            // A query that fails gives -1 and not 0, so an unreadable file goes on to the full
            // checks and does not pass as empty.
            const auto objects = value<std::int64_t>(conn, "SELECT COUNT(*) FROM sqlite_master").value_or(-1);
            if (objects != 0) {
                EXPECT_EQ(user_version(conn), kSchemaVersion);
                EXPECT_TRUE(same_rows(actual_tables(conn), expected_startup_tables()));
                EXPECT_TRUE(same_rows(actual_indexes(conn), expected_indexes()));
                // The schema and the device id have to arrive together: a complete schema without
                // the id also counts as half built.
                EXPECT_TRUE(meta(conn, "device_id"));
            }
        }
        // The next start gets the whole file either way.
        ASSERT_TRUE(open_ok(db));
        Connection conn = raw_open(db);
        EXPECT_EQ(user_version(conn), kSchemaVersion);
        EXPECT_TRUE(same_rows(actual_tables(conn), expected_startup_tables()));
    }
}

}  // namespace
}  // namespace tavolin::store
