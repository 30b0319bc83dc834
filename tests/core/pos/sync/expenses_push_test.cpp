/*
 * Drives push_expenses one pass at a time on the test's own thread, against the fixture's database
 * and a fake cloud. A pass collects new and changed expenses, adds refused ones that are due
 * again, posts them in one request and, after a readable answer, writes three values to meta: an
 * id marker, a change-time marker and the list of refused uids. The cases seed rows, run passes
 * and compare the request bodies with those values. The markers carry over from pass to pass, so
 * the order of calls within a case matters.
 */
#include "core/pos/sync/expenses_push.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/store/business_day.hpp"
#include "core/pos/store/meta.hpp"
#include "tests/core/pos/store/log_capture.hpp"
#include "tests/core/pos/sync/sync_test_support.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::sync {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using test::Answer;
using Json = nlohmann::json;

class ExpensesPushTest : public PairedDb {
public:
    void SetUp() override {
        PairedDb::SetUp();
        // The zone decides the day an expense is booked on. Istanbul is three hours ahead of UTC,
        // so late evening in UTC already belongs to the next day.
        store::set_business_tz("Europe/Istanbul");
        exec(
            "INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES "
            "(1, 'Ayşe', 'x', 'kasiyer', 1, 'x')");
        // By default the cloud refuses nothing; cases that need refusals or errors script another
        // answer over this one.
        cloud.script("POST", kExpensesSyncPath, Answer::json(200, {{"skipped", Json::array()}}));
    }

    // Expense N: uid "e-N", created N seconds into the day, by staff 1.
    void add_expense(int n, std::optional<std::string> created_at = std::nullopt) {
        // The amount is n * 100, so e-3 carries 300. A given created_at is stored as it is, even
        // when it is no time at all. The columns updated_at and deleted_at are left out here and
        // set by cancel().
        auto s = conn().execute(
            "INSERT INTO expenses (local_id, uid, business_id, supplier, invoice_no, category, amount_cents, "
            "vat_cents, "
            "payment_method, from_drawer, staff_id, note, created_at, paid_to) VALUES (?1, ?2, 1, 'Toptancı', NULL, "
            "'malzeme', ?3, 0, 'nakit', 0, 1, NULL, ?4, NULL)",
            n, fmt::format("e-{}", n), n * 100, created_at.value_or(text_at(n)));
        ASSERT_TRUE(s) << s.error().full();
    }
    void add_expenses(int from, int to) {
        for (int n = from; n <= to; ++n) add_expense(n);
    }
    void cancel(int n, int seconds) {
        // Both columns get the same time: deleted_at is what the cloud is told, and the new change
        // time is what brings an expense already sent back into a batch.
        auto s = conn().execute("UPDATE expenses SET deleted_at = ?2, updated_at = ?2 WHERE local_id = ?1", n,
                                text_at(seconds));
        ASSERT_TRUE(s) << s.error().full();
    }

    Status pass() { return push_expenses(*handle, paired, clock); }
    std::size_t asked() { return cloud.count("POST", kExpensesSyncPath); }
    // The uids of the last request, in request order.
    std::vector<std::string> last_sent() {
        // Stays empty when no request was made. A pass that sends nothing leaves the earlier
        // request in place, so a case that expects silence has to look at asked() instead.
        std::vector<std::string> out;
        const auto request = cloud.last("POST", kExpensesSyncPath);
        if (!request) return out;
        const Json body = request->json();
        for (const auto& e : body["expenses"]) out.push_back(e["uid"].get<std::string>());
        return out;
    }
    std::optional<std::string> meta(std::string_view key) { return store::meta_get(conn(), key); }

    // Starts at second 0 of the day that text_at() counts from, so expense n is created n seconds
    // after the clock's start.
    FakeClock clock{at(0)};
};

std::vector<std::string> uids(int from, int to) {
    std::vector<std::string> out;
    for (int n = from; n <= to; ++n) out.push_back(fmt::format("e-{}", n));
    return out;
}

TEST_F(ExpensesPushTest, BatchesOfAHundredGoInOrderAndTheMarkersFollow) {
    add_expenses(1, 130);
    // A request holds at most 100 expenses, so 130 need two passes. The markers stop at the last
    // expense of the batch, id 100 and second 100, and the next pass goes on from there.
    ASSERT_TRUE(pass());
    EXPECT_EQ(last_sent(), uids(1, 100));
    EXPECT_EQ(meta("expenses_pushed_id"), "100");
    EXPECT_EQ(meta("expenses_last_pushed_at"), text_at(100));
    ASSERT_TRUE(pass());
    EXPECT_EQ(last_sent(), uids(101, 130));
    EXPECT_EQ(meta("expenses_pushed_id"), "130");
    EXPECT_EQ(meta("expenses_skipped_uids"), "[]");
    ASSERT_TRUE(pass());
    EXPECT_EQ(asked(), 2u);  // nothing left: no request, nothing written

    // Cancelled after it was sent: it goes again, with the same uid and its cancellation.
    cancel(7, 500);
    ASSERT_TRUE(pass());
    ASSERT_EQ(last_sent(), uids(7, 7));
    const auto request = cloud.last("POST", kExpensesSyncPath);
    EXPECT_EQ(request->json()["expenses"][0]["deleted_at"], text_at(500));
    // The change-time marker moves on to the cancellation at second 500, while the id marker stays
    // at 130, because id 7 lies below it.
    EXPECT_EQ(meta("expenses_last_pushed_at"), text_at(500));
    EXPECT_EQ(meta("expenses_pushed_id"), "130");
}

TEST_F(ExpensesPushTest, OneExpenseIsSentWithItsFifteenMembers) {
    clock.advance(22h);  // 01:00 of 2 March in Istanbul
    // 21:30 UTC is 00:30 on 2 March in Istanbul, so the day sent must differ from the date inside
    // occurred_at.
    add_expense(1, "2026-03-01T21:30:00Z");
    exec(
        "UPDATE expenses SET invoice_no = 'F-9', vat_cents = 18, from_drawer = 1, note = 'not', paid_to = 'Ali', "
        "payment_method = 'kart' WHERE local_id = 1");
    // A created_at that cannot be read as a time; it has to be sent all the same instead of
    // blocking the batch.
    add_expense(2, "dün akşam");
    exec("UPDATE expenses SET staff_id = NULL WHERE local_id = 2");
    add_expense(3);
    exec("UPDATE expenses SET staff_id = 9 WHERE local_id = 3");  // the member was removed
    ASSERT_TRUE(pass());
    const auto request = cloud.last("POST", kExpensesSyncPath);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("Authorization"), "Bearer device-token");
    // The raw text is compared because the order of members on the wire matters here, and parsing
    // into Json would lose it.
    const std::string body = request->body;
    // Ordered by change time: the text that is no time sorts after the RFC 3339 ones.
    EXPECT_EQ(body.substr(0, body.find("},{") + 1),
              R"({"expenses":[{"uid":"e-3","business_id":1,"supplier":"Toptancı","invoice_no":null,)"
              R"("category":"malzeme","amount_cents":300,"vat_cents":0,"payment_method":"nakit","from_drawer":false,)"
              R"("note":null,"occurred_at":"2026-03-01T00:00:03+00:00","day":"2026-03-01","deleted_at":null,)"
              R"("staff_name":null,"paid_to":null})");
    const Json sent = request->json()["expenses"];
    ASSERT_EQ(sent.size(), 3u);
    // The parsed object sorts its keys by name, so this text checks the values and not the order
    // in which they were sent.
    EXPECT_EQ(sent[1].dump(),
              R"({"amount_cents":100,"business_id":1,"category":"malzeme","day":"2026-03-02","deleted_at":null,)"
              R"("from_drawer":true,"invoice_no":"F-9","note":"not","occurred_at":"2026-03-01T21:30:00Z",)"
              R"("paid_to":"Ali","payment_method":"kart","staff_name":"Ayşe","supplier":"Toptancı","uid":"e-1",)"
              R"("vat_cents":18})");
    EXPECT_EQ(sent[2]["uid"], "e-2");
    EXPECT_EQ(sent[2]["day"], "2026-03-02");  // no time: today in the business zone
    EXPECT_EQ(sent[2]["staff_name"], nullptr);
}

TEST_F(ExpensesPushTest, ARefusedExpenseIsOfferedAgainADayAfterEachRefusal) {
    store::testing::LogCapture log;
    add_expense(1);
    add_expense(2);
    // Three refusals: one with a uid, one without and one with an empty uid. Only the first names
    // an expense that can be offered again, so only that one is stored.
    cloud.script(
        "POST", kExpensesSyncPath,
        Answer::json(
            200,
            {{"skipped",
              {{{"uid", "e-1"}, {"reason", "kategori yok"}}, {{"reason", "?"}}, {{"uid", ""}, {"reason", "bos"}}}}}));
    ASSERT_TRUE(pass());
    // Doubled braces are how fmt writes a literal brace; the stored text has single ones.
    EXPECT_EQ(meta("expenses_skipped_uids"), fmt::format(R"([{{"uid":"e-1","last_attempt_at":"{}"}}])", text_at(0)));
    EXPECT_EQ(meta("expenses_pushed_id"), "2");  // refused ones move the markers too
    EXPECT_TRUE(log.has("gider senkronu: kayıt sunucuda reddedildi (yeniden denenecek) uid=e-1 reason=kategori yok"));
    EXPECT_TRUE(log.has("gider senkronu: kayıt sunucuda reddedildi (yeniden denenecek) uid= reason=?"));

    // An answer without the skipped member counts as one that refuses nothing.
    cloud.script("POST", kExpensesSyncPath, Answer::json(200, Json::object()));
    // After 23 hours e-1 is not due yet, so the pass sends only the new e-3 and keeps the entry
    // with its old time.
    clock.advance(23h);
    add_expense(3);
    ASSERT_TRUE(pass());
    EXPECT_EQ(last_sent(), uids(3, 3));
    EXPECT_EQ(meta("expenses_skipped_uids"), fmt::format(R"([{{"uid":"e-1","last_attempt_at":"{}"}}])", text_at(0)));

    // Now 24 hours have passed since the refusal. e-1 goes out although no new expense waits, and
    // being accepted it leaves the list.
    clock.advance(1h);
    ASSERT_TRUE(pass());
    EXPECT_EQ(last_sent(), uids(1, 1));
    EXPECT_EQ(meta("expenses_skipped_uids"), "[]");
    EXPECT_EQ(meta("expenses_pushed_id"), "3");  // a retried expense does not move the id marker
}

TEST_F(ExpensesPushTest, TheOlderStoredFormIsRetriedAndRewritten) {
    add_expenses(1, 3);
    ASSERT_TRUE(pass());
    // The older form is a plain list of uids without times, so each entry is due at once. No row
    // exists for e-gone, which is dropped without an error.
    set_meta("expenses_skipped_uids", R"(["e-2","e-gone","e-3"])");
    add_expense(4);
    cloud.script("POST", kExpensesSyncPath, Answer::json(200, {{"skipped", {{{"uid", "e-3"}, {"reason", "x"}}}}}));
    ASSERT_TRUE(pass());
    // New expenses come first, then the retried ones in stored order.
    EXPECT_EQ(last_sent(), (std::vector<std::string>{"e-4", "e-2", "e-3"}));
    // e-2 was accepted and e-3 refused again, so only e-3 is kept, now in the newer form with the
    // time of this attempt.
    EXPECT_EQ(meta("expenses_skipped_uids"), fmt::format(R"([{{"uid":"e-3","last_attempt_at":"{}"}}])", text_at(0)));

    // A retried uid that is also in the batch goes once.
    set_meta("expenses_skipped_uids", R"([{"uid":"e-5","last_attempt_at":null,"extra":1}])");
    add_expense(5);
    ASSERT_TRUE(pass());
    EXPECT_EQ(last_sent(), uids(5, 5));
}

TEST(SkippedExpenses, BothStoredFormsAreRead) {
    struct Case {
        const char* text;
        std::vector<SkippedExpenseEntry> want;
    };
    // A list has to be entirely of one form. A mixed list, an entry without a uid or one whose uid
    // is not a text makes the whole list read as empty, not just the bad entry. In the newer form
    // a missing time and a null one mean the same.
    const std::vector<Case> cases = {
        {"", {}},
        {"null", {}},
        {"{}", {}},
        {R"([{"uid":"a","last_attempt_at":"t"},{"uid":"b"},{"uid":"c","last_attempt_at":null}])",
         {{"a", "t"}, {"b", std::nullopt}, {"c", std::nullopt}}},
        {R"(["a","b"])", {{"a", std::nullopt}, {"b", std::nullopt}}},
        {R"([{"uid":"a"},"b"])", {}},
        {R"([{"last_attempt_at":"t"}])", {}},
        {R"([{"uid":1}])", {}},
        {R"([1])", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(load_skipped_expenses(c.text), c.want);
    }
    // Writing always uses the newer form and puts null for an unknown time, which the reader above
    // accepts.
    EXPECT_EQ(skipped_expenses_text({{"a", "t"}, {"b", std::nullopt}}),
              R"([{"uid":"a","last_attempt_at":"t"},{"uid":"b","last_attempt_at":null}])");
}

TEST_F(ExpensesPushTest, FailedAnswersMoveNothing) {
    add_expenses(1, 2);
    // Stored in the older form on purpose: a failed pass that rewrote the list, even with the same
    // meaning, would show up as changed text.
    set_meta("expenses_skipped_uids", R"(["e-1"])");
    struct Case {
        const char* name;
        Answer answer;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"404", Answer::json(404, {{"error", "yok"}}), "gider senkronu HTTP 404 Not Found"},
        {"503", Answer::json(503, Json::object()), "gider senkronu HTTP 503 Service Unavailable"},
        {"a code without a phrase", Answer::json(599, Json::object()), "gider senkronu HTTP 599 <unknown status code>"},
        {"a proxy's HTML page", Answer::text(200, "<html>giris</html>", "text/html"), "<parse error>"},
    };
    // The rows share one database without a reset, which works because each failure must leave
    // everything as it found it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.script("POST", kExpensesSyncPath, c.answer);
        const Status done = pass();
        ASSERT_FALSE(done);
        // A mark used by this table, not a real message. The wording comes from the JSON parser,
        // so only the mention of JSON is checked. A status of 200 alone does not make a success.
        if (c.error == "<parse error>") {
            EXPECT_NE(done.error().message().find("JSON"), std::string::npos) << done.error().full();
        } else {
            EXPECT_EQ(done.error().message(), c.error);
        }
        EXPECT_EQ(meta("expenses_pushed_id"), std::nullopt);
        EXPECT_EQ(meta("expenses_last_pushed_at"), std::nullopt);
        EXPECT_EQ(meta("expenses_skipped_uids"), R"(["e-1"])");
    }
    // An empty body is an answer without refusals.
    cloud.script("POST", kExpensesSyncPath, Answer::text(200, ""));
    ASSERT_TRUE(pass());
    EXPECT_EQ(meta("expenses_pushed_id"), "2");
    // e-1 was both new and listed as refused; the accepting answer clears it from the list.
    EXPECT_EQ(meta("expenses_skipped_uids"), "[]");
}

TEST_F(ExpensesPushTest, TheThreeMarkersAreWrittenTogetherOrNotAtAll) {
    add_expenses(1, 2);
    // The database trigger aborts the insert of just one of the three keys. Were they written
    // separately, the other two could survive and the next pass would skip expenses whose refusals
    // were never stored.
    exec(
        "CREATE TRIGGER no_skipped BEFORE INSERT ON meta WHEN NEW.key = 'expenses_skipped_uids' "
        "BEGIN SELECT RAISE(ABORT, 'dolu'); END");
    const Status done = pass();
    ASSERT_FALSE(done);
    EXPECT_EQ(meta("expenses_pushed_id"), std::nullopt);
    EXPECT_EQ(meta("expenses_last_pushed_at"), std::nullopt);
    exec("DROP TRIGGER no_skipped");
    ASSERT_TRUE(pass());
    // The cloud has already received both, but as no marker moved the next pass sends them again
    // with the same uids.
    EXPECT_EQ(last_sent(), uids(1, 2));
}

TEST_F(ExpensesPushTest, AnUnpairedDeviceSendsNothing) {
    add_expenses(1, 2);
    // The default configuration is not paired. That is a successful pass with nothing to do, not
    // an error.
    ASSERT_TRUE(push_expenses(*handle, config::default_config(), clock));
    EXPECT_EQ(cloud.requests().size(), 0u);
}

// 150 sent expenses cancelled in the reverse order of their ids, and 50 new ones: ordered by id, the first batch
// would carry the latest cancellation time and leave 50 cancellations behind for good.
TEST_F(ExpensesPushTest, EveryCancellationAndEveryNewExpenseReachesTheCloud) {
    add_expenses(1, 150);
    // Two passes, as 150 expenses fill one batch of 100 and a second of 50.
    ASSERT_TRUE(pass());
    ASSERT_TRUE(pass());
    ASSERT_EQ(meta("expenses_pushed_id"), "150");
    // e-150 is cancelled first, at second 1000, and e-1 last, at second 1149. The new expenses
    // follow from second 2151, so change time and id run in opposite directions among the
    // cancellations.
    for (int n = 150; n >= 1; --n) cancel(n, 1000 + (150 - n));
    for (int n = 151; n <= 200; ++n) add_expense(n, text_at(2000 + n));
    cloud.clear_log();

    std::map<std::string, Json> seen;
    for (int i = 0; i < 10; ++i) {
        const std::size_t before = asked();
        ASSERT_TRUE(pass());
        // A pass without a request means nothing is left. The limit of ten only stops a push that
        // never finishes; 200 changes fit into two batches.
        if (asked() == before) break;
        const Json body = cloud.last("POST", kExpensesSyncPath)->json();
        for (const auto& e : body["expenses"]) {
            seen[e["uid"].get<std::string>()] = e["deleted_at"];
        }
    }
    // Checked before the lookups below, because operator[] adds a null entry for an absent uid,
    // and null is also what an expense that was not cancelled carries.
    EXPECT_EQ(seen.size(), 200u);
    for (int n = 1; n <= 150; ++n) EXPECT_EQ(seen[fmt::format("e-{}", n)], text_at(1000 + (150 - n))) << n;
    for (int n = 151; n <= 200; ++n) EXPECT_EQ(seen[fmt::format("e-{}", n)], nullptr) << n;
    EXPECT_EQ(meta("expenses_pushed_id"), "200");
}

}  // namespace
}  // namespace tavolin::sync
