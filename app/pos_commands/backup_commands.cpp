/*
 * Runs the backup, restore, restart and missing-database commands on top of the backup library.
 * Most of them first build a BackupContext from the open store and the environment, and those that
 * create, list or verify backups then require a staff admin before touching any file. The
 * missing-database commands work from a MissingDatabase object in the application state instead,
 * because a context cannot be built without a store. Errors are passed up as they are, except
 * after a day close, where they are only logged.
 */
#include "app/pos_commands/backup_commands.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <exception>

#include "app/dispatch/command_helpers.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/agent/current_config.hpp"
#include "core/config/logging.hpp"
#include "core/config/paths.hpp"
#include "core/pos/backup/backup.hpp"
#include "core/pos/backup/missing_database.hpp"
#include "core/pos/backup/restore.hpp"
#include "core/pos/backup/share_image.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/store_handle.hpp"

namespace tavolin::app {
namespace {

constexpr std::string_view kLogTarget = "tavolin_dozadid_lib::pos_commands";

// Starts from a copy of the environment in the application state, if there is one, and fills each
// empty field on its own. A test that sets just the clock therefore still gets the default folder,
// restarter and configuration. The stored environment is not changed.
BackupEnvironment environment(App& app) {
    BackupEnvironment env;
    if (auto put = app.state().get<BackupEnvironment>()) env = *put;
    if (env.data_dir.empty()) env.data_dir = config::data_dir();
    if (!env.clock) env.clock = std::make_shared<SystemClock>();
    if (!env.restarter) env.restarter = platform::process_restarter();
    if (!env.current_config) {
        // Read at each upload, so that a later pairing counts; the application outlives every task of its runtime.
        env.current_config = [&app] {
            auto agent = app.state().get<agent::AgentHandle>();
            return agent::current_config(agent.get());
        };
    }
    return env;
}

// The check runs in a unit of its own that has ended before the caller starts its file work, so
// the store is not held by it during a long backup.
Status staff_admin(const store::StoreHandle& store) {
    return store.with_unit([](store::Connection& c) { return staff::require_staff_admin(c); });
}

}  // namespace

// The store is looked up first, so without one the call fails before any default is filled in. The
// runtime is passed as a pointer and has to outlive the tasks that use the context.
Result<backup::BackupContext> backup_context(App& app) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    BackupEnvironment env = environment(app);
    return backup::BackupContext{**store, &app.runtime(), env.clock, env.data_dir, std::move(env.current_config)};
}

Status start_backup_maintenance(App& app) {
    auto ctx = backup_context(app);
    if (!ctx) return fail(std::move(ctx.error()));
    return backup::start_hourly_maintenance(std::move(*ctx));
}

// Returns nothing on purpose: the day is already closed, so a missing context becomes a warning in
// the log and does not turn the close into a failure.
void backup_after_day_close(App& app) {
    auto ctx = backup_context(app);
    if (!ctx) {
        log::warn(kLogTarget, "arka plan yedegi alinamadi (yutuldu): {}", ctx.error().full());
        return;
    }
    backup::backup_after_day_close(std::move(*ctx));
}

Result<nlohmann::ordered_json> pos_backup_now(App& app) {
    auto ctx = backup_context(app);
    if (!ctx) return fail(std::move(ctx.error()));
    if (auto allowed = staff_admin(ctx->store); !allowed) return fail(std::move(allowed.error()));
    auto entry = backup::create_backup_blocking(*ctx);
    if (!entry) return fail(std::move(entry.error()));
    // Started only once the backup exists. The answer below describes the local file, and the
    // outcome of the upload is not part of it.
    backup::spawn_backup_upload(*ctx, entry->path);
    return backup::to_ordered_json(*entry);
}

Result<nlohmann::ordered_json> pos_list_backups(App& app) {
    auto ctx = backup_context(app);
    if (!ctx) return fail(std::move(ctx.error()));
    if (auto allowed = staff_admin(ctx->store); !allowed) return fail(std::move(allowed.error()));
    // A Result needs some value before the try block. This one never reaches the caller: it is
    // either overwritten by the listing or left behind when the catch returns.
    Result<std::vector<backup::BackupEntry>> entries = fail("");
    try {
        const std::filesystem::path folder = ctx->backups_folder();
        // The listing runs through the runtime's blocking call, and its result is awaited here, so
        // the captured folder stays alive. An exception becomes an ordinary command error.
        entries = app.runtime().run_blocking([&] { return backup::list_backups(folder); });
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (!entries) return fail(std::move(entries.error()));
    // Made an array explicitly, since a default JSON value is null: with no backups the page gets
    // [] and can loop over it without a special case.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : *entries) out.push_back(backup::to_ordered_json(e));
    return out;
}

Result<nlohmann::ordered_json> pos_verify_backup(App& app, std::string path,
                                                 std::optional<std::string> expected_sha256) {
    auto ctx = backup_context(app);
    if (!ctx) return fail(std::move(ctx.error()));
    if (auto allowed = staff_admin(ctx->store); !allowed) return fail(std::move(allowed.error()));
    // From here on the path answered by this check is used, not the caller's text, so the file
    // verified is the one that was checked.
    auto canonical = backup::ensure_in_backup_dirs(ctx->store, ctx->backups_folder(), path);
    if (!canonical) return fail(std::move(canonical.error()));
    auto result = backup::verify_backup(*canonical, expected_sha256);
    if (!result) return fail(std::move(result.error()));
    return backup::to_ordered_json(*result);
}

Result<nlohmann::ordered_json> pos_restore_backup(App& app, std::string path,
                                                  std::optional<std::string> expected_sha256,
                                                  std::optional<std::string> approver_pin, std::optional<bool> force) {
    auto ctx = backup_context(app);
    if (!ctx) return fail(std::move(ctx.error()));
    // An absent force counts as false, so forcing has to be asked for. The approver's PIN travels
    // inside the request, and request_restore gets it together with the store.
    backup::RestoreRequest request{std::move(path), std::move(expected_sha256), std::move(approver_pin),
                                   force.value_or(false)};
    auto marker = backup::request_restore(ctx->store, ctx->data_dir, request, ctx->clock->now());
    if (!marker) return fail(std::move(marker.error()));
    return backup::to_ordered_json(*marker);
}

// Needs only the data folder, so it takes the environment and not a backup context, and works
// without an open store.
Result<std::string> pos_save_share_image(App& app, std::string file_name, std::vector<std::uint8_t> bytes) {
    const BackupEnvironment env = environment(app);
    auto saved = backup::save_share_image(env.data_dir, file_name, bytes);
    if (!saved) return fail(std::move(saved.error()));
    return saved->string();
}

Status pos_restart_app(App& app) {
    const BackupEnvironment env = environment(app);
    struct stat st {};
    // A pending restore must reach the next start whoever is at the till.
    const bool restore_pending = ::stat(backup::pending_restore_path(env.data_dir).c_str(), &st) == 0;
    // Any failure of stat counts as no pending restore, which leads to the stricter path: the
    // store must be open and the staff admin check must pass before a restart is requested.
    if (!restore_pending) {
        auto store = shared_store(app);
        if (!store) return fail(std::move(store.error()));
        if (auto allowed = staff_admin(**store); !allowed) return allowed;
    }
    env.restarter->request_restart();
    return {};
}

// With no MissingDatabase in the state the answer is JSON null, not an error, so the page can ask
// at any time.
Result<nlohmann::ordered_json> pos_missing_database(App& app) {
    auto missing = app.state().get<backup::MissingDatabase>();
    if (!missing) return nlohmann::ordered_json(nullptr);
    return missing->view();
}

Status pos_missing_database_restore(App& app, std::string path) {
    auto missing = app.state().get<backup::MissingDatabase>();
    if (!missing) return fail("Veritabanı zaten açık");
    return missing->restore(path, environment(app).clock->now());
}

Status pos_missing_database_start_empty(App& app, bool confirmed) {
    auto missing = app.state().get<backup::MissingDatabase>();
    // Checked before the confirmation, so a call made while the database is open gets that message
    // whether or not it was confirmed.
    if (!missing) return fail("Veritabanı zaten açık");
    if (!confirmed) return fail("Boş veritabanıyla başlamak için onay gerekli");
    return missing->start_empty(environment(app).clock->now());
}

void register_backup_commands(CommandTable& table) {
    table.task("pos_missing_database", &pos_missing_database);
    table.task("pos_missing_database_restore", {"path"}, &pos_missing_database_restore);
    table.task("pos_missing_database_start_empty", {"confirmed"}, &pos_missing_database_start_empty);
    table.task("pos_backup_now", &pos_backup_now);
    table.task("pos_list_backups", &pos_list_backups);
    table.task("pos_verify_backup", {"path", "expectedSha256"}, &pos_verify_backup);
    table.task("pos_restore_backup", {"path", "expectedSha256", "approverPin", "force"}, &pos_restore_backup);
    table.task("pos_save_share_image", {"fileName", "bytes"}, &pos_save_share_image);
    table.task("pos_restart_app", &pos_restart_app);
}

}  // namespace tavolin::app
