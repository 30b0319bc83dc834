/*
 * Exercises correcting the payment method of a bill that is already closed. The tests make a bill,
 * close it through close_session, correct it through change_session_payment and then read the
 * tables back: payment rows, the bill's stored method and rounding difference, the unsent
 * session.close row in the sync queue, the audit log and the fiscal events. Order matters in the
 * setup, since a correction needs an open day and a close row that has not gone out yet. Refused
 * corrections are checked against the state read before the call.
 */
#include "core/pos/closing/change_payment.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/pos/closing/close.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "tests/core/pos/closing/closing_fixture.hpp"

namespace tavolin::closing {
namespace {

using namespace std::chrono_literals;

// The helpers read the state back with plain SQL instead of relying on the view a correction
// returns, so a correction that reports success without storing it still fails the test.
class ChangePayment : public testing::ClosingFixture {
protected:
    // The base SetUp has to run first because the column step works on its connection. A failed
    // ASSERT here makes GoogleTest skip the test body, so no test runs on a half-prepared queue
    // table.
    void SetUp() override {
        ClosingFixture::SetUp();
        ASSERT_TRUE(outbox::ensure_outbox_columns(conn()));
    }
    Result<orders::SessionView> change(std::int64_t s, std::string method,
                                       std::optional<std::string> provider = std::nullopt,
                                       std::optional<std::string> pin = std::nullopt) {
        return change_session_payment(
            conn(), PaymentCorrection{s, std::move(method), std::move(provider), std::move(pin)}, clock_);
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The id
    // therefore comes back even if the close failed, and the test goes on with a bill that is
    // still open.
    std::int64_t closed(double amount, std::string method, std::optional<std::string> provider = std::nullopt) {
        const auto s = bill(amount);
        CloseRequest r;
        r.session_local_id = s;
        r.payment_method = std::move(method);
        r.meal_card_provider = std::move(provider);
        auto done = close_session(conn(), r, clock_);
        EXPECT_TRUE(done) << done.error().full();
        return s;
    }
    // The bill's payment rows with their provider, its method and its rounding difference.
    std::string state(std::int64_t s) {
        // Gives a text such as "nakit 101.25 -; nakit -0.12": each payment row ends in a
        // semicolon, then come the bill's own method and its rounding difference. A missing
        // provider reads as "-", and ordering by id keeps the text stable when there are several
        // rows.
        auto stmt = conn().prepare(
            "SELECT method || ' ' || printf('%.2f', amount) || ' ' || COALESCE(meal_card_provider, '-') FROM "
            "session_payments WHERE session_local_id = ?1 ORDER BY id");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind(1, s));
        std::string out;
        while (*stmt->step()) out += *stmt->get<std::string>(0) + ";";
        return out + " " +
               value<std::string>(
                   "SELECT COALESCE(payment_method, '-') || ' ' || printf('%.2f', cash_rounding_diff) FROM sessions "
                   "WHERE local_id = "
                   "?1",
                   s);
    }
    // Returns a list rather than one key so that a test can tell a replaced close row (one new
    // key) from a duplicated one (two keys) or a lost one (none). A row marked in_flight still
    // counts, since only synced_at is looked at.
    std::vector<std::string> unsent_close_keys(std::int64_t s) {
        auto rows = conn().query_rows<std::string>(
            "SELECT idempotency_key FROM sync_queue WHERE entity_local_id = ?1 AND operation = 'session.close' AND "
            "synced_at IS NULL",
            s);
        EXPECT_TRUE(rows);
        std::vector<std::string> out;
        for (const auto& [key] : *rows) out.push_back(key);
        return out;
    }
    // Does not choose between several unsent rows, so check first that unsent_close_keys returns
    // exactly one.
    json::Json unsent_close_payload(std::int64_t s) {
        return json::Json::parse(value<std::string>(
            "SELECT payload_json FROM sync_queue WHERE entity_local_id = ?1 AND operation = 'session.close' AND "
            "synced_at IS NULL",
            s));
    }
};

// Cash is rounded to the increment, the other methods take the total as it is; the rounding difference follows.
TEST_F(ChangePayment, CashRoundingFollowsTheMethod) {
    put("cash_rounding", "0.25");
    // 101.37 / 0.25 is 405.48, which rounds to 405 steps, so 101.25 is taken in cash and the
    // difference is -0.12.
    const auto s = closed(101.37, "nakit");
    EXPECT_EQ(state(s), "nakit 101.25 -; nakit -0.12");
    // The steps run in order on the same bill, each starting from what the one before left. They
    // cover leaving cash and coming back to it, a provider stored without its surrounding blanks,
    // a change of provider alone, and the provider being dropped when cash replaces the meal card.
    const struct {
        const char* method;
        std::optional<std::string> provider;
        const char* state;
        double payload_amount;
    } steps[] = {
        {"kart", std::nullopt, "kart 101.37 -; kart 0.00", 101.37},
        {"nakit", std::nullopt, "nakit 101.25 -; nakit -0.12", 101.25},
        {"meal_card", " Sodexo ", "meal_card 101.37 Sodexo; meal_card 0.00", 101.37},
        {"meal_card", "Multinet", "meal_card 101.37 Multinet; meal_card 0.00", 101.37},
        {"nakit", std::nullopt, "nakit 101.25 -; nakit -0.12", 101.25},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.state);
        const auto before = unsent_close_keys(s);
        clock_.advance(1min);
        auto done = change(s, step.method, step.provider);
        ASSERT_TRUE(done) << done.error().full();
        EXPECT_EQ(done->status, "closed");
        EXPECT_EQ(state(s), step.state);
        const auto after = unsent_close_keys(s);
        ASSERT_EQ(after.size(), 1u);
        // The single remaining key must be a new one: the old close row is replaced, not edited
        // under its old key.
        EXPECT_NE(after, before);
        const auto payload = unsent_close_payload(s);
        // The key is stored twice, in the queue column and inside the payload, and the two have to
        // agree after each replacement.
        EXPECT_EQ(payload["idempotency_key"], after.front());
        EXPECT_EQ(payload["payment_breakdown"][0]["method"], step.method);
        EXPECT_DOUBLE_EQ(payload["payment_breakdown"][0]["amount"].get<double>(), step.payload_amount);
        EXPECT_EQ(payload["settled_day"], "2026-03-01");
    }
    // One audit row for each of the five steps, including the one that only swaps the meal card
    // provider. The helper passes no reason, so this text comes from the correction itself.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log WHERE action = 'change_payment' AND entity_id = ?1 AND "
                    "reason = 'ödeme tipi düzeltme'",
                    s),
              5);
    auto first = conn().query_rows<std::string, std::string, std::string>(
        "SELECT ref, old_value, new_value FROM pos_audit_log WHERE action = 'change_payment' ORDER BY local_id LIMIT "
        "1");
    ASSERT_TRUE(first);
    // The oldest audit row belongs to the first step, with the method before and after it.
    EXPECT_EQ(first->front(), std::make_tuple(std::string("1"), std::string("nakit"), std::string("kart")));
}

// Without an increment the amount never moves.
TEST_F(ChangePayment, NoIncrementKeepsTheAmount) {
    // An increment that is not a number behaves like 0: cash takes the full 101.37 and no
    // difference is stored.
    for (const char* increment : {"0", "abc"}) {
        SCOPED_TRACE(increment);
        put("cash_rounding", increment);
        const auto s = closed(101.37, "kart");
        ASSERT_TRUE(change(s, "nakit"));
        EXPECT_EQ(state(s), "nakit 101.37 -; nakit 0.00");
    }
}

// The fiscal record follows: a void of the old payment and a sale with the new one, so the bill nets to one sale.
TEST_F(ChangePayment, FiscalRecordFollowsTheCorrection) {
    const auto s = closed(80, "nakit");
    ASSERT_TRUE(change(s, "kart"));
    auto events =
        conn().query_rows<std::string, std::string>("SELECT kind, payload_json FROM fiscal_events ORDER BY id");
    ASSERT_TRUE(events);
    // The first event is the sale written by the close itself; the correction adds the void and
    // the second sale after it. With 80 sold, voided and sold again, the bill counts once.
    ASSERT_EQ(events->size(), 3u);
    const auto voided = json::Json::parse(std::get<1>((*events)[1]));
    const auto sale = json::Json::parse(std::get<1>((*events)[2]));
    EXPECT_EQ(std::get<0>((*events)[1]), "void_sale");
    // Comparing the dumped text pins the complete body, so an added or missing field fails as
    // well. It also pins number types, as 80.0 would print as 80 if the amount were stored as an
    // integer, and it shows a missing provider written as an empty text.
    EXPECT_EQ(voided.dump(),
              R"({"ar_debit_reversed":false,"kind":"void_sale","old_payment_method":"nakit","prev_status":"closed",)"
              R"("reason":"ödeme tipi düzeltme","reversed_payments":[{"amount":80.0,"meal_card_provider":"",)"
              R"("method":"nakit","tip":0.0}],"source":"table","table_no":"1","total":80.0})");
    EXPECT_EQ(std::get<0>((*events)[2]), "sale");
    EXPECT_EQ(sale["payment_method"], "kart");
    EXPECT_EQ(sale["total"], 80.0);
    EXPECT_EQ(sale["closed_at"], "2026-03-01T10:00:00+00:00");
}

// The same method without a provider changes nothing and asks no approval, but still replaces the close row.
TEST_F(ChangePayment, SameMethodOnlyReplacesTheCloseRow) {
    put("cash_rounding", "0.25");
    const auto s = closed(101.37, "nakit");
    // Logged in only after the close, so that the correction runs under a cashier and without a
    // PIN. Its success shows that no approval was asked for.
    cashier_logged_in();
    const auto before = unsent_close_keys(s);
    auto done = change(s, "nakit");
    ASSERT_TRUE(done) << done.error().full();
    EXPECT_EQ(state(s), "nakit 101.25 -; nakit -0.12");
    const auto after = unsent_close_keys(s);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after, before);
    // The condition ?1 > 0 holds for the bound 1, so it filters nothing and just gives the
    // argument of count a place to bind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log WHERE action = 'change_payment' AND ?1 > 0", 1), 0);
    // Only the sale from the close: with the method unchanged there is nothing to void or sell
    // again.
    EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_events WHERE ?1 > 0", 1), 1);

    // Another method needs a manager: the cashier alone is refused and nothing changes.
    auto refused = change(s, "kart");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli");
    EXPECT_EQ(state(s), "nakit 101.25 -; nakit -0.12");
    // So does another meal card provider.
    const auto meal = closed(50, "meal_card", "Sodexo");
    // The method stays meal_card here, so the approval check has to compare the provider too.
    auto provider = change(meal, "meal_card", "Multinet");
    ASSERT_FALSE(provider);
    EXPECT_EQ(provider.error().full(), "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli");
}

// Each bill is prepared so that one particular rule refuses it, and the table below pairs it with
// the expected text. The bills share one database, so the direct updates name their bill by id.
TEST_F(ChangePayment, Refusals) {
    const auto cash = closed(100, "nakit");
    const auto two_rows = bill(100);
    // 30 in cash beforehand and the remaining 70 by card leave two payment rows, which a
    // correction to a single method cannot represent.
    pay_earlier(two_rows, "nakit", 30);
    CloseRequest r;
    r.session_local_id = two_rows;
    r.payment_method = "kart";
    ASSERT_TRUE(close_session(conn(), r, clock_));
    const auto acct = account(std::nullopt);
    const auto on_account = bill(100);
    r.session_local_id = on_account;
    r.payment_method = "account";
    r.account_id = acct;
    ASSERT_TRUE(close_session(conn(), r, clock_));
    const auto online = bill(100);
    set_online_paid(online, 100);
    r.session_local_id = online;
    r.payment_method = "kart";
    // The request is reused from the account close above, so the account has to be taken out again
    // before this card close.
    r.account_id.reset();
    ASSERT_TRUE(close_session(conn(), r, clock_));
    const auto earlier_z = closed(100, "nakit");
    // Moves the close to five hours before the clock's 10:00, which puts it into an earlier Z than
    // the one now open.
    sql("UPDATE sessions SET closed_at = '2026-03-01T05:00:00+00:00' WHERE local_id = ?1", earlier_z);
    const auto sent = closed(100, "nakit");
    sql("UPDATE sync_queue SET synced_at = 'x' WHERE entity_local_id = ?1", sent);
    const auto open = bill(100);
    // The 9999 case shows that a bill with no unsent close row gets the cloud text. This bill was
    // never closed, so it is given such a row by hand to let the refusal for its open status show.
    ASSERT_TRUE(
        conn().execute("INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, "
                       "idempotency_key, created_at) VALUES ('session', ?1, 'session.close', '{}', 'k-open', 'x')",
                       open));
    // Closing a bill of 0 takes no money, which leaves a closed bill without a payment row to
    // correct.
    const auto no_rows = closed(0, "nakit");

    const struct {
        std::int64_t session;
        const char* method;
        std::optional<std::string> provider;
        const char* error;
    } cases[] = {
        {two_rows, "nakit", std::nullopt, "bölünmüş/parçalı ya da cari kapanış — geri açıp yeniden kapatın"},
        {on_account, "nakit", std::nullopt, "bölünmüş/parçalı ya da cari kapanış — geri açıp yeniden kapatın"},
        {online, "nakit", std::nullopt,
         "online (PayTR/QR) tahsilat kasa yöntemine çevrilemez — geri açıp yeniden kapatın"},
        {no_rows, "kart", std::nullopt, "bu adisyonda tahsilat kaydı yok (online/kayıp kapanış) — düzeltilemez"},
        {earlier_z, "kart", std::nullopt,
         "bu adisyon önceki bir Z'de kapandı — önce o Z'yi geri açın (geçmiş gün için düzeltme kaydı)"},
        {sent, "kart", std::nullopt,
         "Kapanış buluta işlendi — ödeme tipini düzeltmek için adisyonu geri açıp yeniden kapatın."},
        {9999, "kart", std::nullopt,
         "Kapanış buluta işlendi — ödeme tipini düzeltmek için adisyonu geri açıp yeniden kapatın."},
        {open, "kart", std::nullopt, "yalnız kapanmış adisyonun ödeme tipi düzeltilebilir"},
        {cash, "account", std::nullopt, "düzeltilecek yöntem nakit|kart|meal_card olmalı (cari için geri açın)"},
        {cash, "Kart", std::nullopt, "düzeltilecek yöntem nakit|kart|meal_card olmalı (cari için geri açın)"},
        {cash, "meal_card", "   ", "yemek kartı sağlayıcısı gerekli"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // 9999 has no session row for state to read, so only its queue keys are compared, and
        // those are an empty list before and after.
        const std::string before = c.session == 9999 ? "" : state(c.session);
        const auto keys = unsent_close_keys(c.session);
        auto done = change(c.session, c.method, c.provider);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().full(), c.error);
        if (c.session != 9999) {
            EXPECT_EQ(state(c.session), before);
        }
        EXPECT_EQ(unsent_close_keys(c.session), keys);
    }
    // The refusals above left this bill as it was closed, so it can be used again with its closing
    // time removed.
    sql("UPDATE sessions SET closed_at = NULL WHERE local_id = ?1", cash);
    auto no_closed_at = change(cash, "kart");
    ASSERT_FALSE(no_closed_at);
    EXPECT_EQ(no_closed_at.error().full(), "adisyonun kapanış zamanı bulunamadı — düzeltilemez");
    // closed_at on the bill is still NULL here, yet the answer is the closed day: that check comes
    // before the one for the closing time.
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T09:00:00+00:00'");
    auto day_closed = change(cash, "kart");
    ASSERT_FALSE(day_closed);
    EXPECT_EQ(day_closed.error().full(), "POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)");
}

// While a push is sending the close row it cannot be replaced: the correction is refused and nothing changes.
TEST_F(ChangePayment, RefusedWhileThePushSendsTheCloseRow) {
    const auto s = closed(100, "nakit");
    // in_flight marks the row as being sent while synced_at is still NULL, so looking at synced_at
    // alone would take it for replaceable.
    ASSERT_TRUE(conn().execute("UPDATE sync_queue SET in_flight = 1 WHERE entity_local_id = ?1", s));
    auto done = change(s, "kart");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().full(),
              "Bu kayıt şu an buluta gönderiliyor — geri alınamadı; birkaç saniye bekleyip tekrar deneyin.");
    EXPECT_EQ(state(s), "nakit 100.00 -; nakit 0.00");
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log WHERE ?1 > 0", 1), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_events WHERE ?1 > 0", 1), 1);
    // The original close row is still queued, so the push that is sending it can finish with it.
    EXPECT_EQ(unsent_close_keys(s).size(), 1u);
}

}  // namespace
}  // namespace tavolin::closing
