/*
 * Exercises two changes to a counter order that has already been sold: switching its payment
 * method and cancelling it. The tests sell through the fixture, apply the change, then read the
 * tables directly to see the order, its lines, the stock, the account balance, the audit row, the
 * fiscal event and the outbox row. Refusals and failed writes are checked by comparing a text
 * snapshot taken before and after. The order of the guards matters too, so some cases break two
 * rules at once and expect the earlier refusal.
 */
#include "core/pos/counter/order_changes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pos/counter/queue.hpp"
#include "core/util/json.hpp"
#include "tests/core/pos/counter/counter_fixture.hpp"

namespace tavolin::counter {
namespace {

// A cashier logged in; one Çay takes 0.25 of the tea stock (10 on hand); account 7 on credit.
class OrderChangesTest : public testing::CounterFixture {
protected:
    // The base setup runs first because the inserts need its database. Being logged in is just the
    // active_staff_id entry in meta, which tests delete to log the cashier out. Stock starts at
    // 10, so one Çay leaves 9.75.
    void SetUp() override {
        CounterFixture::SetUp();
        cashier = add_staff("Kasa");
        put("active_staff_id", std::to_string(cashier));
        sql("INSERT INTO stock_items (local_id, name, unit, qty_on_hand, updated_at) VALUES (1, 'Çay', 'kg', 10, 'x')");
        sql("INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at) VALUES (1, 1, 0.25, 'x')");
        sql("INSERT INTO ar_accounts (local_id, name, balance, created_at, updated_at, uid, deleted) "
            "VALUES (7, 'Ofis', 0, 'x', 'x', 'acc-7', 0)");
    }

    // Records a failed sale as a test failure and returns 0 instead of reading a missing result,
    // so the test can run on.
    std::int64_t sold(CreateOrderInput in) {
        auto out = sell(in);
        EXPECT_TRUE(out) << out.error().full();
        return out ? out->order.local_id : 0;
    }
    std::int64_t tea(std::string method = "nakit", std::int64_t qty = 1) {
        return sold(sale(std::move(method), {line(1, "Çay", qty, 20)}));
    }
    // An order of one Çay on a bill, written straight into the tables. Changing or cancelling it
    // must fail, because it is not a counter order.
    std::int64_t table_order() {
        const auto id = add_order(bill, 20, 20);
        add_line(id, 1, 1, 20, 20);
        return id;
    }
    // A failed query and an empty value both come back as empty text, so a check that expects a
    // real value still fails.
    std::string text(std::string_view q) {
        auto v = conn().query_value<std::string>(q);
        return v && *v ? **v : "";
    }
    // Turns a result into one comparable string: ok on success, the full error text otherwise.
    std::string err(const Result<orders::OrderRecord>& r) { return r ? std::string("ok") : r.error().full(); }

    Result<orders::OrderRecord> change(std::int64_t id, std::string_view method) {
        return change_payment_method(conn(), id, method, clock);
    }
    Result<orders::OrderRecord> cancel(std::int64_t id, std::optional<std::string> reason = std::nullopt,
                                       std::optional<std::string> pin = std::nullopt) {
        return cancel_counter_order(conn(), {id, std::move(reason), std::move(pin)}, clock);
    }

    // What a refusal must leave alone.
    std::string snapshot() {
        // In SQL, joining text with NULL gives NULL, and group_concat skips NULL rows. The
        // COALESCE calls therefore keep an order or line without a payment part visible. Take the
        // snapshot only when there is at least one order, line, stock item and account, since
        // group_concat over no rows would turn the whole string into NULL.
        return text(
            "SELECT (SELECT group_concat(local_id || status || COALESCE(payment_method, '-') || total || '/' || "
            "COALESCE(cash_amount, '-') || '/' || COALESCE(card_amount, '-') || '/' || updated_rev, ',') FROM orders) "
            "|| '|' || (SELECT group_concat(status || COALESCE(pay_method, '-'), ',') FROM order_items) || '|' || "
            "(SELECT COUNT(*) || ':' || COALESCE(SUM(delta), 0) FROM stock_movements) || '|' || "
            "(SELECT group_concat(qty_on_hand, ',') FROM stock_items) || '|' || "
            "(SELECT group_concat(balance, ',') FROM ar_accounts) || '|' || (SELECT COUNT(*) FROM ar_transactions) || "
            "'|' || (SELECT COUNT(*) FROM fiscal_events) || '|' || (SELECT COUNT(*) FROM sync_queue) || '|' || "
            "(SELECT COUNT(*) FROM pos_audit_log)");
    }
    // Returns -1 when the query yields no value, so a failure cannot be mistaken for a true count
    // of zero.
    std::int64_t outbox(std::string_view operation, std::int64_t id) {
        auto v = conn().query_value<std::int64_t>(
            "SELECT COUNT(*) FROM sync_queue WHERE operation = ?1 AND entity_local_id = ?2", operation, id);
        return v && *v ? **v : -1;
    }
    // The highest id is the newest row, so after several changes this reads the latest payload.
    // Without such a row the text null is parsed, which gives a JSON null.
    nlohmann::json last_payload(std::string_view operation) {
        auto v = conn().query_value<std::string>(
            "SELECT payload_json FROM sync_queue WHERE operation = ?1 ORDER BY id DESC LIMIT 1", operation);
        auto parsed = json::parse_strict(v && *v ? **v : "null");
        return parsed ? *parsed : nlohmann::json();
    }
    // nlohmann::json keeps object keys sorted by default, so the names come out alphabetically
    // however they were inserted. A space follows each one, the last included.
    static std::string keys(const nlohmann::json& object) {
        std::string out;
        for (const auto& [key, _] : object.items()) out += key + " ";
        return out;
    }

    // Lists the queue for the day the fixture's sales fall on. A failed listing is recorded and
    // then treated as an empty queue.
    std::vector<std::int64_t> listed_ids() {
        std::vector<std::int64_t> ids;
        auto entries = list_queue(conn(), "2026-03-01");
        EXPECT_TRUE(entries);
        for (const auto& e : entries.value_or(std::vector<QueueEntry>{})) ids.push_back(e.order_local_id);
        return ids;
    }

    // Filled in by SetUp. Tests use it to change this cashier's rights and to check the staff_id
    // written to the audit log and the events.
    std::int64_t cashier = 0;
};

TEST_F(OrderChangesTest, AMethodChangeIsRefusedInItsOrderAndWritesNothing) {
    // One order for each state: live can still be changed, voided is cancelled and the last one is
    // not a counter order. The snapshot comes after the cancellation, whose own writes would
    // otherwise show up as a difference.
    const auto live = tea();
    const auto voided = tea();
    ASSERT_EQ(err(cancel(voided)), "ok");
    const auto table = table_order();
    const std::string before = snapshot();

    sql("DELETE FROM meta WHERE key = 'active_staff_id'");
    EXPECT_EQ(err(change(live, "meal_card")), "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)")
        << "the login comes before the method";
    put("active_staff_id", std::to_string(cashier));
    // Methods are matched exactly, so Kart fails where kart passes. account is refused as a new
    // method even though a sale may use it.
    for (const char* bad : {"meal_card", "account", "Kart", ""}) {
        EXPECT_EQ(err(change(live, bad)), std::string("gecersiz odeme yontemi: ") + bad);
    }
    // A cancelled order, a table order and an unknown id share one message that differs only in
    // the id.
    for (const std::int64_t id : {voided, table, std::int64_t{999}}) {
        EXPECT_EQ(err(change(id, "kart")), "tezgah siparisi bulunamadi veya zaten iptal: " + std::to_string(id));
    }
    // The 0 withdraws the cashier's right to void, which a method change needs as well. NULL is
    // put back so that later refusals cannot come from it.
    sql("UPDATE staff SET can_void = 0 WHERE id = ?1", cashier);
    EXPECT_EQ(err(change(live, "kart")), "Bu işlem için kasiyer izniniz kapalı (iade/iptal) — yönetici gerekli");
    sql("UPDATE staff SET can_void = NULL WHERE id = ?1", cashier);
    EXPECT_EQ(snapshot(), before);

    // The closed-day guard comes before the row is read: a void order of a closed day gets the day's refusal.
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T22:00:00+00:00'");
    // Both orders now belong to a closed day while a new day is open, so an open session alone
    // must not let the change through.
    sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (2, '2026-03-02T06:00:00+00:00')");
    for (const std::int64_t id : {live, voided}) {
        EXPECT_EQ(err(change(id, "kart")), "Kapalı güne ait sipariş değiştirilemez — gerekiyorsa iade kullanın");
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(OrderChangesTest, ASplitOrderSwitchedToCardCarriesTheWholeTotalOnCard) {
    auto in = sale("parcali", {line(1, "Çay", 2, 20), line(2, "Simit", 2, 15)});
    // 30 in cash, 20 by card and 20 by meal card add up to the 70 of the lines, 2 x 20 + 2 x 15.
    in.cash_amount = 30;
    in.card_amount = 20;
    in.meal_card_amount = 20;
    in.meal_card_provider = "Kartım";
    const auto id = sold(in);
    // Marks the lines as paid in cash by hand, so that the check below can show the method change
    // clearing pay_method.
    sql("UPDATE order_items SET pay_method = 'nakit' WHERE order_local_id = ?1", id);
    ASSERT_EQ(text("SELECT payment_method FROM orders"), "parcali");

    auto changed = change(id, "kart");
    ASSERT_TRUE(changed) << changed.error().full();
    EXPECT_EQ(changed->payment_method, "kart");
    // The unused cash part is stored as 0, while the meal-card amount and provider are cleared to
    // null. The payload further down keeps the same difference.
    EXPECT_EQ(changed->cash_amount, 0.0);
    EXPECT_EQ(changed->card_amount, 70.0);
    EXPECT_EQ(changed->total, 70.0);
    EXPECT_FALSE(changed->meal_card_amount);
    EXPECT_FALSE(changed->meal_card_provider);
    for (const auto& item : changed->items) EXPECT_FALSE(item.pay_method) << item.name_snapshot;
    EXPECT_EQ(count("SELECT updated_rev FROM orders"), 1);
    EXPECT_EQ(text("SELECT action || '|' || ref || '|' || entity_id || '|' || old_value || '|' || new_value || '|' || "
                   "COALESCE(reason, '-') || '|' || COALESCE(approved_by, '-') || '|' || staff_id FROM pos_audit_log"),
              "change_payment_method|POS-0001|" + std::to_string(id) + "|parcali|kart|-|-|" + std::to_string(cashier));

    const auto update = last_payload("order.update");
    // The full key list pins the shape of the update. There is no items key, since a change of
    // method leaves the lines as they are.
    EXPECT_EQ(keys(update),
              "card_amount cash_amount customer_name customer_note idempotency_key meal_card_amount meal_card_provider "
              "order_local_id payment_method rev subtotal total ");
    EXPECT_EQ(update["card_amount"], 70.0);
    EXPECT_EQ(update["cash_amount"], 0.0);
    EXPECT_TRUE(update["meal_card_amount"].is_null());
    EXPECT_TRUE(update["meal_card_provider"].is_null());
    EXPECT_EQ(update["payment_method"], "kart");
    EXPECT_EQ(update["rev"], 1);
    EXPECT_EQ(update["order_local_id"], id);
    // The key inside the payload has to equal the key column of the same row.
    EXPECT_EQ(update["idempotency_key"], text("SELECT idempotency_key FROM sync_queue WHERE operation = "
                                              "'order.update'"));
    // Compared as text because a parsed 70 and 70.0 are equal as numbers, and the stored JSON has
    // to keep the decimal part.
    const std::string raw = text("SELECT payload_json FROM sync_queue WHERE operation = 'order.update'");
    EXPECT_TRUE(raw.starts_with(R"({"card_amount":70.0,"cash_amount":0.0,)")) << raw;

    auto amend = json::parse_strict(text("SELECT payload_json FROM fiscal_events WHERE kind = 'sale_amend'"));
    ASSERT_TRUE(amend);
    EXPECT_EQ(keys(*amend), "amended_at discount_applied kind order_local_id payment_method staff_id subtotal total ");
    EXPECT_EQ((*amend)["payment_method"], "kart");
    EXPECT_EQ((*amend)["total"], 70.0);
    EXPECT_EQ((*amend)["staff_id"], cashier);
    // The change took its time from the same fixture clock, so the stamp can be compared exactly.
    EXPECT_EQ((*amend)["amended_at"], format_rfc3339(clock.now()));
}

// A cash sale is rounded to the cash step; the rounding goes with the cash and comes back with it.
TEST_F(OrderChangesTest, TheTotalIsChargedAgainWithTheCashRoundingOfTheNewMethod) {
    put("cash_rounding", "0.5");
    // 37.40 is 74.8 steps of 0.5, which rounds to 75 steps and so to 37.50 in cash.
    const auto id = sold(sale("nakit", {line(std::nullopt, "Su", 1, 37.40)}));
    ASSERT_EQ(text("SELECT CAST(total AS TEXT) FROM orders"), "37.5");
    struct Step {
        const char* method;
        // The method the order ends up with. It differs from the one asked for only in the last
        // step: parcali without part amounts is stored as nakit, yet its total stays at the
        // unrounded 37.40.
        const char* stored;
        double total;
        double cash;
        double card;
    };
    const Step steps[] = {
        {"kart", "kart", 37.40, 0, 37.40},
        {"kart", "kart", 37.40, 0, 37.40},  // the same method again still counts as a change
        {"nakit", "nakit", 37.50, 37.50, 0},
        {"parcali", "nakit", 37.40, 37.40, 0},
    };
    // A fresh sale is at revision 0. Each step must add exactly one revision, one outbox row, one
    // audit row and one sale_amend event, so a single counter serves for all of them.
    std::int64_t rev = 0;
    for (const Step& s : steps) {
        auto changed = change(id, s.method);
        ASSERT_TRUE(changed) << s.method << ": " << changed.error().full();
        ++rev;
        EXPECT_EQ(changed->payment_method, s.stored) << s.method;
        EXPECT_DOUBLE_EQ(changed->total, s.total) << s.method;
        // A missing amount becomes -1, which matches no step, so an absent value cannot pass for
        // the expected 0.
        EXPECT_DOUBLE_EQ(changed->cash_amount.value_or(-1), s.cash) << s.method;
        EXPECT_DOUBLE_EQ(changed->card_amount.value_or(-1), s.card) << s.method;
        EXPECT_EQ(count("SELECT updated_rev FROM orders"), rev);
        EXPECT_EQ(last_payload("order.update")["rev"], rev);
        EXPECT_EQ(outbox("order.update", id), rev);
        EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log WHERE action = 'change_payment_method'"), rev);
        EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_events WHERE kind = 'sale_amend'"), rev);
    }
    EXPECT_EQ(text("SELECT new_value FROM pos_audit_log ORDER BY local_id DESC LIMIT 1"), "parcali")
        << "the audit keeps the method asked for";
}

TEST_F(OrderChangesTest, AnAccountChargeIsTakenBackOnce) {
    auto in = sale("account", {line(1, "Çay", 2, 20)});
    in.account_id = 7;
    const auto id = sold(in);
    ASSERT_EQ(text("SELECT CAST(balance AS TEXT) FROM ar_accounts"), "40.0");
    // Leaving the account credits the full 40. The next change starts from a cash order and must
    // add no credit, since a second one would push the balance to -40.
    ASSERT_TRUE(change(id, "nakit"));
    EXPECT_EQ(text("SELECT kind || ' ' || amount || ' ' || note FROM ar_transactions WHERE kind = 'credit'"),
              "credit 40.0 cari→peşin ödeme yöntemi değişimi (cari geri)");
    EXPECT_EQ(text("SELECT CAST(balance AS TEXT) FROM ar_accounts"), "0.0");
    ASSERT_TRUE(change(id, "kart"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions WHERE kind = 'credit'"), 1);
    EXPECT_EQ(text("SELECT CAST(balance AS TEXT) FROM ar_accounts"), "0.0");
}

TEST_F(OrderChangesTest, AFailingOutboxWriteUndoesTheWholeMethodChange) {
    auto in = sale("account", {line(1, "Çay", 2, 20)});
    in.account_id = 7;
    const auto id = sold(in);
    const std::string before = snapshot();
    // The trigger fails only the outbox insert, and SQLite's ABORT undoes just that statement.
    // Anything written earlier in the change can disappear only if the whole transaction is rolled
    // back.
    sql("CREATE TRIGGER no_update BEFORE INSERT ON sync_queue WHEN NEW.operation = 'order.update' "
        "BEGIN SELECT RAISE(ABORT, 'disk dolu'); END");
    auto r = change(id, "kart");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().full().find("disk dolu"), std::string::npos);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(OrderChangesTest, ACancellationReasonIsOneOfTheListOrNone) {
    const std::string allowed = "(izinli: yanlis_giris, musteri_vazgecti, stok_yok, hazirlandi_zayi, diger)";
    const auto id = tea();
    const std::string before = snapshot();
    // An empty string counts as a wrong reason and not as none. The match is exact in case, so
    // diger passes and Diger does not.
    EXPECT_EQ(err(cancel(id, std::string(""))), "gecersiz gerekce: '' " + allowed);
    EXPECT_EQ(err(cancel(id, std::string("Diger"))), "gecersiz gerekce: 'Diger' " + allowed);
    EXPECT_EQ(snapshot(), before);
    sql("DELETE FROM meta WHERE key = 'active_staff_id'");
    EXPECT_EQ(err(cancel(id, std::string("Diger"))), "gecersiz gerekce: 'Diger' " + allowed)
        << "the reason comes before the login";
    EXPECT_EQ(err(cancel(id)), "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)");
    put("active_staff_id", std::to_string(cashier));

    EXPECT_EQ(err(cancel(id, std::string("diger"))), "ok");
    EXPECT_EQ(text("SELECT void_reason FROM orders WHERE local_id = " + std::to_string(id)), "diger");
    const auto none = tea();
    auto voided = cancel(none);
    ASSERT_TRUE(voided) << voided.error().full();
    EXPECT_EQ(voided->status, "void");
    // Only the order cancelled without a reason matches, because the one before it holds diger.
    // The count therefore also shows that no reason is stored as NULL.
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE void_reason IS NULL AND status = 'void'"), 1);
}

TEST_F(OrderChangesTest, OnlyALiveCounterOrderCanBeCancelled) {
    const auto id = tea();
    ASSERT_EQ(err(cancel(id)), "ok");
    const auto table = table_order();
    const std::string before = snapshot();
    // Cancelling twice fails just like a table order or an unknown id, so a repeated request
    // cannot return the stock or the account charge a second time.
    for (const std::int64_t missing : {id, table, std::int64_t{999}}) {
        EXPECT_EQ(err(cancel(missing)), "iptal edilebilir tezgah siparisi bulunamadi: " + std::to_string(missing));
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(OrderChangesTest, RefundedAndClosedDayOrdersAreRefusedWithNothingWritten) {
    const auto refunded = tea();
    // A partial refund of a single cent is enough to block the cancellation of the whole order.
    sql("INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope) "
        "VALUES (?1, '2026-03-01', 'x', 1, 'nakit', 'partial')",
        refunded);
    // Sold without a refund, so that the closed day is the only reason left to refuse it.
    const auto old = tea();
    const std::string before = snapshot();
    EXPECT_EQ(err(cancel(refunded)),
              "İade uygulanmış sipariş iptal edilemez (önce iade kayıtları muhasebeyle çözülmeli)");
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T22:00:00+00:00'");
    EXPECT_EQ(err(cancel(old)), "Kapalı güne ait sipariş değiştirilemez — gerekiyorsa iade kullanın");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(OrderChangesTest, StockComesBackUnlessThePreparedGoodsWereWasted) {
    struct Case {
        std::optional<std::string> reason;
        bool has_uid;
        const char* movements;
        const char* on_hand;
    };
    // Two Çay take 2 x 0.25 = 0.5 from the stock. Cancelling gives it back, but hazirlandi_zayi
    // books it out again as waste: 10 - 0.5 + 0.5 - 0.5 = 9.5. An order without a uid is cancelled
    // with no new movement, so its 0.5 stays deducted.
    const Case cases[] = {
        {"hazirlandi_zayi", true, "sale -0.5, void 0.5, waste -0.5", "9.5"},
        {"stok_yok", true, "sale -0.5, void 0.5", "10.0"},
        {std::nullopt, true, "sale -0.5, void 0.5", "10.0"},
        {"yanlis_giris", false, "sale -0.5", "9.5"},
    };
    for (const Case& c : cases) {
        // Every case starts from the same stock, otherwise the movements and the amount on hand
        // would carry over from the one before.
        sql("DELETE FROM stock_movements");
        sql("UPDATE stock_items SET qty_on_hand = 10");
        const auto id = tea("nakit", 2);
        const std::string uid = text("SELECT uid FROM orders WHERE local_id = " + std::to_string(id));
        if (!c.has_uid) sql("UPDATE orders SET uid = NULL WHERE local_id = ?1", id);
        ASSERT_EQ(err(cancel(id, c.reason)), "ok") << c.reason.value_or("none");
        // The inner query sorts the rows, so the joined text shows the movements in the order they
        // were written.
        EXPECT_EQ(text("SELECT group_concat(reason || ' ' || delta, ', ') FROM (SELECT reason, delta FROM "
                       "stock_movements ORDER BY local_id)"),
                  c.movements)
            << c.reason.value_or("none");
        EXPECT_EQ(text("SELECT CAST(qty_on_hand AS TEXT) FROM stock_items"), c.on_hand) << c.reason.value_or("none");
        // DISTINCT folds equal line statuses into one, so void|void holds only if no line kept
        // another status.
        EXPECT_EQ(text("SELECT o.status || '|' || group_concat(DISTINCT i.status) FROM orders o JOIN order_items i ON "
                       "i.order_local_id = o.local_id WHERE o.local_id = " +
                       std::to_string(id)),
                  "void|void");
    }
}

TEST_F(OrderChangesTest, ACancellationTakesBackTheAccountChargeAndWritesItsEventAndStatusRow) {
    auto in = sale("account", {line(1, "Çay", 2, 20)});
    in.account_id = 7;
    const auto id = sold(in);
    // A second order, paid by card, shows that the cancellation takes only its own order off the
    // queue list.
    const auto cash = tea("kart");
    ASSERT_EQ(listed_ids().size(), 2u);
    ASSERT_EQ(err(cancel(id, std::string("musteri_vazgecti"))), "ok");
    EXPECT_EQ(text("SELECT amount || ' ' || note FROM ar_transactions WHERE kind = 'credit'"),
              "40.0 tezgah satış iptali (cari geri)");
    EXPECT_EQ(text("SELECT CAST(balance AS TEXT) FROM ar_accounts"), "0.0");

    auto event = json::parse_strict(text("SELECT payload_json FROM fiscal_events WHERE kind = 'void_sale'"));
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["source"], "counter");
    EXPECT_EQ((*event)["reason"], "musteri_vazgecti");
    EXPECT_EQ((*event)["order_local_id"], id);
    EXPECT_EQ((*event)["total"], 40.0);
    EXPECT_EQ((*event)["payment_method"], "account");
    EXPECT_EQ((*event)["staff_id"], cashier);
    const std::string key = text("SELECT idempotency_key FROM sync_queue WHERE operation = 'order.status'");
    // Matched as whole text, so an extra key or another key order would fail. The payload
    // announces queue_status void although the column in orders is left alone, as the next check
    // shows.
    EXPECT_EQ(text("SELECT payload_json FROM sync_queue WHERE operation = 'order.status'"),
              R"({"idempotency_key":")" + key + R"(","order_local_id":)" + std::to_string(id) +
                  R"(,"queue_status":"void","status":"void"})");
    EXPECT_EQ(text("SELECT queue_status FROM orders WHERE local_id = " + std::to_string(id)), "beklemede")
        << "the column keeps its last queue status";
    EXPECT_EQ(listed_ids(), std::vector<std::int64_t>{cash}) << "the order left the queue";

    ASSERT_EQ(err(cancel(cash)), "ok");
    // The two rows are the first order's charge and the credit that took it back.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions"), 2) << "a card sale touches no account";
}

TEST_F(OrderChangesTest, AboveTheVoidThresholdAManagerMustApprove) {
    // One amount exactly at the later threshold of 100, one just above it and one far above it.
    const auto small = sold(sale("kart", {line(std::nullopt, "Tabak", 1, 100.00)}));
    const auto large = sold(sale("kart", {line(std::nullopt, "Tabak", 1, 100.01)}));
    const auto big = sold(sale("kart", {line(std::nullopt, "Tabak", 1, 500)}));
    const auto alerts = [&] { return count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'pos.audit_alert'"); };

    // Zero switches the threshold off, so even an order of 500 is cancelled without approval or
    // alert.
    put("void_alert_threshold", "0");
    ASSERT_EQ(err(cancel(big)), "ok") << "threshold 0: no approval";
    EXPECT_EQ(alerts(), 0) << "threshold 0: no alert";

    // The two rules part at the threshold itself: the alert starts at 100.00, approval only above
    // it. The small order is cancelled and raises an alert, while the one of 100.01 is refused
    // without a PIN.
    put("void_alert_threshold", "100");
    const std::string before = snapshot();
    EXPECT_EQ(err(cancel(large)), "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli");
    EXPECT_EQ(snapshot(), before);
    ASSERT_EQ(err(cancel(small, std::string("hazirlandi_zayi"))), "ok") << "at the threshold: no approval";
    EXPECT_EQ(alerts(), 1);
    const auto alert = last_payload("pos.audit_alert");
    // The reason hazirlandi_zayi makes this alert a waste. The cancellation without a reason
    // further down raises one of kind void.
    EXPECT_EQ(alert["kind"], "waste");
    EXPECT_EQ(alert["amount"], 100.0);
    EXPECT_EQ(alert["ref"], text("SELECT local_order_ref FROM orders WHERE local_id = " + std::to_string(small)));

    // With no staff at all nobody can approve, and nobody has to.
    sql("DELETE FROM meta WHERE key = 'active_staff_id'");
    // With the staff table empty the login guard no longer refuses either, although
    // active_staff_id is gone.
    sql("DELETE FROM staff");
    ASSERT_EQ(err(cancel(large)), "ok");
    EXPECT_EQ(last_payload("pos.audit_alert")["kind"], "void");
    EXPECT_EQ(alerts(), 2);
}

TEST_F(OrderChangesTest, AFailingOutboxWriteUndoesTheWholeCancellation) {
    auto in = sale("account", {line(1, "Çay", 2, 20)});
    in.account_id = 7;
    const auto id = sold(in);
    put("void_alert_threshold", "40");  // reached: an alert, but no approval
    const std::string before = snapshot();
    sql("CREATE TRIGGER no_status BEFORE INSERT ON sync_queue WHEN NEW.operation = 'order.status' "
        "BEGIN SELECT RAISE(ABORT, 'disk dolu'); END");
    // This reason on an account order at the threshold touches the most tables: status, stock back
    // and out again, credit, event and alert. All of it has to be undone when the status row
    // cannot be written.
    auto r = cancel(id, std::string("hazirlandi_zayi"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().full().find("disk dolu"), std::string::npos);
    EXPECT_EQ(snapshot(), before) << "no void, no stock, no credit, no event, no alert";
    sql("DROP TRIGGER no_status");
    EXPECT_EQ(err(cancel(id, std::string("hazirlandi_zayi"))), "ok") << "a retry goes through";
}

}  // namespace
}  // namespace tavolin::counter
