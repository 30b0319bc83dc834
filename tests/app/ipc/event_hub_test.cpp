/*
 * Pins the rules between a hub and its streams. An event emitted once is queued as event-stream
 * text on every open stream, and each reader takes its own queue with next, which answers frames,
 * idle or closed. The queue is bounded, so a reader that falls behind is cut off and emit need not
 * wait for it.
 */
#include "app/ipc/event_hub.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;

// The zero wait returns only what is queued already; an idle stream gives an empty string.
std::string take(EventStream& stream) {
    std::string out;
    stream.next(out, 0ms);
    return out;
}

TEST(EventHub, SendsEachEventToEveryStreamAsOneFrame) {
    EventHub hub;
    auto a = hub.subscribe();
    auto b = hub.subscribe();
    hub.emit("agent:status-changed", {{"running", true}, {"note", "a\nb"}});
    // Members keep the order they were written in.
    const std::string frame = "event: agent:status-changed\ndata: {\"running\":true,\"note\":\"a\\nb\"}\n\n";
    EXPECT_EQ(take(*a), frame);
    EXPECT_EQ(take(*b), frame);
}

TEST(EventHub, StreamWaitsForTheNextEventOrReportsIdle) {
    EventHub hub;
    auto stream = hub.subscribe();
    std::string out;
    EXPECT_EQ(stream->next(out, 1ms), EventStream::Next::idle);
    hub.emit("x", 1);
    hub.emit("y", 2);
    EXPECT_EQ(stream->next(out, 1ms), EventStream::Next::frames);
    EXPECT_EQ(out, "event: x\ndata: 1\n\nevent: y\ndata: 2\n\n");
}

TEST(EventHub, SlowStreamIsClosedAfterItsQueuedFramesInsteadOfBlockingEmit) {
    // Room for two frames per stream: slow keeps 0 and 1 and overflows at 2, while fast is emptied
    // after each of the first two and has room for the third.
    EventHub hub(2);
    auto slow = hub.subscribe();
    auto fast = hub.subscribe();
    for (int i = 0; i < 3; ++i) {
        hub.emit("n", i);
        if (i < 2) take(*fast);
    }
    std::string out;
    EXPECT_EQ(slow->next(out, 0ms), EventStream::Next::frames);
    EXPECT_EQ(out, "event: n\ndata: 0\n\nevent: n\ndata: 1\n\n");
    EXPECT_EQ(slow->next(out, 0ms), EventStream::Next::closed);
    EXPECT_EQ(take(*fast), "event: n\ndata: 2\n\n");
    EXPECT_EQ(hub.subscriber_count(), 1u);
}

TEST(EventHub, DropsStreamsNobodyHoldsOrThatWereClosed) {
    EventHub hub;
    auto kept = hub.subscribe();
    auto closed = hub.subscribe();
    hub.subscribe();  // released at once
    closed->close();
    EXPECT_EQ(hub.subscriber_count(), 1u);
    hub.emit("x", nullptr);
    EXPECT_EQ(take(*kept), "event: x\ndata: null\n\n");
    std::string out;
    EXPECT_EQ(closed->next(out, 0ms), EventStream::Next::closed);
}

TEST(EventHub, RefusesNamesThatWouldBreakTheFrameAndSurvivesInvalidUtf8) {
    EventHub hub;
    auto stream = hub.subscribe();
    // A line feed would begin a forged data line, and a carriage return also ends a line in this
    // format.
    hub.emit("x\ndata: forged", 1);
    hub.emit("x\r", 1);
    EXPECT_EQ(take(*stream), "");
    // The byte FF is never valid in UTF-8 and arrives as the replacement character U+FFFD.
    hub.emit("t", std::string("\xff"));
    EXPECT_EQ(take(*stream), "event: t\ndata: \"\xEF\xBF\xBD\"\n\n");
}

}  // namespace
}  // namespace tavolin::app
