/*
 * Plays the head office's side of the customer account sync. An exchange stores the device's
 * changes in one list and answers with entries from another, the deltas, so what a device pushes
 * is not handed back as a delta. Both lists only grow and share one mutex, which the public
 * methods take themselves; the route handlers therefore call them without holding it.
 */
#include "tools/cloud-sim/account_model.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "tools/cloud-sim/change_feed.hpp"
#include "tools/cloud-sim/html.hpp"

namespace tavolin::cloud_sim {

using nlohmann::json;

AccountModel::AccountModel() {
    deltas_.push_back({{"kind", "ar_account"},
                       {"uid", kSeedAccountUid},
                       {"rev", 1},
                       {"deleted", false},
                       {"data",
                        {{"name", "Yılmaz İnşaat"},
                         {"phone", "05321234567"},
                         {"note", "Ay sonu ödemeli"},
                         {"is_active", true},
                         {"credit_limit", 5000}}}});
}

json AccountModel::exchange(const json& request) {
    const std::int64_t since = since_of(request);
    std::lock_guard lock(mutex_);
    json applied = json::array();
    for (json& change : changes_of(request, "changes")) {
        // The uid is copied into the answer before the change is moved into the list; the other
        // way round it would be read from a moved-from value. A change pushed twice is accepted
        // and listed twice.
        applied.push_back({{"uid", change["uid"]}, {"accepted", true}});
        pushed_.push_back(std::move(change));
    }
    // The delta and the cursor are worked out from the same list under the same lock, so a delta
    // added by another thread cannot fall between them. `conflicts` is always empty here.
    return {{"data",
             {{"applied", std::move(applied)},
              {"conflicts", json::array()},
              {"delta", changes_after(deltas_, since)},
              {"next_cursor", feed_cursor(deltas_, since)}}}};
}

void AccountModel::add_delta(json delta) {
    std::lock_guard lock(mutex_);
    deltas_.push_back(std::move(delta));
}

std::string AccountModel::page() const {
    const std::lock_guard lock(mutex_);
    std::string out =
        "<!doctype html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\"><title>Cari hesaplar</title></head><body>\n"
        "<h1>Merkezin cari değişiklikleri</h1>\n<table border=\"1\"><tr><th>Tür</th><th>uid</th><th>Ad / hesap</th>"
        "<th>Limit / tutar (kuruş)</th></tr>\n";
    const auto row = [](const json& change) {
        // Indexing a const object with a missing key is not allowed, so a change without `data` is
        // shown through an empty object.
        const json data = change.contains("data") ? change["data"] : json::object();
        // One row layout serves both kinds: an account shows its name and credit limit, anything
        // else its account_uid and amount_cents.
        const bool account = member_text(change, "kind") == "ar_account";
        return fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                           escape_html(member_text(change, "kind")), escape_html(member_text(change, "uid")),
                           escape_html(member_text(data, account ? "name" : "account_uid")),
                           escape_html(member_text(data, account ? "credit_limit" : "amount_cents")));
    };
    for (const json& delta : deltas_) out += row(delta);
    out +=
        "</table>\n<h1>Cihazdan gelen cari değişiklikler</h1>\n<table border=\"1\"><tr><th>Tür</th><th>uid</th>"
        "<th>Ad / hesap</th><th>Limit / tutar (kuruş)</th></tr>\n";
    for (const json& change : pushed_) out += row(change);
    out += "</table>\n</body></html>\n";
    return out;
}

std::vector<json> AccountModel::pushed() const {
    const std::lock_guard lock(mutex_);
    return pushed_;
}

void AccountModel::add_routes(httplib::Server& server) {
    add_exchange_route(server, "/api/v1/pos/ar/sync", [this](const json& request) { return exchange(request); });
    server.Get("/accounts", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(page(), "text/html; charset=utf-8");
    });
}

}  // namespace tavolin::cloud_sim
