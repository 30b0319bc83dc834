/*
 * Checks moving an unpaid counter order to a table, where it becomes an order on a new bill while
 * the counter order is voided. Sales are made through the fixture, then conversion_opens_bill asks
 * whether a move would open a bill and convert_counter_to_session makes it. One move touches the
 * order, its lines, stock, the customer account, the table, the fiscal events and the outbox. The
 * tests compare snapshots to show that a refused, failed or repeated move changes none of what
 * they cover. The last test takes order_lines_as_inputs, which turns stored lines back into
 * inputs, without a database.
 */
#include "core/pos/counter/to_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pos/counter/order_lines.hpp"
#include "tests/core/pos/counter/edit_fixture.hpp"

namespace tavolin::counter {
namespace {

// Counter sales are paid later here, so each waits unpaid in the queue.
class ToTableTest : public testing::CounterEditFixture {
protected:
    // The base set-up runs first because the setting is written into what it prepares.
    void SetUp() override {
        CounterEditFixture::SetUp();
        put("counter_pay_mode", "pay_later");
    }
    // Sold as nakit, yet left unpaid because of the setting made in SetUp. A test that changes the
    // setting must put it back before calling this.
    std::int64_t pay_later(std::vector<NewOrderItemInput> items, std::optional<std::string> discount_type = {},
                           std::optional<double> discount_value = {}) {
        auto in = sale("nakit", std::move(items));
        in.discount_type = std::move(discount_type);
        in.discount_value = discount_value;
        return sold(in);
    }
    Result<orders::SessionView> convert(std::int64_t id, std::int64_t table_id = 5, std::int64_t guests = 2) {
        return convert_counter_to_session(conn(), {id, table_id, guests}, clock);
    }
    // The question asked ahead of a move: true when a new bill would be opened, false when the
    // order already sits on that table, and an error where the move itself would be refused.
    Result<bool> opens(std::int64_t id, std::int64_t table_id = 5) {
        return conversion_opens_bill(conn(), {id, table_id, 2}, clock);
    }
};

TEST_F(ToTableTest, EachRefusalIsMadeBeforeAnythingIsWritten) {
    // The setting is taken off pay_later for this single sale, to get an order that is already
    // paid.
    put("counter_pay_mode", "");
    const auto paid = sold(sale("nakit", {line(1, "Çay", 1, 20)}));
    put("counter_pay_mode", "pay_later");
    const auto table = table_order();
    const auto voided = pay_later({line(1, "Çay", 1, 20)});
    sql("UPDATE orders SET status = 'void' WHERE local_id = ?1", voided);
    const auto all_void = pay_later({line(1, "Çay", 1, 20)});
    sql("UPDATE order_items SET status = 'void' WHERE order_local_id = ?1", all_void);
    const auto live = pay_later({line(1, "Çay", 1, 20)});
    // Taken after all the orders are in place and before the first call, so any difference at the
    // end comes from a refused move.
    const std::string before = snapshot();

    struct Case {
        const char* name;
        std::int64_t id;
        std::int64_t table_id;
        std::string error;
    };
    // The two table cases use the live order, which has nothing else wrong with it, so the table
    // alone must cause the refusal.
    const std::vector<Case> cases = {
        {"unknown order", 999, 5, "sipariş bulunamadı: 999"},
        {"paid", paid, 5, "yalnız öde-sonra (henüz tahsil edilmemiş) tezgah siparişleri masaya taşınabilir"},
        {"a table order", table, 5, "yalnız tezgah siparişleri masaya taşınabilir"},
        {"void", voided, 5, "iptal edilmiş sipariş taşınamaz"},
        {"an occupied table", live, 3, "hedef masa zaten dolu — taşınacak adisyon açılamaz"},
        {"a missing table", live, 77, "masa bulunamadi: 77"},
        {"every line void", all_void, 5, "taşınacak kalem yok (tümü iptal edilmiş)"},
    };
    for (const auto& c : cases) {
        // The question and the move must give the same message, so a caller who asks first learns
        // the real reason.
        EXPECT_EQ(err(opens(c.id, c.table_id)), c.error) << c.name;
        EXPECT_EQ(err(convert(c.id, c.table_id)), c.error) << c.name;
    }
    sql("UPDATE staff SET can_void = 0 WHERE id = ?1", cashier);
    EXPECT_EQ(err(convert(live)), "Bu işlem için kasiyer izniniz kapalı (iade/iptal) — yönetici gerekli");
    // With NULL the permission no longer blocks: the next refusal is about the closed day instead.
    sql("UPDATE staff SET can_void = NULL WHERE id = ?1", cashier);
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T22:00:00+00:00'");
    EXPECT_EQ(err(convert(live)), "Kapalı güne ait sipariş değiştirilemez — gerekiyorsa iade kullanın");
    // The day is still closed here, so the comparison can only hold while the snapshot leaves
    // day_sessions out.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ToTableTest, TheLiveLinesBecomeAnOrderOfANewBillAndTheCounterOrderIsVoided) {
    // Fills the optional fields of the line so that one lost on the way to the new bill shows up
    // below.
    NewOrderItemInput tea = line(1, "Çay", 2, 20);
    tea.line_note = "açık";
    tea.allergy_note = "şeker yok";
    tea.course = 2;
    tea.station = "bar";
    tea.service_type = "paket";
    const auto id = pay_later({tea, line(2, "Simit", 1, 15)});
    sql("UPDATE orders SET customer_note = 'pencere' WHERE local_id = ?1", id);
    // Voided by plain SQL, which books no stock movement. Only the two teas, 2 x 20 = 40, may
    // reach the bill.
    sql("UPDATE order_items SET status = 'void' WHERE order_local_id = ?1 AND name_snapshot = 'Simit'", id);
    EXPECT_DOUBLE_EQ(number("SELECT qty_on_hand FROM stock_items"), 9.5);
    // Stock movements refer to an order by uid and not by its local id, so the uid is needed to
    // follow them later.
    const auto counter_uid = value<std::string>("SELECT uid FROM orders WHERE local_id = ?1", id);
    // value_or(false) turns an error into a failed check rather than a read of a missing value.
    ASSERT_EQ(opens(id).value_or(false), true);

    auto bill = convert(id, 5, 4);
    ASSERT_TRUE(bill) << bill.error().full();
    EXPECT_EQ(bill->table_id, 5);
    EXPECT_EQ(bill->guest_count, 4);
    EXPECT_EQ(bill->status, "open");
    ASSERT_EQ(bill->orders.size(), 1u);
    const auto& order = bill->orders[0];
    EXPECT_EQ(order.customer_note, "pencere");
    // The payment method of the sale is not carried over, neither here nor on the line.
    EXPECT_EQ(order.payment_method, std::nullopt);
    ASSERT_EQ(order.items.size(), 1u);
    const auto& carried = order.items[0];
    EXPECT_EQ(carried.name_snapshot, "Çay");
    EXPECT_EQ(carried.qty, 2);
    EXPECT_EQ(carried.line_note, "açık");
    EXPECT_EQ(carried.allergy_note, "şeker yok");
    EXPECT_EQ(carried.course, 2);
    EXPECT_EQ(carried.station, "bar");
    EXPECT_EQ(carried.service_type, "paket");
    EXPECT_EQ(carried.pay_method, std::nullopt);
    EXPECT_DOUBLE_EQ(bill->total, 40);
    EXPECT_EQ(text("SELECT status FROM tables WHERE id = 5"), "occupied");

    // Only void_reason has a COALESCE, so a NULL in one of the other columns would turn the whole
    // text NULL and fail the check.
    EXPECT_EQ(text("SELECT status || ' ' || converted_to_session_id || ' ' || voided_by_staff_id || ' ' || "
                   "COALESCE(void_reason, '-') FROM orders WHERE local_id = " +
                   std::to_string(id)),
              "void " + std::to_string(bill->local_id) + " " + std::to_string(cashier) + " -");
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM order_items WHERE status != 'void' AND order_local_id = " + std::to_string(id)), 0);
    // The stock came back from the counter order and was booked again under the new one.
    EXPECT_DOUBLE_EQ(number("SELECT qty_on_hand FROM stock_items"), 9.5);
    // The level alone, 9.5 + 0.5 - 0.5 = 9.5, would look the same had nothing been booked. The
    // sums per order tell the two apart: 0 for the counter order and -0.5 for the new one.
    EXPECT_DOUBLE_EQ(
        number("SELECT COALESCE(SUM(delta), 0) FROM stock_movements WHERE ref_order_uid = '" + counter_uid + "'"), 0);
    const auto new_uid = value<std::string>("SELECT uid FROM orders WHERE local_id = ?1", order.local_id);
    EXPECT_DOUBLE_EQ(number("SELECT SUM(delta) FROM stock_movements WHERE ref_order_uid = '" + new_uid + "'"), -0.5);

    const auto event = payload("fiscal_events WHERE kind = 'void_sale'");
    EXPECT_EQ(event["converted_to_session_id"], bill->local_id);
    EXPECT_EQ(event["reason"], nullptr);
    EXPECT_EQ(event["order_local_id"], id);

    // This key is built from the order id, so the same void gets the same key.
    const std::string status_key = "order.status.void:" + std::to_string(id);
    EXPECT_EQ(
        payload("sync_queue WHERE operation = 'order.status'"),
        nlohmann::json(
            {{"idempotency_key", status_key}, {"order_local_id", id}, {"queue_status", "void"}, {"status", "void"}}));
    EXPECT_EQ(text("SELECT idempotency_key FROM sync_queue WHERE operation = 'order.status'"), status_key);
    EXPECT_EQ(text("SELECT idempotency_key FROM sync_queue WHERE operation = 'session.create'"),
              "session.create:" + std::to_string(bill->local_id));
    // The queued order must carry the key stored on its row, so that both name the same creation.
    const auto create = payload("sync_queue WHERE operation = 'order.create'");
    EXPECT_EQ(create["idempotency_key"],
              value<std::string>("SELECT create_idem_key FROM orders WHERE local_id = ?1", order.local_id));
    EXPECT_EQ(create["local_session_id"], bill->local_id);
    EXPECT_EQ(create["order"]["items"].size(), 1u);
    EXPECT_EQ(create["order"]["items"][0]["uid"], "uid-item-1");
}

TEST_F(ToTableTest, AManualDiscountIsTakenAgainOfTheNewSubtotal) {
    struct Case {
        const char* name;
        const char* type;
        double value;
        bool void_simit;
        double applied;
        double total;
    };
    // Ten percent of 50 is 5, leaving 45. An amount of 40 fitted the old subtotal of 50 but
    // exceeds 35, so 35 is taken and 0 is left. An amount of 10 leaves 40.
    const std::vector<Case> cases = {
        {"ten percent of fifty", "yuzde", 10, false, 5.0, 45.0},
        {"an amount above the new subtotal is capped", "tutar", 40, true, 35.0, 0.0},
        {"an amount within it stays", "tutar", 10, false, 10.0, 40.0},
    };
    std::int64_t table_id = 10;
    for (const auto& c : cases) {
        // Each move occupies its table, so each case needs a free one: 11, 12, 13.
        add_table(++table_id);
        // Çay 20 + Simit 15 + Kek 15 = 50; with Simit void the new subtotal is 35.
        const auto id = pay_later({line(1, "Çay", 1, 20), line(2, "Simit", 1, 15), line(std::nullopt, "Kek", 1, 15)},
                                  c.type, c.value);
        if (c.void_simit) {
            sql("UPDATE order_items SET status = 'void' WHERE order_local_id = ?1 AND name_snapshot = 'Simit'", id);
        }
        auto bill = convert(id, table_id);
        ASSERT_TRUE(bill) << c.name << ": " << bill.error().full();
        ASSERT_EQ(bill->orders.size(), 1u);
        const auto& order = bill->orders[0];
        EXPECT_EQ(order.discount_type, c.type) << c.name;
        // The agreed value is kept as it was even when capped: the second case stores 40 and
        // applies 35.
        EXPECT_DOUBLE_EQ(order.discount_value, c.value) << c.name;
        EXPECT_DOUBLE_EQ(order.discount_applied, c.applied) << c.name;
        EXPECT_DOUBLE_EQ(order.total, c.total) << c.name;
        EXPECT_DOUBLE_EQ(bill->total, c.total) << c.name;
        // Earlier rounds leave their own order.create rows, so the newest is picked by id.
        EXPECT_EQ(payload("sync_queue WHERE operation = 'order.create' ORDER BY id DESC LIMIT 1")["discount_total"],
                  c.applied)
            << c.name;
    }
}

TEST_F(ToTableTest, AMoveIsMadeOnceAndARepeatAnswersTheSameBill) {
    // Table 6 is free, so the later refusal comes from the earlier move and not from an occupied
    // table.
    sql("INSERT INTO tables (id, table_no, label, updated_at) VALUES (6, 'B6', NULL, 'x')");
    const auto id = pay_later({line(1, "Çay", 1, 20)});
    auto first = convert(id, 5);
    ASSERT_TRUE(first) << first.error().full();
    const std::string after = snapshot();

    // value_or(true) makes an error fail this check too, as only a plain false is right.
    EXPECT_EQ(opens(id, 5).value_or(true), false) << "a repeat to the same table needs no claim";
    // Asks for 9 guests this time, but the bill keeps the 2 it was opened with: a repeat returns
    // the bill and does not edit it.
    auto again = convert(id, 5, 9);
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_EQ(again->local_id, first->local_id);
    EXPECT_EQ(again->guest_count, first->guest_count);
    EXPECT_EQ(snapshot(), after) << "no new rows";

    EXPECT_EQ(err(convert(id, 6)), "bu sipariş zaten 5 masasına taşınmış — başka masaya yeniden taşınamaz");
    EXPECT_EQ(err(opens(id, 6)), "bu sipariş zaten 5 masasına taşınmış — başka masaya yeniden taşınamaz");
    EXPECT_EQ(snapshot(), after);
}

TEST_F(ToTableTest, AnAccountChargeIsReversed) {
    auto in = sale("account", {line(1, "Çay", 2, 20)});
    in.account_id = 7;
    const auto id = sold(in);
    // Only an unpaid order may be moved, so the account sale is set to unpaid by hand. Its charge
    // of 2 x 20 = 40 stays on the account.
    sql("UPDATE orders SET payment_status = 'unpaid' WHERE local_id = ?1", id);
    EXPECT_DOUBLE_EQ(number("SELECT balance FROM ar_accounts WHERE local_id = 7"), 40);
    ASSERT_TRUE(convert(id));
    EXPECT_DOUBLE_EQ(number("SELECT balance FROM ar_accounts WHERE local_id = 7"), 0);
    // The charge is undone by a credit entry of its own, which brings the balance from 40 back to
    // 0.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions WHERE kind = 'credit'"), 1);
}

// A failure at the fiscal event or at any of the outbox rows leaves the order, its lines, the stock, the account,
// the bills and the tables as they were.
TEST_F(ToTableTest, AFailingWriteUndoesTheWholeMove) {
    auto in = sale("account", {line(1, "Çay", 2, 20)});
    in.account_id = 7;
    const auto id = sold(in);
    sql("UPDATE orders SET payment_status = 'unpaid' WHERE local_id = ?1", id);
    const std::string before = snapshot();
    // The blank condition stands for the fiscal event; the others each block one kind of outbox
    // row. Together they stop the move at four different writes.
    for (const char* when : {"", "WHEN NEW.operation = 'order.status'", "WHEN NEW.operation = 'session.create'",
                             "WHEN NEW.operation = 'order.create'"}) {
        const bool fiscal = *when == '\0';
        sql(std::string("CREATE TRIGGER t BEFORE INSERT ON ") + (fiscal ? "fiscal_events " : "sync_queue ") + when +
            " BEGIN SELECT RAISE(ABORT, 'disk dolu'); END");
        const std::string e = err(convert(id));
        EXPECT_NE(e.find("disk dolu"), std::string::npos) << when << ": " << e;
        // Checked in every round, so each failure starts from the same untouched state. The
        // trigger must go before the next round because its name is used again.
        EXPECT_EQ(snapshot(), before) << when;
        sql("DROP TRIGGER t");
    }
    // With no trigger left the same order can still be moved, so four failed attempts did not mark
    // it as taken.
    EXPECT_TRUE(convert(id));
}

TEST(OrderLinesAsInputs, EachCallerCarriesTheFieldsItNames) {
    orders::OrderItemRecord live;
    live.menu_item_id = 4;
    live.name_snapshot = "Çay";
    live.qty = 3;
    live.unit_price = 12.5;
    live.modifiers = {orders::SelectedModifier{"Limon", 1.5, 8, std::nullopt, 2}};
    live.line_note = "açık";
    live.station = "bar";
    live.status = "sent";
    live.pay_method = "kart";
    live.allergy_note = "fıstık";
    live.course = 2;
    live.service_type = "paket";
    live.business_id = 3;
    // A copy that differs only in name and status, so whether it appears depends on its being
    // void.
    orders::OrderItemRecord gone = live;
    gone.name_snapshot = "Simit";
    gone.status = "void";
    const std::vector<orders::OrderItemRecord> stored = {live, gone};

    // Without a second argument both lines come back, the void one included, so a caller that
    // wants live lines only must say so.
    const auto all = order_lines_as_inputs(stored);
    ASSERT_EQ(all.size(), 2u);
    const NewOrderItemInput& l = all[0];
    EXPECT_EQ(l.menu_item_id, 4);
    EXPECT_EQ(l.name, "Çay");
    EXPECT_EQ(l.qty, 3);
    EXPECT_EQ(l.unit_price, 12.5);
    EXPECT_EQ(l.modifiers, live.modifiers);
    EXPECT_EQ(l.line_note, "açık");
    EXPECT_EQ(l.station, "bar");
    EXPECT_EQ(l.pay_method, "kart");
    EXPECT_EQ(l.allergy_note, "fıstık");
    EXPECT_EQ(l.course, 2);
    EXPECT_EQ(l.service_type, "paket");
    EXPECT_EQ(l.business_id, 3);
    EXPECT_EQ(all[1].name, "Simit");

    LineCarry bare;
    // The flags are set by position. A member added to LineCarry and not listed here would take
    // its own default, and this case would no longer be sure to switch everything off.
    bare = {false, false, false, false, false, false, false, false, false};
    const auto few = order_lines_as_inputs(stored, bare);
    ASSERT_EQ(few.size(), 1u) << "void lines left out";
    NewOrderItemInput expected;
    expected.menu_item_id = 4;
    expected.name = "Çay";
    expected.qty = 3;
    expected.unit_price = 12.5;
    // Compares the whole input, so a field carried by mistake is caught without being named here.
    // Item, name, quantity and price come across whatever the flags say.
    EXPECT_EQ(few[0], expected) << "fields not carried keep a new line's defaults";
}

}  // namespace
}  // namespace tavolin::counter
