/*
 * Takes the device's businesses and expenses, answers each sync, and shows both on a page where a
 * business number can be marked as taken. The set of taken numbers links the two sides: the page's
 * form changes it, and the next business sync reports those numbers as skipped. Lists and set
 * share one mutex, locked inside the answer methods, set_taken and page, so the handlers call them
 * without it.
 */
#include "tools/cloud-sim/business_desk.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string_view>
#include <system_error>
#include <utility>

#include "tools/cloud-sim/html.hpp"

namespace tavolin::cloud_sim {

namespace {

// Gives a string as it is and any other value as JSON text: 1250 becomes "1250" and null becomes
// "null", while a missing field becomes empty text.
std::string text_of(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

nlohmann::json BusinessDesk::answer_businesses(const nlohmann::json& request) {
    const std::lock_guard lock(mutex_);
    nlohmann::json list = nlohmann::json::array();
    nlohmann::json skipped = nlohmann::json::array();
    const auto sent = request.is_object() ? request.find("businesses") : request.end();
    if (request.is_object() && sent != request.end() && sent->is_array()) {
        // Keeps the list as sent, taken numbers included, so that the page still shows such a
        // business and can release its number. Each sync replaces the former list; a request
        // without a `businesses` array leaves it alone and is answered with two empty arrays.
        businesses_ = *sent;
        for (const auto& b : *sent) {
            const auto number = b.is_object() ? b.find("device_local_id") : b.end();
            // With 2 marked as taken, businesses numbered 1, 2 and 3 come back as 1 and 3, and 2
            // goes to `skipped`. An entry without an integer number cannot collide and is returned
            // as it came.
            if (b.is_object() && number != b.end() && number->is_number_integer() &&
                taken_.contains(number->get<std::int64_t>())) {
                skipped.push_back({{"reason", "device_local_id_taken"}, {"device_local_id", *number}});
            } else {
                list.push_back(b);
            }
        }
    }
    return {{"businesses", std::move(list)}, {"skipped", std::move(skipped)}};
}

nlohmann::json BusinessDesk::answer_expenses(const nlohmann::json& request) {
    const std::lock_guard lock(mutex_);
    const auto sent = request.is_object() ? request.find("expenses") : request.end();
    if (request.is_object() && sent != request.end() && sent->is_array()) {
        for (const auto& e : *sent) {
            // Expenses add up over the syncs, unlike the businesses. Sending a known uid again
            // replaces its entry, which is how a later `deleted_at` reaches the page; entries
            // without a string uid are passed over.
            if (e.is_object() && e.contains("uid") && e["uid"].is_string()) expenses_[e["uid"].get<std::string>()] = e;
        }
    }
    return {{"skipped", nlohmann::json::array()}};
}

void BusinessDesk::set_taken(std::int64_t number, bool taken) {
    const std::lock_guard lock(mutex_);
    if (taken) {
        taken_.insert(number);
    } else {
        taken_.erase(number);
    }
}

std::string BusinessDesk::page() const {
    const std::lock_guard lock(mutex_);
    std::string out =
        "<!doctype html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\"><title>İşletmeler ve giderler</title></head>"
        "<body>\n<h1>İşletmeler</h1>\n<table border=\"1\"><tr><th>No</th><th>Ad</th><th>Kısa kod</th><th>Numara "
        "çakışması</th></tr>\n";
    for (const auto& b : businesses_) {
        if (!b.is_object()) continue;
        const auto number = b.find("device_local_id");
        // The number is also the value the row's form posts, so a business without an integer one
        // gets no row.
        if (number == b.end() || !number->is_number_integer()) continue;
        const auto no = number->get<std::int64_t>();
        const bool taken = taken_.contains(no);
        // The hidden `taken` field carries the opposite of the present state: a free number posts
        // 1, a taken one posts 0. Because the form names the wanted state and does not ask for a
        // flip, sending it twice has the same result as once.
        out += fmt::format(
            "<tr><td>{0}</td><td>{1}</td><td>{2}</td><td>{3} <form method=\"post\" action=\"/businesses/conflict\" "
            "style=\"display:inline\"><input type=\"hidden\" name=\"number\" value=\"{0}\"><input type=\"hidden\" "
            "name=\"taken\" value=\"{4}\"><button>{5}</button></form></td></tr>\n",
            no, escape_html(text_of(b, "name")), escape_html(text_of(b, "short_code")), taken ? "AÇIK" : "kapalı",
            taken ? "0" : "1", taken ? "Çakışmayı kapat" : "Çakışmayı aç");
    }
    out +=
        "</table>\n<h1>Giderler</h1>\n<table border=\"1\"><tr><th>uid</th><th>Gün</th><th>Tedarikçi</th><th>Kategori"
        "</th><th>Tutar (kuruş)</th><th>İptal</th></tr>\n";
    for (const auto& [uid, e] : expenses_) {
        out += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                           escape_html(uid), escape_html(text_of(e, "day")), escape_html(text_of(e, "supplier")),
                           escape_html(text_of(e, "category")), escape_html(text_of(e, "amount_cents")),
                           escape_html(text_of(e, "deleted_at")));
    }
    out += "</table>\n</body></html>\n";
    return out;
}

void BusinessDesk::add_routes(httplib::Server& server) {
    const auto json_route = [&server, this](const char* path,
                                            nlohmann::json (BusinessDesk::*answer)(const nlohmann::json&)) {
        // The handler runs long after add_routes has returned, so it copies the member pointer and
        // `this`; the desk must live as long as the server handles requests.
        server.Post(path, [this, answer](const httplib::Request& req, httplib::Response& res) {
            // With exceptions turned off, malformed JSON yields a discarded value. That is no
            // object, so the answer is the one for an empty request and nothing stored changes.
            const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
            res.set_content((this->*answer)(body).dump(), "application/json");
        });
    };
    json_route("/api/v1/pos/businesses/sync", &BusinessDesk::answer_businesses);
    json_route("/api/v1/pos/expenses/sync", &BusinessDesk::answer_expenses);
    server.Get("/businesses", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(page(), "text/html; charset=utf-8");
    });
    server.Post("/businesses/conflict", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string text = req.get_param_value("number");
        std::int64_t number = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        const std::string taken = req.get_param_value("taken");
        // from_chars stops at the first character it cannot use, so comparing `end` with the
        // text's end rejects "12a". Empty text and numbers too large for 64 bits are reported
        // through `ec`.
        if (ec != std::errc() || end != text.data() + text.size() || number <= 0 || (taken != "1" && taken != "0")) {
            res.status = 400;
            res.set_content("isletme numarasi ve taken=1|0 gerekli\n", "text/plain; charset=utf-8");
            return;
        }
        set_taken(number, taken == "1");
        // A 303 makes the browser fetch the page with GET after the post, so reloading it does not
        // send the form again.
        res.status = 303;
        res.set_header("Location", "/businesses");
    });
}

}  // namespace tavolin::cloud_sim
