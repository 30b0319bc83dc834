/*
 * Checks claim_table_lock, which asks the cloud whether this terminal may open a table and turns
 * the answer into allowed, refused or failed. A fake cloud is scripted with one answer at a time,
 * and the tests compare the outcome and then the requests that were sent. An unpaired device is
 * allowed without asking, and silence from the cloud counts as failed, not as refused.
 */
#include "core/pos/tables/table_claim.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/fake_cloud.hpp"

namespace tavolin::tables {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeCloud;
using Verdict = ClaimOutcome::Verdict;

constexpr std::string_view kClaimPath = "/api/v1/pos/sessions/claim";
// Expected whenever a 409 brings no usable message of its own.
constexpr std::string_view kDefaultRefusal = "Bu masa başka bir terminalde açık.";

// Builds a configuration with the given address and token, so a test can leave either one blank or
// surround it with spaces.
config::Config paired(std::string api_base, std::string token = "cihaz-belirteci") {
    config::Config c = config::default_config();
    c.api_base = std::move(api_base);
    c.device_token = std::move(token);
    return c;
}

// The address is kept in its own member, so it can still be used after the cloud has been stopped.
class TableClaim : public ::testing::Test {
protected:
    void SetUp() override {
        base = cloud.start();
        ASSERT_FALSE(base.empty());
    }
    void TearDown() override { cloud.stop(); }

    FakeCloud cloud;
    std::string base;
};

// Each answer of the cloud and what the claim makes of it.
TEST_F(TableClaim, AnswersMapToTheirOutcomes) {
    struct Case {
        const char* name;
        Answer answer;
        ClaimOutcome outcome;
    };
    // A success status alone allows the claim, even when the body is not JSON, and so does a 404.
    // A 409 refuses with the cloud's text only if "message" is a string that is not blank; a
    // number, an array, a missing key or plain text gives the default. A 500 fails with its
    // status, and its own message is not shown.
    const std::vector<Case> cases = {
        {"200", Answer::json(200, {{"ok", true}}), {Verdict::allowed, ""}},
        {"201 not JSON", Answer::text(201, "tamam"), {Verdict::allowed, ""}},
        {"404", Answer::text(404, ""), {Verdict::allowed, ""}},
        {"409 message",
         Answer::json(409, {{"message", "Masa 5 kasa 2'de açık"}}),
         {Verdict::refused, "Masa 5 kasa 2'de açık"}},
        {"409 empty", Answer::text(409, ""), {Verdict::refused, std::string(kDefaultRefusal)}},
        {"409 not JSON", Answer::text(409, "conflict"), {Verdict::refused, std::string(kDefaultRefusal)}},
        {"409 numeric message", Answer::json(409, {{"message", 5}}), {Verdict::refused, std::string(kDefaultRefusal)}},
        {"409 no message", Answer::json(409, {{"error", "x"}}), {Verdict::refused, std::string(kDefaultRefusal)}},
        {"409 array",
         Answer::json(409, nlohmann::json::array({"message"})),
         {Verdict::refused, std::string(kDefaultRefusal)}},
        {"409 blank message", Answer::json(409, {{"message", "  "}}), {Verdict::refused, std::string(kDefaultRefusal)}},
        {"500", Answer::json(500, {{"message", "iç hata"}}), {Verdict::failed, "masa kilidi sorgulanamadi: HTTP 500"}},
        {"302",
         Answer::text(302, "").with_header("Location", "/elsewhere"),
         {Verdict::failed, "masa kilidi sorgulanamadi: HTTP 302"}},
    };
    for (const auto& c : cases) {
        cloud.script("POST", std::string(kClaimPath), c.answer);
        EXPECT_EQ(claim_table_lock(paired(base), 5), c.outcome) << c.name;
    }

    const auto sent = cloud.requests("POST", kClaimPath);
    // Has to stop the test on a mismatch, because the lines below index into the list.
    ASSERT_EQ(sent.size(), cases.size());
    EXPECT_EQ(sent[0].body, R"({"table_id":5})");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer cihaz-belirteci");
    // Counts requests on every path, so a follow-up to /elsewhere after the 302 would make the
    // total too high.
    EXPECT_EQ(cloud.requests().size(), cases.size()) << "no redirect was followed";
}

TEST_F(TableClaim, TrailingSlashesAndBlanksAreDropped) {
    cloud.script("POST", std::string(kClaimPath), Answer::json(200, nlohmann::json::object()));
    // The id is 2^53 + 1, which a double cannot hold; it would come out as 9007199254740992. The
    // body check below therefore shows that the id travels as an integer. The blanks and slashes
    // must go too, or the path and the header would not match.
    EXPECT_EQ(claim_table_lock(paired("  " + base + "//", " cihaz-belirteci\n"), 9007199254740993),
              (ClaimOutcome{Verdict::allowed, ""}));
    const auto sent = cloud.last("POST", kClaimPath);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->header("Authorization"), "Bearer cihaz-belirteci");
    EXPECT_EQ(sent->body, R"({"table_id":9007199254740993})");
}

TEST_F(TableClaim, AnUnpairedDeviceAllowsWithoutARequest) {
    // Either half of the pairing is enough to skip the request: a blank address or a blank token,
    // where spaces and tabs count as blank.
    for (const auto& c : {paired(""), paired("   "), paired(base, ""), paired(base, " \t ")}) {
        EXPECT_EQ(claim_table_lock(c, 5), (ClaimOutcome{Verdict::allowed, ""})) << c.api_base;
    }
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(TableClaim, NoAnswerFails) {
    // A late answer: the claim gives up after its own time-out, well before the answer would come.
    cloud.script("POST", std::string(kClaimPath), Answer::json(200, {}).with_delay(10s));
    const auto started = std::chrono::steady_clock::now();
    // The answer would take 10 seconds and the claim may wait 200 milliseconds. The 5 second bound
    // lies well between them, so a slow machine does not fail the test, but waiting for the answer
    // does.
    const auto late = claim_table_lock(paired(base), 5, 200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(late.verdict, Verdict::failed);
    EXPECT_FALSE(late.text.empty());

    // A port where nothing listens any more.
    cloud.stop();
    // The address still points at the stopped cloud, so the connection itself fails. The outcome
    // is the same as for a late answer, with a text that is not empty.
    const auto closed = claim_table_lock(paired(base), 5);
    EXPECT_EQ(closed.verdict, Verdict::failed);
    EXPECT_FALSE(closed.text.empty());
}

}  // namespace
}  // namespace tavolin::tables
