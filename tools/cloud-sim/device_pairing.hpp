#pragma once

// The device-code pairing exchange: the authorization request, the token poll and the verification page on which
// an operator approves or denies a code.

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tavolin::cloud_sim {

struct PairingOptions {
    std::string base_url;       // this server's own address, handed out as the API base
    bool auto_approve = false;  // every code is approved as soon as it is handed out
    std::chrono::seconds interval{3};
    std::chrono::seconds expires_in{600};
    std::int64_t tenant_id = 1;
};

class DevicePairing {
public:
    explicit DevicePairing(PairingOptions options) : options_(std::move(options)) {}

    // POST /api/v1/device/authorize, POST /api/v1/device/token, GET and POST /device.
    void add_routes(httplib::Server& server);

    // Whether this server handed out the device token.
    [[nodiscard]] bool knows_token(std::string_view token) const;
    [[nodiscard]] std::int64_t tenant_id() const { return options_.tenant_id; }

private:
    enum class State { pending, approved, denied };
    struct Code {
        std::string user_code;
        std::string device_name;
        State state = State::pending;
        std::chrono::steady_clock::time_point expires;
    };

    void authorize(const httplib::Request& req, httplib::Response& res);
    void token(const httplib::Request& req, httplib::Response& res);
    void page(const httplib::Request& req, httplib::Response& res);
    void decide(const httplib::Request& req, httplib::Response& res);

    PairingOptions options_;
    mutable std::mutex mutex_;
    std::map<std::string, Code> codes_;  // by device code
    std::set<std::string, std::less<>> tokens_;
};

}  // namespace tavolin::cloud_sim
