// Voiding orders over loopback from the running program: a cashier logged in, a void threshold of 100.00 and a
// bill of 100.00 and 40.00 with 50.00 collected. The stored rows are read from the file after the program stopped.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "core/pos/staff/staff.hpp"
#include "core/pos/store/open.hpp"
#include "tests/app/pos_commands/staff_rows.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::seed_staff;
using tavolin::test::TempHome;

// The arguments of pos_send_order for a single line of quantity 1, so the order's total equals
// `price`. The extra braces around the line make "items" an array with one object in it.
nlohmann::json order_of(std::int64_t session, std::int64_t item, const char* name, double price) {
    return {{"input",
             {{"session_id", session},
              {"items", {{{"menu_item_id", item}, {"name", name}, {"qty", 1}, {"unit_price", price}}}}}}};
}

TEST(VoidIpc, ABillWithACollectedPartAndTheThreshold) {
    TempHome home;
    // The seed prepares each later case: an Ayran uses 0.25 of the 20 in stock, so stock changes
    // can be followed; account 1 starts at zero; orders 1000 and 1001 exist only to be refused.
    // The ids chosen here also leave 999 free as an order that does not exist.
    const std::int64_t cashier =
        seed_staff(TAVOLIN_HEADLESS_PATH, home.path(),
                   "INSERT INTO tables (id, table_no, label, capacity, sort_order, updated_at) "
                   "VALUES (5, '5', 'Bahçe 5', 4, 1, 'x'); "
                   "INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Adana', 100, 'u-1'), "
                   "(2, 'Ayran', 40, 'u-2'), (3, 'Tabak', 150, 'u-3'); "
                   "INSERT INTO stock_items (local_id, name, unit, qty_on_hand, updated_at) "
                   "VALUES (1, 'Yoğurt', 'l', 20, 'x'); "
                   "INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at) "
                   "VALUES (2, 1, 0.25, 'x'); "
                   "INSERT OR REPLACE INTO meta (key, value) VALUES ('void_alert_threshold', '100'); "
                   "INSERT INTO ar_accounts (name, balance, created_at, updated_at, uid) "
                   "VALUES ('Ayşe', 0, 'x', 'x', 'acc-1'); "
                   // An order of a closed bill, and one of an open bill with a refund.
                   "INSERT INTO sessions (local_id, table_id, table_no, status, opened_at) "
                   "VALUES (100, 9, '9', 'closed', 'x'), (101, 9, '9', 'open', 'x'); "
                   "INSERT INTO orders (local_id, session_local_id, table_id, local_order_no, "
                   "local_order_ref, status, total, created_at) VALUES "
                   "(1000, 100, 9, 1, 'ESKI-1', 'sent', 20, '2026-01-01T10:00:00Z'), "
                   "(1001, 101, 9, 2, 'ESKI-2', 'sent', 20, '2026-01-01T10:00:00Z'); "
                   "INSERT INTO refunds (order_local_id, day, created_at, amount_cents, "
                   "method, scope) VALUES (1001, '2026-01-01', 'x', 1, 'nakit', 'partial')");
    ASSERT_NE(cashier, 0);
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", cashier}, {"pin", "1357"}}).contains("ok"));
    ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));
    const auto bill = program.invoke("pos_open_session", {{"tableId", 5}, {"guestCount", 2}});
    ASSERT_TRUE(bill.contains("ok")) << bill.dump();
    const std::int64_t session = bill["ok"]["local_id"];
    // No printer is set up: each order is kept and only its ticket is missing.
    for (const auto& [item, name, price] : {std::tuple{1, "Adana", 100.0}, {2, "Ayran", 40.0}, {3, "Tabak", 150.0}}) {
        const auto sent = program.invoke("pos_send_order", order_of(session, item, name, price));
        // Both answers mean that the order is stored, so the test runs on without a printer; any
        // other error stops it.
        ASSERT_TRUE(sent.contains("ok") || sent.value("err", "").starts_with("Siparis kaydedildi")) << sent.dump();
    }
    const auto paid =
        program.invoke("pos_add_session_payment", {{"sessionId", session}, {"method", "nakit"}, {"amount", 50}});
    ASSERT_TRUE(paid.contains("ok")) << paid.dump();
    const auto view = program.invoke("pos_get_session", {{"sessionId", session}});
    ASSERT_EQ(view["ok"]["orders"].size(), 3u) << view.dump();
    // The view lists the orders as they were sent: a is 100.00, b is 40.00 and the plate 150.00,
    // together 290.00.
    const std::int64_t a = view["ok"]["orders"][0]["local_id"];
    const std::int64_t b = view["ok"]["orders"][1]["local_id"];
    const std::int64_t plate = view["ok"]["orders"][2]["local_id"];
    // Without a PIN the argument is sent as null, which counts as no approval.
    const auto void_order = [&](std::int64_t id, const char* reason, nlohmann::json pin = nullptr) {
        return program.invoke("pos_void_order", {{"orderId", id}, {"reason", reason}, {"approverPin", pin}});
    };

    // Reasons are compared by exact letters, so "Diger" is not "diger". Order 999 does not exist,
    // yet the answer is about the reason: it is checked before the order is looked up.
    EXPECT_EQ(void_order(999, "Diger").dump(),
              R"x({"err":"gecersiz gerekce: 'Diger' (izinli: yanlis_giris, musteri_vazgecti, stok_yok, )x"
              R"x(hazirlandi_zayi, diger)"})x");
    // 150.00 is over the threshold of 100.00, and the cashier's own login is not enough. The same
    // call with the manager's PIN goes through below.
    EXPECT_EQ(void_order(plate, "yanlis_giris").dump(),
              R"x({"err":"POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli"})x");
    // Without the plate the bill would be 140.00; without A as well, 40.00 against 50.00 collected.
    const auto plate_voided = void_order(plate, "yanlis_giris", "2468");
    ASSERT_TRUE(plate_voided.contains("ok")) << plate_voided.dump();
    EXPECT_EQ(plate_voided["ok"]["total"], 140.0);
    EXPECT_EQ(void_order(a, "yanlis_giris").dump(),
              R"x({"err":"bu kalemi iptal etmek oturum toplamını zaten alınmış ara tahsilatın (50.00) altına )x"
              R"x(düşürür — önce fazla tahsilatı iade edin"})x");
    // 140.00 less 40.00 leaves 100.00, which still covers the 50.00 collected, and 40.00 is under
    // the threshold, so no PIN is needed.
    const auto b_voided = void_order(b, "hazirlandi_zayi");
    ASSERT_TRUE(b_voided.contains("ok")) << b_voided.dump();
    EXPECT_EQ(b_voided["ok"]["total"], 100.0);
    EXPECT_EQ(b_voided["ok"]["orders"][1]["status"], "void");
    // Voiding a voided order succeeds again and replaces the stored reason, but must not move
    // stock a second time; the final row checks both.
    ASSERT_TRUE(void_order(b, "stok_yok").contains("ok"));

    EXPECT_EQ(void_order(1000, "diger").dump(),
              R"x({"err":"Kapatılmış adisyonun siparişi iptal edilemez — gerekiyorsa iade kullanın"})x");
    // The seeded refund is one cent and partial, so any refund on record is enough to block the
    // void.
    EXPECT_EQ(void_order(1001, "diger").dump(),
              R"x({"err":"İade uygulanmış sipariş iptal edilemez (önce iade kayıtları muhasebeyle çözülmeli)"})x");

    // A counter sale charged to an account: the empty view, the charge taken back once.
    const nlohmann::json sale = {{"payment_method", "account"},
                                 {"account_id", 1},
                                 {"items", {{{"menu_item_id", 2}, {"name", "Ayran"}, {"qty", 1}, {"unit_price", 40}}}}};
    const auto sold = program.invoke("pos_create_order_counter", {{"input", sale}});
    ASSERT_TRUE(sold.contains("ok") || sold.value("err", "").starts_with("POS_ERR:PRINT_FAILED_ORDER_SAVED"))
        << sold.dump();
    // The answer may be a print error without an id, so the id is derived: the counter sale is the
    // next order stored after the plate. An order sent in between would break this.
    const std::int64_t counter = plate + 1;
    const auto counter_voided = void_order(counter, "musteri_vazgecti");
    ASSERT_TRUE(counter_voided.contains("ok")) << counter_voided.dump();
    // A counter order has no bill to show, so the view comes back with id 0, a zero total and no
    // orders.
    EXPECT_EQ(counter_voided["ok"]["local_id"], 0);
    EXPECT_EQ(counter_voided["ok"]["total"], 0.0);
    EXPECT_TRUE(counter_voided["ok"]["orders"].empty());
    // The repeat is accepted too; that the account was credited only once is read from the file at
    // the end.
    ASSERT_TRUE(void_order(counter, "diger").contains("ok"));

    // The head office switches voids off while the program runs.
    {
        // This second connection writes to the file the program has open, so it waits up to five
        // seconds for a lock. It is closed at the end of the block.
        auto other =
            tavolin::store::Connection::open((program.data_dir() / "sorvata_pos.db").string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(other) << other.error().full();
        ASSERT_TRUE(other->set_busy_timeout(5000));
        ASSERT_TRUE(other->exec("INSERT OR REPLACE INTO meta (key, value) VALUES ('cap_void', '0')"));
    }
    // The program sees the switch without a restart. Voiding A would still break the collected
    // 50.00, so this answer also shows that the permission is checked before the bill.
    EXPECT_EQ(void_order(a, "diger").dump(), R"x({"err":"Bu işlem için yetkiniz yok (iade/iptal kapalı)"})x");

    ASSERT_TRUE(program.stop(SIGTERM).has_value());
    auto db = tavolin::store::open_pos_db(program.data_dir() / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    // Six results are joined with '|' into one text. In SQL a NULL part makes the whole text NULL,
    // hence the COALESCE around the columns that may be empty; a missing part elsewhere ends in
    // "no row" below. The BETWEEN relies on a, b and the plate having consecutive ids.
    auto row = db->with_unit([&](tavolin::store::Connection& c) {
        return c.query_value<std::string>(
            "SELECT (SELECT group_concat(status || ' ' || COALESCE(void_reason, '-') || ' ' || "
            "COALESCE(approved_by_staff_id, '-'), ', ') FROM orders WHERE local_id BETWEEN ?1 AND ?2) || '|' || "
            "(SELECT group_concat(reason || ' ' || delta, ', ') FROM stock_movements WHERE ref_order_uid = (SELECT "
            "uid FROM orders WHERE local_id = ?3)) || '|' || "
            "(SELECT CAST(qty_on_hand AS TEXT) FROM stock_items) || '|' || "
            "(SELECT COUNT(*) || ' ' || COUNT(DISTINCT idempotency_key) FROM sync_queue WHERE operation = "
            "'order.status') || '|' || "
            "(SELECT COUNT(*) FROM ar_transactions WHERE kind = 'credit' AND note = 'tezgah satış iptali (cari "
            "geri)') || ' ' || (SELECT CAST(balance AS TEXT) FROM ar_accounts) || ' ' || "
            "(SELECT COUNT(*) FROM fiscal_events WHERE kind = 'void_sale') || '|' || "
            "(SELECT group_concat(json_extract(payload_json, '$.kind') || ' ' || json_extract(payload_json, "
            "'$.amount'), ', ') FROM sync_queue WHERE operation = 'pos.audit_alert')",
            a, plate, b);
    });
    ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().full());
    // In order: A is untouched, B keeps its second reason, the plate carries approver 1. B's stock
    // went out, came back and was written off as waste, so 20 - 0.25 = 19.75, while the counter
    // sale cancels itself out. Five accepted voids (plate, B twice, counter twice) queued five
    // rows with distinct keys. The account has one credit and is back at 0.0, with one void_sale
    // event. Only the plate, at 150.00, raised an alert.
    EXPECT_EQ(
        **row,
        "sent - -, void stok_yok -, void yanlis_giris 1|sale -0.25, void 0.25, waste -0.25|19.75|5 5|1 0.0 1|void "
        "150.0");
}

}  // namespace
