/*
 * Pins down what a refund accepts, what it refuses and which rows it leaves behind. Most tests
 * start from the fixture's order of three burgers at 20, run refund or refusal on it, and compare
 * stored rows and messages as exact text. A refund that refusal reports as "ok" has really been
 * written, so later calls in the same test work on what remains and the order of the calls
 * matters. The rows span refunds, the sync queue, stock movements, account transactions and fiscal
 * events. The last test needs no fixture and covers reading the input and writing its lines.
 */
#include "core/pos/refunds/refund.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/pos/accounts/ledger.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/util/json.hpp"
#include "tests/core/pos/refunds/refunds_fixture.hpp"

namespace tavolin::refunds {
namespace {

using testing::RefundsFixture;

class RefundOrder : public RefundsFixture {};

// Follows one order of 60 to the end: 20 is given back with restock, three further attempts are
// refused, and a full refund pays the 40 that is left.
TEST_F(RefundOrder, APartialRefundThenItsRepeatAnExcessAndTheFullRest) {
    RefundInput in = partial(order, {burgers(1, 20)}, "restock");
    // The padding must be gone in both the stored row and the outbox payload, which hold the bare
    // word.
    in.reason = "  soğuk  ";
    auto first = refund(in);
    ASSERT_TRUE(first) << first.error().full();
    const std::int64_t r = first->refund_local_id;
    // The result is compared as text, so the order of its fields is part of what is checked.
    EXPECT_EQ(json::write_ordered(to_json(*first)), R"({"refund_local_id":)" + std::to_string(r) +
                                                        R"(,"order_local_id":)" + std::to_string(order) +
                                                        R"(,"amount":20.0,"method":"nakit","remaining_after":40.0})");
    // Nullable columns go through COALESCE because joining a NULL with || would turn the whole
    // string into NULL.
    EXPECT_EQ(
        text("SELECT order_local_id || '|' || day || '|' || created_at || '|' || amount_cents || '|' || method || "
             "'|' || reason || '|' || scope || '|' || lines_json || '|' || COALESCE(staff_id, '-') || '|' || "
             "COALESCE(provider, '-') || '|' || stock_disposition || '|' || vat_breakdown_json || '|' || "
             "COALESCE(approved_by_staff_id, '-') FROM refunds"),
        std::to_string(order) + "|" + store::business_day(conn(), clock.now()) +
            "|2026-03-01T12:30:00+00:00|2000|nakit|soğuk|partial|"
            R"([{"name":"Burger","qty":1,"amount":20.0,"menu_item_id":12}])"
            "|-|-|restock|"
            R"([{"gross":20.0,"rate":10.0}])"
            "|-");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'refund.create'"), 1);
    EXPECT_EQ(text("SELECT entity_type || ' ' || entity_local_id || ' ' || idempotency_key FROM sync_queue "
                   "WHERE operation = 'refund.create'"),
              "refund " + std::to_string(r) + " refund:" + std::to_string(r));
    // Keys are in alphabetical order here, also inside lines, unlike the stored lines_json, which
    // starts with the name.
    EXPECT_EQ(text("SELECT payload_json FROM sync_queue WHERE operation = 'refund.create'"),
              R"({"amount_cents":2000,"day":")" + store::business_day(conn(), clock.now()) +
                  R"(","idempotency_key":"refund:)" + std::to_string(r) +
                  R"(","lines":[{"amount":20.0,"menu_item_id":12,"name":"Burger","qty":1}],"method":"nakit",)"
                  R"("occurred_at":"2026-03-01T12:30:00+00:00","order_idempotency_key":"order.create:ord-O",)"
                  R"("order_local_ref":"A-1","reason":"soğuk","scope":"partial",)"
                  R"("splits":[{"amount_cents":2000,"business_id":1}]})");
    // One burger uses 0.25 of the stock item, so one returned unit brings back 0.25.
    EXPECT_DOUBLE_EQ(real("SELECT SUM(delta) FROM stock_movements WHERE reason = 'refund_restock'"), 0.25);

    // One more burger at 20 would still fit the 2 units and 40 that remain, so it is the repeat
    // guard that refuses, not a limit.
    EXPECT_EQ(refusal(in), "bu iade satirlari zaten iade edilmis (cift-iade korumasi)");
    // Three were sold and one is already refunded, which leaves 2.
    EXPECT_EQ(refusal(partial(order, {burgers(3, 20)})),
              "iade adedi siparisteki (kalan) adedi asiyor (urun 12: 3 > 2)");
    // The item was sold for 60 and 20 has gone back, so its lines can still carry 40.00 even
    // though the unit count fits.
    EXPECT_EQ(refusal(partial(order, {burgers(1, 40.01)})),
              "iade satiri tutari kalem degerini asiyor (urun 12: 40.01 > 40.00)");

    auto rest = refund(full(order));
    ASSERT_TRUE(rest) << rest.error().full();
    EXPECT_DOUBLE_EQ(rest->amount, 40);
    EXPECT_DOUBLE_EQ(rest->remaining_after, 0);
    // A full refund stores no lines; its scope alone tells that it took the rest.
    EXPECT_EQ(text("SELECT scope || ' ' || lines_json FROM refunds ORDER BY local_id DESC LIMIT 1"), "full []");
    EXPECT_EQ(refusal(full(order)), "bu siparis zaten tamamen iade edilmis");
    // A partial refund on a spent order gets the same message as a full one, so this check comes
    // before the limits on the lines.
    EXPECT_EQ(refusal(partial(order, {burgers(0, 1)})), "bu siparis zaten tamamen iade edilmis");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'refund.create'"), 2);
}

TEST_F(RefundOrder, LinesOfOneItemShareWhatRemainsAndTheGuardReadsTheirOrder) {
    // The first line takes 2 of the 3 units, so the second finds 1 left.
    EXPECT_EQ(refusal(partial(order, {burgers(2, 10), burgers(2, 10)})),
              "iade adedi siparisteki (kalan) adedi asiyor (urun 12: 2 > 1)");
    EXPECT_EQ(refusal(partial(order, {burgers(0, 30), burgers(0, 30.01)})),
              "iade satiri tutari kalem degerini asiyor (urun 12: 30.01 > 30.00)");
    // Lines of no units are held only by the item's value, so the guard alone refuses their repeat.
    ASSERT_EQ(refusal(partial(order, {burgers(0, 5), burgers(0, 6)})), "ok");
    EXPECT_EQ(refusal(partial(order, {burgers(0, 5), burgers(0, 6)})),
              "bu iade satirlari zaten iade edilmis (cift-iade korumasi)");
    // The same two lines in the other order count as a different refund, so the guard lets them
    // pass.
    EXPECT_EQ(refusal(partial(order, {burgers(0, 6), burgers(0, 5)})), "ok");
    // The units of earlier refunds are taken off what remains.
    ASSERT_EQ(refusal(partial(order, {burgers(2, 1)})), "ok");
    // The quantity limit speaks before the repeat guard, although these lines repeat the refund
    // just made. Accepted so far are 11, 11 and 1, so 60 - 23 leaves the 37.00 quoted by the next
    // refusal.
    EXPECT_EQ(refusal(partial(order, {burgers(2, 1)})), "iade adedi siparisteki (kalan) adedi asiyor (urun 12: 2 > 1)");
    // A line without an item is held only by the remaining amount.
    EXPECT_EQ(refusal(partial(order, {burgers(1, 50, std::nullopt)})),
              "iade tutari kalan tutari asamaz (kalan: 37.00)");
    // No lines add up to zero, and a partial refund of zero is refused rather than stored.
    EXPECT_EQ(refusal(partial(order, {})), "iade tutari sifirdan buyuk olmali");
}

// Each case takes a refund that would pass and changes just what its rule concerns, so the message
// can be tied to that rule. The orders are created before the footprint is taken, since their own
// rows would otherwise count as a change.
TEST_F(RefundOrder, EachRefusalHasItsTextAndWritesNothing) {
    const std::int64_t open_bill = [&] {
        const auto b = closed_bill(20, std::nullopt, 0, 0, "open");
        return table_order(b, {{12, 1, 20}}, "ord-open");
    }();
    const std::int64_t written_off = [&] {
        const auto b = closed_bill(20, std::nullopt, 0, 0, "written_off");
        return table_order(b, {{12, 1, 20}}, "ord-wo");
    }();
    const std::int64_t void_order = table_order(0, {{12, 1, 20}}, "ord-void", "counter", "nakit");
    // The order is created as a normal sale and voided afterwards, so its status is what the
    // refund stumbles on.
    sql("UPDATE orders SET status = 'void' WHERE local_id = ?1", void_order);
    const std::int64_t unpaid = table_order(0, {{12, 1, 20}}, "ord-unpaid", "counter", "nakit", "unpaid");
    const std::int64_t staff_meal = table_order(0, {{12, 1, 20}}, "ord-staff", "personel", "nakit");
    const std::int64_t comp = table_order(0, {{12, 1, 20}}, "ord-comp", "bedelsiz", "nakit");
    const std::int64_t counter_account = table_order(0, {{12, 1, 20}}, "ord-acc", "counter", "account");
    // Here the account method sits on the bill, while counter_account has it on the order itself.
    // Both must lead to the same refusal for cash and card.
    const std::int64_t table_account = table_order(closed_bill(20, "account"), {{12, 1, 20}}, "ord-tacc");
    const std::int64_t cash_sale = table_order(0, {{12, 1, 20}}, "ord-cash", "counter", "nakit");

    const std::string account_only =
        "cari (veresiye) satış yalnız 'cari iade' yöntemiyle geri alınabilir — nakit/kart/yemek-kartı iadesi kasa "
        "açığı yaratır";
    // change edits the valid input in place, and the lambdas capture the order ids of the
    // enclosing test by reference.
    struct Case {
        std::string_view name;
        std::function<void(RefundInput&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"unknown method", [](RefundInput& in) { in.method = "iade"; }, "gecersiz iade yontemi: iade"},
        {"no reason", [](RefundInput& in) { in.reason.reset(); }, "iade gerekçesi zorunlu"},
        {"blank reason", [](RefundInput& in) { in.reason = " \t "; }, "iade gerekçesi zorunlu"},
        {"meal card without provider",
         [](RefundInput& in) {
             in.method = "meal_card";
             // A provider made of spaces counts as missing, just as a blank reason does.
             in.provider = "  ";
         },
         "yemek karti iadesinde saglayici gerekli"},
        {"no order", [](RefundInput& in) { in.order_local_id = 999; }, "siparis bulunamadi: 999"},
        {"open bill", [&](RefundInput& in) { in.order_local_id = open_bill; },
         "açık adisyondaki sipariş iade edilemez — önce kalemi iptal edin/silin ya da adisyonu kapatın (tahsilat); "
         "iade adisyon kapandıktan sonra yapılır"},
        {"written-off bill", [&](RefundInput& in) { in.order_local_id = written_off; },
         "kayba yazılmış adisyonun siparişi iade edilemez — gerekiyorsa adisyonu geri açın"},
        {"void order", [&](RefundInput& in) { in.order_local_id = void_order; },
         "iptal edilmis (void) siparis iade edilemez"},
        {"unpaid pay-later", [&](RefundInput& in) { in.order_local_id = unpaid; },
         "henüz tahsil edilmemiş (öde-sonra) sipariş iade edilemez — önce tahsil edin ya da iptal (cancel) "
         "kullanın"},
        {"staff meal", [&](RefundInput& in) { in.order_local_id = staff_meal; },
         "ciro-disi kayit (ikram/personel) iade edilemez"},
        {"complimentary", [&](RefundInput& in) { in.order_local_id = comp; },
         "ciro-disi kayit (ikram/personel) iade edilemez"},
        {"counter account sale in cash", [&](RefundInput& in) { in.order_local_id = counter_account; }, account_only},
        {"table account sale by card",
         [&](RefundInput& in) {
             in.order_local_id = table_account;
             in.method = "kart";
         },
         account_only},
        {"account refund without a debit",
         [&](RefundInput& in) {
             // A cash sale has no debit behind it, so there is no account that could be credited.
             in.order_local_id = cash_sale;
             in.method = "account";
         },
         "bu satışa ait cari borç kaydı yok — cari iade yapılamaz"},
        {"negative line amount", [](RefundInput& in) { in.lines = {burgers(1, -1)}; }, "gecersiz iade satiri tutari"},
        {"line qty above 10000", [](RefundInput& in) { in.lines = {burgers(10001, 1)}; }, "gecersiz iade satiri adedi"},
        {"negative line qty", [](RefundInput& in) { in.lines = {burgers(-1, 1)}; }, "gecersiz iade satiri adedi"},
    };
    // Taken once for all cases: since no refusal may write, the state has to equal this one after
    // every case.
    const std::string before = footprint();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so a change made by one case does not reach the next.
        RefundInput in = partial(order, {burgers(1, 20)}, "restock");
        c.change(in);
        EXPECT_EQ(refusal(in), c.expected);
        EXPECT_EQ(footprint(), before);
    }

    // Has to come last, because with no open day the refund is refused whatever its input. The
    // footprint does not cover this table, so the earlier snapshot still applies.
    sql("DELETE FROM day_sessions");
    EXPECT_EQ(refusal(partial(order, {burgers(1, 20)})), "POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)");
    EXPECT_EQ(footprint(), before);
}

// Walks through the permission checks by opening one after another: the cap_void setting, then an
// active cashier, then that cashier's own can_void flag. The input stays the same, so the changing
// message shows which check stopped it.
TEST_F(RefundOrder, TheGuardsComeFirst) {
    put("cap_void", "0");
    EXPECT_EQ(refusal(partial(order, {burgers(1, 20)})), "Bu işlem için yetkiniz yok (iade/iptal kapalı)");
    put("cap_void", "1");
    // Once there is a staff member, a refund needs an active cashier.
    sql("INSERT INTO staff (name, pin_hash, role, created_at) VALUES ('Ayşe', 'x', 'kasiyer', 'x')");
    // Read directly after the insert, before put writes anything that could change the last row
    // id.
    const auto cashier = conn().last_insert_rowid();
    EXPECT_EQ(refusal(partial(order, {burgers(1, 20)})),
              "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)");
    put("active_staff_id", std::to_string(cashier));
    // The cashier's flag blocks the refund even though cap_void is on again.
    sql("UPDATE staff SET can_void = 0 WHERE id = ?1", cashier);
    EXPECT_EQ(refusal(partial(order, {burgers(1, 20)})),
              "Bu işlem için kasiyer izniniz kapalı (iade/iptal) — yönetici gerekli");
    sql("UPDATE staff SET can_void = 1 WHERE id = ?1", cashier);
    ASSERT_EQ(refusal(partial(order, {burgers(1, 20)})), "ok");
    // count reads one integer from the first row, so it serves here to fetch the stored staff id.
    EXPECT_EQ(count("SELECT staff_id FROM refunds"), cashier);
}

// A bill's order gives back at most its share of what the bill collected for its own orders.
TEST_F(RefundOrder, WhatRemainsFollowsWhatTheBillCollected) {
    // The bill collected bill_total - remote + rounding, and an order's share is its total times
    // that amount over the sum of the bill's orders. With the discount, 60 * 90 / 100 gives 54;
    // with QR orders, 150 - 100 leaves 50 for the single order of 50; with rounding, 10.10 - 0.10
    // gives 10.
    struct Case {
        std::string_view name;
        double bill_total, remote, rounding;
        std::vector<double> orders;  // the first is refunded
        double refundable;
    };
    const std::vector<Case> cases = {
        {"a discount on the bill", 90, 0, 0, {60, 40}, 54},
        {"QR orders paid in the cloud", 150, 100, 0, {50}, 50},
        {"cash rounding down", 10.10, 0, -0.10, {10.10}, 10},
        {"service charge on top", 110, 0, 0, {100}, 110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto b = closed_bill(c.bill_total, "nakit", c.remote, c.rounding);
        std::int64_t first = 0;
        for (double o : c.orders) {
            // These lines name no item, so just the bill's share limits the refund.
            const auto id = table_order(b, {{std::nullopt, 1, o}});
            if (first == 0) first = id;
        }
        auto refundable = order_refundable_total(conn(), first, c.orders.front());
        ASSERT_TRUE(refundable);
        EXPECT_DOUBLE_EQ(*refundable, c.refundable);
        // A full refund pays the share and not the order's own total: 54 for the discounted order
        // of 60.
        auto done = refund(full(first));
        ASSERT_TRUE(done) << done.error().full();
        EXPECT_DOUBLE_EQ(done->amount, c.refundable);
    }
    // A counter order, and an order of a bill that is not closed, have their own total.
    const auto counter = table_order(0, {{12, 1, 20}}, std::nullopt, "counter", "nakit");
    EXPECT_DOUBLE_EQ(*order_refundable_total(conn(), counter, 20), 20);
    // The bill's total of 5 is ignored because its status is merged; scaling by it would leave 5
    // of the order's 20.
    const auto merged = table_order(closed_bill(5, "nakit", 0, 0, "merged"), {{12, 1, 20}});
    EXPECT_DOUBLE_EQ(*order_refundable_total(conn(), merged, 20), 20);
}

TEST_F(RefundOrder, TheRemainingAmountHoldsToHalfAKurus) {
    const auto b = closed_bill(90, "nakit");
    const auto sixty = table_order(b, {{std::nullopt, 1, 60}});
    // Brings the bill's orders to 100, so the 90 it collected gives the first order 60 * 90 / 100
    // = 54.
    table_order(b, {{std::nullopt, 1, 40}});
    EXPECT_EQ(refusal(partial(sixty, {burgers(1, 54.01, std::nullopt)})),
              "iade tutari kalan tutari asamaz (kalan: 54.00)");
    EXPECT_EQ(refusal(partial(sixty, {burgers(1, 54.006, std::nullopt)})),
              "iade tutari kalan tutari asamaz (kalan: 54.00)");
    // The amount is 0.004 above what remains and passes, stored as 54.00, whereas 54.006 is more
    // than half a kuruş over and was refused.
    auto passed = refund(partial(sixty, {burgers(1, 54.004, std::nullopt)}));
    ASSERT_TRUE(passed) << passed.error().full();
    EXPECT_DOUBLE_EQ(passed->amount, 54);
    EXPECT_DOUBLE_EQ(passed->remaining_after, 0);
}

// The threshold has two effects with different edges: an amount above it needs a manager, while
// one equal to it passes but still raises an audit alert.
TEST_F(RefundOrder, AboveTheThresholdAManagerApproves) {
    const auto big = table_order(0, {{std::nullopt, 1, 300}}, "ord-big", "counter", "nakit");
    sql("INSERT INTO staff (name, pin_hash, role, created_at) VALUES ('Ayşe', 'x', 'kasiyer', 'x')");
    put("active_staff_id", std::to_string(conn().last_insert_rowid()));
    put("void_alert_threshold", "100");
    const auto alerts = [&] { return count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'pos.audit_alert'"); };

    EXPECT_EQ(refusal(partial(big, {burgers(1, 100.01, std::nullopt)})),
              "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli");
    // The missing approval stops the refund before any row is written.
    EXPECT_EQ(count("SELECT COUNT(*) FROM refunds"), 0);
    ASSERT_EQ(refusal(partial(big, {burgers(1, 100, std::nullopt)})), "ok");
    // The refund of exactly 100 needs no approval and leaves one alert behind.
    EXPECT_EQ(alerts(), 1);
    EXPECT_EQ(text("SELECT json_extract(payload_json, '$.kind') || ' ' || json_extract(payload_json, '$.ref') FROM "
                   "sync_queue WHERE operation = 'pos.audit_alert'"),
              "refund A-1");
    // A threshold of 0 switches both effects off: 150 passes without approval and the alert count
    // stays at 1.
    put("void_alert_threshold", "0");
    ASSERT_EQ(refusal(partial(big, {burgers(1, 150, std::nullopt)})), "ok");
    EXPECT_EQ(alerts(), 1);
}

TEST_F(RefundOrder, TheDispositionIsExactAndNeedsTheOrdersUid) {
    const auto movements = [&] { return count("SELECT COUNT(*) FROM stock_movements WHERE reason != 'sale'"); };
    // The match is case-sensitive: "Waste" is not refused, but it is stored as NULL and moves no
    // stock.
    ASSERT_EQ(refusal(partial(order, {burgers(1, 20)}, "Waste")), "ok");
    EXPECT_EQ(text("SELECT COALESCE(stock_disposition, 'NULL') FROM refunds"), "NULL");
    EXPECT_EQ(movements(), 0);

    // Spaces around a known disposition are trimmed. The amount is 19 instead of 20 so that the
    // repeat guard does not take this for the refund above.
    ASSERT_EQ(refusal(partial(order, {burgers(1, 19)}, "  waste ")), "ok");
    EXPECT_EQ(text("SELECT stock_disposition FROM refunds ORDER BY local_id DESC LIMIT 1"), "waste");
    // Waste leaves the stock where the sale put it: three burgers took 0.75, and the return of
    // 0.25 is cancelled by a waste movement of -0.25.
    EXPECT_DOUBLE_EQ(conn()
                         .query_value<double>("SELECT SUM(delta) FROM stock_movements WHERE stock_item_id = ?1", beef)
                         ->value_or(0),
                     -0.75);

    const auto no_uid = table_order(closed_bill(20, "nakit"), {{12, 1, 20}});
    // Movements are tied to the order through its uid. Without one the disposition is still
    // stored, but no stock comes back.
    ASSERT_EQ(refusal(full(no_uid, "restock")), "ok");
    EXPECT_EQ(text("SELECT stock_disposition FROM refunds ORDER BY local_id DESC LIMIT 1"), "restock");
    // Both rows belong to the waste refund, one for the return and one for the loss.
    EXPECT_EQ(movements(), 2);
}

TEST_F(RefundOrder, StockOfTheOrderNeverComesBackAboveItsSale) {
    // The fallback of -1 differs from both expected sums, so a missing value cannot pass for a
    // result.
    const auto net = [&](std::string_view uid) {
        return conn()
            .query_value<double>("SELECT COALESCE(SUM(delta), 0) FROM stock_movements WHERE ref_order_uid = ?1", uid)
            ->value_or(-1);
    };
    ASSERT_EQ(refusal(partial(order, {burgers(1, 20)}, "restock")), "ok");
    // The first refund restocked 0.25 of the 0.75 sold, so the full one may bring back 0.50.
    // Restocking all three burgers again would leave the net at 0.25 instead of 0.
    ASSERT_EQ(refusal(full(order, "restock")), "ok");
    EXPECT_DOUBLE_EQ(net("ord-O"), 0);
    EXPECT_DOUBLE_EQ(
        conn().query_value<double>("SELECT qty_on_hand FROM stock_items WHERE local_id = ?1", beef)->value_or(0), 10);

    const auto wasted = table_order(closed_bill(40, "nakit"), {{12, 2, 20}}, "ord-W");
    ASSERT_EQ(refusal(full(wasted, "waste")), "ok");
    // The net stays at the sale's -0.50 while the waste rows also hold -0.50, so the return and
    // the waste cancel and the loss is booked under its own reason.
    EXPECT_DOUBLE_EQ(net("ord-W"), -0.5);
    EXPECT_DOUBLE_EQ(real("SELECT SUM(delta) FROM stock_movements WHERE ref_order_uid = 'ord-W' AND reason = 'waste'"),
                     -0.5);
}

// Covers both ways to find the account: the counter sale's debit names the order, the table sale's
// debit names just the bill. Each refund must credit its own account.
TEST_F(RefundOrder, AnAccountRefundCreditsTheSalesAccountOnce) {
    sql("INSERT INTO ar_accounts (name, balance, created_at, updated_at, uid) VALUES ('Kemal', 0, 'x', 'x', 'acc-1'), "
        "('Selin', 0, 'x', 'x', 'acc-2')");
    const auto counter = table_order(0, {{12, 2, 20}}, "ord-ca", "counter", "account");
    ASSERT_TRUE(
        accounts::ar_debit_account(conn(), 1, 40, counter, std::string("ord-ca"), std::nullopt, "satış", clock.now()));
    const auto tab = closed_bill(40, "account");
    const auto table = table_order(tab, {{12, 2, 20}}, "ord-ta");
    // No order id and no uid are given, so the bill is the one link from the order to this debit.
    ASSERT_TRUE(accounts::ar_debit_account(conn(), 2, 40, std::nullopt, std::nullopt, tab, "masa", clock.now()));

    for (auto [id, account] : {std::pair{counter, 1}, std::pair{table, 2}}) {
        RefundInput in = partial(id, {burgers(1, 20)});
        in.method = "account";
        auto done = refund(in);
        ASSERT_TRUE(done) << done.error().full();
        // The credit's uid is derived from the refund's id, which is what lets a second credit for
        // the same refund be recognised.
        const std::string uid = ar_refund_uid(done->refund_local_id);
        EXPECT_EQ(text("SELECT account_local_id || ' ' || kind || ' ' || amount || ' ' || order_local_id || ' ' || "
                       "note || ' ' || created_at FROM ar_transactions WHERE uid = '" +
                       uid + "'"),
                  std::to_string(account) + " credit 20.0 " + std::to_string(id) +
                      " cari satış iadesi 2026-03-01T12:30:00+00:00");
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'ar.upsert' AND payload_json LIKE '%" + uid +
                        "%'"),
                  1);
        // The credit step once more for the same refund changes nothing.
        auto again = accounts::ar_credit_once(conn(), account, 20, "order_local_id", id, "cari satış iadesi", uid,
                                              "2026-03-01T12:31:00+00:00");
        ASSERT_TRUE(again);
        // The call succeeds but reports false, meaning that the credit was already there and
        // nothing was booked.
        EXPECT_FALSE(*again);
    }
    // Each account was debited 40 and credited 20 once; had the second credit step counted, both
    // balances would be 0.
    EXPECT_EQ(text("SELECT group_concat(balance, ' ') FROM (SELECT balance FROM ar_accounts ORDER BY local_id)"),
              "20.0 20.0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions WHERE kind = 'credit'"), 2);
}

// Three burgers at 20 belong to business 1 and one line of 40 to business 2, so a refund of 100
// has to yield two fiscal events and two splits of 6000 and 4000.
TEST_F(RefundOrder, TheFiscalEventsSplitAsTheOrdersBusinesses) {
    sql("INSERT INTO businesses (id, name, short_code, color, updated_at) VALUES (2, 'Bar', 'B', '#112233', 'x')");
    const auto mixed =
        table_order(closed_bill(100, "kart"), {{12, 3, 20, 10, 1}, {std::nullopt, 1, 40, 20, 2}}, "ord-mix");
    RefundInput in = full(mixed);
    in.method = "kart";
    ASSERT_EQ(refusal(in), "ok");
    EXPECT_EQ(text("SELECT group_concat(business_id || ':' || json_extract(payload_json, '$.business.share_kurus'), "
                   "' ') FROM (SELECT * FROM fiscal_events WHERE kind = 'refund' ORDER BY business_id)"),
              "1:6000 2:4000");
    // Each business's event lists the VAT lines of the whole refund, not just its own. The part
    // that concerns the business is share_kurus, so adding up the lines of both events would count
    // the refund twice.
    EXPECT_EQ(text("SELECT json_extract(payload_json, '$.lines') FROM fiscal_events WHERE business_id = 1"),
              R"([{"name":"IADE %10","qty":1,"unit_price_gross_kurus":6000,"vat":10},)"
              R"({"name":"IADE %20","qty":1,"unit_price_gross_kurus":4000,"vat":20}])");
    // The outbox carries the same division as the fiscal events, in one row for both businesses.
    EXPECT_EQ(text("SELECT json_extract(payload_json, '$.splits') FROM sync_queue WHERE operation = 'refund.create'"),
              R"([{"amount_cents":6000,"business_id":1},{"amount_cents":4000,"business_id":2}])");
}

TEST_F(RefundOrder, AMealCardRefundKeepsItsProviderAndTheFiscalEventNamesIt) {
    // The 40 is the amount of the whole line, not of one unit, so the fiscal line below comes to
    // 4000 kuruş.
    RefundInput in = partial(order, {burgers(2, 40)}, "restock");
    in.method = "meal_card";
    in.provider = "  Kartix ";
    ASSERT_EQ(refusal(in), "ok");
    EXPECT_EQ(text("SELECT method || ' ' || provider FROM refunds"), "meal_card Kartix");
    auto body = json::parse_strict(text("SELECT payload_json FROM fiscal_events WHERE kind = 'refund'"));
    ASSERT_TRUE(body);
    std::string keys;
    // Collecting the keys catches an added field as well as a missing one. With one business in
    // the order there is no business block.
    for (const auto& [key, _] : body->items()) keys += key + " ";
    EXPECT_EQ(keys,
              "amount created_at kind lines method order_local_id provider reason scope staff_id "
              "stock_disposition ");
    EXPECT_EQ((*body)["provider"], "Kartix");
    EXPECT_EQ((*body)["stock_disposition"], "restock");
    EXPECT_EQ((*body)["amount"], 40.0);
    // The fiscal line is built per VAT rate and not per item: quantity 1, named after the rate,
    // with the refunded gross as its price.
    EXPECT_EQ((*body)["lines"].dump(), R"([{"name":"IADE %10","qty":1,"unit_price_gross_kurus":4000,"vat":10}])");
    EXPECT_EQ(count("SELECT order_local_id FROM fiscal_events WHERE kind = 'refund'"), order);
}

TEST_F(RefundOrder, TheSalesAccountIsTheOrdersFirstDebitElseTheBillsLatest) {
    sql("INSERT INTO ar_accounts (name, balance, created_at, updated_at, uid) VALUES ('A', 0, 'x', 'x', 'a1'), "
        "('B', 0, 'x', 'x', 'a2'), ('C', 0, 'x', 'x', 'a3')");
    // Writes the debit row directly, which leaves the account balances alone; the lookup needs
    // just the rows and their order.
    const auto debit = [&](std::int64_t account, std::optional<std::int64_t> order_id,
                           std::optional<std::int64_t> session, std::string_view uid) {
        sql("INSERT INTO ar_transactions (account_local_id, kind, amount, order_local_id, session_local_id, "
            "created_at, uid) VALUES (?1, 'debit', 10, ?2, ?3, 'x', ?4)",
            account, order_id, session, uid);
    };
    EXPECT_EQ(*sale_account_of_order(conn(), order), std::nullopt);
    debit(2, std::nullopt, bill, "d1");
    debit(3, std::nullopt, bill, "d2");
    // With no debit on the order itself the bill's debits decide, and the later one wins: account
    // 3, not 2.
    EXPECT_EQ(*sale_account_of_order(conn(), order), 3);
    debit(1, order, std::nullopt, "d3");
    debit(2, order, std::nullopt, "d4");
    // A debit on the order takes precedence over the bill's, and here the first one wins: account
    // 1, although account 2 was debited later.
    EXPECT_EQ(*sale_account_of_order(conn(), order), 1);
    // An unknown order gives an empty result, not an error.
    EXPECT_EQ(*sale_account_of_order(conn(), 999), std::nullopt);
    EXPECT_EQ(*order_uid_of(conn(), order), "ord-O");
    EXPECT_EQ(*order_uid_of(conn(), 999), std::nullopt);
}

// From the first write on, a failure anywhere leaves no trace of the refund.
TEST_F(RefundOrder, AFailedWriteLeavesNothing) {
    sql("INSERT INTO ar_accounts (name, balance, created_at, updated_at, uid) VALUES ('Kemal', 60, 'x', 'x', 'acc-1')");
    ASSERT_TRUE(
        accounts::ar_debit_account(conn(), 1, 60, order, std::string("ord-O"), std::nullopt, "satış", clock.now()));
    // The two triggers make different writes fail, the outbox row and the fiscal event, so the
    // rollback is tried at two points of the refund.
    for (std::string_view trigger :
         {"CREATE TRIGGER t_fail BEFORE INSERT ON sync_queue WHEN NEW.operation = 'refund.create' "
          "BEGIN SELECT RAISE(ABORT, 'outbox kapalı'); END",
          "CREATE TRIGGER t_fail BEFORE INSERT ON fiscal_events BEGIN SELECT RAISE(ABORT, 'fiskal kapalı'); END"}) {
        SCOPED_TRACE(trigger);
        sql(trigger);
        // Taken after the trigger is created and before the refund, so that a difference can come
        // just from the refund.
        const std::string before = footprint();
        RefundInput in = partial(order, {burgers(1, 20)}, "restock");
        // Paying back to the account adds the credit and the balance to what has to be undone.
        in.method = "account";
        const std::string refused = refusal(in);
        EXPECT_NE(refused, "ok");
        // The text raised by the trigger has to reach the caller inside the error.
        EXPECT_NE(refused.find("kapalı"), std::string::npos) << refused;
        EXPECT_EQ(footprint(), before);
        // Both triggers share one name, so the first must go before the second is created, and the
        // final refund needs the way clear.
        sql("DROP TRIGGER t_fail");
    }
    RefundInput in = partial(order, {burgers(1, 20)}, "restock");
    in.method = "account";
    // The same refund passes now. A row left by a failed attempt could have set off the repeat
    // guard or reduced what remains.
    EXPECT_EQ(refusal(in), "ok");
}

TEST(RefundInputRead, SnakeCaseWithDefaultsAndUnknownKeysSkipped) {
    // Lines come in two forms: an array of name, quantity, amount and item, or an object. Keys
    // missing from the object fall back to quantity 1, amount 0 and no item.
    auto in = read_refund_input(nlohmann::json::parse(
        R"({"order_local_id":7,"method":"kart","reason":"x","lines":[["Ayran",2,10.5,4],{"name":"Su"}],"extra":1})"));
    ASSERT_TRUE(in) << in.error().full();
    EXPECT_EQ(in->order_local_id, 7);
    EXPECT_FALSE(in->full);
    EXPECT_EQ(in->lines, (std::vector<RefundLineInput>{{"Ayran", 2, 10.5, 4}, {"Su", 1, 0, std::nullopt}}));
    EXPECT_FALSE(in->stock_disposition || in->approver_pin || in->provider);
    EXPECT_FALSE(read_refund_input(nlohmann::json::parse(R"({"method":"kart"})")));
    // A text value for full is refused instead of being read as true.
    EXPECT_FALSE(read_refund_input(nlohmann::json::parse(R"({"order_local_id":1,"method":"kart","full":"yes"})")));
    // Both input forms are written back as the same kind of object, and a missing item becomes an
    // explicit null.
    EXPECT_EQ(refund_lines_json(in->lines),
              R"([{"name":"Ayran","qty":2,"amount":10.5,"menu_item_id":4},{"name":"Su","qty":1,"amount":0.0,)"
              R"("menu_item_id":null}])");
}

}  // namespace
}  // namespace tavolin::refunds
