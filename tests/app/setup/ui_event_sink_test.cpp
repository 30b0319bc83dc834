/*
 * Checks that each agent report given to a UiEventSink leaves the App as one named JSON event.
 * Both tests build a Runtime, an App on it and a sink on that App, then set an emitter on the App
 * that records or counts what arrives. The emitter may be missing, replaced or throwing while the
 * same sink stays in use, and reports may come from many threads at once.
 */
#include "app/setup/ui_event_sink.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavolin::app {
namespace {

// The emitter writes here under the lock. The test reads the events right after its four calls
// without waiting, so it relies on the emitter having run before each call returns.
struct Seen {
    std::mutex mu;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
};

TEST(UiEventSink, EachReportBecomesOneNamedEventWithItsMembers) {
    Runtime runtime;
    App app(runtime);
    Seen seen;
    app.set_event_emitter([&](std::string_view event, const nlohmann::ordered_json& payload) {
        std::lock_guard lock(seen.mu);
        seen.events.emplace_back(std::string(event), payload);
    });
    const UiEventSink sink(app);
    agent::AgentStatus paused;
    // A bare date is midnight UTC, hence the T00:00:00Z in the expected text.
    paused.state = agent::AgentState::paused(SysTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1)));
    sink.status_changed(paused);
    sink.job_received(-42, "receipt", "kasa");
    sink.job_printed(7, 0);
    sink.job_failed(8, "Kağıt bitti\nyeniden deneyin");

    ASSERT_EQ(seen.events.size(), 4u);
    EXPECT_EQ(seen.events[0].first, "agent:status-changed");
    // Comparing the dumped text also fixes the member order, and that unset fields are sent as
    // null or false rather than left out.
    EXPECT_EQ(seen.events[0].second.dump(),
              R"({"state":{"state":"paused","since":"2026-03-01T00:00:00Z"},"api_connected":false,"last_poll_at":null,)"
              R"("last_poll_error":null,"printer_ready":false,"last_printer_error":null,"has_config":false})");
    EXPECT_EQ(seen.events[1].first, "agent:job-received");
    EXPECT_EQ(seen.events[1].second.dump(), R"({"id":-42,"type":"receipt","target":"kasa"})");
    EXPECT_EQ(seen.events[2].first, "agent:job-printed");
    EXPECT_EQ(seen.events[2].second.dump(), R"({"id":7,"duration_ms":0})");
    EXPECT_EQ(seen.events[3].first, "agent:job-failed");
    EXPECT_EQ(seen.events[3].second["error"], "Kağıt bitti\nyeniden deneyin");
    runtime.stop();
}

TEST(UiEventSink, ReportsGoOnWithoutListenersFromManyThreadsAndDropWhatCannotBeSent) {
    Runtime runtime;
    App app(runtime);
    const UiEventSink sink(app);
    sink.job_printed(1, 5);  // nobody listening yet

    // A payload the event stream cannot serialise (not UTF-8) is dropped; the agent goes on.
    app.set_event_emitter([](std::string_view, const nlohmann::json& payload) { (void)payload.dump(); });
    // The byte 0xff cannot occur in UTF-8, so dump() throws inside the emitter; the sink has to
    // keep that exception from its caller.
    EXPECT_NO_THROW(sink.job_failed(2, std::string("\xff\xfe")));

    // Atomic because the eight threads below run the emitter at the same time.
    std::atomic<int> delivered = 0;
    app.set_event_emitter([&](std::string_view, const nlohmann::json&) { ++delivered; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&sink, t] {
            // Distinct ids per thread: thread 3 sends 3000 to 3099.
            for (int i = 0; i < 100; ++i) sink.job_received(t * 1000 + i, "receipt", "kasa");
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(delivered.load(), 800);
    runtime.stop();
}

}  // namespace
}  // namespace tavolin::app
