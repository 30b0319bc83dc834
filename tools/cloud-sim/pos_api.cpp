#include "tools/cloud-sim/pos_api.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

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
    auto json_answer = [](httplib::Response& res, const nlohmann::json& body) {
        res.set_content(body.dump(), "application/json");
    };
    server.Get("/api/v1/pos/staff", [this, json_answer](const httplib::Request&, httplib::Response& res) {
        json_answer(res, floor_.staff());
    });
    server.Get("/api/v1/pos/tables", [this, json_answer](const httplib::Request&, httplib::Response& res) {
        json_answer(res, floor_.tables());
    });
    server.Get("/api/v1/pos/orders/pull", [this, json_answer](const httplib::Request& req, httplib::Response& res) {
        std::size_t limit = 200;
        if (req.has_param("limit")) {
            const std::string text = req.get_param_value("limit");
            std::from_chars(text.data(), text.data() + text.size(), limit);
        }
        json_answer(res, floor_.orders_after(req.get_param_value("since"), std::clamp<std::size_t>(limit, 1, 500)));
    });
    server.Post("/api/v1/pos/sessions/claim", [json_answer](const httplib::Request&, httplib::Response& res) {
        json_answer(res, {{"ok", true}});
    });
    server.Get("/api/v1/pos/stream", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-cache");
        auto seen = std::make_shared<std::uint64_t>(floor_.version());
        auto last_write = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
        res.set_chunked_content_provider(
            "text/event-stream", [this, seen, last_write](size_t, httplib::DataSink& sink) {
                // Polled: a change is announced within a quarter of a second.
                for (;;) {
                    if (!sink.is_writable()) return false;
                    const std::uint64_t now_version = floor_.version();
                    if (now_version != *seen) {
                        *seen = now_version;
                        *last_write = std::chrono::steady_clock::now();
                        static constexpr std::string_view kEvent = "event: pos_event\ndata: {}\n\n";
                        return sink.write(kEvent.data(), kEvent.size());
                    }
                    if (std::chrono::steady_clock::now() - *last_write >= std::chrono::seconds(30)) {
                        *last_write = std::chrono::steady_clock::now();
                        static constexpr std::string_view kPing = ": ping\n\n";
                        return sink.write(kPing.data(), kPing.size());
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                }
            });
    });
    server.Post(R"(/api/v1/pos/.+)", [this](const httplib::Request& req, httplib::Response& res) {
        const auto answer = outbox_.apply(req.path, req.body);
        if (!answer) {
            res.status = 404;
            res.set_content(R"({"error":"not found"})", "application/json");
            return;
        }
        res.status = answer->status;
        res.set_content(answer->body.dump(), "application/json");
    });
    server.Get("/tables", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(floor_.page(), "text/html; charset=utf-8");
    });
    server.Post(R"(/tables/(\d+)/order)", [this](const httplib::Request& req, httplib::Response& res) {
        std::int64_t table = 0;
        const std::string text = req.matches[1];
        std::from_chars(text.data(), text.data() + text.size(), table);
        if (!floor_.add_order(table, "Çay", 25)) {
            res.status = 404;
            res.set_content("masa yok\n", "text/plain; charset=utf-8");
            return;
        }
        res.status = 303;
        res.set_header("Location", "/tables");
    });
}

}  // namespace tavolin::cloud_sim
