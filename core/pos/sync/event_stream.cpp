/*
 * Keeps a server-sent-event stream to the cloud open and turns its events into sync passes.
 * sse_client connects again and again through stream_once, whose chunks go to StreamLines, and
 * that fires the shared trigger for each matching line. sync_tick waits on the trigger and runs
 * the passes. The two loops meet only in the trigger, so a slow pass does not hold up reading, and
 * both end when the stop token is set.
 */
#include "core/pos/sync/event_stream.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/config/logging.hpp"
#include "core/pos/sync/sync_client.hpp"
#include "core/util/http_client.hpp"
#include "core/util/text.hpp"

namespace tavolin::sync {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::sync";

}  // namespace

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim_both(std::string_view s) {
    s = trim_end(s);
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    return s;
}

// Asks only that both values are not blank. stream_once looks again at what sync_base_url makes of
// the address and fails when that is empty.
bool stream_usable(const config::Config& config) {
    return !trim(config.api_base).empty() && !trim(config.device_token).empty();
}

}  // namespace

// "event: pos_event\r\n" and "event:pos_event" match. "event: pos_event_2" does not, nor does a
// line with a blank before "event:", because only its end is trimmed before the prefix test.
bool is_pos_event_line(std::string_view line) {
    line = trim_end(line);
    constexpr std::string_view kField = "event:";
    if (!line.starts_with(kField)) return false;
    return trim_both(line.substr(kField.size())) == "pos_event";
}

void StreamLines::feed(std::string_view chunk) {
    // A chunk may end in the middle of a line, so text gathers here: "event: pos" followed by
    // "_event\n" fires once, on the second call.
    buffer_ += to_valid_utf8(chunk);
    std::size_t start = 0;
    for (std::size_t nl = buffer_.find('\n', start); nl != std::string::npos; nl = buffer_.find('\n', start)) {
        if (is_pos_event_line(std::string_view(buffer_).substr(start, nl + 1 - start))) trigger_.notify();
        start = nl + 1;
    }
    // Whole lines are gone after this, and just the unfinished tail stays for the next chunk. The
    // limit below therefore measures that tail: 65,536 bytes are kept, one more empties the
    // buffer.
    buffer_.erase(0, start);
    if (buffer_.size() > kStreamLineLimit) buffer_.clear();
}

Status stream_once(const config::Config& config, Trigger& trigger, Clock& clock, const StopToken& stop) {
    const std::string base = sync_base_url(config);
    const std::string token = trim(config.device_token);
    if (base.empty() || token.empty()) return fail("yapilandirilmamis");

    auto client = http::Client::create({.user_agent = kStreamUserAgent, .timeout = kStreamConnectTimeout});
    if (!client) return fail(fmt::format("client kurulamadi: {}", client.error().message()));

    http::Request request;
    request.url = base + kStreamPath;
    request.headers.push_back({"Accept", "text/event-stream"});
    request.bearer_token = token;

    StreamLines lines(trigger);
    http::StreamHandlers handlers;
    // A head outside 2xx is refused here, so an error page is not fed to the line reader. Its
    // status is sorted out below.
    handlers.on_head = [](const http::Response& head) { return head.is_success(); };
    handlers.on_chunk = [&lines](std::string_view chunk) { lines.feed(chunk); };
    // The idle time is measured with the clock passed in, the same one the loops sleep on.
    handlers.now = [&clock] { return clock.steady_now(); };
    handlers.idle = kStreamIdle;
    handlers.stop = stop;

    auto streamed = client->stream(request, handlers);
    if (!streamed) return fail(fmt::format("baglanti hatasi: {}", streamed.error().message()));
    // Tested before the status, so that a stop is not reported as a failure whatever the head
    // holds by then.
    if (streamed->end == http::StreamEnd::stopped) return {};
    const long status = streamed->head.status;
    if (status == 401 || status == 403) {
        return fail(fmt::format("sse yetki hatasi ({}) — token gecersiz, config degisene dek bekleniyor", status));
    }
    if (!streamed->head.is_success()) {
        return fail(fmt::format("sse durum kodu: {} {}", status, http::reason_phrase(status)));
    }
    if (streamed->read_error) return fail(fmt::format("okuma hatasi: {}", streamed->read_error->message()));
    return {};
}

void sync_tick(Trigger& trigger, const ConfigSource& config, const PassRunner& pass, Clock& clock,
               const StopToken& stop) {
    while (trigger.wait(stop)) {
        if (!clock.sleep_for(kTickDelay, stop)) return;
        // Asked for after the delay, so the pass runs with the configuration as it stands at its
        // start.
        const auto current = config ? config() : std::nullopt;
        // The firing is used up without a pass, and the loop waits for the next one.
        if (!current || !cloud_configured(*current)) continue;
        pass(*current);
    }
}

void sse_client(Trigger& trigger, const ConfigSource& config, Clock& clock, const StopToken& stop) {
    // Starts at 10 s, twice the pause after a clean end, and is capped at 60 s.
    Backoff backoff(kStreamBackoffStart * 2, kStreamBackoffMax);
    while (!stop.stop_requested()) {
        // Read anew each round, so a changed address or token takes effect with the next
        // connection. A stream already open keeps the old ones until it ends.
        const auto current = config ? config() : std::nullopt;
        if (!current || !stream_usable(*current)) {
            if (!clock.sleep_for(kStreamConfigCheck, stop)) return;
            continue;
        }
        std::chrono::seconds wait = kStreamBackoffStart;
        if (auto ended = stream_once(*current, trigger, clock, stop); !ended) {
            log::warn(kLogTarget, "pos sse baglanti hatasi: {}", ended.error().message());
            wait = std::chrono::duration_cast<std::chrono::seconds>(backoff.next());
        } else {
            // A clean end forgets earlier failures, so the next failure waits 10 s again.
            backoff.reset();
        }
        if (!clock.sleep_for(wait, stop)) return;
    }
}

}  // namespace tavolin::sync
