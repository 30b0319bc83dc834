/*
 * Answers several POS requests directly from memory. Kitchen statuses and the prepared marks of
 * remote orders are recorded, while reservations, customer lookup and coupons get fixed answers.
 * The order status route serves two kinds of body: a kitchen change is stored in kitchen_, which
 * the kds-prepared route reads back, and the rest goes to the outbox handler. The mutex guards
 * both records, since httplib may run handlers at the same time.
 */
#include "tools/cloud-sim/direct_api.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tavolin::cloud_sim {
namespace {

void json_answer(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Needs a route whose first capture group is the id.
bool read_id(const httplib::Request& req, std::int64_t& id) {
    const std::string text = req.matches[1];
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The route lets through digits of any length, so a number too large for 64 bits, such as one
    // of 20 digits, is caught here as a range error.
    return ec == std::errc() && end == text.data() + text.size();
}

// A kitchen change is the object {"status": …} with one of the three states and nothing else; the outbox's order
// status carries its key and the queue status beside it.
std::optional<std::string> kitchen_status(const nlohmann::json& body) {
    if (!body.is_object() || body.size() != 1) return std::nullopt;
    const auto it = body.find("status");
    if (it == body.end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    // The comparison is exact: "Ready" is no kitchen change and takes the outbox path.
    if (text != "confirmed" && text != "prepping" && text != "ready") return std::nullopt;
    return text;
}

}  // namespace

void DirectApi::add_routes(httplib::Server& server, Handler outbox) {
    server.Get("/api/v1/pos/orders/kds-prepared", [this](const httplib::Request&, httplib::Response& res) {
        nlohmann::json prepared = nlohmann::json::array();
        nlohmann::json prepping = nlohmann::json::array();
        {
            std::lock_guard lock(mutex_);
            // Each order has one status, so an id is in at most one of the two lists; a confirmed
            // order is in neither.
            for (const auto& [id, status] : kitchen_) {
                if (status == "ready") prepared.push_back(id);
                if (status == "prepping") prepping.push_back(id);
            }
        }
        json_answer(res, 200, {{"prepared_ids", prepared}, {"prepping_ids", prepping}});
    });
    // The route's handler owns the outbox handler from here on, but holds only a pointer to this
    // object, which must outlive the server's use of it.
    server.Post(R"(/api/v1/pos/orders/(\d+)/status)",
                [this, outbox = std::move(outbox)](const httplib::Request& req, httplib::Response& res) {
                    std::int64_t id = 0;
                    const auto body = nlohmann::json::parse(req.body, nullptr, false);
                    const auto status = kitchen_status(body);
                    // An id that does not fit also goes to the outbox, which receives the request
                    // unchanged and gives the whole answer itself.
                    if (!status || !read_id(req, id)) {
                        outbox(req, res);
                        return;
                    }
                    {
                        std::lock_guard lock(mutex_);
                        // The last status wins, so an order sent back from ready to prepping
                        // changes lists at the next read.
                        kitchen_[id] = *status;
                    }
                    json_answer(res, 200, {{"ok", true}});
                });
    server.Post(R"(/api/v1/pos/remote-orders/(\d+)/prepared)",
                [this](const httplib::Request& req, httplib::Response& res) {
                    std::int64_t id = 0;
                    const auto body = nlohmann::json::parse(req.body, nullptr, false);
                    const auto prepared = body.is_object() ? body.find("prepared") : body.end();
                    // The object test stands before the iterator is used: for a body that is no
                    // object, `prepared` is just an end marker and must not be dereferenced.
                    if (!read_id(req, id) || !body.is_object() || prepared == body.end() || !prepared->is_boolean()) {
                        json_answer(res, 400, {{"error", "prepared bir boolean olmali"}});
                        return;
                    }
                    {
                        std::lock_guard lock(mutex_);
                        // Repeating a request changes nothing: adding a present id or removing an
                        // absent one leaves the set as it is.
                        if (prepared->get<bool>()) {
                            remote_prepared_.insert(id);
                        } else {
                            remote_prepared_.erase(id);
                        }
                    }
                    json_answer(res, 200, {{"ok", true}});
                });
    server.Get("/api/v1/pos/reservations/upcoming", [](const httplib::Request&, httplib::Response& res) {
        json_answer(res, 200, {{"data", nlohmann::json::array()}});
    });
    server.Post("/api/v1/pos/customer-lookup", [](const httplib::Request& req, httplib::Response& res) {
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        const auto phone = body.is_object() ? body.find("phone") : body.end();
        if (!body.is_object() || phone == body.end() || !phone->is_string()) {
            json_answer(res, 400, {{"error", "phone gerekli"}});
            return;
        }
        // Echoes the number and describes a customer without name or orders, whatever the number
        // is.
        json_answer(res, 200,
                    {{"phone", *phone},
                     {"name", nullptr},
                     {"orderCount", 0},
                     {"lastOrders", nlohmann::json::array()},
                     {"flags", nullptr}});
    });
    // The refusal is in the body, with status 200, and the request is not read, so every coupon
    // gets it.
    server.Post("/api/v1/pos/coupon/validate", [](const httplib::Request&, httplib::Response& res) {
        json_answer(res, 200, {{"ok", false}, {"error", "Kupon bulunamadı"}});
    });
}

}  // namespace tavolin::cloud_sim
