#include "app/setup/setup.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "app/assets/page_handler.hpp"
#include "app/assets/picture_route.hpp"
#include "app/device/device_commands.hpp"
#include "app/device/pairing_commands.hpp"
#include "app/dispatch/all_commands.hpp"
#include "app/pos_commands/backup_commands.hpp"
#include "app/pos_commands/counter_order_poll.hpp"
#include "app/pos_commands/fiscal_commands.hpp"
#include "app/pos_commands/image_commands.hpp"
#include "app/pos_commands/sync_commands.hpp"
#include "app/setup/shell_facilities.hpp"
#include "app/setup/ui_event_sink.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/config/config.hpp"
#include "core/config/logging.hpp"
#include "core/config/paths.hpp"
#include "core/pos/backup/missing_database.hpp"
#include "core/pos/backup/restore.hpp"
#include "core/pos/backup/share_image.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/printing/agent_runner.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/storage_errors.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/update/install.hpp"
#include "core/util/field_text.hpp"
#include "platform/memory.hpp"
#include "platform/restart.hpp"

namespace tavolin::app {

namespace {

constexpr const char* log_target = "tavolin_dozadid_lib::setup";

std::uint16_t previous_ui_port(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    return std::getline(in, line) ? port_of_ui_address(line) : 0;
}

// The background tasks, in their order. A task whose subsystem is not part of this build is not started.
void start_background_tasks(App& app, printing::LoadedConfig loaded) {
    // The print agent's runner first; it ends once it has started the agent's poll and heartbeat tasks.
    if (auto agent = app.state().get<agent::AgentHandle>()) {
        auto runner =
            app.runtime().spawn_background("agent-runner", [&app, agent, loaded = std::move(loaded)](StopToken) {
                printing::agent_runner(*agent, loaded, app.runtime());
            });
        if (!runner) log::warn(log_target, "yazdirma ajani baslatilamadi: {:#}", runner.error());
    }
    if (auto counter_orders = start_counter_order_poll(app); !counter_orders) {
        log::warn(log_target, "tezgah siparis gorevi baslatilamadi: {:#}", counter_orders.error());
    }
    if (auto maintenance = start_backup_maintenance(app); !maintenance) {
        log::warn(log_target, "bakim gorevi baslatilamadi: {:#}", maintenance.error());
    }
    if (auto trigger = start_sync_trigger_tasks(app); !trigger) {
        log::warn(log_target, "senkron tetikleyici baslatilamadi: {:#}", trigger.error());
    }
}

// The database, opened and registered with the agent and the commands.
// A database that cannot be opened is told in Turkish with what to do; SQLite's words go to the log.
Error readable_open_failure(const Error& error) {
    const auto db = config::db_path();
    auto text = store::storage_error_text(error.full(), db, backup::backups_dir(db.parent_path()));
    if (!text) text = turkish_causes(error.full());
    if (!text) return error;
    log::error(log_target, "pos db acilamadi: {}", error.full());
    return Error(std::move(*text));
}

Status open_store(App& app, agent::AgentHandle& agent) {
    auto store = store::open_pos_db(config::db_path());
    if (!store) return fail(readable_open_failure(store.error()));
    if (auto outbox = store->with_unit([](store::Connection& conn) { return outbox::ensure_outbox_columns(conn); });
        !outbox) {
        return fail(readable_open_failure(std::move(outbox.error()).context("pos db acilamadi")));
    }
    backup::remember_database(config::data_dir());
    auto shared_store = std::make_shared<store::StoreHandle>(std::move(*store));
    agent::set_agent_store(agent, shared_store);
    app.state().put(shared_store);
    app.state().put(background_sync_pass());
    app.state().put(fiscal_flush_pass());
    app.state().put(background_image_run());
    return {};
}

}  // namespace

std::vector<std::filesystem::path> program_folders() {
    const std::filesystem::path data = config::data_dir();
    return {data, config::logs_dir(), backup::share_dir(data)};
}

std::shared_ptr<platform::Opener> program_opener() { return platform::make_system_opener(program_folders()); }

Program::Program() : app_(std::make_unique<App>(runtime_)) {}

Program::~Program() { stop(); }

void Program::stop() {
    if (stopped_) return;
    stopped_ = true;
    if (server_) server_->stop();
    app_->set_event_emitter(nullptr);
    runtime_.stop();
}

std::filesystem::path ui_address_file(const std::filesystem::path& data_dir) { return data_dir / "ui-address"; }

Result<std::unique_ptr<Program>> setup_hook(SetupOptions options) {
    platform::return_large_blocks_to_system();
    auto table = build_command_table();
    if (!table) return fail(std::move(table.error()));

    auto program = std::make_unique<Program>();
    App& app = program->app();

    // The agent reports to the user interface and counts its day in the business time zone. The saved
    // configuration is installed before the IPC server listens, so that no command sees a paired device as
    // unconfigured; a damaged file leaves it without one, and the runner reports that outcome.
    auto sink = std::make_shared<UiEventSink>(app);
    app.state().put(sink);
    agent::AgentOptions agent_options;
    agent_options.events = sink;
    agent_options.day_of = [](SysTime t) { return store::today_in_business_tz(t); };
    auto agent = std::make_shared<agent::AgentHandle>(std::move(agent_options));
    printing::LoadedConfig loaded = config::load_config();
    printing::adopt_loaded_config(*agent, loaded);
    app.state().put(agent);
    app.state().put(std::make_shared<DeviceLoginSession>());
    auto services = DeviceServices::system();
    services->opener = program_opener();
    app.state().put(services);

    // A restore asked for in the previous run replaces the database before it is opened; its outcome is logged
    // and the start goes on either way.
    program->data_dir_ = config::data_dir();
    backup::apply_pending_restore();
    std::shared_ptr<backup::MissingDatabase> missing;
    std::error_code ec;
    const bool has_config = std::filesystem::exists(config::config_path(), ec);
    if (backup::must_ask_for_database(config::db_path(), program->data_dir_, has_config)) {
        // No new empty database behind the operator's back: the screen offers the backups and the explicit choice.
        log::warn(log_target, "Veritabanı bulunamadı: {}", config::db_path().string());
        missing = std::make_shared<backup::MissingDatabase>(program->data_dir_, config::db_path(),
                                                            [&app, agent, loaded]() -> Status {
                                                                if (auto opened = open_store(app, *agent); !opened)
                                                                    return opened;
                                                                start_background_tasks(app, loaded);
                                                                return {};
                                                            });
        app.state().put(missing);
    } else if (auto opened = open_store(app, *agent); !opened) {
        return fail(std::move(opened.error()));
    }

    program->dispatcher_ = std::make_unique<Dispatcher>(app, std::move(*table), AccessPolicy::lock_and_suspension);
    program->events_ = std::make_shared<EventHub>();
    app.set_event_emitter([hub = program->events_](std::string_view event, const nlohmann::ordered_json& payload) {
        hub->emit(event, payload);
    });

    IpcOptions ipc;
    ipc.invoke = [dispatcher = program->dispatcher_.get()](std::string name, nlohmann::json args, InvokeReply reply) {
        return dispatcher->dispatch(std::move(name), std::move(args), std::move(reply));
    };
    ipc.not_found_error = not_found_error;
    ipc.shell = shell_facilities(app, program_folders());
    ipc.events = program->events_;
    // A request thread waits for its command's answer: sends held by a dead printer must leave threads for the
    // other tills' calls.
    ipc.worker_threads = 64;
    ipc.pages = assets::with_picture_route(image_cache_folder, assets::ui_page_handler());
    ipc.port = options.port;
    ipc.preferred_port = previous_ui_port(ui_address_file(program->data_dir_));
    program->server_ = std::make_unique<IpcServer>(std::move(ipc));
    if (auto bound = program->server_->start(); !bound) return fail(std::move(bound.error()));

    if (options.shell_layer) {
        if (auto shell = options.shell_layer(*program); !shell) return fail(std::move(shell.error()));
    }

    if (!missing) start_background_tasks(app, std::move(loaded));
    return program;
}

int finish(Program& program, char** argv, const char* program_name) {
    program.stop();
    // A restart asked for by a command ends the loop like a quit; the program then starts itself anew.
    if (platform::restart_requested()) {
        std::error_code ec;
        const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
        const auto target = ec ? exe : update::restart_target(exe, app_version(program.app()));
        if (auto restarted = ec || target == exe ? platform::exec_self(argv) : platform::exec_program(target, argv);
            !restarted) {
            log::error(log_target, "{}: {:#}", program_name, restarted.error());
            return 1;
        }
    }
    return 0;
}

}  // namespace tavolin::app
