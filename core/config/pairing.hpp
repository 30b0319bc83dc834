#pragma once

// The device-code pairing exchange with the cloud: the authorization request that hands out a user code, the
// token poll and its decision table, and the configuration a grant gives. The bodies are our own camelCase JSON;
// the answer codes are those of the OAuth device authorization grant. Neither request carries a token.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/util/error.hpp"
#include "core/util/http_client.hpp"
#include "core/util/json.hpp"

namespace tavolin::config {

inline constexpr std::string_view kDeviceLoginUserAgent = "TavolinDozadid/2.0 (device-login)";
inline constexpr std::chrono::milliseconds kDeviceLoginTimeout{15000};
// The user interface polls no faster than this, whatever the cloud suggests.
inline constexpr std::uint64_t kMinPollIntervalSeconds = 3;

// Overrides the build's default cloud address at run time (scripts/run points it at tools/cloud-sim).
inline constexpr const char* kCloudUrlVariable = "TAVOLIN_CLOUD_URL";

// The build's default cloud address, as the build was configured.
std::string_view build_cloud_url();
// The cloud address in force: the variable when it is set and not blank, else the build's.
std::string default_cloud_url();
// The address a login starts against: the build's default stands for the address in force, so a run-time
// override reaches a user interface that only knows the build's value. Any other address is used as given.
std::string login_host(std::string_view host);

struct DeviceLoginClientOptions {
    std::chrono::milliseconds timeout = kDeviceLoginTimeout;
};

// A new client for each start and each poll.
Result<http::Client> device_login_client(const DeviceLoginClientOptions& options = {});

struct DeviceAuthorization {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::string verification_uri_complete;
    std::uint64_t interval = 0;
    std::uint64_t expires_in = 0;
};

struct DeviceCapabilities {
    bool reports = false;
    bool stock = false;
    bool menu_edit = false;
    bool discount_void = false;

    friend bool operator==(const DeviceCapabilities&, const DeviceCapabilities&) = default;
};

struct DeviceTokenGranted {
    std::string device_token;
    std::string api_base;
    std::optional<std::int64_t> tenant_id;
    std::optional<std::string> target;
    std::optional<DeviceCapabilities> capabilities;
};

// All six keys are required; `interval` and `expiresIn` are whole numbers of seconds, not below zero.
Result<DeviceAuthorization> parse_device_authorization(std::string_view body);
// `deviceToken` and `apiBase` are required texts; `target` a text or null; `capabilities` an object or null.
Result<DeviceTokenGranted> parse_device_token_granted(std::string_view body);
// A JSON integer in the signed 64-bit range, or a text that, trimmed, is an optionally signed decimal integer in
// it; anything else is no tenant id.
std::optional<std::int64_t> grant_tenant_id(const json::Json& value);

// The start command's result (the device code is not in it).
json::OrderedJson start_result(const DeviceAuthorization& authorization);
json::OrderedJson capabilities_json(const std::optional<DeviceCapabilities>& capabilities);

// Asks the cloud at `host` for a new code. Fails with the texts the operator's screen looks for.
Result<DeviceAuthorization> request_device_authorization(std::string_view host,
                                                         const std::optional<std::string>& device_name,
                                                         const DeviceLoginClientOptions& options = {});

enum class PollOutcome { pending, denied, expired, granted };

struct TokenPoll {
    PollOutcome outcome = PollOutcome::pending;
    std::optional<DeviceTokenGranted> grant;  // with `granted`
};

// One token poll: the answer code decides before the HTTP status does.
Result<TokenPoll> poll_device_token(std::string_view host, std::string_view device_code,
                                    const DeviceLoginClientOptions& options = {});

// The configuration a grant gives: nothing of an earlier configuration is kept; normalised.
Config config_from_grant(const DeviceTokenGranted& grant);

}  // namespace tavolin::config
