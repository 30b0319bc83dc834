/*
 * Checks the outbox model by direct calls, then the fault plan around it through a real HTTP
 * client and the fake cloud. The model tests pin how repeated keys, changed bodies, missing keys
 * and unknown records are answered and recorded. The cloud tests compare what the client saw with
 * what the model kept, since a lost answer does not tell whether the request was taken.
 */
#include "tests/support/outbox_cloud.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/util/http_client.hpp"

namespace tavolin::test {
namespace {

using namespace std::chrono_literals;
using cloud_sim::OutboxModel;

// Builds a body whose `v` can change while the key stays the same, which is how the tests tell a
// plain repeat from a second body.
std::string keyed(std::string_view key, int v) { return nlohmann::json{{"idempotency_key", key}, {"v", v}}.dump(); }

TEST(OutboxModelTest, ARepeatedKeyIsAnsweredFromTheRegister) {
    OutboxModel model;
    const auto created = model.apply("/api/v1/pos/orders", keyed("order:1", 1));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 200);
    const std::int64_t id = created->body["data"]["id"];
    const auto again = model.apply("/api/v1/pos/orders", keyed("order:1", 1));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    EXPECT_EQ(again->body["data"]["id"], id);

    // The path is built from the id the model handed out, because a status change for an id it
    // never created is answered 404.
    const std::string status_path = "/api/v1/pos/orders/" + std::to_string(id) + "/status";
    const auto status = model.apply(status_path, keyed("status:1", 1));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    // A repeated status change gets 200 again, unlike the repeated create above with its 409; both
    // count as one repeat on their existing record, so two records remain after four calls.
    EXPECT_EQ(model.apply(status_path, keyed("status:1", 1))->status, 200);
    EXPECT_EQ(model.record("status:1")->repeats, 1);
    EXPECT_EQ(model.record("order:1")->repeats, 1);
    EXPECT_EQ(model.records().size(), 2u);
    EXPECT_TRUE(model.conflicts().empty());
}

TEST(OutboxModelTest, ASecondBodyIsARewriteOnlyForTheTwoRewrittenOperations) {
    struct Case {
        const char* path;
        bool rewrite;
        int status;  // a create not rewritten is answered as a repeat: "exists"
    };
    OutboxModel model;
    // A bill has to exist before the close case can run. Its key does not collide with the k1 to
    // k4 used in the loop.
    const std::int64_t bill = model.apply("/api/v1/pos/sessions", keyed("session.create:1", 1))->body["data"]["id"];
    const std::string close = "/api/v1/pos/sessions/" + std::to_string(bill) + "/close";
    const Case cases[] = {
        {"/api/v1/pos/orders", true, 200},
        {"/api/v1/pos/days", true, 200},
        {"/api/v1/pos/refunds", false, 409},
        {close.c_str(), false, 200},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string key = "k" + std::to_string(++n);
        const auto first = model.apply(c.path, keyed(key, 1));
        ASSERT_TRUE(first);
        const auto second = model.apply(c.path, keyed(key, 2));
        ASSERT_TRUE(second);
        EXPECT_EQ(second->status, c.status);
        // Even where the second body replaces the first, the answer's body stays the same, so the
        // sender keeps seeing the same one.
        EXPECT_EQ(second->body, first->body);
        const auto rec = model.record(key);
        EXPECT_EQ(rec->body, keyed(key, c.rewrite ? 2 : 1));
        EXPECT_EQ(rec->rewrites, c.rewrite ? 1 : 0);
    }
    // Keys are numbered in case order, so k3 is the refund and k4 the close: the two whose second
    // body was not accepted as a rewrite.
    EXPECT_EQ(model.conflicts(), (std::vector<std::string>{"k3", "k4"}));
}

TEST(OutboxModelTest, WithoutAKeyThePathAndBodyAreTheKey) {
    OutboxModel model;
    model.apply("/api/v1/pos/audit-alert", R"({"a":1})");
    model.apply("/api/v1/pos/audit-alert", R"({"a":1})");
    model.apply("/api/v1/pos/audit-alert", R"({"a":2})");
    // A body that is not JSON still makes a record. Four calls give three records: the first alert
    // with one repeat, the second alert, and this one.
    model.apply("/api/v1/pos/loyalty/stamp", "not json");
    const auto records = model.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].repeats, 1);
    EXPECT_EQ(records[0].key, R"(/api/v1/pos/audit-alert {"a":1})");
    EXPECT_TRUE(model.conflicts().empty());
}

TEST(OutboxModelTest, AChangeToARecordTheCloudDoesNotKnowIsNotFound) {
    OutboxModel model;
    EXPECT_EQ(model.apply("/api/v1/pos/orders/5/status", keyed("s", 1))->status, 404);
    EXPECT_EQ(model.apply("/api/v1/pos/sessions/5/merge", keyed("m", 1))->status, 404);
    // A 404 leaves no record behind, so the same key is not held as already seen.
    EXPECT_TRUE(model.records().empty());
    // These paths are no outbox targets at all: apply gives no answer, which differs from the 404
    // for a well-formed path with an unknown id.
    for (const char* path : {"/api/v1/pos/orders/x/status", "/api/v1/pos/orders/5/delete", "/api/v1/pos/capabilities",
                             "/api/v1/pos/orders/", "/api/v1/device/token", "/api/v1/pos/orders/-/update"}) {
        EXPECT_FALSE(model.apply(path, "{}")) << path;
    }
}

TEST(OutboxModelTest, TheReportListsWhatArrivedPerOperation) {
    OutboxModel model;
    EXPECT_NE(model.report().find("nothing has arrived yet"), std::string::npos);
    model.apply("/api/v1/pos/sessions", keyed("session.create:1", 1));
    model.apply("/api/v1/pos/sessions", keyed("session.create:1", 1));
    model.apply("/api/v1/pos/days/open", keyed("day-open:1", 1));
    const std::string report = model.report();
    EXPECT_NE(report.find("session.create: 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("day.open: 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("session.create:1  id 1000  HTTP 200  acknowledged, repeated 1x"), std::string::npos)
        << report;
}

// Each test gets its own started cloud. An OutboxCloud made in a test body is destroyed before
// this fixture's member, so its destructor can still clear the responder.
class OutboxCloudTest : public ::testing::Test {
public:
    void SetUp() override { ASSERT_FALSE(cloud.start().empty()); }

    // A short wait only where the answer is meant to come too late; a busy machine can be slow with a plain one.
    Result<http::Response> post(const std::string& path, const std::string& body,
                                std::chrono::milliseconds timeout = 5s) {
        auto client = http::Client::create({.user_agent = {}, .timeout = timeout});
        if (!client) return fail(std::move(client.error()));
        return client->send(
            {.method = "POST", .url = cloud.base_url() + path, .headers = {}, .body = body, .bearer_token = {}});
    }

    FakeCloud cloud;
};

TEST_F(OutboxCloudTest, EachFaultTakesTheRequestOrNotAsItsKindSays) {
    OutboxCloud outbox(cloud, 1s);
    struct Case {
        Fault fault;
        std::optional<long> status;  // none: no answer
        bool taken;
    };
    const Case cases[] = {
        {Fault::drop_before, std::nullopt, false},
        {Fault::drop_after, std::nullopt, true},
        {Fault::too_many, 429, false},
        {Fault::unavailable, 503, false},
        {Fault::late, std::nullopt, true},
        {Fault::unauthorized, 401, false},
        {Fault::suspended, 403, false},
        {Fault::not_found, 404, false},
        {Fault::rejected, 422, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string key = "audit:" + std::to_string(++n);
        SCOPED_TRACE(key);
        // Replaces the whole queue with one entry, so each pass meets exactly the fault of its
        // case.
        outbox.plan({c.fault});
        // The late answer is held for 1 s while the client gives up after 300 ms, so the client
        // sees no answer although the request is taken.
        auto answer = post("/api/v1/pos/audit-alert", keyed(key, 1), c.fault == Fault::late ? 300ms : 5s);
        EXPECT_EQ(answer.has_value(), c.status.has_value());
        if (answer && c.status) {
            EXPECT_EQ(answer->status, *c.status);
        }
        // A late answer is logged at once and taken just after; give it a moment.
        for (int i = 0; i < 50 && c.taken && !outbox.model().record(key); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(outbox.model().record(key).has_value(), c.taken);
    }
    // All nine cases count as faults, including the two that were taken and the one merely
    // delayed.
    EXPECT_EQ(outbox.faults(), std::size(cases));
    // With the plan used up, requests are answered normally; a script still wins over the model.
    EXPECT_EQ(post("/api/v1/pos/audit-alert", keyed("plain", 1))->status, 200);
    cloud.script("POST", "/api/v1/pos/audit-alert", Answer::json(418, {}));
    EXPECT_EQ(post("/api/v1/pos/audit-alert", keyed("scripted", 1))->status, 418);
    // The scripted 418 was given without the model seeing the request.
    EXPECT_FALSE(outbox.model().record("scripted"));
}

TEST_F(OutboxCloudTest, ASeededPlanRepeatsItself) {
    std::vector<std::vector<bool>> runs;
    for (int run = 0; run < 2; ++run) {
        OutboxCloud outbox(cloud, 1s);
        // With a single kind, a 429 marks exactly the draws that fell below the share.
        outbox.seed(7, 0.5, {Fault::too_many});
        std::vector<bool> refused;
        for (int i = 0; i < 40; ++i) {
            auto answer = post("/api/v1/pos/audit-alert", keyed("a" + std::to_string(i), run));
            ASSERT_TRUE(answer);
            refused.push_back(answer->status == 429);
        }
        // Forty draws at 0.5 average 20 faults. Accepting 6 to 34 only rules out a plan that
        // hardly ever or nearly always fires; the exact pattern is compared between the runs
        // below.
        EXPECT_GT(outbox.faults(), 5u);
        EXPECT_LT(outbox.faults(), 35u);
        runs.push_back(refused);
    }
    EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
}  // namespace tavolin::test
