/*
 * Drives the edit of a sold counter order, which replaces its lines, payment and discount in one
 * transaction. The tests build an input with edit_of, run it through edit or edited, and compare
 * the returned record and the tables behind it, such as stock, account, fiscal events and outbox.
 * Refused and failed edits must leave the snapshot unchanged. Several tests edit the same order
 * repeatedly, so their later steps depend on the state the earlier ones left. The last test covers
 * how the input itself is read from JSON.
 */
#include "core/pos/counter/order_edit.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/pos/staff/staff.hpp"
#include "tests/core/pos/counter/edit_fixture.hpp"

namespace tavolin::counter {
namespace {

class OrderEditTest : public testing::CounterEditFixture {
protected:
    // Leaves the part amounts, customer, discount and PIN unset, so a test adds only the fields it
    // is about.
    static EditOrderInput edit_of(std::string method, std::vector<NewOrderItemInput> items) {
        EditOrderInput in;
        in.payment_method = std::move(method);
        in.items = std::move(items);
        return in;
    }
    static std::vector<NewOrderItemInput> teas(std::int64_t qty) { return {line(1, "Çay", qty, 20)}; }
    Result<orders::OrderRecord> edit(std::int64_t id, const EditOrderInput& in) {
        return edit_counter_order(conn(), id, in, clock);
    }
    // For edits that must succeed. An error is recorded as a test failure and an empty record
    // comes back, so later checks do not read a missing result.
    orders::OrderRecord edited(std::int64_t id, const EditOrderInput& in) {
        auto out = edit(id, in);
        EXPECT_TRUE(out) << out.error().full();
        return out ? *out : orders::OrderRecord{};
    }
    std::int64_t tea(std::string method = "nakit", std::int64_t qty = 1) { return sold(sale(method, teas(qty))); }
};

TEST_F(OrderEditTest, RefusalsComeInTheirOrderAndWriteNothing) {
    const auto live = tea();
    const auto voided = tea();
    // Voided by SQL and not through a cancellation, so only the status changes and no stock or
    // outbox row is written.
    sql("UPDATE orders SET status = 'void' WHERE local_id = ?1", voided);
    const auto table = table_order();
    auto account_sale = sale("account", teas(1));
    account_sale.account_id = 7;
    const auto on_account = sold(account_sale);
    const std::string before = snapshot();

    // The amount covers the order's 20, which leaves the blank provider as the only thing wrong.
    // Spaces alone count as no provider.
    auto meal_part = edit_of("parcali", teas(1));
    meal_part.meal_card_amount = 20;
    meal_part.meal_card_provider = "  ";
    struct Case {
        const char* name;
        std::int64_t id;
        EditOrderInput input;
        std::string error;
    };
    // The cases with id 999 show the order of the checks: an empty list or a quantity of 0 is
    // refused before the order is looked up, and only valid lines get as far as not found. account
    // is refused even for an order that is already on an account, so an edit cannot keep it there.
    const std::vector<Case> cases = {
        {"a table order", table, edit_of("nakit", teas(2)),
         "yalniz tezgah (sira) siparisi duzenlenebilir: " + std::to_string(table)},
        {"no lines, unknown order", 999, edit_of("nakit", {}), "bos siparis kaydedilemez"},
        {"lines, unknown order", 999, edit_of("nakit", teas(1)), "siparis bulunamadi: 999"},
        {"account", live, edit_of("account", teas(1)), "gecersiz odeme yontemi: account"},
        {"account on an account order", on_account, edit_of("account", teas(1)), "gecersiz odeme yontemi: account"},
        {"unknown method", live, edit_of("Nakit", teas(1)), "gecersiz odeme yontemi: Nakit"},
        {"bad quantity before the order", 999, edit_of("nakit", teas(0)), "kalem adedi 1-9999 araliginda olmali: Çay"},
        {"a void order", voided, edit_of("nakit", teas(1)), "iptal edilmis siparis duzenlenemez"},
        {"a meal-card part without provider", live, meal_part, "yemek karti saglayicisi gerekli"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(edit(c.id, c.input)), c.error) << c.name;

    // An edit needs the cashier's right to void, even when it only changes a quantity.
    sql("UPDATE staff SET can_void = 0 WHERE id = ?1", cashier);
    EXPECT_EQ(err(edit(live, edit_of("nakit", teas(2)))),
              "Bu işlem için kasiyer izniniz kapalı (iade/iptal) — yönetici gerekli");
    sql("UPDATE staff SET can_void = NULL WHERE id = ?1", cashier);

    // One refunded cent blocks an edit, with the same message that a cancellation gives.
    sql("INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope) "
        "VALUES (?1, '2026-03-01', 'x', 1, 'nakit', 'partial')",
        on_account);
    EXPECT_EQ(err(edit(on_account, edit_of("nakit", teas(1)))),
              "İade uygulanmış sipariş iptal edilemez (önce iade kayıtları muhasebeyle çözülmeli)");
    sql("DELETE FROM refunds");
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T22:00:00+00:00'");
    EXPECT_EQ(err(edit(live, edit_of("nakit", teas(1)))),
              "Kapalı güne ait sipariş değiştirilemez — gerekiyorsa iade kullanın");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(OrderEditTest, TheDiscountRuleKeepsACouponOnlyOnAnUnchangedAmount) {
    // The campaign takes 300 kurus off, which is 3.00, and the coupon below takes 500, which is
    // 5.00. The amount found after an edit therefore tells which of the two was applied.
    sql("INSERT INTO campaigns (id, name, priority, rule_json) VALUES (9, 'Çay günü', 0, "
        "'{\"discount\":{\"kind\":\"amount\",\"value\":300}}')");
    auto coupon_sale = sale("kart", teas(2));
    coupon_sale.coupon = AppliedCoupon{5, "Kupon", 500};
    struct Case {
        const char* name;
        const char* before_edit;  // SQL run on the sold order (?1)
        std::int64_t qty;
        double applied;
        const char* type;
        std::optional<std::string> campaign;
    };
    // Two teas come to 40, and the stored subtotal is compared with that. 39.996 is 0.004 away and
    // keeps the coupon, while 39.995 is 0.005 away and loses it. A stored discount of 55 is cut to
    // 40, which leaves a total of 0.
    const std::vector<Case> cases = {
        {"same subtotal keeps the coupon", "", 2, 5, "coupon", "Kupon"},
        {"a coupon above the subtotal is cut to it", "UPDATE orders SET discount_applied = 55 WHERE local_id = ?1", 2,
         40, "coupon", "Kupon"},
        {"just under half a kurus apart still keeps it", "UPDATE orders SET subtotal = 39.996 WHERE local_id = ?1", 2,
         5, "coupon", "Kupon"},
        {"half a kurus apart runs the campaigns", "UPDATE orders SET subtotal = 39.995 WHERE local_id = ?1", 2, 3,
         "kampanya", "Çay günü"},
        {"another amount runs the campaigns", "", 3, 3, "kampanya", "Çay günü"},
    };
    for (const auto& c : cases) {
        // Each case sells its own order, because an edit may replace the coupon that the next case
        // has to start from.
        const auto id = sold(coupon_sale);
        // The campaign is active at the sale as well, so this makes sure that the coupon won there
        // before the edit is judged.
        ASSERT_EQ(value<std::string>("SELECT discount_type FROM orders WHERE local_id = ?1", id), "coupon");
        if (*c.before_edit) sql(c.before_edit, id);
        const auto out = edited(id, edit_of("kart", teas(c.qty)));
        EXPECT_DOUBLE_EQ(out.discount_applied, c.applied) << c.name;
        EXPECT_EQ(out.discount_type, c.type) << c.name;
        EXPECT_EQ(out.campaign_name, c.campaign) << c.name;
        EXPECT_DOUBLE_EQ(out.total, 20.0 * c.qty - c.applied) << c.name;
    }

    // A manual discount on a campaign order leaves no campaign behind.
    const auto campaign_order = tea("kart", 2);
    // The same sale without a coupon picks up the campaign by itself, which gives the manual
    // discount something to replace.
    ASSERT_EQ(value<std::string>("SELECT discount_type FROM orders WHERE local_id = ?1", campaign_order), "kampanya");
    auto manual = edit_of("kart", teas(2));
    manual.discount_type = "tutar";
    manual.discount_value = 4;
    const auto out = edited(campaign_order, manual);
    EXPECT_EQ(out.discount_type, "tutar");
    EXPECT_DOUBLE_EQ(out.discount_value, 4);
    EXPECT_DOUBLE_EQ(out.total, 36);
    EXPECT_EQ(out.campaign_id, std::nullopt);
    EXPECT_EQ(out.campaign_name, std::nullopt);
    // The lines hold their own shares of a campaign discount, and these have to be cleared
    // together with the campaign on the order.
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE campaign_discount_cents != 0 AND order_local_id = " +
                    std::to_string(campaign_order)),
              0);
}

// A discount above the cashier's limit needs a manager's PIN; the manager is kept on the order, and an edit within
// the limit later leaves that approver in place.
TEST_F(OrderEditTest, ADiscountAboveTheLimitNeedsAManagersPin) {
    auto boss_hash = staff::hash_pin("9999");
    ASSERT_TRUE(boss_hash);
    sql("INSERT INTO staff (name, pin_hash, role, is_active, created_at) VALUES ('Patron', ?1, 'yonetici', 1, 'x')",
        *boss_hash);
    // Read right after the insert, because the next insert on this connection would replace the
    // value.
    const auto boss = conn().last_insert_rowid();
    sql("UPDATE staff SET discount_max_pct = 10 WHERE id = ?1", cashier);
    const auto id = tea("kart", 2);
    const std::string before = snapshot();
    auto in = edit_of("kart", teas(2));
    in.discount_type = "yuzde";
    // 25 percent is above the cashier's limit of 10. Once approved it takes 10 off the 40 and
    // leaves 30. The later 5 percent takes off 2, leaves 38 and needs no PIN.
    in.discount_value = 25;
    EXPECT_EQ(err(edit(id, in)),
              "POS_ERR:DISCOUNT_LIMIT_EXCEEDED:İndirim limitiniz %10 — %25 için yönetici onayı gerekli");
    EXPECT_EQ(snapshot(), before);
    in.approver_pin = "9999";
    EXPECT_DOUBLE_EQ(edited(id, in).total, 30);
    EXPECT_EQ(value<std::int64_t>("SELECT approved_by_staff_id FROM orders WHERE local_id = ?1", id), boss);
    in.discount_value = 5;
    // This edit names no approver, so the manager found on the order afterwards can only be the
    // one kept from the edit before.
    in.approver_pin.reset();
    EXPECT_DOUBLE_EQ(edited(id, in).total, 38);
    EXPECT_EQ(value<std::int64_t>("SELECT approved_by_staff_id FROM orders WHERE local_id = ?1", id), boss);
}

TEST_F(OrderEditTest, CashRoundingAppliesToCashAloneAndASplitIsStoredAsItsMethod) {
    put("cash_rounding", "0.50");
    const auto id = tea();
    // 20.30 is 40.6 steps of 0.50, which rounds to 41 steps and 20.50 in cash. By card it stays
    // 20.30.
    const std::vector<NewOrderItemInput> kek = {line(std::nullopt, "Kek", 1, 20.30)};
    auto cash = edited(id, edit_of("nakit", kek));
    EXPECT_DOUBLE_EQ(cash.total, 20.50);
    EXPECT_EQ(cash.cash_amount, 20.50);
    auto card = edited(id, edit_of("kart", kek));
    EXPECT_DOUBLE_EQ(card.total, 20.30);
    EXPECT_EQ(card.card_amount, 20.30);
    // Moving from cash to card sets the old cash part to 0, so 20.50 does not stay beside the card
    // amount.
    EXPECT_EQ(card.cash_amount, 0.0);

    auto split = edit_of("parcali", kek);
    split.card_amount = 20.30;
    // A name made of spaces only is stored as no name at all.
    split.customer_name = "  ";
    auto one_part = edited(id, split);
    EXPECT_EQ(one_part.payment_method, "kart") << "a split with one part is stored as that part";
    EXPECT_EQ(one_part.customer_name, std::nullopt);

    // The two parts add up to the unrounded 20.30. The spaces around the provider and the customer
    // name are there to be trimmed.
    auto meal = edit_of("parcali", kek);
    meal.cash_amount = 10;
    meal.meal_card_amount = 10.30;
    meal.meal_card_provider = " Kartım ";
    meal.customer_name = " Ali ";
    auto two_parts = edited(id, meal);
    EXPECT_EQ(two_parts.payment_method, "parcali");
    EXPECT_EQ(two_parts.meal_card_amount, 10.30);
    EXPECT_EQ(two_parts.meal_card_provider, "Kartım");
    EXPECT_EQ(two_parts.customer_name, "Ali");
    EXPECT_EQ(two_parts.queue_no, 1) << "the queue place stays";
    EXPECT_EQ(two_parts.status, "sent");
}

TEST_F(OrderEditTest, AnAccountOrderGetsItsChargeBackOnce) {
    auto in = sale("account", teas(2));
    in.account_id = 7;
    const auto id = sold(in);
    EXPECT_DOUBLE_EQ(number("SELECT balance FROM ar_accounts WHERE local_id = 7"), 40);
    // The edit also halves the order to 20, but the credit is the 40 charged at the sale, so the
    // balance returns to 0 and not to 20.
    edited(id, edit_of("nakit", teas(1)));
    EXPECT_EQ(text("SELECT amount || ' ' || note FROM ar_transactions WHERE kind = 'credit'"),
              "40.0 sipariş düzenleme: cari→peşin (cari geri)");
    EXPECT_DOUBLE_EQ(number("SELECT balance FROM ar_accounts WHERE local_id = 7"), 0);
    // The order is a cash order by now, so there is no charge left to take back.
    edited(id, edit_of("kart", teas(1)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions WHERE kind = 'credit'"), 1);
}

TEST_F(OrderEditTest, TheStockFollowsTheNewLines) {
    const auto id = tea("nakit", 2);
    EXPECT_DOUBLE_EQ(number("SELECT qty_on_hand FROM stock_items"), 9.5);
    // Starting from 2 teas, the quantity grows, shrinks and grows again, and the stock has to
    // follow the latest edit alone: 3 teas leave 9.25, 1 leaves 9.75 and 5 leave 8.75. The
    // movements must add up to the same change as the stock on hand.
    for (const std::int64_t qty : {3, 1, 5}) {
        edited(id, edit_of("nakit", teas(qty)));
        EXPECT_DOUBLE_EQ(number("SELECT qty_on_hand FROM stock_items"), 10 - 0.25 * qty) << qty;
        EXPECT_DOUBLE_EQ(number("SELECT SUM(delta) FROM stock_movements"), -0.25 * qty) << qty;
    }
    // Simit takes no tea, so the whole amount comes back. The single remaining line shows that an
    // edit replaces the old lines and does not add to them.
    edited(id, edit_of("nakit", {line(2, "Simit", 1, 15)}));
    EXPECT_DOUBLE_EQ(number("SELECT qty_on_hand FROM stock_items"), 10);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE order_local_id = " + std::to_string(id)), 1);

    // No uid: the lines change and nothing moves.
    const auto bare = tea();
    sql("UPDATE orders SET uid = NULL WHERE local_id = ?1", bare);
    // Counted after the sale, whose own movement is already there. Going from 1 tea to 4 must add
    // none.
    const auto movements = count("SELECT COUNT(*) FROM stock_movements");
    const auto out = edited(bare, edit_of("nakit", teas(4)));
    EXPECT_EQ(out.items.size(), 1u);
    EXPECT_EQ(out.items[0].qty, 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements"), movements);
}

TEST_F(OrderEditTest, EachEditQueuesItsOwnUpdateAtTheNextRevision) {
    const auto id = tea("kart", 2);
    std::vector<NewOrderItemInput> lines = teas(1);
    // A line without a menu item, so its uid and menu_item_id are null in the payload. The
    // modifier adds 1.0 to the 12.5, which with one Çay makes a subtotal of 20 + 13.5 = 33.5,
    // while unit_price stays 12.5.
    NewOrderItemInput kek = line(std::nullopt, "Kek", 1, 12.5);
    kek.modifiers.push_back(orders::SelectedModifier{"Ekstra", 1.0, std::nullopt, std::nullopt, 1});
    kek.line_note = "ılık";
    lines.push_back(kek);
    auto in = edit_of("kart", lines);
    in.customer_name = " Ali ";
    edited(id, in);
    // The key is different for each edit, so it is read from the row and spliced into the expected
    // text.
    const std::string key = text("SELECT idempotency_key FROM sync_queue WHERE operation = 'order.update'");
    // Matching the whole text fixes the key order and the number format as well as the values.
    // Unlike a change of payment method, an edit sends the lines too.
    EXPECT_EQ(text("SELECT payload_json FROM sync_queue WHERE operation = 'order.update'"),
              R"({"card_amount":33.5,"cash_amount":0.0,"customer_name":"Ali","customer_note":null,)"
              R"("idempotency_key":")" +
                  key +
                  R"(","items":[{"business_id":1,"course":1,"line_note":null,"menu_item_id":1,"modifiers":[],)"
                  R"("name":"Çay","qty":1,"service_type":"dinein","station":"kitchen","uid":"uid-item-1",)"
                  R"("unit_price":20.0},{"business_id":1,"course":1,"line_note":"ılık","menu_item_id":null,)"
                  R"("modifiers":[{"id":null,"modifier_uid":null,"name":"Ekstra","price_delta":1.0,"qty":1}],)"
                  R"("name":"Kek","qty":1,"service_type":"dinein","station":"kitchen","uid":null,)"
                  R"("unit_price":12.5}],"meal_card_amount":null,"meal_card_provider":null,"order_local_id":)" +
                  std::to_string(id) + R"(,"payment_method":"kart","rev":1,"subtotal":33.5,"total":33.5})");

    edited(id, edit_of("nakit", teas(3)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.update'"), 2);
    // An update that reused the first key could be taken for a repeat of it, so the two rows need
    // different keys.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT idempotency_key) FROM sync_queue WHERE operation = 'order.update'"), 2);
    const auto second = payload("sync_queue WHERE operation = 'order.update' ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(second["rev"], 2);
    EXPECT_EQ(second["idempotency_key"],
              text("SELECT idempotency_key FROM sync_queue WHERE operation = 'order.update' ORDER BY id DESC LIMIT 1"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_events WHERE kind = 'sale_amend'"), 2);
    // The newest row belongs to the second edit, 3 x 20 = 60 in cash.
    const auto amend = payload("fiscal_events WHERE kind = 'sale_amend' ORDER BY rowid DESC LIMIT 1");
    EXPECT_EQ(amend["payment_method"], "nakit");
    EXPECT_EQ(amend["total"], 60.0);
    EXPECT_EQ(amend["staff_id"], cashier);
}

// A failure inside the transaction, at the fiscal event or at the outbox row, leaves everything as it was.
TEST_F(OrderEditTest, AFailingEventOrOutboxWriteUndoesTheWholeEdit) {
    // An account order, so that a credit is at stake besides the lines and the stock.
    auto in = sale("account", teas(2));
    in.account_id = 7;
    const auto id = sold(in);
    const std::string before = snapshot();
    // One point of failure at a time. Both triggers are called t, so the first must be dropped
    // before the second is created. The second round edits the same order and relies on the first
    // having been undone completely.
    for (const char* trigger :
         {"CREATE TRIGGER t BEFORE INSERT ON fiscal_events BEGIN SELECT RAISE(ABORT, 'disk dolu'); END",
          "CREATE TRIGGER t BEFORE INSERT ON sync_queue WHEN NEW.operation = 'order.update' "
          "BEGIN SELECT RAISE(ABORT, 'disk dolu'); END"}) {
        sql(trigger);
        const std::string e = err(edit(id, edit_of("kart", teas(5))));
        EXPECT_NE(e.find("disk dolu"), std::string::npos) << e;
        EXPECT_EQ(snapshot(), before) << trigger;
        sql("DROP TRIGGER t");
    }
}

TEST_F(OrderEditTest, TheInputReadsAsAnObjectOrAnArray) {
    // The key extra belongs to no field and must be ignored, not refused.
    auto object = json::parse_strict(
        R"({"payment_method":"kart","items":[{"name":"Çay","qty":2,"unit_price":20}],"customer_name":"Ali",)"
        R"("discount_type":"yuzde","discount_value":10,"approver_pin":"1234","extra":1})");
    ASSERT_TRUE(object);
    EditOrderInput a;
    ASSERT_TRUE(from_json_strict(*object, a));
    // Position gives the meaning here: customer name, method, four unset values, items, then
    // discount type, discount value and PIN. The nulls keep the later values in their places.
    auto array = json::parse_strict(
        R"(["Ali","kart",null,null,null,null,[{"name":"Çay","qty":2,"unit_price":20}],"yuzde",10,"1234"])");
    ASSERT_TRUE(array);
    EditOrderInput b;
    ASSERT_TRUE(from_json_strict(*array, b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.customer_name, "Ali");
    EXPECT_EQ(a.items.size(), 1u);
    EXPECT_EQ(a.approver_pin, "1234");

    // In turn: no payment method, no items, neither an object nor an array, and an amount given as
    // text, which is not converted to a number.
    for (const char* bad : {R"({"items":[]})", R"({"payment_method":"kart"})", R"("kart")",
                            R"({"payment_method":"kart","items":[],"cash_amount":"5"})"}) {
        auto v = json::parse_strict(bad);
        ASSERT_TRUE(v) << bad;
        EditOrderInput out;
        EXPECT_FALSE(from_json_strict(*v, out)) << bad;
    }
}

}  // namespace
}  // namespace tavolin::counter
