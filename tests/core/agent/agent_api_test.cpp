/*
 * Pins how the print agent signs its HTTP calls, sends them and reads the answers. The plain tests
 * compare signatures, error texts, acknowledgement bodies and text cuts with fixed values. The
 * AgentApiTest fixture starts a FakeCloud whose print service knows the same token, points a
 * client at it and looks at both sides: what the client returned, and which jobs,
 * acknowledgements, heartbeats and refusals the service recorded. A scripted answer replaces the
 * service's own for one method and path, which drives the failure cases. The last test sends
 * hand-made requests to show that the service model does refuse bad ones.
 */
#include "core/agent/agent_api.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "core/util/crypto.hpp"
#include "core/util/text.hpp"
#include "tests/core/config/support.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::agent {
namespace {

using test::Answer;
using test::FakeCloud;

// Shared by the signing side and the service model; if the two differed, the signed requests would
// be refused.
constexpr std::string_view kToken = "tok-123";

// The signature as the service recomputes it, from what it received.
std::string recomputed(std::string_view token, const test::RecordedRequest& req, std::string_view signed_path) {
    // A missing header counts as empty text, so it shows as a signature mismatch instead of a
    // crash. The path is a parameter because the signed one can differ from the one requested.
    return compute_signature(token, req.method, signed_path, req.header("X-Sorvata-Timestamp").value_or(""),
                             req.header("X-Sorvata-Nonce").value_or(""), req.body);
}

TEST(Signature, KnownAnswerAndBodyHashes) {
    EXPECT_EQ(compute_signature("tok-123", "POST", "/api/v1/print/heartbeat", "1700000000",
                                "00112233445566778899aabbccddeeff", "{}"),
              "kCOe7Sk7JnqzhjbLSMf71_p13WUUiRaGPMaPGH4ZZHY");
    // The method is signed in upper case.
    EXPECT_EQ(compute_signature("tok-123", "post", "/api/v1/print/heartbeat", "1700000000",
                                "00112233445566778899aabbccddeeff", "{}"),
              "kCOe7Sk7JnqzhjbLSMf71_p13WUUiRaGPMaPGH4ZZHY");

    // The body hash of a GET is that of zero bytes, of a heartbeat that of the two bytes "{}".
    const struct {
        // The second column is the SHA-256 of the first in lower-case hex, written out so that the
        // check below does not depend on the code's own hashing of the body.
        std::string_view body;
        std::string_view hash;
    } bodies[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"{}", "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"},
    };
    for (const auto& b : bodies) {
        // The signed text is method, path, timestamp, nonce and body hash, joined by single line
        // feeds with none at the end. Changing the order or a separator changes every signature.
        const std::string canonical = fmt::format("GET\n/api/v1/print/jobs\n1\nn\n{}", b.hash);
        const auto mac = crypto::hmac_sha256(kToken, canonical);
        // The 32 raw bytes of the MAC are encoded, not their hex form.
        EXPECT_EQ(compute_signature(kToken, "GET", "/api/v1/print/jobs", "1", "n", b.body),
                  crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size())))
            << b.body;
    }
    // The length is given because the literal begins with a zero byte; without it the string would
    // be empty. The byte 0x0f has to keep its leading zero.
    EXPECT_EQ(hex_lower(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

TEST(Signature, AKeyLongerThanABlockIsHashedFirst) {
    // RFC 4231 test case 6: a 131-byte key.
    const std::string key(131, '\xaa');
    // HMAC-SHA256 works on blocks of 64 bytes; a longer key is first replaced by its 32-byte hash.
    // The 131 bytes here take that path, which the short kToken does not.
    const auto mac = crypto::hmac_sha256(key, "Test Using Larger Than Block-Size Key - Hash Key First");
    EXPECT_EQ(hex_lower(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size())),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    const std::string long_token(100, 't');
    // 32 bytes are 256 bits, at 6 bits a character 42.7, so 43 characters without padding.
    EXPECT_EQ(compute_signature(long_token, "GET", "/p", "1", "n", "").size(), 43u);
    // The tokens differ in their 100th character alone. Code that cut the key at 64 bytes would
    // give both the same signature.
    EXPECT_NE(compute_signature(long_token, "GET", "/p", "1", "n", ""),
              compute_signature(long_token.substr(0, 99), "GET", "/p", "1", "n", ""));
}

TEST(Signature, HeadersInOrderWithAFreshV4Nonce) {
    http::Request request;
    // sign_request adds the headers to the request itself. The asserts that follow index into
    // them, so their order is part of what is fixed here.
    sign_request(request, kToken, "POST", "/api/v1/print/heartbeat", "{}");
    ASSERT_EQ(request.headers.size(), 3u);
    EXPECT_EQ(request.headers[0].name, "X-Sorvata-Nonce");
    EXPECT_EQ(request.headers[1].name, "X-Sorvata-Timestamp");
    EXPECT_EQ(request.headers[2].name, "X-Sorvata-Signature");
    const std::string& nonce = request.headers[0].value;
    // A UUID's 128 bits as 32 hex digits, without hyphens.
    ASSERT_EQ(nonce.size(), 32u);
    // The digit at index 12 opens the UUID's third group and holds the version.
    EXPECT_EQ(nonce[12], '4') << "version 4";
    // The digit at index 16 opens the fourth group; its two top bits are 10, which leaves 8, 9, a
    // or b.
    EXPECT_NE(std::string_view("89ab").find(nonce[16]), std::string_view::npos) << "RFC 4122 variant";
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The clock is read after signing, so a second may turn in between; two seconds of slack allow
    // for that.
    EXPECT_LE(std::abs(std::stoll(request.headers[1].value) - now), 2);
    // Recomputed from the headers themselves, which proves that the signature covers the very
    // nonce and timestamp that are sent.
    EXPECT_EQ(request.headers[2].value,
              compute_signature(kToken, "POST", "/api/v1/print/heartbeat", request.headers[1].value, nonce, "{}"));
}

TEST(ApiErrorText, TheFourForms) {
    const struct {
        ApiError error;
        std::string_view text;
    } cases[] = {
        {ApiError::unauthorized(), "Unauthorized"},
        {ApiError::server(503), "Server(503)"},
        {ApiError::network("baglanti \"reddedildi\"\\"), R"(Network("baglanti \"reddedildi\"\\"))"},
        {ApiError::parse("satir 1\n\tsutun\r2\x01"), R"(Parse("satir 1\n\tsutun\r2\u0001"))"},
    };
    for (const auto& c : cases) EXPECT_EQ(api_error_text(c.error), c.text);
}

TEST(AckBody, CompactWithTheErrorOnlyWhenThere) {
    // Without an error the member is left out, not sent as null.
    EXPECT_EQ(ack_body("printed", std::nullopt), R"({"result":"printed"})");
    EXPECT_EQ(ack_body("error", "kağıt bitti"), R"({"result":"error","error":"kağıt bitti"})");
    // Ids may be negative and reach up to the largest 64-bit value; both must appear in the path
    // unchanged.
    EXPECT_EQ(ack_path(-7), "/api/v1/print/jobs/-7/ack");
    EXPECT_EQ(ack_path(9223372036854775807), "/api/v1/print/jobs/9223372036854775807/ack");
}

TEST(Utf8Prefix, CutsOnACharacterBoundary) {
    std::string text;
    for (int i = 0; i < 600; ++i) text += "ş";
    const std::string cut = utf8_prefix(text, 500);
    // The limit counts characters, not bytes: ş takes two bytes in UTF-8, so 500 of them make
    // 1000.
    EXPECT_EQ(cut.size(), 1000u);
    EXPECT_TRUE(is_valid_utf8(cut));
    EXPECT_EQ(utf8_prefix("abc", 500), "abc");
    // Two characters, three bytes. A limit of two bytes would have split the ş.
    EXPECT_EQ(utf8_prefix("aşb", 2), "aş");
    EXPECT_EQ(utf8_prefix("abc", 0), "");
}

TEST(AgentApiClient, TheBaseLosesEveryTrailingSlash) {
    // The request paths begin with a slash, so one left on the base would be doubled in the URL.
    for (const std::string_view base : {"http://x", "http://x/", "http://x///"}) {
        auto client = AgentApiClient::create(base);
        ASSERT_TRUE(client) << client.error().full();
        EXPECT_EQ(client->base(), "http://x");
    }
    // Nothing is left once the slashes are gone, and create fails at once rather than at the first
    // request.
    for (const std::string_view base : {"", "/", "////"}) {
        auto client = AgentApiClient::create(base);
        ASSERT_FALSE(client) << base;
        EXPECT_EQ(client.error().full(), "api_base bos");
    }
}

// A new fixture is made for each test, so recorded requests, scripts and jobs do not carry over
// from one to the next.
class AgentApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty address means that the server did not start; the ASSERT in SetUp then keeps the
        // test body from running.
        base_ = cloud_.start();
        ASSERT_FALSE(base_.empty());
        print_ = cloud_.serve_print(std::string(kToken));
    }

    // The suffix lets a test put a path behind the server's address, as a cloud mounted below a
    // prefix would have.
    AgentApiClient client(const std::string& suffix = "") {
        auto made = AgentApiClient::create(base_ + suffix);
        EXPECT_TRUE(made) << made.error().full();
        return std::move(*made);
    }

    // A well-formed job. The id is taken as JSON so that tests can pass a number, a text or a
    // fraction; they spoil other members afterwards.
    static nlohmann::json job(nlohmann::json id, std::string target = "bar") {
        return {{"id", std::move(id)},
                {"type", "order_ticket"},
                {"target", std::move(target)},
                {"payload", nlohmann::json::object()}};
    }

    FakeCloud cloud_;
    std::string base_;
    // Replaced when a test needs the service to know another token.
    std::shared_ptr<cloud_sim::PrintService> print_;
    const std::string token_{kToken};
};

TEST_F(AgentApiTest, ThreeSignedRequestsPassTheServiceChecks) {
    print_->add_job(job(42));
    // The id as text: it has to be read as the number -9.
    print_->add_job(job("-9", "all"));
    auto api = client();
    auto jobs = api.list_jobs(token_);
    ASSERT_TRUE(jobs) << api_error_text(jobs.error());
    ASSERT_EQ(jobs->size(), 2u);
    EXPECT_EQ((*jobs)[0].id, 42);
    EXPECT_EQ((*jobs)[1].id, -9);
    EXPECT_EQ((*jobs)[1].target, "all");

    ASSERT_TRUE(api.send_ack(token_, -9, "error", "kağıt bitti"));
    ASSERT_TRUE(api.send_heartbeat(token_));
    // The streamed part is evaluated just when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(print_->refusals().empty()) << print_->refusals().front();
    ASSERT_EQ(print_->acks().size(), 1u);
    EXPECT_EQ(print_->acks()[0].job_id, -9) << "a negative id keeps its sign in the path";
    EXPECT_EQ(print_->heartbeats(), 1u);
    EXPECT_EQ(print_->jobs().size(), 1u) << "the acknowledged job left the list";

    auto get = cloud_.last("GET", "/api/v1/print/jobs");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(get->header("User-Agent"), "SorvataPrintAgent/2.0 (Tavolin Vodadez)");
    // The service refuses a GET that has a Content-Type, as the last test shows.
    EXPECT_FALSE(get->header("Content-Type"));
    auto ack = cloud_.last("POST", "/api/v1/print/jobs/-9/ack");
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->body, R"({"result":"error","error":"kağıt bitti"})");
    EXPECT_EQ(ack->header("Content-Type"), "application/json");
    EXPECT_EQ(cloud_.last("POST", "/api/v1/print/heartbeat")->body, "{}");
}

TEST_F(AgentApiTest, APathPrefixIsRequestedButNotSigned) {
    auto api = client("/pfx///");
    ASSERT_TRUE(api.list_jobs(token_));
    auto get = cloud_.last("GET", "/pfx/api/v1/print/jobs");
    ASSERT_TRUE(get) << "the prefix stays in the URL";
    // The service signs the path without /pfx, so the client must leave the prefix out of the
    // signature while keeping it in the URL.
    EXPECT_EQ(get->header("X-Sorvata-Signature"), recomputed(kToken, *get, "/api/v1/print/jobs"));
    EXPECT_TRUE(print_->refusals().empty());
}

TEST_F(AgentApiTest, TwoSignaturesOfOneRequestDiffer) {
    auto api = client();
    ASSERT_TRUE(api.send_heartbeat(token_));
    ASSERT_TRUE(api.send_heartbeat(token_));
    auto beats = cloud_.requests("POST", "/api/v1/print/heartbeat");
    ASSERT_EQ(beats.size(), 2u);
    // Token, method, path and body are equal and the second may be too; the nonce is what keeps
    // the signatures apart and the second request from being taken for a replay.
    EXPECT_NE(beats[0].header("X-Sorvata-Nonce"), beats[1].header("X-Sorvata-Nonce"));
    EXPECT_NE(beats[0].header("X-Sorvata-Signature"), beats[1].header("X-Sorvata-Signature"));
    EXPECT_EQ(print_->heartbeats(), 2u);
}

TEST_F(AgentApiTest, ATokenLongerThanABlockSignsCorrectly) {
    const std::string long_token(100, 'k');
    // Serves the print paths anew with the 100-character token. Heartbeats are counted in the new
    // service, so print_ has to point to it.
    print_ = cloud_.serve_print(long_token);
    ASSERT_TRUE(client().send_heartbeat(long_token));
    EXPECT_EQ(print_->heartbeats(), 1u);
}

TEST_F(AgentApiTest, AnswersOfTheJobList) {
    // A 404 and a readable 200 without a data array both mean that there are no jobs. A 204 is an
    // error here, although acknowledgements accept it.
    const struct {
        Answer answer;
        std::optional<std::string> error;  // the text form; none: success with no jobs
    } cases[] = {
        {Answer::text(404, "nope"), std::nullopt},
        {Answer::json(200, {{"other", 1}}), std::nullopt},
        {Answer::json(200, {{"data", nullptr}}), std::nullopt},
        {Answer::json(200, {{"data", {{"id", 1}}}}), std::nullopt},
        {Answer::json(200, nlohmann::json::array()), std::nullopt},
        {Answer::text(204, ""), "Server(204)"},
        {Answer::text(500, "x"), "Server(500)"},
        {Answer::text(401, "x"), "Unauthorized"},
    };
    auto api = client();
    for (const auto& c : cases) {
        cloud_.script("GET", "/api/v1/print/jobs", c.answer);
        auto jobs = api.list_jobs(token_);
        if (c.error) {
            ASSERT_FALSE(jobs) << *c.error;
            EXPECT_EQ(api_error_text(jobs.error()), *c.error);
        } else {
            ASSERT_TRUE(jobs) << c.answer.body << ": " << api_error_text(jobs.error());
            EXPECT_TRUE(jobs->empty());
        }
    }
    // Status 200 with broken JSON is the one case where the text depends on the parser, so just
    // the kind is checked.
    cloud_.script("GET", "/api/v1/print/jobs", Answer::text(200, "{kirik", "application/json"));
    auto unreadable = api.list_jobs(token_);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, ApiError::Kind::parse);
}

TEST_F(AgentApiTest, AcknowledgementAndHeartbeatAnswers) {
    auto api = client();
    // Success runs from 200 up to 299, and 300 is already an error. A 404 is an error here, unlike
    // for the job list.
    const struct {
        Answer answer;
        std::optional<std::string> error;
    } cases[] = {
        {Answer::text(204, ""), std::nullopt},   {Answer::text(299, ""), std::nullopt},
        {Answer::text(401, ""), "Unauthorized"}, {Answer::text(404, ""), "Server(404)"},
        {Answer::text(300, ""), "Server(300)"},
    };
    for (const auto& c : cases) {
        cloud_.script("POST", "/api/v1/print/jobs/5/ack", c.answer);
        cloud_.script("POST", "/api/v1/print/heartbeat", c.answer);
        // Both calls are made while the list is built, each meeting the same scripted answer, so
        // one set of expectations serves both.
        for (const auto& result : {api.send_ack(token_, 5, "printed", std::nullopt), api.send_heartbeat(token_)}) {
            if (c.error) {
                ASSERT_FALSE(result);
                EXPECT_EQ(api_error_text(result.error()), *c.error);
            } else {
                EXPECT_TRUE(result);
            }
        }
    }
}

TEST_F(AgentApiTest, NoAnswerIsANetworkError) {
    // Stopping the server first leaves base_ pointing at a port where nothing listens.
    cloud_.stop();
    auto api = client();
    auto jobs = api.list_jobs(token_);
    ASSERT_FALSE(jobs);
    EXPECT_EQ(jobs.error().kind, ApiError::Kind::network);
    EXPECT_FALSE(jobs.error().text.empty());
    auto ack = api.send_ack(token_, 1, "printed", std::nullopt);
    ASSERT_FALSE(ack);
    EXPECT_EQ(ack.error().kind, ApiError::Kind::network);
}

TEST_F(AgentApiTest, AMalformedElementIsLeftOutAndAcknowledgedWhenItsIdReads) {
    // Taken before the request so that the counts below cover this test's lines alone.
    auto& logs = testing::LogCapture::fresh();
    nlohmann::json bad_text = job("17");
    bad_text.erase("type");
    nlohmann::json bad_number = job(17);
    bad_number["payload"] = {{"items", nullptr}};
    nlohmann::json fractional = job(1.5);
    nlohmann::json no_id = job(1);
    no_id.erase("id");
    no_id.erase("target");
    nlohmann::json other_text = job("17 ");
    // Seven elements: 1 and "+2" are good, the other five are not. A leading plus is accepted in
    // an id given as text, a trailing space is not.
    const nlohmann::json data = {job(1), bad_text, fractional, bad_number, no_id, other_text, job("+2")};
    // Just the list is scripted; the acknowledgements still reach the print service, which records
    // them.
    cloud_.script("GET", "/api/v1/print/jobs", Answer::json(200, {{"data", data}}));

    auto jobs = client().list_jobs(token_);
    ASSERT_TRUE(jobs) << api_error_text(jobs.error());
    ASSERT_EQ(jobs->size(), 2u);
    EXPECT_EQ((*jobs)[0].id, 1);
    EXPECT_EQ((*jobs)[1].id, 2);

    const auto acks = print_->acks();
    ASSERT_EQ(acks.size(), 2u) << "17 and \"17\" are acknowledged; 1.5, a missing id and \"17 \" are not";
    for (const auto& ack : acks) {
        EXPECT_EQ(ack.job_id, 17);
        EXPECT_EQ(ack.body["result"], "error");
        EXPECT_TRUE(ack.body["error"].get<std::string>().starts_with("bozuk iş gövdesi: ")) << ack.body.dump();
    }
    EXPECT_TRUE(print_->refusals().empty());
    // One line per malformed element, also for the three that cannot be acknowledged.
    EXPECT_EQ(logs.count("bozuk job govdesi — tek tek ack('error')"), 5u);
    // A multiset, because 17 and None each occur several times and the order does not matter.
    std::multiset<std::string> ids;
    for (const auto& e : logs.events()) {
        if (e.message.starts_with("bozuk job")) {
            ids.insert(e.field("job"));
            EXPECT_EQ(e.target, "sorvata_agent_core::agent::api");
            EXPECT_FALSE(e.field("error").empty());
        }
    }
    EXPECT_EQ(ids, (std::multiset<std::string>{"17", "17", "None", "None", "None"}));
}

// The print service model refuses what a real service would.
TEST_F(AgentApiTest, TheServiceRefusesABadRequest) {
    // A plain HTTP client, since AgentApiClient signs correctly and could not send these requests.
    httplib::Client raw("127.0.0.1", cloud_.port());
    // Signs whatever it is given, so each case can depart from a good request in a single point.
    // The skew, in seconds, moves the timestamp.
    auto signed_headers = [&](std::string method, std::string path, std::string body, std::string token,
                              std::int64_t skew, std::string nonce) {
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count() +
            skew;
        const std::string stamp = std::to_string(now);
        return httplib::Headers{{"Authorization", "Bearer " + token},
                                {"X-Sorvata-Nonce", nonce},
                                {"X-Sorvata-Timestamp", stamp},
                                {"X-Sorvata-Signature", compute_signature(token, method, path, stamp, nonce, body)}};
    };
    const std::string n1(32, 'a');
    // Accepted once; the same nonce again is a replay.
    auto first =
        raw.Post("/api/v1/print/heartbeat", signed_headers("POST", "/api/v1/print/heartbeat", "{}", token_, 0, n1),
                 "{}", "application/json");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    auto replay =
        raw.Post("/api/v1/print/heartbeat", signed_headers("POST", "/api/v1/print/heartbeat", "{}", token_, 0, n1),
                 "{}", "application/json");
    EXPECT_EQ(replay->status, 401);

    // The requests go out while this table is built. Each has a nonce of its own; a repeated one
    // would be refused as a replay and hide the reason under test. The last body is signed
    // correctly but is not the exact "{}".
    const struct {
        std::string reason;
        httplib::Result result;
    } cases[] = {
        {"stale", raw.Post("/api/v1/print/heartbeat",
                           signed_headers("POST", "/api/v1/print/heartbeat", "{}", token_, -301, std::string(32, 'b')),
                           "{}", "application/json")},
        {"upper-case nonce",
         raw.Post("/api/v1/print/heartbeat",
                  signed_headers("POST", "/api/v1/print/heartbeat", "{}", token_, 0, std::string(32, 'C')), "{}",
                  "application/json")},
        {"other token",
         raw.Post("/api/v1/print/heartbeat",
                  signed_headers("POST", "/api/v1/print/heartbeat", "{}", "tok-999", 0, std::string(32, 'd')), "{}",
                  "application/json")},
        {"signed other path",
         raw.Post("/api/v1/print/heartbeat",
                  signed_headers("POST", "/api/v1/print/jobs", "{}", token_, 0, std::string(32, 'e')), "{}",
                  "application/json")},
        {"text/plain",
         raw.Post("/api/v1/print/heartbeat",
                  signed_headers("POST", "/api/v1/print/heartbeat", "{}", token_, 0, std::string(32, 'f')), "{}",
                  "text/plain")},
        {"heartbeat body",
         raw.Post("/api/v1/print/heartbeat",
                  signed_headers("POST", "/api/v1/print/heartbeat", "{ }", token_, 0, std::string(32, '1')), "{ }",
                  "application/json")},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.result) << c.reason;
        EXPECT_EQ(c.result->status, 401) << c.reason;
    }
    auto get_headers = signed_headers("GET", "/api/v1/print/jobs", "", token_, 0, std::string(32, '2'));
    // Added after signing; the headers are otherwise those of a valid GET.
    get_headers.emplace("Content-Type", "application/json");
    auto typed_get = raw.Get("/api/v1/print/jobs", get_headers);
    EXPECT_EQ(typed_get->status, 401) << "a GET carries no Content-Type";
    EXPECT_EQ(print_->heartbeats(), 1u);
    // The replay, the six cases of the table and the GET with a Content-Type: 1 + 6 + 1.
    EXPECT_EQ(print_->refusals().size(), 8u);
}

}  // namespace
}  // namespace tavolin::agent
