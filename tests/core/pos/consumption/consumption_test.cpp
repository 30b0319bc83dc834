/*
 * Records staff meals and complimentary orders, voids them and builds their kitchen ticket,
 * checking the stored rows as well as the returned values. A test builds its input with the
 * fixture's helpers, sends it through record_free_order and reads orders, lines, stock movements,
 * outbox and number sequence back by SQL. Settings, staff rows and the open day live in the same
 * database as the orders, so a put, log_in or close_day stays in force for the rest of that test
 * and the order of its steps matters. The clock stands still, so the recorded orders fall on one
 * business day.
 */
#include "core/pos/consumption/consumption.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/pos/orders/numbering.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/printer/renderer.hpp"
#include "core/util/json.hpp"
#include "tests/core/pos/bills/bills_fixture.hpp"

namespace tavolin::consumption {
namespace {

using bills::NewOrderItemInput;
// Stored with source 'personel'. It needs no reason, and a repeated client request id gives back
// the stored order.
constexpr auto kStaffMeal = FreeOrderKind::personnel;
// Stored with source 'bedelsiz'. It needs a reason from a fixed list and drops the client request
// id, so a repeat makes a new order.
constexpr auto kComp = FreeOrderKind::complimentary;

// An open day, "Çay" (20) and "Tost" (75.50) on the menu, a tea recipe of 0.2 units of sugar, a fake clock in the
// day and no staff (PIN mode off) until a test adds some.
class ConsumptionTest : public bills::testing::BillsFixture {
protected:
    void SetUp() override {
        BillsFixture::SetUp();
        add_menu_item(1, "Çay", 20);
        add_menu_item(2, "Tost", 75.5);
        // Tea takes 0.2 from these 10, so two teas leave 9.6; toast has no recipe and moves no
        // stock.
        sql("INSERT INTO stock_items (local_id, name, unit, qty_on_hand, updated_at) VALUES (1, 'Şeker', 'kg', 10, "
            "'x')");
        sql("INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at) VALUES (1, 1, 0.2, 'x')");
    }

    static CreatePersonnelInput input(std::vector<NewOrderItemInput> items) {
        CreatePersonnelInput in;
        in.items = std::move(items);
        return in;
    }
    static CreatePersonnelInput comp(std::vector<NewOrderItemInput> items, std::optional<std::string> reason) {
        auto in = input(std::move(items));
        in.reason = std::move(reason);
        return in;
    }

    Result<FreeOrder> make(FreeOrderKind kind, const CreatePersonnelInput& in) {
        return record_free_order(conn(), kind, in, clock);
    }
    // Folds both outcomes into one string, so an unexpected success shows up in the comparison
    // with the number it was given.
    std::string refusal(FreeOrderKind kind, const CreatePersonnelInput& in) {
        auto out = make(kind, in);
        return out ? "ok " + out->order.local_order_ref : out.error().full();
    }
    orders::OrderRecord made(FreeOrderKind kind, const CreatePersonnelInput& in) {
        auto out = make(kind, in);
        // googletest evaluates the streamed error only when the expectation fails; the test then
        // goes on with an empty record.
        EXPECT_TRUE(out) << out.error().full();
        return out ? out->order : orders::OrderRecord{};
    }

    // A member with an Argon2 hash of `pin`.
    std::int64_t member(std::string_view name, std::string_view role, std::string_view pin) {
        auto hash = staff::hash_pin(pin);
        EXPECT_TRUE(hash);
        // An active member turns PIN mode on, so from then on recording and voiding need a login.
        // The limit and the void permission stay at their column defaults.
        sql("INSERT INTO staff (name, pin_hash, role, is_active, created_at) VALUES (?1, ?2, ?3, 1, 'x')", name,
            hash ? *hash : "", role);
        return conn().last_insert_rowid();
    }
    void log_in(std::int64_t id) {
        put("active_staff_id", std::to_string(id));
        put("active_staff_since", "2026-03-01T10:00:00+00:00");
    }
    // The closing time is ten minutes after the fake clock, yet new orders are refused from here
    // on: a closing time that is set is enough.
    void close_day() { sql("UPDATE day_sessions SET closed_at = '2026-03-01T10:40:00+00:00'"); }

    // One row of text per order: the columns the Part fixes, NULL as "-".
    std::string row(std::int64_t id) {
        // In SQL, joining NULL to text gives NULL, so each nullable column needs its COALESCE or
        // the whole row would come back as NULL. The three columns after pay= have no space
        // between them, so all of them NULL reads as ---.
        return value<std::string>(
            "SELECT source || ' ' || status || ' ' || COALESCE(queue_status, '-') || ' ' || COALESCE(day, '-') || "
            "' q=' || COALESCE(queue_no, '-') || ' staff=' || COALESCE(staff_id, '-') || ' ben=' || "
            "COALESCE(beneficiary_staff_id, '-') || ' reason=' || COALESCE(comp_reason, '-') || ' appr=' || "
            "COALESCE(approved_by_staff_id, '-') || ' req=' || COALESCE(client_request_id, '-') || ' ' || "
            "currency || ' ' || subtotal || '/' || total || ' pay=' || COALESCE(payment_method, '-') || "
            "COALESCE(payment_status, '-') || COALESCE(customer_name, '-') || ' sess=' || session_local_id || "
            "' table=' || table_id FROM orders WHERE local_id = ?1",
            id);
    }
    // The text goes into the query as it stands, so a caller may add a WHERE clause after the
    // table name.
    std::int64_t rows(std::string_view table) { return count("SELECT COUNT(*) FROM " + std::string(table)); }

    FakeClock clock{store::testing::at("2026-03-01T10:30:00Z")};
};

TEST_F(ConsumptionTest, RefusalsComeInTheOrderOfTheChecksAndWriteNothing) {
    const auto tea = line(1, "Çay", 1, 20);
    const auto bad = line(1, "Çay", 0, 20);
    struct Case {
        const char* name;
        FreeOrderKind kind;
        CreatePersonnelInput in;
        std::function<void()> before;
        const char* text;
    };
    const auto nothing = [] {};
    // The cases run in order on one database, and what a before step changes stays in force: the
    // capability switched off in the first case is still off in the second and comes back in the
    // third. Several inputs break a later rule too, so the text shows which check comes first.
    const Case cases[] = {
        {"capability before the empty order", kStaffMeal, input({}), [&] { put("cap_discount", "0"); },
         "Bu işlem için yetkiniz yok (indirim/ikram kapalı)"},
        {"capability, complimentary", kComp, comp({tea}, "diger"), nothing,
         "Bu işlem için yetkiniz yok (indirim/ikram kapalı)"},
        {"empty staff meal", kStaffMeal, input({}), [&] { put("cap_discount", "1"); },
         "bos personel tuketimi kaydedilemez"},
        {"empty before the reason", kComp, comp({}, std::nullopt), nothing, "bos bedelsiz kaydi eklenemez"},
        {"bad line", kStaffMeal, input({bad}), nothing, "kalem adedi 1-9999 araliginda olmali: Çay"},
        {"unavailable line", kStaffMeal, input({line(2, "Tost", 1, 75.5), tea}),
         [&] { sql("UPDATE menu_items SET is_available = 0 WHERE id = 1"); },
         "urun su an satista degil (taslak/stok-disi): Çay"},
        {"a bad line before the closed day", kComp, comp({bad}, "diger"),
         [&] {
             // Tea has to be on sale again first, or the next case could be refused for it; the
             // day closed here stays closed until the login case opens one.
             sql("UPDATE menu_items SET is_available = 1");
             close_day();
         },
         "kalem adedi 1-9999 araliginda olmali: Çay"},
        {"the closed day before the login", kStaffMeal, input({tea}), [&] { member("Ada", "kasiyer", "1357"); },
         "POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)"},
        {"the login", kComp, comp({tea}, std::nullopt), [&] { open_day("2026-03-01T10:45:00+00:00"); },
         "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)"},
        {"no reason", kComp, comp({tea}, std::nullopt), [&] { sql("DELETE FROM staff"); }, "ikram gerekçesi zorunlu"},
        {"empty reason", kComp, comp({tea}, ""), nothing, "ikram gerekçesi zorunlu"},
        {"blank reason", kComp, comp({tea}, " \t "), nothing, "ikram gerekçesi zorunlu"},
        {"capital letter", kComp, comp({tea}, "Diger"), nothing,
         "gecersiz ikram gerekcesi: 'Diger' (izinli: musteri_sikayeti, bekleme_gecikme, yanlis_urun, sadakat_jesti, "
         "tanitim_deneme, diger)"},
    };
    for (const auto& c : cases) {
        c.before();
        EXPECT_EQ(refusal(c.kind, c.in), c.text) << c.name;
    }
    EXPECT_EQ(rows("orders"), 0);
    EXPECT_EQ(rows("order_items"), 0);
    EXPECT_EQ(rows("stock_movements"), 0);
    EXPECT_EQ(rows("sync_queue"), 0);
    EXPECT_EQ(rows("order_sequence"), 0) << "no number was drawn";
    EXPECT_EQ(refusal(kComp, comp({tea}, "diger")), "ok POS-0001");
}

TEST_F(ConsumptionTest, TheStoredOrderOfEachKind) {
    // A line without a menu item is allowed and priced by itself: 2 × 20 + 5 gives the 45.0 below.
    auto staff_meal = input({line(1, "Çay", 2, 20), line(std::nullopt, "Su", 1, 5)});
    staff_meal.note = "mutfak";
    // A member who has left: named by the order, yet no cashier to log in.
    sql("INSERT OR IGNORE INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES (77, 'Mert', '', "
        "'cashier', 0, 'x')");
    staff_meal.beneficiary_staff_id = 77;
    staff_meal.client_request_id = "istek-1";
    // A reason on a staff meal is accepted and dropped; the row below shows reason=-.
    staff_meal.reason = "diger";
    const auto meal = made(kStaffMeal, staff_meal);
    EXPECT_EQ(row(meal.local_id),
              "personel sent beklemede 2026-03-01 q=- staff=- ben=77 reason=- appr=- req=istek-1 TRY 45.0/45.0 "
              "pay=--- sess=0 table=0");
    EXPECT_EQ(meal.customer_note, "mutfak");
    EXPECT_EQ(meal.local_order_ref, "POS-0001");
    EXPECT_EQ(meal.created_at, "2026-03-01T10:30:00+00:00");
    ASSERT_EQ(meal.items.size(), 2u);
    EXPECT_EQ(meal.items[0].status, "pending");
    EXPECT_DOUBLE_EQ(meal.items[0].line_total, 40);
    // Two teas at 0.2 sugar take 0.4. The line without a menu item has no recipe, so it adds no
    // movement.
    EXPECT_EQ(value<std::string>("SELECT group_concat(reason || ' ' || delta, ',') FROM stock_movements WHERE "
                                 "ref_order_uid = (SELECT uid FROM orders WHERE local_id = ?1)",
                                 meal.local_id),
              "sale -0.4");

    // The blanks around the reason are trimmed before it is checked and stored.
    auto given = comp({line(2, "Tost", 1, 75.5)}, "  diger ");
    // Unlike the staff meal, a complimentary order stores neither beneficiary nor request id:
    // ben=- and req=- below.
    given.beneficiary_staff_id = 77;
    given.client_request_id = "istek-2";
    const auto gift = made(kComp, given);
    EXPECT_EQ(row(gift.local_id),
              "bedelsiz sent beklemede 2026-03-01 q=- staff=- ben=- reason=diger appr=- req=- TRY 75.5/75.5 "
              "pay=--- sess=0 table=0");
    EXPECT_EQ(gift.local_order_ref, "POS-0002");
    // The uid must not come from the request id either, or a second gift with the same id would
    // collide with the first.
    EXPECT_NE(value<std::string>("SELECT uid FROM orders WHERE local_id = ?1", gift.local_id),
              orders::order_uid_for_request(std::string("istek-2")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log"), 0);
}

TEST_F(ConsumptionTest, TheComplimentaryLimitOfTheLoggedInCashier) {
    const auto manager = member("Müdür", "yonetici", "2468");
    const auto cashier = member("Ada", "kasiyer", "1357");
    // The limit is in cents: 5000 is 50.00, so a toast at 75.50 is over it and two teas at 40.00
    // are within it.
    sql("UPDATE staff SET comp_limit_cents = 5000 WHERE id = ?1", cashier);
    log_in(cashier);
    const auto toast = line(2, "Tost", 1, 75.5);
    const char* over = "POS_ERR:COMP_LIMIT_EXCEEDED:İkram limitiniz 50.00 TL — 75.50 TL için yönetici onayı gerekli";
    EXPECT_EQ(refusal(kComp, comp({toast}, "diger")), over);
    EXPECT_EQ(refusal(kStaffMeal, input({toast})), over) << "staff consumption counts against the same limit";
    auto wrong = comp({toast}, "diger");
    // This is the cashier's own PIN: a valid member's PIN is not enough, it has to belong to a
    // manager.
    wrong.approver_pin = "1357";
    EXPECT_EQ(refusal(kComp, wrong), "POS_ERR:WRONG_PIN:yönetici PIN'i hatalı");
    EXPECT_EQ(rows("orders"), 0);

    auto approved = comp({toast}, "diger");
    approved.approver_pin = "2468";
    const auto big = made(kComp, approved);
    auto small = input({line(1, "Çay", 2, 20)});
    small.approver_pin = "0000";  // under the limit: never looked at
    const auto within = made(kStaffMeal, small);
    EXPECT_EQ(value<std::int64_t>("SELECT approved_by_staff_id FROM orders WHERE local_id = ?1", big.local_id),
              manager);
    // Checks two facts in one count: the cashier is recorded and no approver is, although a PIN
    // was sent.
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE approved_by_staff_id IS NULL AND staff_id = " +
                    std::to_string(cashier) + " AND local_id = " + std::to_string(within.local_id)),
              1);
}

TEST_F(ConsumptionTest, ARepeatedStaffMealReturnsTheStoredOrderOnly) {
    auto first = input({line(1, "Çay", 2, 20)});
    first.client_request_id = "istek-7";
    const auto order = made(kStaffMeal, first);
    // The key is derived from the request id alone, so a retry reaches the same key without
    // knowing the first order.
    const auto key = orders::order_uid_for_request(std::string("istek-7"));
    EXPECT_EQ(value<std::string>("SELECT create_idem_key FROM orders WHERE local_id = ?1", order.local_id), key);

    // Later the tea is off the menu and the day is closed: the retry still gets its order.
    sql("UPDATE menu_items SET is_available = 0");
    // Both changes would refuse a new order, so success below means the stored order is looked up
    // before the menu and day checks.
    close_day();
    // The retry asks for other lines, so equality with the first order shows that the answer comes
    // from the stored rows.
    auto retry = input({line(1, "Çay", 5, 20), line(2, "Tost", 1, 75.5)});
    retry.client_request_id = "istek-7";
    auto again = make(kStaffMeal, retry);
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_TRUE(again->replay);
    EXPECT_EQ(again->order, order);
    EXPECT_EQ(rows("orders"), 1);
    EXPECT_EQ(rows("order_items"), 1);
    EXPECT_EQ(rows("stock_movements"), 1);
    EXPECT_EQ(rows("order_sequence WHERE next_order_no = 2"), 1) << "no second number";
    // group_concat joins all rows, so a second one would give key,key and fail.
    EXPECT_EQ(value<std::string>("SELECT group_concat(idempotency_key) FROM sync_queue WHERE entity_local_id = ?1",
                                 order.local_id),
              key)
        << "one row: the retry's row under the same key was ignored";

    // With PIN mode on and nobody logged in a retry is refused too.
    member("Ada", "kasiyer", "1357");
    // The login check therefore runs before the lookup of the stored order, unlike the day check.
    EXPECT_EQ(refusal(kStaffMeal, retry), "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)");
}

TEST_F(ConsumptionTest, EmptyRequestIdsAndComplimentaryRepeatsMakeNewOrders) {
    auto meal = input({line(1, "Çay", 1, 20)});
    // An empty id counts as none. Were it used as a key, the second meal would come back as a
    // replay of the first.
    meal.client_request_id = "";
    const auto a = made(kStaffMeal, meal);
    const auto b = made(kStaffMeal, meal);
    auto gift = comp({line(1, "Çay", 1, 20)}, "sadakat_jesti");
    gift.client_request_id = "istek-9";
    const auto c = made(kComp, gift);
    const auto d = made(kComp, gift);
    EXPECT_EQ(std::vector<std::string>({a.local_order_ref, b.local_order_ref, c.local_order_ref, d.local_order_ref}),
              std::vector<std::string>({"POS-0001", "POS-0002", "POS-0003", "POS-0004"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE client_request_id IS NULL"), 4);
    // Each order needs its own key, since the outbox ignores a second row under a key it already
    // has.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT idempotency_key) FROM sync_queue WHERE entity_type = 'order'"), 4);
}

// The body as the cloud receives it: compact, keys sorted at every level, the lines rebuilt from the stored ones.
TEST_F(ConsumptionTest, TheOutboxBodyText) {
    sql("INSERT INTO businesses (id, name, short_code, color, is_active, updated_at) VALUES (2, 'Bar', 'B', '#000', 1, "
        "'x')");
    // Tea moves to the second business, so its line carries business_id 2 while the line without a
    // menu item falls back to 1.
    sql("UPDATE menu_items SET business_id = 2 WHERE id = 1");
    auto tea = line(1, "Çay", 2, 20);
    // The surcharge belongs to each unit: (20 + 1.5) × 2 gives 43, and 5 more gives the 48.0 in
    // the body.
    tea.modifiers = {orders::SelectedModifier{"limon", 1.5, 11, std::nullopt, 1}};
    tea.line_note = "demli";
    tea.station = "bar";
    auto meal = input({tea, line(std::nullopt, "Su", 1, 5)});
    meal.note = "akşam";
    meal.client_request_id = "istek-3";
    // A member who has left: named by the order, yet no cashier to log in.
    sql("INSERT OR IGNORE INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES (4, 'Mert', '', "
        "'cashier', 0, 'x')");
    meal.beneficiary_staff_id = 4;
    const auto order = made(kStaffMeal, meal);
    const auto key = orders::order_uid_for_request(std::string("istek-3"));
    // Compared as text rather than as parsed JSON, so key order, spacing and number format such as
    // 20.0 are fixed too. The note appears twice, as customer_note and as note. The order id 1
    // holds because this is the first order in the test's database.
    EXPECT_EQ(
        value<std::string>(
            "SELECT entity_type || ' ' || entity_local_id || ' ' || operation || ' ' || idempotency_key || ' ' || "
            "payload_json FROM sync_queue WHERE entity_local_id = ?1",
            order.local_id),
        "order 1 order.personnel.create " + key +
            R"( {"created_at":"2026-03-01T10:30:00+00:00","customer_note":"akşam","day":"2026-03-01",)"
            R"("idempotency_key":")" +
            key +
            R"(","note":"akşam","order":{"items":[{"allergy_note":null,"business_id":2,"course":1,"line_note":"demli",)"
            R"("menu_item_id":1,"modifiers":[{"id":11,"menu_item_id":null,"name":"limon","price_delta":1.5,"qty":1}],)"
            R"("name":"Çay","pay_method":null,"qty":2,"service_type":"dinein","station":"bar","unit_price":20.0},)"
            R"({"allergy_note":null,"business_id":1,"course":1,"line_note":null,"menu_item_id":null,"modifiers":[],)"
            R"("name":"Su","pay_method":null,"qty":1,"service_type":"dinein","station":"kitchen","unit_price":5.0}],)"
            R"("local_order_ref":"POS-0001","subtotal":48.0,"total":48.0},"payment_status":null,"source":"personel"})");

    const auto gift = made(kComp, comp({line(1, "Çay", 1, 20)}, "diger"));
    const auto body = json::parse_strict(
        value<std::string>("SELECT payload_json FROM sync_queue WHERE entity_local_id = ?1", gift.local_id));
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["source"], "bedelsiz");
    EXPECT_TRUE((*body)["note"].is_null());
    EXPECT_EQ(value<std::string>("SELECT operation FROM sync_queue WHERE entity_local_id = ?1", gift.local_id),
              "order.bedelsiz.create");
}

TEST_F(ConsumptionTest, AFailedOutboxRowLeavesNoOrderAndItsNumberUsed) {
    // RAISE(ABORT) cancels only this insert; removing the order, its lines and the stock change is
    // left to the rollback of record_free_order.
    sql("CREATE TRIGGER outbox_full BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'outbox dolu'); END");
    EXPECT_EQ(refusal(kStaffMeal, input({line(1, "Çay", 1, 20)})), "outbox dolu");
    EXPECT_EQ(rows("orders"), 0);
    EXPECT_EQ(rows("order_items"), 0);
    EXPECT_EQ(rows("stock_movements"), 0);
    EXPECT_DOUBLE_EQ(value<double>("SELECT qty_on_hand FROM stock_items WHERE local_id = ?1", 1), 10);
    sql("DROP TRIGGER outbox_full");
    // The failed order used up number 1. The draw survives the rollback, so a number may be
    // skipped but a failed one isn't given out again.
    EXPECT_EQ(refusal(kStaffMeal, input({line(1, "Çay", 1, 20)})), "ok POS-0002");
}

TEST_F(ConsumptionTest, TheCompAlertAtTheThreshold) {
    // Equal to the price of one toast, so the last gift below tests that reaching the threshold is
    // enough.
    put("void_alert_threshold", "75.5");
    log_in(member("Ada Yıldız", "kasiyer", "1357"));
    made(kComp, comp({line(1, "Çay", 3, 20)}, "diger"));  // 60.00: below
    made(kStaffMeal, input({line(2, "Tost", 1, 75.5)}));  // staff meals raise none
    made(kComp, comp({line(2, "Tost", 1, 75.5)}, "bekleme_gecikme"));
    auto alerts =
        conn().query_rows<std::string>("SELECT payload_json FROM sync_queue WHERE operation = 'pos.audit_alert'");
    ASSERT_TRUE(alerts);
    // Only the third order qualifies: the first is too small, and the second has the amount but
    // the wrong kind. POS-0003 below confirms which one raised it.
    ASSERT_EQ(alerts->size(), 1u);
    auto body = json::parse_strict(std::get<0>((*alerts)[0]));
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["kind"], "comp");
    EXPECT_EQ((*body)["amount"], 75.5);
    EXPECT_EQ((*body)["ref"], "POS-0003");
    EXPECT_EQ((*body)["staff_name"], "Ada Yıldız");
}

TEST_F(ConsumptionTest, VoidsOfTheDayGiveTheStockBack) {
    const auto meal = made(kStaffMeal, input({line(1, "Çay", 2, 20)}));
    const auto gift = made(kComp, comp({line(1, "Çay", 1, 20)}, "diger"));
    // One staff meal of the day before and one ordinary sale of today: the first fails on its day,
    // the second on its source.
    sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, total, "
        "created_at, day) VALUES "
        "(0, 0, 90, 'ESKI-90', 'sent', 'personel', 5, '2026-02-28T10:00:00+00:00', '2026-02-28'), "
        "(0, 0, 91, 'T-91', 'sent', 'counter', 5, '2026-03-01T10:00:00+00:00', '2026-03-01')");
    // After an insert of several rows SQLite reports the id of the last, so the row of the day
    // before is one less.
    const auto yesterday = conn().last_insert_rowid() - 1;
    const auto sale = yesterday + 1;
    const auto queued = rows("sync_queue");

    auto voided = void_free_order(conn(), kStaffMeal, meal.local_id, clock.now());
    ASSERT_TRUE(voided) << voided.error().full();
    EXPECT_EQ(voided->status, "void");
    EXPECT_EQ(voided->items[0].status, "void");
    EXPECT_EQ(value<std::string>("SELECT group_concat(reason || ' ' || delta, ',') FROM stock_movements WHERE "
                                 "ref_order_uid = (SELECT uid FROM orders WHERE local_id = ?1)",
                                 meal.local_id),
              "sale -0.4,void 0.4");
    // 10 - 0.4 for the meal - 0.2 for the gift + 0.4 given back.
    EXPECT_DOUBLE_EQ(value<double>("SELECT qty_on_hand FROM stock_items WHERE local_id = ?1", 1), 9.8);
    EXPECT_EQ(rows("sync_queue"), queued);
    EXPECT_EQ(rows("pos_audit_log"), 0);

    const std::string staff_text =
        "iptal edilebilir personel tuketimi bulunamadi (yalniz BUGUNUN kaydi iptal edilebilir): ";
    const std::string comp_text =
        "iptal edilebilir bedelsiz kaydi bulunamadi (yalniz BUGUNUN kaydi iptal edilebilir): ";
    struct Case {
        const char* name;
        FreeOrderKind kind;
        std::int64_t id;
        std::string text;
    };
    // One text covers every way of not finding an order; only the kind asked for and the id change
    // it. The case of a repeated void relies on the void above.
    const Case cases[] = {
        {"yesterday", kStaffMeal, yesterday, staff_text + std::to_string(yesterday)},
        {"a sale", kStaffMeal, sale, staff_text + std::to_string(sale)},
        {"the other kind", kStaffMeal, gift.local_id, staff_text + std::to_string(gift.local_id)},
        {"a staff meal as complimentary", kComp, meal.local_id, comp_text + std::to_string(meal.local_id)},
        {"voided already", kStaffMeal, meal.local_id, staff_text + std::to_string(meal.local_id)},
        {"unknown", kComp, 999, comp_text + "999"},
    };
    for (const auto& c : cases) {
        auto out = void_free_order(conn(), c.kind, c.id, clock.now());
        EXPECT_EQ(out ? std::string("ok") : out.error().full(), c.text) << c.name;
    }
    // Two sales and one void: the refused calls, the repeated void among them, moved no stock.
    EXPECT_EQ(rows("stock_movements"), 3);

    // Three permission checks are met in turn on the same order: the capability, then the login,
    // then the member's own void right. Each is put right before the next one is tried.
    put("cap_void", "0");
    auto refused = void_free_order(conn(), kComp, gift.local_id, clock.now());
    EXPECT_EQ(refused ? std::string("ok") : refused.error().full(), "Bu işlem için yetkiniz yok (iade/iptal kapalı)");
    put("cap_void", "1");
    const auto cashier = member("Ada", "kasiyer", "1357");
    auto no_login = void_free_order(conn(), kComp, gift.local_id, clock.now());
    EXPECT_EQ(no_login ? std::string("ok") : no_login.error().full(),
              "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)");
    sql("UPDATE staff SET can_void = 0 WHERE id = ?1", cashier);
    log_in(cashier);
    auto denied = void_free_order(conn(), kComp, gift.local_id, clock.now());
    EXPECT_EQ(denied ? std::string("ok") : denied.error().full(),
              "Bu işlem için kasiyer izniniz kapalı (iade/iptal) — yönetici gerekli");
}

TEST_F(ConsumptionTest, TheInputIsReadStrictly) {
    struct Case {
        const char* name;
        const char* json;
        // An empty text means that reading must fail, whatever the message; any other text must
        // match exactly.
        const char* error;  // nullptr: reads
    };
    // Unknown keys such as extra are ignored. null stands for a missing optional field, but items
    // must be there, though it may be empty: refusing an empty order is left to record_free_order.
    const Case cases[] = {
        {"all six",
         R"({"note":"n","items":[{"name":"Çay","qty":1,"unit_price":20}],"reason":"diger",)"
         R"("approver_pin":"2468","beneficiary_staff_id":4,"client_request_id":"r","extra":1})",
         nullptr},
        {"nulls",
         R"({"note":null,"items":[],"reason":null,"approver_pin":null,"beneficiary_staff_id":null,)"
         R"("client_request_id":null})",
         nullptr},
        {"no items", R"({"note":"n"})", "eksik alan \"items\""},
        {"an array", R"([null,[]])", "nesne bekleniyordu, dizi geldi"},
        {"a fraction id", R"({"items":[],"beneficiary_staff_id":1.5})", ""},
        {"a number as text", R"({"items":[],"note":5})", ""},
    };
    for (const auto& c : cases) {
        auto v = json::parse_strict(c.json);
        ASSERT_TRUE(v) << c.name;
        CreatePersonnelInput in;
        auto s = from_json_strict(*v, in);
        if (c.error == nullptr) {
            EXPECT_TRUE(s) << c.name << ": " << s.error().full();
        } else if (*c.error != '\0') {
            EXPECT_EQ(s ? std::string("ok") : s.error().full(), c.error) << c.name;
        } else {
            EXPECT_FALSE(s) << c.name;
        }
    }
    auto v = json::parse_strict(cases[0].json);
    CreatePersonnelInput in;
    ASSERT_TRUE(from_json_strict(*v, in));
    EXPECT_EQ(in.note, "n");
    EXPECT_EQ(in.reason, "diger");
    EXPECT_EQ(in.approver_pin, "2468");
    EXPECT_EQ(in.beneficiary_staff_id, 4);
    EXPECT_EQ(in.client_request_id, "r");
    ASSERT_EQ(in.items.size(), 1u);
    EXPECT_EQ(in.items[0].name, "Çay");
}

std::string read_file(const std::filesystem::path& path) {
    // Binary mode keeps line ends as they are on every platform. A file that can't be opened reads
    // as empty, so the comparison fails instead of throwing.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The kitchen ticket's record and its print: every line, no number, table or payment, the totals without VAT. The
// checked-in files were reviewed by eye; TAVOLIN_UPDATE_GOLDEN=1 rewrites them after a deliberate change.
TEST_F(ConsumptionTest, TheKitchenTicket) {
    put("restaurant_name", "KÖŞE LOKANTASI");
    put("restaurant_address", "Moda Cad. 12");
    auto tea = line(1, "Çay", 2, 20);
    tea.line_note = "demli";
    tea.station = "bar";
    auto gift = comp({tea, line(2, "Tost", 1, 75.5)}, "diger");
    gift.note = "masa 4 bekledi";
    const auto order = made(kComp, gift);
    const auto ticket = free_order_ticket(conn(), kComp, order, store::testing::at("2026-03-01T10:05:00Z"));
    EXPECT_EQ(ticket.kind, "order_ticket");
    EXPECT_FALSE(ticket.meta.order_no || ticket.meta.table_no || ticket.meta.table_label || ticket.meta.session_id ||
                 ticket.meta.order_count || ticket.meta.payment_method);
    EXPECT_EQ(ticket.meta.source, "bedelsiz");
    EXPECT_EQ(ticket.meta.customer_name, "BEDELSİZ");
    ASSERT_TRUE(ticket.totals);
    EXPECT_EQ(ticket.totals->subtotal, 115.5);
    EXPECT_DOUBLE_EQ(ticket.totals->total, 115.5);
    EXPECT_TRUE(ticket.totals->vat_lines.empty());
    EXPECT_FALSE(ticket.totals->discount || ticket.totals->service_charge);
    EXPECT_EQ(ticket.items.size(), 2u);

    const auto meal = made(kStaffMeal, input({line(1, "Çay", 1, 20)}));
    const auto staff_ticket = free_order_ticket(conn(), kStaffMeal, meal, store::testing::at("2026-03-01T10:05:00Z"));
    EXPECT_EQ(staff_ticket.meta.customer_name, "PERSONEL");
    EXPECT_EQ(staff_ticket.meta.source, "personel");
    EXPECT_FALSE(staff_ticket.note);

    const std::filesystem::path file = std::filesystem::path(TAVOLIN_CONSUMPTION_GOLDEN_DIR) / "bedelsiz_ticket.txt";
    auto printed = ticket;
    printed.meta.datetime = "01.03.2026 13:05";  // the computer's zone would show in the local time
    const std::string preview = printer::render_preview(printed, 48);
    const char* update = std::getenv("TAVOLIN_UPDATE_GOLDEN");
    // getenv gives null when the variable is unset, so that is tested before a string_view is made
    // from it. Only the exact text 1 rewrites.
    if (update != nullptr && std::string_view(update) == "1") {
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // it is read back below.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << preview;
    }
    EXPECT_EQ(preview, read_file(file));
}

}  // namespace
}  // namespace tavolin::consumption
