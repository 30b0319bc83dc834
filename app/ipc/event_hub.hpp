#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::app {

// One connected event stream: the frames emitted since it last took some, up to a bound.
class EventStream {
public:
    enum class Next { frames, idle, closed };

    explicit EventStream(std::size_t queue_limit) : queue_limit_(queue_limit) {}

    // Moves every queued frame into `out` (appended), waiting up to `idle` for the first one.
    // `closed` once the stream was closed and its queue is empty.
    Next next(std::string& out, std::chrono::milliseconds idle);
    void close();
    [[nodiscard]] bool is_closed() const;
    // Called after each frame pushed and on close, under the stream's lock (so it must not call back into the
    // stream); a reader that does not wait in next() learns from it that there is something to take.
    // Empty: no call. Once it is replaced, the old one is never called again.
    void on_ready(std::function<void()> ready);

private:
    friend class EventHub;
    // False when the stream is closed, or was just closed because its reader fell too far behind.
    bool push(const std::string& frame);

    const std::size_t queue_limit_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    bool closed_ = false;
    std::function<void()> ready_;
};

// Fans program events out to every connected stream. `emit` never waits for a reader: a stream whose
// queue is full is closed instead, so its client reconnects rather than silently missing events.
class EventHub {
public:
    static constexpr std::size_t default_queue_limit = 256;

    explicit EventHub(std::size_t queue_limit = default_queue_limit) : queue_limit_(queue_limit) {}

    // Sends `event: <name>` with the payload as compact JSON, members in their written order. A name with a
    // line break would end the frame early and is not sent.
    void emit(std::string_view event, const nlohmann::ordered_json& payload);

    // The stream stays subscribed while someone holds it and it is open.
    std::shared_ptr<EventStream> subscribe();

    [[nodiscard]] std::size_t subscriber_count() const;

private:
    void prune_locked();

    const std::size_t queue_limit_;
    mutable std::mutex mu_;
    std::vector<std::weak_ptr<EventStream>> streams_;
};

}  // namespace tavolin::app
