#include "app/dispatch/dispatcher.hpp"

#include <fmt/format.h>

#include <asio/post.hpp>
#include <exception>
#include <utility>

#include "app/dispatch/command_access.hpp"
#include "core/config/logging.hpp"
#include "core/config/paths.hpp"
#include "core/pos/backup/backup.hpp"
#include "core/pos/store/storage_errors.hpp"
#include "core/util/field_text.hpp"

namespace tavolin::app {
namespace {

constexpr std::string_view kLogTarget = "tavolin_dozadid_lib::dispatch";

}  // namespace

namespace {

// A known storage failure reaches the screen in Turkish, naming the file, and a cause worded by the system, SQLite
// or the HTTP library in Turkish words; the raw text goes to the log.
CommandAnswer on_screen(CommandAnswer answer, const std::string& name) {
    if (answer) return answer;
    const auto db = config::db_path();
    auto text = store::storage_error_text(answer.error(), db, backup::backups_dir(db.parent_path()));
    if (!text) text = turkish_causes(answer.error());
    if (!text) return answer;
    log::error(kLogTarget, "command {} failed: {}", name, answer.error());
    return std::unexpected(std::move(*text));
}

// The boundary of every handler: what it throws becomes an error answer, so that neither a worker thread nor the
// delivering thread is lost. Arguments are never logged; they may hold PINs.
CommandAnswer run_guarded(const CommandTable::Command& command, App& app, const std::string& name,
                          const nlohmann::json& args, AccessPolicy policy) {
    try {
        // Checked where the command runs, so that the state it reads is the state the command will see.
        if (policy == AccessPolicy::lock_and_suspension) {
            if (auto refusal = access_refusal(app, name)) return std::unexpected(std::move(*refusal));
        }
        return on_screen(command.run(app, args), name);
    } catch (const std::exception& e) {
        log::error(kLogTarget, "command {} failed with an exception: {}", name, e.what());
    } catch (...) {
        log::error(kLogTarget, "command {} failed with an exception", name);
    }
    return std::unexpected(fmt::format("{} komutu beklenmedik bir hatayla sonlandı", name));
}

void send(const Reply& reply, CommandAnswer answer, const std::string& name) {
    try {
        reply(std::move(answer));
    } catch (const std::exception& e) {
        log::error(kLogTarget, "answer of command {} could not be delivered: {}", name, e.what());
    } catch (...) {
        log::error(kLogTarget, "answer of command {} could not be delivered", name);
    }
}

}  // namespace

std::string not_found_error(std::string_view name) { return fmt::format("Komut bulunamadı: {}", name); }

Dispatcher::Dispatcher(App& app, CommandTable table, AccessPolicy policy)
    : app_(app), table_(std::make_shared<const CommandTable>(std::move(table))), policy_(policy) {}

Dispatcher::~Dispatcher() { printing_.join(); }

bool Dispatcher::dispatch(std::string name, nlohmann::json args, Reply reply) {
    const CommandTable::Command* command = table_->find(name);
    if (command == nullptr) return false;

    if (command->at_once()) {
        send(reply, run_guarded(*command, app_, name, args, policy_), name);
        return true;
    }

    // The task keeps the table alive; the shared reply lets the refusal below answer if the task never runs.
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    auto task = [table = table_, command, &app = app_, policy = policy_, name, args = std::move(args), shared_reply]() {
        send(*shared_reply, run_guarded(*command, app, name, args, policy), name);
    };
    if (command->may_wait_on_printer()) {
        asio::post(printing_, std::move(task));
        return true;
    }
    if (!app_.runtime().post(std::move(task)))
        send(*shared_reply, std::unexpected(std::string("Uygulama kapanıyor")), name);
    return true;
}

}  // namespace tavolin::app
