#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/pos/store/sqlite.hpp"
#include "core/pos/store/wal_checkpoints.hpp"

namespace tavolin::store {

namespace detail {
// The file a connection has open; empty for a database in memory.
std::string database_file(Connection& conn);
// A read-only, query_only connection to `file`, with the store's busy time-out; none when there is no file (a
// database in memory).
Result<std::optional<Connection>> open_report_connection(const std::string& file);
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
        std::lock_guard<StoreLock> lock(state_->mutex);
        return store::in_transaction(state_->conn, std::forward<F>(fn));
    }

    // Runs fn(Connection&) on one committed state of the database while sales go on: a second, read-only
    // connection to the same file (opened on first use and kept) inside one read transaction. The store lock is held
    // only while the snapshot begins, so that the snapshot never falls between two statements of another unit. A
    // store that is not a file runs fn on the locked main connection instead. fn returns Result<T> or Status; a
    // snapshot that cannot be opened or begun is the error.
    template <class F>
    auto with_report_snapshot(F&& fn) const -> std::invoke_result_t<F, Connection&> {
        return read_beside(state_->reports, true, std::forward<F>(fn));
    }

    // The same on a read-only connection of its own whose snapshot begins without the store lock: for what a
    // screen polls and for the commands' access check, which must never wait behind a writer's unit (a sync pass, a
    // sale). fn's statements all see one committed state, but it may fall between two commits of one unit: it suits
    // a read of one statement, or one whose answer a moment later would do as well.
    template <class F>
    auto with_live_read(F&& fn) const -> std::invoke_result_t<F, Connection&> {
        return read_beside(state_->live, false, std::forward<F>(fn));
    }

private:
    // A read-only connection beside the main one, behind its own lock; taken before `mutex` when both are held.
    struct Reader {
        std::mutex mutex;
        bool known = false;  // opened, or found that the store is not a file
        std::optional<Connection> conn;
    };

    template <class F>
    auto read_beside(Reader& reader, bool begin_under_lock, F&& fn) const -> std::invoke_result_t<F, Connection&> {
        using R = std::invoke_result_t<F, Connection&>;
        static_assert(detail::is_expected_v<R>, "a read's unit returns Result<T> or Status");
        std::unique_lock<std::mutex> reader_lock(reader.mutex);
        if (!reader.known) {
            auto opened = detail::open_report_connection(state_->file);
            if (!opened) return fail(std::move(opened.error()));
            reader.conn = std::move(*opened);
            reader.known = true;
        }
        if (!reader.conn) {
            reader_lock.unlock();
            return with_unit(std::forward<F>(fn));
        }
        std::optional<Transaction> snapshot;
        {
            std::unique_lock<StoreLock> lock(state_->mutex, std::defer_lock);
            if (begin_under_lock) lock.lock();
            auto begun = detail::begin_report_snapshot(*reader.conn);
            if (!begun) return fail(std::move(begun.error()));
            snapshot.emplace(std::move(*begun));
        }
        R result = std::invoke(std::forward<F>(fn), *reader.conn);
        (void)snapshot->rollback();  // it only read
        return result;
    }

    struct State {
        explicit State(Connection c) : conn(std::move(c)), file(detail::database_file(conn)) {}
        StoreLock mutex;
        Connection conn;
        const std::string file;
        Reader reports;
        Reader live;
        // After `conn`, so that it stops before the connection closes.
        std::unique_ptr<WalCheckpoints> checkpoints;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tavolin::store
