#pragma once

// The cloud's own road to a sync pass: a server-sent-event stream whose `pos_event` fires the sync trigger, and
// the tick that turns firings into passes, two seconds later and one at a time.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/trigger.hpp"
#include "core/util/error.hpp"

namespace tavolin::sync {

inline constexpr std::chrono::seconds kTickDelay{2};
inline constexpr std::chrono::seconds kStreamConfigCheck{15};
inline constexpr std::chrono::seconds kStreamConnectTimeout{10};
inline constexpr std::chrono::seconds kStreamIdle{60};
inline constexpr std::chrono::seconds kStreamBackoffStart{5};
inline constexpr std::chrono::seconds kStreamBackoffMax{60};
inline constexpr std::size_t kStreamLineLimit = 65'536;
inline constexpr const char* kStreamPath = "/api/v1/pos/stream";
inline constexpr const char* kStreamUserAgent = "TavolinDozadid-SSE/1.0";

// The configuration as it stands when asked: none until one is loaded.
using ConfigSource = std::function<std::optional<config::Config>()>;
// Runs one pass of the sync cycle and waits for it; its outcome is its own affair.
using PassRunner = std::function<void(const config::Config&)>;

// Splits the stream into lines and fires on each `event: pos_event` line. Chunks are decoded one by one; a line
// that outgrows the limit is dropped, and the stream goes on.
class StreamLines {
public:
    explicit StreamLines(Trigger& trigger) : trigger_(trigger) {}
    void feed(std::string_view chunk);
    [[nodiscard]] std::size_t buffered() const { return buffer_.size(); }

private:
    Trigger& trigger_;
    std::string buffer_;
};

// True for a line (its end trimmed) that names the event exactly: "event:" and, after trimming, "pos_event".
bool is_pos_event_line(std::string_view line);

// One connection, read until its end; success for a clean end (the body ended, or a minute without a chunk, or a
// stop), else the reason.
Status stream_once(const config::Config& config, Trigger& trigger, Clock& clock, const StopToken& stop);

// Forever, until stopped: wait for the trigger, two seconds, then one pass when the configuration is paired.
void sync_tick(Trigger& trigger, const ConfigSource& config, const PassRunner& pass, Clock& clock,
               const StopToken& stop);

// Forever, until stopped: keep the event stream open, backing off 5 s after a clean end and 10 to 60 s after
// failures; without a usable configuration, look again every 15 s.
void sse_client(Trigger& trigger, const ConfigSource& config, Clock& clock, const StopToken& stop);

}  // namespace tavolin::sync
