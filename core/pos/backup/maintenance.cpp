/*
 * Takes backups without an operator and sends them off. The hourly path runs from a background
 * task through a sleep loop into a cycle that makes and checks a backup, then truncates the WAL,
 * both on the blocking pool. A backup that passes its check, or one made after a day close, goes
 * to the upload step, which posts a task and does not wait for it. The context holds the runtime
 * as a bare pointer, so the runtime must outlive the tasks started here.
 */
#include "core/pos/backup/maintenance.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "core/config/logging.hpp"
#include "core/pos/backup/upload.hpp"
#include "core/pos/store/meta.hpp"

namespace tavolin::backup {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::backup";

std::string optional_bool_text(const std::optional<bool>& v) {
    if (!v) return "None";
    return *v ? "Some(true)" : "Some(false)";
}

// Runs `fn` on the blocking pool; an exception (a task that ended abnormally) becomes the runtime's reason.
template <class T, class F>
Result<T> on_blocking_pool(Runtime& runtime, F&& fn) {
    try {
        return runtime.run_blocking(std::forward<F>(fn));
    } catch (const std::exception& e) {
        return fail(fmt::format("yedek gorevi calismadi: {}", e.what()));
    } catch (...) {
        return fail("yedek gorevi calismadi: bilinmeyen hata");
    }
}

// The two steps are independent: a failed backup is logged and the checkpoint still runs. Neither
// outcome is returned, so the loop that calls this carries on to its next period.
void run_cycle(const BackupContext& ctx) {
    auto backup = on_blocking_pool<BackupEntry>(*ctx.runtime, [&] { return run_hourly_backup(ctx); });
    if (backup) {
        log::debug(kLogTarget, "S041b: saatlik otomatik yedek OK ({} KB) — {}", backup->size_bytes / 1024,
                   backup->path);
    } else {
        log::error(kLogTarget, "S041b: saatlik otomatik yedek/doğrulama hatası: {:#}", backup.error());
    }

    Status checkpoint;
    // run_blocking is called directly here, so a task that throws has to be caught in this
    // function. Such a throw is logged as a warning, while a checkpoint that merely returns an
    // error is logged at debug level and left to the next cycle.
    try {
        checkpoint = ctx.runtime->run_blocking([&] { return wal_checkpoint_truncate(ctx.store); });
    } catch (const std::exception& e) {
        log::warn(kLogTarget, "B99: WAL checkpoint görevi çalışmadı: {}", e.what());
        return;
    } catch (...) {
        log::warn(kLogTarget, "B99: WAL checkpoint görevi çalışmadı: bilinmeyen hata");
        return;
    }
    if (checkpoint) {
        log::debug(kLogTarget, "B99: WAL checkpoint (TRUNCATE) tamam");
    } else {
        log::debug(kLogTarget, "B99: WAL checkpoint atlandı: {}", checkpoint.error());
    }
}

}  // namespace

Result<BackupEntry> create_backup_blocking(const BackupContext& ctx) {
    return on_blocking_pool<BackupEntry>(
        *ctx.runtime, [&] { return create_backup(ctx.store, ctx.backups_folder(), ctx.clock->now()); });
}

Result<BackupEntry> run_hourly_backup(const BackupContext& ctx) {
    auto entry = create_backup(ctx.store, ctx.backups_folder(), ctx.clock->now());
    if (!entry) return entry;
    // If the check itself cannot be carried out, the function returns before the lock below, and
    // `last_backup_verify_ok` keeps its earlier value.
    auto check = verify_backup(entry->path, entry->sha256);
    if (!check) return fail(std::move(check.error()));
    const bool passed = check->passed();
    {
        // The result is stored before the failure return below, so a failed check is recorded as
        // "0" too. The inner block gives the lock back before the upload is started.
        auto guard = ctx.store.lock();
        (void)store::meta_set(guard.conn(), "last_backup_verify_ok", passed ? "1" : "0");
    }
    if (!passed) {
        return fail(fmt::format("otomatik yedek smoke-test BASARISIZ (integrity={}, checksum_ok={}): {}",
                                check->integrity_ok, optional_bool_text(check->checksum_ok), entry->path));
    }
    spawn_backup_upload(ctx, entry->path);
    return entry;
}

Status wal_checkpoint_truncate(const store::StoreHandle& store) {
    auto guard = store.lock();
    auto stmt = guard.conn().prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!stmt) return fail(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail("WAL checkpoint satir dondurmedi");
    return {};
}

// The sleep comes first, so no backup is taken at the moment of starting. `stop` is looked at only
// by the sleep; a cycle that has begun runs to its end.
void hourly_maintenance(const BackupContext& ctx, const StopToken& stop, Clock::Duration period) {
    while (ctx.clock->sleep_for(period, stop)) run_cycle(ctx);
}

Status start_hourly_maintenance(BackupContext ctx, Clock::Duration period) {
    // Taken before the lambda moves `ctx` away. The lambda then owns the context for as long as
    // the background task lives.
    Runtime& runtime = *ctx.runtime;
    return runtime.spawn_background("backup-maintenance", [ctx = std::move(ctx), period](StopToken stop) {
        hourly_maintenance(ctx, stop, period);
    });
}

void spawn_backup_upload(const BackupContext& ctx, const std::string& path) {
    if (!ctx.current_config) return;
    // The configuration is read on the calling thread and moved into the task together with copies
    // of the path and the clock pointer. The task therefore does not refer to `ctx`, which may be
    // gone by the time it runs. The time, by contrast, is read when the task runs.
    config::Config config = ctx.current_config();
    if (!config::is_paired(config)) return;
    auto clock = ctx.clock;
    (void)ctx.runtime->post([config = std::move(config), path, clock] { upload_backup(config, path, clock->now()); });
}

void backup_after_day_close(BackupContext ctx) {
    Runtime& runtime = *ctx.runtime;
    (void)runtime.post([ctx = std::move(ctx)] {
        // Runs inside a posted task, which passes the copying on to the blocking pool. Unlike the
        // hourly path, this one neither calls verify_backup nor writes `last_backup_verify_ok`
        // before the upload.
        auto entry = create_backup_blocking(ctx);
        if (!entry) {
            log::warn(kLogTarget, "arka plan yedegi alinamadi (yutuldu): {}", entry.error().full());
            return;
        }
        spawn_backup_upload(ctx, entry->path);
    });
}

}  // namespace tavolin::backup
