/*
 * Checks what happens to money, stock, fiscal events and the sync outbox when a line of an
 * existing order is lowered, voided or moved to another bill. The fixture sends one table order on
 * an open bill, and the tests drive it through amend and move, then compare the returned records
 * with what the database holds. Table orders and pay-later counter orders are treated apart, since
 * the first rewrite their stored creation row while the second add update or status rows and
 * fiscal events. Refusals and failed writes are checked by comparing snapshots taken before and
 * after.
 */
#include "core/pos/counter/line_changes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/pos/bills/send_order.hpp"
#include "core/pos/closing/close.hpp"
#include "core/pos/counter/pay_later.hpp"
#include "core/pos/refunds/refund.hpp"
#include "core/util/money.hpp"
#include "tests/core/pos/counter/edit_fixture.hpp"

namespace tavolin::counter {
namespace {

using std::to_string;

// Table 3's bill holds one order: line A, 3 Köfte at 100 (0.1 of the mince each), and line B, 1 Çay at 20, sent
// as the bill screen sends them, so the order has its uid and its stored "order.create" row. Table 5 has a bill
// of its own.
class LineChangesTest : public testing::CounterEditFixture {
protected:
    void SetUp() override {
        CounterEditFixture::SetUp();
        add_menu_item(3, "Köfte", 100);
        sql("INSERT INTO stock_items (local_id, name, unit, qty_on_hand, updated_at) VALUES (2, 'Kıyma', 'kg', 10, "
            "'x')");
        sql("INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at) VALUES (3, 2, 0.1, 'x')");
        // The bill now stands at 3 x 100 + 20 = 320, the figure the later totals start from. Köfte
        // is sent first, so it is items[0] of the order wherever a test reads the items by
        // position.
        order = table_send(bill, {line(3, "Köfte", 3, 100), line(1, "Çay", 1, 20)});
        a = first_line(order, "Köfte");
        b = first_line(order, "Çay");
        // Table 5 comes from the parent's SetUp, so this session can be opened only after that has
        // run.
        target = add_session(5);
    }

    // Sends through the production path instead of inserting rows, so that bill total, stock
    // movements, uid and outbox row agree with each other. A failure is recorded and gives 0.
    std::int64_t table_send(std::int64_t session, std::vector<NewOrderItemInput> items) {
        bills::SendOrderInput in;
        in.session_id = session;
        in.items = std::move(items);
        auto sent = bills::record_table_order(conn(), in, std::nullopt, std::nullopt, now);
        EXPECT_TRUE(sent) << sent.error().full();
        return sent ? sent->order.local_id : 0;
    }
    // Finds a line by the name stored on it, within one order. There is no ORDER BY, so a name
    // should occur once per order; no match gives 0.
    std::int64_t first_line(std::int64_t order_id, std::string_view name) {
        auto v = conn().query_value<std::int64_t>(
            "SELECT local_id FROM order_items WHERE order_local_id = ?1 AND name_snapshot = ?2", order_id, name);
        return v && *v ? **v : 0;
    }
    // The default reason is one of the accepted codes, so tests that are not about the reason can
    // leave it out. The quantity is the new quantity of the line, not the number taken off.
    Result<ChangedOrder> amend(std::int64_t order_id, std::int64_t item, std::int64_t qty,
                               std::string reason = "yanlis_giris") {
        return amend_order_item(conn(), {order_id, item, qty, std::move(reason)}, clock);
    }
    // Takes whole lines by id; there is no quantity, so a line cannot be split by a move.
    Result<MovedItems> move(std::int64_t from, std::vector<std::int64_t> items, std::int64_t to) {
        return move_order_items(conn(), {from, std::move(items), to}, clock);
    }
    // The parameter hides the inherited method of the same name, hence this->. Taking a
    // std::string lets callers pass concatenated SQL directly.
    std::string q(const std::string& text) { return this->text(text); }
    double stock_of(std::int64_t item) {
        return number("SELECT qty_on_hand FROM stock_items WHERE local_id = " + to_string(item));
    }
    // The net stock use booked under an order's uid, per stock item ("item:delta,...").
    std::string stock_use(std::int64_t order_id) {
        // Consumption is negative and a return positive, so an item that was fully given back
        // stays listed as "2:0.0". Rounding to 4 places hides binary noise in sums such as 0.3 -
        // 0.1. An order without a uid matches no movement, because a comparison with NULL is not
        // true, and gives "".
        return q(
            "SELECT group_concat(stock_item_id || ':' || round(total, 4), ',') FROM (SELECT stock_item_id, "
            "SUM(delta) AS total FROM stock_movements WHERE ref_order_uid = (SELECT uid FROM orders WHERE "
            "local_id = " +
            to_string(order_id) + ") GROUP BY stock_item_id ORDER BY stock_item_id)");
    }
    // The pay mode is a stored setting and stays in force for later sales in the same test until
    // another value is put.
    std::int64_t pay_later_sale(CreateOrderInput in) {
        put("counter_pay_mode", "pay_later");
        return sold(in);
    }

    std::int64_t order = 0;
    std::int64_t a = 0;
    std::int64_t b = 0;
    std::int64_t target = 0;
};

// Each case breaks one rule and leaves the rest of the request valid, so the message names the
// rule that stopped it. The snapshot at the end covers the whole series of refusals.
TEST_F(LineChangesTest, AnAmendmentIsRefusedBeforeAnythingIsWritten) {
    // A second order on the same bill supplies two things: an order to which line A does not
    // belong, and a line that can be voided.
    const auto other = table_send(bill, {line(1, "Çay", 2, 20)});
    const auto voided_line = first_line(other, "Çay");
    // The status is written directly, so the order itself stays live and the amendment gets as far
    // as the check on the line.
    sql("UPDATE order_items SET status = 'void' WHERE local_id = ?1", voided_line);
    const std::string before = snapshot();
    struct Case {
        const char* name;
        std::int64_t order_id;
        std::int64_t item;
        std::int64_t qty;
        std::string reason;
        std::string error;
    };
    // Lowering is the one direction allowed: from 3, both 3 and 4 are refused, each with its own
    // message. Reason codes are compared with case, so "Diger" fails where "diger" passes.
    const std::vector<Case> cases = {
        {"same quantity", order, a, 3, "yanlis_giris", "adet değişmedi"},
        {"raised", order, a, 4, "yanlis_giris",
         "adet artırılamaz (mutfağa fiş gitmez) — ek adet için yeni sipariş gönderin"},
        {"reason in another case", order, a, 2, "Diger",
         "gecersiz gerekce: 'Diger' (izinli: yanlis_giris, musteri_vazgecti, stok_yok, hazirlandi_zayi, diger)"},
        {"negative", order, a, -1, "diger", "adet negatif olamaz"},
        {"missing order", 999, a, 1, "diger", "siparis bulunamadi: 999"},
        {"another order's line", other, a, 1, "diger", "kalem bu siparise ait degil: " + to_string(a)},
        {"void line", other, voided_line, 0, "diger", "kalem zaten iptal edilmis"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(amend(c.order_id, c.item, c.qty, c.reason)), c.error) << c.name;

    // From here the request itself is valid and the surroundings are not: permission, login, then
    // the state of the bill. Each is put back before the next is tried, so that two refusals
    // cannot overlap.
    sql("UPDATE staff SET can_void = 0 WHERE id = ?1", cashier);
    EXPECT_EQ(err(amend(order, a, 2)), "Bu işlem için kasiyer izniniz kapalı (iade/iptal) — yönetici gerekli");
    sql("UPDATE staff SET can_void = NULL WHERE id = ?1", cashier);
    put("active_staff_id", "");
    EXPECT_EQ(err(amend(order, a, 2)), "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)");
    put("active_staff_id", to_string(cashier));
    sql("UPDATE sessions SET status = 'closed' WHERE local_id = ?1", bill);
    EXPECT_EQ(err(amend(order, a, 2)), "Kapatılmış adisyonun siparişi düzeltilemez — gerekiyorsa iade kullanın");
    // The bill has to be reopened before the comparison, since the snapshot includes the status of
    // each session.
    sql("UPDATE sessions SET status = 'open' WHERE local_id = ?1", bill);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(LineChangesTest, TheBillMayNotFallBelowWhatWasAlreadyCollected) {
    ASSERT_DOUBLE_EQ(number("SELECT total FROM sessions WHERE local_id = " + to_string(bill)), 320);
    // Two part payments, 300 and 20, make up the full 320, so any reduction of the bill goes below
    // what was collected. Two methods show that the limit is the sum over payments.
    sql("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) VALUES "
        "(?1, 'nakit', 300, 'x', '2026-03-01'), (?1, 'kart', 20, 'x', '2026-03-01')",
        bill);
    const std::string before = snapshot();
    // Lowering Köfte from 3 to 2 would leave 220 on the bill, 100 less than the 320 collected.
    EXPECT_EQ(err(amend(order, a, 2)),
              "bu kalemi düzeltmek oturum toplamını zaten alınmış ara tahsilatın (320.00) altına düşürür — önce "
              "fazla tahsilatı iade edin");
    // Moving the Çay would leave the source bill at 300. The limit is checked on the bill the line
    // leaves, even though the money would still be owed on the other one.
    EXPECT_EQ(err(move(order, {b}, target)),
              "bu kalemi taşımak kaynak oturum toplamını zaten alınmış ara tahsilatın (320.00) altına düşürür — "
              "önce fazla tahsilatı iade edin");
    // The move's number was drawn before it was refused; nothing else stays.
    EXPECT_EQ(snapshot(), before);
}

// Follows a table order down to nothing in two steps. The creation row must be sent again after a
// change, under its old key, so that the receiver can match it to the same order instead of seeing
// a new one.
TEST_F(LineChangesTest, VoidingALineRearmsTheOrdersCreationRowAndTheLastLineVoidsTheOrder) {
    const std::string key = q("SELECT create_idem_key FROM orders WHERE local_id = " + to_string(order));
    ASSERT_FALSE(key.empty());
    // Makes the row look as if it had been tried three times and then delivered. Without this, the
    // checks below for cleared fields would prove nothing about a row that had already gone out.
    sql("UPDATE sync_queue SET attempts = 3, last_error = 'x', synced_at = '2026-03-01T10:31:00Z' "
        "WHERE idempotency_key = ?1",
        key);

    auto changed = amend(order, a, 0, "musteri_vazgecti");
    ASSERT_TRUE(changed) << changed.error().full();
    // The voided line stays on the order with quantity 0, so both lines are still returned; a
    // moved line, by contrast, leaves its order.
    ASSERT_EQ(changed->order.items.size(), 2u);
    // The serialised text is compared because it shows the number types: the quantity must appear
    // as the integer 0 and the line total as 0.0, which comparing parsed numbers would not tell
    // apart.
    nlohmann::ordered_json line_json;
    to_json(line_json, changed->order.items[0]);
    const std::string dumped = line_json.dump();
    EXPECT_NE(dumped.find(R"("status":"void")"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find(R"("qty":0)"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find(R"("line_total":0.0)"), std::string::npos) << dumped;
    // 320 less the 3 Köfte at 100 leaves the one Çay at 20. The same 20 must appear in the order,
    // the returned bill and the stored session.
    EXPECT_DOUBLE_EQ(changed->order.subtotal, 20);
    ASSERT_TRUE(changed->bill);
    EXPECT_DOUBLE_EQ(changed->bill->total, 20);
    EXPECT_DOUBLE_EQ(number("SELECT total FROM sessions WHERE local_id = " + to_string(bill)), 20);
    EXPECT_EQ(q("SELECT void_reason || ' ' || voided_by_staff_id || ' ' || amended_at FROM order_items WHERE "
                "local_id = " +
                to_string(a)),
              "musteri_vazgecti " + to_string(cashier) + " 2026-03-01T10:30:00+00:00");

    // Still one row: the change reuses the existing row instead of adding a second creation.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.create'"), 1);
    // Attempts, delivery time and last error are all cleared, which makes the row due again, while
    // the key is unchanged.
    EXPECT_EQ(q("SELECT attempts || ' ' || COALESCE(synced_at, 'NULL') || ' ' || COALESCE(last_error, 'NULL') || "
                "' ' || idempotency_key FROM sync_queue WHERE operation = 'order.create'"),
              "0 NULL NULL " + key);
    const auto body = payload("sync_queue WHERE operation = 'order.create'");
    // The payload lists live lines only, so the voided Köfte is missing here although the order
    // record above still has it.
    ASSERT_EQ(body["order"]["items"].size(), 1u) << body.dump();
    EXPECT_EQ(body["order"]["items"][0]["name"], "Çay");
    EXPECT_EQ(body["order"]["total"], 20.0);

    // With no live line left, the order itself becomes void and its total and the bill's fall from
    // 20 to 0.
    auto last = amend(order, b, 0);
    ASSERT_TRUE(last) << last.error().full();
    EXPECT_EQ(last->order.status, "void");
    EXPECT_DOUBLE_EQ(last->order.total, 0);
    EXPECT_DOUBLE_EQ(last->bill->total, 0);
    // The line is void as well by now, but the message is the one about the order, so the order's
    // state is checked ahead of the line's.
    EXPECT_EQ(err(amend(order, b, 0)), "iptal edilmis siparis duzeltilemez");
}

// Runs one line down 3, 2, 1 to contrast the two outcomes for stock: goods not yet made go back on
// the shelf, prepared goods do not.
TEST_F(LineChangesTest, StockFollowsWhatIsLeftOnTheOrderAndPreparedGoodsAreWasted) {
    // One Çay uses 0.25 and three Köfte use 3 x 0.1 = 0.3; each later figure is a change from this
    // one.
    EXPECT_EQ(stock_use(order), "1:-0.25,2:-0.3");
    auto lowered = amend(order, a, 2, "stok_yok");
    ASSERT_TRUE(lowered) << lowered.error().full();
    // A line that keeps some quantity stays "pending" but still records the reason for the part
    // taken off.
    EXPECT_EQ(lowered->order.items[0].status, "pending");
    EXPECT_EQ(lowered->order.items[0].qty, 2);
    EXPECT_DOUBLE_EQ(lowered->order.items[0].line_total, 200);
    EXPECT_EQ(q("SELECT void_reason FROM order_items WHERE local_id = " + to_string(a)), "stok_yok");
    // The use falls from 0.3 to 0.2, so 0.1 returns and the mince stands at 10 - 0.2 = 9.8.
    EXPECT_EQ(stock_use(order), "1:-0.25,2:-0.2");
    EXPECT_NEAR(stock_of(2), 9.8, 1e-9);

    // Prepared goods stay consumed: one more Köfte off, its mince booked as waste and not returned.
    ASSERT_TRUE(amend(order, a, 1, "hazirlandi_zayi"));
    // Stock is the same as before the call, though the line went from 2 to 1: the 0.1 that left
    // the order is accounted for as waste.
    EXPECT_NEAR(stock_of(2), 9.8, 1e-9);
    EXPECT_NEAR(number("SELECT SUM(delta) FROM stock_movements WHERE reason = 'waste'"), -0.1, 1e-9);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements WHERE reason = 'waste'"), 1);

    // Without a uid the order's stock is not touched; without a stored key no outbox row is written.
    sql("UPDATE orders SET uid = NULL, create_idem_key = NULL WHERE local_id = ?1", order);
    const auto movements = count("SELECT COUNT(*) FROM stock_movements");
    const auto rows = count("SELECT COUNT(*) FROM sync_queue");
    // Marks each outbox row as delivered, so that a re-armed row would show up with synced_at
    // NULL. The row count alone would miss it, because re-arming adds no row.
    sql("UPDATE sync_queue SET synced_at = 'x'");
    ASSERT_TRUE(amend(order, b, 0));
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements"), movements);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), rows);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL"), 0);
}

// A counter order has no bill, so its own payment split must follow the lines. The cases lower or
// void one line and compare the stored method, total and amounts with what the remaining lines
// come to.
TEST_F(LineChangesTest, ACounterOrderIsAmendedOnlyUnpaidAndItsMoneyAddsUpAgain) {
    // An empty mode makes this first sale a paid one. It has to come before the loop, where
    // pay_later_sale switches the setting.
    put("counter_pay_mode", "");
    const auto paid = sold(sale("nakit", {line(1, "Çay", 2, 20)}));
    EXPECT_EQ(err(amend(paid, first_line(paid, "Çay"), 1)),
              "Ödenmiş tezgah siparişi düzeltilemez — gerekiyorsa iade kullanın");

    struct Case {
        const char* name;
        CreateOrderInput input;
        const char* cash_rounding;
        std::string line;  // the line lowered or voided
        std::int64_t qty;
        std::string expected;  // method total cash card meal
    };
    // Applies an edit to a copy of the sale and returns it, so a case that needs a discount or a
    // split can still be written inside the table.
    auto with = [](CreateOrderInput in, auto edit) {
        edit(in);
        return in;
    };
    NewOrderItemInput tea_cash = line(1, "Çay", 3, 20);
    tea_cash.pay_method = "nakit";
    NewOrderItemInput simit_card = line(2, "Simit", 2, 15);
    simit_card.pay_method = "kart";
    // The discount case goes 60 less 10 % = 54, then 55 after cash rounding of 5. In the split by
    // amounts the meal card keeps its 30, cash drops from 50 to the remaining 30 and the card gets
    // 0. In the split by lines, voiding the 30 paid by card leaves 60 in cash, so the method is no
    // longer "parcali".
    const std::vector<Case> cases = {
        {"cash 100 to 60", sale("nakit", {line(1, "Çay", 5, 20)}), "", "Çay", 3, "nakit 60.0 60.0 0.0 -"},
        {"percentage taken again and cash rounded again",
         with(sale("nakit", {line(1, "Çay", 5, 20)}),
              [](CreateOrderInput& in) {
                  in.discount_type = "yuzde";
                  in.discount_value = 10;
              }),
         "5", "Çay", 3, "nakit 55.0 55.0 0.0 -"},
        {"split by amounts: meal card, then cash, card the rest",
         with(sale("parcali", {line(1, "Çay", 5, 20)}),
              [](CreateOrderInput& in) {
                  in.meal_card_amount = 30;
                  in.cash_amount = 50;
                  in.card_amount = 20;
                  in.meal_card_provider = "Kart A";
              }),
         "", "Çay", 3, "parcali 60.0 30.0 0.0 30.0"},
        {"split by lines collapses to the one method left", sale("parcali", {tea_cash, simit_card}), "", "Simit", 0,
         "nakit 60.0 60.0 0.0 -"},
    };
    for (const auto& c : cases) {
        // Set before the sale, so that the sale and its amendment are rounded by the same rule;
        // the empty value also clears what the case before left behind.
        put("cash_rounding", c.cash_rounding);
        const auto id = pay_later_sale(c.input);
        // Counted anew for each case, because the events of the earlier cases are still in the
        // table.
        const auto fiscal_before = count("SELECT COUNT(*) FROM fiscal_events WHERE kind = 'sale_amend'");
        auto changed = amend(id, first_line(id, c.line), c.qty);
        ASSERT_TRUE(changed) << c.name << ": " << changed.error().full();
        EXPECT_FALSE(changed->bill) << c.name;
        const std::string where = " WHERE local_id = " + to_string(id);
        // SQLite writes REAL values with a decimal point, hence "60.0" in the expected text; '-'
        // stands for no meal card amount.
        EXPECT_EQ(q("SELECT payment_method || ' ' || total || ' ' || cash_amount || ' ' || card_amount || ' ' || "
                    "COALESCE(meal_card_amount, '-') FROM orders" +
                    where),
                  c.expected)
            << c.name;
        // Exactly one revision step per amendment, and the order is still open for payment.
        EXPECT_EQ(q("SELECT updated_rev || payment_status FROM orders" + where), "1unpaid") << c.name;
        EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_events WHERE kind = 'sale_amend'"), fiscal_before + 1) << c.name;
        // The newest row is taken, so that the payload checked is the one this amendment wrote.
        const auto update =
            payload("sync_queue WHERE operation = 'order.update' AND entity_local_id = " + to_string(id) +
                    " ORDER BY id DESC LIMIT 1");
        EXPECT_EQ(update["total"], changed->order.total) << c.name;
        // Each case ends with a single live line. In the last one the voided Simit is left out of
        // the update.
        EXPECT_EQ(update["items"].size(), 1u) << update.dump();
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.create' AND entity_local_id = " +
                        to_string(id)),
                  0)
            << c.name;
    }
}

// When a counter order loses its last line, the cloud gets one status row instead of an update,
// and the fiscal log gets a cancellation of the sale.
TEST_F(LineChangesTest, ACounterOrderLeftWithoutLinesIsVoidedWithItsCancellationRowAndVoidSale) {
    const auto id = pay_later_sale(sale("nakit", {line(1, "Çay", 2, 20)}));
    const auto updates = count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.update'");
    auto changed = amend(id, first_line(id, "Çay"), 0, "hazirlandi_zayi");
    ASSERT_TRUE(changed) << changed.error().full();
    EXPECT_EQ(changed->order.status, "void");
    // The count is unchanged: the status row replaces the update, so the receiver does not hear of
    // the same change twice.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.update'"), updates);
    const auto status = payload("sync_queue WHERE operation = 'order.status' AND entity_local_id = " + to_string(id));
    EXPECT_EQ(status["status"], "void");
    const auto event =
        payload("fiscal_events WHERE kind = 'void_sale' AND order_local_id = " + to_string(id) + " LIMIT 1");
    // The event carries what the sale was worth before it was voided, 2 x 20 = 40, not the 0 that
    // is left.
    EXPECT_EQ(event["total"], 40.0) << event.dump();
    // The tea was prepared: it stays consumed and is booked as waste.
    EXPECT_NEAR(stock_of(1), 10 - 0.25 - 0.5, 1e-9);
    EXPECT_NEAR(number("SELECT SUM(delta) FROM stock_movements WHERE reason = 'waste'"), -0.5, 1e-9);
}

TEST_F(LineChangesTest, MovingTheOnlyLiveLineVoidsTheSourceAndMovesItsTotal) {
    // A separate order with one line, so that moving it empties the source while the bill keeps
    // the 320 of the order from SetUp.
    const auto single = table_send(bill, {line(3, "Köfte", 1, 100)});
    const auto kofte = first_line(single, "Köfte");
    // Read before the move, to show afterwards that the source keeps its key.
    const std::string source_key = q("SELECT create_idem_key FROM orders WHERE local_id = " + to_string(single));
    ASSERT_DOUBLE_EQ(number("SELECT total FROM sessions WHERE local_id = " + to_string(bill)), 420);

    auto moved = move(single, {kofte}, target);
    ASSERT_TRUE(moved) << moved.error().full();
    EXPECT_EQ(moved->source.status, "void");
    EXPECT_DOUBLE_EQ(moved->source.total, 0);
    // The line row itself changes orders and keeps its id, so nothing stays behind, not even a
    // void line as after an amendment.
    EXPECT_TRUE(moved->source.items.empty());
    ASSERT_EQ(moved->moved.items.size(), 1u);
    EXPECT_EQ(moved->moved.items[0].local_id, kofte);
    EXPECT_EQ(moved->moved.items[0].qty, 1);
    EXPECT_EQ(moved->moved.status, "sent");
    EXPECT_EQ(moved->moved.source, "pos");
    EXPECT_DOUBLE_EQ(moved->moved.total, 100);
    // The 100 goes from one bill to the other: 420 becomes 320 here and 0 becomes 100 on the
    // target.
    EXPECT_DOUBLE_EQ(number("SELECT total FROM sessions WHERE local_id = " + to_string(bill)), 320);
    EXPECT_DOUBLE_EQ(moved->target_bill.total, 100);
    ASSERT_TRUE(moved->source_bill);
    EXPECT_DOUBLE_EQ(moved->source_bill->total, 320);

    const std::string where = " FROM orders WHERE local_id = " + to_string(moved->moved.local_id);
    EXPECT_EQ(q("SELECT moved_from_order_id || ' ' || session_local_id || ' ' || table_id || ' ' || currency" + where),
              to_string(single) + " " + to_string(target) + " 5 TRY");
    EXPECT_EQ(q("SELECT amended_at FROM order_items WHERE local_id = " + to_string(kofte)),
              "2026-03-01T10:30:00+00:00");
    // Stock: the source holds nothing any more, the new order holds the Köfte.
    EXPECT_EQ(stock_use(single), "2:0.0");
    EXPECT_EQ(stock_use(moved->moved.local_id), "2:-0.1");
    // The source's row is rewritten under its key, the new order has a row of its own under the key it stores.
    EXPECT_EQ(payload("sync_queue WHERE idempotency_key = '" + source_key + "'")["order"]["items"].size(), 0u);
    const std::string new_key = q("SELECT create_idem_key" + where);
    ASSERT_FALSE(new_key.empty());
    EXPECT_NE(new_key, source_key);
    const auto created = payload("sync_queue WHERE idempotency_key = '" + new_key + "'");
    ASSERT_EQ(created["order"]["items"].size(), 1u) << created.dump();
    EXPECT_EQ(created["order"]["items"][0]["name"], "Köfte");
    // The payload must name the target session, or the receiver would put the new order on the
    // bill the line came from.
    EXPECT_EQ(created["local_session_id"], target);
    EXPECT_EQ(q("SELECT operation || ' ' || entity_local_id FROM sync_queue WHERE idempotency_key = '" + new_key + "'"),
              "order.create " + to_string(moved->moved.local_id));
}

// Latte 70, 2 Menemen at 90 and Çay 20 on one order: whatever leaves the order takes its part of the discount, so
// the two orders' discounts add up to the old one to the kuruş, the bills' totals do not move overall, and once
// both are paid a refund of any line, reckoned as the refund dialog reckons it on the line's own order, gives back
// what the line was paid before the move.
TEST_F(LineChangesTest, AMovedLineTakesItsShareOfTheDiscountSoARefundGivesBackWhatItWasPaid) {
    add_menu_item(4, "Latte", 70);
    add_menu_item(5, "Menemen", 90);
    // Amount rules are given in kuruş, so 2500 is 25.00 and 100 is 1.00; the percentage is a plain
    // 10.
    constexpr const char* kTenPercent = R"({"discount":{"kind":"percent","value":10}})";
    constexpr const char* kAmount = R"({"discount":{"kind":"amount","value":2500}})";
    constexpr const char* kOneLira = R"({"discount":{"kind":"amount","value":100}})";
    const auto latte = line(4, "Latte", 1, 70);
    const auto menemen = line(5, "Menemen", 2, 90);
    const auto cay = line(1, "Çay", 1, 20);
    struct Case {
        const char* name;
        const char* campaign;          // the rule of the one campaign, none without
        const char* counter_discount;  // a pay-later counter sale with this manual discount ("tutar"/"yuzde")
        double counter_value;
        std::vector<NewOrderItemInput> lines;
        std::vector<std::string> moving;
    };
    // The cases vary the source of the discount and how much of the order leaves: one line,
    // several, or the lot. In "a kuruş left over" 1.00 is shared over lines of 10 and 20, so the
    // exact parts, 0.333 and 0.667, are not whole kuruş and must still be rounded to add up to
    // 1.00.
    const std::vector<Case> cases = {
        {"one line, 10 % campaign", kTenPercent, nullptr, 0, {latte, menemen, cay}, {"Menemen"}},
        {"one line, amount campaign", kAmount, nullptr, 0, {latte, menemen, cay}, {"Menemen"}},
        {"one line, no discount", nullptr, nullptr, 0, {latte, menemen, cay}, {"Çay"}},
        {"several lines, 10 % campaign", kTenPercent, nullptr, 0, {latte, menemen, cay}, {"Latte", "Çay"}},
        {"several lines, amount campaign", kAmount, nullptr, 0, {latte, menemen, cay}, {"Menemen", "Çay"}},
        {"the only live line, amount campaign", kAmount, nullptr, 0, {menemen}, {"Menemen"}},
        {"every line, 10 % campaign", kTenPercent, nullptr, 0, {latte, cay}, {"Latte", "Çay"}},
        {"a kuruş left over", kOneLira, nullptr, 0, {line({}, "Su", 1, 10), line({}, "Soda", 1, 20)}, {"Soda"}},
        {"counter sale, amount discount", nullptr, "tutar", 27, {latte, menemen, cay}, {"Menemen"}},
        {"counter sale, percentage", nullptr, "yuzde", 10, {latte, menemen, cay}, {"Latte", "Menemen"}},
        {"counter sale, its only line", nullptr, "tutar", 5, {menemen}, {"Menemen"}},
    };
    struct Money {
        double subtotal = 0;
        double discount = 0;
        double total = 0;
    };
    auto money_of = [&](std::int64_t id) {
        const std::string where = " FROM orders WHERE local_id = " + to_string(id);
        return Money{number("SELECT subtotal" + where), number("SELECT COALESCE(discount_applied, 0)" + where),
                     number("SELECT total" + where)};
    };
    auto bill_total = [&](std::int64_t session) {
        return number("SELECT total FROM sessions WHERE local_id = " + to_string(session));
    };
    // What the refund dialog gives back for a whole line: its total less its order's discount rate.
    auto refund_share = [](double line_total, const Money& m) {
        // The rate is the order's discount over its subtotal, with 0 for an empty order to avoid
        // dividing by zero. With 27 off 270 the tea at 20 comes to 18.00.
        return round2(line_total * (1 - (m.subtotal > 0 ? m.discount / m.subtotal : 0)));
    };
    // Reads the creation row through the key stored on the order. If the row is missing,
    // converting null to a number throws, so the test fails instead of reading a discount of 0.
    auto discount_total = [&](std::int64_t id) {
        const auto key = q("SELECT create_idem_key FROM orders WHERE local_id = " + to_string(id));
        return payload("sync_queue WHERE idempotency_key = '" + key + "'")["discount_total"].get<double>();
    };

    // Starts above the tables in use; each case opens sessions on tables of its own, so bills of
    // earlier cases do not mix in.
    std::int64_t table = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the campaign of the case before, which would otherwise also discount the cases
        // meant to run without one.
        sql("DELETE FROM campaigns");
        if (c.campaign)
            sql("INSERT INTO campaigns (id, name, priority, rule_json) VALUES (9, 'Kampanya', 1, ?1)",
                std::string(c.campaign));
        const bool counter = c.counter_discount != nullptr;
        // A counter sale is on no bill; 0 marks that, and the closing loop below skips it.
        const std::int64_t from_bill = counter ? 0 : add_session(add_table(++table));
        const std::int64_t to_bill = add_session(add_table(++table));
        std::int64_t id = 0;
        if (counter) {
            CreateOrderInput in = sale("nakit", c.lines);
            in.discount_type = c.counter_discount;
            in.discount_value = c.counter_value;
            id = pay_later_sale(in);
        } else {
            id = table_send(from_bill, c.lines);
        }
        ASSERT_NE(id, 0);
        const Money before = money_of(id);
        // A counter sale has no bill total to compare, so the order's own total takes its place,
        // here and after the move.
        const double bills_before = counter ? before.total : bill_total(from_bill);
        // Makes sure the discount really took effect. If a campaign did not apply, the sums below
        // would still hold and the case would prove nothing.
        EXPECT_EQ(before.discount > 0, c.campaign || counter);
        // Keyed by line id, which a move does not change, so the price paid can be looked up later
        // whichever order the line ends on.
        std::map<std::int64_t, double> paid;  // line -> what the customer paid for it before the move
        std::vector<std::int64_t> moving;
        for (const auto& l : c.lines) {
            const auto item = first_line(id, l.name);
            paid[item] = refund_share(l.unit_price * l.qty, before);
            if (std::find(c.moving.begin(), c.moving.end(), l.name) != c.moving.end()) moving.push_back(item);
        }

        auto moved = move(id, moving, to_bill);
        ASSERT_TRUE(moved) << moved.error().full();
        const std::int64_t new_id = moved->moved.local_id;
        const Money kept = money_of(id);
        const Money left = money_of(new_id);
        // Compared in whole kuruş, so the check is exact and not upset by binary fractions. In the
        // first case 27.00 splits into 18.00 for the Menemen at 180 and 9.00 for the remaining 90.
        // Had the source kept the full 27.00, its rate would be 30 % and the tea would refund
        // 14.00.
        EXPECT_EQ(to_cents(kept.discount) + to_cents(left.discount), to_cents(before.discount));
        EXPECT_EQ(to_cents(kept.total) + to_cents(left.total), to_cents(before.total));
        EXPECT_EQ(to_cents((counter ? kept.total : bill_total(from_bill)) + bill_total(to_bill)),
                  to_cents(bills_before));
        EXPECT_DOUBLE_EQ(moved->moved.discount_applied, left.discount);
        EXPECT_DOUBLE_EQ(moved->source.discount_applied, kept.discount);
        // What the cloud hears of each order carries that order's own discount.
        EXPECT_DOUBLE_EQ(discount_total(new_id), left.discount);
        // A counter source tells its new discount through the fiscal event, as it has no creation
        // row in the outbox. When it was emptied there is no amendment to read, since it is voided
        // instead.
        if (counter) {
            const auto amend = payload("fiscal_events WHERE kind = 'sale_amend' AND order_local_id = " + to_string(id) +
                                       " ORDER BY id DESC LIMIT 1");
            if (moved->source.status != "void") {
                EXPECT_DOUBLE_EQ(amend["discount_applied"].get<double>(), kept.discount);
            }
        } else {
            EXPECT_DOUBLE_EQ(discount_total(id), kept.discount);
        }

        // Both paid, then each line refunded on its own order.
        closing::CloseRequest close;
        close.payment_method = "nakit";
        // Payment has to come before the refunds. Each bill is closed in cash, including a source
        // bill whose order was emptied by the move.
        for (const std::int64_t session : {from_bill, to_bill}) {
            if (session == 0) continue;
            close.session_local_id = session;
            auto closed = closing::close_session(conn(), close, clock);
            ASSERT_TRUE(closed) << closed.error().full();
        }
        // What is left of a counter order is on neither bill, so it has to be marked paid on its
        // own; a void one has nothing to pay.
        if (counter && moved->source.status != "void") {
            auto marked = mark_counter_paid(conn(), id, now);
            ASSERT_TRUE(marked) << marked.error().full();
        }
        // Pairs each order with its own figures, so a line is refunded at the rate of the order it
        // is on now. An emptied source has no lines and passes through without a refund.
        for (const auto& [order_id, m] : {std::pair{id, kept}, std::pair{new_id, left}}) {
            const auto record = orders::order_by_id(conn(), order_id);
            ASSERT_TRUE(record) << record.error().full();
            for (const auto& l : record->items) {
                if (l.status == "void") continue;
                refunds::RefundInput in;
                in.order_local_id = order_id;
                in.method = "nakit";
                in.reason = "müşteri iade";
                in.lines = {{l.name_snapshot, l.qty, refund_share(l.line_total, m), l.menu_item_id}};
                auto refunded = refunds::refund_order(conn(), in, clock);
                ASSERT_TRUE(refunded) << l.name_snapshot << ": " << refunded.error().full();
                // A discount rounded to the kuruş shifts the rate slightly, so a refund may differ
                // by one kuruş; the extra 0.0001 absorbs floating-point noise.
                EXPECT_NEAR(refunded->amount, paid[l.local_id], 0.0101) << l.name_snapshot;
                // The tea of the bill in question was paid 18.00, not 14.00.
                if (&c == &cases.front() && l.name_snapshot == "Çay") {
                    EXPECT_DOUBLE_EQ(refunded->amount, 18);
                }
            }
        }
    }
}

// Sets up a target with an order of its own, a closed bill and a void line, then tries each as
// part of a move. The void line and the foreign line are made before the snapshot, so they count
// as the starting state.
TEST_F(LineChangesTest, AMoveIsRefusedBeforeAnythingIsWritten) {
    const auto other = table_send(target, {line(1, "Çay", 1, 20)});
    const auto foreign = first_line(other, "Çay");
    const auto closed = add_session(3, "2026-03-01T09:00:00+00:00", "closed");
    sql("UPDATE order_items SET status = 'void' WHERE local_id = ?1", b);
    const std::string before = snapshot();

    put("active_staff_id", "");
    // An empty list is refused right after the order lookup, before the login.
    EXPECT_EQ(err(move(999, {}, target)), "Query returned no rows");
    EXPECT_EQ(err(move(order, {}, target)), "taşınacak kalem seçilmedi");
    // The login is restored so that the remaining requests reach the checks on the target and on
    // the lines.
    put("active_staff_id", to_string(cashier));
    EXPECT_EQ(err(move(order, {a}, bill)), "kalem aynı adisyona taşınamaz");
    EXPECT_EQ(err(move(order, {a}, closed)), "hedef adisyon açık değil");
    // Line A could be moved by itself, but one unusable line refuses the whole list, and the
    // message names that line. The snapshot then shows that A did not move either.
    EXPECT_EQ(err(move(order, {a, b}, target)), "kalem taşınamaz (bu siparişe ait değil veya iptal): " + to_string(b));
    EXPECT_EQ(err(move(order, {a, foreign}, target)),
              "kalem taşınamaz (bu siparişe ait değil veya iptal): " + to_string(foreign));
    EXPECT_EQ(snapshot(), before);
}

// Two moves to the same bill must not be merged into one order: the number, the reference, the uid
// and the key have to differ, because stock and outbox rows are found through them.
TEST_F(LineChangesTest, TwoMovesMakeTwoOrdersEachWithItsOwnNumberUidAndKey) {
    auto first = move(order, {a}, target);
    ASSERT_TRUE(first) << first.error().full();
    auto second = move(order, {b}, target);
    ASSERT_TRUE(second) << second.error().full();
    // After the first move the Çay is still on the source, so it stays "sent"; the second takes
    // that line and leaves it void.
    EXPECT_EQ(first->source.status, "sent");
    EXPECT_EQ(second->source.status, "void");
    EXPECT_NE(first->moved.local_id, second->moved.local_id);
    EXPECT_NE(first->moved.local_order_no, second->moved.local_order_no);
    EXPECT_NE(first->moved.local_order_ref, second->moved.local_order_ref);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT uid) FROM orders WHERE moved_from_order_id = " + to_string(order)), 2);
    EXPECT_EQ(
        count("SELECT COUNT(DISTINCT create_idem_key) FROM orders WHERE moved_from_order_id = " + to_string(order)), 2);
    // One row for the source, rewritten by both moves, and one for each new order.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.create'"), 3);
    EXPECT_DOUBLE_EQ(second->target_bill.total, 320);
    // Each order's stock adds up to what it holds.
    EXPECT_EQ(stock_use(order), "1:0.0,2:0.0");
    EXPECT_EQ(stock_use(first->moved.local_id), "2:-0.3");
    EXPECT_EQ(stock_use(second->moved.local_id), "1:-0.25");
    // The shelf shows the one original sale, 10 - 0.25 and 10 - 0.3, as if nothing had been moved.
    EXPECT_NEAR(stock_of(1), 9.75, 1e-9);
    EXPECT_NEAR(stock_of(2), 9.7, 1e-9);
}

// Stock is given back through the uid of the source. Without one there is no return, so the new
// order must not book its use either, or the 0.3 of mince would be taken twice.
TEST_F(LineChangesTest, LinesFromAUidlessSourceAreNotBookedTwice) {
    sql("UPDATE orders SET uid = NULL WHERE local_id = ?1", order);
    const auto movements = count("SELECT COUNT(*) FROM stock_movements");
    auto moved = move(order, {a}, target);
    ASSERT_TRUE(moved) << moved.error().full();
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements"), movements);
    EXPECT_NEAR(stock_of(2), 9.7, 1e-9);
}

// Moves a counter order onto a bill in two steps: the first leaves it with less money, the second
// empties it.
TEST_F(LineChangesTest, ACounterSourceTellsTheCloudOfItsNewMoney) {
    const auto id = pay_later_sale(sale("nakit", {line(1, "Çay", 2, 20), line(2, "Simit", 1, 15)}));
    auto moved = move(id, {first_line(id, "Simit")}, target);
    ASSERT_TRUE(moved) << moved.error().full();
    EXPECT_FALSE(moved->source_bill);
    EXPECT_EQ(moved->source.status, "sent");
    // 2 x 20 + 15 = 55 drops to 40 when the Simit leaves, and the cash amount follows the total.
    // The revision goes up by one, as after an amendment.
    EXPECT_EQ(
        q("SELECT total || ' ' || cash_amount || ' ' || updated_rev FROM orders WHERE local_id = " + to_string(id)),
        "40.0 40.0 1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.update' AND entity_local_id = " +
                    to_string(id)),
              1);
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM fiscal_events WHERE kind = 'sale_amend' AND order_local_id = " + to_string(id)), 1);
    EXPECT_DOUBLE_EQ(moved->target_bill.total, 15);

    auto rest = move(id, {first_line(id, "Çay")}, target);
    ASSERT_TRUE(rest) << rest.error().full();
    EXPECT_EQ(rest->source.status, "void");
    EXPECT_EQ(payload("sync_queue WHERE operation = 'order.status' AND entity_local_id = " + to_string(id))["status"],
              "void");
    // The cancelled amount is the 40 still on the order just before this move; the 15 left it with
    // the first one.
    EXPECT_EQ(payload("fiscal_events WHERE kind = 'void_sale' AND order_local_id = " + to_string(id))["total"], 40.0);
}

// Data changes and outbox rows must stand or fall together, otherwise the cloud would miss a
// change that was made locally.
TEST_F(LineChangesTest, AFailingOutboxWriteLeavesEverythingAsItWas) {
    const auto id = pay_later_sale(sale("nakit", {line(1, "Çay", 2, 20)}));
    // Created after the sale, so the orders the test starts from are written normally. From here
    // on each insert into the outbox aborts with a text the tests can recognise.
    sql("CREATE TRIGGER no_outbox BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'outbox dolu'); END");
    const std::string before = snapshot();
    EXPECT_NE(err(move(order, {a}, target)).find("outbox dolu"), std::string::npos);
    // The counter order is used here because its amendment inserts an update row. Amending the
    // table order would rewrite its existing row, and an insert trigger does not fire for that.
    EXPECT_NE(err(amend(id, first_line(id, "Çay"), 1)).find("outbox dolu"), std::string::npos);
    EXPECT_EQ(snapshot(), before);
    // The re-armed row is an update, not an insert: it goes through, but a failing insert after it takes it back.
    sql("UPDATE sync_queue SET synced_at = 'x' WHERE operation = 'order.create'");
    EXPECT_NE(err(move(order, {a}, target)).find("outbox dolu"), std::string::npos);
    // Asked directly, because the snapshot counts outbox rows without looking inside them: a
    // source row left re-armed would go unnoticed there.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.create' AND synced_at IS NULL"), 0);
}

}  // namespace
}  // namespace tavolin::counter
