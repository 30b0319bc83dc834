// Voiding whole orders through the dispatcher, on a database opened by the program's own sequence: a cashier
// logged in, a manager to approve, a void threshold of 100.00, orders sent with pos_send_order (no printer is set
// up, so each send answers that the order was saved but not printed).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/pos_commands/counter_commands.hpp"
#include "app/pos_commands/order_commands.hpp"
#include "app/pos_commands/staff_commands.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/staff/staff.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"

namespace tavolin::app {
namespace {

using nlohmann::json;

// Exercises order voids by calling commands by name and then reading the rows they leave behind.
// SetUp seeds staff, an open day, tables, a menu with recipes and a logged-in cashier; the helpers
// open a bill, send orders to it, record payments and attempt voids. Results are checked in the
// answer and in SQL: order status, stock movements, bill totals, account balances, fiscal events
// and the sync_queue outbox. Refusals and failed writes are checked by comparing a text snapshot
// taken before and after. The last test repeats sends and voids in random order and checks the
// same rules after each step.
constexpr std::string_view kApprovalRequired = "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli";

// The tests send and void orders, sell at the counter, and log staff in and out, so all three
// groups have to be in the one table handed to start().
void register_void_commands(CommandTable& table) {
    register_order_commands(table);
    register_counter_commands(table);
    register_staff_commands(table);
}

// Holds the seeded database and the two staff ids. The helpers write rows directly by SQL where a
// test needs a state, and go through call() where the command itself matters.
class VoidOrderCommands : public testing::CommandFixture {
protected:
    // The order matters: start() comes before any SQL, and the staff rows must exist before the
    // login at the end. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        start(&register_void_commands);
        manager_ = member("Müdür", "yonetici", "2468");
        cashier_ = member("Kasa", "kasiyer", "1357");
        sql("INSERT INTO meta (key, value) VALUES ('void_alert_threshold', '100')");
        // closed_at stays unset, so the day is open. RefusalsInTheirOrderWriteNothing closes it
        // later by filling that column.
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
        // Id and table_no are the same number, which lets open_bill use one argument for both
        // columns.
        sql("INSERT INTO tables (id, table_no, updated_at) VALUES (5, '5', 'x'), (6, '6', 'x')");
        // send() repeats these names and prices in its own map, so a change here has to be made
        // there too.
        sql("INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Adana', 100, 'u-1'), (2, 'Ayran', 40, 'u-2'), "
            "(3, 'Tabak', 150, 'u-3'), (4, 'Menü', 60, 'u-4')");
        // Ayran takes 0.25 l of yoghurt, the plate 0.5 kg of meat; the menu includes one ayran.
        sql("INSERT INTO stock_items (local_id, name, unit, qty_on_hand, updated_at) VALUES (1, 'Yoğurt', 'l', 20, "
            "'x'), (2, 'Et', 'kg', 20, 'x')");
        sql("INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at) VALUES (2, 1, 0.25, 'x'), "
            "(3, 2, 0.5, 'x'), (4, 1, 0.1, 'x')");
        sql("INSERT INTO menu_item_bundles (bundle_item_id, included_item_id, qty_limit, updated_at) "
            "VALUES (4, 2, 1, 'x')");
        // Voids need a cashier on duty, and this one's id is what the tests expect in
        // voided_by_staff_id.
        ASSERT_TRUE(call("pos_staff_login", {{"staffId", cashier_}, {"pin", "1357"}}));
    }

    // Stores the hashed PIN, as the login and the approval are given the plain one. The checks are
    // EXPECT because gtest's ASSERT macros need a function returning void. The id returned is the
    // highest in the table, which is the row just added.
    std::int64_t member(const char* name, const char* role, const char* pin) {
        auto hash = staff::hash_pin(pin);
        EXPECT_TRUE(hash);
        sql(
            fmt::format("INSERT INTO staff (name, pin_hash, role, is_active, created_at) VALUES ('{}', '{}', '{}', 1, "
                        "'2026-01-01T00:00:00+00:00')",
                        name, hash.value_or(""), role));
        return count("SELECT MAX(id) FROM staff");
    }
    std::int64_t open_bill(std::int64_t table) {
        // {0} is used twice, as the table's id and as its number. The same table may be opened
        // again: the random test has two bills on table 5, told apart by local_id.
        sql(
            fmt::format("INSERT INTO sessions (table_id, table_no, opened_at) VALUES ({0}, '{0}', "
                        "'2026-03-01T09:00:00+00:00')",
                        table));
        return count("SELECT MAX(local_id) FROM sessions");
    }
    // Sends one order of `qty` of the item; the answer is "saved but not printed" without a printer.
    std::int64_t send(std::int64_t session, std::int64_t item, std::int64_t qty = 1) {
        // Mirrors the menu_items rows from SetUp, because the order line carries its own name and
        // unit price. An item outside 1 to 4 makes at() throw.
        static const std::map<std::int64_t, std::pair<const char*, double>> menu = {
            {1, {"Adana", 100}}, {2, {"Ayran", 40}}, {3, {"Tabak", 150}}, {4, {"Menü", 60}}};
        const auto& [name, price] = menu.at(item);
        const json line = {{"menu_item_id", item}, {"name", name}, {"qty", qty}, {"unit_price", price}};
        auto sent = call("pos_send_order", {{"input", {{"session_id", session}, {"items", json::array({line})}}},
                                            {"clientRequestId", nullptr}});
        // Without a printer the command answers with an error although the order is stored, so
        // that error text counts as success. For the same reason the new order's id is read from
        // the table and not from the answer.
        EXPECT_TRUE(sent || sent.error().starts_with("Siparis kaydedildi")) << (sent ? "" : sent.error());
        return count("SELECT MAX(local_id) FROM orders");
    }
    void pay(std::int64_t session, double amount) {
        // Records a part payment as a row of its own and leaves the session's totals untouched.
        sql(
            fmt::format("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) "
                        "VALUES ({}, 'nakit', {}, '2026-03-01T10:00:00+00:00', '2026-03-01')",
                        session, amount));
    }
    // A null approverPin means that nobody has approved; a test passes the PIN only where approval
    // is wanted.
    CommandAnswer void_order(std::int64_t id, std::string_view reason, json pin = nullptr) {
        return call("pos_void_order", {{"orderId", id}, {"reason", reason}, {"approverPin", std::move(pin)}});
    }
    // Folds the answer into one string, "ok" or the error text, so that a single comparison covers
    // both outcomes.
    std::string void_err(std::int64_t id, std::string_view reason, json pin = nullptr) {
        auto a = void_order(id, reason, std::move(pin));
        return a ? "ok" : a.error();
    }
    // What a refusal must leave alone: orders, lines, stock, bills, accounts, fiscal events and the outbox.
    std::string snapshot() {
        // In SQLite, group_concat over no rows is NULL, and joining NULL with || makes the whole
        // text NULL. Orders, lines, stock items and sessions must therefore have rows before this
        // is called; accounts may be empty, hence their COALESCE. Staff, meta, refunds and
        // day_sessions are left out, so a test can change those between two snapshots.
        return text(
            "SELECT (SELECT group_concat(local_id || status || COALESCE(void_reason, '-'), ',') FROM orders) || '|' || "
            "(SELECT group_concat(status, ',') FROM order_items) || '|' || "
            "(SELECT COUNT(*) || ':' || COALESCE(SUM(delta), 0) FROM stock_movements) || '|' || "
            "(SELECT group_concat(qty_on_hand, ',') FROM stock_items) || '|' || "
            "(SELECT group_concat(subtotal || '/' || total, ',') FROM sessions) || '|' || "
            "(SELECT COALESCE(group_concat(balance, ','), '') FROM ar_accounts) || '|' || "
            "(SELECT COUNT(*) FROM ar_transactions) || '|' || (SELECT COUNT(*) FROM fiscal_events) || '|' || "
            "(SELECT COUNT(*) FROM sync_queue)");
    }
    std::int64_t status_rows(std::int64_t order) {
        // Counts the outbox rows for one order. Each accepted void adds one, including a repeat on
        // an order that is already void.
        return count(fmt::format(
            "SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.status' AND entity_local_id = {}", order));
    }
    double collected(std::int64_t session) {
        // The outer result says whether the read worked and the inner one whether there was a
        // value, hence the double dereference. No payments gives 0 through COALESCE, while -1
        // marks a failed read.
        auto v = store->with_unit([&](store::Connection& c) {
            return c.query_value<double>(
                "SELECT COALESCE(SUM(amount), 0) FROM session_payments WHERE session_local_id = ?1", session);
        });
        return v && *v ? **v : -1;
    }
    std::int64_t alerts() { return count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'pos.audit_alert'"); }

    std::int64_t manager_ = 0;
    std::int64_t cashier_ = 0;
};

// The bill is 100 + 40 = 140 with 50 already collected. Voiding the 100.00 order would leave 40,
// below 50, and is refused; voiding the 40.00 order leaves 100 and passes.
TEST_F(VoidOrderCommands, ABillWithACollectedPartVoidsDownToItButNotBelow) {
    const auto bill = open_bill(5);
    const auto a = send(bill, 1);  // 100.00
    const auto b = send(bill, 2);  // 40.00
    pay(bill, 50);
    const std::string before = snapshot();

    // The listed reason is "diger", so the capital D alone makes this one invalid: reasons are
    // matched case-sensitively.
    EXPECT_EQ(void_err(999, "Diger"),
              "gecersiz gerekce: 'Diger' (izinli: yanlis_giris, musteri_vazgecti, stok_yok, hazirlandi_zayi, diger)")
        << "the reason is checked before the order is read";
    EXPECT_EQ(void_err(a, "yanlis_giris"),
              "bu kalemi iptal etmek oturum toplamını zaten alınmış ara tahsilatın (50.00) altına düşürür — önce "
              "fazla tahsilatı iade edin");
    EXPECT_EQ(snapshot(), before) << "nothing changed";

    auto voided = void_order(b, "hazirlandi_zayi");
    ASSERT_TRUE(voided) << voided.error();
    EXPECT_EQ((*voided)["local_id"], bill);
    EXPECT_EQ((*voided)["total"], 100.0);
    // orders[1] is the second order sent. A void order stays in the returned view with its new
    // status instead of disappearing from it.
    EXPECT_EQ((*voided)["orders"][1]["status"], "void");
    // With "hazirlandi_zayi" the food was used up, so the void gives 0.25 back and a waste row
    // takes it out again. The three rows sum to -0.25, which leaves 20 - 0.25 = 19.75 on hand.
    EXPECT_EQ(text(fmt::format("SELECT group_concat(reason || ' ' || delta, ', ') FROM (SELECT reason, delta FROM "
                               "stock_movements WHERE stock_item_id = 1 ORDER BY local_id)")),
              "sale -0.25, void 0.25, waste -0.25");
    EXPECT_EQ(text("SELECT CAST(qty_on_hand AS TEXT) FROM stock_items WHERE local_id = 1"), "19.75")
        << "stock net unchanged";
    EXPECT_EQ(text(fmt::format("SELECT status || ' ' || void_reason || ' ' || voided_by_staff_id FROM orders WHERE "
                               "local_id = {}",
                               b)),
              fmt::format("void hazirlandi_zayi {}", cashier_));
    EXPECT_EQ(status_rows(b), 1);
    const std::string payload =
        text("SELECT payload_json FROM sync_queue WHERE operation = 'order.status' ORDER BY id LIMIT 1");
    const std::string key =
        text("SELECT idempotency_key FROM sync_queue WHERE operation = 'order.status' ORDER BY id LIMIT 1");
    // The key inside the payload must equal the row's own idempotency_key column, which is why it
    // is read first and put into the expected text. Doubled braces are fmt's way of writing a
    // literal one.
    EXPECT_EQ(payload, fmt::format(R"({{"idempotency_key":"{}","order_local_id":{},"queue_status":"void",)"
                                   R"("status":"void"}})",
                                   key, b));
    EXPECT_EQ(alerts(), 0) << "40.00 is under the threshold";

    // Voiding the same order again is accepted: it replaces the reason and queues another row
    // under a new key, but writes no stock movement. The count taken here is the baseline for
    // that.
    const std::int64_t movements = count("SELECT COUNT(*) FROM stock_movements");
    auto again = void_order(b, "stok_yok");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(status_rows(b), 2);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT idempotency_key) FROM sync_queue WHERE operation = 'order.status'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements"), movements) << "no second movement";
    EXPECT_EQ(text(fmt::format("SELECT void_reason FROM orders WHERE local_id = {}", b)), "stok_yok");
    EXPECT_EQ(alerts(), 0);
}

// Approval and the audit alert compare with the threshold differently: approval is asked for above
// 100.00, while the alert is raised from 100.00 upwards. The 150.00 plate meets both conditions
// and the 100.00 order just the alert.
TEST_F(VoidOrderCommands, AboveTheThresholdAManagerApproves) {
    const auto bill = open_bill(5);
    const auto plate = send(bill, 3);  // 150.00
    const auto small = send(bill, 1);  // 100.00: at the threshold, no approval

    EXPECT_EQ(void_err(plate, "musteri_vazgecti"), kApprovalRequired);
    EXPECT_EQ(void_err(plate, "musteri_vazgecti", "0000"), "POS_ERR:WRONG_PIN:yönetici PIN'i hatalı");
    EXPECT_EQ(status_rows(plate), 0);
    // With an amount of 0 the approval step lets the call through, so the caller learns that the
    // order does not exist instead of being asked for a PIN.
    EXPECT_EQ(void_err(99, "musteri_vazgecti"), "siparis bulunamadi: 99") << "a missing order counts 0";

    ASSERT_EQ(void_err(plate, "musteri_vazgecti", "2468"), "ok");
    // The two columns keep the roles apart: the manager whose PIN was given approved, and the
    // logged-in cashier did the void.
    EXPECT_EQ(text(fmt::format("SELECT approved_by_staff_id || ' ' || voided_by_staff_id FROM orders WHERE local_id "
                               "= {}",
                               plate)),
              fmt::format("{} {}", manager_, cashier_));
    // The plate took 0.5 kg and this reason writes no waste, so 20 - 0.5 + 0.5 is back at 20.0.
    EXPECT_EQ(text("SELECT CAST(qty_on_hand AS TEXT) FROM stock_items WHERE local_id = 2"), "20.0")
        << "the meat came back";
    EXPECT_EQ(alerts(), 1);
    const json alert = json::parse(text("SELECT payload_json FROM sync_queue WHERE operation = 'pos.audit_alert'"));
    EXPECT_EQ(alert["kind"], "void");
    EXPECT_EQ(alert["amount"], 150.0);
    EXPECT_EQ(alert["ref"], text(fmt::format("SELECT local_order_ref FROM orders WHERE local_id = {}", plate)));

    ASSERT_EQ(void_err(small, "yanlis_giris"), "ok");
    EXPECT_EQ(alerts(), 2) << "100.00 reaches the threshold";
    // The plate is void already, so its 150.00 no longer counts towards the threshold: no PIN is
    // needed and no further alert is queued.
    ASSERT_EQ(void_err(plate, "yanlis_giris"), "ok") << "a void order needs no approval again";
    EXPECT_EQ(alerts(), 2);
    // Both orders are void, so the bill is down to zero. It is compared in whole cents to avoid
    // comparing floating-point text.
    EXPECT_EQ(count(fmt::format("SELECT CAST(total * 100 AS INTEGER) FROM sessions WHERE local_id = {}", bill)), 0);
}

// Puts one block in place at a time and removes the lifted ones before the next, so each expected
// message can come from one cause. The snapshot at the end covers all the refusals together.
TEST_F(VoidOrderCommands, RefusalsInTheirOrderWriteNothing) {
    const auto open = open_bill(5);
    const auto order = send(open, 1);
    const auto refunded = send(open, 2);
    const auto closed_bill = open_bill(6);
    const auto on_closed = send(closed_bill, 2);
    // Closed by SQL after the send, so that a live order sits on a closed bill.
    sql(fmt::format("UPDATE sessions SET status = 'closed' WHERE local_id = {}", closed_bill));
    // A partial refund of a single cent is enough to block the void of the whole order.
    sql(
        fmt::format("INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope) VALUES ({}, "
                    "'2026-03-01', 'x', 1, 'nakit', 'partial')",
                    refunded));
    const std::string before = snapshot();

    EXPECT_EQ(void_err(on_closed, "diger"), "Kapatılmış adisyonun siparişi iptal edilemez — gerekiyorsa iade kullanın");
    EXPECT_EQ(void_err(refunded, "diger"),
              "İade uygulanmış sipariş iptal edilemez (önce iade kayıtları muhasebeyle çözülmeli)");
    // cap_void is the switch for the whole program. It is set back to 1 below so that the next
    // call gets as far as the cashier's own permission.
    sql("INSERT INTO meta (key, value) VALUES ('cap_void', '0')");
    EXPECT_EQ(void_err(order, "diger"), "Bu işlem için yetkiniz yok (iade/iptal kapalı)");
    sql("UPDATE meta SET value = '1' WHERE key = 'cap_void'");
    sql(fmt::format("UPDATE staff SET can_void = 0 WHERE id = {}", cashier_));
    EXPECT_EQ(void_err(order, "diger"), "Bu işlem için kasiyer izniniz kapalı (iade/iptal) — yönetici gerekli");
    // NULL means no personal setting, which does not block this cashier: the last call of the test
    // passes this check and fails on the closed day.
    sql("UPDATE staff SET can_void = NULL");
    ASSERT_TRUE(call("pos_staff_lock"));
    EXPECT_EQ(void_err(order, "Diger"), "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)")
        << "the login before the reason";
    // Without a new login the next call would stop at LOGIN_REQUIRED and not reach the check for
    // the closed day.
    ASSERT_TRUE(call("pos_staff_login", {{"staffId", cashier_}, {"pin", "1357"}}));
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T23:00:00+00:00'");
    EXPECT_EQ(void_err(order, "diger"), "Kapalı güne ait sipariş değiştirilemez — gerekiyorsa iade kullanın");
    EXPECT_EQ(snapshot(), before);
}

// An order sold at the counter on a customer's account has no table bill. Its void must also
// credit the account and record a fiscal void_sale, neither of which may happen twice.
TEST_F(VoidOrderCommands, ACounterOrderIsCancelledAsTheCounterDoesIt) {
    sql("INSERT INTO ar_accounts (name, balance, created_at, updated_at, uid) VALUES ('Ayşe', 0, 'x', 'x', 'acc-1')");
    // account_id 1 is the row inserted just above, the first account in the table. Two at 40 make
    // the balance of 80 checked below.
    const json input = {{"payment_method", "account"},
                        {"account_id", 1},
                        {"items", {{{"menu_item_id", 2}, {"name", "Ayran"}, {"qty", 2}, {"unit_price", 40}}}}};
    auto sold = call("pos_create_order_counter", {{"input", input}});
    ASSERT_TRUE(sold || sold.error().find("kaydedildi") != std::string::npos) << sold.error();
    const auto order = count("SELECT MAX(local_id) FROM orders");
    ASSERT_EQ(text("SELECT CAST(balance AS TEXT) FROM ar_accounts"), "80.0");
    // Taken before the void, so that the number of void_sale events can be matched against the
    // number of sale events.
    const std::int64_t sale_events = count("SELECT COUNT(*) FROM fiscal_events WHERE kind = 'sale'");

    auto voided = void_order(order, "musteri_vazgecti");
    ASSERT_TRUE(voided) << voided.error();
    // With no bill to return, the answer is a default SessionView. Both sides are compared as
    // dumped text, so the order of the keys counts as well.
    EXPECT_EQ(voided->dump(), [] {
        nlohmann::ordered_json empty;
        to_json(empty, orders::SessionView{});
        return empty.dump();
    }()) << "the empty view of session 0";
    EXPECT_EQ(text("SELECT CAST(balance AS TEXT) FROM ar_accounts"), "0.0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_events WHERE kind = 'void_sale'"), sale_events);
    const json event = json::parse(text("SELECT payload_json FROM fiscal_events WHERE kind = 'void_sale'"));
    EXPECT_EQ(event["source"], "counter");
    EXPECT_EQ(event["reason"], "musteri_vazgecti");
    EXPECT_EQ(event["total"], 80.0);
    EXPECT_EQ(event["payment_method"], "account");
    EXPECT_EQ(event["staff_id"], cashier_);
    EXPECT_EQ(text(fmt::format("SELECT status || ' ' || void_reason FROM orders WHERE local_id = {}", order)),
              "void musteri_vazgecti");
    // Two portions took 2 x 0.25 = 0.5 l and the void returned them, so 20.0 is on hand again.
    EXPECT_EQ(text("SELECT CAST(qty_on_hand AS TEXT) FROM stock_items WHERE local_id = 1"), "20.0");

    // The repeat is accepted and queues a second status row, while the account credit and the
    // fiscal events stay as the first void left them.
    ASSERT_TRUE(void_order(order, "diger"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions WHERE kind = 'credit'"), 1) << "reversed once";
    EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_events WHERE kind = 'void_sale'"), sale_events);
    EXPECT_EQ(status_rows(order), 2);
}

// Makes one write inside the void fail and expects the rest to be undone. The table order and the
// counter order are both tried, since the counter one also touches an account and fiscal events.
TEST_F(VoidOrderCommands, AFailingOutboxOrStockWriteLeavesEverythingAsItWas) {
    sql("INSERT INTO ar_accounts (name, balance, created_at, updated_at, uid) VALUES ('Ayşe', 0, 'x', 'x', 'acc-1')");
    const auto bill = open_bill(5);
    const auto table_order = send(bill, 2, 2);
    const json input = {{"payment_method", "account"},
                        {"account_id", 1},
                        {"items", {{{"menu_item_id", 2}, {"name", "Ayran"}, {"qty", 1}, {"unit_price", 40}}}}};
    (void)call("pos_create_order_counter", {{"input", input}});
    const auto counter_order = count("SELECT MAX(local_id) FROM orders");

    struct Case {
        std::string_view name;
        std::string trigger;
        std::string error;
    };
    // RAISE(ABORT) undoes just the statement that fired the trigger, in SQLite's rules. Whatever
    // the void wrote before it has to be rolled back by the command's own transaction, and that is
    // what the snapshots check.
    const std::vector<Case> cases = {
        {"outbox", "CREATE TRIGGER fail_w BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'outbox dolu'); END",
         "outbox dolu"},
        {"stock",
         "CREATE TRIGGER fail_w BEFORE INSERT ON stock_movements BEGIN SELECT RAISE(ABORT, 'stok kilitli'); "
         "END",
         "stok kilitli"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        sql(c.trigger);
        const std::string before = snapshot();
        for (const auto order : {table_order, counter_order}) {
            const std::string refused = void_err(order, "hazirlandi_zayi");
            EXPECT_NE(refused.find(c.error), std::string::npos) << refused;
            EXPECT_EQ(snapshot(), before);
        }
        // Both cases use the trigger name fail_w, so it must be gone before the next CREATE.
        sql("DROP TRIGGER fail_w");
    }
    // With the triggers dropped, the same two voids pass, so the failed attempts left nothing
    // behind that blocks a retry.
    EXPECT_EQ(void_err(table_order, "hazirlandi_zayi"), "ok");
    EXPECT_EQ(void_err(counter_order, "hazirlandi_zayi"), "ok");
}

// Random sends and voids on three bills with collected parts, a box menu and recipes: after every step each open
// bill holds what its live orders give, each order's stock is its sale or (voided without waste) nothing, and every
// accepted void queued exactly one outbox row.
TEST_F(VoidOrderCommands, VoidsKeepBillAndStock) {
    // A threshold of 0 asks for no approval. Orders here reach 3 x 150 = 450 and are voided
    // without a PIN; an approval error would fail the check on refusals below.
    sql("UPDATE meta SET value = '0' WHERE key = 'void_alert_threshold'");
    // The fixed seed makes a failing step come up again when the same build is rerun.
    std::mt19937 rng(31);
    // The first two bills get payments that can block a void. The third has none, so its orders
    // can all be voided.
    const std::vector<std::int64_t> bills = {open_bill(5), open_bill(6), open_bill(5)};
    pay(bills[0], 30);
    pay(bills[1], 120);
    std::vector<std::int64_t> orders;
    std::map<std::int64_t, std::string> voided_reason;  // the first accepted void's reason
    std::int64_t accepted = 0;
    // The last entry is invalid on purpose, so that refusals for a bad reason are mixed in.
    const std::vector<std::string_view> reasons = {
        "yanlis_giris", "musteri_vazgecti", "stok_yok", "hazirlandi_zayi", "diger", "Diger"};
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        // The first step has to send, as there is nothing to void yet. After that about one step
        // in three sends, and the others pick any earlier order, void ones included.
        if (orders.empty() || rng() % 3 == 0) {
            orders.push_back(send(bills[rng() % bills.size()], 1 + rng() % 4, 1 + rng() % 3));
        } else {
            const auto order = orders[rng() % orders.size()];
            const auto reason = reasons[rng() % reasons.size()];
            const std::int64_t rows_before = status_rows(order);
            auto answer = void_order(order, reason);
            EXPECT_EQ(status_rows(order), rows_before + (answer ? 1 : 0));
            if (answer) {
                ++accepted;
                // emplace keeps an existing entry, so a repeated void does not change the stored
                // reason. That matches the stock, which moves on the first void alone.
                voided_reason.emplace(order, std::string(reason));
                const double paid = (*answer)["local_id"] == 0 ? 0.0 : collected((*answer)["local_id"]);
                // Half a cent of slack absorbs floating-point rounding in the two sums.
                EXPECT_LE(paid - (*answer)["total"].get<double>(), 0.005) << "never below what was collected";
            } else {
                EXPECT_TRUE(answer.error().starts_with("gecersiz gerekce") ||
                            answer.error().starts_with("bu kalemi iptal etmek"))
                    << answer.error();
            }
        }
        // Recalculates each bill from its orders and expects the stored total to stay the same. A
        // send or void that left a stale total would show up as a difference here.
        for (const auto bill : bills) {
            const std::string held =
                text(fmt::format("SELECT CAST(total AS TEXT) FROM sessions WHERE local_id = {}", bill));
            ASSERT_FALSE(held.empty());
            auto again = store->with_unit([&](store::Connection& c) { return orders::recalc_session_totals(c, bill); });
            ASSERT_TRUE(again);
            EXPECT_EQ(text(fmt::format("SELECT CAST(total AS TEXT) FROM sessions WHERE local_id = {}", bill)), held);
        }
        for (const auto order : orders) {
            const std::string uid = text(fmt::format("SELECT uid FROM orders WHERE local_id = {}", order));
            // Builds text such as "1:-0.5" for two Ayran: stock item, then the summed delta.
            // Movements refer to the order by uid, not by local_id. The filter is pasted into the
            // WHERE clause, and an empty one sums all reasons.
            const auto per_item = [&](std::string_view reason_filter) {
                return text(
                    fmt::format("SELECT COALESCE(group_concat(stock_item_id || ':' || ROUND(s, 6), ','), '') "
                                "FROM (SELECT stock_item_id, SUM(delta) s FROM stock_movements WHERE "
                                "ref_order_uid = '{}' {} GROUP BY stock_item_id ORDER BY stock_item_id)",
                                uid, reason_filter));
            };
            const auto it = voided_reason.find(order);
            // Stock returns for any accepted reason except waste. There the void and waste rows
            // cancel out, so the net equals the sale, just as for an order that was not voided.
            const bool given_back = it != voided_reason.end() && it->second != "hazirlandi_zayi";
            const std::string sale = per_item("AND reason = 'sale'");
            const std::string net = per_item("");
            if (given_back) {
                // Counts stock items whose movements do not cancel out. The small tolerance is
                // needed because the deltas are floating-point sums.
                EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM (SELECT stock_item_id, SUM(delta) s FROM "
                                            "stock_movements WHERE ref_order_uid = '{}' GROUP BY stock_item_id "
                                            "HAVING ABS(s) > 1e-9)",
                                            uid)),
                          0)
                    << "given back: " << net;
            } else {
                EXPECT_EQ(net, sale) << "the sale stands";
            }
            // Allows one void row per stock item and order. Item 4 and the Ayran it includes both
            // have yoghurt recipes, so a row for each of them would be caught here.
            EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM (SELECT 1 FROM stock_movements WHERE ref_order_uid = "
                                        "'{}' AND reason = 'void' GROUP BY stock_item_id HAVING COUNT(*) > 1)",
                                        uid)),
                      0)
                << "given back exactly once";
        }
    }
    // Guards against a run in which nearly all voids are refused and the checks above prove
    // little.
    EXPECT_GT(accepted, 5);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.status'"), accepted);
}

}  // namespace
}  // namespace tavolin::app
