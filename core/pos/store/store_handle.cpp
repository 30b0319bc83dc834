/*
 * Implements the ticket lock that serialises the store's main connection, moves checkpoints out of
 * commits on request, and prepares the read-only connections used beside the main one. For such a
 * read, open_report_connection runs once per reader, then begin_report_snapshot before each unit
 * of reading.
 */
#include "core/pos/store/store_handle.hpp"

#include <sqlite3.h>

#include <string>

namespace tavolin::store {

// A free lock has serving_ equal to the next ticket, so the caller passes without sleeping. If
// ticket 4 holds the lock, callers with 5 and 6 sleep until unlock raises serving_ to their
// number. It is not recursive: a thread that asks again while holding it waits for itself.
void StoreLock::lock() {
    std::unique_lock<std::mutex> guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
}

void StoreLock::unlock() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Changed under the mutex, so a waiter cannot miss it between testing its ticket and going
        // to sleep.
        ++serving_;
    }
    // Every waiter wakes and all but the next ticket sleep again: there are only ever a few (the pool's threads).
    turn_.notify_all();
}

void StoreHandle::checkpoint_off_lock(int pages) const {
    std::lock_guard<StoreLock> lock(state_->mutex);
    const char* file = ::sqlite3_db_filename(state_->conn.raw(), "main");
    // A second call changes nothing: the first `pages` value stays in force.
    if (file == nullptr || *file == '\0' || state_->checkpoints) return;
    state_->checkpoints = std::make_unique<WalCheckpoints>(file, pages);
    state_->checkpoints->attach(state_->conn.raw());
}

}  // namespace tavolin::store

namespace tavolin::store::detail {

std::string database_file(Connection& conn) {
    const char* file = ::sqlite3_db_filename(conn.raw(), "main");
    return file == nullptr ? std::string() : std::string(file);
}

Result<std::optional<Connection>> open_report_connection(const std::string& file) {
    if (file.empty()) return std::optional<Connection>{};
    auto opened = Connection::open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!opened) return fail(std::move(opened.error()).context("rapor bağlantısı açılamadı"));
    opened->enable_extended_result_codes();
    if (auto s = opened->set_busy_timeout(5000); !s) {
        return fail(std::move(s.error()).context("rapor bağlantısı açılamadı"));
    }
    if (auto s = opened->exec("PRAGMA query_only = 1; PRAGMA mmap_size = 0;"); !s) {
        return fail(std::move(s.error()).context("rapor bağlantısı açılamadı"));
    }
    return std::optional<Connection>(std::move(*opened));
}

// The snapshot lasts as long as the returned transaction, so the caller keeps it alive while it
// reads.
Result<Transaction> begin_report_snapshot(Connection& reader) {
    auto tx = Transaction::begin(reader, Transaction::Mode::Deferred);
    if (!tx) return fail(std::move(tx.error()).context("rapor anlık görüntüsü başlatılamadı"));
    // A deferred transaction takes its snapshot at its first read.
    if (auto s = reader.query_value<std::int64_t>("SELECT COUNT(*) FROM sqlite_schema"); !s) {
        return fail(std::move(s.error()).context("rapor anlık görüntüsü başlatılamadı"));
    }
    return std::move(*tx);
}

}  // namespace tavolin::store::detail
