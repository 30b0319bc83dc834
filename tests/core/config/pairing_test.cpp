/*
 * Drives the two device-login calls, opening a login and polling for its result, against a fake
 * cloud, and checks the helpers that turn a grant into a Config. An HTTP test scripts an answer,
 * calls the client function with the fake's address, then compares the result or the error text;
 * where the request matters, it is read back from the fake's log. The grant tests need no server
 * and start from JSON values. Many failure rows copy a valid JSON answer and spoil one field, so a
 * change to those constants reaches several tests.
 */
#include "core/config/pairing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tests/core/config/support.hpp"
#include "tests/core/util/truncating_server.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::config {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Answer;
using test::FakeCloud;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kAuthorize = "/api/v1/device/authorize";
constexpr const char* kToken = "/api/v1/device/token";

const json kAuthorization = {{"deviceCode", "dev-123"},
                             {"userCode", "ABCD-EFGH"},
                             {"verificationUri", "https://cloud.example/device"},
                             {"verificationUriComplete", "https://cloud.example/device?code=ABCD-EFGH"},
                             {"interval", 5},
                             {"expiresIn", 600}};

// gtest builds a new fixture object for each test and calls SetUp before the body, so a test has
// its own cloud_ and can use base_ in its expected texts. A fatal assertion in SetUp keeps the
// body from running.
class Pairing : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = cloud_.start();
        ASSERT_FALSE(base_.empty());
    }

    // Short, so that no test waits long on an answer that does not come.
    DeviceLoginClientOptions options_{.timeout = 2s};
    FakeCloud cloud_;
    std::string base_;
};

TEST(PairingDefaults, TheClientSendsTheDeviceLoginUserAgentWithFifteenSeconds) {
    EXPECT_EQ(DeviceLoginClientOptions{}.timeout, 15s);
    auto client = device_login_client();
    ASSERT_TRUE(client) << client.error().full();
    EXPECT_EQ(client->options().timeout, 15s);
    EXPECT_EQ(client->options().user_agent, "TavolinDozadid/2.0 (device-login)");
}

TEST_F(Pairing, StartSendsTheTrimmedNameWithoutAuthorisation) {
    cloud_.script("POST", kAuthorize, Answer::json(200, kAuthorization));
    // A name is trimmed at its ends only, so the space inside "Kasa 1" stays. A missing name and a
    // blank one give the same empty object, not a deviceName key holding null.
    const struct {
        std::optional<std::string> name;
        json body;
    } cases[] = {
        {"  Kasa 1 \t", {{"deviceName", "Kasa 1"}}},
        {std::nullopt, json::object()},
        {"   ", json::object()},
    };
    for (const auto& c : cases) {
        // Without this, last() could return the request of an earlier row and hide a call that
        // sent nothing.
        cloud_.clear_log();
        // The extra slash must not reach the path, as kAuthorize already starts with one.
        auto started = request_device_authorization(base_ + "/", c.name, options_);
        ASSERT_TRUE(started) << started.error().full();
        auto sent = cloud_.last("POST", kAuthorize);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->json(), c.body);
        EXPECT_EQ(sent->header("User-Agent"), "TavolinDozadid/2.0 (device-login)");
        EXPECT_EQ(sent->header("Content-Type"), "application/json");
        EXPECT_FALSE(sent->header("Authorization"));
    }
}

TEST_F(Pairing, StartResultRaisesTheIntervalAndLeavesOutTheDeviceCode) {
    // Each pair holds the interval in the answer and the one expected back. The minimum is three,
    // so 0, 1 and 2 give 3, while 3 and 10 pass unchanged.
    for (const auto& [given, returned] : {std::pair{0, 3}, {1, 3}, {2, 3}, {3, 3}, {10, 10}}) {
        json answer = kAuthorization;
        answer["interval"] = given;
        answer["ignored"] = "x";
        cloud_.script("POST", kAuthorize, Answer::json(200, answer));
        auto started = request_device_authorization(base_, std::nullopt, options_);
        ASSERT_TRUE(started) << started.error().full();
        EXPECT_EQ(started->device_code, "dev-123");
        const json result = json::parse(start_result(*started).dump());
        // Compared as text because the order of the keys counts, and the parsed copy loses it:
        // nlohmann::json sorts its keys. In the fmt pattern doubled braces stand for single ones,
        // so only the interval is filled in.
        EXPECT_EQ(start_result(*started).dump(),
                  fmt::format(R"({{"userCode":"ABCD-EFGH","verificationUri":"https://cloud.example/device",)"
                              R"("verificationUriComplete":"https://cloud.example/device?code=ABCD-EFGH",)"
                              R"("interval":{},"expiresIn":600}})",
                              returned))
            << "keys in order, no deviceCode";
        EXPECT_FALSE(result.contains("deviceCode"));
    }
}

// The status decides before the body, which is why a 500 with a complete authorization still fails
// by its status. On a 200, a missing key or a number of the wrong kind is a parse failure, while a
// code that is present but blank gets its own message.
TEST_F(Pairing, StartFailuresNameWhatWentWrong) {
    json no_user_code = kAuthorization;
    no_user_code["userCode"] = "  ";
    json no_device_code = kAuthorization;
    no_device_code["deviceCode"] = "";
    json missing_key = kAuthorization;
    missing_key.erase("expiresIn");
    json negative = kAuthorization;
    // Not raised to three like a small interval: a negative number makes the whole answer
    // unreadable.
    negative["interval"] = -1;
    json fraction = kAuthorization;
    fraction["expiresIn"] = 1.5;
    const struct {
        Answer answer;
        std::string text;  // the whole text, or its start when it ends in ": "
    } cases[] = {
        {Answer::json(429, {{"error", "slow_down"}}), "çok fazla deneme — biraz bekleyip tekrar deneyin"},
        {Answer::json(500, kAuthorization), "device/authorize hatası: HTTP 500"},
        {Answer::text(404, "yok"), "device/authorize hatası: HTTP 404"},
        {Answer::text(200, "<html>"), "device/authorize cevabı çözümlenemedi: "},
        {Answer::json(200, missing_key), "device/authorize cevabı çözümlenemedi: "},
        {Answer::json(200, negative), "device/authorize cevabı çözümlenemedi: "},
        {Answer::json(200, fraction), "device/authorize cevabı çözümlenemedi: "},
        {Answer::json(200, no_user_code), "device/authorize: eksik kod alanları"},
        {Answer::json(200, no_device_code), "device/authorize: eksik kod alanları"},
        {Answer::dropped(), fmt::format("device/authorize çağrılamadı: {}{}: ", base_, kAuthorize)},
    };
    for (const auto& c : cases) {
        cloud_.script("POST", kAuthorize, c.answer);
        auto started = request_device_authorization(base_, std::nullopt, options_);
        ASSERT_FALSE(started) << c.text;
        // After the colon comes a cause whose wording is not fixed here. Only the start is
        // compared, and the size check proves that a cause was added.
        if (c.text.ends_with(": ")) {
            EXPECT_THAT(started.error().full(), StartsWith(c.text));
            EXPECT_GT(started.error().full().size(), c.text.size()) << "with the cause";
        } else {
            EXPECT_EQ(started.error().full(), c.text);
        }
    }
    // Nothing is left of these once blanks and trailing slashes are removed, so the address itself
    // is refused.
    for (const char* blank : {"", "   ", "///"}) {
        auto started = request_device_authorization(blank, std::nullopt, options_);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().full(), "sunucu adresi boş");
    }
}

// Names two of the four capabilities, so that CapabilitiesDefaultToFalse can see the others come
// out as false.
const json kGrant = {{"deviceToken", "tok-1"},
                     {"apiBase", "https://api.example.com/"},
                     {"tenantId", 42},
                     {"target", "bar"},
                     {"capabilities", {{"reports", true}, {"menuEdit", true}}}};

// Every row of the poll's decision table: the answer code wins over the status; then 429; then any other
// status is a failure; a success is a grant.
TEST_F(Pairing, PollDecisionTable) {
    json blank_token = kGrant;
    blank_token["deviceToken"] = " ";
    json blank_both = kGrant;
    blank_both["deviceToken"] = "";
    blank_both["apiBase"] = "";
    json blank_base = kGrant;
    blank_base["apiBase"] = "\t";
    json wrong_caps = kGrant;
    wrong_caps["capabilities"] = {{"reports", "yes"}};
    // With code access_denied and error expired_token the outcome is denied, as code is read
    // before error; a code of 7 is not a text and gives way to error. The text slow_down is no
    // outcome of its own: under 429 the status makes it pending, under 400 it ends up in the
    // failure text.
    const struct {
        const char* name;
        Answer answer;
        std::optional<PollOutcome> outcome;  // else the failure text (or its start when it ends in ": ")
        std::string text;
    } cases[] = {
        {"pending by error", Answer::json(400, {{"error", "authorization_pending"}}), PollOutcome::pending, ""},
        {"pending by code on 200", Answer::json(200, {{"code", "authorization_pending"}}), PollOutcome::pending, ""},
        {"denied whatever error says", Answer::json(400, {{"code", "access_denied"}, {"error", "expired_token"}}),
         PollOutcome::denied, ""},
        {"code not a text falls to error", Answer::json(400, {{"code", 7}, {"error", "access_denied"}}),
         PollOutcome::denied, ""},
        {"expired", Answer::json(400, {{"error", "expired_token"}}), PollOutcome::expired, ""},
        {"expired on 500", Answer::json(500, {{"code", "expired_token"}}), PollOutcome::expired, ""},
        {"429 empty", Answer::text(429, ""), PollOutcome::pending, ""},
        {"429 slow down", Answer::json(429, {{"error", "slow_down"}}), PollOutcome::pending, ""},
        {"slow down on 400", Answer::json(400, {{"error", "slow_down"}}), std::nullopt,
         "device/token hatası (HTTP 400): slow_down"},
        {"500 empty", Answer::text(500, ""), std::nullopt, "device/token hatası (HTTP 500): bilinmeyen hata"},
        {"503 not json", Answer::text(503, "bakımda"), std::nullopt, "device/token hatası (HTTP 503): bilinmeyen hata"},
        {"400 error not a text", Answer::json(400, {{"error", 5}}), std::nullopt,
         "device/token hatası (HTTP 400): bilinmeyen hata"},
        {"granted", Answer::json(200, kGrant), PollOutcome::granted, ""},
        {"granted body not json", Answer::text(200, "ok"), std::nullopt, "device/token onay cevabı çözümlenemedi: "},
        {"granted without apiBase", Answer::json(200, {{"deviceToken", "t"}}), std::nullopt,
         "device/token onay cevabı çözümlenemedi: "},
        {"capabilities of the wrong type", Answer::json(200, wrong_caps), std::nullopt,
         "device/token onay cevabı çözümlenemedi: "},
        {"blank token", Answer::json(200, blank_token), std::nullopt, "device/token: deviceToken boş"},
        {"token checked first", Answer::json(200, blank_both), std::nullopt, "device/token: deviceToken boş"},
        {"blank api base", Answer::json(200, blank_base), std::nullopt, "device/token: apiBase boş"},
        {"dropped", Answer::dropped(), std::nullopt, fmt::format("device/token çağrılamadı: {}{}: ", base_, kToken)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud_.script("POST", kToken, c.answer);
        auto polled = poll_device_token(base_, "dev-123", options_);
        if (c.outcome) {
            ASSERT_TRUE(polled) << polled.error().full();
            EXPECT_EQ(polled->outcome, *c.outcome);
            // The grant must be there exactly when the outcome is granted, never beside a pending
            // or refused one.
            EXPECT_EQ(polled->grant.has_value(), *c.outcome == PollOutcome::granted);
        } else {
            ASSERT_FALSE(polled);
            if (c.text.ends_with(": ")) {
                EXPECT_THAT(polled.error().full(), StartsWith(c.text));
                EXPECT_GT(polled.error().full().size(), c.text.size()) << "with the cause";
            } else {
                EXPECT_EQ(polled.error().full(), c.text);
            }
        }
    }
}

TEST_F(Pairing, PollSendsTheTrimmedDeviceCodeOnly) {
    cloud_.script("POST", kToken, Answer::json(400, {{"error", "authorization_pending"}}));
    ASSERT_TRUE(poll_device_token(base_ + "//", "  dev-123\n", options_));
    auto sent = cloud_.last("POST", kToken);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->json(), (json{{"deviceCode", "dev-123"}}));
    EXPECT_EQ(sent->header("User-Agent"), "TavolinDozadid/2.0 (device-login)");
    EXPECT_FALSE(sent->header("Authorization"));

    auto blank = poll_device_token(base_, " \t", options_);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().full(), "device_code boş");
    // The blanks have to go before the slash: in the other order the slash would stay, as a blank
    // follows it.
    auto no_host = poll_device_token(" / ", "dev", options_);
    ASSERT_FALSE(no_host);
    EXPECT_EQ(no_host.error().full(), "sunucu adresi boş");
    // The blank code was sent to a working address, so a count of one proves that it is refused
    // before a request is made.
    EXPECT_EQ(cloud_.count("POST", kToken), 1u);
}

TEST_F(Pairing, AnAnswerSlowerThanTheTimeOutIsATransportFailure) {
    cloud_.script("POST", kToken, Answer::json(200, kGrant).with_delay(10s));
    cloud_.script("POST", kAuthorize, Answer::json(200, kAuthorization).with_delay(10s));
    const DeviceLoginClientOptions quick{.timeout = 150ms};
    const auto started_at = std::chrono::steady_clock::now();
    auto polled = poll_device_token(base_, "dev-123", quick);
    auto started = request_device_authorization(base_, std::nullopt, quick);
    // Two calls limited to 150 ms take about 0.3 s. The bound of 5 s leaves room for a slow
    // machine and is still below the 10 s that a single answer takes.
    EXPECT_LT(std::chrono::steady_clock::now() - started_at, 5s);
    ASSERT_FALSE(polled);
    EXPECT_THAT(polled.error().full(), StartsWith(fmt::format("device/token çağrılamadı: {}{}: ", base_, kToken)));
    ASSERT_FALSE(started);
    EXPECT_THAT(started.error().full(), StartsWith("device/authorize çağrılamadı: "));
}

// The body stops inside a text value. The expected message is the one for a body that could not be
// read, not the parse message that malformed bodies get in PollDecisionTable.
TEST(PairingBody, ABodyCutShortCannotBeRead) {
    testing::TruncatingServer server(R"({"deviceToken":"to)");
    ASSERT_GT(server.port(), 0);
    auto polled = poll_device_token(server.base_url(), "dev", {.timeout = 5s});
    ASSERT_FALSE(polled);
    EXPECT_THAT(polled.error().full(), StartsWith("device/token cevabı okunamadı: "));
}

// An id may be a JSON integer or a text holding one, with blanks around it and one leading sign.
// Anything else gives no id: 42.0 is refused although it is whole, because it is held as a
// floating-point number, and true is not taken for 1.
TEST(PairingGrant, TenantIdReading) {
    // The rows at the ends of the 64-bit range guard against wrapping: 9223372036854775807 is
    // accepted and one more is refused, as a number and as a text. The lowest value is written as
    // a subtraction because its digits alone do not fit a long long.
    const struct {
        json value;
        std::optional<std::int64_t> id;
    } cases[] = {
        {42, 42},
        {"42", 42},
        {" -7 ", -7},
        {"+5", 5},
        {-9223372036854775807LL - 1, std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {9223372036854775807LL, std::numeric_limits<std::int64_t>::max()},
        {9223372036854775808ULL, std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"4.2", std::nullopt},
        {4.5, std::nullopt},
        {42.0, std::nullopt},
        {true, std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"1 2", std::nullopt},
        {"abc", std::nullopt},
        {nullptr, std::nullopt},
        {json::array({1}), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(grant_tenant_id(c.value), c.id) << c.value.dump();
    }
}

TEST(PairingGrant, ConfigurationFromAGrantKeepsNothingOfBefore) {
    PrinterConfig dry_run;
    dry_run.type = "dry_run";
    const struct {
        json grant;
        std::string api_base;
        std::optional<std::int64_t> tenant;
        std::string target;
    } cases[] = {
        {{{"deviceToken", " t\n"}, {"apiBase", "https://api.example.com///"}, {"tenantId", "42"}},
         "https://api.example.com",
         42,
         "kitchen"},
        {{{"deviceToken", "t"}, {"apiBase", "api.example.com"}, {"target", nullptr}, {"tenantId", true}},
         "https://api.example.com",
         std::nullopt,
         "kitchen"},
        {{{"deviceToken", "t"}, {"apiBase", "http://203.0.113.5/"}, {"target", "  "}},
         "https://203.0.113.5",
         std::nullopt,
         "kitchen"},
        {{{"deviceToken", "t"}, {"apiBase", "http://192.168.1.20:8080"}, {"target", " bar"}},
         "https://192.168.1.20:8080",
         std::nullopt,
         " bar"},
        {{{"deviceToken", "t"}, {"apiBase", "http://127.0.0.1:8080/"}, {"target", "bar"}, {"tenantId", 7}},
         "http://127.0.0.1:8080",
         7,
         "bar"},
    };
    for (const auto& c : cases) {
        auto grant = parse_device_token_granted(c.grant.dump());
        ASSERT_TRUE(grant) << grant.error().full();
        const Config config = config_from_grant(*grant);
        EXPECT_EQ(config.api_base, c.api_base) << c.grant.dump();
        EXPECT_EQ(config.tenant_id, c.tenant) << c.grant.dump();
        EXPECT_EQ(config.target, c.target);
        EXPECT_EQ(config.device_token, "t");
        EXPECT_EQ(config.printer, dry_run);
        ASSERT_EQ(config.printers.size(), 1u);
        // The target is used twice, on the configuration and on its single printer entry, and both
        // printers have default settings except for the type.
        EXPECT_EQ(config.printers[0], (PrinterEntry{c.target, std::nullopt, true, dry_run}));
        EXPECT_EQ(config.poll_interval_ms, 2000u);
        EXPECT_EQ(config.heartbeat_interval_ms, 30000u);
        EXPECT_EQ(config.charset, "PC857");
        EXPECT_EQ(config.width, 48u);
        // Separate from the printer type: the printer is a dry_run one while the flag of the whole
        // configuration stays off.
        EXPECT_FALSE(config.dry_run);
        EXPECT_FALSE(config.paused);
    }
}

// The text comparison fixes all four keys and their order, whether the grant names them or not.
// Null capabilities count as missing, unlike a wrong type inside them, which fails the parse.
TEST(PairingGrant, CapabilitiesDefaultToFalse) {
    auto with = parse_device_token_granted(kGrant.dump());
    ASSERT_TRUE(with);
    EXPECT_EQ(capabilities_json(with->capabilities).dump(),
              R"({"reports":true,"stock":false,"menuEdit":true,"discountVoid":false})");
    auto without = parse_device_token_granted(R"({"deviceToken":"t","apiBase":"a","capabilities":null})");
    ASSERT_TRUE(without);
    EXPECT_EQ(capabilities_json(without->capabilities).dump(),
              R"({"reports":false,"stock":false,"menuEdit":false,"discountVoid":false})");
}

// login_host swaps the build's own address for the one in force and returns another address as
// given. With the variable set to a local address, the build default gives that local address,
// with or without a trailing slash.
TEST(PairingHost, TheBuildDefaultStandsForTheAddressInForce) {
    const std::string build(build_cloud_url());
    {
        // The variable may be set on the machine that runs the tests, so it is removed before the
        // default is read.
        testing::ScopedEnv unset(kCloudUrlVariable, std::nullopt);
        EXPECT_EQ(default_cloud_url(), build);
        EXPECT_EQ(login_host(build), build);
    }
    {
        testing::ScopedEnv blank(kCloudUrlVariable, "  ");
        EXPECT_EQ(default_cloud_url(), build);
    }
    testing::ScopedEnv local(kCloudUrlVariable, " http://127.0.0.1:4555 ");
    EXPECT_EQ(default_cloud_url(), "http://127.0.0.1:4555");
    EXPECT_EQ(login_host(build), "http://127.0.0.1:4555");
    EXPECT_EQ(login_host(build + "/"), "http://127.0.0.1:4555");
    EXPECT_EQ(login_host("https://other.example"), "https://other.example") << "any other address as given";
}

}  // namespace
}  // namespace tavolin::config
