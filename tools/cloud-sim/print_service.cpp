/*
 * Plays the print queue that a device polls: it hands out jobs, drops those acknowledged and
 * counts heartbeats, for requests signed with a known device token. handle() settles the route
 * first, then runs check() and the route's action under one lock, so nonces, queue and refusals
 * stay in step. add_routes() is a thin wrapper that turns "not mine" into 404, and the read
 * methods return copies taken under the same lock.
 */
#include "tools/cloud-sim/print_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/util/crypto.hpp"

namespace tavolin::cloud_sim {

namespace {

constexpr std::string_view kPrintPrefix = "/api/v1/print/";
constexpr std::string_view kBearer = "Bearer ";

bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// from_chars takes no plus sign, so one is stripped first: "+12" gives 12 and "-3" gives -3. An
// empty text, "12a" or an overflow gives none.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> job_id(const nlohmann::json& job) {
    if (!job.is_object() || !job.contains("id")) return std::nullopt;
    const auto& id = job["id"];
    if (id.is_number_integer()) return id.get<std::int64_t>();
    if (id.is_string()) return decimal(id.get<std::string>());
    return std::nullopt;
}

PrintAnswer refused(std::string reason) { return {401, nlohmann::json{{"error", std::move(reason)}}.dump()}; }

}  // namespace

std::int64_t PrintService::now() const {
    if (options_.now_seconds) return options_.now_seconds();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Gives the reason for a refusal, or none when the request passes. The caller must hold mutex_,
// because a passing request adds its nonce to the shared set.
std::optional<std::string> PrintService::check(const httplib::Request& req, std::string_view signed_path) {
    const std::string auth = req.get_header_value("Authorization");
    if (!auth.starts_with(kBearer)) return "bearer token eksik";
    const std::string token = auth.substr(kBearer.size());
    // Without a token_ok callback no token is accepted.
    if (!options_.token_ok || !options_.token_ok(token)) return "bilinmeyen cihaz tokeni";

    const std::string nonce = req.get_header_value("X-Sorvata-Nonce");
    if (nonce.size() != 32 || !is_lower_hex(nonce)) return "nonce 32 kucuk hex karakter olmali";
    const std::string stamp = req.get_header_value("X-Sorvata-Timestamp");
    // decimal() would take a leading plus, so it is ruled out here.
    const auto seconds = stamp.empty() || stamp.front() == '+' ? std::nullopt : decimal(stamp);
    if (!seconds) return "timestamp okunamadi";
    // Both ends are included: with a skew of 300 and a clock at 1000, stamps 700 to 1300 pass and
    // 699 is refused.
    if (*seconds > now() + options_.max_skew.count() || *seconds < now() - options_.max_skew.count()) {
        return "timestamp izin verilen araligin disinda";
    }
    // The device must sign these five lines exactly. The timestamp goes in as the text received,
    // not as the parsed number, and the path as handle() cut it; the token is the HMAC key.
    const std::string canonical =
        fmt::format("{}\n{}\n{}\n{}\n{}", req.method, signed_path, stamp, nonce, crypto::sha256_hex(req.body));
    const auto mac = crypto::hmac_sha256(token, canonical);
    const std::string want =
        crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
    if (!crypto::constant_time_equal(req.get_header_value("X-Sorvata-Signature"), want)) return "imza gecersiz";

    const bool has_type = req.has_header("Content-Type");
    if (req.method == "GET" && has_type) return "GET istegi Content-Type tasimamali";
    // Compared as a whole, so "application/json; charset=utf-8" is refused.
    if (req.method == "POST" && req.get_header_value("Content-Type") != "application/json") {
        return "Content-Type application/json olmali";
    }
    // Checked last, so that a replayed request is refused although everything else is right.
    if (!nonces_.insert(nonce).second) return "nonce daha once kullanildi";
    // The nonce is stored only at this point, so a request refused for another reason has not used
    // it up.
    return std::nullopt;
}

std::optional<PrintAnswer> PrintService::handle(const httplib::Request& req) {
    // Searched for, not just tested at the start: "/x/api/v1/print/jobs" is handled, and signed,
    // as "/api/v1/print/jobs".
    const auto at = req.path.find(kPrintPrefix);
    if (at == std::string::npos) return std::nullopt;
    const std::string_view path = std::string_view(req.path).substr(at);
    const std::string_view rest = path.substr(kPrintPrefix.size());

    enum class Route { jobs, ack, heartbeat } route;
    std::optional<std::int64_t> ack_id;
    if (req.method == "GET" && rest == "jobs") {
        route = Route::jobs;
    } else if (req.method == "POST" && rest == "heartbeat") {
        route = Route::heartbeat;
    } else if (req.method == "POST" && rest.starts_with("jobs/") && rest.ends_with("/ack")) {
        // 5 and 4 are the lengths of "jobs/" and "/ack": "jobs/1001/ack" has 13 characters, which
        // leaves 4, "1001".
        ack_id = decimal(rest.substr(5, rest.size() - 5 - 4));
        if (!ack_id) return PrintAnswer{404, R"({"error":"job id okunamadi"})"};
        route = Route::ack;
    } else {
        return std::nullopt;
    }

    // The token and clock callbacks run with this lock held, so they must not wait for another
    // call into the service.
    std::lock_guard lock(mutex_);
    if (auto reason = check(req, path)) {
        refusals_.push_back(*reason);
        return refused(std::move(*reason));
    }
    switch (route) {
        case Route::jobs: {
            // Handing a job out does not remove it; it comes again with each poll until its ack.
            return PrintAnswer{200, nlohmann::json{{"data", jobs_}}.dump()};
        }
        case Route::heartbeat: {
            // Compared as text, so "{ }" is refused. The nonce is spent by then, and a retry needs
            // a new one.
            if (req.body != "{}") {
                refusals_.push_back("heartbeat govdesi {} olmali");
                return refused(refusals_.back());
            }
            ++heartbeats_;
            return PrintAnswer{200, R"({"ok":true})"};
        }
        case Route::ack: {
            auto body = nlohmann::json::parse(req.body, nullptr, false);
            if (!body.is_object() || !body.contains("result") || !body["result"].is_string()) {
                return PrintAnswer{400, R"({"error":"ack govdesi okunamadi"})"};
            }
            acks_.push_back({*ack_id, std::move(body)});
            // The ack is kept and answered 200 even if no job matches. Ids are compared as
            // numbers, so a job with id "17" goes with an ack for 17; the value of `result` plays
            // no part.
            std::erase_if(jobs_, [&](const nlohmann::json& job) { return job_id(job) == ack_id; });
            return PrintAnswer{200, R"({"ok":true})"};
        }
    }
    return std::nullopt;
}

void PrintService::add_routes(httplib::Server& server) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        auto answer = handle(req);
        if (!answer) answer = PrintAnswer{404, R"({"error":"not found"})"};
        res.status = answer->status;
        res.set_content(answer->body, "application/json");
    };
    server.Get("/api/v1/print/jobs", serve);
    // Wider than digits, so that "jobs/abc/ack" reaches handle() and gets its message about the
    // id.
    server.Post(R"(/api/v1/print/jobs/([^/]+)/ack)", serve);
    server.Post("/api/v1/print/heartbeat", serve);
}

// A job without a readable id is queued too, but no ack can remove it.
void PrintService::add_job(nlohmann::json job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
}

std::vector<nlohmann::json> PrintService::jobs() const {
    std::lock_guard lock(mutex_);
    return jobs_;
}

std::vector<PrintAck> PrintService::acks() const {
    std::lock_guard lock(mutex_);
    return acks_;
}

std::size_t PrintService::heartbeats() const {
    std::lock_guard lock(mutex_);
    return heartbeats_;
}

std::vector<std::string> PrintService::refusals() const {
    std::lock_guard lock(mutex_);
    return refusals_;
}

}  // namespace tavolin::cloud_sim
