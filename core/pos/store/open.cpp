#include "core/pos/store/open.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "core/pos/store/business_day.hpp"
#include "core/pos/store/cashier_login.hpp"
#include "core/pos/store/identity.hpp"
#include "core/pos/store/migrations.hpp"

namespace tavolin::store {

static_assert(kPosDbOpenFlags == (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));

namespace {

// Creates every missing folder on the way with mode 0700. Failures are left to the open to report.
void create_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return;
    std::filesystem::path prefix;
    for (const auto& part : dir) {
        prefix /= part;
        std::error_code ec;
        if (std::filesystem::exists(prefix, ec)) continue;
        ::mkdir(prefix.c_str(), 0700);
    }
}

// SQLite would create the file with 0644; create it empty with 0600 first (an empty file is a new database).
// The -wal and -shm files take the database file's mode.
void create_private_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

Error open_error(Error cause, const std::filesystem::path& path) {
    return std::move(cause).context(fmt::format("pos db acilamadi: {}", path.string()));
}

}  // namespace

Status apply_pragmas(Connection& conn) {
    // The rows some pragmas answer are not looked at (nor is the journal mode compared with WAL).
    return conn.exec(
        fmt::format("PRAGMA journal_mode = WAL;"
                    "PRAGMA foreign_keys = ON;"
                    "PRAGMA busy_timeout = 5000;"
                    "PRAGMA synchronous = FULL;"
                    "PRAGMA cache_size = -8000;"
                    "PRAGMA mmap_size = 0;"
                    "PRAGMA wal_autocheckpoint = {};",
                    kWalCheckpointPages));
}

Result<StoreHandle> open_pos_db(const std::filesystem::path& db_path) {
    create_private_dirs(db_path.parent_path());

    const std::string& text = db_path.native();
    if (text.empty() || text.find('\0') != std::string::npos) {
        return fail(open_error(Error("path cannot be passed to SQLite"), db_path));
    }
    create_private_file(db_path);
    auto opened = Connection::open(text, kPosDbOpenFlags);
    if (!opened) return fail(open_error(std::move(opened.error()), db_path));
    Connection conn = std::move(*opened);
    conn.enable_extended_result_codes();
    if (auto s = conn.set_busy_timeout(5000); !s) return fail(open_error(std::move(s.error()), db_path));

    if (auto s = apply_pragmas(conn); !s) return fail(std::move(s.error()));
    auto fresh = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM sqlite_schema");
    if (!fresh) return fail(open_error(std::move(fresh.error()), db_path));
    // A new file is built in one transaction: a crash part-way leaves an empty file, which the next start builds
    // again, and it costs one disk sync instead of one per step. An existing file keeps each step's own commit.
    std::optional<Transaction> creation;
    if (fresh->value_or(0) == 0) {
        auto tx = Transaction::begin(conn, Transaction::Mode::Immediate);
        if (!tx) return fail(open_error(std::move(tx.error()), db_path));
        creation.emplace(std::move(*tx));
    }
    if (auto s = init_schema(conn); !s) return fail(std::move(s.error()));
    if (auto s = run_migrations(conn); !s) return fail(std::move(s.error()));

    if (auto id = ensure_device_id(conn); !id) return fail(std::move(id.error()));
    if (auto prefix = ensure_device_prefix(conn); !prefix) return fail(std::move(prefix.error()));
    if (auto s = purge_seed_menu(conn); !s) return fail(std::move(s.error()));
    if (creation) {
        if (auto s = creation->commit(); !s) return fail(open_error(std::move(s.error()), db_path));
    }

    // Work resumes with a PIN login. Neither failure stops start-up.
    if (auto active = count_active_staff(conn); active && *active > 0) (void)clear_cashier_login(conn);
    load_tenant_timezone(conn);

    StoreHandle store(std::move(conn));
    // The store's own checkpoints at the same size, so that no commit of a command or a pass copies the log back.
    store.checkpoint_off_lock(kWalCheckpointPages);
    return store;
}

}  // namespace tavolin::store
