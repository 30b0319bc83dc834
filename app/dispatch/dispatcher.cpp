#include "app/dispatch/dispatcher.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

#include "app/dispatch/command_access.hpp"

namespace tavolin::app {

namespace {

// The boundary of every handler: what it throws becomes an error answer, so that neither a worker thread nor the
// delivering thread is lost. Arguments are never logged; they may hold PINs.
CommandAnswer run_guarded(const CommandTable::Command& command, App& app, const std::string& name,
                          const nlohmann::json& args, AccessPolicy policy) {
    try {
        // Checked where the command runs, so that the state it reads is the state the command will see.
        if (policy == AccessPolicy::lock_and_suspension) {
            if (auto refusal = access_refusal(app, name)) return std::unexpected(std::move(*refusal));
        }
        return command.run(app, args);
    } catch (const std::exception& e) {
        spdlog::error("command {} failed with an exception: {}", name, e.what());
    } catch (...) {
        spdlog::error("command {} failed with an exception", name);
    }
    return std::unexpected(fmt::format("{} komutu beklenmedik bir hatayla sonlandı", name));
}

void send(const Reply& reply, CommandAnswer answer, const std::string& name) {
    try {
        reply(std::move(answer));
    } catch (const std::exception& e) {
        spdlog::error("answer of command {} could not be delivered: {}", name, e.what());
    } catch (...) {
        spdlog::error("answer of command {} could not be delivered", name);
    }
}

}  // namespace

std::string not_found_error(std::string_view name) { return fmt::format("Komut bulunamadı: {}", name); }

Dispatcher::Dispatcher(App& app, CommandTable table, AccessPolicy policy)
    : app_(app), table_(std::make_shared<const CommandTable>(std::move(table))), policy_(policy) {}

bool Dispatcher::dispatch(std::string name, nlohmann::json args, Reply reply) {
    const CommandTable::Command* command = table_->find(name);
    if (command == nullptr) return false;

    if (command->at_once) {
        send(reply, run_guarded(*command, app_, name, args, policy_), name);
        return true;
    }

    // The task keeps the table alive; the shared reply lets the refusal below answer if the task never runs.
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    bool posted = app_.runtime().post(
        [table = table_, command, &app = app_, policy = policy_, name, args = std::move(args), shared_reply]() {
            send(*shared_reply, run_guarded(*command, app, name, args, policy), name);
        });
    if (!posted) send(*shared_reply, std::unexpected(std::string("Uygulama kapanıyor")), name);
    return true;
}

}  // namespace tavolin::app
