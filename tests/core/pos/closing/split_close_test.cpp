/*
 * Exercises closing a bill with several payment parts at once, each with a method, an amount and
 * possibly the lines it pays for. part() builds one part and the fixture's close() sends the list
 * to close_session_split; the tests then read the payment rows, the session's method, the table,
 * the account balance or the error. The rules covered are that the parts match what is still owed,
 * that lines are not shared out beyond their quantity or value, and where the cash rounding and
 * the tip land. A refused close must store none of its parts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/pos/closing/close.hpp"
#include "tests/core/pos/closing/closing_fixture.hpp"

namespace tavolin::closing {
namespace {

using namespace std::chrono_literals;

// The meal card provider is padded with spaces so that TipAndMethods can show it is stored
// trimmed.
SplitPart part(std::string method, double amount, std::vector<SplitItem> items = {},
               std::optional<std::int64_t> account = std::nullopt) {
    SplitPart p;
    p.method = std::move(method);
    p.amount = amount;
    p.items = std::move(items);
    p.account_id = account;
    if (p.method == "meal_card") p.meal_card_provider = " Multinet ";
    return p;
}

// The service charge defaults to 0 because it raises the total that the parts have to cover; a
// test that gives one must add it to its amounts.
class SplitClose : public testing::ClosingFixture {
protected:
    Result<orders::SessionView> close(std::int64_t session, std::vector<SplitPart> parts, double service_charge = 0) {
        SplitCloseRequest r;
        r.session_local_id = session;
        r.service_charge = service_charge;
        r.parts = std::move(parts);
        return close_session_split(conn(), r, clock_);
    }
    std::string method(std::int64_t s) {
        return value<std::string>("SELECT payment_method FROM sessions WHERE local_id = ?1", s);
    }
};

// Two methods leave no single one to name, so the session and the fiscal record both say
// "parcali", and split_count gives the number of parts. The repeat offers one card part of 50 and
// succeeds, yet the first two rows stay.
TEST_F(SplitClose, CashAndCardMakeParcali) {
    const auto s = bill(50);
    auto closed = close(s, {part("nakit", 30), part("kart", 20)});
    ASSERT_TRUE(closed) << closed.error().full();
    EXPECT_EQ(closed->status, "closed");
    EXPECT_EQ(rows(s), "nakit 30.00 0.00;kart 20.00 0.00;");
    EXPECT_EQ(method(s), "parcali");
    const auto body = fiscal_body();
    EXPECT_EQ(body["payment_method"], "parcali");
    EXPECT_EQ(body["split_count"], 2);
    EXPECT_FALSE(body.contains("cash_due"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM tables WHERE id = ?1 AND status = 'available'", table_of(s)), 1);

    // A repeated close, even with other parts, writes nothing.
    ASSERT_TRUE(close(s, {part("kart", 50)}));
    EXPECT_EQ(rows(s), "nakit 30.00 0.00;kart 20.00 0.00;");
}

// The parts must cover what remains after earlier payments and the QR prepayment, within half a kuruş; each
// refusal names what was collected before.
TEST_F(SplitClose, PartsAgainstTheRemainingAmount) {
    // Each bill is 50. With 20 paid earlier and 10 by QR, 20 is left, so parts of 40 fail. 50.006
    // is 0.006 off and is refused, shown as 50.01 in the message, while 50.004 is 0.004 off and
    // passes. The wording depends on what was collected before: earlier payments, QR money alone,
    // or nothing.
    const struct {
        double earlier;
        double online;
        double parts;
        const char* error;
    } cases[] = {
        {20, 0, 50,
         "tahsilat parçaları toplamı (50.00) kalan tutara (30.00) eşit değil — 20.00 TL önceden tahsil edilmiş "
         "(ara tahsilat/QR)"},
        {20, 10, 40,
         "tahsilat parçaları toplamı (40.00) kalan tutara (20.00) eşit değil — 30.00 TL önceden tahsil edilmiş "
         "(ara tahsilat/QR)"},
        {0, 10, 50, "tahsilat parçaları toplamı (50.00) kalan tutara (40.00) eşit değil — 10.00 TL QR'dan ödenmiş"},
        {0, 0, 49.99, "tahsilat parçaları toplamı (49.99) hesap toplamına (50.00) eşit değil"},
        {0, 0, 50.006, "tahsilat parçaları toplamı (50.01) hesap toplamına (50.00) eşit değil"},
        {20, 0, 30, nullptr},
        {0, 10, 40, nullptr},
        {0, 0, 50.004, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parts);
        const auto s = bill(50);
        if (c.earlier > 0) pay_earlier(s, "kart", c.earlier);
        set_online_paid(s, c.online);
        auto closed = close(s, {part("kart", c.parts)});
        if (c.error) {
            ASSERT_FALSE(closed);
            EXPECT_EQ(closed.error().full(), c.error);
            EXPECT_EQ(value<std::string>("SELECT status FROM sessions WHERE local_id = ?1", s), "open");
        } else {
            ASSERT_TRUE(closed) << closed.error().full();
        }
    }
}

TEST_F(SplitClose, QrOverpaymentLeavesNothingToSplit) {
    const auto s = bill(50);
    set_online_paid(s, 60);
    // The 60 prepaid counts as 50 on this bill, so nothing is left and a part of 0 is the amount
    // that fits. The "online" row does not count as a second method, so the session says "nakit"
    // and not "parcali".
    auto closed = close(s, {part("nakit", 0)});
    ASSERT_TRUE(closed) << closed.error().full();
    EXPECT_EQ(rows(s), "online 50.00 0.00;nakit 0.00 0.00;");
    EXPECT_EQ(method(s), "nakit");
    EXPECT_EQ(value<std::string>("SELECT reason FROM pos_audit_log WHERE action = 'online_paid_clamped_overpay' AND "
                                 "entity_id = ?1",
                                 s),
              "QR-tahsilat total'i 10.00 TL asti (bolunmus kapanis), fark izlenmek uzere kaydedildi");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tables WHERE id = ?1 AND online_paid = 0", table_of(s)), 1);
}

// Shares of one line of quantity 2 worth 20.00.
TEST_F(SplitClose, LineShares) {
    // One unit is worth 10. Shares of 1.5 + 0.6 = 2.1 exceed the 2 on the line, while 1.0009 +
    // 0.9999 = 2.0008 is near enough to pass. The amounts add up to 20 in each case, so the check
    // of the sum cannot be what refuses.
    const struct {
        std::vector<double> qtys;
        std::vector<double> amounts;
        const char* error;
    } cases[] = {
        {{1, 1}, {10, 10}, nullptr},
        {{1.5, 0.6}, {15, 5}, "kalem fazla bölüştürülmüş (adet 2.10 > 2.00)"},
        {{1.0009, 0.9999}, {10, 10}, nullptr},
        {{1, 0}, {10, 10}, "kalem adedi geçersiz"},
        {{1, -1}, {10, 10}, "kalem adedi geçersiz"},
        // More than the lines' value plus the part's service share fails.
        {{1, 1}, {1, 19}, "parça tahsilatı (19.00) atanan kalem değerini (10.00) aşıyor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qtys[0]);
        const auto s = bill(20, 2);
        const auto line = last_line_;
        std::vector<SplitPart> parts;
        for (std::size_t i = 0; i < c.qtys.size(); ++i)
            parts.push_back(part("kart", c.amounts[i], {{line, c.qtys[i]}}));
        auto closed = close(s, parts);
        if (c.error) {
            ASSERT_FALSE(closed);
            EXPECT_EQ(closed.error().full(), c.error);
        } else {
            ASSERT_TRUE(closed) << closed.error().full();
        }
    }
    // A line of another bill, and a voided line, are no line of this one.
    const auto other = bill(10);
    // last_line_ moves on with the next bill, so the id is saved first. Both bills are 10, so the
    // amount fits and the line is the one thing wrong.
    const auto foreign = last_line_;
    const auto s = bill(10);
    auto refused = close(s, {part("kart", 10, {{foreign, 1}})});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "kalem bu adisyona ait değil veya iptal edilmiş: " + std::to_string(foreign));
    (void)other;

    // A part may pay less than its lines; an amount-only part is compared with nothing.
    const auto less = bill(20, 2);
    // 5 + 10 + 5 = 20 settles the bill although the first part is 5 short of its line; the cash
    // part without lines makes up the difference.
    ASSERT_TRUE(
        close(less, {part("kart", 5, {{last_line_, 1}}), part("kart", 10, {{last_line_, 1}}), part("nakit", 5)}));

    // With a service charge of 4 and two parts of lines, each part may pay 2 above its lines.
    const auto served = bill(20, 2);
    // 12 + 12 = 24 is the 20 of lines plus the charge of 4, so both parts sit exactly on their
    // limit.
    auto with_share = close(served, {part("kart", 12, {{last_line_, 1}}), part("nakit", 12, {{last_line_, 1}})}, 4);
    ASSERT_TRUE(with_share) << with_share.error().full();
    // Both parts name the same line and quantity, so it does not matter which of the two rows the
    // query returns.
    EXPECT_EQ(value<std::string>("SELECT payment_items_json FROM session_payments WHERE session_local_id = ?1", served),
              R"([{"item_local_id":)" + std::to_string(last_line_) + R"(,"qty":1.0}])");
}

// The rounding difference lands on the largest cash part; no row goes below zero.
TEST_F(SplitClose, CashRoundingOnTheLargestCashPart) {
    put("cash_rounding", "0.50");
    // The cash total is what gets rounded: 10.30 + 20.40 = 30.70 goes to 30.50, and the -0.20
    // falls on the 20.40 wherever it stands in the list. Among equal parts the first takes it:
    // 10.20 + 10.20 = 20.40 goes to 20.50, and the first becomes 10.30.
    const struct {
        std::vector<double> cash;
        const char* rows;
        double diff;
    } cases[] = {
        {{10.30, 20.40}, "nakit 10.30 0.00;nakit 20.20 0.00;", -0.20},
        {{20.40, 10.30}, "nakit 20.20 0.00;nakit 10.30 0.00;", -0.20},
        {{10.20, 10.20}, "nakit 10.30 0.00;nakit 10.20 0.00;", 0.10},
        {{10.30, 10.00}, "nakit 10.50 0.00;nakit 10.00 0.00;", 0.20},
        {{0.10, 0.10, 0.10}, "nakit 0.30 0.00;nakit 0.10 0.00;nakit 0.10 0.00;", 0.20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        double total = 0;
        std::vector<SplitPart> parts;
        for (double a : c.cash) {
            total += a;
            parts.push_back(part("nakit", a));
        }
        // The card part must keep its 1.00 whatever happens to the cash.
        parts.push_back(part("kart", 1));
        const auto s = bill(total + 1);
        auto closed = close(s, parts);
        ASSERT_TRUE(closed) << closed.error().full();
        EXPECT_EQ(rows(s), std::string(c.rows) + "kart 1.00 0.00;");
        EXPECT_DOUBLE_EQ(closed->cash_rounding_diff, c.diff);
    }
    // 0.30 to the nearest 1.00 is 0.00: the 0.30 taken off has to come from every part.
    put("cash_rounding", "1");
    const auto s = bill(0.30);
    // Taken from a single part, the difference would leave 0.10 - 0.30 = -0.20.
    ASSERT_TRUE(close(s, {part("nakit", 0.10), part("nakit", 0.10), part("nakit", 0.10)}));
    EXPECT_EQ(rows(s), "nakit 0.00 0.00;nakit 0.00 0.00;nakit 0.00 0.00;");
}

TEST_F(SplitClose, TipAndMethods) {
    const auto a = account(std::nullopt);
    // The tip of 5 comes on top of the 50 that the parts cover. It goes to the cash part even when
    // that stands second; without cash it goes to the first part, even one charged to an account.
    // "havale" is stored as "kart".
    const struct {
        std::vector<SplitPart> parts;
        const char* rows;
        const char* method;
    } cases[] = {
        {{part("kart", 20), part("nakit", 30)}, "kart 20.00 0.00;nakit 30.00 5.00;", "parcali"},
        {{part("kart", 20), part("account", 30, {}, a)}, "kart 20.00 5.00;account 30.00 0.00;", "parcali"},
        {{part("account", 20, {}, a), part("kart", 30)}, "account 20.00 5.00;kart 30.00 0.00;", "parcali"},
        {{part("havale", 50)}, "kart 50.00 5.00;", "kart"},
        {{part("meal_card", 50)}, "meal_card 50.00 5.00;", "meal_card"},
    };
    double expected_balance = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        const auto s = bill(50);
        sql("UPDATE sessions SET tip = 5 WHERE local_id = ?1", s);
        auto closed = close(s, c.parts);
        ASSERT_TRUE(closed) << closed.error().full();
        EXPECT_EQ(rows(s), c.rows);
        EXPECT_EQ(method(s), c.method);
    }
    // 30 + (20 + the tip 5) were debited.
    expected_balance = 55;
    EXPECT_DOUBLE_EQ(value<double>("SELECT balance FROM ar_accounts WHERE local_id = ?1", a), expected_balance);
    // The 5 bound here is the local id of this test's fifth bill, the meal card case. A case
    // inserted before it would shift that id.
    EXPECT_EQ(value<std::string>("SELECT meal_card_provider FROM session_payments WHERE method = 'meal_card' AND "
                                 "session_local_id = ?1",
                                 5),
              "Multinet");
}

TEST_F(SplitClose, Refusals) {
    // The negative part is paired with 51, so the sum is still 50 and the sign itself has to be
    // caught. The blank provider is written out as a SplitPart because part() would fill one in.
    const struct {
        std::vector<SplitPart> parts;
        double service_charge;
        const char* error;
    } cases[] = {
        {{}, 0, "en az bir tahsilat parçası gerekir"},
        {{part("account", 50)}, 0, "cari hesap seçilmedi"},
        {{part("kart", -1), part("kart", 51)}, 0, "tahsilat parçası negatif/geçersiz olamaz"},
        {{part("kart", 50)}, -1, "servis ucreti negatif/gecersiz olamaz"},
        {{SplitPart{"meal_card", 50, "  ", {}, std::nullopt}}, 0, "yemek kartı sağlayıcısı gerekli"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto s = bill(50);
        auto closed = close(s, c.parts, c.service_charge);
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().full(), c.error);
        EXPECT_EQ(rows(s), "");
    }
    cashier_logged_in();
    // A charge of 30 against a limit of 10, with a cashier logged in who cannot approve it. The
    // card part is fine by itself but must not be stored either: the parts go in together or not
    // at all.
    const auto a = account(10);
    const auto s = bill(50);
    auto over = close(s, {part("kart", 20), part("account", 30, {}, a)});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().full(),
              "POS_ERR:CREDIT_LIMIT_EXCEEDED:cari kredi limiti aşılıyor — kapanış için yönetici PIN'i gerekli");
    EXPECT_EQ(rows(s), "");
    EXPECT_EQ(value<std::string>("SELECT status FROM sessions WHERE local_id = ?1", s), "open");
}

// The second argument is the difference to add, not the rounding unit: 0.25 goes to the largest
// cash part, 9.00 to 9.25. Each amount is also rounded to two decimals, as 7.126 to 7.13, whereas
// split_cash_total adds the raw cash amounts, 5.004 + 9.0 = 14.004.
TEST(SplitRounding, ApplyCashRoundingUnit) {
    const std::vector<SplitPart> parts = {part("nakit", 5.004), part("kart", 7.126), part("nakit", 9.0)};
    EXPECT_DOUBLE_EQ(split_cash_total(parts), 14.004);
    EXPECT_EQ(apply_cash_rounding(parts, 0.25), (std::vector<double>{5.0, 7.13, 9.25}));
    EXPECT_EQ(apply_cash_rounding(parts, 0), (std::vector<double>{5.0, 7.13, 9.0}));
}

}  // namespace
}  // namespace tavolin::closing
