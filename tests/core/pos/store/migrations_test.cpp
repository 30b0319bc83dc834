/*
 * Writes SQLite files as older schema versions left them, starts the store on them, and reads
 * through a raw connection what the start made of them. The file on disk is the only thing the two
 * sides share: its user_version tells the start which versioned steps are due, so a fixture must
 * set tables, rows and version before the open. The checks then compare columns, tables and
 * indexes with the golden schema and look at the rows that had to survive. The last group leaves
 * files aside and drives the tolerant statement runners directly on a small table.
 */
#include "core/pos/store/migrations.hpp"

#include <gtest/gtest.h>

#include "tests/core/pos/store/log_capture.hpp"
#include "tests/core/pos/store/store_test_support.hpp"

namespace tavolin::store {
namespace {

using namespace testing;

// Columns compared as a set: a migrated file has every column, though not always in a new file's order.
void expect_same_columns_as_schema(Connection& conn, const std::vector<std::string>& skip = {}) {
    // A skip entry removes its column from both sides, so a column that is meant to differ cannot
    // fail the comparison while its neighbours in the same table are still checked.
    for (const auto& table : golden::kTables) {
        // This table is not made at start-up, so a migrated file does not have it yet.
        if (table.name == "pending_menu_links") continue;
        auto expected = expected_columns(table);
        auto actual = actual_columns(conn, table.name);
        auto drop = [&](std::vector<std::string>& rows) {
            for (const auto& entry : skip) {  // "table.column"
                const auto dot = entry.find('.');
                if (entry.substr(0, dot) != table.name) continue;
                // Rows start with the column name and a bar, so "orders.queue_status" becomes the
                // prefix "queue_status|". The bar makes the match exact: skipping a column "uid"
                // must not also drop one whose name merely begins with uid.
                const std::string prefix = entry.substr(dot + 1) + "|";
                std::erase_if(rows, [&](const std::string& row) { return row.rfind(prefix, 0) == 0; });
            }
        };
        drop(expected);
        drop(actual);
        EXPECT_TRUE(same_rows(actual, expected)) << "table " << table.name;
    }
    // The skip list does not reach these two checks: tables and indexes have to match even where a
    // column is allowed to differ.
    EXPECT_TRUE(same_rows(actual_tables(conn), expected_startup_tables()));
    EXPECT_TRUE(same_rows(actual_indexes(conn), expected_indexes()));
}

// The columns a file had before the counter columns, and the statements that later versions added, so that
// fixtures can be written at any version.
constexpr std::string_view kOrdersBeforeCounters = R"sql(
CREATE TABLE orders (
    local_id INTEGER PRIMARY KEY AUTOINCREMENT, server_id INTEGER, tenant_id INTEGER NOT NULL DEFAULT 0,
    session_local_id INTEGER NOT NULL, table_id INTEGER NOT NULL, local_order_no INTEGER NOT NULL,
    local_order_ref TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'sent', source TEXT NOT NULL DEFAULT 'pos',
    subtotal REAL NOT NULL DEFAULT 0, total REAL NOT NULL DEFAULT 0, currency TEXT NOT NULL DEFAULT 'TRY',
    customer_note TEXT, created_at TEXT NOT NULL, printed_at TEXT
);
)sql";

// Needs an orders table without these columns, since SQLite has no IF NOT EXISTS for ADD COLUMN
// and a second run would fail. queue_status can be NOT NULL on a table with rows only because it
// has a default, which the old rows then read. The indexes come last because they name day,
// queue_no and queue_status.
constexpr std::string_view kCounterColumns = R"sql(
ALTER TABLE orders ADD COLUMN customer_name TEXT;
ALTER TABLE orders ADD COLUMN payment_method TEXT;
ALTER TABLE orders ADD COLUMN queue_status TEXT NOT NULL DEFAULT 'beklemede';
ALTER TABLE orders ADD COLUMN day TEXT;
ALTER TABLE orders ADD COLUMN queue_no INTEGER;
ALTER TABLE orders ADD COLUMN served_at TEXT;
CREATE INDEX idx_orders_day_queue ON orders (day, queue_no);
CREATE INDEX idx_orders_queue_status ON orders (queue_status) WHERE queue_no IS NOT NULL;
)sql";

// Goes on top of the base script and the counter columns. The unique uid indexes are partial, so
// rows without a uid do not collide with each other. The cursors go in with a plain INSERT, so
// meta must not hold those keys yet.
constexpr std::string_view kVersion5Columns = R"sql(
ALTER TABLE menu_items ADD COLUMN companions_json TEXT DEFAULT NULL;
ALTER TABLE menu_items ADD COLUMN is_box_menu INTEGER NOT NULL DEFAULT 0;
ALTER TABLE menu_items ADD COLUMN uid TEXT; ALTER TABLE menu_items ADD COLUMN rev INTEGER DEFAULT 1;
ALTER TABLE menu_items ADD COLUMN updated_at TEXT; ALTER TABLE menu_items ADD COLUMN source TEXT DEFAULT 'pos';
ALTER TABLE menu_items ADD COLUMN deleted INTEGER DEFAULT 0;
CREATE UNIQUE INDEX idx_menu_items_uid ON menu_items (uid) WHERE uid IS NOT NULL;
ALTER TABLE menu_categories ADD COLUMN uid TEXT; ALTER TABLE menu_categories ADD COLUMN rev INTEGER DEFAULT 1;
ALTER TABLE menu_categories ADD COLUMN updated_at TEXT;
ALTER TABLE menu_categories ADD COLUMN source TEXT DEFAULT 'pos';
ALTER TABLE menu_categories ADD COLUMN deleted INTEGER DEFAULT 0;
CREATE UNIQUE INDEX idx_menu_categories_uid ON menu_categories (uid) WHERE uid IS NOT NULL;
ALTER TABLE menu_modifiers ADD COLUMN uid TEXT; ALTER TABLE menu_modifiers ADD COLUMN rev INTEGER DEFAULT 1;
ALTER TABLE menu_modifiers ADD COLUMN updated_at TEXT;
ALTER TABLE menu_modifiers ADD COLUMN source TEXT DEFAULT 'pos';
ALTER TABLE menu_modifiers ADD COLUMN deleted INTEGER DEFAULT 0;
CREATE UNIQUE INDEX idx_menu_modifiers_uid ON menu_modifiers (uid) WHERE uid IS NOT NULL;
ALTER TABLE orders ADD COLUMN uid TEXT;
CREATE UNIQUE INDEX idx_orders_uid ON orders (uid) WHERE uid IS NOT NULL;
INSERT INTO meta (key, value) VALUES ('menu_cursor', '0'), ('stock_cursor', '0');
)sql";

void build(const std::filesystem::path& db, int version, std::initializer_list<std::string_view> batches) {
    Connection conn = raw_open(db);
    for (auto sql : batches) run(conn, sql);
    run(conn, fmt::format("PRAGMA user_version = {}", version));
}

// The file has only meta, orders and businesses, so one start must both create the tables that are
// absent and widen the ones that exist, without touching the values in them.
TEST(Migrations, Version2FileReachesTheCurrentSchemaKeepingItsData) {
    TempDir dir;
    const auto db = dir / "pos.db";
    // Only menu_cursor is set beforehand, to 42. The step that gives the cursors their starting
    // value must leave it alone and still add stock_cursor as 0.
    build(
        db, 2,
        {"CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);",
         "INSERT INTO meta (key, value) VALUES ('menu_cursor', '42');", kOrdersBeforeCounters,
         "INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, created_at, total) "
         "VALUES (3, 5, 1, 'POS-0001', '2024-01-01T10:00:00+03:00', 120.5);",
         // A business row 1 already there must stay as it is.
         "CREATE TABLE businesses (id INTEGER PRIMARY KEY, name TEXT NOT NULL, short_code TEXT NOT NULL, "
         "color TEXT NOT NULL, is_active INTEGER NOT NULL DEFAULT 1, server_id INTEGER, "
         "sort_order INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL);",
         "INSERT INTO businesses (id, name, short_code, color, updated_at) VALUES (1, 'Eski', 'E', '#000000', 't');"});

    ASSERT_TRUE(open_ok(db));
    Connection conn = raw_open(db);
    EXPECT_EQ(user_version(conn), 31);
    expect_same_columns_as_schema(conn);
    // The order was stored before these columns existed, so it reads their defaults: 'beklemede'
    // for queue_status and 0 for discount_value and updated_rev. Its own total stays 120.5.
    EXPECT_EQ(strings(conn, "SELECT local_order_ref, total, queue_status, discount_value, updated_rev FROM orders"),
              std::vector<std::string>{"POS-0001|120.5|beklemede|0|0"});
    EXPECT_EQ(meta(conn, "menu_cursor"), "42");
    EXPECT_EQ(meta(conn, "stock_cursor"), "0");
    // The default business must not be added beside the old row or written over it. The old table
    // had no uid column, so the single uid counted below was filled in by the start.
    EXPECT_EQ(strings(conn, "SELECT id, name, short_code FROM businesses"), std::vector<std::string>{"1|Eski|E"});
    EXPECT_EQ(value<std::int64_t>(conn, "SELECT COUNT(*) FROM businesses WHERE uid IS NOT NULL"), 1);
}

// The two keys mean the same to SQLite and differ only in the space after UNIQUE, yet only the one
// without the space leads to a rebuild. The choice therefore hangs on the stored text of the
// CREATE statement, not on the constraint itself.
TEST(Migrations, Version5OutboxIsRebuiltWithOneKeyPerChange) {
    struct Case {
        const char* old_key;
        bool rebuilt;
    };
    for (const Case c : {Case{"UNIQUE(entity_type, entity_local_id, operation)", true},
                         Case{"UNIQUE (entity_type, entity_local_id, operation)", false}}) {
        SCOPED_TRACE(c.old_key);
        TempDir dir;
        const auto db = dir / "pos.db";
        Connection conn = raw_open(db);
        run(conn,
            fmt::format("CREATE TABLE sync_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, entity_type TEXT NOT NULL, "
                        "entity_local_id INTEGER NOT NULL, operation TEXT NOT NULL, payload_json TEXT NOT NULL, "
                        "idempotency_key TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT, "
                        "created_at TEXT NOT NULL, synced_at TEXT, {});",
                        c.old_key));
        // Rows 1 and 2 share the key k1, which the old table allows because their operations
        // differ. The rebuilt table has one row per key, so row 2 has to go, while row 1 keeps its
        // payload and its 2 attempts.
        run(conn,
            "INSERT INTO sync_queue (id, entity_type, entity_local_id, operation, payload_json, idempotency_key, "
            "attempts, created_at) VALUES (1, 'order', 7, 'create', '{\"first\":1}', 'k1', 2, 't1'), "
            "(2, 'order', 7, 'update', '{}', 'k1', 0, 't2'), (3, 'order', 8, 'create', '{}', 'k2', 0, 't3');");
        // The old sync_queue is made before this script runs, so the script finds a table of that
        // name and leaves it as it is. The other way round, the CREATE TABLE above would fail on
        // the existing name.
        run(conn, schema_sql());
        run(conn, kCounterColumns);
        run(conn, kVersion5Columns);
        run(conn, "PRAGMA user_version = 5");

        // Set up after the fixture is written, so that only lines logged by the start itself are
        // counted.
        testing::LogCapture warnings;
        ASSERT_TRUE(open_ok(db));
        // The connection that wrote the fixture stays open across the start. SQLite reloads the
        // schema when another connection has changed it, so these reads see the migrated file.
        EXPECT_EQ(user_version(conn), 31);
        // sqlite_master keeps the CREATE statement as it was typed, spaces included, which is why
        // searching the text can tell the two cases apart.
        const auto sql = value<std::string>(conn, "SELECT sql FROM sqlite_master WHERE name = 'sync_queue'");
        const auto log = warnings.lines();
        if (c.rebuilt) {
            EXPECT_EQ(sql.value_or("").find("UNIQUE(entity_type"), std::string::npos);
            // Compared in order, unlike other migrated tables: a rebuilt table is created anew and
            // so has the column order of a new file.
            EXPECT_EQ(actual_columns(conn, "sync_queue"), expected_columns(*find_table("sync_queue")));
            EXPECT_EQ(strings(conn, "SELECT id, operation, payload_json, attempts FROM sync_queue ORDER BY id"),
                      (std::vector<std::string>{"1|create|{\"first\":1}|2", "3|create|{}|0"}));
            EXPECT_FALSE(has_table(conn, "sync_queue_v5"));
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0],
                      "WARN sync_queue v5->v6 migrasyonu: 1 duplicate idempotency_key satiri INSERT OR IGNORE ile "
                      "dusecek (her key'in en eski satiri korunur)");
            expect_same_columns_as_schema(conn);
        } else {
            // Without a rebuild the old key stays, so do the three rows including both with k1,
            // and no warning is logged because nothing is dropped.
            EXPECT_NE(sql.value_or("").find("UNIQUE (entity_type"), std::string::npos);
            EXPECT_EQ(value<std::int64_t>(conn, "SELECT COUNT(*) FROM sync_queue"), 3);
            EXPECT_TRUE(log.empty());
        }
    }
}

// Version 40 is above the current 31, so no versioned step is due and the number is not lowered.
// Dropping one column of each kind from a finished file shows which steps ran: the every-start
// column returns, the versioned one stays away.
TEST(Migrations, FileFromANewerProgramRunsOnlyTheEveryStartSteps) {
    TempDir dir;
    const auto db = dir / "pos.db";
    ASSERT_TRUE(open_ok(db));
    {
        Connection conn = raw_open(db);
        run(conn, "PRAGMA user_version = 40");
        run(conn, "ALTER TABLE menu_items DROP COLUMN image_url");  // added by the last versioned step
        run(conn, "ALTER TABLE orders DROP COLUMN discount_type");  // added by an every-start step
    }
    ASSERT_TRUE(open_ok(db));
    Connection conn = raw_open(db);
    EXPECT_EQ(user_version(conn), 40);
    EXPECT_FALSE(has_column(conn, "menu_items", "image_url"));
    EXPECT_TRUE(has_column(conn, "orders", "discount_type"));
}

// 32 is handled apart from other higher numbers: it is brought back to 31, while a file marked 40
// keeps its mark.
TEST(Migrations, AFileMarked32ByAnEarlierBuildOpensAsVersion31WithTheTurnoverIndex) {
    // Such a build wrote 32 after creating the turnover index; with or without the index the file opens.
    for (const bool with_index : {true, false}) {
        TempDir dir;
        const auto db = dir / "pos.db";
        ASSERT_TRUE(open_ok(db));
        {
            Connection conn = raw_open(db);
            // In this case the mark claims an index that is not there, so the start has to create
            // it rather than rely on the version number.
            if (!with_index) run(conn, "DROP INDEX idx_sessions_status_closed");
            run(conn, "PRAGMA user_version = 32");
            run(conn, "INSERT INTO meta (key, value) VALUES ('kept', 'yes')");
        }
        ASSERT_TRUE(open_ok(db)) << with_index;
        Connection conn = raw_open(db);
        EXPECT_EQ(user_version(conn), 31) << with_index;
        EXPECT_EQ(
            value<std::int64_t>(
                conn,
                "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_sessions_status_closed'"),
            1)
            << with_index;
        // The extra row shows that the same file was carried over and not replaced by a new one.
        EXPECT_EQ(meta(conn, "kept"), "yes");
        expect_same_columns_as_schema(conn);
    }
}

// Adding a column is passed over when the name is already taken, whatever type or default the
// existing column has. Old definitions are therefore kept, and code that reads these columns can
// meet a NULL or a text value that a new file would not have.
TEST(Migrations, ExistingColumnWithAnotherDefinitionKeepsIt) {
    TempDir dir;
    const auto db = dir / "pos.db";
    // Version 0 is also what SQLite reports for a file that was never stamped, so the start must
    // cope with tables that already exist at that number.
    build(db, 0,
          {kOrdersBeforeCounters, "ALTER TABLE orders ADD COLUMN cash_amount REAL;",
           "ALTER TABLE orders ADD COLUMN card_amount REAL;", "ALTER TABLE orders ADD COLUMN queue_status TEXT;",
           "CREATE TABLE menu_items (id INTEGER PRIMARY KEY, tenant_id INTEGER NOT NULL DEFAULT 0, category_id "
           "INTEGER, name TEXT NOT NULL, price REAL NOT NULL DEFAULT 0, is_available INTEGER NOT NULL DEFAULT 1, "
           "sort_order INTEGER NOT NULL DEFAULT 0, is_box_menu TEXT DEFAULT 'no');"});
    ASSERT_TRUE(open_ok(db));
    Connection conn = raw_open(db);
    EXPECT_EQ(user_version(conn), 31);
    const auto orders = actual_columns(conn, "orders");
    // The fourth field of a column row is its default: <null> stands for none, and a text default
    // keeps its quotes, as in 'no' below. A new file would give queue_status NOT NULL and a
    // default.
    EXPECT_NE(std::find(orders.begin(), orders.end(), "queue_status|TEXT|0|<null>|0"), orders.end());
    const auto items = actual_columns(conn, "menu_items");
    EXPECT_NE(std::find(items.begin(), items.end(), "is_box_menu|TEXT|0|'no'|0"), items.end());
    // Only the two odd columns are left out. The cash_amount and card_amount that the fixture
    // added itself still have to match the schema.
    expect_same_columns_as_schema(conn, {"orders.queue_status", "menu_items.is_box_menu"});
}

// A list step tries its statements one after another, remembers the first error and returns it at
// the end. The start then fails, the version stays at 4 and later steps do not run. Since the
// columns already added stay in the file, the next start has to accept them.
TEST(Migrations, FailingListStepRunsItsWholeListThenStopsWithoutItsVersion) {
    TempDir dir;
    const auto db = dir / "pos.db";
    // The uid column is added ahead of its index, so nothing refuses the two equal uids until
    // version 5 tries to build the unique index over them.
    build(db, 4,
          {schema_sql(), kCounterColumns, "ALTER TABLE menu_items ADD COLUMN uid TEXT;",
           // Two items sharing a uid: the unique uid index of version 5 cannot be built.
           "INSERT INTO menu_items (id, tenant_id, name, uid) VALUES (1, 3, 'a', 'dup'), (2, 3, 'b', 'dup');"});

    auto failed = open_pos_db(db);
    ASSERT_FALSE(failed);
    // The error is SQLite's bare text with no context in front, unlike a failure in the base
    // script.
    EXPECT_EQ(fmt::format("{:#}", failed.error()), "UNIQUE constraint failed: menu_items.uid");
    {
        Connection conn = raw_open(db);
        EXPECT_EQ(user_version(conn), 4);
        // The statements after the failing one still ran, and so did the cursor inserts.
        EXPECT_TRUE(has_column(conn, "menu_categories", "uid"));
        EXPECT_TRUE(has_column(conn, "menu_modifiers", "deleted"));
        EXPECT_TRUE(has_column(conn, "orders", "uid"));
        EXPECT_EQ(meta(conn, "menu_cursor"), "0");
        // Nothing after the step.
        EXPECT_FALSE(has_column(conn, "orders", "staff_id"));
        EXPECT_FALSE(has_table(conn, "businesses"));
        // This removes the cause only. The next start repeats version 5 from its first statement
        // and gets to 31 just because duplicate columns from the first attempt are tolerated.
        run(conn, "UPDATE menu_items SET uid = 'other' WHERE id = 2");
    }
    ASSERT_TRUE(open_ok(db));
    Connection conn = raw_open(db);
    EXPECT_EQ(user_version(conn), 31);
    expect_same_columns_as_schema(conn);
}

// A verified step runs its statements and then looks for the column it was to add. If the column
// is not there, the start still succeeds, but the version stays and later steps wait, so the step
// is tried again next time. A failing list step, by contrast, fails the start.
TEST(Migrations, UnconfirmedVerifiedStepHoldsBackTheLaterVersions) {
    TempDir dir;
    const auto db = dir / "pos.db";
    ASSERT_TRUE(open_ok(db));
    {
        // A version-23 file that has lost its expenses table: version 24 cannot confirm expenses.idem_uid.
        Connection conn = raw_open(db);
        // The file is a finished one with a few pieces taken out, so the rest of the later schema
        // is still there when versions 24 to 31 run again and must not stop them.
        run(conn, "DROP TABLE expenses; DROP TABLE sync_acks;");
        run(conn, "ALTER TABLE shifts DROP COLUMN variance_reason; ALTER TABLE menu_items DROP COLUMN image_url;");
        run(conn, "PRAGMA user_version = 23");
    }
    // The first start adds variance_reason and the second finds it already present. Both must end
    // the same way, at version 23 with one warning.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        // Created inside the loop, so each start is counted by itself.
        testing::LogCapture warnings;
        ASSERT_TRUE(open_ok(db)) << "an unconfirmed step does not stop start-up";
        Connection conn = raw_open(db);
        EXPECT_EQ(user_version(conn), 23);
        EXPECT_TRUE(has_column(conn, "shifts", "variance_reason")) << "the step's statements ran";
        EXPECT_FALSE(has_table(conn, "sync_acks")) << "version 25 waits";
        EXPECT_FALSE(has_column(conn, "menu_items", "image_url")) << "version 31 waits";
        EXPECT_EQ(warnings.lines().size(), 1u);
    }
    {
        Connection conn = raw_open(db);
        // The table comes back without idem_uid and updated_at, which the next start has to add.
        // With the table present, version 24 can confirm its column and the waiting versions
        // follow.
        run(conn,
            "CREATE TABLE expenses (local_id INTEGER PRIMARY KEY AUTOINCREMENT, uid TEXT NOT NULL, day_session_id "
            "INTEGER, business_id INTEGER NOT NULL DEFAULT 1, supplier TEXT NOT NULL, invoice_no TEXT, category TEXT "
            "NOT NULL, amount_cents INTEGER NOT NULL, vat_cents INTEGER NOT NULL DEFAULT 0, payment_method TEXT NOT "
            "NULL, from_drawer INTEGER NOT NULL DEFAULT 0, cash_movement_id INTEGER, staff_id INTEGER, note TEXT, "
            "created_at TEXT NOT NULL, deleted_at TEXT, paid_to TEXT);"
            "CREATE UNIQUE INDEX uk_expenses_uid ON expenses (uid);"
            "CREATE INDEX idx_expenses_day ON expenses (day_session_id);"
            "CREATE INDEX idx_expenses_created ON expenses (created_at);"
            "INSERT INTO expenses (uid, supplier, category, amount_cents, payment_method, created_at) "
            "VALUES ('e1', 's', 'c', 100, 'nakit', '2024-05-01T09:00:00+03:00');");
    }
    ASSERT_TRUE(open_ok(db));
    Connection conn = raw_open(db);
    EXPECT_EQ(user_version(conn), 31);
    // The old row had no updated_at, so it takes the value of its created_at.
    EXPECT_EQ(value<std::string>(conn, "SELECT updated_at FROM expenses"), "2024-05-01T09:00:00+03:00");
    expect_same_columns_as_schema(conn);
}

// Both '' and NULL count as a missing uid and are replaced, while a uid that is already set stays.
// The rows are written after a complete first start, so only an every-start step can fill them.
TEST(Migrations, AccountUidsAreFilledAtEveryStart) {
    TempDir dir;
    const auto db = dir / "pos.db";
    ASSERT_TRUE(open_ok(db));
    {
        Connection conn = raw_open(db);
        // Just one account may carry '', because the unique index on uid refuses a second one.
        // NULLs do not collide.
        run(conn,
            "INSERT INTO ar_accounts (name, created_at, updated_at, uid) VALUES ('a', 't', 't', ''), "
            "('b', 't', 't', NULL), ('c', 't', 't', 'keep');"
            "INSERT INTO ar_transactions (account_local_id, kind, amount, created_at) VALUES (1, 'debit', 5, 't');");
    }
    ASSERT_TRUE(open_ok(db));
    Connection conn = raw_open(db);
    const auto uids = strings(conn, "SELECT uid FROM ar_accounts ORDER BY local_id");
    ASSERT_EQ(uids.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        // A generated uid is 32 lowercase hex digits without dashes, so it is not the dashed form
        // that businesses use.
        EXPECT_EQ(uids[i].size(), 32u) << uids[i];
        EXPECT_EQ(uids[i].find_first_not_of("0123456789abcdef"), std::string::npos) << uids[i];
    }
    // The value has to be made per row: one value shared by both accounts would break the unique
    // index.
    EXPECT_NE(uids[0], uids[1]);
    EXPECT_EQ(uids[2], "keep");
    EXPECT_EQ(value<std::int64_t>(conn, "SELECT COUNT(*) FROM ar_transactions WHERE length(uid) = 32"), 1);
}

// The existing orders table is left as it is, so the script fails only when an index asks for
// session_local_id. Errors of the base script get a context in front, which {:#} prints before the
// SQLite text.
TEST(Migrations, BaseScriptFailureCarriesItsContext) {
    TempDir dir;
    const auto db = dir / "pos.db";
    build(db, 0, {"CREATE TABLE orders (local_id INTEGER PRIMARY KEY);"});  // lacks what its indexes need
    auto h = open_pos_db(db);
    ASSERT_FALSE(h);
    EXPECT_EQ(fmt::format("{:#}", h.error()), "pos schema kurulamadi: no such column: session_local_id");
}

// ---- the tolerant runners ----

// fail_with(text) fails the statement with exactly that message.
void install_fail_with(Connection& conn) {
    // The function belongs to this connection only, so each test that uses it has to install it
    // again. It fails with the generic SQLITE_ERROR, the code a real duplicate column gives as
    // well, which leaves the message as the only thing a runner can judge by.
    sqlite3_create_function(
        conn.raw(), "fail_with", 1, SQLITE_UTF8, nullptr,
        [](sqlite3_context* ctx, int, sqlite3_value** argv) {
            // SQLite makes its own copy of the message, so the argument's text need not outlive
            // the call. A length of -1 means the text runs up to its terminating zero.
            sqlite3_result_error(ctx, reinterpret_cast<const char*>(sqlite3_value_text(argv[0])), -1);
        },
        nullptr, nullptr);
}

// Each statement goes through both runners: one hands the error back, the other stores it in a
// slot. They must agree on what is tolerated.
TEST(TolerantRunners, DuplicateColumnIsMatchedAsACaseSensitiveSubstring) {
    TempDir dir;
    Connection conn = raw_open(dir / "t.db");
    install_fail_with(conn);
    run(conn, "CREATE TABLE t (a INTEGER)");
    struct Case {
        const char* sql;
        bool tolerated;
    };
    // In the first case the column b is really added by the first runner, so the second runner
    // already meets a duplicate and must let it pass. A missing table is a different error and is
    // not tolerated.
    const Case cases[] = {
        {"ALTER TABLE t ADD COLUMN b TEXT", true},
        {"ALTER TABLE t ADD COLUMN a TEXT", true},
        {"SELECT fail_with('this is no duplicate column at all')", true},
        {"SELECT fail_with('Duplicate Column name: a')", false},
        {"ALTER TABLE missing ADD COLUMN a TEXT", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(add_column_tolerant(conn, c.sql).has_value(), c.tolerated);
        // A new slot for each case, because a slot keeps its first error and would carry it into
        // the next one.
        FirstFailure slot;
        add_columns_tolerant(conn, slot, c.sql);
        EXPECT_EQ(!slot.error.has_value(), c.tolerated);
    }
}

TEST(TolerantRunners, SlotKeepsTheFirstFailureAndTheListGoesOn) {
    TempDir dir;
    Connection conn = raw_open(dir / "t.db");
    install_fail_with(conn);
    run(conn, "CREATE TABLE t (a INTEGER)");
    // Traced through the four calls: 'first' fills the slot, the duplicate a is ignored, 'second'
    // finds the slot taken and is dropped, and b is still added. A caller must therefore check the
    // slot after the list, as the calls themselves do not stop.
    FirstFailure slot;
    add_columns_tolerant(conn, slot, "SELECT fail_with('first')");
    add_columns_tolerant(conn, slot, "ALTER TABLE t ADD COLUMN a TEXT");
    add_columns_tolerant(conn, slot, "SELECT fail_with('second')");
    add_columns_tolerant(conn, slot, "ALTER TABLE t ADD COLUMN b TEXT");
    ASSERT_TRUE(slot.error);
    EXPECT_EQ(slot.error->message(), "first");
    EXPECT_TRUE(column_exists(conn, "t", "b"));
}

// Names are compared as data and are not made part of the SQL. Pasted into the text, the name with
// the UNION would yield a row and answer true; as a value it is just a table that does not exist.
// A missing table answers false, like a missing column.
TEST(TolerantRunners, ColumnExistsTakesNamesAsValues) {
    TempDir dir;
    Connection conn = raw_open(dir / "t.db");
    run(conn, "CREATE TABLE t (a INTEGER, no_solo_ticket INTEGER)");
    EXPECT_TRUE(column_exists(conn, "t", "a"));
    EXPECT_FALSE(column_exists(conn, "t", "b"));
    EXPECT_FALSE(column_exists(conn, "missing", "a"));
    EXPECT_FALSE(column_exists(conn, "t') UNION SELECT 1 --", "a"));
    EXPECT_TRUE(no_solo_ticket_column_exists(conn, "t"));
}

}  // namespace
}  // namespace tavolin::store
