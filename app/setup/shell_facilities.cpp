/*
 * Answers the shell requests that arrive by name, such as opening a link or installing an update.
 * shell_facilities builds one shared Facilities object and returns the entry function; that
 * function turns away unknown names at once and posts the rest to the runtime, where
 * Facilities::run picks the method. The reply is sent from the posted task, or directly when the
 * runtime takes no more tasks. What only a desktop can do is reached through ShellHooks in the App
 * state.
 */
#include "app/setup/shell_facilities.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "core/util/clip.hpp"
#include "platform/restart.hpp"

namespace tavolin::app {
namespace {

// A missing argument, a value that is not a string, or `args` that is no object all give an empty
// string, so callers have one case to handle.
std::string text_arg(const nlohmann::json& args, const char* name) {
    auto found = args.find(name);
    return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Returns a reference into the App's configuration, or to a static empty object that outlives the
// call. Each level is checked before it is indexed, because operator[] on a const json must not be
// given a missing key.
const nlohmann::json& updater_settings(const App& app) {
    static const nlohmann::json empty = nlohmann::json::object();
    const auto& config = app.config();
    if (!config.is_object() || !config.contains("plugins") || !config["plugins"].is_object()) return empty;
    const auto& plugins = config["plugins"];
    if (!plugins.contains("updater") || !plugins["updater"].is_object()) return empty;
    return plugins["updater"];
}

// Owned jointly by the entry function and the tasks it posts. The App is only referred to, so it
// has to outlive them.
struct Facilities {
    App& app;
    std::vector<std::filesystem::path> allowed;
    std::shared_ptr<update::Updater> updater;

    // Looked up on each call and not stored: setup_hook creates the facilities before it runs the
    // shell layer that registers the hooks.
    std::shared_ptr<ShellHooks> hooks() const { return app.state().get<ShellHooks>(); }

    InvokeAnswer open_url(const nlohmann::json& args) const {
        const std::string url = text_arg(args, "url");
        // The check precedes the search for an opener, so a program without a desktop refuses the
        // same links. A link that passes is then answered with null even though nothing opens it.
        if (!platform::link_scheme_allowed(url)) return std::unexpected("baglanti acilamaz");
        auto shell = hooks();
        if (!shell || !shell->opener) return nullptr;
        if (auto opened = shell->opener->open_link(url); !opened) return std::unexpected(opened.error().message());
        return nullptr;
    }

    InvokeAnswer open_path(const nlohmann::json& args) const {
        const std::string path = text_arg(args, "path");
        if (!platform::path_is_within(path, allowed)) return std::unexpected("bu klasor acilamaz");
        auto shell = hooks();
        if (!shell || !shell->opener) return nullptr;
        if (auto opened = shell->opener->open_path(path); !opened) return std::unexpected(opened.error().message());
        return nullptr;
    }

    InvokeAnswer open_dialog(const nlohmann::json& args) const {
        auto shell = hooks();
        // No dialog is an error here, unlike the missing opener above, since null already means
        // that the user cancelled.
        if (!shell || !shell->open_file) return std::unexpected(std::string(kNoFileDialog));
        const auto filters = args.contains("filters") ? args["filters"] : nlohmann::json::array();
        auto chosen = shell->open_file(text_arg(args, "title"), filters);
        if (!chosen) return std::unexpected(chosen.error().message());
        // The outer Result tells whether the dialog worked, the inner optional whether a file was
        // chosen.
        if (!*chosen) return nullptr;
        return **chosen;
    }

    InvokeAnswer check() const {
        auto found = updater->check();
        if (!found) return std::unexpected(fmt::format("{:#}", found.error()));
        // Null tells the caller that the check worked but found no update; a failed check is an
        // error instead.
        if (!*found) return nullptr;
        return nlohmann::ordered_json{{"version", (*found)->version},
                                      {"currentVersion", updater->config().running_version},
                                      {"notes", (*found)->notes}};
    }

    InvokeAnswer install(const nlohmann::json& args) const {
        const std::string version = text_arg(args, "version");
        if (version.empty()) return std::unexpected("sürüm belirtilmedi");
        App& target = app;
        auto installed = updater->install(
            version, [&target](const nlohmann::ordered_json& event) { target.emit("updater:progress", event); });
        if (!installed) return std::unexpected(fmt::format("{:#}", installed.error()));
        return nullptr;
    }

    // Nullopt: no such facility.
    std::optional<InvokeAnswer> run(const std::string& name, const nlohmann::json& args) const {
        if (name == "app/version") return InvokeAnswer(app_version(app));
        if (name == "dialog/open") return open_dialog(args);
        if (name == "open/url") return open_url(args);
        if (name == "open/path") return open_path(args);
        if (name == "restart") {
            // Only asks for the restart. finish replaces the process later, once the program has
            // stopped.
            platform::process_restarter()->request_restart();
            return InvokeAnswer(nullptr);
        }
        if (name == "updater/check") return check();
        if (name == "updater/install") return install(args);
        return std::nullopt;
    }
};

// Keep this list equal to the names in Facilities::run. A name listed only here would make the
// posted task dereference an empty optional; one handled only there would never be reached.
bool known(std::string_view name) {
    static constexpr std::string_view kNames[] = {"app/version", "dialog/open",   "open/url",       "open/path",
                                                  "restart",     "updater/check", "updater/install"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

}  // namespace

std::string app_version(const App& app) {
    const auto& config = app.config();
    if (config.is_object() && config.contains("version") && config["version"].is_string()) {
        return config["version"].get<std::string>();
    }
    return "0.0.0";
}

update::UpdaterConfig updater_config(const App& app) {
    const auto& settings = updater_settings(app);
    const auto text = [&settings](const char* key) {
        return settings.contains(key) && settings[key].is_string() ? settings[key].get<std::string>() : std::string();
    };
    update::UpdaterConfig config;
    config.host = update::feed_host(text("endpoint_host"));
    config.public_key = text("pubkey");
    config.running_version = app_version(app);
    std::error_code ec;
    // On failure the error code overload yields an empty path and does not throw.
    config.exe = std::filesystem::canonical("/proc/self/exe", ec);
    config.download_dir = update::default_download_dir();
    return config;
}

InvokeFn shell_facilities(App& app, std::vector<std::filesystem::path> allowed_folders) {
    auto facilities = std::make_shared<Facilities>(
        Facilities{app, std::move(allowed_folders), std::make_shared<update::Updater>(updater_config(app))});
    return [facilities](std::string name, nlohmann::json args, InvokeReply reply) {
        // False leaves the reply unused and tells the caller that the name is not served here.
        if (!known(name)) return false;
        // Off the request thread: a download may take minutes, and the dialog waits for the user.
        auto shared_reply = std::make_shared<InvokeReply>(std::move(reply));
        // The reply is shared because both the task and the refusal below need it; moved into the
        // task, it would be lost when the post is refused.
        const bool posted =
            facilities->app.runtime().post([facilities, name = std::move(name), args = std::move(args), shared_reply] {
                // The dereference relies on `known` having accepted the name.
                auto answer = facilities->app.runtime().run_blocking([&] { return *facilities->run(name, args); });
                (*shared_reply)(std::move(answer));
            });
        if (!posted) (*shared_reply)(std::unexpected(std::string("program kapanıyor")));
        return true;
    };
}

}  // namespace tavolin::app
