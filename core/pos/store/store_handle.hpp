#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "core/pos/store/sqlite.hpp"

namespace tavolin::store {

namespace detail {
template <class T>
inline constexpr bool is_expected_v = false;
template <class T, class E>
inline constexpr bool is_expected_v<std::expected<T, E>> = true;
}  // namespace detail

// Exclusive use of the connection while the guard lives.
class StoreGuard {
public:
    StoreGuard(std::unique_lock<std::mutex> lock, Connection& conn) : lock_(std::move(lock)), conn_(&conn) {}
    Connection& conn() const { return *conn_; }
    Connection* operator->() const { return conn_; }
    Connection& operator*() const { return *conn_; }

private:
    std::unique_lock<std::mutex> lock_;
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
        return StoreGuard(std::unique_lock<std::mutex>(state_->mutex), state_->conn);
    }

    // Runs fn(Connection&) under the lock and returns what it returns.
    template <class F>
    decltype(auto) with_unit(F&& fn) const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return std::invoke(std::forward<F>(fn), state_->conn);
    }

    // Runs fn(Connection&) under the lock inside BEGIN IMMEDIATE ... COMMIT. fn returns Result<T> or Status; an
    // error (or an exception) rolls everything back, and a failed COMMIT is returned as the error.
    template <class F>
    auto transaction(F&& fn) const -> std::invoke_result_t<F, Connection&> {
        using R = std::invoke_result_t<F, Connection&>;
        static_assert(detail::is_expected_v<R>, "a transaction's unit returns Result<T> or Status");
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto tx = Transaction::begin(state_->conn, Transaction::Mode::Immediate);
        if (!tx) return fail(std::move(tx.error()));
        R result = std::invoke(std::forward<F>(fn), state_->conn);
        if (!result) return result;
        if (auto committed = tx->commit(); !committed) return fail(std::move(committed.error()));
        return result;
    }

private:
    struct State {
        explicit State(Connection c) : conn(std::move(c)) {}
        std::mutex mutex;
        Connection conn;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tavolin::store
