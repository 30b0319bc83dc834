/*
 * Tests the rules for changing or voiding an order that has already been sent: the guards that
 * refuse it, the new totals afterwards, the floor set by money already collected, the audit entry
 * when another business is affected, and the voiding of a counter sale. Helpers insert rows
 * through the fixture and then patch single columns with SQL, after which the function under test
 * runs on the same connection. Refusals are compared by their full text, since the text shows
 * which guard answered. VoidCounterOrder builds on the AmendRules helpers and adds stock, a recipe
 * and a customer account.
 */
#include "core/pos/orders/amend_rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/orders/stock_deduction.hpp"
#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::orders {
namespace {

using store::testing::at;

// These texts are compared in full, so rewording a message in the code under test must be repeated
// here.
constexpr std::string_view kClosedDay = "Kapalı güne ait sipariş değiştirilemez — gerekiyorsa iade kullanın";
constexpr std::string_view kRefunded =
    "İade uygulanmış sipariş iptal edilemez (önce iade kayıtları muhasebeyle çözülmeli)";
constexpr std::string_view kClosedBill = "Kapatılmış adisyonun siparişi düzeltilemez — gerekiyorsa iade kullanın";
constexpr std::string_view kPaidCounter = "Ödenmiş tezgah siparişi düzeltilemez — gerekiyorsa iade kullanın";

// Success becomes the word ok, so one comparison can expect either a pass or an exact refusal, and
// a mismatch prints the actual error.
std::string text_of(const Status& s) { return s ? "ok" : s.error().full(); }
template <class T>
std::string text_of(const Result<T>& r) {
    return r ? "ok" : r.error().full();
}

class AmendRules : public testing::OrdersFixture {
protected:
    // The creation time is set afterwards by an update; the closed-day guard depends on it, while
    // the amounts of 50 do not matter to its callers.
    std::int64_t order_at(std::int64_t session_id, std::string_view created_at) {
        const auto id = add_order(session_id, 50, 50);
        sql("UPDATE orders SET created_at = ?2 WHERE local_id = ?1", id, created_at);
        return id;
    }
    // A counter order: its session_local_id names no bill.
    std::int64_t counter_order(std::optional<std::string_view> payment_status, std::optional<std::string> uid = {}) {
        const auto id = add_order(0, 80, 80);
        sql("UPDATE orders SET payment_status = ?2, uid = ?3, queue_no = 1 WHERE local_id = ?1", id, payment_status,
            uid);
        return id;
    }
    // The amount is in cents, whereas the order helpers take totals in whole currency units with
    // decimals.
    void refund(std::int64_t order_id, std::int64_t cents) {
        sql("INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope) "
            "VALUES (?1, '2026-03-01', '2026-03-01T12:00:00+00:00', ?2, 'nakit', 'full')",
            order_id, cents);
    }
    // One code serves as both name and short_code, and the id doubles as sort order. The audit
    // test expects to see these codes in the recorded values.
    void business(std::int64_t id, std::string_view code) {
        sql("INSERT INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at) "
            "VALUES (?1, ?2, ?2, '#000000', 1, ?1, '2026-03-01T09:00:00+00:00')",
            id, code);
    }
    // Adds a line without a menu item and then assigns its business, which is what the
    // cross-business audit looks at.
    std::int64_t line_of(std::int64_t order_id, std::int64_t business_id, double total = 10) {
        const auto id = add_line(order_id, std::nullopt, 1, total, total);
        sql("UPDATE order_items SET business_id = ?2 WHERE local_id = ?1", id, business_id);
        return id;
    }
    // A missing value reads as -1, which no COUNT can return, so it cannot pass for an expected
    // zero.
    std::int64_t count(std::string_view q) { return conn().query_value<std::int64_t>(q)->value_or(-1); }
};

TEST_F(AmendRules, VoidReasonsAreTheFiveCodesByteForByte) {
    for (auto code : kVoidReasons) EXPECT_TRUE(is_void_reason(code)) << code;
    // Neither case nor surrounding spaces are forgiven. The refusal quotes the rejected text
    // unchanged and then lists the permitted codes in a fixed order.
    for (std::string_view bad : {"Diger", " diger", "diger ", "", "HAZIRLANDI_ZAYI"}) {
        EXPECT_EQ(text_of(is_void_reason(bad)),
                  "gecersiz gerekce: '" + std::string(bad) +
                      "' (izinli: yanlis_giris, musteri_vazgecti, stok_yok, hazirlandi_zayi, diger)");
    }
}

TEST_F(AmendRules, ClosedDayGuardComparesTheHalfOpenDayAsText) {
    // The two days share the boundary 06:00 on 2 March: the first is closed there and the second,
    // with no closing time, is still running. Comparing as text works because these timestamps
    // have the same width and the same offset.
    sql("INSERT INTO day_sessions (z_no, opened_at, closed_at) VALUES "
        "(1, '2026-03-01T06:00:00+00:00', '2026-03-02T06:00:00+00:00'), (2, '2026-03-02T06:00:00+00:00', NULL)");
    const auto bill = add_session(add_table(1));  // still open
    struct Case {
        std::string_view created_at;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"2026-03-01T05:59:59+00:00", false},                                        // before the closed day
        {"2026-03-01T06:00:00+00:00", true},                                         // at its opening: inside
        {"2026-03-01T18:00:00+00:00", true},  {"2026-03-02T06:00:00+00:00", false},  // at its close: the next day's
        {"2026-03-02T09:00:00+00:00", false},                                        // the open day
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.created_at));
        const auto id = order_at(bill, c.created_at);
        EXPECT_EQ(text_of(guard_order_not_in_closed_day(conn(), id)), c.refused ? kClosedDay : "ok");
        // The amendment guard gives the closed-day text although the bill is open.
        EXPECT_EQ(text_of(guard_order_amendable(conn(), id)), c.refused ? kClosedDay : "ok");
    }
    EXPECT_TRUE(guard_order_not_in_closed_day(conn(), 999)) << "a missing order passes";
}

TEST_F(AmendRules, RefundGuardRefusesFromOneCent) {
    const auto bill = add_session(add_table(1));
    const auto none = add_order(bill, 10, 10);
    const auto zero = add_order(bill, 10, 10);
    const auto cent = add_order(bill, 10, 10);
    // A refund row of zero cents does not block the order; what counts is the refunded amount, not
    // the presence of a row.
    refund(zero, 0);
    refund(cent, 1);
    EXPECT_TRUE(guard_order_not_refunded(conn(), none));
    EXPECT_TRUE(guard_order_not_refunded(conn(), zero));
    EXPECT_EQ(text_of(guard_order_not_refunded(conn(), cent)), kRefunded);
    EXPECT_EQ(text_of(guard_order_amendable(conn(), cent)), kRefunded);
}

TEST_F(AmendRules, AmendableGuardRunsItsStepsInOrder) {
    const auto open = add_session(add_table(1));
    const auto closed = add_session(add_table(2), "2026-03-01T10:00:00+00:00", "closed");
    const auto live = add_order(open, 10, 10);
    sql("UPDATE orders SET uid = 'u-live' WHERE local_id = ?1", live);
    // This order breaks two rules at once, being void and on a closed bill. The void message is
    // expected below, which fixes that check ahead of the one on the bill.
    const auto void_on_closed = add_order(closed, 10, 10, "void");
    const auto on_closed = add_order(closed, 10, 10);
    // A counter order without a payment status is refused just like a paid one; of the three
    // counter orders here, only the one marked unpaid may be amended.
    const auto counter_null = counter_order(std::nullopt);
    const auto counter_paid = counter_order("paid");
    const auto counter_unpaid = counter_order("unpaid");

    auto ok = guard_order_amendable(conn(), live);
    ASSERT_TRUE(ok) << ok.error().full();
    // A pass also hands back the order's bill and uid, so the caller has both without another
    // read. For the counter order below these are 0 and no uid.
    EXPECT_EQ(*ok, (AmendableOrder{open, "u-live"}));
    EXPECT_EQ(text_of(guard_order_amendable(conn(), 999)), "siparis bulunamadi: 999");
    EXPECT_EQ(text_of(guard_order_amendable(conn(), void_on_closed)), "iptal edilmis siparis duzeltilemez");
    EXPECT_EQ(text_of(guard_order_amendable(conn(), on_closed)), kClosedBill);
    EXPECT_EQ(text_of(guard_order_amendable(conn(), counter_null)), kPaidCounter);
    EXPECT_EQ(text_of(guard_order_amendable(conn(), counter_paid)), kPaidCounter);
    auto unpaid = guard_order_amendable(conn(), counter_unpaid);
    ASSERT_TRUE(unpaid) << unpaid.error().full();
    EXPECT_EQ(*unpaid, (AmendableOrder{0, std::nullopt}));
}

TEST_F(AmendRules, RecalcAfterAmendFollowsTheLiveLines) {
    const auto bill = add_session(add_table(1));
    struct Case {
        std::string_view name;
        std::vector<std::pair<double, bool>> lines;  // line total, live
        double discount;
        std::string expected;  // status subtotal discount total
    };
    // In the first case the void line of 99 is ignored: 30 + 12.5 = 42.5, less 5 gives 37.5. In
    // the second only 30 is live, so the discount of 40 is cut to 30 and the total stops at 0
    // instead of going negative. In the third no live line remains, so the order itself becomes
    // void, with its discount of 5 left as it was.
    const std::vector<Case> cases = {
        {"two live lines", {{30, true}, {12.5, true}, {99, false}}, 5, "sent 42.5 5.0 37.5"},
        {"subtotal below the discount", {{30, true}, {12.5, false}}, 40, "sent 30.0 30.0 0.0"},
        {"the last line amended away", {{30, false}}, 5, "void 0.0 5.0 0.0"},
        {"rounded to the cent", {{10.3, true}}, 0.1, "sent 10.3 0.1 10.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        // The order starts with amounts of 100, which no case expects, so a recalculation that
        // left a column untouched would show up.
        const auto id = add_order(bill, 100, 100);
        sql("UPDATE orders SET discount_applied = ?2 WHERE local_id = ?1", id, c.discount);
        for (const auto& [total, live] : c.lines) {
            const auto line = add_line(id, std::nullopt, 1, total, total);
            if (!live) sql("UPDATE order_items SET status = 'void' WHERE local_id = ?1", line);
        }
        ASSERT_TRUE(recalc_order_after_amend(conn(), id));
        // Joining the columns in SQL checks them in one comparison. A NULL in any of them makes
        // the whole text NULL, which the assertion below catches before the value is read.
        auto row = conn().query_value<std::string>(
            "SELECT status || ' ' || subtotal || ' ' || discount_applied || ' ' || total FROM orders "
            "WHERE local_id = ?1",
            id);
        ASSERT_TRUE(row && *row);
        EXPECT_EQ(**row, c.expected);
    }
}

TEST_F(AmendRules, TheSmallReadsOfTheChangeCommands) {
    const auto bill = add_session(add_table(1));
    const auto id = add_order(bill, 10, 10);
    const auto soup = add_line(id, 7, 2, 5, 10);
    const auto free_text = add_line(id, std::nullopt, 1, 3, 3);
    const auto gone = add_line(id, 8, 4, 1, 4);
    sql("UPDATE order_items SET status = 'void' WHERE local_id = ?1", gone);

    auto qtys = order_item_qtys(conn(), id);
    ASSERT_TRUE(qtys);
    // The void line of item 8 is left out, while the free-text line stays in the list with an
    // empty menu item id.
    EXPECT_EQ(*qtys, (std::vector<OrderItemQty>{{7, 2}, {std::nullopt, 1}}));
    EXPECT_EQ(order_item_menu_item_id(conn(), soup).value(), 7);
    // A free-text line is a successful read holding no id, which is different from the error for a
    // line that does not exist.
    EXPECT_EQ(order_item_menu_item_id(conn(), free_text).value(), std::nullopt);
    EXPECT_FALSE(order_item_menu_item_id(conn(), 999)) << "a missing line is an error";

    EXPECT_TRUE(session_exists(conn(), bill).value());
    EXPECT_FALSE(session_exists(conn(), 0).value());
    EXPECT_FALSE(session_total_and_paid(conn(), 999)) << "a missing bill is a read failure";

    sql("UPDATE orders SET updated_rev = 3 WHERE local_id = ?1", id);
    EXPECT_EQ(order_updated_rev(conn(), id).value(), 3);
    // An unknown order reads as revision 0 and not as an error, unlike the missing line and the
    // missing bill above.
    EXPECT_EQ(order_updated_rev(conn(), 999).value(), 0);
}

TEST_F(AmendRules, CollectedPaymentsFloorShowsWhatWasCollected) {
    const auto bill = add_session(add_table(1));
    // Two payments of 60 and 40 by different methods, so the floor has to be their sum of 100.
    sql("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) VALUES "
        "(?1, 'nakit', 60, 'x', '2026-03-01'), (?1, 'kart', 40, 'x', '2026-03-01')",
        bill);
    const std::string refused =
        "bu kalemi iptal etmek oturum toplamını zaten alınmış ara tahsilatın (100.00) altına düşürür — önce fazla "
        "tahsilatı iade edin";
    // The comparison works to the cent: 99.996 is short by less than half a cent and passes, while
    // 99.99 is short by a whole cent and is refused.
    for (const auto& [total, expected] :
         std::vector<std::pair<double, std::string>>{{100.0, "ok"}, {99.996, "ok"}, {99.99, refused}, {0, refused}}) {
        SCOPED_TRACE(total);
        sql("UPDATE sessions SET total = ?2 WHERE local_id = ?1", bill, total);
        EXPECT_EQ(text_of(check_collected_payments_floor(conn(), bill, kFloorVoidLead)), expected);
    }
    auto read = session_total_and_paid(conn(), bill);
    ASSERT_TRUE(read);
    EXPECT_DOUBLE_EQ(read->paid, 100);
    // The loop ends with the bill's total at 0, so this call is refused as well; it shows that the
    // message opens with the lead passed in by the caller.
    EXPECT_EQ(text_of(check_collected_payments_floor(conn(), bill, kFloorMoveLead)).substr(0, 41),
              std::string(kFloorMoveLead).substr(0, 41));
}

TEST_F(AmendRules, CrossBusinessAuditNamesTheOtherBusinessOrAQuestionMark) {
    const auto bill = add_session(add_table(1));
    const auto audits = [&] { return count("SELECT COUNT(*) FROM pos_audit_log"); };
    // Reads the newest audit row as one text. A NULL in any joined column would empty the whole
    // result, so this suits only rows that have a ref and a reason.
    const auto last_values = [&] {
        auto v = conn().query_value<std::string>(
            "SELECT action || '|' || ref || '|' || entity_id || '|' || old_value || '|' || new_value || '|' || reason "
            "FROM pos_audit_log ORDER BY local_id DESC LIMIT 1");
        return v && *v ? **v : "";
    };

    const auto alone = add_order(bill, 10, 10);
    line_of(alone, 1);
    line_of(alone, 2);
    // The order has lines of businesses 1 and 2, but business 2 has no row yet. With a single
    // active business there is nobody else to inform, and nothing is written.
    audit_cross_business_amend(conn(), alone, 1, 150, "yanlis_giris", "u-1");
    EXPECT_EQ(audits(), 0) << "one active business";

    business(2, "B");
    business(3, "C");
    const auto own = add_order(bill, 10, 10);
    line_of(own, 1);
    line_of(own, 1);
    audit_cross_business_amend(conn(), own, 1, 150, "yanlis_giris", "u-2");
    EXPECT_EQ(audits(), 0) << "every live line in the amended line's business";
    // By now the order does span two active businesses, so the amount of 0 is the only reason for
    // silence; the same call with 150 cents is recorded next.
    audit_cross_business_amend(conn(), alone, 1, 0, "yanlis_giris", "u-1");
    EXPECT_EQ(audits(), 0) << "less than a cent";

    audit_cross_business_amend(conn(), alone, 1, 150, "yanlis_giris", "u-1");
    // The old value names the business of the amended line and the new value the other one, both
    // with the same amount in cents: A:150 and B:150.
    EXPECT_EQ(last_values(), "cross_business_amend|u-1|" + std::to_string(alone) + "|A:150|B:150|yanlis_giris");

    const auto three = add_order(bill, 10, 10);
    line_of(three, 1);
    line_of(three, 2);
    line_of(three, 3);
    const auto void_line = line_of(three, 3);
    sql("UPDATE order_items SET status = 'void' WHERE local_id = ?1", void_line);
    // Business 2 is amended while live lines of both 1 and 3 remain, so no single other business
    // can be named and a question mark takes its place. The void line changes nothing, since
    // business 3 also has a live one.
    audit_cross_business_amend(conn(), three, 2, 75, "diger", std::nullopt);
    EXPECT_EQ(audits(), 2);
    // This entry has no ref, and joining a NULL would blank the whole text, so the query reports
    // whether ref is NULL instead; that is the final 1 in the expected value.
    auto values = conn().query_value<std::string>(
        "SELECT old_value || ' ' || new_value || ' ' || (ref IS NULL) FROM pos_audit_log ORDER BY local_id DESC "
        "LIMIT 1");
    EXPECT_EQ(values->value_or(""), "B:75 ?:75 1");
}

// A counter sale of 2 tost (0.1 kg cheese each) charged to a customer account.
class VoidCounterOrder : public AmendRules {
protected:
    void SetUp() override {
        // gtest calls only this override, so the base set-up has to be run explicitly, and before
        // the inserts.
        AmendRules::SetUp();
        sql("INSERT INTO menu_items (id, name, uid) VALUES (1, 'Tost', 'u-tost')");
        sql("INSERT INTO stock_items (name, unit, qty_on_hand, updated_at) VALUES ('Kaşar', 'kg', 5, 'x')");
        // The row id must be read before the next insert replaces it; the same holds for the
        // account below.
        cheese_ = conn().last_insert_rowid();
        sql("INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at) VALUES (1, ?1, 0.1, 'x')",
            cheese_);
        sql("INSERT INTO ar_accounts (name, balance, created_at, updated_at, uid) VALUES ('Ayşe', 0, 'x', 'x', "
            "'acc-1')");
        account_ = conn().last_insert_rowid();
    }
    // Builds the state a finished counter sale leaves behind: a paid order with one line, the
    // stock taken out under the order's uid, and a debit of 80 on the account. Without a uid the
    // deduction is skipped, so such an order has no stock movement to undo.
    std::int64_t sale(std::optional<std::string> uid) {
        const auto id = counter_order("paid", uid);
        add_line(id, 1, 2, 40, 80);
        if (uid) {
            // Two of menu item 1 at 0.1 kg each take 0.2 kg out of stock; the -1 in the next call
            // gives the direction.
            const std::vector<StockLine> sold = {{1, 2}};
            EXPECT_TRUE(deduct_recipe_stock(conn(), *uid, sold, "sale", -1, now_));
        }
        sql("INSERT INTO ar_transactions (account_local_id, kind, amount, order_local_id, note, created_at, uid) "
            "VALUES (?1, 'debit', 80, ?2, 'Tezgah satış', 'x', ?3)",
            account_, id, "debit-" + std::to_string(id));
        // The balance is a stored figure that the transaction row does not change by itself here,
        // so it is raised separately to agree with the debit.
        sql("UPDATE ar_accounts SET balance = balance + 80 WHERE local_id = ?1", account_);
        return id;
    }
    double on_hand() { return value<double>("SELECT qty_on_hand FROM stock_items WHERE local_id = ?1", cheese_); }
    double balance() { return value<double>("SELECT balance FROM ar_accounts WHERE local_id = ?1", account_); }
    // Lists the movements of the whole table in the order they were written, whichever order id is
    // passed, so the table has to be emptied between cases. No movements give an empty text, and a
    // failed read gives a question mark.
    std::string movements(std::int64_t) {
        auto v = conn().query_value<std::string>(
            "SELECT COALESCE(group_concat(reason || ' ' || delta, ', '), '') FROM (SELECT reason, delta FROM "
            "stock_movements ORDER BY local_id)");
        return v && *v ? **v : "?";
    }

    std::int64_t cheese_ = 0;
    std::int64_t account_ = 0;
    const SysTime now_ = at("2026-03-01T12:30:00+00:00");
};

TEST_F(VoidCounterOrder, StockComesBackOrIsWastedAndTheChargeIsReversedOnce) {
    struct Case {
        std::string_view name;
        std::optional<std::string> uid;
        std::optional<std::string> reason;
        double on_hand_after;
        std::string movements;
    };
    // Goods that were prepared are first returned and then written off, so both steps stay on
    // record: 5 - 0.2 + 0.2 - 0.2 = 4.8. The other reasons stop after the return and end at 5.
    // Without a uid even the waste reason leaves the stock at 5.
    const std::vector<Case> cases = {
        {"given back", "o-1", "stok_yok", 5, "sale -0.2, void 0.2"},
        {"no reason gives back", "o-2", std::nullopt, 5, "sale -0.2, void 0.2"},
        {"prepared and wasted", "o-3", "hazirlandi_zayi", 4.8, "sale -0.2, void 0.2, waste -0.2"},
        {"without a uid nothing moves", std::nullopt, "hazirlandi_zayi", 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        // Stock and its movements start afresh for each case, but the account and its transactions
        // carry on; the balance is therefore compared with its value just after the sale, and the
        // credits are counted at the end.
        sql("DELETE FROM stock_movements");
        sql("UPDATE stock_items SET qty_on_hand = 5");
        const auto id = sale(c.uid);
        // An approver is already recorded. The first void passes none and must keep 4; the second
        // passes 9, which must replace it.
        sql("UPDATE orders SET approved_by_staff_id = 4 WHERE local_id = ?1", id);
        const double charged = balance();

        ASSERT_TRUE(void_counter_order(conn(), id, c.reason, 7, std::nullopt, now_));
        // Stock is a floating-point quantity built from steps of 0.2, so it is compared with a
        // tolerance.
        EXPECT_NEAR(on_hand(), c.on_hand_after, 1e-9);
        EXPECT_EQ(movements(id), c.movements);
        EXPECT_DOUBLE_EQ(balance(), charged - 80) << "the account charge taken back";
        // The sale's total of 80 stays on the void order, while its single line is expected to be
        // void as well. COALESCE keeps a missing reason from turning the whole text into NULL.
        auto row = conn().query_value<std::string>(
            "SELECT status || ' ' || voided_by_staff_id || ' ' || COALESCE(void_reason, '-') || ' ' || "
            "approved_by_staff_id || ' ' || total || ' ' || (SELECT group_concat(status) FROM order_items WHERE "
            "order_local_id = orders.local_id) FROM orders WHERE local_id = ?1",
            id);
        EXPECT_EQ(row->value_or(""), "void 7 " + c.reason.value_or("-") + " 4 80.0 void") << "the approver kept";

        // Again: the stock is back to zero net and the debit already reversed.
        ASSERT_TRUE(void_counter_order(conn(), id, c.reason, 7, 9, now_));
        EXPECT_EQ(movements(id), c.movements);
        EXPECT_DOUBLE_EQ(balance(), charged - 80);
        EXPECT_EQ(value<std::int64_t>("SELECT approved_by_staff_id FROM orders WHERE local_id = ?1", id), 9);
    }
    // Four cases were each voided twice, yet only four credits may exist, one per sale. That
    // includes the sale without a uid: its stock is left alone but its charge is still reversed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions WHERE kind = 'credit' AND note = 'tezgah satış iptali "
                    "(cari geri)'"),
              4);
}

}  // namespace
}  // namespace tavolin::orders
