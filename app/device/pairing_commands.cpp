/*
 * Pairs the device with a cloud account through a device login that spans several commands. Start
 * checks the address and the approval, requests a device code and keeps it in the session; poll
 * asks whether the login was granted and, once it is, saves the configuration, checks the tenant,
 * clears the recovery mark and updates the print agent. Cancel forgets the pending login. The
 * session is the only link between the commands, so a poll without an earlier start fails.
 */
#include "app/device/pairing_commands.hpp"

#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/device/device_commands.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/config/logging.hpp"
#include "core/pos/staff/device_reset.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/pos/store/tenant_login.hpp"
#include "core/util/text.hpp"
#include "platform/file_access.hpp"

namespace tavolin::app {

namespace {

constexpr std::string_view kLogTarget = "tavolin_dozadid_lib::device_login";

config::DeviceLoginClientOptions client_options(const App& app) {
    if (auto options = app.state().get<DeviceLoginOptions>()) {
        return options->client;
    }
    return {};
}

// The configuration in use: the print agent's copy, else what is saved (the agent may not have loaded it yet).
bool device_is_paired(App& app) {
    if (auto agent = app.state().get<agent::AgentHandle>()) {
        // A loaded agent configuration settles the question either way: if it is unpaired, the
        // saved one is not consulted.
        if (auto loaded = agent::agent_config(*agent)) {
            return config::is_paired(*loaded);
        }
    }
    DeviceServices& services = device_services(app);
    try {
        auto saved =
            app.runtime().run_blocking([&] { return config::load_config(*services.folders, *services.tokens); });
        return saved && saved->has_value() && config::is_paired(**saved);
    } catch (const std::exception&) {
        // A config.json that cannot be read pairs nothing: no command can use it.
        return false;
    }
}

// Re-pairing can move the device to another tenant and purge its data, so with PIN mode on it takes a manager.
Status require_pairing_approval(App& app, const std::optional<std::string>& approver_pin) {
    auto store = app.state().get<store::StoreHandle>();
    // A first pairing needs no approval, since there is no earlier pairing to protect; without a
    // store there is nothing to check the PIN against.
    if (!store || !device_is_paired(app)) {
        return {};
    }
    auto approved = app.runtime().run_blocking([&] {
        return store->with_unit(
            [&](store::Connection& conn) { return staff::require_manager_approval(conn, approver_pin); });
    });
    if (!approved) {
        return fail(approved.error());
    }
    return {};
}

// An empty file comes back as an empty string, not as nullopt. save_paired_config relies on the
// difference: the first is written back, the second means the file is removed.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            return std::nullopt;
        }
        return content;
    } catch (const std::exception&) {
        // libstdc++ reports a read error from inside the stream buffer by throwing.
        return std::nullopt;
    }
}

// Saves the paired configuration. A token that no store took leaves the device as it was: config.json pointing at
// the new tenant beside no token (or an older one) would be a pairing that is not one.
Status save_paired_config(DeviceServices& services, const config::Config& config) {
    const auto path = services.folders->config_path();
    // Must be read before persist_config, which may replace the file.
    const std::optional<std::string> previous = read_whole_file(path);
    auto stored = config::persist_config(config, *services.folders, *services.tokens);
    if (!stored) {
        return fail(stored.error());
    }
    // Three outcomes: a failed save has already returned its error, a token stored in some place
    // is success, and a token stored nowhere goes on to the rollback below.
    if (*stored != config::TokenStored::nowhere) {
        return {};
    }
    // The old bytes go back exactly as read, without parsing, so even a file that would not load
    // is restored. If the write fails, that is only logged, and the caller still gets the token
    // error.
    if (previous) {
        if (auto restored = platform::write_file_atomic(path, *previous); !restored) {
            log::warn(kLogTarget, "eski config geri yazilamadi: {:#}", restored.error());
        }
    } else {
        // There was no earlier file to put back, so the new one is removed. The error code
        // overload keeps a failed removal from throwing and hiding the token error.
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    return fail("cihaz anahtarı kaydedilemedi: ne anahtarlığa ne de yedek dosyaya yazılabildi");
}

// Runs after the pairing is saved, so it must not make the poll fail: errors and exceptions of
// every type end in the log, and the caller goes on to update the agent. A true result means that
// local data was purged.
void check_tenant_after_login(App& app, std::optional<std::int64_t> tenant_id) {
    auto store = app.state().get<store::StoreHandle>();
    if (!store) {
        return;
    }
    try {
        auto purged = app.runtime().run_blocking([&] { return store::check_login_tenant(*store, tenant_id); });
        if (!purged) {
            log::warn(kLogTarget, "device-login tenant kontrolü başarısız (sync telafi eder): {:#}", purged.error());
        } else if (*purged) {
            log::info(kLogTarget, "device-login: tenant değişti, yerel POS verisi temizlendi");
        }
    } catch (const std::exception& e) {
        log::warn(kLogTarget, "device-login tenant kontrol görevi çalışmadı (sync telafi eder): {:#}", Error(e.what()));
    } catch (...) {
        log::warn(kLogTarget, "device-login tenant kontrol görevi çalışmadı (sync telafi eder): {:#}",
                  Error("bilinmeyen hata"));
    }
}

// The pairing a recovery asked for is done; a failed delete is only logged and the next pairing retries it.
void clear_recovery_mark(App& app) {
    auto store = app.state().get<store::StoreHandle>();
    if (!store) return;
    auto cleared = app.runtime().run_blocking([&] {
        return store->with_unit([](store::Connection& c) { return store::meta_delete(c, staff::kRecoveryPairingKey); });
    });
    if (!cleared) log::warn(kLogTarget, "kurtarma eşleşme işareti silinemedi: {:#}", cleared.error());
}

json::OrderedJson status_only(std::string_view status) {
    json::OrderedJson out = json::OrderedJson::object();
    out["status"] = status;
    return out;
}

}  // namespace

DeviceLoginSession& device_login_session(App& app) {
    if (auto session = app.state().get<DeviceLoginSession>()) {
        return *session;
    }
    // Static, so that the login stored by a start is still there for the later poll and cancel
    // when no session is registered.
    static DeviceLoginSession fallback;
    return fallback;
}

Result<json::OrderedJson> pos_device_login_start(App& app, std::string host, std::optional<std::string> device_name,
                                                 std::optional<std::string> approver_pin) {
    const std::string target = config::login_host(host);
    // Refused here, before an approval is asked for or a request is sent.
    if (config::normalize_api_base(target).empty()) {
        return fail("sunucu adresi boş");
    }
    // Comes before the network request, so a refused caller gets no device code and the pending
    // login stays as it was.
    if (auto approved = require_pairing_approval(app, approver_pin); !approved) {
        return fail(approved.error());
    }
    auto authorization = config::request_device_authorization(target, device_name, client_options(app));
    if (!authorization) {
        return fail(authorization.error());
    }
    // Reached only when the server gave a code, so a failed start leaves an earlier pending login
    // in place. The host is stored as received, and the poll applies login_host to it again;
    // target is a separate string, so moving host does not affect it.
    device_login_session(app).replace(PendingDeviceLogin{std::move(host), authorization->device_code});
    return config::start_result(*authorization);
}

Result<json::OrderedJson> pos_device_login_poll(App& app) {
    DeviceLoginSession& session = device_login_session(app);
    // A copy, so the session's lock is free during the request. The same copy later tells clear_if
    // which login this poll was about: if a start replaced code A with B meanwhile, clearing A
    // leaves B pending.
    const std::optional<PendingDeviceLogin> pending = session.pending();
    if (!pending) {
        return fail("aktif cihaz-giriş oturumu yok");
    }
    auto poll = config::poll_device_token(config::login_host(pending->host), pending->device_code, client_options(app));
    // A failed request leaves the login pending, so the next poll can try the same code again.
    if (!poll) {
        return fail(poll.error());
    }
    switch (poll->outcome) {
        case config::PollOutcome::pending:
            return status_only("pending");
        case config::PollOutcome::denied:
            // Denied and expired are final for this code, so it is dropped; the pending case above
            // keeps it for the next poll.
            session.clear_if(*pending);
            return status_only("denied");
        case config::PollOutcome::expired:
            session.clear_if(*pending);
            return status_only("expired");
        case config::PollOutcome::granted:
            break;
    }

    // Only a granted outcome gets past the switch, and the code relies on the grant being present
    // then.
    const config::Config paired = config::config_from_grant(*poll->grant);
    DeviceServices& services = device_services(app);
    // Saving comes first. If it fails, the function returns before the tenant check, so no local
    // data is purged for a pairing that was not stored, and the agent keeps its old configuration.
    if (auto saved = app.runtime().run_blocking([&] { return save_paired_config(services, paired); }); !saved) {
        return fail(saved.error());
    }
    // The tenant check, and any purge it makes, finishes before the agent receives the new
    // configuration below.
    check_tenant_after_login(app, paired.tenant_id);
    clear_recovery_mark(app);
    if (auto agent = app.state().get<agent::AgentHandle>()) {
        agent::agent_set_config(*agent, paired);
        agent::agent_reload(*agent);
    }
    // Cleared last, once all the steps of the pairing have run.
    session.clear_if(*pending);

    json::OrderedJson out = json::OrderedJson::object();
    out["status"] = "done";
    // config_to_json leaves the device token out, so the answer shows the new configuration
    // without it.
    out["config"] = config::config_to_json(paired);
    out["target"] = paired.target;
    out["capabilities"] = config::capabilities_json(poll->grant->capabilities);
    return out;
}

// Forgets the login locally and sends no request. A poll that has already copied the login runs on
// to its end.
void pos_device_login_cancel(App& app) { device_login_session(app).clear(); }

void register_pairing_commands(CommandTable& table) {
    // The names are listed in the order of the function's parameters after app; keep both in step
    // when either changes.
    table.task("pos_device_login_start", {"host", "deviceName", "approverPin"}, &pos_device_login_start);
    table.printing("pos_device_login_poll", &pos_device_login_poll);
    table.task("pos_device_login_cancel", &pos_device_login_cancel);
}

}  // namespace tavolin::app
