/*
 * Checks how a CloudCall is opened from a config, what it sends, and how statuses and refusal
 * bodies are turned into text. Opening gives nothing unless both an address and a token remain
 * after trimming; once open, base() holds the address in its final form and get() adds the route
 * to it. One test runs against a fake cloud, the others work on values alone.
 */
#include "core/pos/sync/cloud_call.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_cloud.hpp"

namespace tavolin::sync {
namespace {

using test::Answer;

config::Config paired(std::string api_base, std::string token) {
    config::Config c = config::default_config();
    c.api_base = std::move(api_base);
    c.device_token = std::move(token);
    return c;
}

TEST(CloudCall, StatusesReadWithTheirStandardPhrase) {
    EXPECT_EQ(status_with_reason(409), "409 Conflict");
    EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
    EXPECT_EQ(status_with_reason(429), "429 Too Many Requests");
    // A code without a standard phrase still shows its number, 0 included.
    EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
    EXPECT_EQ(status_with_reason(0), "0 <unknown status code>");
}

TEST(CloudCall, OpensOnlyWhenPairedAndSendsTheTokenOnlyToTheAcceptedAddress) {
    struct Case {
        const char* api_base;
        const char* token;
        std::optional<std::string> base;
    };
    const std::vector<Case> cases = {
        {"", "t", std::nullopt},
        {"https://bulut.example", "  ", std::nullopt},
        {" \t", "t", std::nullopt},
        {"https://bulut.example//", " t ", "https://bulut.example"},
        {"http://bulut.example", "t", "https://bulut.example"},
        {"bulut.example/", "t", "https://bulut.example"},
        {"http://127.0.0.1:8080/", "t", "http://127.0.0.1:8080"},
        {"http://localhost:8080", "t", "http://localhost:8080"},
    };
    for (const auto& c : cases) {
        const auto call = CloudCall::open(paired(c.api_base, c.token));
        // Must be fatal: the base is read below only when both sides agree that the call opened.
        ASSERT_EQ(call.has_value(), c.base.has_value()) << c.api_base;
        if (call) {
            EXPECT_EQ(call->base(), *c.base) << c.api_base;
        }
    }
}

TEST(CloudCall, TheTrimmedTokenGoesAsBearerAndRedirectsAreNotFollowed) {
    test::FakeCloud cloud;
    const std::string base = cloud.start();
    ASSERT_FALSE(base.empty());
    // The redirect points back at the same fake cloud, so following it would show up as a second
    // request in the count below.
    cloud.script("GET", "/api/v1/pos/x", Answer::text(302, "").with_header("Location", base + "/elsewhere"));
    const auto call = CloudCall::open(paired(base + "/", " belirtec "));
    ASSERT_TRUE(call);
    const auto answer = call->get("/api/v1/pos/x");
    ASSERT_TRUE(answer) << answer.error().full();
    EXPECT_EQ(answer->status, 302);
    ASSERT_EQ(cloud.requests().size(), 1u);
    EXPECT_EQ(cloud.requests()[0].header("Authorization"), "Bearer belirtec");
    cloud.stop();
}

TEST(CloudCall, RefusalTextsThatAreBlankCountAsNone) {
    EXPECT_EQ(refusal_text({{"error", "Kupon yok"}}, "error"), "Kupon yok");
    // A no-break space counts as blank too, so trimming ASCII whitespace alone would not pass.
    EXPECT_EQ(refusal_text({{"error", " \n\u00a0"}}, "error"), std::nullopt);
    // A value that is not text gives none instead of being converted, and a body that is not an
    // object is treated the same way.
    EXPECT_EQ(refusal_text({{"error", 5}}, "error"), std::nullopt);
    EXPECT_EQ(refusal_text(nlohmann::json::array({"error"}), "error"), std::nullopt);
    EXPECT_EQ(refusal_text(nlohmann::json::object(), "error"), std::nullopt);
}

}  // namespace
}  // namespace tavolin::sync
