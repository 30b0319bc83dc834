/*
 * Runs whole counter sales against a test database and checks both the returned order and the rows
 * left behind. An input goes from sale() through sell(), and the tests then read orders,
 * sync_queue, accounts, stock and staff to see what the sale wrote, or that a refused or broken
 * one wrote nothing. Settings, staff, campaigns and accounts must be in place before the sale that
 * depends on them, and sales within one test share the numbering and the clock. The last two tests
 * need no database: they cover reading the input from JSON and deciding whether an order has a
 * cash part.
 */
#include "core/pos/counter/counter_sale.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/pos/orders/numbering.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/util/json.hpp"
#include "tests/core/pos/counter/counter_fixture.hpp"

namespace tavolin::counter {
namespace {

class CounterSaleTest : public testing::CounterFixture {
protected:
    // The table name is joined into the SQL because SQLite cannot bind an identifier as a
    // parameter.
    std::int64_t rows(std::string_view table) { return count("SELECT COUNT(*) FROM " + std::string(table)); }
};

TEST_F(CounterSaleTest, SplitSaleIsNumberedQueuedAndRepeatedRequestReturnsTheStoredOrder) {
    auto in = sale("parcali", {line(1, "Çay", 4, 20)});
    // Only the cash part is given. The card part is worked out as the rest: 4 × 20 − 50 = 30.
    in.cash_amount = 50;
    in.client_request_id = "req-1";
    auto first = sell(in);
    ASSERT_TRUE(first) << first.error().full();
    const auto& o = first->order;
    EXPECT_FALSE(first->existing);
    EXPECT_EQ(o.local_order_ref, "POS-0001");
    EXPECT_EQ(o.queue_no, 1);
    EXPECT_DOUBLE_EQ(o.total, 80.0);
    EXPECT_EQ(o.cash_amount, 50.0);
    EXPECT_EQ(o.card_amount, 30.0);
    EXPECT_EQ(o.payment_method, "parcali");
    EXPECT_EQ(o.payment_status, std::nullopt);
    EXPECT_EQ(o.queue_status, "beklemede");
    EXPECT_EQ(o.source, "counter");
    EXPECT_EQ(o.day, "2026-03-01");
    EXPECT_EQ(stored("device_prefix"), "POS");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.counter.create'"), 1);
    // The key is derived from the request id alone, which is how a repeated request finds its
    // order.
    EXPECT_EQ(value<std::string>("SELECT create_idem_key FROM orders WHERE local_id = ?1", o.local_id),
              orders::order_uid_for_request(std::string("req-1")));

    // The repeat carries another method and another basket under the same request id. The id
    // decides: the new content is neither stored nor refused, and the caller gets the first order
    // back with existing set.
    auto other = sale("nakit", {line(2, "Simit", 1, 15), line(1, "Çay", 1, 20)});
    other.client_request_id = "req-1";
    auto again = sell(other);
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_TRUE(again->existing);
    // Compares the whole order, so the copy read back from the database has to match the one
    // returned at creation in every field that the comparison covers.
    EXPECT_EQ(again->order, o);
    ASSERT_EQ(again->order.items.size(), 1u);
    EXPECT_EQ(again->order.items[0].name_snapshot, "Çay");
    EXPECT_EQ(rows("orders"), 1);
    // A repeat must not queue the order for sync a second time.
    EXPECT_EQ(rows("sync_queue"), 1);
}

TEST_F(CounterSaleTest, OutboxBodyCarriesTheStoredOrder) {
    auto in = sale("nakit", {line(1, "Çay", 2, 20)});
    // The spaces around the name are trimmed before the order is stored and queued.
    in.customer_name = "  Ali ";
    // A delivery with real content makes the source "paket"; the missing phone stays in the body
    // as null.
    in.delivery = orders::DeliveryInfo{std::string("Ali"), std::nullopt, std::string("Çiçek Sk. 3"), std::nullopt};
    auto out = sell(in);
    ASSERT_TRUE(out) << out.error().full();
    auto body = json::parse_strict(
        value<std::string>("SELECT payload_json FROM sync_queue WHERE entity_local_id = ?1", out->order.local_id));
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["source"], "paket");
    EXPECT_EQ((*body)["customer_name"], "Ali");
    EXPECT_EQ((*body)["delivery"]["address"], "Çiçek Sk. 3");
    EXPECT_TRUE((*body)["delivery"]["phone"].is_null());
    EXPECT_EQ((*body)["queue_no"], 1);
    EXPECT_EQ((*body)["day"], "2026-03-01");
    EXPECT_TRUE((*body)["ar_account_id"].is_null());
    EXPECT_EQ((*body)["order"]["items"][0]["uid"], "uid-item-1");
    EXPECT_EQ((*body)["order"]["local_order_ref"], "POS-0001");
    // An absent note is left out of the nested order altogether, unlike the absent phone and
    // account id, which are written as null.
    EXPECT_FALSE((*body)["order"].contains("customer_note"));
}

TEST_F(CounterSaleTest, RefusalsBeforeAnyWrite) {
    struct Case {
        const char* name;
        CreateOrderInput input;
        const char* text;
    };
    // Takes the input by value and returns the changed copy, so a case can adjust a few fields
    // inside the array initializer.
    auto with = [&](CreateOrderInput in, auto&& change) {
        change(in);
        return in;
    };
    // The method is matched exactly, with no trimming or case folding: "Nakit" and " nakit" are
    // both refused, and the message quotes them as given.
    const Case cases[] = {
        {"empty basket", sale("nakit", {}), "bos siparis gonderilemez"},
        {"method case", sale("Nakit", {line(1, "Çay", 1, 20)}), "gecersiz odeme yontemi: Nakit"},
        {"method space", sale(" nakit", {line(1, "Çay", 1, 20)}), "gecersiz odeme yontemi:  nakit"},
        {"account without id", sale("account", {line(1, "Çay", 1, 20)}), "cari hesap seçilmedi"},
        {"quantity", sale("nakit", {line(1, "Çay", 0, 20)}), "kalem adedi 1-9999 araliginda olmali: Çay"},
        {"split 0.01 short",
         with(sale("parcali", {line(1, "Çay", 4, 20)}),
              [](auto& in) {
                  // 40 + 39.99 = 79.99 against a subtotal of 80, so one missing cent is enough for
                  // a refusal.
                  in.cash_amount = 40;
                  in.card_amount = 39.99;
              }),
         "parcali odeme tutari uyusmuyor: nakit(40) + kart(39.99) + yemek(0) != ara toplam(80)"},
        {"meal card without provider", sale("meal_card", {line(1, "Çay", 1, 20)}), "yemek karti saglayicisi gerekli"},
    };
    // The full text is compared, so a change of wording in a refusal breaks this test. Rows are
    // counted after the loop, which covers all the cases at once.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.input), c.text) << c.name;
    EXPECT_EQ(rows("orders"), 0);
    EXPECT_EQ(rows("sync_queue"), 0);
}

TEST_F(CounterSaleTest, DiscountsRoundingAndStoredMethod) {
    // The step applies to the cash case only: 37.40 / 0.25 = 149.6, which rounds to 150 steps, or
    // 37.50. The same basket paid by card stays at 37.40.
    put("cash_rounding", "0.25");
    struct Case {
        const char* name;
        CreateOrderInput input;
        double total;
        std::optional<std::string> type;
        const char* method;
    };
    auto with = [&](CreateOrderInput in, auto&& change) {
        change(in);
        return in;
    };
    // The sales are stored one after another in the same database. None has a request id, so none
    // is taken for a repeat. A split whose cash part covers the whole 80 is stored as plain
    // "nakit".
    const Case cases[] = {
        {"coupon above subtotal",
         with(sale("kart", {line(1, "Çay", 1, 20)}),
              [](auto& in) {
                  // The coupon is in cents: 50.00 off a basket of 20 stops at a total of 0 instead
                  // of going to -30.
                  in.coupon = AppliedCoupon{5, "Kupon", 5000};
              }),
         0.0, "coupon", "kart"},
        {"coupon wins over manual",
         with(sale("kart", {line(1, "Çay", 2, 20)}),
              [](auto& in) {
                  // 40 − 5.00 = 35. The manual discount of 20 is dropped, not added: together they
                  // would give 15, and the manual one alone 20.
                  in.coupon = AppliedCoupon{5, "Kupon", 500};
                  in.discount_type = "tutar";
                  in.discount_value = 20;
              }),
         35.0, "coupon", "kart"},
        {"percent capped at 100",
         with(sale("kart", {line(1, "Çay", 1, 20)}),
              [](auto& in) {
                  // Without the cap, 150 % of 20 would take off 30 and leave -10.
                  in.discount_type = "yuzde";
                  in.discount_value = 150;
              }),
         0.0, "yuzde", "kart"},
        {"cash rounded to 0.25", sale("nakit", {line(std::nullopt, "Kek", 1, 37.40)}), 37.50, std::nullopt, "nakit"},
        {"card never rounded", sale("kart", {line(std::nullopt, "Kek", 1, 37.40)}), 37.40, std::nullopt, "kart"},
        {"all in cash stored as cash",
         with(sale("parcali", {line(1, "Çay", 4, 20)}), [](auto& in) { in.cash_amount = 80; }), 80.0, std::nullopt,
         "nakit"},
        {"parts rounded before the sum",
         with(sale("parcali", {line(1, "Çay", 4, 20)}),
              [](auto& in) {
                  // 39.996 is rounded to 40.00 first, and 40 + 40 meets the total of 80. Adding
                  // the raw values would give 79.996.
                  in.cash_amount = 40;
                  in.card_amount = 39.996;
              }),
         80.0, std::nullopt, "parcali"},
    };
    for (const auto& c : cases) {
        auto out = sell(c.input);
        ASSERT_TRUE(out) << c.name << ": " << out.error().full();
        EXPECT_DOUBLE_EQ(out->order.total, c.total) << c.name;
        EXPECT_EQ(out->order.discount_type, c.type) << c.name;
        EXPECT_EQ(out->order.payment_method, c.method) << c.name;
    }
}

TEST_F(CounterSaleTest, CashRoundingSettingThatIsNoNumberRoundsNothing) {
    // Uses the basket that a step of 0.25 would move to 37.50, so an unchanged 37.40 shows that
    // the unreadable setting is treated as no rounding, and the sale still goes through.
    put("cash_rounding", "abc");
    auto out = sell(sale("nakit", {line(std::nullopt, "Kek", 1, 37.40)}));
    ASSERT_TRUE(out) << out.error().full();
    EXPECT_DOUBLE_EQ(out->order.total, 37.40);
}

TEST_F(CounterSaleTest, ZeroAmountDiscountLetsTheCampaignRun) {
    sql("INSERT INTO campaigns (id, name, priority, rule_json) VALUES (9, 'Çay günü', 0, "
        "'{\"discount\":{\"kind\":\"amount\",\"value\":5}}')");
    auto in = sale("kart", {line(1, "Çay", 2, 20)});
    // A manual discount of 0 counts as none. If its type alone were enough to block the campaign,
    // the order would keep "tutar" and the full 40.
    in.discount_type = "tutar";
    in.discount_value = 0;
    auto out = sell(in);
    ASSERT_TRUE(out) << out.error().full();
    EXPECT_EQ(out->order.discount_type, "kampanya");
    EXPECT_EQ(out->order.campaign_name, "Çay günü");
    // Ties the total to the discount that was recorded without fixing its size; the check below
    // rules out a discount of zero.
    EXPECT_DOUBLE_EQ(out->order.total, 40 - out->order.discount_applied);
    EXPECT_GT(out->order.discount_applied, 0);
}

TEST_F(CounterSaleTest, ManualDiscountAboveTheCashiersLimitNeedsAManager) {
    const auto cashier = add_staff("Can");
    sql("UPDATE staff SET discount_max_pct = 10 WHERE id = ?1", cashier);
    // The limit is looked up for the active staff member, so both the limit and this setting must
    // be stored before the sale.
    put("active_staff_id", std::to_string(cashier));
    auto in = sale("kart", {line(1, "Çay", 1, 20)});
    in.discount_type = "yuzde";
    // 20 is above the limit of 10 and no approver PIN is given. The refusal names both percentages
    // and leaves no order.
    in.discount_value = 20;
    EXPECT_EQ(refusal(in), "POS_ERR:DISCOUNT_LIMIT_EXCEEDED:İndirim limitiniz %10 — %20 için yönetici onayı gerekli");
    EXPECT_EQ(rows("orders"), 0);
}

// The manager's PIN lifts the limit and is kept on the order; any other PIN stores nothing.
TEST_F(CounterSaleTest, AManagersPinLetsADiscountAboveTheLimitThroughAndIsRecorded) {
    auto boss_hash = staff::hash_pin("9999");
    auto cashier_hash = staff::hash_pin("1111");
    // Both results are dereferenced in the inserts below, so the test stops here if either hash
    // could not be made.
    ASSERT_TRUE(boss_hash && cashier_hash);
    sql("INSERT INTO staff (name, pin_hash, role, is_active, created_at) VALUES ('Patron', ?1, 'yonetici', 1, 'x')",
        *boss_hash);
    // Has to be read before the next insert, which would replace the connection's last row id with
    // the cashier's.
    const auto boss = conn().last_insert_rowid();
    sql("INSERT INTO staff (name, pin_hash, role, is_active, discount_max_pct, created_at) "
        "VALUES ('Can', ?1, 'kasiyer', 1, 10, 'x')",
        *cashier_hash);
    const auto cashier = conn().last_insert_rowid();
    put("active_staff_id", std::to_string(cashier));
    auto in = sale("kart", {line(1, "Çay", 2, 20)});
    in.discount_type = "yuzde";
    in.discount_value = 25;

    // This PIN is the active cashier's own. It belongs to a real staff member, but the role
    // "kasiyer" does not lift the limit.
    in.approver_pin = "1111";
    EXPECT_NE(refusal(in), "ok") << "a cashier's PIN is no approval";
    EXPECT_EQ(rows("orders"), 0);

    // The PIN is the only change from the refused attempt, so it alone lets the sale through: 40
    // less 25 % is 30.
    in.approver_pin = "9999";
    auto out = sell(in);
    ASSERT_TRUE(out) << out.error().full();
    EXPECT_DOUBLE_EQ(out->order.total, 30);
    EXPECT_EQ(value<std::int64_t>("SELECT approved_by_staff_id FROM orders WHERE local_id = ?1", out->order.local_id),
              boss);
    // The approver goes into a separate column; the order itself still belongs to the cashier who
    // made the sale.
    EXPECT_EQ(value<std::int64_t>("SELECT staff_id FROM orders WHERE local_id = ?1", out->order.local_id), cashier);
}

TEST_F(CounterSaleTest, BlankDeliveryIsACounterOrderAndPayLaterSkipsAccounts) {
    // In this mode a cash sale starts as "unpaid", while a sale on account gets no payment status
    // because the amount is already on the account's balance.
    put("counter_pay_mode", "pay_later");
    sql("INSERT INTO ar_accounts (local_id, name, balance, created_at, updated_at, uid, deleted) "
        "VALUES (7, 'Ofis', 0, 'x', 'x', 'acc-7', 0)");
    auto cash = sale("nakit", {line(1, "Çay", 1, 20)});
    // Spaces, empty strings and missing values all count as blank, so the delivery is dropped and
    // the source stays "counter".
    cash.delivery = orders::DeliveryInfo{std::string("  "), std::nullopt, std::string(""), std::nullopt};
    auto first = sell(cash);
    ASSERT_TRUE(first) << first.error().full();
    EXPECT_EQ(first->order.source, "counter");
    EXPECT_EQ(first->order.delivery, std::nullopt);
    EXPECT_EQ(first->order.payment_status, "unpaid");

    auto account = sale("account", {line(1, "Çay", 2, 20)});
    account.account_id = 7;
    auto second = sell(account);
    ASSERT_TRUE(second) << second.error().full();
    EXPECT_EQ(second->order.payment_status, std::nullopt);
    // The balance starts at 0 and grows by the order total, 2 × 20 = 40. The account entry's note
    // carries the order's reference, POS-0002, as this is the second sale of the test.
    EXPECT_DOUBLE_EQ(value<double>("SELECT balance FROM ar_accounts WHERE local_id = ?1", 7), 40);
    EXPECT_EQ(value<std::string>("SELECT note FROM ar_transactions WHERE order_local_id = ?1", second->order.local_id),
              "Tezgah satış POS-0002");
    // The operation is part of the filter so that only the order's own row is read, whatever else
    // was queued under the same local id.
    auto body = json::parse_strict(value<std::string>(
        "SELECT payload_json FROM sync_queue WHERE operation = 'order.counter.create' AND entity_local_id = ?1",
        second->order.local_id));
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["ar_account_uid"], "acc-7");
    EXPECT_EQ((*body)["ar_account_name"], "Ofis");
}

TEST_F(CounterSaleTest, QueueStartsAgainOnTheNextBusinessDay) {
    ASSERT_TRUE(sell(sale("kart", {line(1, "Çay", 1, 20)})));
    ASSERT_TRUE(sell(sale("kart", {line(1, "Çay", 1, 20)})));
    // The open day is closed before the next one is opened, and the clock then moves to 10:30 on 2
    // March, inside the new day.
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T23:00:00+00:00'");
    open_day("2026-03-02T06:00:00+00:00");
    clock.advance(std::chrono::hours(24));
    auto next = sell(sale("kart", {line(1, "Çay", 1, 20)}));
    ASSERT_TRUE(next) << next.error().full();
    // The queue number counts within a day and restarts at 1, while the order reference runs on
    // across days: two sales before, so POS-0003.
    EXPECT_EQ(next->order.queue_no, 1);
    EXPECT_EQ(next->order.day, "2026-03-02");
    EXPECT_EQ(next->order.local_order_ref, "POS-0003");
}

// Each case breaks one write inside the sale's transaction: nothing of the sale may stay, and the number drawn
// before it is not handed out again.
TEST_F(CounterSaleTest, AFailingWriteInsideTheSaleLeavesNothing) {
    // The recipe and the account make the sale write stock movements and an account entry too, so
    // the rollback has more than the order to undo.
    sql("INSERT INTO stock_items (local_id, name, updated_at) VALUES (1, 'Çay yaprağı', 'x')");
    sql("INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at) VALUES (1, 1, 0.01, 'x')");
    sql("INSERT INTO ar_accounts (local_id, name, balance, created_at, updated_at, uid, deleted) "
        "VALUES (7, 'Ofis', 0, 'x', 'x', 'acc-7', 0)");
    const char* tables[] = {"fiscal_events", "sync_queue"};
    for (const char* table : tables) {
        // In SQLite, RAISE(ABORT) undoes only the failing statement and keeps the transaction
        // open. Earlier writes therefore disappear only if the sale rolls its own transaction
        // back.
        sql("CREATE TRIGGER fail_" + std::string(table) + " BEFORE INSERT ON " + table +
            " BEGIN SELECT RAISE(ABORT, 'disk dolu'); END");
        auto in = sale("account", {line(1, "Çay", 2, 20)});
        in.account_id = 7;
        auto out = sell(in);
        ASSERT_FALSE(out) << table;
        EXPECT_NE(out.error().full().find("disk dolu"), std::string::npos) << table;
        for (const char* t : {"orders", "order_items", "stock_movements", "ar_transactions", "fiscal_events"}) {
            EXPECT_EQ(rows(t), 0) << table << " → " << t;
        }
        EXPECT_EQ(rows("sync_queue"), 0) << table;
        // The balance is an update to an existing row, so counting rows would not show it; it has
        // to be back at 0.
        EXPECT_DOUBLE_EQ(value<double>("SELECT balance FROM ar_accounts WHERE local_id = ?1", 7), 0) << table;
        // Removed so that the next round fails at its own table only, and so that the sale after
        // the loop can succeed.
        sql("DROP TRIGGER fail_" + std::string(table));
    }
    // The two failed sales used up POS-0001 and POS-0002, so this one gets POS-0003. It also shows
    // that the connection still works after the rollbacks, and its single stock movement comes
    // from the one recipe row for "Çay".
    auto next = sell(sale("kart", {line(1, "Çay", 1, 20)}));
    ASSERT_TRUE(next) << next.error().full();
    EXPECT_EQ(next->order.local_order_ref, "POS-0003");
    EXPECT_EQ(rows("stock_movements"), 1);
    EXPECT_GE(rows("fiscal_events"), 1);
}

TEST(CreateOrderInputReader, ObjectAndArrayFormsAndStrictIntegers) {
    // An unknown key such as "extra" is ignored, and a missing customer name reads as an empty
    // string.
    const auto object = json::parse_strict(
        R"({"payment_method":"nakit","items":[{"name":"Çay","qty":2,"unit_price":20}],"extra":1,
            "coupon":{"campaign_id":3,"campaign_name":"K","discount_cents":150},"client_request_id":"r"})");
    ASSERT_TRUE(object);
    CreateOrderInput in;
    ASSERT_TRUE(from_json_strict(*object, in));
    EXPECT_EQ(in.payment_method, "nakit");
    EXPECT_EQ(in.customer_name, "");
    ASSERT_EQ(in.items.size(), 1u);
    EXPECT_EQ(in.coupon, (AppliedCoupon{3, "K", 150}));
    EXPECT_EQ(in.client_request_id, "r");

    // The same input as an array, where position decides the field. The nested item and coupon are
    // arrays too, while the delivery is an object, so the two forms can be mixed. Null leaves an
    // optional field unset, and the list may end early.
    const auto array = json::parse_strict(
        R"(["Ayşe","parcali",50,null,null,null,null,[[null,"Çay",1]],null,null,[3,"K",150],{"name":"Ayşe"}])");
    ASSERT_TRUE(array);
    CreateOrderInput positional;
    auto read = from_json_strict(*array, positional);
    ASSERT_TRUE(read) << read.error().full();
    EXPECT_EQ(positional.customer_name, "Ayşe");
    EXPECT_EQ(positional.cash_amount, 50.0);
    EXPECT_EQ(positional.coupon, (AppliedCoupon{3, "K", 150}));
    ASSERT_TRUE(positional.delivery);
    EXPECT_EQ(positional.delivery->name, "Ayşe");

    // In turn: no method, no items, an account id written as 7.0, a coupon without its cents, an
    // id one above the largest 64-bit signed integer, and a bare string. A float is refused for an
    // integer field even when its value is whole.
    for (const char* bad :
         {R"({"items":[]})", R"({"payment_method":"nakit"})",
          R"({"payment_method":"nakit","items":[],"account_id":7.0})",
          R"({"payment_method":"nakit","items":[],"coupon":{"campaign_id":1,"campaign_name":"K"}})",
          R"({"payment_method":"nakit","items":[],"account_id":9223372036854775808})", R"("nakit")"}) {
        auto v = json::parse_strict(bad);
        // Each text must parse as JSON first, so that the refusal below comes from the reader and
        // not from the parser.
        ASSERT_TRUE(v) << bad;
        CreateOrderInput out;
        EXPECT_FALSE(from_json_strict(*v, out)) << bad;
    }
}

TEST(OrderHasCashPart, UnpaidNeverCashOtherwiseMethodOrCashAmount) {
    using S = std::optional<std::string>;
    // "unpaid" wins over both a cash method and a cash amount. Otherwise "nakit" is enough without
    // an amount, and so is a positive amount under another method, such as 5 with "kart". An
    // amount of 0 does not count, and "Nakit" is not taken for "nakit".
    const struct {
        S status;
        S method;
        std::optional<double> cash;
        bool expected;
    } cases[] = {
        {"unpaid", "nakit", 10, false},
        {std::nullopt, "nakit", std::nullopt, true},
        {"paid", "kart", 5, true},
        {std::nullopt, "kart", 0, false},
        {std::nullopt, "kart", std::nullopt, false},
        {std::nullopt, "Nakit", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(order_has_cash_part(c.status, c.method, c.cash), c.expected)
            << c.status.value_or("-") << " " << c.method.value_or("-");
    }
}

}  // namespace
}  // namespace tavolin::counter
