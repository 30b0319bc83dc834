/*
 * Implements the SQLite wrapper: connections, prepared statements with a reuse pool, and
 * transactions. Connection::prepare takes an idle statement of the same text from the pool or
 * compiles a new one, and Statement::release hands it back when the statement ends. The connection
 * and its statements on loan share ownership of the pool, so either side may end first.
 * Transactions are plain BEGIN, COMMIT and ROLLBACK texts run through Connection::exec.
 */
#include "core/pos/store/sqlite.hpp"

#include <sqlite3.h>

#include <climits>
#include <optional>
#include <vector>

namespace tavolin::store {

namespace {

// SQLite keeps only the message of the latest call on a connection, so this has to be asked before
// another call is made on it.
Error error_of(sqlite3* db) { return Error(db != nullptr ? sqlite3_errmsg(db) : "out of memory"); }

// A comment counts as other text, so prepare refuses a statement followed by one.
bool only_separators(const char* begin, const char* end) {
    for (const char* p = begin; p < end; ++p) {
        if (*p != ';' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
    }
    return true;
}

}  // namespace

namespace detail {

// Idle statements of one connection, the most recently used first. Statements on loan hold the pool too, so one
// that ends after its connection closed finds the pool closed and finalizes itself.
struct StatementPool {
    static constexpr std::size_t kCapacity = 128;

    struct Idle {
        std::string sql;
        sqlite3_stmt* stmt;
    };

    std::vector<Idle> idle;  // the most recently returned last
    bool closed = false;

    // An idle statement of this text, taken out of the pool, or none.
    std::optional<Idle> take(std::string_view sql) {
        for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
            if (it->sql == sql) {
                // Removing the entry gives the caller sole use of the statement. A second prepare
                // of the same text in the meantime finds no match and compiles its own.
                Idle found = std::move(*it);
                // A reverse iterator's base() lies one element past the one it refers to, hence
                // the step. With three entries and a match on the last, it.base() is index 3 and
                // next(it).base() is index 2, the match itself.
                idle.erase(std::next(it).base());
                return found;
            }
        }
        return std::nullopt;
    }

    void give_back(std::string sql, sqlite3_stmt* stmt) {
        // After the close no one would take the statement again, and the connection's memory is
        // held until its last statement is finalized.
        if (closed) {
            sqlite3_finalize(stmt);
            return;
        }
        // An idle SELECT that was not read to its end would otherwise keep its read transaction
        // open. The result is ignored because it only repeats the error of the last step.
        sqlite3_reset(stmt);
        // A reset keeps bound values, so without this the next user of the text could run with old
        // parameters.
        sqlite3_clear_bindings(stmt);
        // The front is the entry returned longest ago, so at 128 idle statements the next return
        // finalizes that one first.
        if (idle.size() >= kCapacity) {
            sqlite3_finalize(idle.front().stmt);
            idle.erase(idle.begin());
        }
        idle.push_back(Idle{std::move(sql), stmt});
    }

    void close() {
        closed = true;
        for (const Idle& entry : idle) sqlite3_finalize(entry.stmt);
        idle.clear();
    }
};

}  // namespace detail

std::string_view column_type_name(ColumnType type) {
    switch (type) {
        case ColumnType::Integer:
            return "INTEGER";
        case ColumnType::Real:
            return "REAL";
        case ColumnType::Text:
            return "TEXT";
        case ColumnType::Blob:
            return "BLOB";
        case ColumnType::Null:
            return "NULL";
    }
    return "?";
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      pool_(std::move(other.pool_)),
      pool_key_(std::move(other.pool_key_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far goes back to its own pool before the members that identify it
        // are overwritten.
        release();
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        pool_ = std::move(other.pool_);
        pool_key_ = std::move(other.pool_key_);
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
    // A moved-from or already released statement has a null stmt_, which makes repeated calls
    // harmless.
    if (stmt_ == nullptr) return;
    if (pool_) {
        pool_->give_back(std::move(pool_key_), stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    pool_.reset();
}

Error Statement::db_error() const { return error_of(db_); }

Status Statement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return fail(db_error());
    return {};
}

Status Statement::bind_int64(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return fail(db_error());
    return {};
}

Status Statement::bind_double(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return fail(db_error());
    return {};
}

Status Statement::bind_text(int index, std::string_view value) {
    if (value.size() > static_cast<std::size_t>(INT_MAX)) return fail("string or blob too big");
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, since the viewed text may be gone
    // before the statement is stepped.
    if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        return fail(db_error());
    }
    return {};
}

Result<bool> Statement::step() {
    switch (sqlite3_step(stmt_)) {
        case SQLITE_ROW:
            return true;
        case SQLITE_DONE:
            return false;
        default:
            return fail(db_error());
    }
}

Status Statement::run() {
    // A writing statement may also yield rows, as with RETURNING, so it counts as finished only at
    // SQLITE_DONE.
    for (;;) {
        auto row = step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) return {};
    }
}

void Statement::reset() { sqlite3_reset(stmt_); }

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name != nullptr ? name : "";
}

ColumnType Statement::type(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER:
            return ColumnType::Integer;
        case SQLITE_FLOAT:
            return ColumnType::Real;
        case SQLITE_TEXT:
            return ColumnType::Text;
        case SQLITE_BLOB:
            return ColumnType::Blob;
        default:
            return ColumnType::Null;
    }
}

std::string Statement::sql() const {
    const char* text = sqlite3_sql(stmt_);
    return text != nullptr ? text : "";
}

Error Statement::type_error(int column, std::string_view wanted) const {
    // Reading an integer from a text column gives, for example, "column 9 (note) is INTEGER, not
    // text" when the wanted type is text.
    return Error(fmt::format("column {} ({}) is {}, not {}", column, column_name(column),
                             column_type_name(type(column)), wanted));
}

Result<std::int64_t> Statement::get_int64(int column) const {
    // The class is checked first because SQLite would convert instead of failing: the text 'abc'
    // would read as 0.
    if (type(column) != ColumnType::Integer) return fail(type_error(column, "an integer"));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<double> Statement::get_double(int column) const {
    const ColumnType t = type(column);
    if (t != ColumnType::Real && t != ColumnType::Integer) return fail(type_error(column, "a number"));
    return sqlite3_column_double(stmt_, column);
}

Result<std::string> Statement::get_text(int column) const {
    if (type(column) != ColumnType::Text) return fail(type_error(column, "text"));
    // The text is fetched before its size, so that the byte count belongs to the UTF-8 form just
    // returned.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    if (text == nullptr) return fail(db_error());  // out of memory while converting
    // The explicit size keeps embedded NUL bytes, and the copy outlives the next step, which
    // invalidates SQLite's pointer.
    return std::string(text, static_cast<std::size_t>(size));
}

// ---- Connection ----

Result<Connection> Connection::open(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle. Its message is read before the handle is
        // closed below, and closing a null handle does nothing.
        Error error = db != nullptr ? error_of(db) : Error(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return fail(std::move(error));
    }
    return Connection(db);
}

Connection::Connection(sqlite3* db) : db_(db), pool_(std::make_shared<detail::StatementPool>()) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), pool_(std::move(other.pool_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        pool_ = std::move(other.pool_);
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
    if (pool_) {
        // Finalizing the idle statements first leaves only those on loan to delay the connection's
        // real end.
        pool_->close();
        pool_.reset();
    }
    // close_v2 waits for statements still alive elsewhere instead of failing.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

Status Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
    const std::string text(sql);
    char* message = nullptr;
    // The batch stops at the first failing statement. Outside a transaction, the statements before
    // it stay applied.
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    Error error(message != nullptr ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return fail(std::move(error));
}

Result<Statement> Connection::prepare(std::string_view sql) {
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) return fail("statement too long");
    if (pool_) {
        // The match is on the exact text, so two queries differing only in blanks are compiled and
        // pooled separately.
        if (auto idle = pool_->take(sql)) return Statement(db_, idle->stmt, pool_, std::move(idle->sql));
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK) {
        return fail(error_of(db_));
    }
    // SQLite reports success with a null statement when the text holds only blanks or comments.
    if (stmt == nullptr) return fail("empty statement");
    // The tail begins after the first statement: "SELECT 1; " leaves a blank and passes, "SELECT
    // 1; SELECT 2" is refused.
    if (!only_separators(tail, sql.data() + sql.size())) {
        sqlite3_finalize(stmt);
        return fail("more than one statement in one prepare");
    }
    return Statement(db_, stmt, pool_, std::string(sql));
}

Status Connection::set_busy_timeout(int ms) {
    if (sqlite3_busy_timeout(db_, ms) != SQLITE_OK) return fail(error_of(db_));
    return {};
}

void Connection::enable_extended_result_codes() { sqlite3_extended_result_codes(db_, 1); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

int Connection::extended_errcode() const { return sqlite3_extended_errcode(db_); }

// SQLite turns autocommit off while a transaction is open, so 0 means one is active.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

Error Connection::last_error() const { return error_of(db_); }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn, Mode mode) {
    // Immediate takes the write lock here, so a busy database fails at the start; Deferred takes
    // locks as later statements need them.
    if (auto s = conn.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"); !s) {
        return fail(std::move(s.error()));
    }
    // Only the connection's address is kept, so the connection must stay in place, neither moved
    // nor destroyed, until the transaction ends.
    return Transaction(&conn);
}

// A destructor cannot return the error, so it is dropped. After a successful commit conn_ is null
// and nothing is run.
Transaction::~Transaction() { (void)rollback(); }

Status Transaction::commit() {
    if (conn_ == nullptr) return fail("transaction already ended");
    if (auto s = conn_->exec("COMMIT"); !s) return s;  // still open: the destructor rolls it back
    conn_ = nullptr;
    return {};
}

Status Transaction::rollback() {
    // Clearing conn_ first makes a second rollback do nothing and a later commit fail, even when
    // ROLLBACK itself returns an error.
    Connection* conn = std::exchange(conn_, nullptr);
    if (conn == nullptr || !conn->in_transaction()) return {};
    return conn->exec("ROLLBACK");
}

}  // namespace tavolin::store
