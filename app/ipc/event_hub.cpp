/*
 * Fans events out as server-sent-event text to the subscribed streams. emit() builds a frame once
 * and pushes it into each live stream's bounded queue, which a reader drains with next(). The hub
 * holds weak pointers only, so a reader unsubscribes by closing or releasing its stream.
 */
#include "app/ipc/event_hub.hpp"

#include <algorithm>

#include "core/util/json.hpp"

namespace tavolin::app {

EventStream::Next EventStream::next(std::string& out, std::chrono::milliseconds idle) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, idle, [&] { return !queue_.empty() || closed_; });
    // Closed is reported only once the queue is empty, so frames queued before the close still go
    // out first.
    if (queue_.empty()) return closed_ ? Next::closed : Next::idle;
    for (auto& frame : queue_) out += frame;
    queue_.clear();
    return Next::frames;
}

void EventStream::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        if (ready_) ready_();
    }
    cv_.notify_all();
}

// The callback runs with mu_ held, so it must not call back into this stream. In return, a
// replaced callback is no longer running once this returns.
void EventStream::on_ready(std::function<void()> ready) {
    std::lock_guard lock(mu_);
    ready_ = std::move(ready);
}

bool EventStream::is_closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

bool EventStream::push(const std::string& frame) {
    bool kept = false;
    {
        std::lock_guard lock(mu_);
        if (closed_) return false;
        // With a limit of 2, the third unread frame is dropped and closes the stream.
        if (queue_.size() >= queue_limit_) {
            // What is queued is still delivered; the reader then sees the end and reconnects.
            closed_ = true;
        } else {
            queue_.push_back(frame);
            kept = true;
        }
        if (ready_) ready_();
    }
    cv_.notify_all();
    return kept;
}

void EventHub::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    // A line break in the name would end the event line early and start another field.
    if (event.find_first_of("\r\n") != std::string_view::npos) return;
    std::string frame = "event: ";
    frame += event;
    frame += "\ndata: ";
    // Compact JSON escapes every control character, so the data stays on one line; invalid UTF-8 in a
    // text is replaced rather than thrown at the caller.
    frame += json::write_ordered(payload);
    frame += "\n\n";

    // Held across all pushes, so concurrent emits reach every stream in the same order.
    std::lock_guard lock(mu_);
    for (auto& weak : streams_) {
        if (auto stream = weak.lock()) stream->push(frame);
    }
    // Also removes streams that the pushes above have just closed.
    prune_locked();
}

std::shared_ptr<EventStream> EventHub::subscribe() {
    auto stream = std::make_shared<EventStream>(queue_limit_);
    std::lock_guard lock(mu_);
    prune_locked();
    streams_.push_back(stream);
    return stream;
}

std::size_t EventHub::subscriber_count() const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count_if(streams_.begin(), streams_.end(), [](const auto& weak) {
        auto stream = weak.lock();
        return stream && !stream->is_closed();
    }));
}

void EventHub::prune_locked() {
    std::erase_if(streams_, [](const auto& weak) {
        auto stream = weak.lock();
        return !stream || stream->is_closed();
    });
}

}  // namespace tavolin::app
