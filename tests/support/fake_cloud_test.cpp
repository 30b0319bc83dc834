/*
 * Runs a FakeCloud on the loopback interface and drives it with real httplib clients, so that
 * scripted answers, the request log, delays, dropped connections and event streams are checked
 * over a true connection. The fixture starts a server before a test body runs, and a test then
 * scripts routes, sends requests and compares what the client saw with what the log kept. Tests
 * that involve a second thread first wait for the server to have seen the request or opened the
 * stream, and only then stop, push or close. Time checks use wide upper bounds, so they tell a
 * prompt return from a waited-out delay without depending on exact timing.
 */
#include "tests/support/fake_cloud.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavolin::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class FakeCloudTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so scripts and log entries do not
    // carry over. A fatal failure here keeps the test body from running against an empty URL.
    void SetUp() override {
        url_ = cloud_.start();
        ASSERT_FALSE(url_.empty());
    }

    // Returns a new client on each call, so `client().Get(...)` uses a connection of its own,
    // while a test that keeps the result in `cli` sends its requests through one client. The read
    // timeout must exceed a scripted delay unless the time-out is what the test is after.
    httplib::Client client(std::chrono::milliseconds read_timeout = 2s) const {
        httplib::Client c(url_);
        c.set_connection_timeout(1s);
        c.set_read_timeout(read_timeout);
        return c;
    }

    FakeCloud cloud_;
    // The address of the first start(). It is not refreshed after a restart, so a test that starts
    // the server again has to use the newly returned URL.
    std::string url_;
};

TEST_F(FakeCloudTest, BaseUrlNamesTheLoopbackPort) {
    EXPECT_GT(cloud_.port(), 0);
    EXPECT_EQ(url_, "http://127.0.0.1:" + std::to_string(cloud_.port()));
    EXPECT_EQ(cloud_.base_url(), url_);
}

TEST_F(FakeCloudTest, ScriptedStatusBodyAndHeadersReachTheClient) {
    // 201 rather than 200, since 200 is the default of Answer and would not show that the scripted
    // status was passed on.
    cloud_.script("GET", "/api/v1/pos/menu",
                  Answer::json(201, {{"items", 3}}).with_header("X-Request-Id", "r-17").with_header("ETag", "\"v2\""));
    auto res = client().Get("/api/v1/pos/menu");
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(nlohmann::json::parse(res->body), (nlohmann::json{{"items", 3}}));
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res->get_header_value("X-Request-Id"), "r-17");
    EXPECT_EQ(res->get_header_value("ETag"), "\"v2\"");

    // In UTF-8 the dotless i takes two bytes, so the body is 8 bytes for 7 characters; a length
    // counted in characters would cut it short.
    cloud_.script("GET", "/plain", Answer::text(503, "bakımda", "text/plain; charset=utf-8"));
    auto plain = client().Get("/plain");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->status, 503);
    EXPECT_EQ(plain->body, "bakımda");
    EXPECT_EQ(plain->get_header_value("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(FakeCloudTest, EveryMethodIsAnsweredByItsOwnScriptAndLogged) {
    struct Case {
        std::string method;
        int status;
    };
    // The statuses all differ, so an answer taken from another method's script shows up as a wrong
    // number.
    const std::vector<Case> cases = {{"GET", 200}, {"POST", 201}, {"PUT", 202}, {"PATCH", 203}, {"DELETE", 204}};
    for (const auto& c : cases) cloud_.script(c.method, "/api/v1/thing", Answer::json(c.status, {{"m", c.method}}));

    auto cli = client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        httplib::Request req;
        req.method = c.method;
        req.path = "/api/v1/thing";
        // The GET request keeps an empty body, and the comparison with the log below then expects
        // an empty string for it.
        if (c.method != "GET") {
            req.body = R"({"from":")" + c.method + R"("})";
            req.set_header("Content-Type", "application/json");
        }
        auto res = cli.send(req);
        ASSERT_TRUE(res) << res.error();
        EXPECT_EQ(res->status, c.status);
        auto logged = cloud_.last(c.method, "/api/v1/thing");
        ASSERT_TRUE(logged.has_value());
        EXPECT_EQ(logged->body, req.body);
    }
    EXPECT_EQ(cloud_.requests().size(), cases.size());
}

TEST_F(FakeCloudTest, AnswersAreTakenInOrderAndTheLastOneStays) {
    cloud_.script("POST", "/api/v1/pos/orders",
                  {Answer::json(500, {}), Answer::json(503, {}), Answer::json(200, {{"ok", true}})});
    auto cli = client();
    std::vector<int> statuses;
    // Five requests meet three answers: the first two use up 500 and 503, and the remaining three
    // all get the 200 at the end of the list.
    for (int i = 0; i < 5; ++i) {
        auto res = cli.Post("/api/v1/pos/orders", "{}", "application/json");
        ASSERT_TRUE(res) << res.error();
        statuses.push_back(res->status);
    }
    EXPECT_EQ(statuses, (std::vector<int>{500, 503, 200, 200, 200}));

    // A new script replaces the old one, queue and all.
    cloud_.script("POST", "/api/v1/pos/orders", Answer::json(409, {}));
    EXPECT_EQ(cli.Post("/api/v1/pos/orders", "{}", "application/json")->status, 409);
}

TEST_F(FakeCloudTest, UnscriptedRoutesAnswer404WithJson) {
    cloud_.script("GET", "/known", Answer::json(200, {}));
    auto cli = client();
    struct Case {
        std::string method;
        std::string path;
    };
    // Same path, other method; other path; a path that merely starts like a scripted one.
    for (const auto& c : std::vector<Case>{{"POST", "/known"}, {"GET", "/unknown"}, {"GET", "/known/more"}}) {
        SCOPED_TRACE(c.method + " " + c.path);
        httplib::Request req;
        req.method = c.method;
        req.path = c.path;
        auto res = cli.send(req);
        ASSERT_TRUE(res) << res.error();
        EXPECT_EQ(res->status, 404);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        // With exceptions turned off, a body that is not JSON gives a discarded value, which fails
        // the next check instead of throwing out of the test.
        auto body = nlohmann::json::parse(res->body, nullptr, false);
        ASSERT_FALSE(body.is_discarded());
        EXPECT_EQ(body.value("path", ""), c.path);
    }

    // The empty list is spelled out with its type because a bare {} would fit both overloads of
    // script(), as no answers or as one default Answer.
    cloud_.script("GET", "/known", std::vector<Answer>{});
    EXPECT_EQ(cli.Get("/known")->status, 404);
}

TEST_F(FakeCloudTest, PrefixRoutesMatchBelowThemExactRoutesAndLongerPrefixesWin) {
    cloud_.script_prefix("GET", "/api/v1/menu/", {Answer::json(200, {{"by", "menu prefix"}})});
    cloud_.script_prefix("GET", "/api/v1/menu/images/", {Answer::json(200, {{"by", "images prefix"}})});
    // This path also lies under both prefixes above, so only the precedence rule can select
    // "exact" for it.
    cloud_.script("GET", "/api/v1/menu/images/logo", Answer::json(200, {{"by", "exact"}}));
    struct Case {
        std::string path;
        std::string by;
    };
    const std::vector<Case> cases = {
        {"/api/v1/menu/items/5", "menu prefix"},
        {"/api/v1/menu/images/7.png", "images prefix"},
        {"/api/v1/menu/images/logo", "exact"},
    };
    auto cli = client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The query is added to show that routes are matched on the path alone.
        auto res = cli.Get(c.path + "?v=1");
        ASSERT_TRUE(res) << res.error();
        EXPECT_EQ(nlohmann::json::parse(res->body).value("by", ""), c.by);
    }
    // The prefixes were scripted for GET, so the same path under POST stays unscripted.
    EXPECT_EQ(cli.Post("/api/v1/menu/items/5", "{}", "application/json")->status, 404);
    // Requests are logged under the path they used, not under the prefix.
    EXPECT_EQ(cloud_.count("GET", "/api/v1/menu/items/5"), 1u);
}

TEST_F(FakeCloudTest, ADelayLongerThanTheClientsReadTimeoutTimesItOut) {
    cloud_.script("GET", "/slow", Answer::json(200, {}).with_delay(5s));
    auto started = std::chrono::steady_clock::now();
    // The client gives up after 50 ms while the answer is held for 5 s; the 2 s bound below lies
    // between the two and so shows which of them ended the call.
    auto res = client(50ms).Get("/slow");
    EXPECT_FALSE(res);
    EXPECT_EQ(res.error(), httplib::Error::Read);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    // The teardown's stop() must not wait out the five seconds either (see the stop test).
}

TEST_F(FakeCloudTest, ADelayHoldsTheAnswerBack) {
    // 40 ms is well below the client's default read timeout of 2 s, so the answer arrives late but
    // does arrive.
    cloud_.script("GET", "/slow", Answer::json(200, {}).with_delay(40ms));
    auto started = std::chrono::steady_clock::now();
    auto res = client().Get("/slow");
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 40ms);
}

TEST_F(FakeCloudTest, ADroppedConnectionIsAFailedRequestAndTheNextAnswerFollows) {
    cloud_.script("POST", "/api/v1/pos/sync", {Answer::dropped(), Answer::json(200, {{"ok", true}})});
    auto cli = client();
    auto first = cli.Post("/api/v1/pos/sync", R"({"n":1})", "application/json");
    EXPECT_FALSE(first);
    EXPECT_EQ(first.error(), httplib::Error::Read);
    // The dropped answer was used up by the first request, so this one gets the 200. The bodies
    // differ so that the log can tell the two requests apart.
    auto second = cli.Post("/api/v1/pos/sync", R"({"n":2})", "application/json");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->status, 200);
    // The dropped request did arrive: the server read it and then hung up.
    auto logged = cloud_.requests("POST", "/api/v1/pos/sync");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].json(), (nlohmann::json{{"n", 1}}));
}

TEST_F(FakeCloudTest, TheLogKeepsMethodPathQueryHeadersBodyAndOrder) {
    cloud_.script("POST", "/api/v1/pos/orders", Answer::json(200, {}));
    auto cli = client();
    httplib::Headers headers = {{"Authorization", "Bearer abc"}, {"X-Device-Id", "kasa-1"}};
    auto before = std::chrono::steady_clock::now();
    // The query is logged twice over: `query` keeps "a%20b" as sent, while `params` holds the
    // decoded "a b".
    ASSERT_TRUE(cli.Post("/api/v1/pos/orders?since=5&note=a%20b", headers, R"({"total":1250})", "application/json"));
    // This route has no script and gets a 404, yet the result is true, because httplib counts any
    // response received as success. The request is logged all the same.
    ASSERT_TRUE(cli.Get("/api/v1/pos/other"));

    auto log = cloud_.requests();
    ASSERT_EQ(log.size(), 2u);
    const auto& r = log[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/v1/pos/orders");
    EXPECT_EQ(r.query, "since=5&note=a%20b");
    EXPECT_EQ(r.params.find("note")->second, "a b");
    EXPECT_EQ(r.header("authorization"), "Bearer abc");  // names compare case-insensitively
    EXPECT_EQ(r.header("X-Device-Id"), "kasa-1");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("X-Missing"), std::nullopt);
    EXPECT_EQ(r.body, R"({"total":1250})");
    EXPECT_EQ(r.json(), (nlohmann::json{{"total", 1250}}));
    EXPECT_GE(r.received, before);
    EXPECT_EQ(log[1].path, "/api/v1/pos/other");
    EXPECT_LE(r.received, log[1].received);
    // A GET without a body has nothing to parse, so json() gives the discarded value rather than
    // throwing.
    EXPECT_TRUE(log[1].json().is_discarded());

    EXPECT_EQ(cloud_.requests_if([](const RecordedRequest& q) { return q.method == "GET"; }).size(), 1u);
    cloud_.clear_log();
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(FakeCloudTest, WaitForRequestsReturnsOnArrivalAndGivesUpAtItsTimeout) {
    cloud_.script("POST", "/api/v1/pos/heartbeat", Answer::json(200, {}));
    std::thread sender([this] {
        auto cli = client();
        for (int i = 0; i < 3; ++i) cli.Post("/api/v1/pos/heartbeat", "{}", "application/json");
    });
    // The wait ends once the third request is logged, which can be before the sender has its
    // answer; the join below comes before the exact count is checked.
    EXPECT_TRUE(cloud_.wait_for_requests("POST", "/api/v1/pos/heartbeat", 3, 5s));
    sender.join();
    EXPECT_EQ(cloud_.count("POST", "/api/v1/pos/heartbeat"), 3u);

    auto started = std::chrono::steady_clock::now();
    // Three requests are already in the log and count towards the four, so one is missing and the
    // wait has to run out.
    EXPECT_FALSE(cloud_.wait_for_requests("POST", "/api/v1/pos/heartbeat", 4, 20ms));
    EXPECT_FALSE(cloud_.wait_for_requests("GET", "/api/v1/pos/heartbeat", 1, 20ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(FakeCloudTest, StopIsPromptWithAnAnswerStillDelayedAndIsIdempotent) {
    // Both the delay and the client's read timeout are 30 s, so neither can end the request within
    // the 2 s allowed below; only stop() can.
    cloud_.script("GET", "/slow", Answer::json(200, {}).with_delay(30s));
    // Written by the waiting thread and read only after the join, so it needs no lock. The initial
    // value is a failed result.
    httplib::Result result{nullptr, httplib::Error::Unknown};
    std::thread waiting([&] { result = client(30s).Get("/slow"); });
    // Without this wait, stop() could run before the request arrived, and the test would no longer
    // cover a delayed answer.
    ASSERT_TRUE(cloud_.wait_for_requests("GET", "/slow", 1, 5s));

    auto started = std::chrono::steady_clock::now();
    cloud_.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    waiting.join();
    EXPECT_FALSE(result);  // cut off, not answered
    cloud_.stop();

    httplib::Client after(url_);
    after.set_connection_timeout(1s);
    EXPECT_FALSE(after.Get("/slow"));

    // Scripts survive a restart on a new port.
    std::string again = cloud_.start();
    ASSERT_FALSE(again.empty());
    // The script with the 30 s delay outlived the restart, so it is replaced before the route is
    // asked again.
    cloud_.script("GET", "/slow", Answer::json(200, {}));
    httplib::Client restarted(again);
    auto res = restarted.Get("/slow");
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->status, 200);
}

TEST_F(FakeCloudTest, StopCutsAKeptAliveConnectionShort) {
    cloud_.script("GET", "/ping", Answer::json(200, {}));
    httplib::Client cli(url_);
    // The client object must outlive stop(), since it is what holds the idle connection open.
    cli.set_keep_alive(true);
    ASSERT_TRUE(cli.Get("/ping"));
    // The server now waits for the next request on the open connection.
    auto started = std::chrono::steady_clock::now();
    cloud_.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// Reads an event stream on a thread of its own, collecting what arrives.
class StreamReader {
public:
    // The URL and path are copied into the thread's function, as the arguments may be gone before
    // it uses them. The thread is started in the body, after all members have been constructed.
    StreamReader(const std::string& url, std::string path) {
        thread_ = std::thread([this, url, path = std::move(path)] {
            httplib::Client cli(url);
            // Limits the silence between two pieces of data, so a stream that nobody ends does not
            // hold the thread, and the join in the destructor, for ever.
            cli.set_read_timeout(10s);
            // This form of Get() hands over the headers and the body piece by piece and returns
            // only when the body has ended or failed.
            auto res = cli.Get(
                path,
                [this](const httplib::Response& r) {
                    // The headers are handled before the first piece of the body, so once
                    // wait_for_text() has succeeded for some text, content_type() is set as well.
                    std::lock_guard lock(mutex_);
                    content_type_ = r.get_header_value("Content-Type");
                    return true;
                },
                [this](const char* data, size_t len) {
                    {
                        std::lock_guard lock(mutex_);
                        received_.append(data, len);
                    }
                    changed_.notify_all();
                    return true;
                });
            std::lock_guard lock(mutex_);
            ended_ = true;
            // False when the connection was cut before the body was complete, which is how a stop
            // differs from a clean close.
            ended_ok_ = static_cast<bool>(res);
            changed_.notify_all();
        });
    }
    // Waits until the stream has ended. A reader local to a test goes before the fixture's server
    // does, so after an early failure this can last until the read timeout.
    ~StreamReader() {
        if (thread_.joinable()) thread_.join();
    }

    // Searches everything received so far, so text that came before the call counts, and so does
    // text split over several pieces.
    bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return received_.find(text) != std::string::npos; });
    }
    bool wait_for_end(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return ended_; });
    }
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::string content_type() {
        std::lock_guard lock(mutex_);
        return content_type_;
    }
    // Meaningful only after wait_for_end() has returned true; until then it is false for a healthy
    // stream too.
    bool ended_ok() {
        std::lock_guard lock(mutex_);
        return ended_ok_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string received_;
    std::string content_type_;
    bool ended_ = false;
    bool ended_ok_ = false;
    std::thread thread_;
};

TEST_F(FakeCloudTest, AnEventStreamSendsItsEventsThenPushedOnesUntilClosed) {
    const std::string path = "/api/v1/pos/stream";
    const std::string hello = sse_event("hello", R"({"v":1})");
    cloud_.script("GET", path, Answer::event_stream({hello}));
    // Scripting a route opens no stream; that takes a client's request.
    EXPECT_EQ(cloud_.push_event(path, "nobody listens\n\n"), 0u);

    StreamReader reader(url_, path);
    // push_event() reaches only the streams open at that moment, so the test waits for the stream
    // before it pushes.
    ASSERT_TRUE(cloud_.wait_for_streams(path, 1, 5s));
    ASSERT_TRUE(reader.wait_for_text(hello, 5s));
    EXPECT_EQ(reader.content_type(), "text/event-stream");

    const std::string order = sse_event("order-updated", R"({"id":"o-1"})");
    EXPECT_EQ(cloud_.push_event(path, order), 1u);
    ASSERT_TRUE(reader.wait_for_text(order, 5s));
    EXPECT_EQ(cloud_.push_event("/api/v1/pos/other", order), 0u);

    // Pushed right before the close: still delivered, then the body ends cleanly.
    const std::string last = sse_event("bye", "1");
    cloud_.push_event(path, last);
    cloud_.close_streams(path);
    // A closed stream stops counting at once, whether or not its last event has gone out yet.
    EXPECT_EQ(cloud_.open_streams(path), 0u);
    ASSERT_TRUE(reader.wait_for_end(5s));
    EXPECT_TRUE(reader.ended_ok());
    // Comparing the whole text shows that no event was lost, repeated or reordered.
    EXPECT_EQ(reader.received(), hello + order + last);
    EXPECT_EQ(cloud_.count("GET", path), 1u);
}

TEST_F(FakeCloudTest, StopEndsAnOpenEventStreamPromptly) {
    const std::string path = "/api/v1/pos/stream";
    // No first events here: the stream is open but silent when stop() comes.
    cloud_.script("GET", path, Answer::event_stream());
    StreamReader reader(url_, path);
    ASSERT_TRUE(cloud_.wait_for_streams(path, 1, 5s));
    auto started = std::chrono::steady_clock::now();
    cloud_.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ASSERT_TRUE(reader.wait_for_end(5s));
    // Unlike close_streams(), stop() leaves the body unfinished, so the client sees a failed
    // transfer.
    EXPECT_FALSE(reader.ended_ok());
}

TEST(SseEventTest, FormatsOneDataLinePerLine) {
    struct Case {
        std::string data;
        std::string want;
    };
    // Empty data still yields one data line, and a line break starts a second one; the blank line
    // that ends the event appears once.
    const std::vector<Case> cases = {
        {R"({"a":1})", "event: e\ndata: {\"a\":1}\n\n"},
        {"", "event: e\ndata: \n\n"},
        {"one\ntwo", "event: e\ndata: one\ndata: two\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(sse_event("e", c.data), c.want) << c.data;
}

}  // namespace
}  // namespace tavolin::test
