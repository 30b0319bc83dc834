/*
 * Registers the HTTP routes a device syncs through, and the pages and forms that steer the same
 * state from a browser. A pre-routing handler settles the bearer token before a device path
 * reaches its route. An outbox push is answered by the outbox model first; an accepted one may
 * then change the floor model, and open event streams notice that by polling the floor's version.
 * The handlers capture `this`, so the object has to outlive the server's use of them.
 */
#include "tools/cloud-sim/pos_api.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/util/time.hpp"

namespace tavolin::cloud_sim {

namespace {

// The closing slash keeps the token check to the device paths: /tables, /counter-orders and
// /sim/... do not start with this and pass without a token.
constexpr std::string_view kPosPrefix = "/api/v1/pos/";
constexpr std::string_view kBearer = "Bearer ";

std::string bearer_token(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    if (!header.starts_with(kBearer)) return {};
    return header.substr(kBearer.size());
}

}  // namespace

void PosApi::answer_outbox(const httplib::Request& req, httplib::Response& res) {
    const auto answer = outbox_.apply(req.path, req.body);
    if (!answer) {
        res.status = 404;
        res.set_content(R"({"error":"not found"})", "application/json");
        return;
    }
    follow_floor(req.path, req.body, *answer);
    res.status = answer->status;
    res.set_content(answer->body.dump(), "application/json");
}

void PosApi::follow_floor(const std::string& path, const std::string& body, const OutboxAnswer& answer) {
    const auto target = OutboxModel::target_of(path);
    // A create the cloud knows already answers 409 with its id: the same bill, the same table.
    if (!target || (answer.status != 200 && answer.status != 409)) return;
    // With exceptions off, an unreadable body becomes a discarded value; is_object() is false for
    // it, so table_of() gives none.
    const nlohmann::json payload = nlohmann::json::parse(body, nullptr, false);
    auto table_of = [&]() -> std::optional<std::int64_t> {
        if (!payload.is_object()) return std::nullopt;
        const auto it = payload.find("table_id");
        if (it == payload.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<std::int64_t>();
    };
    const std::string& op = target->operation;
    if (op == "session.create") {
        // The bill's id is read from the answer, not from the path. `answer` is const, so the
        // lookup cannot add missing keys: a create answered 200 or 409 has to carry data.id.
        const nlohmann::json& id = answer.body["data"]["id"];
        if (id.is_number_integer()) floor_.bill_opened(id.get<std::int64_t>(), table_of());
    } else if (op == "session.reopen") {
        floor_.bill_opened(target->entity_id, std::nullopt);
    } else if (op == "session.close" || op == "session.write_off" || op == "session.merge") {
        // The three endings are alike to the floor; in a merge the bill that ends is the one in
        // the path.
        floor_.bill_ended(target->entity_id);
    } else if (op == "session.transfer") {
        // Without an integer table_id the floor stays as it is, although the push was accepted.
        if (const auto table = table_of()) floor_.bill_moved(target->entity_id, *table);
    }
}

void PosApi::add_routes(httplib::Server& server) {
    // Runs before a route is looked up, so an unknown device path without a known token gets 401,
    // not 404. Unhandled lets httplib go on to the routes; Handled sends the response as filled in
    // here. The server holds one such handler: setting another replaces this one and its token
    // check.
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
    // Leaves the status alone, so a handler that refuses sets it itself. The routes capture this
    // lambda by value because it is a local, gone once add_routes returns.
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
        // from_chars leaves the limit untouched when it finds no number or one too large, so "abc"
        // and "-5" keep 200. The clamp then turns "0" into 1 and "9999" into 500.
        std::size_t limit = 200;
        if (req.has_param("limit")) {
            const std::string text = req.get_param_value("limit");
            std::from_chars(text.data(), text.data() + text.size(), limit);
        }
        json_answer(res, floor_.orders_after(req.get_param_value("since"), std::clamp<std::size_t>(limit, 1, 500)));
    });
    // Has to stand before the catch-all POST route too, or claims would go to the outbox. A body
    // without an integer table_id is still answered ok and claims nothing.
    server.Post("/api/v1/pos/sessions/claim", [this, json_answer](const httplib::Request& req, httplib::Response& res) {
        const nlohmann::json payload = nlohmann::json::parse(req.body, nullptr, false);
        if (payload.is_object() && payload.contains("table_id") && payload["table_id"].is_number_integer()) {
            floor_.table_claimed(payload["table_id"].get<std::int64_t>());
        }
        json_answer(res, {{"ok", true}});
    });
    server.Get("/api/v1/pos/stream", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-cache");
        // httplib calls the provider again after each write, so the last version and write time
        // must outlive one call; copies of the lambda share them through these pointers.
        auto seen = std::make_shared<std::uint64_t>(floor_.version());
        auto last_write = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
        // Counted once the version is taken: every change after the count shows is announced on this stream.
        floor_.stream_opened();
        // One call sends one chunk: it stays in the loop until an event or a ping is due, and
        // keeps a server worker thread busy meanwhile.
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, seen, last_write](size_t, httplib::DataSink& sink) {
                // Polled: a change is announced within a quarter of a second.
                for (;;) {
                    // Tested on each round, so a client that left is noticed after about 250 ms.
                    // Returning false ends the stream, and the release callback below reports it
                    // closed.
                    if (!sink.is_writable()) return false;
                    const std::uint64_t now_version = floor_.version();
                    // Versions are compared for difference, not counted: a jump from 7 to 10
                    // between two polls sends one event.
                    if (now_version != *seen) {
                        *seen = now_version;
                        *last_write = std::chrono::steady_clock::now();
                        static constexpr std::string_view kEvent = "event: pos_event\ndata: {}\n\n";
                        return sink.write(kEvent.data(), kEvent.size());
                    }
                    // Measured from the last write of either kind, so a ping follows 30 quiet
                    // seconds instead of a fixed beat. Clients skip it, as a line starting with a
                    // colon is a comment.
                    if (std::chrono::steady_clock::now() - *last_write >= std::chrono::seconds(30)) {
                        *last_write = std::chrono::steady_clock::now();
                        static constexpr std::string_view kPing = ": ping\n\n";
                        return sink.write(kPing.data(), kPing.size());
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                }
            },
            [this](bool) { floor_.stream_closed(); });
    });
    server.Get("/api/v1/pos/counter-orders/pull",
               [this, json_answer](const httplib::Request& req, httplib::Response& res) {
                   // Same rule as in orders/pull: an unreadable limit keeps 25, "0" gives 1, "500"
                   // gives 100.
                   std::size_t limit = 25;
                   if (req.has_param("limit")) {
                       const std::string text = req.get_param_value("limit");
                       std::from_chars(text.data(), text.data() + text.size(), limit);
                   }
                   json_answer(res, counter_orders_.pull(pairing_.tenant_id(), std::clamp<std::size_t>(limit, 1, 100)));
               });
    // Before the outbox's catch-all below: httplib takes the first route that matches.
    server.Post("/api/v1/pos/counter-orders/ack", [this, json_answer](const httplib::Request& req,
                                                                      httplib::Response& res) {
        const auto removed = counter_orders_.ack(pairing_.tenant_id(), nlohmann::json::parse(req.body, nullptr, false));
        // No value means the ids were not accepted; a count of 0 is still a success.
        if (!removed) {
            res.status = 400;
            json_answer(res, {{"error", "ids bir tam sayi dizisi olmali"}});
            return;
        }
        json_answer(res, {{"ok", true}, {"removed", *removed}});
    });
    // Takes the POSTs under the prefix that no earlier route took, so a new device POST route must
    // be registered above it. Unknown paths get their 404 from answer_outbox.
    server.Post(R"(/api/v1/pos/.+)",
                [this](const httplib::Request& req, httplib::Response& res) { answer_outbox(req, res); });
    server.Get("/tables", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(floor_.page(), "text/html; charset=utf-8");
    });
    server.Get("/counter-orders", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(counter_orders_.page(pairing_.tenant_id()), "text/html; charset=utf-8");
    });
    // The page's form: one line of a product, a quantity and a unit price, and an optional note.
    server.Post("/counter-orders", [this](const httplib::Request& req, httplib::Response& res) {
        std::int64_t qty = 0;
        const std::string qty_text = req.get_param_value("qty");
        const auto [qty_end, qty_ec] = std::from_chars(qty_text.data(), qty_text.data() + qty_text.size(), qty);
        double price = -1;
        const std::string price_text = req.get_param_value("price");
        const auto [price_end, price_ec] =
            std::from_chars(price_text.data(), price_text.data() + price_text.size(), price);
        const std::string name = req.get_param_value("name");
        // Both numbers must use up their whole text: "2" passes, while "2x", "2.5" and a price of
        // "12,50" stop early and are refused. A missing field is an empty string and fails too; a
        // price of 0 is allowed.
        if (name.empty() || qty_ec != std::errc() || qty_end != qty_text.data() + qty_text.size() || qty < 1 ||
            price_ec != std::errc() || price_end != price_text.data() + price_text.size() || price < 0) {
            res.status = 400;
            res.set_content("urun, adet ve fiyat gerekli\n", "text/plain; charset=utf-8");
            return;
        }
        std::optional<std::string> note;
        if (const std::string n = req.get_param_value("note"); !n.empty()) note = n;
        counter_orders_.add(pairing_.tenant_id(), {{name, qty, price}}, note);
        // 303 makes the browser load the page with GET, so reloading it does not add the order
        // again.
        res.status = 303;
        res.set_header("Location", "/counter-orders");
    });
    server.Post("/sim/counter-orders", [this, json_answer](const httplib::Request& req, httplib::Response& res) {
        auto order = counter_orders_.add_json(pairing_.tenant_id(), nlohmann::json::parse(req.body, nullptr, false));
        if (!order) {
            res.status = 400;
            json_answer(res, {{"error", "items: en az bir {name, qty, unit_price} kalemi gerekli"}});
            return;
        }
        json_answer(res, *order);
    });
    server.Post(R"(/tables/(\d+)/close)", [this](const httplib::Request& req, httplib::Response& res) {
        // The pattern admits digits alone, so reading fails only by overflow; the table then stays
        // 0.
        std::int64_t table = 0;
        const std::string text = req.matches[1];
        std::from_chars(text.data(), text.data() + text.size(), table);
        if (!floor_.close_table(table)) {
            res.status = 404;
            res.set_content("masa yok\n", "text/plain; charset=utf-8");
            return;
        }
        res.status = 303;
        res.set_header("Location", "/tables");
    });
    server.Post(R"(/tables/(\d+)/order)", [this](const httplib::Request& req, httplib::Response& res) {
        std::int64_t table = 0;
        const std::string text = req.matches[1];
        std::from_chars(text.data(), text.data() + text.size(), table);
        // Item and number are fixed; nothing is read from the request body.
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
