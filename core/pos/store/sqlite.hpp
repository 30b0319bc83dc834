#pragma once

// A thin RAII layer over the SQLite C API. Every failure is a value carrying SQLite's own message; values reach
// SQL only as bound parameters.

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/util/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tavolin::store {

enum class ColumnType { Integer, Real, Text, Blob, Null };

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

std::string_view column_type_name(ColumnType type);

// The failure of a read that needs a row and finds none.
inline std::unexpected<Error> no_row_error() { return fail("Query returned no rows"); }

class Connection;

namespace detail {
struct StatementPool;
}

// A prepared statement. One made by Connection::prepare goes back to its connection's pool of recently used
// statements when it ends (reset, bindings cleared), so the next prepare of the same text skips SQLite's parser.
class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds one parameter (1-based): integers, bool (0/1), double, text, nullptr / std::nullopt for NULL, and
    // std::optional of those (empty binds NULL).
    template <class T>
    Status bind(int index, const T& value);

    // Binds ?1, ?2, ... in order.
    template <class... Args>
    Status bind_all(const Args&... args) {
        int index = 0;
        Status status;
        (void)((status = bind(++index, args)).has_value() && ...);
        return status;
    }

    // One step: true when a row is ready, false when the statement is done.
    Result<bool> step();
    // Steps until done, ignoring rows: for statements that write.
    Status run();
    // Makes the statement ready to run again; bindings are kept unless cleared.
    void reset();
    void clear_bindings();

    [[nodiscard]] int column_count() const;
    [[nodiscard]] std::string column_name(int column) const;
    [[nodiscard]] ColumnType type(int column) const;
    [[nodiscard]] bool is_null(int column) const { return type(column) == ColumnType::Null; }

    // Typed column reads (0-based). An integer type wants INTEGER (and fits), std::string wants TEXT, double takes
    // REAL or INTEGER (SQL arithmetic on REAL columns can give an integer, e.g. COALESCE(SUM(x), 0)), bool takes
    // INTEGER. std::optional<T> reads NULL as empty. Any other storage class is an error, never a silent
    // conversion.
    template <class T>
    Result<T> get(int column) const;

    [[nodiscard]] sqlite3_stmt* raw() const { return stmt_; }
    [[nodiscard]] std::string sql() const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<detail::StatementPool> pool, std::string pool_key)
        : db_(db), stmt_(stmt), pool_(std::move(pool)), pool_key_(std::move(pool_key)) {}
    void release();

    Status bind_null(int index);
    Status bind_int64(int index, std::int64_t value);
    Status bind_double(int index, double value);
    Status bind_text(int index, std::string_view value);
    Result<std::int64_t> get_int64(int column) const;
    Result<double> get_double(int column) const;
    Result<std::string> get_text(int column) const;
    Error type_error(int column, std::string_view wanted) const;
    Error db_error() const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::shared_ptr<detail::StatementPool> pool_;
    std::string pool_key_;  // the text it was prepared from
};

class Connection {
public:
    // Opens with the given SQLITE_OPEN_* flags. The error carries SQLite's message only.
    static Result<Connection> open(const std::string& path, int flags);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs a batch of one or more statements; rows are not examined.
    Status exec(std::string_view sql);
    // Prepares exactly one statement; text after it (other than white space or ';') is refused.
    Result<Statement> prepare(std::string_view sql);

    // Runs one statement with the given parameters; rows are ignored.
    template <class... Args>
    Status execute(std::string_view sql, const Args&... args) {
        auto stmt = prepare(sql);
        if (!stmt) return fail(std::move(stmt.error()));
        if (auto b = stmt->bind_all(args...); !b) return b;
        return stmt->run();
    }

    // The first column of the first row, or none when there is no row.
    template <class T, class... Args>
    Result<std::optional<T>> query_value(std::string_view sql, const Args&... args) {
        auto stmt = prepare(sql);
        if (!stmt) return fail(std::move(stmt.error()));
        if (auto b = stmt->bind_all(args...); !b) return fail(std::move(b.error()));
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) return std::optional<T>{};
        auto value = stmt->get<T>(0);
        if (!value) return fail(std::move(value.error()));
        return std::optional<T>(std::move(*value));
    }

    // Every row, its first columns read as Ts; the first unreadable value is the error.
    template <class... Ts, class... Args>
    Result<std::vector<std::tuple<Ts...>>> query_rows(std::string_view sql, const Args&... args) {
        auto stmt = prepare(sql);
        if (!stmt) return fail(std::move(stmt.error()));
        if (auto b = stmt->bind_all(args...); !b) return fail(std::move(b.error()));
        std::vector<std::tuple<Ts...>> rows;
        while (true) {
            auto more = stmt->step();
            if (!more) return fail(std::move(more.error()));
            if (!*more) return rows;
            auto row = read_row<Ts...>(*stmt, std::index_sequence_for<Ts...>{});
            if (!row) return fail(std::move(row.error()));
            rows.push_back(std::move(*row));
        }
    }

    Status set_busy_timeout(int ms);
    void enable_extended_result_codes();

    [[nodiscard]] std::int64_t last_insert_rowid() const;
    [[nodiscard]] std::int64_t changes() const;
    [[nodiscard]] int extended_errcode() const;
    [[nodiscard]] bool in_transaction() const;
    [[nodiscard]] Error last_error() const;
    [[nodiscard]] sqlite3* raw() const { return db_; }

private:
    explicit Connection(sqlite3* db);
    template <class... Ts, std::size_t... I>
    static Result<std::tuple<Ts...>> read_row(const Statement& stmt, std::index_sequence<I...>) {
        std::tuple<Result<Ts>...> read{stmt.get<Ts>(static_cast<int>(I))...};
        std::optional<Error> error;
        const auto first_error = [&](const auto& value) {
            if (!value && !error) error = value.error();
        };
        (first_error(std::get<I>(read)), ...);
        if (error) return fail(std::move(*error));
        return std::tuple<Ts...>{std::move(*std::get<I>(read))...};
    }
    void close();

    sqlite3* db_ = nullptr;
    std::shared_ptr<detail::StatementPool> pool_;
};

// Rolls back on destruction unless committed. A transaction SQLite has already ended on its own (some errors
// roll back automatically) is left alone.
class Transaction {
public:
    enum class Mode { Deferred, Immediate };

    static Result<Transaction> begin(Connection& conn, Mode mode = Mode::Deferred);

    Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    Status commit();
    Status rollback();

private:
    explicit Transaction(Connection* conn) : conn_(conn) {}
    Connection* conn_ = nullptr;
};

namespace detail {
template <class T>
inline constexpr bool is_expected_v = false;
template <class T, class E>
inline constexpr bool is_expected_v<std::expected<T, E>> = true;
}  // namespace detail

// Runs fn(conn) inside BEGIN IMMEDIATE ... COMMIT on a connection the caller holds. fn returns Result<T> or Status;
// an error (or an exception) rolls everything back, and a failed COMMIT is returned as the error.
template <class F>
auto in_transaction(Connection& conn, F&& fn) -> std::invoke_result_t<F, Connection&> {
    using R = std::invoke_result_t<F, Connection&>;
    static_assert(detail::is_expected_v<R>, "a transaction's unit returns Result<T> or Status");
    auto tx = Transaction::begin(conn, Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    R result = std::invoke(std::forward<F>(fn), conn);
    if (!result) return result;
    if (auto committed = tx->commit(); !committed) return fail(std::move(committed.error()));
    return result;
}

// ---- template definitions ----

template <class T>
Status Statement::bind(int index, const T& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, std::nullptr_t> || std::is_same_v<V, std::nullopt_t>) {
        return bind_null(index);
    } else if constexpr (std::is_same_v<V, bool>) {
        return bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<V>) {
        static_assert(sizeof(V) < sizeof(std::int64_t) || std::is_signed_v<V>,
                      "unsigned 64-bit values do not fit SQLite's integers");
        return bind_int64(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<V>) {
        return bind_double(index, static_cast<double>(value));
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        return bind_text(index, std::string_view(value));
    } else if constexpr (is_optional_v<V>) {
        if (!value) return bind_null(index);
        return bind(index, *value);
    } else {
        static_assert(!sizeof(V), "no SQLite binding for this type");
    }
}

template <class T>
Result<T> Statement::get(int column) const {
    if constexpr (is_optional_v<T>) {
        if (is_null(column)) return T{};
        auto inner = get<typename T::value_type>(column);
        if (!inner) return fail(std::move(inner.error()));
        return T(std::move(*inner));
    } else if constexpr (std::is_same_v<T, bool>) {
        auto v = get_int64(column);
        if (!v) return fail(std::move(v.error()));
        return *v != 0;
    } else if constexpr (std::is_integral_v<T>) {
        auto v = get_int64(column);
        if (!v) return fail(std::move(v.error()));
        if constexpr (!std::is_same_v<T, std::int64_t>) {
            if (!std::in_range<T>(*v)) return fail(type_error(column, "an integer in range"));
        }
        return static_cast<T>(*v);
    } else if constexpr (std::is_same_v<T, double>) {
        return get_double(column);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return get_text(column);
    } else {
        static_assert(!sizeof(T), "no SQLite column read for this type");
    }
}

}  // namespace tavolin::store
