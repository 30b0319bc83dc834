#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace tavolin::store {

// Checkpoints of a database's write-ahead log, taken out of the commit that fills it. SQLite's own automatic
// checkpoint runs inside that commit, and so under the store lock: copying a few megabytes back into the file and
// syncing it held a command waiting for tens of milliseconds. Here a commit that leaves `pages` or more in the log
// only wakes a thread of its own, which checkpoints (PASSIVE) on its own connection while the store goes on; a log
// that still reaches four times that is checkpointed inside the commit as before, so it stays bounded under any load.
class WalCheckpoints {
public:
    WalCheckpoints(std::string file, int pages);
    ~WalCheckpoints();
    WalCheckpoints(const WalCheckpoints&) = delete;
    WalCheckpoints& operator=(const WalCheckpoints&) = delete;

    // Takes over the checkpoints of `db`, a connection to `file` in WAL mode, in place of SQLite's automatic one.
    void attach(sqlite3* db);

private:
    static int on_commit(void* self, sqlite3* db, const char* schema, int pages);
    void run();

    const std::string file_;
    const int pages_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tavolin::store
