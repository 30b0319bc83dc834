/*
 * Runs the outbox push against a scripted cloud and checks both ends: which paths were posted, in
 * which order, and what each run leaves in sync_queue, sync_acks, the meta keys and the server_id
 * columns. A test queues rows, prepares the answers, pushes, then reads the rows back by
 * idempotency key. outbox->plan() gives faults to the next requests in turn, nullopt or the end of
 * the list meaning a normal answer, while cloud.script() fixes the answer for one path. State
 * carries over between pushes of a test, so later steps clear the request log, the queue or the
 * meta keys first.
 */
#include "core/pos/sync/outbox_push.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "core/pos/store/meta.hpp"
#include "core/pos/sync/sync_state.hpp"
#include "tests/core/pos/store/log_capture.hpp"
#include "tests/core/pos/sync/push_test_support.hpp"

namespace tavolin::sync {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using test::Answer;
using test::Fault;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::StartsWith;

constexpr char kOrders[] = "/api/v1/pos/orders";
// The last_error of a row whose create is marked sent although no cloud id was stored. A row whose
// create is still unsent waits with no error at all, so this text tells the two waits apart.
constexpr char kNoIdYet[] =
    "sunucu-id henüz bilinmiyor — oluşturma satırı id döndürmeden onaylandı, bu işlem güvenlik için beklemede";

// The helpers report a failed expectation and fall back to a default value instead of asserting,
// because gtest's ASSERT macros need a function that returns void. A test therefore runs on after
// a helper fails.
class PushTest : public PushDb {
public:
    // Success here means the push ran to its end, not that its rows were accepted: a 503 or a 422
    // on a row still comes back as a PushOutcome. The error text is read only when the expectation
    // fails, so outcome.error() is not touched on success.
    PushOutcome pushed() {
        auto outcome = push();
        EXPECT_TRUE(outcome) << outcome.error().full();
        return outcome.value_or(PushOutcome{});
    }
    // Gives an empty string when the push unexpectedly succeeds, so the caller's comparison with
    // the expected text fails as well.
    std::string push_error() {
        auto outcome = push();
        EXPECT_FALSE(outcome);
        return outcome ? std::string() : outcome.error().full();
    }
    outbox::OutboxRow row(std::string_view key) {
        auto r = row_by_key(key);
        EXPECT_TRUE(r) << key;
        return r.value_or(outbox::OutboxRow{});
    }
    // A misspelt key can't slip through EXPECT_FALSE(sent(...)): row() has already failed the test
    // when it finds nothing.
    bool sent(std::string_view key) { return row(key).synced_at.has_value(); }
    // Gives each row an entity id of its own, so a row that fails doesn't hold back the next one.
    // audit_rows(5, 10) queues audit:10 to audit:14.
    void audit_rows(int n, int first = 1) {
        for (int i = first; i < first + n; ++i) queue("audit_alert", i, "pos.audit_alert", fmt::format("audit:{}", i));
    }
};

TEST(OutboxPushPaths, EveryOperationHasItsTargetAndOthersAreUnknown) {
    struct Case {
        const char* operation;
        const char* path;
        bool needs_id;
    };
    // The id 42 appears in a path exactly where needs_id is true; the other operations are handed
    // the same id and leave it out.
    const Case cases[] = {
        {"order.create", "/api/v1/pos/orders", false},
        {"order.counter.create", "/api/v1/pos/orders", false},
        {"order.personnel.create", "/api/v1/pos/orders", false},
        {"order.bedelsiz.create", "/api/v1/pos/orders", false},
        {"order.status", "/api/v1/pos/orders/42/status", true},
        {"order.update", "/api/v1/pos/orders/42/update", true},
        {"order.mark_paid", "/api/v1/pos/orders/42/mark-paid", true},
        {"session.create", "/api/v1/pos/sessions", false},
        {"session.close", "/api/v1/pos/sessions/42/close", true},
        {"session.write_off", "/api/v1/pos/sessions/42/write-off", true},
        {"session.reopen", "/api/v1/pos/sessions/42/reopen", true},
        {"session.merge", "/api/v1/pos/sessions/42/merge", true},
        {"session.transfer", "/api/v1/pos/sessions/42/transfer", true},
        {"refund.create", "/api/v1/pos/refunds", false},
        {"loyalty.stamp", "/api/v1/pos/loyalty/stamp", false},
        {"pos.audit_alert", "/api/v1/pos/audit-alert", false},
        {"day.open", "/api/v1/pos/days/open", false},
        {"day.close", "/api/v1/pos/days", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outbox_push_path(c.operation, 42), c.path) << c.operation;
        EXPECT_EQ(outbox_push_needs_server_id(c.operation), c.needs_id) << c.operation;
        // The stand-in reads the path back as the same operation (the four order creates as one).
        const auto target = cloud_sim::OutboxModel::target_of(c.path);
        ASSERT_TRUE(target) << c.path;
        // session.create and refund.create also end in ".create" but don't begin with 'o', so they
        // are expected back under their own names.
        EXPECT_EQ(target->operation, std::string(c.operation).ends_with(".create") && c.operation[0] == 'o'
                                         ? "order.create"
                                         : c.operation);
    }
    // The lookup is exact and case-sensitive: "Order.create" has no path although "order.create"
    // does.
    for (const char* op : {"order.delete", "session.split", "Order.create", "stock.upsert"}) {
        EXPECT_FALSE(outbox_push_path(op, 1)) << op;
    }
}

TEST(OutboxPushPaths, AcknowledgementNames) {
    struct Case {
        const char* operation;
        const char* payload;
        const char* name;
    };
    // A suffix needs the right payload as well as the right operation. One space after the colon
    // is enough to lose ".void", a rev must be an integer (3 gives ".rev3", while "3" and 3.5 give
    // nothing), and session.close keeps its plain name even with a good rev.
    const Case cases[] = {
        {"order.status", R"({"status":"void"})", "order.status.void"},
        {"order.status", R"({"status": "void"})", "order.status"},
        {"order.status", R"({"status":"paid"})", "order.status"},
        {"session.reopen", R"({"rev":3})", "session.reopen.rev3"},
        {"session.transfer", R"({"rev":12,"to":4})", "session.transfer.rev12"},
        {"order.update", R"({"rev":"3"})", "order.update"},
        {"order.update", R"({"rev":3.5})", "order.update"},
        {"order.update", "not json", "order.update"},
        {"session.close", R"({"rev":3})", "session.close"},
    };
    for (const auto& c : cases) EXPECT_EQ(outbox_ack_name(c.operation, c.payload), c.name) << c.payload;
}

// The day opening is queued first and so has the lowest id, yet it goes last. Of the 60 rows, the
// first push takes audits 1 to 50 and reports a full batch; the second takes the remaining nine
// audits and then the opening, ten posts in all.
TEST_F(PushTest, AFullQueueSendsTheFiftyLowestIdsAndHoldsTheDayOpeningBack) {
    queue("day", 1, "day.open", "day-open:1");
    audit_rows(59);
    const PushOutcome first = pushed();
    EXPECT_TRUE(first.full);
    const auto paths = posted();
    ASSERT_EQ(paths.size(), 50u);
    EXPECT_THAT(paths, Each(Eq("/api/v1/pos/audit-alert")));
    for (int i = 1; i <= 50; ++i) EXPECT_TRUE(sent(fmt::format("audit:{}", i))) << i;
    EXPECT_FALSE(sent("day-open:1"));

    // Without this, posted() would still list the first fifty requests.
    cloud.clear_log();
    EXPECT_FALSE(pushed().full);
    const auto rest = posted();
    ASSERT_EQ(rest.size(), 10u);
    EXPECT_EQ(rest.back(), "/api/v1/pos/days/open");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL"), 0);
    EXPECT_EQ(meta("sync_online"), "1");
}

// The only planned fault hits the create, so the status of the same order is not even tried. On
// the next pass the create stores the cloud id, and the status posted right after it already has
// that id in its path.
TEST_F(PushTest, AStatusAfterARefusedCreateWaitsAndBothGoNextPassInOrder) {
    add_order(1);
    queue("order", 1, "order.create", "create:1");
    queue("order", 1, "order.status", "status:1", R"({"status":"void"})");
    outbox->plan({Fault::unavailable});
    const PushOutcome first = pushed();
    EXPECT_EQ(first.first_failure, "HTTP 503");
    EXPECT_THAT(posted(), ElementsAre(kOrders));
    EXPECT_EQ(row("create:1").last_error, "HTTP 503");
    // A 503 says nothing against the row itself, so it costs no attempt and the create can't go
    // dead through an outage.
    EXPECT_EQ(row("create:1").attempts, 0);
    EXPECT_EQ(row("status:1").last_error, std::nullopt);
    EXPECT_EQ(meta("last_error"), "HTTP 503");

    cloud.clear_log();
    pushed();
    const auto id = server_id("orders", 1);
    ASSERT_TRUE(id);
    EXPECT_THAT(posted(), ElementsAre(kOrders, fmt::format("/api/v1/pos/orders/{}/status", *id)));
    EXPECT_TRUE(sent("create:1"));
    EXPECT_TRUE(sent("status:1"));
    // The acknowledgement carries the name built from the payload, so a void is recorded apart
    // from other status changes.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_acks WHERE operation = 'order.status.void'"), 1);
}

TEST_F(PushTest, ARowWithoutItsCloudIdWaitsSilentlyOnlyWhileACreateIsUnsent) {
    add_session(1);
    add_session(2);
    add_session(3);
    // Bill 1: its create waits for the cloud; bill 2: its create is dead; bill 3: its create went through
    // without giving an id.
    outbox->plan({Fault::unavailable});
    // One planned fault is enough: of these six rows, only the create of bill 1 is posted.
    queue("session", 1, "session.create", "session.create:1");
    queue("session", 1, "session.close", "close:1");
    queue("session", 2, "session.create", "session.create:2");
    // With 50 attempts the push no longer picks the create, but it still counts as unsent, so
    // close:2 waits without an error.
    exec("UPDATE sync_queue SET attempts = 50 WHERE idempotency_key = 'session.create:2'");
    queue("session", 2, "session.close", "close:2");
    queue("session", 3, "session.create", "session.create:3");
    // Marks the create as sent by hand while the session's server_id stays empty, which is the
    // state that puts kNoIdYet on close:3.
    exec(fmt::format("UPDATE sync_queue SET synced_at = '{}' WHERE idempotency_key = 'session.create:3'", text_at(0)));
    queue("session", 3, "session.close", "close:3");

    pushed();
    EXPECT_THAT(posted(), ElementsAre("/api/v1/pos/sessions"));
    for (const char* key : {"close:1", "close:2", "close:3"}) {
        EXPECT_FALSE(sent(key)) << key;
        EXPECT_EQ(row(key).attempts, 0) << key;
    }
    EXPECT_EQ(row("close:1").last_error, std::nullopt);
    EXPECT_EQ(row("close:2").last_error, std::nullopt);
    EXPECT_EQ(row("close:3").last_error, kNoIdYet);
}

// A 409 with an id is as good as a success: 812 is stored and the row is marked sent. Without an
// id the row stays unsent at no cost in attempts, since marking it sent would leave the order's
// later rows with no cloud id to use. The row and the meta key then carry different texts.
TEST_F(PushTest, AConflictAnswerConfirmsACreateOnlyWithAnId) {
    add_order(1);
    add_order(2);
    queue("order", 1, "order.create", "create:1");
    cloud.script("POST", kOrders, Answer::json(409, {{"data", {{"id", 812}}}}));
    pushed();
    EXPECT_EQ(server_id("orders", 1), 812);
    EXPECT_TRUE(sent("create:1"));

    queue("order", 2, "order.create", "create:2");
    cloud.script("POST", kOrders, Answer::json(409, {{"error", "exists"}}));
    pushed();
    EXPECT_EQ(server_id("orders", 2), std::nullopt);
    EXPECT_FALSE(sent("create:2"));
    EXPECT_EQ(row("create:2").last_error, "sunucu zaten-var dedi ama id döndürmedi — tekrar denenecek");
    EXPECT_EQ(row("create:2").attempts, 0);
    EXPECT_EQ(meta("last_error"),
              "oluşturma sunucuda var ama id döndürülmedi — bekleyen kayıt için manuel kontrol gerekebilir");
}

// The cloud has accepted the order but the id can't be stored locally, so the row must stay unsent
// or the id would be lost. The resend under the same key is answered with the same record, and
// repeats = 1 shows that no second order was made.
TEST_F(PushTest, AnIdThatCannotBeWrittenLeavesTheRowUnsentAndTheResendMarksIt) {
    add_order(1);
    queue("order", 1, "order.create", "create:1");
    // Makes any update of orders.server_id fail while other writes go through, so the push can
    // still record the error on the queue row.
    exec("CREATE TEMP TRIGGER no_id BEFORE UPDATE OF server_id ON orders BEGIN SELECT RAISE(ABORT, 'kilitli'); END");
    pushed();
    EXPECT_FALSE(sent("create:1"));
    EXPECT_EQ(row("create:1").last_error, "sunucu id döndürdü ama yerel kayda yazılamadı — tekrar denenecek");
    EXPECT_EQ(row("create:1").attempts, 0);

    exec("DROP TRIGGER no_id");
    pushed();
    EXPECT_TRUE(sent("create:1"));
    const auto rec = outbox->model().record("create:1");
    ASSERT_TRUE(rec);
    EXPECT_EQ(server_id("orders", 1), rec->record_id);
    EXPECT_EQ(rec->repeats, 1);
}

TEST_F(PushTest, TheIdIsReadFromTheFirstMemberThatIsAnInteger) {
    struct Case {
        json::Json body;
        std::optional<std::int64_t> id;
    };
    // A string of digits counts as an integer, other text and fractions don't. In the first case
    // "x" is passed over and "77" gives 77; in the second, id comes before server_id and gives 5;
    // in the third, 3.5 is passed over and server_id gives 9.
    const std::vector<Case> cases = {
        {{{"data", {{"id", "x"}, {"order_id", "77"}}}}, 77},
        {{{"id", 5}, {"server_id", 6}}, 5},
        {{{"data", {{"session_id", 3.5}, {"server_id", 9}}}}, 9},
    };
    // Each case takes a new order, because an id that is already stored would not be replaced by a
    // later answer.
    std::int64_t local = 1;
    for (const auto& c : cases) {
        add_order(local);
        const std::string key = fmt::format("create:{}", local);
        queue("order", local, "order.create", key);
        cloud.script("POST", kOrders, Answer::json(201, c.body));
        pushed();
        EXPECT_EQ(server_id("orders", local), c.id) << c.body.dump();
        EXPECT_TRUE(sent(key));
        ++local;
    }
}

// The answer to the merge names 99 while the session already holds 40. The row still counts as
// sent, 40 stays and the difference is logged; replacing it would point the bill's later requests
// at another cloud record.
TEST_F(PushTest, ALaterAnswerWithAnotherIdKeepsTheStoredOne) {
    store::testing::LogCapture log;
    add_session(1);
    exec("UPDATE sessions SET server_id = 40 WHERE local_id = 1");
    queue("session", 1, "session.merge", "merge:1", R"({"target":9})");
    cloud.script("POST", "/api/v1/pos/sessions/40/merge", Answer::json(200, {{"data", {{"id", 99}}}}));
    pushed();
    EXPECT_TRUE(sent("merge:1"));
    EXPECT_EQ(server_id("sessions", 1), 40);
    EXPECT_TRUE(log.has("kayitli id 40 korunuyor"));
}

TEST_F(PushTest, RefusalsUseAttemptsAsTheirKindSays) {
    struct Case {
        const char* name;
        const char* type;
        const char* operation;
        const char* path;
        int status;
        std::int64_t attempts;
        const char* row_error;
        const char* meta_error;
        std::optional<std::string> first_failure;
    };
    // Three kinds of refusal. Final ones (a stamp's 400, a 422) jump straight to 50 attempts, so
    // the row is dead at once. Ordinary ones (400 or 404 on an order) cost one attempt. Passing
    // ones (429, 502, and 404 on day.open or refund.create) cost none, and they are the ones
    // reported in first_failure.
    const Case cases[] = {
        {"stamp 400", "loyalty", "loyalty.stamp", "/api/v1/pos/loyalty/stamp", 400, 50, "sadakat kalici red HTTP 400",
         "HTTP 400", std::nullopt},
        {"update 400", "order", "order.update", "/api/v1/pos/orders/70/update", 400, 1, "HTTP 400", "HTTP 400",
         std::nullopt},
        {"day open 404", "day", "day.open", "/api/v1/pos/days/open", 404, 0,
         "sunucu henüz güncel değil (404, day.open)", "sunucu henüz güncel değil (404, day.open)",
         "sunucu henüz güncel değil (404, day.open)"},
        {"refund 404", "refund", "refund.create", "/api/v1/pos/refunds", 404, 0,
         "sunucu henüz güncel değil (404, refund.create)", "sunucu henüz güncel değil (404, refund.create)",
         "sunucu henüz güncel değil (404, refund.create)"},
        {"status 404", "order", "order.status", "/api/v1/pos/orders/70/status", 404, 1, "HTTP 404", "HTTP 404",
         std::nullopt},
        {"429", "audit_alert", "pos.audit_alert", "/api/v1/pos/audit-alert", 429, 0, "HTTP 429", "HTTP 429",
         "HTTP 429"},
        {"502", "day", "day.close", "/api/v1/pos/days", 502, 0, "HTTP 502", "HTTP 502", "HTTP 502"},
        {"422", "session", "session.close", "/api/v1/pos/sessions/71/close", 422, 50,
         "is-kurali reddi HTTP 422 (session.close)", "sunucu reddi (422)", std::nullopt},
    };
    add_order(1);
    // These ids fill the 70 and 71 in the paths above; a row that needs a cloud id is not posted
    // without one.
    exec("UPDATE orders SET server_id = 70 WHERE local_id = 1");
    exec("UPDATE sessions SET server_id = 71 WHERE local_id = 1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Refused rows stay unsent. The update left by "update 400", for example, would hold back
        // the status of the same order two cases later.
        exec("DELETE FROM sync_queue");
        set_meta("last_error_code", "");
        queue(c.type, 1, c.operation, c.name);
        cloud.script("POST", c.path, Answer::json(c.status, {{"error", "no"}}));
        const PushOutcome outcome = pushed();
        const outbox::OutboxRow r = row(c.name);
        EXPECT_FALSE(r.synced_at);
        EXPECT_EQ(r.attempts, c.attempts);
        EXPECT_EQ(r.last_error, c.row_error);
        EXPECT_EQ(meta("last_error"), c.meta_error);
        EXPECT_EQ(outcome.first_failure, c.first_failure);
        EXPECT_EQ(meta("last_error_code"), c.status == 422 ? "rejected" : "");
        // Even a refusal proves that the cloud was reached, so the device counts as online.
        EXPECT_EQ(meta("sync_online"), "1");
    }
}

// The unknown row comes first and belongs to the same order, so the create behind it is held
// without an error and nothing is posted. The attempt it uses keeps it from blocking the order for
// ever: at 50 it would be dead.
TEST_F(PushTest, AnUnknownOperationUsesAnAttemptAndHoldsItsEntity) {
    add_order(1);
    queue("order", 1, "order.split", "split:1");
    queue("order", 1, "order.create", "create:1");
    pushed();
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(row("split:1").attempts, 1);
    EXPECT_EQ(row("split:1").last_error, "bilinmeyen operasyon: order.split");
    EXPECT_EQ(row("create:1").last_error, std::nullopt);
}

TEST_F(PushTest, ConnectionFailuresEndThePushOnlyThreeInARow) {
    options.request_timeout = 2s;
    audit_rows(5);
    // Rows 1 and 2 fail, row 3 gets through and resets the run of failures, row 4 fails and row 5
    // gets through. Two in a row is the longest run, so all five are posted, yet the push still
    // ends in an error and marks the device offline.
    outbox->plan({Fault::drop_before, Fault::drop_after, std::nullopt, Fault::drop_before});
    const std::string error = push_error();
    EXPECT_THAT(error, StartsWith("senkron baglanti hatasi: "));
    EXPECT_EQ(posted().size(), 5u);
    EXPECT_TRUE(sent("audit:3"));
    EXPECT_TRUE(sent("audit:5"));
    EXPECT_FALSE(sent("audit:2"));
    EXPECT_TRUE(row("audit:1").last_error);
    EXPECT_EQ(row("audit:1").attempts, 0);
    EXPECT_EQ(meta("sync_online"), "0");

    cloud.clear_log();
    // The rows left unsent above have lower ids and would use up the faults planned next.
    exec("DELETE FROM sync_queue");
    audit_rows(5, 10);
    outbox->plan({Fault::drop_before, Fault::drop_before, Fault::drop_before});
    EXPECT_THAT(push_error(), StartsWith("senkron baglanti hatasi: "));
    // The third failure in a row stops the push, so audit:13 and audit:14 are not tried.
    EXPECT_EQ(posted().size(), 3u);
    EXPECT_EQ(row("audit:13").last_error, std::nullopt);
}

// A timeout is handled like a dropped connection. One is enough to make the push return an error;
// three in a row are needed only to stop it early.
TEST_F(PushTest, ALateAnswerCountsAsNoAnswer) {
    options.request_timeout = 200ms;
    audit_rows(1);
    outbox->plan({Fault::late});
    EXPECT_THAT(push_error(), StartsWith("senkron baglanti hatasi: "));
    EXPECT_FALSE(sent("audit:1"));
    // The cloud took it; the resend under the same key is answered with the first answer. The short wait was only
    // for the late answer: a busy machine can take longer than that for a plain one.
    options.request_timeout = 5s;
    pushed();
    EXPECT_TRUE(sent("audit:1"));
    EXPECT_EQ(outbox->model().records().size(), 1u);
    EXPECT_EQ(outbox->model().records()[0].repeats, 1);
}

// A broken payload can't hold its row in the queue for good: an empty object goes out in its place
// and the row is marked sent.
TEST_F(PushTest, APayloadThatIsNotJsonIsSentAsAnEmptyObject) {
    queue("audit_alert", 1, "pos.audit_alert", "audit:1", "{not json");
    pushed();
    const auto req = cloud.last("POST", "/api/v1/pos/audit-alert");
    ASSERT_TRUE(req);
    EXPECT_EQ(req->body, "{}");
    EXPECT_EQ(req->header("Authorization"), "Bearer device-token");
    EXPECT_TRUE(sent("audit:1"));
}

// The default configuration has no pairing, so the push succeeds without a request and leaves the
// row queued. A paired push over an empty queue sends nothing either, but it does set sync_online.
TEST_F(PushTest, AnUnpairedDeviceSendsNothingAndAnEmptyQueueIsOnline) {
    audit_rows(1);
    const auto outcome = push_outbox(*handle, config::default_config(), clock, options);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(cloud.requests().empty());

    exec("DELETE FROM sync_queue");
    // Starts from "0" so that the "1" below can only come from the push.
    set_meta("sync_online", "0");
    pushed();
    EXPECT_EQ(meta("sync_online"), "1");
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(PushTest, ADeadRowIsRetriedExactlyOnceMoreAfterTheRequeue) {
    add_order(1);
    exec("UPDATE orders SET server_id = 70 WHERE local_id = 1");
    queue("order", 1, "order.update", "update:1");
    cloud.script("POST", "/api/v1/pos/orders/70/update", Answer::json(400, {}));
    // Each of the first 50 pushes posts the row and costs it one attempt; the last two find it
    // dead and post nothing.
    for (int i = 0; i < 52; ++i) pushed();
    EXPECT_EQ(cloud.count("POST", "/api/v1/pos/orders/70/update"), 50u);
    EXPECT_EQ(row("update:1").attempts, 50);
    auto state = sync_status(*handle);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->dead, 1);

    ASSERT_TRUE(requeue_dead_outbox(conn(), outbox::kDeadAttempts));
    pushed();
    EXPECT_EQ(cloud.count("POST", "/api/v1/pos/orders/70/update"), 51u);
    // The requeue starts the count again from zero, so the next refusal brings it to 1 and not 51.
    EXPECT_EQ(row("update:1").attempts, 1);
}

// Both answers concern the device or the business and not a row, so the push stops at the first
// request. The error goes to the meta keys, and the rows keep zero attempts and no error, ready to
// be sent once access is back.
TEST_F(PushTest, AuthorisationAndSuspensionStopThePushAndLaterRowsWait) {
    struct Case {
        Fault fault;
        const char* error;
        const char* last_error;
        const char* code;
    };
    const Case cases[] = {
        {Fault::unauthorized, "senkron yetki hatasi (401)", "yetki hatasi (401)", "unauthorized"},
        {Fault::suspended, "isletme askida (403)", "isletme askida", "suspended"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        exec("DELETE FROM sync_queue");
        cloud.clear_log();
        audit_rows(3);
        outbox->plan({c.fault});
        EXPECT_EQ(push_error(), c.error);
        EXPECT_EQ(posted().size(), 1u);
        for (const char* key : {"audit:1", "audit:2", "audit:3"}) {
            EXPECT_EQ(row(key).last_error, std::nullopt);
            EXPECT_EQ(row(key).attempts, 0);
        }
        EXPECT_EQ(meta("sync_online"), "0");
        EXPECT_EQ(meta("last_error"), c.last_error);
        EXPECT_EQ(meta("last_error_code"), c.code);
    }
}

// The cloud holds its answer for 400 ms, which leaves time to act on the row while it is being
// sent. The timeout must stay well above that delay, since a late answer counts as none.
TEST_F(PushTest, ARowInFlightCannotBeWithdrawnAndARewriteMeanwhileStaysUnsent) {
    options.request_timeout = 5s;
    cloud.script("POST", "/api/v1/pos/days", Answer::json(200, {{"data", {{"id", 1}}}}).with_delay(400ms));
    ASSERT_TRUE(outbox::outbox_upsert_by_key(conn(), "day", 3, "day.close", R"({"v":1})", "day:3", clock.now()));
    // If an ASSERT leaves the test early, the future's destructor still waits for the push, so the
    // thread can't outlive the fixture it refers to.
    auto running = std::async(std::launch::async, [&] { return push(); });
    // Goes on only once the request has reached the cloud; before that the row might not be in
    // flight yet and the withdrawal could succeed.
    ASSERT_TRUE(cloud.wait_for_requests("POST", "/api/v1/pos/days", 1, 5s));
    auto withdrawn =
        handle->with_unit([](Connection& c) { return outbox::outbox_withdraw_unsent(c, "day", 3, "day.close"); });
    EXPECT_FALSE(withdrawn);
    clock.advance(1s);
    // Replaces the payload under the same key while version 1 is on its way. The answer to version
    // 1 must not mark the row as sent, or version 2 would never leave the device.
    ASSERT_TRUE(handle->with_unit([&](Connection& c) {
        return outbox::outbox_upsert_by_key(c, "day", 3, "day.close", R"({"v":2})", "day:3", clock.now());
    }));
    // Waits for the push to finish, so that the row is read after the answer has been dealt with.
    ASSERT_TRUE(running.get());
    const outbox::OutboxRow r = row("day:3");
    EXPECT_FALSE(r.synced_at);
    EXPECT_EQ(r.payload_json, R"({"v":2})");
    auto after =
        handle->with_unit([](Connection& c) { return outbox::outbox_withdraw_unsent(c, "day", 3, "day.close"); });
    ASSERT_TRUE(after);
    // The row is no longer in flight, so the same withdrawal that failed before now removes one
    // row.
    EXPECT_EQ(*after, 1);
}

}  // namespace
}  // namespace tavolin::sync
