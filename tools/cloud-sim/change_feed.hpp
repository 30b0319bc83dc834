#pragma once

// What the stand-in's head-office models share: a list of changes handed out by cursor (the element at index i has
// cursor i + 1) and the reading of a device's exchange request.

#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::cloud_sim {

// The request's `since` when it is a JSON integer, else 0.
inline std::int64_t since_of(const nlohmann::json& request) {
    const auto it = request.is_object() ? request.find("since") : request.end();
    return request.is_object() && it != request.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// The pushed changes of `member` that carry a text uid; the others are not answered.
inline std::vector<nlohmann::json> changes_of(const nlohmann::json& request, std::string_view member) {
    std::vector<nlohmann::json> out;
    const auto it = request.is_object() ? request.find(member) : request.end();
    if (!request.is_object() || it == request.end() || !it->is_array()) return out;
    for (const nlohmann::json& change : *it) {
        if (change.is_object() && change.contains("uid") && change["uid"].is_string()) out.push_back(change);
    }
    return out;
}

// The elements after cursor `since`.
inline nlohmann::json changes_after(const std::vector<nlohmann::json>& feed, std::int64_t since) {
    nlohmann::json list = nlohmann::json::array();
    const auto total = static_cast<std::int64_t>(feed.size());
    for (std::int64_t i = std::max<std::int64_t>(since, 0); i < total; ++i) list.push_back(feed[i]);
    return list;
}

// The cursor after the feed's last element, never below what the device already has.
inline std::int64_t feed_cursor(const std::vector<nlohmann::json>& feed, std::int64_t since) {
    return std::max(since, static_cast<std::int64_t>(feed.size()));
}

// The text of a member, or its JSON text when it is no text; empty when missing.
inline std::string member_text(const nlohmann::json& object, const char* name) {
    const auto it = object.is_object() ? object.find(name) : object.end();
    if (!object.is_object() || it == object.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// POST `path` answered with `answer(request)` as JSON; a body that is no JSON object is refused with 400.
template <class Answer>
void add_exchange_route(httplib::Server& server, const char* path, Answer answer) {
    server.Post(path, [answer](const httplib::Request& req, httplib::Response& res) {
        const nlohmann::json request = nlohmann::json::parse(req.body, nullptr, false);
        if (!request.is_object()) {
            res.status = 400;
            res.set_content(R"({"error":"govde bir JSON nesnesi olmali"})", "application/json");
            return;
        }
        res.set_content(answer(request).dump(), "application/json");
    });
}

}  // namespace tavolin::cloud_sim
