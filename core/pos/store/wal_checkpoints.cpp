#include "core/pos/store/wal_checkpoints.hpp"

#include <sqlite3.h>

#include "core/config/logging.hpp"

namespace tavolin::store {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::store";

}  // namespace

namespace {

constexpr int kInlineFactor = 4;

// A connection checkpoints only a log it has opened, which its first read does.
sqlite3* open_for_checkpoints(const std::string& file) {
    sqlite3* db = nullptr;
    if (::sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
        ::sqlite3_exec(db, "SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr, nullptr) == SQLITE_OK) {
        return db;
    }
    log::warn(kLogTarget, "WAL checkpoint baglantisi acilamadi: {}",
              db != nullptr ? ::sqlite3_errmsg(db) : "bellek yok");
    ::sqlite3_close(db);
    return nullptr;
}

}  // namespace

WalCheckpoints::WalCheckpoints(std::string file, int pages)
    : file_(std::move(file)), pages_(pages), thread_([this] { run(); }) {}

WalCheckpoints::~WalCheckpoints() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void WalCheckpoints::attach(sqlite3* db) { ::sqlite3_wal_hook(db, &WalCheckpoints::on_commit, this); }

int WalCheckpoints::on_commit(void* self, sqlite3* db, const char* schema, int pages) {
    auto* me = static_cast<WalCheckpoints*>(self);
    if (pages < me->pages_) return SQLITE_OK;
    if (pages >= kInlineFactor * me->pages_) {
        // The thread has not kept up (or a reader held the log): what SQLite's own checkpoint would do.
        (void)::sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    {
        std::lock_guard lock(me->mutex_);
        me->wanted_ = true;
    }
    me->wake_.notify_one();
    return SQLITE_OK;
}

void WalCheckpoints::run() {
    sqlite3* db = nullptr;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return wanted_ || stopping_; });
        if (stopping_) break;
        wanted_ = false;
        lock.unlock();
        if (db == nullptr) db = open_for_checkpoints(file_);
        // Busy only while another checkpoint runs (the hourly one, or one inside a commit): the next commit asks
        // again.
        if (db != nullptr) (void)::sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
    lock.unlock();
    ::sqlite3_close(db);
}

}  // namespace tavolin::store
