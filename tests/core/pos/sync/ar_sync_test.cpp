/*
 * Runs sync_ar against a scripted cloud and checks what it sends and what it leaves in the
 * database. A test seeds the account and the queue, scripts an answer, runs a pass and compares
 * rows that SQL has flattened into one string. In an answer, applied and conflicts judge the
 * queued rows that were sent, delta brings the server's accounts and transactions, and next_cursor
 * says where the next pass starts. Most tests work on account a-1 with local id 7, and the answer
 * has to be scripted before the pass that should receive it.
 */
#include "core/pos/sync/ar_sync.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pos/sync/sync_state.hpp"
#include "tests/core/pos/store/log_capture.hpp"
#include "tests/core/pos/sync/sync_test_support.hpp"

namespace tavolin::sync {
namespace {

using json::Json;
using test::Answer;
using testing::PairedDb;

// Adds the account and queue seeds and the sync calls to the paired database. The seeds use values
// of their own, such as 'Yerel' and source 'pos', so a test can tell a row the server wrote from
// one left alone.
class ArSyncTest : public PairedDb {
protected:
    // An unsent ar.upsert row with the payload's uid.
    void queue(std::string_view uid, std::int64_t entity, std::string_view key, int seconds = 0) {
        // The uid inside the payload is what a verdict is matched on; the entity id may differ
        // between rows of one uid.
        const Json payload{{"uid", uid}, {"kind", "ar_account"}, {"rev", 2}, {"data", {{"name", "Yerel"}}}};
        auto s =
            outbox::outbox_upsert(conn(), "ar_account", entity, "ar.upsert", payload.dump(), key, testing::at(seconds));
        ASSERT_TRUE(s) << s.error().full();
    }
    // The account a-1 (local id 7) as a local change left it.
    void account(double balance = 0, std::int64_t rev = 5) {
        // Phone, note and a limit of 300 are filled in so that a delta which clears, keeps or
        // replaces them shows in the row.
        exec(fmt::format(
            "INSERT INTO ar_accounts (local_id, name, phone, balance, note, created_at, updated_at, uid, rev, source, "
            "credit_limit) VALUES (7, 'Yerel', '0532', {}, 'not', 'x', 'x', 'a-1', {}, 'pos', 300)",
            balance, rev));
    }
    void answer(const Json& body) { cloud.script("POST", kArSyncPath, Answer::json(200, body)); }
    Status run() { return sync_ar(*handle, paired); }
    // The assertion ends this helper, not the calling test, so after a failed pass the test's
    // later checks still run and may fail too.
    void run_ok() {
        auto s = run();
        ASSERT_TRUE(s) << s.error().full();
    }
    Json last_body() {
        auto last = cloud.last("POST", kArSyncPath);
        return last ? last->json() : Json();
    }
    // Rounded to two decimals as text, so that floating-point remainders of the sum do not matter.
    std::string balance() { return text("SELECT printf('%.2f', balance) FROM ar_accounts WHERE local_id = 7"); }
};

// The amount is a Json and not an integer so that tests can send wrong kinds, such as 12.5 or
// "+42".
Json tx(std::string_view uid, std::string_view type, Json cents, std::string_view account_uid = "a-1") {
    return {{"kind", "ar_tx"},
            {"uid", uid},
            {"data", {{"account_uid", account_uid}, {"type", type}, {"amount_cents", std::move(cents)}}}};
}

// rev and deleted are Json for the same reason: the tests pass null, "7" and "1" as well as plain
// numbers and booleans.
Json account_delta(std::string_view uid, Json rev, Json data, Json deleted = false) {
    return {{"kind", "ar_account"},
            {"uid", uid},
            {"rev", std::move(rev)},
            {"deleted", std::move(deleted)},
            {"data", std::move(data)}};
}

TEST_F(ArSyncTest, EveryPassAsksWithTheCursorReadStrictly) {
    answer(Json::object());
    run_ok();
    EXPECT_EQ(last_body(), Json::parse(R"({"since": 0, "changes": []})"));

    struct Case {
        const char* cursor;
        std::int64_t since;
    };
    // The whole text must be a number that fits 64 bits, with a sign allowed. "4x2" is not cut to
    // 4, and the 20-digit value is not clamped: both give 0, which asks from the start.
    const Case cases[] = {{"+42", 42}, {"-3", -3}, {"4x2", 0}, {"-", 0}, {"", 0}, {"99999999999999999999", 0}};
    // Queued once for the whole table: no verdict settles the row, so it is sent again in each
    // case.
    queue("a-1", 7, "a-1:2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor);
        set_meta("ar_cursor", c.cursor);
        run_ok();
        const Json body = last_body();
        EXPECT_EQ(body["since"], c.since);
        ASSERT_EQ(body["changes"].size(), 1u);
        EXPECT_EQ(body["changes"][0]["uid"], "a-1");
    }
    auto request = cloud.last("POST", kArSyncPath);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("Authorization"), "Bearer device-token");
}

TEST_F(ArSyncTest, VerdictsAndConflictsMarkTheRowsOfTheirUid) {
    struct Case {
        const char* label;
        Json answer;
        std::int64_t unsent;
        const char* state;  // attempts:last_error of the first row
    };
    // A missing "accepted" counts as yes and settles the rows. "no" keeps both unsent with a
    // permission error and attempts still 0, while a conflict with a reason raises attempts to 50.
    // A conflict that has neither reason nor current settles them.
    const Case cases[] = {
        {"accepted missing", {{"applied", {{{"uid", "a-1"}}}}}, 0, "0:"},
        {"accepted no",
         {{"applied", {{{"uid", "a-1"}, {"accepted", "no"}}}}},
         2,
         "0:yetki:sunucu bu değişikliği yetki nedeniyle reddetti"},
        {"uid of no row",
         {{"applied", {{{"uid", "x-9"}}}}, {"conflicts", {{{"uid", "x-9"}, {"reason", "limit"}}}}},
         2,
         "0:"},
        {"conflict without anything", {{"conflicts", {{{"uid", "a-1"}}}}}, 0, "0:"},
        // Last, so that the state read after the table shows its rows.
        {"conflict reason",
         {{"conflicts", {{{"uid", "a-1"}, {"reason", "limit aşıldı"}, {"current", {{"rev", 9}}}}}}},
         2,
         "50:sunucu reddi: limit aşıldı"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        exec("DELETE FROM sync_queue; DELETE FROM ar_accounts");
        // Two rows of one uid: one verdict marks both.
        queue("a-1", 7, "a-1:2");
        // Differs from the first in entity and key but shares its uid.
        queue("a-1", 8, "a-1:3");
        answer(c.answer);
        run_ok();
        EXPECT_EQ(unsent(), c.unsent);
        EXPECT_EQ(text("SELECT group_concat(attempts || ':' || COALESCE(last_error, ''), '|') FROM sync_queue"),
                  fmt::format("{}|{}", c.state, c.state));
        // No account is seeded here, so a row could only come from the answer. The last case does
        // carry a current with rev 9, but its reason takes precedence.
        EXPECT_EQ(count("SELECT COUNT(*) FROM ar_accounts"), 0) << "a reason writes no account";
    }
    auto state = sync_status(*handle);
    ASSERT_TRUE(state) << state.error().full();
    // Two is the pair of rows the last case left at 50 attempts.
    EXPECT_EQ(state->dead_other, 2) << "refused with a reason: dead while unsent";
}

TEST_F(ArSyncTest, AConflictWithTheServersAccountWritesItAndMarksTheRows) {
    struct Case {
        const char* label;
        Json current;
        const char* row;  // name|rev|credit_limit|source
    };
    // With no reason given, current is treated like an account from the server. Its fields may sit
    // under data or beside rev, and rev may be the text "9". Rev 4 loses to the local 5, and a
    // current of kind ar_tx is not written as an account.
    const Case cases[] = {
        {"with data", {{"rev", 9}, {"data", {{"name", "Sunucu"}, {"credit_limit", 700}}}}, "Sunucu|9|700.0|platform"},
        {"without data", {{"rev", "9"}, {"name", "Düz"}, {"credit_limit", 50.5}}, "Düz|9|50.5|platform"},
        {"lower rev", {{"rev", 4}, {"data", {{"name", "Eski"}}}}, "Yerel|5|300.0|pos"},
        {"a transaction", {{"kind", "ar_tx"}, {"rev", 9}, {"data", {{"type", "debit"}}}}, "Yerel|5|300.0|pos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        exec("DELETE FROM sync_queue; DELETE FROM ar_accounts");
        account();
        queue("a-1", 7, "a-1:6");
        answer({{"conflicts", {{{"uid", "a-1"}, {"current", c.current}}}}});
        run_ok();
        // The queued row is settled in all four cases, even where the local account wins.
        EXPECT_EQ(unsent(), 0);
        EXPECT_EQ(text("SELECT name || '|' || rev || '|' || COALESCE(credit_limit, '-') || '|' || source FROM "
                       "ar_accounts"),
                  c.row);
        // The server's version must update the row found by uid, not add a second account.
        EXPECT_EQ(count("SELECT COUNT(*) FROM ar_accounts"), 1);
    }
}

TEST_F(ArSyncTest, TransactionsAreWrittenOnceAndTheBalanceIsTheirSum) {
    account(0, 1);
    // Cents become an amount by dividing by 100, so 1999 is stored as 19.99. An amount that is not
    // an integer, like 12.5 or "+42", does not drop the transaction: it is stored as 0.00. The
    // type "refund" is neither debit nor credit, so t-6 gets no row.
    answer({{"delta",
             {tx("t-1", "debit", 1999),
              tx("t-2", "credit", 500),
              tx("t-3", "debit", 12.5),
              tx("t-4", "debit", "+42"),
              tx("t-5", "credit", -101),
              tx("t-6", "refund", 100),
              tx("t-7", "debit", 100, ""),
              {{"kind", "ar_tx"}, {"uid", ""}, {"data", {{"account_uid", "a-1"}, {"type", "debit"}}}}}},
            {"next_cursor", 8}});
    run_ok();
    EXPECT_EQ(text("SELECT group_concat(uid || ':' || kind || ':' || printf('%.2f', amount) || ':' || origin_local || "
                   "':' || COALESCE(order_local_id, '-'), ',') FROM (SELECT * FROM ar_transactions ORDER BY uid)"),
              "t-1:debit:19.99:0:-,t-2:credit:5.00:0:-,t-3:debit:0.00:0:-,t-4:debit:0.00:0:-,t-5:credit:-1.01:0:-");
    // 19.99 - 5.00 + 0 + 0 - (-1.01)
    EXPECT_EQ(balance(), "16.00");
    // The cursor moves on although some elements of the list were skipped, so one bad element
    // cannot hold up those after it.
    EXPECT_EQ(meta_or_none("ar_cursor"), "8");

    // The same transaction again: ignored, and no recompute (a balance set by hand stays).
    exec("UPDATE ar_accounts SET balance = 99 WHERE local_id = 7");
    answer({{"delta", {tx("t-1", "debit", 1999)}}});
    run_ok();
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions"), 5);
    EXPECT_EQ(balance(), "99.00");
}

TEST_F(ArSyncTest, ATransactionKeepsItsTextsAndItsTimeInUtc) {
    account(0, 1);
    struct Case {
        const char* uid;
        Json created_at;
        const char* stored;  // empty: the time of the apply
    };
    // A time with an offset is stored in UTC, 12:00+03:00 as 09:00, and keeps its fraction. Text
    // that is no time is stored as it came, and a value that is not text gives way to the time of
    // the apply.
    const Case cases[] = {
        {"t-1", "2026-03-01T12:00:00+03:00", "2026-03-01T09:00:00+00:00"},
        {"t-2", "2026-03-01T09:00:00.250Z", "2026-03-01T09:00:00.250+00:00"},
        {"t-3", "dün akşam", "dün akşam"},
        {"t-4", 12, ""},
    };
    Json delta = Json::array();
    for (const Case& c : cases) {
        Json element = tx(c.uid, "debit", 100);
        element["data"]["created_at"] = c.created_at;
        element["data"]["method"] = "nakit";
        // A number where text belongs: the note is stored as NULL, shown as '-', while the texts
        // around it are kept.
        element["data"]["note"] = 5;
        element["data"]["order_uid"] = "o-1";
        delta.push_back(element);
    }
    answer({{"delta", delta}});
    run_ok();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        const std::string stored = text(fmt::format("SELECT created_at FROM ar_transactions WHERE uid = '{}'", c.uid));
        if (*c.stored != '\0') {
            EXPECT_EQ(stored, c.stored);
        } else {
            // The time of the apply is not known here, so the check is only that it parses.
            EXPECT_TRUE(parse_rfc3339(stored)) << stored;
        }
        EXPECT_EQ(text(fmt::format("SELECT method || ':' || COALESCE(note, '-') || ':' || order_uid FROM "
                                   "ar_transactions WHERE uid = '{}'",
                                   c.uid)),
                  "nakit:-:o-1");
    }
}

TEST_F(ArSyncTest, AnAccountDeltaFollowsTheRevAndTheBalanceRules) {
    struct Case {
        const char* label;
        // Decides whether a deletion goes through: at 0.004 the account is marked deleted, at 0.01
        // it keeps deleted at 0 while its name and rev are still updated.
        double balance;
        Json delta;
        const char* row;  // name|phone|note|is_active|deleted|rev|credit_limit|source|balance
    };
    // The local rev is 5: a delta with 3 changes nothing, one with 5 or more is applied. An
    // applied delta clears a phone or note it lacks and sets is_active to 1 unless it holds a real
    // false. The credit limit differs: left out it stays 300, but null or text clears it. A name
    // that is not text becomes "Cari".
    const Case cases[] = {
        {"lower rev", 0, account_delta("a-1", 3, {{"name", "Sunucu"}}), "Yerel|0532|not|1|0|5|300.0|pos|0.00"},
        {"equal rev", 0, account_delta("a-1", 5, {{"name", "Sunucu"}, {"is_active", false}}),
         "Sunucu|-|-|0|0|5|300.0|platform|0.00"},
        {"deletion at 0.004", 0.004, account_delta("a-1", 6, {{"name", "Sunucu"}}, true),
         "Sunucu|-|-|1|1|6|300.0|platform|0.00"},
        {"deletion at 0.01", 0.01, account_delta("a-1", 6, {{"name", "Sunucu"}}, "1"),
         "Sunucu|-|-|1|0|6|300.0|platform|0.01"},
        {"limit null clears", 0, account_delta("a-1", 6, {{"name", "S"}, {"credit_limit", nullptr}}),
         "S|-|-|1|0|6|-|platform|0.00"},
        {"limit as text clears", 0, account_delta("a-1", 6, {{"name", "S"}, {"credit_limit", "500"}}),
         "S|-|-|1|0|6|-|platform|0.00"},
        {"no name, flag as text", 0, account_delta("a-1", 6, {{"name", 4}, {"is_active", "false"}, {"phone", "1"}}),
         "Cari|1|-|1|0|6|300.0|platform|0.00"},
        {"rev as text", 0, account_delta("a-1", "7", {{"name", ""}, {"credit_limit", 1250.5}}),
         "|-|-|1|0|7|1250.5|platform|0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case needs the account back at rev 5, since an applied delta raises the rev the
        // next one is measured against.
        exec("DELETE FROM ar_accounts");
        account(c.balance);
        answer({{"delta", {c.delta}}});
        run_ok();
        EXPECT_EQ(text("SELECT name || '|' || COALESCE(phone, '-') || '|' || COALESCE(note, '-') || '|' || is_active "
                       "|| '|' || deleted || '|' || rev || '|' || COALESCE(credit_limit, '-') || '|' || source || '|' "
                       "|| printf('%.2f', balance) FROM ar_accounts WHERE uid = 'a-1'"),
                  c.row);
    }
}

TEST_F(ArSyncTest, ANewAccountStartsAtZeroWithItsFlags) {
    // a-3 comes with null for its rev and no name, and is stored with rev 1 and "Cari". Being new
    // it has no balance, so its deletion holds at once. The last two elements, an unknown kind and
    // an account without a uid, add no row.
    answer({{"delta",
             {account_delta("a-2", 3, {{"name", "Yeni"}, {"phone", "0555"}, {"credit_limit", 400}}),
              account_delta("a-3", nullptr, Json::object(), true),
              {{"kind", "loyalty"}, {"uid", "l-1"}},
              {{"kind", "ar_account"}, {"data", {{"name", "kimliksiz"}}}}}}});
    // Must exist before the pass to catch what it logs.
    store::testing::LogCapture log;
    run_ok();
    EXPECT_EQ(text("SELECT group_concat(uid || ':' || name || ':' || COALESCE(phone, '-') || ':' || rev || ':' || "
                   "deleted || ':' || COALESCE(credit_limit, '-') || ':' || balance || ':' || source, ',') FROM "
                   "(SELECT * FROM ar_accounts ORDER BY uid)"),
              "a-2:Yeni:0555:3:0:400.0:0.0:platform,a-3:Cari:-:1:1:-:0.0:platform");
    EXPECT_TRUE(log.has("bilinmeyen AR delta kind — atlaniyor"));
    // The warning names the uid of the skipped element, not just its kind.
    EXPECT_TRUE(log.has("l-1"));
}

TEST_F(ArSyncTest, NoCursorInTheAnswerStillStampsTheExchange) {
    set_meta("ar_cursor", "5");
    // The answer's fields may also come wrapped in "data". Without a next_cursor the old cursor
    // stays, but the time of the exchange is still written.
    answer({{"data", {{"delta", Json::array()}}}});
    run_ok();
    EXPECT_EQ(meta_or_none("ar_cursor"), "5");
    EXPECT_TRUE(parse_rfc3339(meta_or_none("ar_synced_at")));
    // A cursor sent as text is taken as well.
    answer({{"data", {{"next_cursor", "6"}}}});
    run_ok();
    EXPECT_EQ(meta_or_none("ar_cursor"), "6");
}

TEST_F(ArSyncTest, ADatabaseFailureMidListLeavesEverythingAsBefore) {
    account(0, 1);
    // In SQLite, ABORT undoes just the failing statement and leaves the transaction open. Writes
    // made before it disappear only if the pass rolls back as a whole.
    exec(
        "CREATE TRIGGER refuse_boom BEFORE INSERT ON ar_accounts WHEN NEW.uid = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'yazilamadi'); END;");
    queue("a-1", 7, "a-1:2");
    set_meta("ar_cursor", "3");
    // The same answer accepts the queued row, updates a-1, adds t-1 and moves the cursor to 9, so
    // a partial write would show in one of the checks below.
    answer({{"applied", {{{"uid", "a-1"}}}},
            {"delta",
             {account_delta("a-1", 9, {{"name", "Sunucu"}}), tx("t-1", "debit", 1000),
              account_delta("boom", 1, {{"name", "x"}})}},
            {"next_cursor", 9}});
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().full().find("yazilamadi"), std::string::npos) << failed.error().full();
    EXPECT_EQ(unsent(), 1);
    EXPECT_EQ(text("SELECT name || ':' || rev || ':' || balance FROM ar_accounts"), "Yerel:1:0.0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions"), 0);
    EXPECT_EQ(meta_or_none("ar_cursor"), "3");
    // The stamp must be missing too, or a failed pass would look like a finished exchange.
    EXPECT_EQ(meta_or_none("ar_synced_at"), "<none>");
}

TEST_F(ArSyncTest, ATransactionWaitsForItsAccount) {
    // Listed before its new account in the same answer: accounts go first.
    answer({{"delta", {tx("t-1", "debit", 2500, "a-2"), account_delta("a-2", 1, {{"name", "Yeni"}})}},
            {"next_cursor", 2}});
    run_ok();
    EXPECT_EQ(text("SELECT printf('%.2f', balance) FROM ar_accounts WHERE uid = 'a-2'"), "25.00");

    // Its account comes an answer later: parked meanwhile, the cursor moving on.
    answer({{"delta", {tx("t-2", "debit", 1000, "a-3"), tx("t-3", "credit", 250, "a-3")}}, {"next_cursor", 4}});
    run_ok();
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions"), 1);
    EXPECT_EQ(text("SELECT group_concat(kind || ':' || uid, ',') FROM (SELECT * FROM pending_menu_links ORDER BY "
                   "uid)"),
              "ar_tx:t-2,ar_tx:t-3");
    EXPECT_EQ(meta_or_none("ar_cursor"), "4");

    // Storing the account also applies what was parked for it: 10.00 debit less 2.50 credit gives
    // 7.50, and the parked rows are removed.
    answer({{"delta", {account_delta("a-3", 1, {{"name", "Sonra"}})}}, {"next_cursor", 5}});
    run_ok();
    EXPECT_EQ(text("SELECT printf('%.2f', balance) FROM ar_accounts WHERE uid = 'a-3'"), "7.50");
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_menu_links"), 0);
}

TEST_F(ArSyncTest, StatusesOtherThanSuccessWriteNothing) {
    queue("a-1", 7, "a-1:2");
    // A 404 ends the pass without an error, yet its body is not read as an answer: the "applied"
    // in it leaves the row unsent.
    cloud.script("POST", kArSyncPath, Answer::json(404, {{"applied", {{{"uid", "a-1"}}}}}));
    run_ok();
    EXPECT_EQ(unsent(), 1);

    cloud.script("POST", kArSyncPath, Answer::json(500, Json::object()));
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "cari sync hatasi: HTTP 500");

    // A success status alone is not enough; a body that is not JSON fails the pass, and the row
    // stays queued for a later one.
    cloud.script("POST", kArSyncPath, Answer::text(200, "not json"));
    EXPECT_FALSE(run());
    EXPECT_EQ(unsent(), 1);
    EXPECT_EQ(meta_or_none("ar_synced_at"), "<none>");

    // The three requests above would otherwise be counted. A pass with no api_base is expected to
    // succeed without sending anything.
    cloud.clear_log();
    paired.api_base = "";
    run_ok();
    EXPECT_EQ(cloud.count("POST", kArSyncPath), 0u);
}

}  // namespace
}  // namespace tavolin::sync
