/*
 * Runs http::Client against scripted servers and checks both ends of an exchange: the answer the
 * client returns and the request the server recorded. A fixture test scripts an answer for a
 * method and path, sends, and then asks the server what arrived. A response whose head came
 * through is a result whatever its status, while a failure before that is an error. The tests
 * without the fixture cover a body that breaks off and options that are refused.
 */
#include "core/util/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tests/core/util/truncating_server.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::http {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeCloud;
using ::testing::HasSubstr;

// GoogleTest builds a new fixture for each test, so scripted answers and recorded requests don't
// carry over.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = cloud_.start();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // empty base URL.
        ASSERT_FALSE(base_.empty());
    }
    Client client(std::chrono::milliseconds timeout = 5s) {
        auto c = Client::create({.user_agent = "Test/1.0 (http)", .timeout = timeout});
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. The streamed error is evaluated only when the check fails.
        EXPECT_TRUE(c) << c.error().full();
        return *c;
    }

    FakeCloud cloud_;
    std::string base_;
};

TEST_F(HttpClientTest, PostJsonSendsBodyUserAgentHeadersAndBearer) {
    cloud_.script("POST", "/api/x", Answer::json(201, {{"ok", true}}).with_header("X-Request-Id", "r-1"));
    auto res = client().post_json(base_ + "/api/x", {{"a", "ç"}}, {{"X-Extra", "1"}}, "s3cret");
    ASSERT_TRUE(res) << res.error().full();
    EXPECT_EQ(res->status, 201);
    EXPECT_TRUE(res->is_success());
    EXPECT_EQ(nlohmann::json::parse(res->body), (nlohmann::json{{"ok", true}}));
    EXPECT_EQ(res->header("x-request-id"), "r-1") << "header names compare without case";

    auto sent = cloud_.last("POST", "/api/x");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->json(), (nlohmann::json{{"a", "ç"}}));
    EXPECT_EQ(sent->header("User-Agent"), "Test/1.0 (http)");
    EXPECT_EQ(sent->header("Content-Type"), "application/json");
    EXPECT_EQ(sent->header("X-Extra"), "1");
    EXPECT_EQ(sent->header("Authorization"), "Bearer s3cret");
    EXPECT_FALSE(sent->header("Expect")) << "no 100-continue round trip";
}

TEST_F(HttpClientTest, ErrorStatusesAreAnswersNotFailures) {
    cloud_.script("GET", "/gone", Answer::text(404, "yok"));
    auto res = client().get(base_ + "/gone");
    ASSERT_TRUE(res) << res.error().full();
    EXPECT_EQ(res->status, 404);
    EXPECT_FALSE(res->is_success());
    EXPECT_EQ(res->text(), "yok");
    EXPECT_FALSE(cloud_.last("GET", "/gone")->header("Authorization")) << "no bearer unless given";
}

TEST_F(HttpClientTest, TransportFailuresAreErrors) {
    cloud_.script("GET", "/drop", Answer::dropped());
    EXPECT_FALSE(client().get(base_ + "/drop"));

    // The answer comes after 5 s and the client gives up after 200 ms. The 3 s limit below leaves
    // room for a slow machine, yet a client that waited for the answer would still fail it.
    cloud_.script("GET", "/slow", Answer::json(200, {}).with_delay(5s));
    const auto started = std::chrono::steady_clock::now();
    auto slow = client(200ms).get(base_ + "/slow");
    ASSERT_FALSE(slow);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // Without its first letter the phrase matches both "Timed out" and "timed out".
    EXPECT_THAT(slow.error().full(), HasSubstr("imed out"));

    // Stopping the server comes last, as the fixture has nothing to answer with afterwards.
    const std::string refused = base_;
    cloud_.stop();
    EXPECT_FALSE(client().get(refused + "/x"));
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreSpoken) {
    auto res = client().get("file:///etc/hostname");
    ASSERT_FALSE(res);
    auto ftp = client().get("ftp://127.0.0.1:1/x");
    ASSERT_FALSE(ftp);
}

TEST_F(HttpClientTest, RedirectsAreNotFollowed) {
    cloud_.script("GET", "/moved", Answer::text(302, "").with_header("Location", base_ + "/target"));
    auto res = client().get(base_ + "/moved");
    ASSERT_TRUE(res) << res.error().full();
    EXPECT_EQ(res->status, 302);
    // The 302 alone would not prove that the client stayed put; the count shows that no second
    // request reached the server.
    EXPECT_EQ(cloud_.count("GET", "/target"), 0u);
}

TEST(HttpClient, ABodyCutShortIsABodyErrorAfterTheHead) {
    // The body breaks off inside a JSON key. The caller still gets status 200, so it must look at
    // body_error, or at the empty text(), before it uses the body.
    testing::TruncatingServer server(R"({"deviceTok)");
    ASSERT_GT(server.port(), 0);
    auto c = Client::create({.user_agent = "Test", .timeout = 5s});
    ASSERT_TRUE(c);
    auto res = c->post_json(server.base_url() + "/x", nlohmann::json::object());
    ASSERT_TRUE(res) << res.error().full();
    EXPECT_EQ(res->status, 200);
    ASSERT_TRUE(res->body_error);
    EXPECT_FALSE(res->text());
}

TEST(HttpClient, OptionsThatCannotBeSentAreRefused) {
    // A CR LF inside a header value would end that header and begin another one.
    EXPECT_FALSE(Client::create({.user_agent = "a\r\nX-Injected: 1", .timeout = 1s}));
    EXPECT_FALSE(Client::create({.user_agent = "a", .timeout = 0ms}));
    auto c = Client::create({.user_agent = "a", .timeout = 1s});
    ASSERT_TRUE(c);
    Request request;
    request.url = "http://127.0.0.1:1/";
    // This header is set after create has checked its options, so send has to check it again. The
    // message is compared because a failed connection to port 1 would be an error too and would
    // prove nothing about the header.
    request.headers.push_back({"X-A", "b\r\nX-Injected: 1"});
    auto res = c->send(request);
    ASSERT_FALSE(res);
    EXPECT_THAT(res.error().full(), HasSubstr("geçersiz başlık"));
}

}  // namespace
}  // namespace tavolin::http
