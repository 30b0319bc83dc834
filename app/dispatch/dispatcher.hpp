#pragma once

#include <asio/thread_pool.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"

namespace tavolin::app {

// "Komut bulunamadı: <name>": the answer to a name that dispatch() did not handle.
std::string not_found_error(std::string_view name);

// Routes a command call by its exact name (byte for byte, case-sensitive, no trimming) to its handler.
//
//     Runtime runtime;
//     App app(runtime);
//     app.state().put(store);                       // setup: every state object before the first call
//     auto table = build_command_table();           // all_commands.hpp; fails on a name registered twice
//     if (!table) { /* fatal start-up error */ }
//     Dispatcher dispatcher(app, std::move(*table));
//     if (!dispatcher.dispatch(name, args, reply)) reply(fail(not_found_error(name)));
//
// The App (and so its Runtime) must outlive the dispatcher's calls: stop the runtime before destroying the App.
// Whether the dispatcher refuses calls while the screen is locked or the business is suspended (command_access.hpp).
// The program's setup turns it on; tests of the handlers' own checks reach them without it.
enum class AccessPolicy { none, lock_and_suspension };

class Dispatcher {
public:
    Dispatcher(App& app, CommandTable table, AccessPolicy policy = AccessPolicy::none);
    // Lets the printing tasks still running finish (each is bounded by its printer's deadlines).
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // False for a name not in the table: `reply` is not called and the caller answers not_found_error(name).
    // With AccessPolicy::lock_and_suspension, a call that command_access.hpp refuses now is answered with the
    // refusal instead of running.
    // True otherwise: `reply` is called exactly once, by the command's task on a worker thread, or for an at-once
    // command on this thread before dispatch returns. Never waits and never reads `args` itself.
    bool dispatch(std::string name, nlohmann::json args, Reply reply);

private:
    App& app_;
    std::shared_ptr<const CommandTable> table_;
    AccessPolicy policy_;
    // The tasks of the commands registered as printing (command_table.hpp): a dead printer's deadlines hold these
    // threads, never the runtime's few workers that every other command needs.
    asio::thread_pool printing_{32};
};

}  // namespace tavolin::app
