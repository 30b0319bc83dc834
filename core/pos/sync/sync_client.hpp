#pragma once

// How the sync talks to the cloud: one HTTP client per step, the base address, the paired test, the `data`
// envelope of answers and the tenant members that the tenant check compares.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/util/error.hpp"
#include "core/util/http_client.hpp"
#include "core/util/json.hpp"

namespace tavolin::sync {

inline constexpr std::chrono::seconds kSyncRequestTimeout{15};

// 15 s (or `timeout`) for a whole exchange and no user agent of its own; the client's defaults when such a client
// cannot be built. Fails only when libcurl cannot be set up.
Result<http::Client> sync_http_client(std::chrono::milliseconds timeout = kSyncRequestTimeout);

// `api_base` without any of its trailing "/".
std::string sync_base_url(const config::Config& config);

// Both the address and the device token have something left after trimming.
bool cloud_configured(const config::Config& config);

// The `data` member of an answer object when it has one, else the whole answer.
const json::Json& answer_data(const json::Json& answer);

// What the steps of one pass learnt of the cloud, for the error code written at its end.
struct CloudContact {
    bool answered = false;     // at least one 2xx answer came
    bool raised_code = false;  // a step wrote its own last_error_code
};

// `tenant_id` read leniently; none when missing or unreadable.
std::optional<std::int64_t> tenant_id_of(const json::Json& data);
// `tenant_epoch` read leniently; 1 when missing, unreadable or below 1.
std::int64_t tenant_epoch_of(const json::Json& data);

}  // namespace tavolin::sync
