/*
 * Provides the commands that read and save the device's configuration, open its folders and list
 * recent log entries. They work on the folders, token store and opener from device_services, and
 * on the print agent's handle when one is registered. Saving is the involved path: permission,
 * address check, write, read back, then handing the result to the agent. File work goes through
 * run_blocking, whose lambdas borrow locals by reference because the caller waits for the result.
 */
#include "app/device/device_commands.hpp"

#include "core/agent/agent_handle.hpp"
#include "core/agent/current_config.hpp"
#include "core/config/logging.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/store_handle.hpp"

namespace tavolin::config {

// out is assigned only after the whole value has decoded, so a failure leaves it unchanged.
Status from_json_strict(const nlohmann::json& value, Config& out) {
    auto config = config_from_json(value);
    if (!config) {
        return fail(config.error());
    }
    out = std::move(*config);
    return {};
}

}  // namespace tavolin::config

namespace tavolin::app {

namespace {

std::shared_ptr<agent::AgentHandle> agent_of(const App& app) { return app.state().get<agent::AgentHandle>(); }

Status open_folder(App& app, const std::filesystem::path& folder) {
    DeviceServices& services = device_services(app);
    auto opened = services.opener->open_path(folder);
    if (!opened) {
        return fail(opened.error().context("klasor acilamadi"));
    }
    return {};
}

}  // namespace

std::shared_ptr<DeviceServices> DeviceServices::system() {
    auto services = std::make_shared<DeviceServices>();
    services->folders = &config::DataFolders::process();
    services->tokens = &config::DeviceTokenStore::process();
    services->opener = platform::make_system_opener();
    return services;
}

DeviceServices& device_services(App& app) {
    // The local shared pointer ends with the return, so the reference holds only while the
    // application state keeps the services registered.
    if (auto services = app.state().get<DeviceServices>()) {
        return *services;
    }
    // Built on the first call that needs it and then shared by all later ones; initialization of a
    // local static is thread-safe.
    static const std::shared_ptr<DeviceServices> fallback = DeviceServices::system();
    return *fallback;
}

config::Config current_config(const App& app) { return agent::current_config(agent_of(app).get()); }

Result<bool> has_config(App& app) {
    DeviceServices& services = device_services(app);
    return app.runtime().run_blocking([&] { return config::has_config(*services.folders, *services.tokens); });
}

// Answers JSON null both when there is no agent and when the agent has no configuration loaded, so
// the caller cannot tell the two apart.
nlohmann::ordered_json get_config(App& app) {
    auto agent = agent_of(app);
    if (!agent) {
        return nullptr;
    }
    auto loaded = agent::agent_config(*agent);
    if (!loaded) {
        return nullptr;
    }
    // The token never leaves for the user interface: config_to_json has no place for it.
    return config::config_to_json(*loaded);
}

// The order matters: nothing is written until the manager check and the address check have passed,
// and the agent hears of the change only after the files were saved and read back.
Status save_config(App& app, config::Config new_config) {
    DeviceServices& services = device_services(app);
    // The printers and the cloud address are the manager's; a device without staff needs no login. The lock is
    // held for the check only, never while files are written or the agent reloads.
    if (auto store = app.state().get<store::StoreHandle>()) {
        auto allowed = store->with_unit([](store::Connection& conn) { return staff::require_manager_session(conn); });
        if (!allowed) return allowed;
    }
    // The argument's token is never stored from here; pairing is the only road for it.
    new_config.device_token.clear();

    auto agent = agent_of(app);
    if (agent) {
        if (auto loaded = agent::agent_config(*agent)) {
            // Normalized on a copy, so that a mere difference in spelling is not taken for a new
            // address; new_config itself goes on to be saved as given. An empty address is not
            // treated as a change.
            config::Config normalized = new_config;
            config::normalize_config(normalized);
            if (!normalized.api_base.empty() && normalized.api_base != loaded->api_base) {
                return fail("sunucu adresi (api_base) yalnız Tavolin Bağlan akışından değiştirilebilir");
            }
        }
    }

    auto read_back = app.runtime().run_blocking([&]() -> Result<config::Config> {
        if (auto saved = config::persist_config(new_config, *services.folders, *services.tokens); !saved) {
            return fail(saved.error());
        }
        // new_config has had its token cleared, so it cannot go to the agent as it is. Loading
        // again through the token store gives the agent the configuration as a fresh start would
        // see it.
        auto loaded = config::load_config(*services.folders, *services.tokens);
        if (!loaded) {
            return fail(loaded.error());
        }
        // Two layers: the outer result says whether loading worked, the inner optional whether a
        // configuration exists. Finding none straight after saving is an error too.
        if (!loaded->has_value()) {
            return fail("config kaydedildi ama yeniden okunamadı");
        }
        return std::move(**loaded);
    });
    if (!read_back) {
        return fail(read_back.error());
    }
    if (agent) {
        // Set before reload, so that the loops woken by the reload already find the new
        // configuration.
        agent::agent_set_config(*agent, std::move(*read_back));
        agent::agent_reload(*agent);
    }
    return {};
}

Status open_config_folder(App& app) {
    DeviceServices& services = device_services(app);
    auto folder = app.runtime().run_blocking([&] { return services.folders->data_dir(); });
    return open_folder(app, folder);
}

Status open_log_folder(App& app) {
    DeviceServices& services = device_services(app);
    auto folder = app.runtime().run_blocking([&] { return services.folders->logs_dir(); });
    return open_folder(app, folder);
}

nlohmann::json get_recent_logs(App&, std::optional<std::uint64_t> limit) {
    nlohmann::json out = nlohmann::json::array();
    // A missing limit is passed on as it is; unlike the job history, no default is chosen here.
    for (const auto& entry : log::get_recent_logs(limit)) {
        out.push_back({{"level", entry.level},
                       {"message", entry.message},
                       {"timestamp", log::format_log_timestamp(entry.timestamp)}});
    }
    return out;
}

// The strings are the names callers use, so renaming a command or "newConfig" breaks them even
// though this code still compiles.
void register_device_commands(CommandTable& table) {
    table.task("has_config", &has_config);
    table.task("get_config", &get_config);
    table.printing("save_config", {"newConfig"}, &save_config);
    table.task("open_config_folder", &open_config_folder);
    table.task("open_log_folder", &open_log_folder);
    table.task("get_recent_logs", {"limit"}, &get_recent_logs);
}

}  // namespace tavolin::app
