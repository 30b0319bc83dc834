/*
 * Checks part payments on an open bill, amounts put on an account, and refunds by method. The
 * tests set up bills through the fixture, call the payment functions on its connection and clock,
 * then compare the returned status, the error text and the stored payment rows. Most checks run
 * over tables of cases, where a null error means the call must succeed. Order matters where cases
 * share a bill: the refund table builds on the payments and refunds before each row.
 */
#include "core/pos/closing/partial.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/core/pos/closing/closing_fixture.hpp"

namespace tavolin::closing {
namespace {

using namespace std::chrono_literals;

class PartialPayments : public testing::ClosingFixture {
protected:
    // Fills a PartialPayment but leaves meal_card_provider unset, so a "meal_card" payment made
    // through here is refused for want of a provider. CardDetails has to build its own payment to
    // get past that check.
    Result<SessionPaymentStatus> pay(std::int64_t session, std::string method, double amount,
                                     std::optional<std::string> idem = std::nullopt,
                                     std::optional<std::string> slip = std::nullopt,
                                     std::optional<std::string> last4 = std::nullopt,
                                     std::optional<std::string> txn = std::nullopt) {
        PartialPayment p;
        p.session_local_id = session;
        p.method = std::move(method);
        p.amount = amount;
        p.idem_uid = std::move(idem);
        p.slip_no = std::move(slip);
        p.last4 = std::move(last4);
        p.txn_ref = std::move(txn);
        return add_session_payment(conn(), p, clock_);
    }
    // Reads the stored row, not the returned status, so a test can tell that an automatic close
    // reached the database.
    std::string status_of(std::int64_t s) {
        return value<std::string>("SELECT status FROM sessions WHERE local_id = ?1", s);
    }
};

// Up to half a kuruş above what remains is cut to it and closes the bill; more is refused.
TEST_F(PartialPayments, TheLastKurusAndTheAutomaticClose) {
    // Against a bill of 100, 100.006 is reported as 100.01 and refused, while 100.004 is stored as
    // 100.00 and closes the bill. 40 is an ordinary part payment that leaves 60.
    const struct {
        double amount;
        const char* error;
        const char* rows;
    } cases[] = {
        {100.006, "ara tahsilat kalanı aşıyor (kalan 100.00, girilen 100.01)", ""},
        {100.004, nullptr, "nakit 100.00 0.00;"},
        {100.0, nullptr, "nakit 100.00 0.00;"},
        {40.0, nullptr, "nakit 40.00 0.00;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        // A fresh bill for each case, since an accepted payment lowers what remains or closes the
        // bill.
        const auto s = bill(100);
        auto status = pay(s, "nakit", c.amount);
        if (c.error) {
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error().full(), c.error);
        } else {
            ASSERT_TRUE(status) << status.error().full();
            // 100.004 and 100.0 lie above 99.995 and must close the bill; 40.0 does not, so it
            // stays open.
            const bool closes = c.amount > 99.995;
            EXPECT_EQ(status->closed, closes);
            EXPECT_EQ(status_of(s), closes ? "closed" : "open");
            EXPECT_DOUBLE_EQ(status->remaining, closes ? 0.0 : 60.0);
        }
        EXPECT_EQ(rows(s), c.rows);
    }
}

TEST_F(PartialPayments, QrPrepaymentThenCardMakesParcali) {
    const auto s = bill(100);
    // The 30 paid online counts towards the bill, so a card payment of 70 covers the rest: 100 -
    // 30 - 70 = 0.
    set_online_paid(s, 30);
    auto status = pay(s, "kart", 70, std::nullopt, "S-1");
    ASSERT_TRUE(status) << status.error().full();
    EXPECT_TRUE(status->closed);
    // The close also writes the online share as a payment row of its own. With two methods on the
    // bill, both the session and the fiscal body carry "parcali".
    EXPECT_EQ(rows(s), "kart 70.00 0.00;online 30.00 0.00;");
    EXPECT_EQ(value<std::string>("SELECT payment_method FROM sessions WHERE local_id = ?1", s), "parcali");
    EXPECT_EQ(fiscal_body()["payment_method"], "parcali");
}

TEST_F(PartialPayments, IdempotencyKey) {
    const auto s = bill(100);
    // The key is trimmed before it is compared, so " k-1 " and "k-1" are the same key. The repeat
    // succeeds and returns the current status with 10 prepaid, but adds no second row.
    ASSERT_TRUE(pay(s, "nakit", 10, " k-1 "));
    auto again = pay(s, "nakit", 10, "k-1");
    ASSERT_TRUE(again);
    EXPECT_DOUBLE_EQ(again->prepaid, 10.0);
    EXPECT_EQ(rows(s), "nakit 10.00 0.00;");

    const auto other = bill(100);
    // A key belongs to the bill that first used it. Reuse on another bill is an error naming both
    // sessions, not a silent repeat.
    auto foreign = pay(other, "nakit", 10, "k-1");
    ASSERT_FALSE(foreign);
    EXPECT_EQ(
        foreign.error().full(),
        fmt::format("idem_uid başka bir oturuma ait (beklenen {}, kayıtlı {}) — uid yeniden kullanılamaz", other, s));
    // A key of blanks is no key.
    ASSERT_TRUE(pay(other, "nakit", 10, "   "));
    ASSERT_TRUE(pay(other, "nakit", 10, "   "));
    EXPECT_EQ(rows(other), "nakit 10.00 0.00;nakit 10.00 0.00;");
}

// Card details as the terminal gave them: the slip decides verification; the last four digits are four digits.
TEST_F(PartialPayments, CardDetails) {
    // One character over the limit of 64; the accepted case below uses exactly 64.
    const std::string long_ref(65, 'R');
    const struct {
        const char* method;
        std::optional<std::string> slip;
        std::optional<std::string> last4;
        std::optional<std::string> txn;
        const char* error;
        // Read for accepted payments only; in the rows with an error the 0 has no effect.
        int needs_verify;
    } cases[] = {
        {"kart", std::nullopt, std::nullopt, std::nullopt, nullptr, 1},
        {"kart", "  ", std::nullopt, std::nullopt, nullptr, 1},
        {"kart", "S-9", " 4242 ", std::string(64, 'R'), nullptr, 0},
        {"meal_card", std::nullopt, std::nullopt, std::nullopt, nullptr, 1},
        {"nakit", std::nullopt, std::nullopt, std::nullopt, nullptr, 0},
        {"kart", "S-9", "424", std::nullopt, "kart son 4 hanesi tam 4 rakam olmalı", 0},
        {"kart", "S-9", "4111111111111111", std::nullopt, "kart son 4 hanesi tam 4 rakam olmalı", 0},
        {"kart", "S-9", "42a2", std::nullopt, "kart son 4 hanesi tam 4 rakam olmalı", 0},
        {"kart", "S-9", "٤٢٤٢", std::nullopt, "kart son 4 hanesi tam 4 rakam olmalı", 0},
        {"kart", "S-9", std::nullopt, long_ref, "kart işlem referansı en fazla 64 karakter olabilir", 0},
        {"kart", long_ref, std::nullopt, std::nullopt, "slip numarası en fazla 64 karakter olabilir", 0},
        {"Kart", std::nullopt, std::nullopt, std::nullopt, "ara tahsilat yöntemi nakit|kart|meal_card olmalı", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.last4.value_or("-"));
        const auto s = bill(100);
        // Built by hand because pay() has no argument for the meal card provider.
        PartialPayment p;
        p.session_local_id = s;
        p.method = c.method;
        p.amount = 10;
        p.slip_no = c.slip;
        p.last4 = c.last4;
        p.txn_ref = c.txn;
        if (p.method == "meal_card") p.meal_card_provider = "Ticket";
        auto status = add_session_payment(conn(), p, clock_);
        if (c.error) {
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error().full(), c.error);
            // A refused payment must leave no row behind.
            EXPECT_EQ(rows(s), "");
        } else {
            ASSERT_TRUE(status) << status.error().full();
            EXPECT_EQ(value<std::int64_t>("SELECT needs_verify FROM session_payments WHERE session_local_id = ?1", s),
                      c.needs_verify);
        }
    }
    // " 4242 " is stored without its blanks. The other cases with slip S-9 were refused, so one
    // row matches; the bound 1 just makes the extra condition true.
    EXPECT_EQ(value<std::string>("SELECT last4 FROM session_payments WHERE slip_no = 'S-9' AND ?1", 1), "4242");
}

TEST_F(PartialPayments, Refusals) {
    // One bill serves the whole table, because refused payments leave it open and unpaid.
    const auto s = bill(100);
    const struct {
        const char* method;
        double amount;
        const char* error;
    } cases[] = {
        {"nakit", 0, "tahsilat tutarı pozitif olmalı"},
        {"nakit", -1, "tahsilat tutarı pozitif olmalı"},
        {"meal_card", 10, "yemek kartı sağlayıcısı gerekli"},
        {"online", 10, "ara tahsilat yöntemi nakit|kart|meal_card olmalı"},
    };
    for (const auto& c : cases) {
        auto status = pay(s, c.method, c.amount);
        ASSERT_FALSE(status) << c.error;
        EXPECT_EQ(status.error().full(), c.error);
    }
    // Closed directly in the database, so the refusal depends on the stored status and not on an
    // earlier payment.
    sql("UPDATE sessions SET status = 'closed' WHERE local_id = ?1", s);
    auto closed = pay(s, "nakit", 10);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().full(), "yalnız açık adisyona ara tahsilat eklenebilir");

    const auto locked = bill(100);
    lock_table(locked, std::nullopt);
    auto qr = pay(locked, "nakit", 10);
    ASSERT_FALSE(qr);
    EXPECT_EQ(qr.error().full(), "müşteri şu an QR ile ödüyor — ödeme tamamlanmadan masa kapatılamaz");
    EXPECT_EQ(rows(locked), "");
}

TEST_F(PartialPayments, OnAccountNeverCloses) {
    const auto a = account(std::nullopt);
    const auto s = bill(100);
    AccountPayment p;
    p.session_local_id = s;
    p.amount = 100;
    p.account_id = a;
    // The account payment covers the whole 100, yet the bill stays open with 0 remaining; the same
    // amount in cash would have closed it.
    auto status = add_session_payment_account(conn(), p, clock_);
    ASSERT_TRUE(status) << status.error().full();
    EXPECT_DOUBLE_EQ(status->remaining, 0.0);
    EXPECT_FALSE(status->closed);
    EXPECT_EQ(status_of(s), "open");
    EXPECT_EQ(value<std::string>("SELECT note FROM ar_transactions WHERE account_local_id = ?1", a),
              "cari kısmi tahsilat");
    // The same payment again is refused because nothing remains, with no key involved.
    auto over = add_session_payment_account(conn(), p, clock_);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().full(), "cari tahsilat kalanı aşıyor (kalan 0.00, girilen 100.00)");

    // From here a cashier is logged in, so 60 on an account limited to 50 needs a manager's
    // approval.
    cashier_logged_in();
    const auto limited = account(50);
    const auto b = bill(100);
    p.session_local_id = b;
    p.account_id = limited;
    p.amount = 60;
    auto refused = add_session_payment_account(conn(), p, clock_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(),
              "POS_ERR:CREDIT_LIMIT_EXCEEDED:cari kredi limiti aşılıyor — yönetici PIN'i gerekli");
    EXPECT_EQ(rows(b), "");
    // A manager logged in less than 8 hours ago approves without a PIN.
    put("active_staff_id", "2");
    put("active_staff_since", format_rfc3339(clock_.now() - 7h));
    ASSERT_TRUE(add_session_payment_account(conn(), p, clock_));
    EXPECT_EQ(rows(b), "account 60.00 0.00;");
}

TEST_F(PartialPayments, RefundOfOneMethod) {
    const auto s = bill(100);
    // The status works from this total: after the refund, 100 - 20 leaves 80 remaining.
    sql("UPDATE sessions SET total = 100 WHERE local_id = ?1", s);
    pay_earlier(s, "kart", 8);
    pay_earlier(s, "nakit", 20);
    PaymentRefund r;
    r.session_local_id = s;
    r.method = "kart";
    r.reason = "  yanlış tutar ";
    // The cases run in order on one bill. 10 exceeds the 8 taken by card, even though 28 was taken
    // in all; 8 uses the card up; then even 0.01 is too much.
    const struct {
        double amount;
        const char* error;
    } cases[] = {
        {10, "iade tutarı bu yöntemde alınmış net tahsilatı (8.00) aşıyor"},
        {8, nullptr},
        {0.01, "iade tutarı bu yöntemde alınmış net tahsilatı (0.00) aşıyor"},
    };
    for (const auto& c : cases) {
        r.amount = c.amount;
        auto status = refund_session_payment(conn(), r, clock_);
        if (c.error) {
            ASSERT_FALSE(status) << c.amount;
            EXPECT_EQ(status.error().full(), c.error);
        } else {
            ASSERT_TRUE(status) << status.error().full();
            EXPECT_DOUBLE_EQ(status->prepaid, 20.0);
            EXPECT_DOUBLE_EQ(status->remaining, 80.0);
        }
    }
    // A refund is a new negative row; the original payment stays as it was. The audit entry below
    // holds the method's net amount before and after, with the reason trimmed.
    EXPECT_EQ(rows(s), "kart 8.00 0.00;nakit 20.00 0.00;kart -8.00 0.00;");
    EXPECT_EQ(value<std::string>("SELECT old_value || '>' || new_value || ' ' || reason || ' ' || ref FROM "
                                 "pos_audit_log WHERE action = 'refund_session_payment' AND entity_id = ?1",
                                 s),
              "8.00>0.00 yanlış tutar Masa 1 adisyon");
    // The card's net is already 0.00, so an amount of 1 would fail as well. The error is about the
    // reason, which shows that it is checked first.
    r.reason = "  ";
    r.amount = 1;
    auto blank = refund_session_payment(conn(), r, clock_);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().full(), "iade gerekçesi zorunlu");

    // With PIN mode on, a cashier needs a manager's PIN for every refund.
    cashier_logged_in();
    r.reason = "müşteri";
    // Cash still has 20 to refund and the reason is filled in, so the missing approval is what
    // stops the refund of 1.
    r.method = "nakit";
    auto unapproved = refund_session_payment(conn(), r, clock_);
    ASSERT_FALSE(unapproved);
    EXPECT_EQ(unapproved.error().full(), "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli");
}

}  // namespace
}  // namespace tavolin::closing
