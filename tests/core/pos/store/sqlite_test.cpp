/*
 * Runs the SQLite wrapper against real database files: typed reads and binds, preparing, statement
 * reuse, transactions, and the StoreHandle that lets threads share one connection. Tests on the
 * Sql fixture each start with a fresh six-row table v, where the id picks the kind of value, so
 * they may change or delete rows freely. Reuse is judged by comparing raw sqlite3_stmt pointers:
 * the same pointer means the same prepared statement came back. The StoreHandle tests use a
 * one-row counter table instead, where a lost or wrongly kept update shows up in the final number.
 */
#include "core/pos/store/sqlite.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <thread>
#include <vector>

#include "core/pos/store/store_handle.hpp"
#include "tests/core/pos/store/store_test_support.hpp"

namespace tavolin::store {
namespace {

using namespace testing;

class Sql : public ::testing::Test {
protected:
    void SetUp() override {
        // Column x has no declared type, so SQLite converts nothing on insert and each row keeps
        // the storage class of its literal. With a declared type such as TEXT, 42 would be stored
        // as text and the typed reads would test something else.
        run(conn_,
            "CREATE TABLE v (id INTEGER PRIMARY KEY, x);"
            "INSERT INTO v VALUES (1, 42), (2, 2.5), (3, 'text'), (4, NULL), (5, x'00ff'), (6, 9007199254740993);");
    }
    // Must stay above conn_: members are built in this order and destroyed in reverse, so the
    // folder exists before the file is opened and outlives the connection.
    TempDir dir_;
    Connection conn_ = raw_open(dir_ / "t.db");
};

// Which typed reads accept which storage class.
TEST_F(Sql, TypedReadsDistinguishStorageClasses) {
    struct Case {
        int id;
        ColumnType type;
        // The accepted conversions are narrow: an integer may be read as a double, but a real is
        // not cut down to an integer, and NULL is readable only through an optional.
        bool as_int, as_real, as_text, as_opt_int;
    };
    const Case cases[] = {
        {1, ColumnType::Integer, true, true, false, true}, {2, ColumnType::Real, false, true, false, false},
        {3, ColumnType::Text, false, false, true, false},  {4, ColumnType::Null, false, false, false, true},
        {5, ColumnType::Blob, false, false, false, false},
    };
    auto stmt = conn_.prepare("SELECT x FROM v WHERE id = ?1");
    ASSERT_TRUE(stmt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // SQLite refuses to bind on a statement that has been stepped and not reset, so from the
        // second case on the bind below depends on this.
        stmt->reset();
        ASSERT_TRUE(stmt->bind(1, c.id));
        // The comparison with true fails both for an error and for a missing row.
        ASSERT_EQ(stmt->step(), true);
        EXPECT_EQ(stmt->type(0), c.type);
        EXPECT_EQ(stmt->get<std::int64_t>(0).has_value(), c.as_int);
        EXPECT_EQ(stmt->get<double>(0).has_value(), c.as_real);
        EXPECT_EQ(stmt->get<std::string>(0).has_value(), c.as_text);
        // has_value() here asks whether the read was accepted, not whether there is a number: row
        // 4 is accepted and yields an empty inner optional.
        EXPECT_EQ(stmt->get<std::optional<std::int64_t>>(0).has_value(), c.as_opt_int);
    }
}

TEST_F(Sql, ValuesReadBackExactly) {
    // This is 2^53 + 1, which no double can hold; a read that went through double would give
    // 9007199254740992.
    EXPECT_EQ(value<std::int64_t>(conn_, "SELECT x FROM v WHERE id = 6"), 9007199254740993);
    EXPECT_EQ(value<double>(conn_, "SELECT x FROM v WHERE id = 2"), 2.5);
    EXPECT_EQ(value<std::string>(conn_, "SELECT x FROM v WHERE id = 3"), "text");
    const auto null = value<std::optional<std::string>>(conn_, "SELECT x FROM v WHERE id = 4");
    ASSERT_TRUE(null) << "a row";
    EXPECT_FALSE(*null) << "holding NULL";
    // The stored number is far above the int32 limit of 2147483647, and the read must fail rather
    // than return its low bits.
    auto narrow = conn_.query_value<std::int32_t>("SELECT x FROM v WHERE id = 6");
    EXPECT_FALSE(narrow) << "out of range for the type asked";
    // No matching row is a success holding an empty optional, unlike the failed read above.
    // Callers have two levels to check before using the number.
    auto none = conn_.query_value<std::int64_t>("SELECT x FROM v WHERE id = 99");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto text = conn_.query_value<std::string>("SELECT x FROM v WHERE id = 1");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "column 0 (x) is INTEGER, not text");
}

TEST_F(Sql, BindsEveryKindOfValue) {
    const std::optional<std::int64_t> empty;
    // The quote and the SQL after it must arrive as plain data. Pasted into the statement text,
    // they would end the literal early.
    const std::optional<std::string> name = "ç'; DROP TABLE v; --";
    ASSERT_TRUE(conn_.execute("INSERT INTO v VALUES (?1, ?2)", 10, true));
    ASSERT_TRUE(conn_.execute("INSERT INTO v VALUES (?1, ?2)", 11, empty));
    ASSERT_TRUE(conn_.execute("INSERT INTO v VALUES (?1, ?2)", 12, name));
    ASSERT_TRUE(conn_.execute("INSERT INTO v VALUES (?1, ?2)", 13, nullptr));
    ASSERT_TRUE(conn_.execute("INSERT INTO v VALUES (?1, ?2)", 14, 0.1));
    // The length is given because a plain C string would stop at the zero byte; all three bytes
    // must be stored and read back.
    ASSERT_TRUE(conn_.execute("INSERT INTO v VALUES (?1, ?2)", 15, std::string_view("a\0b", 3)));
    // typeof shows what was really stored: true becomes an integer, while an empty optional and
    // nullptr both become NULL.
    EXPECT_EQ(strings(conn_, "SELECT id, typeof(x) FROM v WHERE id >= 10 ORDER BY id"),
              (std::vector<std::string>{"10|integer", "11|null", "12|text", "13|null", "14|real", "15|text"}));
    EXPECT_EQ(value<std::string>(conn_, "SELECT x FROM v WHERE id = 12"), *name);
    EXPECT_EQ(value<double>(conn_, "SELECT x FROM v WHERE id = 14"), 0.1);
    EXPECT_EQ(value<std::string>(conn_, "SELECT x FROM v WHERE id = 15"), std::string("a\0b", 3));
    EXPECT_FALSE(conn_.execute("INSERT INTO v VALUES (?1, ?2)", 16, 1, 2)) << "no third parameter";
}

TEST_F(Sql, PrepareTakesExactlyOneStatement) {
    // A closing semicolon and trailing blanks do not count as a second statement.
    EXPECT_TRUE(conn_.prepare("SELECT 1;  \n"));
    // SQLite compiles just the first statement of a text and hands back the rest, so the wrapper
    // has to look at that rest to notice the DELETE.
    EXPECT_FALSE(conn_.prepare("SELECT 1; DELETE FROM v"));
    // For blank text SQLite reports success with no statement at all, which the wrapper has to
    // turn into an error.
    EXPECT_FALSE(conn_.prepare("  "));
    auto bad = conn_.prepare("SELEKT 1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "near \"SELEKT\": syntax error");
    EXPECT_EQ(value<std::int64_t>(conn_, "SELECT COUNT(*) FROM v"), 6);
}

// After a nested loan of the same text, the outer statement is the one the next prepare gets back.
TEST_F(Sql, AfterANestedLoanTheOuterStatementComesBackClean) {
    // The inner block relies on destruction order: nested is declared after s, so it ends first
    // and s is the last to go back. The next prepare is expected to get that last one.
    constexpr std::string_view sql = "SELECT COUNT(*) FROM v WHERE id = ?1";
    sqlite3_stmt* first = nullptr;
    {
        auto s = conn_.prepare(sql);
        ASSERT_TRUE(s);
        first = s->raw();
        ASSERT_TRUE(s->bind(1, 1));
        ASSERT_EQ(s->step(), true);
        // Asked for again while on loan: a separate statement, not the one in use.
        auto nested = conn_.prepare(sql);
        ASSERT_TRUE(nested);
        EXPECT_NE(nested->raw(), first);
    }
    auto again = conn_.prepare(sql);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->raw(), first);
    ASSERT_EQ(again->step(), true);
    // A comparison with NULL is never true, so an unbound ?1 counts 0 rows; had the old binding of
    // 1 survived, the count would be 1.
    EXPECT_EQ(again->get<std::int64_t>(0), 0) << "bindings were cleared: id = NULL";
}

// A statement that ends goes back to the connection and the next prepare of the same text gets it again, reset
// and without its old bindings; a text already in use gets a statement of its own.
TEST_F(Sql, PreparedStatementsComeBackResetAndUnbound) {
    constexpr std::string_view by_id = "SELECT COUNT(*) FROM v WHERE id = ?1";
    sqlite3_stmt* first = nullptr;
    {
        auto s = conn_.prepare(by_id);
        ASSERT_TRUE(s);
        first = s->raw();
        ASSERT_TRUE(s->bind(1, 1));
        ASSERT_EQ(s->step(), true);
        EXPECT_EQ(s->get<std::int64_t>(0), 1);
    }
    {
        auto again = conn_.prepare(by_id);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->raw(), first);
        ASSERT_EQ(again->step(), true);
        EXPECT_EQ(again->get<std::int64_t>(0), 0) << "bindings were cleared: id = NULL";
    }

    constexpr std::string_view ids = "SELECT id FROM v ORDER BY id";
    {
        // Ends its loan on row 2 of 6. Without a reset, the next user of this statement would
        // carry on at row 3.
        auto half_read = conn_.prepare(ids);
        ASSERT_TRUE(half_read);
        ASSERT_EQ(half_read->step(), true);
        ASSERT_EQ(half_read->step(), true);
        EXPECT_EQ(half_read->get<std::int64_t>(0), 2);
    }
    auto outer = conn_.prepare(ids);
    ASSERT_TRUE(outer);
    std::vector<std::int64_t> seen;
    // An error ends this loop just like the last row does, but the comparison with the full list
    // afterwards exposes a read that stopped early. An unreadable id would appear there as -1.
    while (outer->step().value_or(false)) {
        seen.push_back(outer->get<std::int64_t>(0).value_or(-1));
        // The same text while the outer one is still running: a statement of its own, from its first row.
        auto inner = conn_.prepare(ids);
        ASSERT_TRUE(inner);
        EXPECT_NE(inner->raw(), outer->raw());
        ASSERT_EQ(inner->step(), true);
        EXPECT_EQ(inner->get<std::int64_t>(0), 1);
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6})) << "the outer read started from its first row";
}

TEST_F(Sql, ReusedStatementsFollowSchemaChangesAndEvictionsPrepareAgain) {
    {
        // The star is expanded when the statement is compiled, so one kept from before the ALTER
        // knows two columns and must be compiled again to deliver y at index 2.
        auto s = conn_.prepare("SELECT * FROM v WHERE id = 1");
        ASSERT_TRUE(s);
        ASSERT_EQ(s->step(), true);
    }
    run(conn_, "ALTER TABLE v ADD COLUMN y DEFAULT 7");
    {
        auto s = conn_.prepare("SELECT * FROM v WHERE id = 1");
        ASSERT_TRUE(s);
        ASSERT_EQ(s->step(), true);
        EXPECT_EQ(s->get<std::int64_t>(2), 7);
    }

    // Far more texts than the connection keeps: the oldest are dropped and prepared anew when asked for again.
    for (int n = 0; n < 400; ++n) {
        auto s = conn_.prepare(fmt::format("SELECT {}", n));
        ASSERT_TRUE(s);
        ASSERT_EQ(s->step(), true);
    }
    // The two ends of the run: 0 is the text unused for longest, 399 the most recent. Both must
    // give the right value, whether kept or compiled again.
    for (int n : {0, 399}) {
        auto s = conn_.prepare(fmt::format("SELECT {}", n));
        ASSERT_TRUE(s);
        ASSERT_EQ(s->step(), true);
        EXPECT_EQ(s->get<std::int64_t>(0), n);
    }
}

// Statements may end after their connection was moved or closed: they go back to the connection that owns them
// now, or finalize themselves.
TEST(StatementLifetime, StatementsOutliveMovesAndTheirConnection) {
    TempDir dir;
    // Held in an optional so that reset() can destroy the connection at a chosen point while a
    // statement is still alive.
    std::optional<Connection> conn(raw_open(dir / "t.db"));
    auto prepared = conn->prepare("SELECT 1");
    ASSERT_TRUE(prepared);
    std::optional<Statement> kept(std::move(*prepared));
    sqlite3_stmt* raw = kept->raw();
    Connection moved = std::move(*conn);
    // Destroys the moved-from object, which must neither close the database nor touch the
    // statement on loan, since both now belong to moved.
    conn.reset();
    kept.reset();  // the loan ends after the move
    auto again = moved.prepare("SELECT 1");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->raw(), raw) << "returned to the connection it was moved into";

    std::optional<Connection> closing(raw_open(dir / "u.db"));
    // Ends at the close of the test, after its connection but before dir, which was declared
    // first.
    auto orphan = closing->prepare("SELECT 2");
    ASSERT_TRUE(orphan);
    closing.reset();  // closes while the statement is alive; the statement then finalizes itself
}

TEST_F(Sql, QueryRowsReadsEveryRowOrGivesTheFirstUnreadableValue) {
    auto rows = conn_.query_rows<std::int64_t, std::optional<std::int64_t>>(
        "SELECT id, x FROM v WHERE id IN (?1, ?2) ORDER BY id", 1, 4);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(rows) << rows.error().full();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0], std::make_tuple(std::int64_t{1}, std::optional<std::int64_t>(42)));
    EXPECT_EQ((*rows)[1], std::make_tuple(std::int64_t{4}, std::optional<std::int64_t>()));

    auto none = conn_.query_rows<std::int64_t>("SELECT id FROM v WHERE id > ?1", 100);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // Row 3 holds text where an integer is asked for.
    auto bad = conn_.query_rows<std::int64_t, std::int64_t>("SELECT id, x FROM v WHERE id IN (1, 3) ORDER BY id");
    // Row 1 reads well as (1, 42), yet the whole call fails; the caller gets no partial list.
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().full().find("TEXT"), std::string::npos) << bad.error().full();
}

TEST_F(Sql, TransactionRollsBackUnlessCommitted) {
    {
        // Leaving the block without commit() is what triggers the rollback, so the six rows are
        // back by the count below.
        auto tx = Transaction::begin(conn_);
        ASSERT_TRUE(tx);
        run(conn_, "DELETE FROM v");
    }
    EXPECT_EQ(value<std::int64_t>(conn_, "SELECT COUNT(*) FROM v"), 6);
    EXPECT_FALSE(conn_.in_transaction());
    {
        auto tx = Transaction::begin(conn_, Transaction::Mode::Immediate);
        ASSERT_TRUE(tx);
        run(conn_, "DELETE FROM v WHERE id = 1");
        // After a commit the end of the block must undo nothing: 6 rows less the deleted one
        // leaves 5.
        ASSERT_TRUE(tx->commit());
    }
    EXPECT_EQ(value<std::int64_t>(conn_, "SELECT COUNT(*) FROM v"), 5);
}

// ---- StoreHandle ----

StoreHandle counter_store(const TempDir& dir) {
    // Opened as the program opens its database: without SQLite's own mutex.
    auto opened = Connection::open((dir / "h.db").string(), kPosDbOpenFlags);
    // Throws because gtest's ASSERT macros work only in functions returning void.
    if (!opened) throw std::runtime_error(opened.error().full());
    Connection conn = std::move(*opened);
    run(conn, "CREATE TABLE c (n INTEGER NOT NULL); INSERT INTO c VALUES (0);");
    // From here on the connection is reached through the handle alone, whose lock replaces the
    // mutex SQLite was opened without.
    return StoreHandle(std::move(conn));
}

// Gives -1 when nothing can be read, a value the counter, starting at 0 and only growing, cannot
// reach.
std::int64_t counter(const StoreHandle& h) {
    return h.with_unit([](Connection& c) { return value<std::int64_t>(c, "SELECT n FROM c").value_or(-1); });
}

TEST(StoreHandleTest, TransactionCommitsOnSuccessAndRollsBackOnErrorOrThrow) {
    TempDir dir;
    StoreHandle h = counter_store(dir);
    // The three units add 1, 100 and 1000, so the final value tells which of them were kept: 1
    // means just the first, 101 would mean the refused one was saved too.
    auto ok = h.transaction([](Connection& c) -> Result<int> {
        if (auto s = c.execute("UPDATE c SET n = n + 1"); !s) return std::unexpected(s.error());
        return 7;
    });
    EXPECT_EQ(ok, 7);
    // The UPDATE itself succeeds; it is the returned error that makes the transaction undo it.
    auto failed = h.transaction([](Connection& c) -> Status {
        (void)c.execute("UPDATE c SET n = n + 100");
        return fail("refused");
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "refused");
    EXPECT_THROW(h.transaction([](Connection& c) -> Status {
        (void)c.execute("UPDATE c SET n = n + 1000");
        throw std::runtime_error("abnormal end");
    }),
                 std::runtime_error);
    // The lock was released each time and the connection is usable, outside any transaction.
    EXPECT_EQ(counter(h), 1);
    h.with_unit([](Connection& c) { EXPECT_FALSE(c.in_transaction()); });
}

TEST(StoreHandleTest, CopiesShareOneSerialisedConnection) {
    TempDir dir;
    const StoreHandle h = counter_store(dir);
    constexpr int kThreads = 4;
    constexpr int kUnits = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread captures its own copy of the handle, so this also shows that copies share
        // one lock and one connection.
        threads.emplace_back([copy = h] {
            for (int i = 0; i < kUnits; ++i) {
                // A read and a write in one unit: without the lock, increments would be lost.
                auto r = copy.transaction([](Connection& c) -> Status {
                    // The result wraps an optional, hence the double dereference below: the first
                    // star passes the error level, the second the missing-row level. Table c
                    // always holds its one row.
                    auto n = c.query_value<std::int64_t>("SELECT n FROM c");
                    if (!n) return std::unexpected(n.error());
                    return c.execute("UPDATE c SET n = ?1", **n + 1);
                });
                EXPECT_TRUE(r) << r.error().full();
            }
        });
    }
    // All threads must finish before the total is read: 4 threads times 50 units gives 200.
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter(h), kThreads * kUnits);
    auto guard = h.lock();
    EXPECT_EQ(value<std::int64_t>(*guard, "SELECT n FROM c"), kThreads * kUnits);
}

}  // namespace
}  // namespace tavolin::store
