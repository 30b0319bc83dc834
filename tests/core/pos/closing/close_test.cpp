/*
 * Exercises closing a bill: how the amount due is split into payment rows, what is stored on the
 * bill, table, account and audit log, and what goes into the fiscal event. Each test prepares a
 * bill through the fixture, sets the condition it needs (prepayment, lock, tip, credit limit),
 * calls close_session and reads the tables back. The expected row texts have the form "method
 * amount tip;", one part for each payment row. Refusals are checked for leaving the bill open and
 * without payment rows. The last test stands apart and checks how split parts are read from JSON.
 */
#include "core/pos/closing/close.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "tests/core/pos/closing/closing_fixture.hpp"

namespace tavolin::closing {
namespace {

using namespace std::chrono_literals;

// The fixture's clock is passed to each close, so closing times and lock ages are exact and move
// only when a test advances it.
class CloseSession : public testing::ClosingFixture {
protected:
    // The defaults describe a plain close without charge, provider or account, so a test names
    // only what it is about. Values go in unchanged, including blanks and invalid numbers, because
    // cleaning and refusing them is what the tests check.
    Result<orders::SessionView> close(std::int64_t session, std::string method, double service_charge = 0,
                                      std::optional<std::string> provider = std::nullopt,
                                      std::optional<std::int64_t> account = std::nullopt) {
        CloseRequest r;
        r.session_local_id = session;
        r.service_charge = service_charge;
        r.payment_method = std::move(method);
        r.meal_card_provider = std::move(provider);
        r.account_id = account;
        return close_session(conn(), r, clock_);
    }
};

// The amount taken in cash is rounded to the increment; the difference is stored on the bill and shows in the
// view the close returns. Card payments are never rounded.
TEST_F(CloseSession, CashRounding) {
    // Rounding goes to the nearest step, down or up: 10.10 / 0.25 is 40.4, so 40 steps or 10.00
    // and a difference of -0.10; 10.30 / 0.50 is 20.6, so 21 steps or 10.50 and +0.20. An
    // increment of 0 or one that is not a number leaves the amount alone.
    const struct {
        const char* increment;
        const char* method;
        double due;
        const char* rows;
        double diff;
    } cases[] = {
        {"0.25", "nakit", 10.10, "nakit 10.00 0.00;", -0.10}, {"0.25", "kart", 10.10, "kart 10.10 0.00;", 0.0},
        {"0.50", "nakit", 10.30, "nakit 10.50 0.00;", 0.20},  {"0", "nakit", 10.10, "nakit 10.10 0.00;", 0.0},
        {"abc", "nakit", 10.10, "nakit 10.10 0.00;", 0.0},    {"0.25", "nakit", 10.00, "nakit 10.00 0.00;", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.increment) + " " + c.method);
        put("cash_rounding", c.increment);
        const auto s = bill(c.due);
        auto closed = close(s, c.method);
        ASSERT_TRUE(closed) << closed.error().full();
        EXPECT_EQ(closed->status, "closed");
        EXPECT_EQ(rows(s), c.rows);
        // EXPECT_DOUBLE_EQ allows only 4 units in the last place. The plain subtraction 10.00 -
        // 10.10 gives about -0.09999999999999964 and would fail, so the difference has to be
        // rounded back to cents before it is stored.
        EXPECT_DOUBLE_EQ(closed->cash_rounding_diff, c.diff);
        EXPECT_DOUBLE_EQ(value<double>("SELECT cash_rounding_diff FROM sessions WHERE local_id = ?1", s), c.diff);
    }
}

// A QR prepayment above the total is clamped to it; the excess goes to the audit log. The table's prepayment and
// its lock are cleared, so the next bill on the table does not count the same money again.
TEST_F(CloseSession, QrPrepaymentClampAndTableRelease) {
    // Against a total of 100, 105 is cut to 100 and audited; 100.005 is cut as well, but half a
    // cent is too little to audit; 40 leaves 60 for the card; a negative prepayment counts as
    // none, so the card pays the full 100.
    const struct {
        double online_paid;
        const char* rows;
        bool audited;
    } cases[] = {
        {105.0, "online 100.00 0.00;", true},
        {100.005, "online 100.00 0.00;", false},
        {40.0, "online 40.00 0.00;kart 60.00 0.00;", false},
        {-5.0, "kart 100.00 0.00;", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.online_paid);
        const auto s = bill(100);
        set_online_paid(s, c.online_paid);
        lock_table(s, "2026-03-01T09:00:00+00:00");  // stale: the close goes through
        // Counted before and after so that only rows written by this close matter.
        const auto audits_before = count("SELECT COUNT(*) FROM pos_audit_log WHERE entity_id = ?1", s);
        auto closed = close(s, "kart");
        ASSERT_TRUE(closed) << closed.error().full();
        EXPECT_EQ(rows(s), c.rows);
        EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log WHERE entity_id = ?1", s) - audits_before,
                  c.audited ? 1 : 0);
        const auto t = table_of(s);
        // Status, prepayment, lock and lock stamp are tested in one condition, so a table released
        // only in part gives 0.
        EXPECT_EQ(count("SELECT COUNT(*) FROM tables WHERE id = ?1 AND status = 'available' AND online_paid = 0 AND "
                        "payment_lock = 0 AND payment_lock_since IS NULL",
                        t),
                  1);
    }
    auto audit = conn().prepare("SELECT action, ref, old_value, new_value, reason FROM pos_audit_log");
    ASSERT_TRUE(audit);
    // Only the 105.00 case is audited, so the first row is the one to look at. The 5.00 in the
    // reason is 105.00 - 100.00.
    ASSERT_TRUE(*audit->step());
    EXPECT_EQ(*audit->get<std::string>(0), "online_paid_clamped_overpay");
    EXPECT_EQ(*audit->get<std::string>(1), "1");
    EXPECT_EQ(*audit->get<std::string>(2), "105.00");
    EXPECT_EQ(*audit->get<std::string>(3), "100.00");
    EXPECT_EQ(*audit->get<std::string>(4), "QR-tahsilat total'i 5.00 TL asti, fark izlenmek uzere kaydedildi");
}

// The bill is filed under "parcali" once its rows hold money of two methods, and the fiscal event says the same.
TEST_F(CloseSession, EarlierPaymentsAndTheSettledMethod) {
    // In the last two cases the earlier payment covers the whole bill, so the close adds no row.
    // The rows then hold one method, and the bill is stored under the method requested at the
    // close, even though no money came in that way.
    const struct {
        const char* earlier_method;
        double earlier;
        const char* method;
        const char* rows;
        const char* stored;
    } cases[] = {
        {"nakit", 40, "kart", "nakit 40.00 0.00;kart 60.00 0.00;", "parcali"},
        {"kart", 40, "kart", "kart 40.00 0.00;kart 60.00 0.00;", "kart"},
        {"kart", 100, "nakit", "kart 100.00 0.00;", "nakit"},
        {"meal_card", 100, "kart", "meal_card 100.00 0.00;", "kart"},
    };
    // Each case writes one fiscal event, so the running number picks the event of the bill just
    // closed.
    std::int64_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        const auto s = bill(100);
        pay_earlier(s, c.earlier_method, c.earlier);
        auto closed = close(s, c.method);
        ASSERT_TRUE(closed) << closed.error().full();
        EXPECT_EQ(rows(s), c.rows);
        EXPECT_EQ(value<std::string>("SELECT payment_method FROM sessions WHERE local_id = ?1", s), c.stored);
        EXPECT_EQ(fiscal_body(++n)["payment_method"], c.stored);
    }
}

TEST_F(CloseSession, FiscalSaleBody) {
    const auto s = bill(100);
    set_online_paid(s, 30);
    // The total is 100 + 10 = 110; the 30 paid online leaves 80 for the meal card. Online and meal
    // card are two methods, hence "parcali" below.
    ASSERT_TRUE(close(s, "meal_card", 10, "  Sodexo "));
    const auto body = fiscal_body();
    EXPECT_EQ(body["kind"], "sale");
    EXPECT_EQ(body["source"], "table");
    EXPECT_EQ(body["table_no"], "1");
    EXPECT_EQ(body["subtotal"], 100.0);
    EXPECT_EQ(body["service_charge"], 10.0);
    EXPECT_EQ(body["total"], 110.0);
    EXPECT_EQ(body["online_paid"], 30.0);
    // cash_due is what the close still had to collect, whatever the method: here the 80 goes on
    // the meal card.
    EXPECT_EQ(body["cash_due"], 80.0);
    EXPECT_EQ(body["meal_card_provider"], "Sodexo");
    EXPECT_EQ(body["payment_method"], "parcali");
    EXPECT_EQ(body["account_id"], nullptr);
    EXPECT_EQ(body["closed_at"], "2026-03-01T10:00:00+00:00");
    EXPECT_EQ(body["lines"].size(), 1u);
    EXPECT_EQ(rows(s), "online 30.00 0.00;meal_card 80.00 0.00;");
}

TEST_F(CloseSession, RefusalsWriteNothing) {
    // NaN compares false with everything, so a check for a charge below 0 alone would let it
    // through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* status;
        const char* method;
        double service_charge;
        std::optional<std::string> provider;
        const char* error;
    } cases[] = {
        {"merged", "kart", 0, std::nullopt, "birleştirilmiş adisyon kapatılamaz"},
        {"written_off", "kart", 0, std::nullopt, "kayba yazılmış adisyon kapatılamaz (önce geri açın)"},
        {"open", "kart", -1, std::nullopt, "servis ucreti negatif/gecersiz olamaz"},
        {"open", "kart", nan, std::nullopt, "servis ucreti negatif/gecersiz olamaz"},
        {"open", "meal_card", 0, "   ", "yemek kartı sağlayıcısı gerekli"},
        {"open", "meal_card", 0, std::nullopt, "yemek kartı sağlayıcısı gerekli"},
        {"open", "account", 0, std::nullopt, "cari hesap seçilmedi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto s = bill(50);
        // The status is written directly, which gives a merged or written-off bill without going
        // through those operations.
        sql("UPDATE sessions SET status = ?1 WHERE local_id = ?2", c.status, s);
        auto closed = close(s, c.method, c.service_charge, c.provider);
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().full(), c.error);
        // Both the missing rows and the unchanged status matter: a refusal must not leave money
        // recorded on a bill that stays open.
        EXPECT_EQ(rows(s), "");
        EXPECT_EQ(value<std::string>("SELECT status FROM sessions WHERE local_id = ?1", s), c.status);
    }
    // Negative zero is no negative charge; an unknown method is stored as card.
    const auto s = bill(50);
    auto closed = close(s, "Kart", -0.0);
    ASSERT_TRUE(closed) << closed.error().full();
    EXPECT_EQ(rows(s), "kart 50.00 0.00;");

    // Comes last because it closes the day for each bill that follows.
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T09:00:00+00:00'");
    auto day_closed = close(bill(50), "kart");
    ASSERT_FALSE(day_closed);
    EXPECT_EQ(day_closed.error().full(), "POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)");
}

// A repeated close returns the closed bill and writes nothing more.
TEST_F(CloseSession, RepeatedCloseAddsNoRow) {
    const auto s = bill(80);
    auto first = close(s, "nakit");
    ASSERT_TRUE(first);
    clock_.advance(5s);
    // Method, service charge and time all differ from the first call, so any of them being applied
    // again would show in the view or the rows.
    auto second = close(s, "kart", 20);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(rows(s), "nakit 80.00 0.00;");
    EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_events WHERE ?1 > 0", 1), 1);
}

// The first close that meets the QR lock stamps the table and is refused; the lock gives way after 600 whole
// seconds. A stamp that does not read, or lies ahead, always refuses.
TEST_F(CloseSession, QrPaymentLock) {
    const std::string refusal = "müşteri şu an QR ile ödüyor — ödeme tamamlanmadan masa kapatılamaz";
    const auto s = bill(50);
    // A lock without a stamp has no age yet. The refused close writes the current time as its
    // start, and that stamp has to survive the refusal, or the lock would never grow old.
    lock_table(s, std::nullopt);
    auto stamped = close(s, "kart");
    ASSERT_FALSE(stamped);
    EXPECT_EQ(stamped.error().full(), refusal);
    EXPECT_EQ(value<std::string>("SELECT payment_lock_since FROM tables WHERE id = ?1", table_of(s)),
              "2026-03-01T10:00:00+00:00");
    clock_.advance(600s);
    // At exactly 600 seconds the lock still holds; at 601 it gives way. This refusal must not
    // renew the stamp, or the close one second later would be refused too.
    ASSERT_FALSE(close(s, "kart"));
    clock_.advance(1s);
    auto closed = close(s, "kart");
    ASSERT_TRUE(closed) << closed.error().full();
    EXPECT_FALSE(closed->payment_lock);

    // The clock stands at 10:10:01 by now, so 12:00 lies ahead and gives a negative age.
    for (const char* since : {"gestern", "2026-03-01T12:00:00+00:00"}) {
        const auto b = bill(50);
        lock_table(b, since);
        auto refused = close(b, "kart");
        ASSERT_FALSE(refused) << since;
        EXPECT_EQ(refused.error().full(), refusal);
    }
}

TEST_F(CloseSession, TipWithNothingDueAndOnAccount) {
    // With nothing left to collect there is no payment row to carry the tip, so it gets a row of
    // its own with amount 0 instead of being lost.
    const auto paid = bill(40);
    pay_earlier(paid, "kart", 40);
    sql("UPDATE sessions SET tip = 5 WHERE local_id = ?1", paid);
    ASSERT_TRUE(close(paid, "kart"));
    EXPECT_EQ(rows(paid), "kart 40.00 0.00;kart 0.00 5.00;");

    const auto on_account = bill(40);
    sql("UPDATE sessions SET tip = 5 WHERE local_id = ?1", on_account);
    const auto a = account(std::nullopt);
    ASSERT_TRUE(close(on_account, "account", 0, std::nullopt, a));
    // The guest owes the tip as well: 40 + 5 = 45. The payment row keeps the two apart.
    EXPECT_DOUBLE_EQ(value<double>("SELECT balance FROM ar_accounts WHERE local_id = ?1", a), 45.0);
    EXPECT_EQ(rows(on_account), "account 40.00 5.00;");
}

// Over the limit without a manager's approval: the limit text (not the approval's own), and nothing of the close
// stays. A manager's session approves.
TEST_F(CloseSession, AccountOverTheCreditLimit) {
    cashier_logged_in();
    // A limit of 100 with 80 already owed: the bill of 50 would bring the balance to 130.
    const auto a = account(100, 80);
    const auto s = bill(50);
    auto refused = close(s, "account", 0, std::nullopt, a);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(),
              "POS_ERR:CREDIT_LIMIT_EXCEEDED:cari kredi limiti aşılıyor — kapanış için yönetici PIN'i gerekli");
    EXPECT_EQ(value<std::string>("SELECT status FROM sessions WHERE local_id = ?1", s), "open");
    EXPECT_EQ(rows(s), "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_events WHERE ?1 > 0", 1), 0);
    EXPECT_DOUBLE_EQ(value<double>("SELECT balance FROM ar_accounts WHERE local_id = ?1", a), 80.0);

    // Switches to a manager whose login began an hour before the clock's time. The same bill is
    // closed again, which works only because the refused attempt left it open.
    put("active_staff_id", "2");
    put("active_staff_since", format_rfc3339(clock_.now() - 1h));
    auto approved = close(s, "account", 0, std::nullopt, a);
    ASSERT_TRUE(approved) << approved.error().full();
    EXPECT_DOUBLE_EQ(value<double>("SELECT balance FROM ar_accounts WHERE local_id = ?1", a), 130.0);
}

// An integer is accepted for the amount, an unknown key is ignored and absent optional fields stay
// empty.
TEST(CloseArguments, SplitPartFromJson) {
    SplitPart part;
    ASSERT_TRUE(from_json_strict(nlohmann::json::parse(R"({"method":"nakit","amount":12,"extra":1,)"
                                                       R"("items":[{"item_local_id":3,"qty":1.5}]})"),
                                 part));
    EXPECT_EQ(part, (SplitPart{"nakit", 12, std::nullopt, {{3, 1.5}}, std::nullopt}));
    // Required fields are the limit of that tolerance: a part without an amount is refused, and so
    // is one whose nested item lacks item_local_id.
    EXPECT_FALSE(from_json_strict(nlohmann::json::parse(R"({"method":"nakit"})"), part));
    EXPECT_FALSE(from_json_strict(nlohmann::json::parse(R"({"method":"nakit","amount":1,"items":[{"qty":1}]})"), part));
}

}  // namespace
}  // namespace tavolin::closing
