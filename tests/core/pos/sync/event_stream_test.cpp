/*
 * Checks the client side of a server-sent event stream in two layers. The StreamLines cases feed
 * raw chunks to the line splitter and judge it by whether its trigger holds a permit. The
 * EventStreamTest cases run sse_client, and sync_tick where passes matter, on their own threads
 * against a fake cloud on loopback; a received event sets the shared trigger, which the tick turns
 * into a pass recorded with its test-clock time. Waits run on the test clock, so a case waits
 * until the thread is asleep on it before it advances, since an advance made earlier would not
 * count towards that sleep.
 */
#include "core/pos/sync/event_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/pos/store/log_capture.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::sync {
namespace {

using namespace std::chrono_literals;
using test::Answer;

// True when the trigger holds a permit; takes it.
bool fired(Trigger& trigger) {
    // A zero wait turns the blocking call into a poll, and the throwaway clock spares the caller
    // from supplying one.
    FakeClock clock;
    return trigger.wait_for(0s, clock, StopToken{});
}

TEST(StreamLinesTest, OnlyTheExactEventLineFires) {
    struct Case {
        const char* text;
        bool fires;
    };
    // Blanks and tabs around the value and a CR before the LF are tolerated. The field name must
    // start the line in lower case and the value must match in full, so "pos_event2" does not fire
    // although it begins with the right text.
    const Case cases[] = {
        {"event: pos_event\n", true},      {"event:pos_event\n", true},    {"event:pos_event\r\n", true},
        {"event:  pos_event  \t\n", true}, {"event: pos_event2\n", false}, {"EVENT: pos_event\n", false},
        {" event: pos_event\n", false},    {"data: pos_event\n", false},   {": pos_event\n", false},
        {"event: other\n", false},         {"event: pos_event", false},  // not a line yet
    };
    for (const Case& c : cases) {
        // A fresh trigger for each row, so a permit left by one row cannot satisfy the next.
        Trigger trigger;
        StreamLines lines(trigger);
        lines.feed(c.text);
        EXPECT_EQ(fired(trigger), c.fires) << c.text;
    }
}

TEST(StreamLinesTest, ALineSplitAcrossChunksFiresOnceItEnds) {
    Trigger trigger;
    StreamLines lines(trigger);
    // The chunk borders fall inside the field name, inside the value and between CR and LF, so the
    // splitter has to carry a partial line from one feed to the next.
    lines.feed("data: x\nev");
    lines.feed("ent: pos_");
    EXPECT_FALSE(fired(trigger));
    lines.feed("event\r");
    EXPECT_FALSE(fired(trigger));
    // The LF at the front of this chunk ends the event line; the CR before it did not. The chunk
    // ends with a newline as well, so nothing may stay buffered afterwards.
    lines.feed("\ndata: {}\n\n");
    EXPECT_TRUE(fired(trigger));
    EXPECT_EQ(lines.buffered(), 0u);
}

TEST(StreamLinesTest, AnOverlongLineIsDroppedAndTheStreamGoesOn) {
    Trigger trigger;
    StreamLines lines(trigger);
    // Kept whole, this line would name the event once trimmed.
    lines.feed("event: pos_event");
    // The line grows to 16 + 70 * 1024 = 71,696 bytes without a newline. The buffer bound has to
    // hold while the line is still open, not just once it ends.
    for (int i = 0; i < 70; ++i) lines.feed(std::string(1024, ' '));
    EXPECT_LE(lines.buffered(), kStreamLineLimit);
    // This newline ends the dropped line. The start that was once buffered must not be judged as a
    // line of its own, and the next line has to begin clean.
    lines.feed("\n");
    EXPECT_FALSE(fired(trigger));
    lines.feed("event: pos_event\n");
    EXPECT_TRUE(fired(trigger));
}

TEST(StreamLinesTest, InvalidBytesAreReplacedNotFatal) {
    Trigger trigger;
    StreamLines lines(trigger);
    // The bytes 0xff and 0xfe never occur in UTF-8, so this line cannot be decoded as it stands;
    // the line after it must still be recognised.
    lines.feed("data: \xff\xfe\n");
    lines.feed("event: pos_event\n");
    EXPECT_TRUE(fired(trigger));
}

// The stream against the fake cloud on loopback, on a test clock.
class EventStreamTest : public ::testing::Test {
public:
    // The base address is known only once the server runs, so the configuration is built here.
    // Cases that need another answer or configuration change it before they call start_stream.
    void SetUp() override {
        base = cloud.start();
        ASSERT_FALSE(base.empty());
        config = config::default_config();
        config.api_base = base;
        config.device_token = "device-token";
        cloud.script("GET", kStreamPath, Answer::event_stream());
    }
    void TearDown() override {
        // Assigning an empty jthread requests a stop and joins the old thread. Both loops have
        // therefore ended before the server they talk to is stopped.
        stream_task = {};
        tick_task = {};
        cloud.stop();
    }

    // The returned function runs on the stream and tick threads, hence the lock. It hands out a
    // copy, so a later change to config does not reach a caller halfway through its work. Once a
    // thread is running, a case must hold the same mutex to change loaded or config.
    ConfigSource source() {
        return [this]() -> std::optional<config::Config> {
            std::lock_guard lock(mutex);
            ++config_reads;
            return loaded ? std::optional(config) : std::nullopt;
        };
    }
    void start_stream() {
        // The jthread passes its own stop token to the lambda, so request_stop on stream_task is
        // what ends sse_client.
        stream_task = std::jthread([this](std::stop_token stop) { sse_client(trigger, source(), clock, stop); });
    }
    void start_tick() {
        tick_task = std::jthread([this](std::stop_token stop) {
            sync_tick(
                trigger, source(),
                [this](const config::Config&) {
                    // The time is stored under the mutex before the notification, so a woken
                    // waiter finds the pass already counted.
                    std::lock_guard lock(mutex);
                    pass_times.push_back(clock.steady_now());
                    passes_changed.notify_all();
                },
                clock, stop);
        });
    }
    std::size_t passes() {
        std::lock_guard lock(mutex);
        return pass_times.size();
    }
    bool wait_for_passes(std::size_t n) {
        std::unique_lock lock(mutex);
        // The five seconds are wall time and only limit how long a hanging case takes. The
        // predicate is checked before waiting, so passes made before the call count too.
        return passes_changed.wait_for(lock, 5s, [&] { return pass_times.size() >= n; });
    }
    std::size_t stream_requests() { return cloud.count("GET", kStreamPath); }

    test::FakeCloud cloud;
    std::string base;
    FakeClock clock;
    Trigger trigger;
    // Guards pass_times, loaded, config and config_reads, which the background threads share with
    // the test body.
    std::mutex mutex;
    std::condition_variable passes_changed;
    std::vector<Clock::SteadyTime> pass_times;
    config::Config config;
    bool loaded = true;
    int config_reads = 0;
    store::testing::LogCapture log;
    // Members are destroyed in reverse order, so with the threads declared last they are joined
    // before the clock, trigger and mutex they use disappear.
    std::jthread stream_task;
    std::jthread tick_task;
};

TEST_F(EventStreamTest, OneEventGivesOnePassTwoSecondsLater) {
    start_tick();
    start_stream();
    ASSERT_TRUE(cloud.wait_for_streams(kStreamPath, 1, 5s));
    // The test clock stands still until the first advance, so the later difference is exactly the
    // delay between event and pass.
    const auto sent_at = clock.steady_now();
    cloud.push_event(kStreamPath, test::sse_event("pos_event", "{}"));
    // The sleeper is the tick's pause between firing and pass; an open stream does not count as
    // one.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(1s);
    EXPECT_EQ(passes(), 0u);
    clock.advance(1s);
    ASSERT_TRUE(wait_for_passes(1));
    EXPECT_EQ(pass_times[0] - sent_at, 2s);
    // Ten more seconds of test time and 100 ms of wall time give an unwanted second pass the
    // chance to show up.
    clock.advance(10s);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(passes(), 1u);
}

TEST_F(EventStreamTest, TenQuickEventsGiveTwoPasses) {
    start_tick();
    start_stream();
    ASSERT_TRUE(cloud.wait_for_streams(kStreamPath, 1, 5s));
    cloud.push_event(kStreamPath, test::sse_event("pos_event", "{}"));
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // The first event has already started the two-second pause. These nine arrive during it and
    // merge into a single permit, which gives one further pass instead of nine.
    for (int i = 0; i < 9; ++i) cloud.push_event(kStreamPath, test::sse_event("pos_event", "{}"));
    // The nine are on the wire; loopback delivers them well within this.
    std::this_thread::sleep_for(300ms);
    clock.advance(2s);
    ASSERT_TRUE(wait_for_passes(1));
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(2s);
    ASSERT_TRUE(wait_for_passes(2));
    // With the first event at 0 s the passes run at 2 s and 4 s, so the merged events wait a full
    // pause of their own.
    EXPECT_EQ(pass_times[1] - pass_times[0], 2s);
    clock.advance(10s);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(passes(), 2u);
}

TEST_F(EventStreamTest, AFiringWithoutAConfigurationRunsNoPass) {
    loaded = false;
    start_tick();
    trigger.notify();
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(2s);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(passes(), 0u);
    {
        std::lock_guard lock(mutex);
        loaded = true;
        // A token made of blanks counts as no token, so this firing is dropped like the one
        // without a configuration.
        config.device_token = "  ";
    }
    trigger.notify();
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(2s);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(passes(), 0u);
}

TEST_F(EventStreamTest, TheRequestCarriesTheStreamHeadersAndASingleSlash) {
    // Three trailing slashes must be cut before the path is appended, as the wait below looks for
    // a stream at exactly kStreamPath.
    config.api_base = base + "///";
    start_stream();
    ASSERT_TRUE(cloud.wait_for_streams(kStreamPath, 1, 5s));
    const auto request = cloud.last("GET", kStreamPath);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("Accept"), "text/event-stream");
    EXPECT_EQ(request->header("User-Agent"), kStreamUserAgent);
    EXPECT_EQ(request->header("Authorization"), "Bearer device-token");
}

TEST_F(EventStreamTest, ACleanCloseReconnectsAfterFiveSeconds) {
    start_stream();
    ASSERT_TRUE(cloud.wait_for_streams(kStreamPath, 1, 5s));
    cloud.close_streams(kStreamPath);
    // After a clean close the client sleeps before it reconnects. At 4 s it must still be the same
    // sleep with one request made; the fifth second brings the second request.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(4s);
    EXPECT_EQ(clock.sleepers(), 1u);
    EXPECT_EQ(stream_requests(), 1u);
    clock.advance(1s);
    ASSERT_TRUE(cloud.wait_for_requests("GET", kStreamPath, 2, 5s));
    EXPECT_FALSE(log.has("pos sse baglanti hatasi"));
}

TEST_F(EventStreamTest, FailuresBackOffTenTwentyFortySixtySixty) {
    cloud.script("GET", kStreamPath, Answer::json(500, {{"error", "x"}}));
    start_stream();
    std::size_t seen = 1;
    // The wait doubles from 10 s and is capped at 60 s, where 80 s would follow 40 s. Each round
    // stops one second short, checks that the client still sleeps and has sent nothing, then
    // crosses the border.
    for (const auto wait : {10s, 20s, 40s, 60s, 60s}) {
        ASSERT_TRUE(cloud.wait_for_requests("GET", kStreamPath, seen, 5s));
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(wait - 1s);
        EXPECT_EQ(clock.sleepers(), 1u) << wait.count();
        EXPECT_EQ(stream_requests(), seen) << wait.count();
        clock.advance(1s);
        ++seen;
    }
    ASSERT_TRUE(cloud.wait_for_requests("GET", kStreamPath, seen, 5s));
    EXPECT_TRUE(log.has("pos sse baglanti hatasi: sse durum kodu: 500 Internal Server Error"));
}

TEST_F(EventStreamTest, ARefusedTokenHasItsOwnTextAndASuccessResetsTheBackOff) {
    // The answers are used in turn. The two refusals count as first and second failure, so the
    // waits are 10 s and 20 s, and the third request opens a stream.
    cloud.script("GET", kStreamPath, {Answer::json(401, {}), Answer::json(403, {}), Answer::event_stream()});
    start_stream();
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(10s);
    ASSERT_TRUE(cloud.wait_for_requests("GET", kStreamPath, 2, 5s));
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(20s);
    ASSERT_TRUE(cloud.wait_for_streams(kStreamPath, 1, 5s));
    EXPECT_TRUE(
        log.has("pos sse baglanti hatasi: sse yetki hatasi (401) — token gecersiz, config degisene dek bekleniyor"));
    EXPECT_TRUE(log.has("sse yetki hatasi (403)"));
    cloud.close_streams(kStreamPath);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // Five seconds is the pause after a clean close; a back-off carried on from the two refusals
    // would have asked for 40 s.
    clock.advance(5s);
    ASSERT_TRUE(cloud.wait_for_requests("GET", kStreamPath, 4, 5s));
}

TEST_F(EventStreamTest, ASilentStreamEndsAfterAMinuteWithoutAWarning) {
    start_stream();
    ASSERT_TRUE(cloud.wait_for_streams(kStreamPath, 1, 5s));
    // Wall time for the client to settle into reading, so that its silent minute is counted from
    // before the jump of the test clock.
    std::this_thread::sleep_for(200ms);
    clock.advance(59s);
    std::this_thread::sleep_for(300ms);
    // The client sleeps on the clock only after it has left the stream, so no sleeper at 59 s
    // means that the stream is still open.
    EXPECT_EQ(clock.sleepers(), 0u);
    clock.advance(1s);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(5s);
    ASSERT_TRUE(cloud.wait_for_requests("GET", kStreamPath, 2, 5s));
    EXPECT_FALSE(log.has("pos sse baglanti hatasi"));
}

TEST_F(EventStreamTest, WithoutAConfigurationItOnlyLooksAgainEveryFifteenSeconds) {
    loaded = false;
    start_stream();
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(14s);
    EXPECT_EQ(clock.sleepers(), 1u);
    clock.advance(1s);
    // Sleeping again proves that the second look is over, so the count is settled at two: one at
    // the start and one at 15 s.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(config_reads, 2);
    }
    EXPECT_EQ(cloud.requests().size(), 0u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(EventStreamTest, AnApiBaseOfSlashesIsNotConfigured) {
    // Cutting the slashes leaves an empty base. Unlike a missing configuration, which is silent
    // and looked at again after 15 s, this is logged and waits as a failure does.
    config.api_base = "///";
    start_stream();
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_TRUE(log.has("pos sse baglanti hatasi: yapilandirilmamis"));
    clock.advance(9s);
    EXPECT_EQ(clock.sleepers(), 1u);
    EXPECT_EQ(cloud.requests().size(), 0u);
}

TEST_F(EventStreamTest, AnOverlongLineOnTheWireIsDroppedAndTheNextEventFires) {
    start_stream();
    ASSERT_TRUE(cloud.wait_for_streams(kStreamPath, 1, 5s));
    cloud.push_event(kStreamPath, "data: " + std::string(70 * 1024, 'x') + "\n");
    cloud.push_event(kStreamPath, test::sse_event("pos_event", "{}"));
    // The fixture's clock never moves here, so a timeout on it would never run out; the system
    // clock gives the wait a real limit. No tick is started, which leaves the permit for the test
    // itself.
    SystemClock wall;
    EXPECT_TRUE(trigger.wait_for(5s, wall, StopToken{}));
}

TEST_F(EventStreamTest, AStopEndsAnOpenStreamAtOnce) {
    start_stream();
    ASSERT_TRUE(cloud.wait_for_streams(kStreamPath, 1, 5s));
    // Measured in wall time, as the test clock stands still. The stop has to break into a read
    // that has no data to return.
    const auto begun = std::chrono::steady_clock::now();
    stream_task.request_stop();
    stream_task.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s);
}

}  // namespace
}  // namespace tavolin::sync
