/*
 * Runs a device-code pairing in memory, from the first request to the device token. authorize
 * stores a Code under a random device code and hands it out with a short user code. The device
 * then polls token with the device code, while the operator reaches the same entry by its user
 * code through page and decide, which sets the state. The first poll after approval trades the
 * entry for a token that knows_token recognises. The mutex guards codes_ and tokens_, which
 * httplib's handler threads share.
 */
#include "tools/cloud-sim/device_pairing.hpp"

#include <fmt/format.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "core/util/crypto.hpp"
#include "tools/cloud-sim/html.hpp"

namespace tavolin::cloud_sim {

namespace {

using nlohmann::json;

void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, std::string_view code) {
    send_json(res, status, json{{"error", code}});
}

// Eight letters that cannot be mistaken for one another, shown as ABCD-EFGH.
std::string new_user_code() {
    static constexpr std::string_view kLetters = "BCDFGHJKLMNPQRSTVWXZ";
    const std::string bytes = crypto::random_bytes(8);
    std::string code;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4) code += '-';
        // The byte is made unsigned first because a plain char may be negative and would give a
        // wrong index. With 20 letters, byte 45 gives 45 % 20 = 5, the letter H.
        code += kLetters[static_cast<unsigned char>(bytes[i]) % kLetters.size()];
    }
    return code;
}

// Letters only, upper case: "abcd efgh" and "ABCD-EFGH" name the same code.
std::string canonical_user_code(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // The cast is required: std::isalpha and std::toupper are undefined for negative char
        // values. Digits are dropped along with spaces and dashes.
        if (std::isalpha(static_cast<unsigned char>(c))) {
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

// The body goes into the page as raw HTML, so callers must escape outside text first, as page and
// decide do.
void send_page(httplib::Response& res, int status, std::string_view body) {
    res.status = status;
    res.set_content(fmt::format("<!doctype html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\">"
                                "<title>Tavolin cloud-sim: cihaz onayı</title></head>\n<body>\n"
                                "<p><strong>Yerel deneme sunucusu</strong> (gerçek bulut hizmeti değildir)</p>\n"
                                "{}\n</body></html>\n",
                                body),
                    "text/html; charset=utf-8");
}

}  // namespace

// The handlers keep a plain pointer to this object, so it must live as long as the server can
// still call them.
void DevicePairing::add_routes(httplib::Server& server) {
    server.Post("/api/v1/device/authorize",
                [this](const httplib::Request& req, httplib::Response& res) { authorize(req, res); });
    server.Post("/api/v1/device/token",
                [this](const httplib::Request& req, httplib::Response& res) { token(req, res); });
    server.Get("/device", [this](const httplib::Request& req, httplib::Response& res) { page(req, res); });
    server.Post("/device", [this](const httplib::Request& req, httplib::Response& res) { decide(req, res); });
}

void DevicePairing::authorize(const httplib::Request& req, httplib::Response& res) {
    // Parsing without exceptions yields a discarded value for broken JSON, which is no object
    // either, so one test covers both cases.
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        send_error(res, 400, "invalid_request");
        return;
    }
    Code code;
    if (const auto it = body.find("deviceName"); it != body.end() && it->is_string()) {
        code.device_name = it->get<std::string>();
    }
    code.user_code = new_user_code();
    code.state = options_.auto_approve ? State::approved : State::pending;
    // The steady clock keeps the lifetime right even when the system time is changed.
    code.expires = std::chrono::steady_clock::now() + options_.expires_in;
    const std::string device_code = crypto::random_hex(32);
    // Copied before the Code is moved into the map, since the answer still needs it afterwards.
    const std::string user_code = code.user_code;
    {
        // The entry is stored before the answer goes out, so even an immediate first poll finds
        // it.
        std::lock_guard lock(mutex_);
        codes_.emplace(device_code, std::move(code));
    }
    const std::string page = options_.base_url + "/device";
    send_json(res, 200,
              json{{"deviceCode", device_code},
                   {"userCode", user_code},
                   {"verificationUri", page},
                   {"verificationUriComplete", page + "?code=" + user_code},
                   {"interval", options_.interval.count()},
                   {"expiresIn", options_.expires_in.count()}});
}

void DevicePairing::token(const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("deviceCode") || !body["deviceCode"].is_string()) {
        send_error(res, 400, "invalid_request");
        return;
    }
    const std::string device_code = body["deviceCode"].get<std::string>();
    // Held from the lookup to the end of the exchange: of two polls with the same approved code at
    // once, one gets the token and the other invalid_grant.
    std::lock_guard lock(mutex_);
    const auto it = codes_.find(device_code);
    if (it == codes_.end()) {
        send_error(res, 400, "invalid_grant");
        return;
    }
    // Expiry comes before the state, so an approval not collected in time is lost too. The entry
    // goes with this answer; a further poll gets invalid_grant.
    if (std::chrono::steady_clock::now() >= it->second.expires) {
        codes_.erase(it);
        send_error(res, 400, "expired_token");
        return;
    }
    switch (it->second.state) {
        // The entry stays in place, so the device can go on polling with the same code.
        case State::pending:
            send_error(res, 400, "authorization_pending");
            return;
        case State::denied:
            // The refusal is reported once; after that the device code is unknown.
            codes_.erase(it);
            send_error(res, 400, "access_denied");
            return;
        case State::approved:
            break;
    }
    // A code is exchanged once.
    codes_.erase(it);
    const std::string device_token = "sim-" + crypto::random_hex(24);
    // Recorded before the answer is sent, so the device can use the token at once. Tokens have no
    // expiry here and last as long as this object.
    tokens_.insert(device_token);
    send_json(
        res, 200,
        json{{"deviceToken", device_token},
             {"apiBase", options_.base_url},
             {"tenantId", options_.tenant_id},
             {"target", "kitchen"},
             {"capabilities", json{{"reports", true}, {"stock", true}, {"menuEdit", true}, {"discountVoid", true}}}});
}

bool DevicePairing::knows_token(std::string_view token) const {
    std::lock_guard lock(mutex_);
    // The set's transparent comparison looks up a string_view without building a string.
    return tokens_.contains(token);
}

void DevicePairing::page(const httplib::Request& req, httplib::Response& res) {
    // Only fills in the form field, as the link in verificationUriComplete does; whether the code
    // exists is not checked until decide.
    const std::string code = req.has_param("code") ? req.get_param_value("code") : std::string();
    send_page(res, 200,
              fmt::format("<h1>Cihaz onayı</h1>\n"
                          "<form method=\"post\" action=\"/device\">\n"
                          "<label>Doğrulama kodu <input name=\"user_code\" value=\"{}\" autocomplete=\"off\"></label>\n"
                          "<button type=\"submit\" name=\"action\" value=\"approve\">Onayla</button>\n"
                          "<button type=\"submit\" name=\"action\" value=\"deny\">Reddet</button>\n"
                          "</form>",
                          escape_html(code)));
}

void DevicePairing::decide(const httplib::Request& req, httplib::Response& res) {
    const std::string wanted = canonical_user_code(req.get_param_value("user_code"));
    const std::string action = req.get_param_value("action");
    if (action != "approve" && action != "deny") {
        send_page(res, 400, "<p>Bilinmeyen işlem.</p>");
        return;
    }
    std::string device_name;
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        for (auto& [device_code, code] : codes_) {
            // The map is keyed by device code, so the user code needs a walk through the entries,
            // both sides in canonical form because the stored one has a dash. Only pending codes
            // match: a decision can't be changed later, and codes approved automatically are not
            // found here. Input without letters matches nothing.
            if (code.state == State::pending && !wanted.empty() && canonical_user_code(code.user_code) == wanted &&
                std::chrono::steady_clock::now() < code.expires) {
                code.state = action == "approve" ? State::approved : State::denied;
                // Copied out so that the page can be built after the lock is released.
                device_name = code.device_name;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        send_page(res, 404, "<p>Bu kodla bekleyen bir cihaz yok (süresi dolmuş ya da zaten kullanılmış olabilir).</p>");
        return;
    }
    const std::string who = device_name.empty() ? std::string("Cihaz") : escape_html(device_name);
    send_page(res, 200,
              action == "approve" ? fmt::format("<p>{} onaylandı. Cihaz birkaç saniye içinde bağlanır.</p>", who)
                                  : fmt::format("<p>{} reddedildi.</p>", who));
}

}  // namespace tavolin::cloud_sim
