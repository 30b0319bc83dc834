#include "tools/cloud-sim/pos_api.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/util/time.hpp"

namespace tavolin::cloud_sim {

namespace {

constexpr std::string_view kPosPrefix = "/api/v1/pos/";
constexpr std::string_view kBearer = "Bearer ";

std::string bearer_token(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    if (!header.starts_with(kBearer)) return {};
    return header.substr(kBearer.size());
}

}  // namespace

void PosApi::add_routes(httplib::Server& server) {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!req.path.starts_with(kPosPrefix)) return httplib::Server::HandlerResponse::Unhandled;
        const std::string token = bearer_token(req);
        if (!token.empty() && pairing_.knows_token(token)) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 401;
        res.set_content(R"({"error":"unauthorized"})", "application/json");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.Get("/api/v1/pos/capabilities", [this](const httplib::Request&, httplib::Response& res) {
        const nlohmann::json data = {
            {"cap_reports", true},
            {"cap_stock", true},
            {"cap_menu_edit", true},
            {"cap_discount_void", true},
            {"cap_discount", true},
            {"cap_void", true},
            {"vat_discount_method", "gross"},
            {"timezone", "Europe/Istanbul"},
            {"tenant_id", pairing_.tenant_id()},
            {"tenant_epoch", 1},
            {"server_time", format_rfc3339(std::chrono::system_clock::now())},
        };
        res.set_content(nlohmann::json{{"data", data}}.dump(), "application/json");
    });
    // Refunds need no server id of their order: the body carries the order's own idempotency key.
    server.Post("/api/v1/pos/refunds", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            refund_bodies_.push_back(req.body);
        }
        res.set_content(R"({"ok":true})", "application/json");
    });
}

std::vector<std::string> PosApi::refund_bodies() const {
    std::lock_guard lock(mutex_);
    return refund_bodies_;
}

}  // namespace tavolin::cloud_sim
