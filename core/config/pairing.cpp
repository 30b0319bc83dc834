/*
 * Runs the device-code login from the first request to a ready configuration. A login sends
 * request_device_authorization once, then calls poll_device_token with the device code it returned
 * until the outcome is no longer pending; a granted outcome carries the grant that
 * config_from_grant turns into a Config. Neither request passes its host through login_host, so a
 * caller that wants the run-time override applies it beforehand. The parse functions check the
 * shape of a body, while the two request functions also refuse blank codes, tokens and addresses.
 * No state is kept between calls: each request builds its own client, and failures come back as
 * Result errors with context added on the way up.
 */
#include "core/config/pairing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "core/util/text.hpp"

#ifndef TAVOLIN_DEFAULT_CLOUD_URL
// Takes effect only when the build does not define the macro itself. login_host compares against
// this value, so it also decides which host counts as the default.
#define TAVOLIN_DEFAULT_CLOUD_URL "https://bulut.tavolin.example"
#endif

namespace tavolin::config {

namespace {

// Reads a required, non-negative number of seconds. A value such as 9223372036854775808 does not
// fit the signed reader, so its failure is checked against the raw field before it is reported.
Result<std::uint64_t> get_seconds(const json::Json& obj, std::string_view field) {
    auto value = json::get_int(obj, field);
    if (!value) {
        // A whole number above the signed range is still a valid period.
        const auto it = obj.find(field);
        if (it != obj.end() && it->is_number_unsigned()) {
            return it->get<std::uint64_t>();
        }
        return fail(value.error());
    }
    // The check must come before the cast below: -1 cast to the unsigned type would become
    // 18446744073709551615 seconds.
    if (*value < 0) {
        return fail(fmt::format("alan \"{}\": sıfırdan küçük olamaz", field));
    }
    return static_cast<std::uint64_t>(*value);
}

// A missing flag reads as false, so a permission the cloud does not mention is not granted. A
// value the reader rejects is passed on as an error.
Result<bool> get_flag(const json::Json& obj, std::string_view field) {
    auto value = json::get_opt_bool(obj, field);
    if (!value) {
        return fail(value.error());
    }
    return value->value_or(false);
}

// Accepts one optional sign followed by digits only, with no inner spaces or fractions: "+42"
// gives 42, while "", "-", "--5" and "4.0" give nothing.
std::optional<std::int64_t> parse_decimal_id(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    bool negative = false;
    // The plus sign has to be taken off because std::from_chars does not accept one. The minus is
    // put back before the conversion.
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Read with the sign so that the most negative value fits.
    const std::string digits = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Out-of-range input ends here: "9223372036854775808" passes the digit check but sets ec,
    // whereas "-9223372036854775808" still fits.
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// Both builders expect a base without a trailing slash, because the path they append starts with
// one. Callers pass the result of normalize_api_base.
std::string authorize_url(std::string_view base) { return fmt::format("{}/api/v1/device/authorize", base); }
std::string token_url(std::string_view base) { return fmt::format("{}/api/v1/device/token", base); }

// The answer's code: `code` when it is a text, else `error` when that is a text.
std::optional<std::string> answer_code(const json::Json& value) {
    // Covers the null that poll_device_token substitutes for an unreadable body, as well as arrays
    // and plain values.
    if (!value.is_object()) {
        return std::nullopt;
    }
    // The order matters: {"code": "expired_token", "error": "x"} answers "expired_token", while
    // {"code": 7, "error": "access_denied"} falls through to "access_denied".
    for (const char* key : {"code", "error"}) {
        const auto it = value.find(key);
        if (it != value.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return std::nullopt;
}

// Text for the failure message only. Unlike answer_code it ignores `code`, and it falls back to a
// fixed phrase so that the message is never left without a reason.
std::string error_text(const json::Json& value) {
    if (value.is_object()) {
        const auto it = value.find("error");
        if (it != value.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return "bilinmeyen hata";
}

}  // namespace

std::string_view build_cloud_url() { return TAVOLIN_DEFAULT_CLOUD_URL; }

// The environment is read on each call and nothing is cached. The value is trimmed but not
// normalised; request_device_authorization and poll_device_token normalise the host they are
// given.
std::string default_cloud_url() {
    if (const char* value = std::getenv(kCloudUrlVariable); value != nullptr && !is_blank(value)) {
        return trim(value);
    }
    return std::string(build_cloud_url());
}

// Both sides are normalised before comparing, so spellings that normalise alike count as the
// default. A host that does not match goes back exactly as it came, not in its normalised form.
std::string login_host(std::string_view host) {
    if (normalize_api_base(host) == normalize_api_base(build_cloud_url())) {
        return default_cloud_url();
    }
    return std::string(host);
}

Result<http::Client> device_login_client(const DeviceLoginClientOptions& options) {
    auto client = http::Client::create(
        http::ClientOptions{.user_agent = std::string(kDeviceLoginUserAgent), .timeout = options.timeout});
    if (!client) {
        return fail(client.error().context("cihaz-giriş HTTP istemcisi oluşturulamadı"));
    }
    return client;
}

// Stops at the first missing or wrong field, so a caller never receives a half-filled value. Empty
// texts pass here; request_device_authorization rejects blank codes afterwards.
Result<DeviceAuthorization> parse_device_authorization(std::string_view body) {
    auto value = json::parse_strict(body);
    if (!value) {
        return fail(value.error());
    }
    DeviceAuthorization out;
    struct TextField {
        const char* key;
        std::string* into;
    };
    // Each entry pairs a JSON key with the member of `out` it fills, so another required text
    // needs just one more entry.
    for (const TextField field : {TextField{"deviceCode", &out.device_code}, TextField{"userCode", &out.user_code},
                                  TextField{"verificationUri", &out.verification_uri},
                                  TextField{"verificationUriComplete", &out.verification_uri_complete}}) {
        auto text = json::get_string(*value, field.key);
        if (!text) {
            return fail(text.error());
        }
        *field.into = std::move(*text);
    }
    auto interval = get_seconds(*value, "interval");
    if (!interval) {
        return fail(interval.error());
    }
    auto expires_in = get_seconds(*value, "expiresIn");
    if (!expires_in) {
        return fail(expires_in.error());
    }
    out.interval = *interval;
    out.expires_in = *expires_in;
    return out;
}

// Returns nothing instead of an error, so an unusable id does not spoil an otherwise good grant.
// Fractions, booleans and null give nothing too; the text " 42 " gives 42.
std::optional<std::int64_t> grant_tenant_id(const json::Json& value) {
    // The JSON library counts unsigned numbers as integers as well, so they are excluded here and
    // get their own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // 9223372036854775807 is the largest id accepted. One more would turn negative in the
        // cast, so it gives no id.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
        return std::nullopt;
    }
    if (value.is_string()) {
        return parse_decimal_id(trim(value.get<std::string>()));
    }
    return std::nullopt;
}

// Optional parts are treated differently: an unusable tenantId is dropped, but a `target` of the
// wrong type or malformed capabilities fail the whole grant.
Result<DeviceTokenGranted> parse_device_token_granted(std::string_view body) {
    auto value = json::parse_strict(body);
    if (!value) {
        return fail(value.error());
    }
    if (!value->is_object()) {
        return fail("cevap bir JSON nesnesi değil");
    }
    DeviceTokenGranted out;
    auto token = json::get_string(*value, "deviceToken");
    if (!token) {
        return fail(token.error());
    }
    auto api_base = json::get_string(*value, "apiBase");
    if (!api_base) {
        return fail(api_base.error());
    }
    auto target = json::get_opt_string(*value, "target");
    if (!target) {
        return fail(target.error());
    }
    out.device_token = std::move(*token);
    out.api_base = std::move(*api_base);
    out.target = std::move(*target);
    if (const auto it = value->find("tenantId"); it != value->end()) {
        out.tenant_id = grant_tenant_id(*it);
    }
    // Absent and null both leave `capabilities` unset, which stays distinct from an object whose
    // flags are all false.
    if (const auto it = value->find("capabilities"); it != value->end() && !it->is_null()) {
        if (!it->is_object()) {
            return fail("alan \"capabilities\": nesne bekleniyordu");
        }
        // Filled in a local value and assigned only after the loop, once all four flags have been
        // read without error.
        DeviceCapabilities caps;
        struct Flag {
            const char* key;
            bool* into;
        };
        for (const Flag flag : {Flag{"reports", &caps.reports}, Flag{"stock", &caps.stock},
                                Flag{"menuEdit", &caps.menu_edit}, Flag{"discountVoid", &caps.discount_void}}) {
            auto read = get_flag(*it, flag.key);
            if (!read) {
                return fail(read.error().context("alan \"capabilities\""));
            }
            *flag.into = *read;
        }
        out.capabilities = caps;
    }
    return out;
}

// The keys match those parse_device_authorization reads, and `interval` is already raised to the
// minimum when the value comes from request_device_authorization.
json::OrderedJson start_result(const DeviceAuthorization& a) {
    json::OrderedJson out = json::OrderedJson::object();
    out["userCode"] = a.user_code;
    out["verificationUri"] = a.verification_uri;
    out["verificationUriComplete"] = a.verification_uri_complete;
    out["interval"] = a.interval;
    out["expiresIn"] = a.expires_in;
    return out;
}

// An unset value is written as four false flags, so the reader of this JSON cannot tell it from a
// grant that refuses everything.
json::OrderedJson capabilities_json(const std::optional<DeviceCapabilities>& capabilities) {
    const DeviceCapabilities caps = capabilities.value_or(DeviceCapabilities{});
    json::OrderedJson out = json::OrderedJson::object();
    out["reports"] = caps.reports;
    out["stock"] = caps.stock;
    out["menuEdit"] = caps.menu_edit;
    out["discountVoid"] = caps.discount_void;
    return out;
}

// The host is checked before a client is made, and the HTTP status before the body is read, so an
// error page is reported by its status and not as a parse failure.
Result<DeviceAuthorization> request_device_authorization(std::string_view host,
                                                         const std::optional<std::string>& device_name,
                                                         const DeviceLoginClientOptions& options) {
    const std::string base = normalize_api_base(host);
    if (base.empty()) {
        return fail("sunucu adresi boş");
    }
    const std::string url = authorize_url(base);
    json::Json body = json::Json::object();
    if (device_name) {
        // A blank name is left out of the body altogether instead of being sent as an empty text.
        if (std::string name = trim(*device_name); !name.empty()) {
            body["deviceName"] = std::move(name);
        }
    }

    auto client = device_login_client(options);
    if (!client) {
        return fail(client.error());
    }
    auto response = client->post_json(url, body);
    if (!response) {
        return fail(response.error().context(fmt::format("device/authorize çağrılamadı: {}", url)));
    }
    // Must stand before the general status check, which would otherwise report this case as a bare
    // HTTP number.
    if (response->status == 429) {
        return fail("çok fazla deneme — biraz bekleyip tekrar deneyin");
    }
    if (!response->is_success()) {
        return fail(fmt::format("device/authorize hatası: HTTP {}", response->status));
    }
    auto text = response->text();
    if (!text) {
        return fail(text.error().context("device/authorize cevabı çözümlenemedi"));
    }
    auto authorization = parse_device_authorization(*text);
    if (!authorization) {
        return fail(authorization.error().context("device/authorize cevabı çözümlenemedi"));
    }
    // The parser only proves that the fields are texts. Without the device code there is nothing
    // to poll with, and without the user code nothing to show.
    if (is_blank(authorization->device_code) || is_blank(authorization->user_code)) {
        return fail("device/authorize: eksik kod alanları");
    }
    // A suggested interval of 0 or 1 becomes 3, while 5 stays 5.
    authorization->interval = std::max(authorization->interval, kMinPollIntervalSeconds);
    return authorization;
}

// Does one request and never waits or repeats; pacing the polls belongs to the caller. Denied and
// expired are successful results with their own outcome, while transport trouble and unexpected
// answers are errors.
Result<TokenPoll> poll_device_token(std::string_view host, std::string_view device_code,
                                    const DeviceLoginClientOptions& options) {
    const std::string base = normalize_api_base(host);
    if (base.empty()) {
        return fail("sunucu adresi boş");
    }
    std::string code = trim(device_code);
    // Checked after trimming, so a code of spaces fails here before any request is sent.
    if (code.empty()) {
        return fail("device_code boş");
    }
    const std::string url = token_url(base);

    auto client = device_login_client(options);
    if (!client) {
        return fail(client.error());
    }
    auto response = client->post_json(url, json::Json{{"deviceCode", std::move(code)}});
    if (!response) {
        return fail(response.error().context(fmt::format("device/token çağrılamadı: {}", url)));
    }
    auto text = response->text();
    if (!text) {
        return fail(text.error().context("device/token cevabı okunamadı"));
    }

    // A body that is not JSON counts as null: the status alone decides then.
    const json::Json value = json::parse_last_wins(*text).value_or(json::Json());
    const auto answer = answer_code(value);
    // An empty optional equals none of these texts, so a body without a code falls through to the
    // status checks.
    if (answer == "authorization_pending") {
        return TokenPoll{PollOutcome::pending, std::nullopt};
    }
    if (answer == "access_denied") {
        return TokenPoll{PollOutcome::denied, std::nullopt};
    }
    if (answer == "expired_token") {
        return TokenPoll{PollOutcome::expired, std::nullopt};
    }
    // Being told to slow down does not end the login. It is reached only after the codes above, so
    // a 429 carrying "expired_token" still counts as expired.
    if (response->status == 429) {
        return TokenPoll{PollOutcome::pending, std::nullopt};
    }
    // The standard's "slow_down" ends here too: the user interface keeps its own pace and shows the failure.
    if (!response->is_success()) {
        return fail(fmt::format("device/token hatası (HTTP {}): {}", response->status, error_text(value)));
    }

    // Parsed anew from the text with the strict parser. A success status with a body that is not
    // JSON became null above and turns into an error here.
    auto grant = parse_device_token_granted(*text);
    if (!grant) {
        return fail(grant.error().context("device/token onay cevabı çözümlenemedi"));
    }
    // Presence was checked by the parser, blankness is checked here, so a granted outcome always
    // has a usable token text and address.
    if (is_blank(grant->device_token)) {
        return fail("device/token: deviceToken boş");
    }
    if (is_blank(grant->api_base)) {
        return fail("device/token: apiBase boş");
    }
    return TokenPoll{PollOutcome::granted, std::move(*grant)};
}

// Capabilities have no place in Config and are not carried over; a caller that needs them takes
// them from the grant.
Config config_from_grant(const DeviceTokenGranted& grant) {
    Config config;
    config.api_base = grant.api_base;
    config.tenant_id = grant.tenant_id;
    // An absent target and a blank one both fall back to the default printer target.
    config.target = grant.target && !is_blank(*grant.target) ? *grant.target : default_printer_target();
    // Trimmed as the token store keeps it, so the agent's copy is the one a restart reads back.
    config.device_token = trim(grant.device_token);
    config.printer = PrinterConfig{
        .type = "dry_run", .address = std::nullopt, .port = 9100, .vid = std::nullopt, .pid = std::nullopt};
    config.printers.clear();
    config.poll_interval_ms = 2000;
    config.heartbeat_interval_ms = 30000;
    config.charset = "PC857";
    config.width = 48;
    config.dry_run = false;
    config.paused = false;
    // Runs last so that it sees the final value of every field set above.
    normalize_config(config);
    return config;
}

}  // namespace tavolin::config
