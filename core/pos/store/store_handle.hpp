#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/pos/store/sqlite.hpp"
#include "core/pos/store/wal_checkpoints.hpp"

namespace tavolin::store {

namespace detail {
template <class T>
inline constexpr bool is_expected_v = false;
template <class T, class E>
inline constexpr bool is_expected_v<std::expected<T, E>> = true;

// A read-only, query_only connection to the same database file as `main`, with the store's busy time-out; none
// when `main` is not a file (a database in memory).
Result<std::optional<Connection>> open_report_connection(Connection& main);
// Starts a read transaction on `reader` and makes it take its snapshot now, not at its first query.
Result<Transaction> begin_report_snapshot(Connection& reader);
}  // namespace detail

// The store's lock, handed over in the order it was asked for. A plain mutex lets the thread that lets go take it
// straight back before a woken waiter runs, so a pass of many short units could keep a command waiting through one
// unit after another; here a unit that asks again goes behind whoever is already waiting.
class StoreLock {
public:
    void lock();
    void unlock();

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

// Exclusive use of the connection while the guard lives.
class StoreGuard {
public:
    StoreGuard(std::unique_lock<StoreLock> lock, Connection& conn) : lock_(std::move(lock)), conn_(&conn) {}
    Connection& conn() const { return *conn_; }
    Connection* operator->() const { return conn_; }
    Connection& operator*() const { return *conn_; }

private:
    std::unique_lock<StoreLock> lock_;
    Connection* conn_;
};

// The one connection of the process behind one lock. Copies share both; the connection closes when the last copy
// goes. SQLite's own mutex is off, so this lock is the only thing that serialises use of the connection: hold it
// for one unit of work (a statement, a read, a transaction) and let go. The lock has no failure state: a unit
// that fails or throws releases it like any other, and the connection stays usable.
//
// The calls block the calling thread; run database-heavy units on the blocking pool.
class StoreHandle {
public:
    explicit StoreHandle(Connection conn) : state_(std::make_shared<State>(std::move(conn))) {}

    // The same for every copy of this handle: the connection it shares.
    [[nodiscard]] const void* identity() const { return state_.get(); }

    [[nodiscard]] StoreGuard lock() const {
        return StoreGuard(std::unique_lock<StoreLock>(state_->mutex), state_->conn);
    }

    // Takes the write-ahead log's checkpoints out of the commits, at `pages` pages of log (WalCheckpoints); a
    // store that is not a file keeps SQLite's own.
    void checkpoint_off_lock(int pages) const;

    // Runs fn(Connection&) under the lock and returns what it returns.
    template <class F>
    decltype(auto) with_unit(F&& fn) const {
        std::lock_guard<StoreLock> lock(state_->mutex);
        return std::invoke(std::forward<F>(fn), state_->conn);
    }

    // Runs fn(Connection&) under the lock inside BEGIN IMMEDIATE ... COMMIT. fn returns Result<T> or Status; an
    // error (or an exception) rolls everything back, and a failed COMMIT is returned as the error.
    template <class F>
    auto transaction(F&& fn) const -> std::invoke_result_t<F, Connection&> {
        using R = std::invoke_result_t<F, Connection&>;
        static_assert(detail::is_expected_v<R>, "a transaction's unit returns Result<T> or Status");
        std::lock_guard<StoreLock> lock(state_->mutex);
        auto tx = Transaction::begin(state_->conn, Transaction::Mode::Immediate);
        if (!tx) return fail(std::move(tx.error()));
        R result = std::invoke(std::forward<F>(fn), state_->conn);
        if (!result) return result;
        if (auto committed = tx->commit(); !committed) return fail(std::move(committed.error()));
        return result;
    }

    // Runs fn(Connection&) on one committed state of the database while sales go on: a second, read-only
    // connection to the same file (opened on first use and kept) inside one read transaction. The store lock is held
    // only while the snapshot begins. A store that is not a file runs fn on the locked main connection instead.
    // fn returns Result<T> or Status; a snapshot that cannot be opened or begun is the error.
    template <class F>
    auto with_report_snapshot(F&& fn) const -> std::invoke_result_t<F, Connection&> {
        using R = std::invoke_result_t<F, Connection&>;
        static_assert(detail::is_expected_v<R>, "a report's unit returns Result<T> or Status");
        std::unique_lock<std::mutex> reader_lock(state_->reader_mutex);
        if (!state_->reader_known) {
            std::lock_guard<StoreLock> lock(state_->mutex);
            auto opened = detail::open_report_connection(state_->conn);
            if (!opened) return fail(std::move(opened.error()));
            state_->reader = std::move(*opened);
            state_->reader_known = true;
        }
        if (!state_->reader) {
            reader_lock.unlock();
            return with_unit(std::forward<F>(fn));
        }
        std::optional<Transaction> snapshot;
        {
            std::lock_guard<StoreLock> lock(state_->mutex);
            auto begun = detail::begin_report_snapshot(*state_->reader);
            if (!begun) return fail(std::move(begun.error()));
            snapshot.emplace(std::move(*begun));
        }
        R result = std::invoke(std::forward<F>(fn), *state_->reader);
        (void)snapshot->rollback();  // it only read
        return result;
    }

private:
    struct State {
        explicit State(Connection c) : conn(std::move(c)) {}
        StoreLock mutex;
        Connection conn;
        // The report snapshots' connection, behind its own lock; taken before `mutex` when both are held.
        std::mutex reader_mutex;
        bool reader_known = false;  // opened, or found that the store is not a file
        std::optional<Connection> reader;
        // After `conn`, so that it stops before the connection closes.
        std::unique_ptr<WalCheckpoints> checkpoints;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tavolin::store
