/*
 * Covers the life of an expense: creation with its checks, the drawer movement linked to it, the
 * lists that show it, and its cancellation. An expense paid from the drawer writes a paid_out
 * movement; cancelling marks the expense deleted and, where the cash goes back, writes an opposite
 * paid_in instead of removing the first. The helpers move the clock on before each write, so rows
 * carry rising stamps. The last test follows these movements into the expected cash, together with
 * corrections for an earlier day.
 */
#include "core/pos/day/expenses.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/pos/day/cross_day.hpp"
#include "core/pos/day/shift_report.hpp"
#include "core/pos/day/shifts.hpp"
#include "core/pos/reports/cash_reckoning.hpp"
#include "tests/core/pos/day/cash_store.hpp"

namespace tavolin::day {
namespace {

using Json = nlohmann::ordered_json;

class Expenses : public testing::CashStore {
protected:
    // The base must set up the store first; then a manager logs in, since creating an expense
    // needs one.
    void SetUp() override {
        CashStore::SetUp();
        manager_in();
    }
    // A valid expense of 123.45 that the tests alter as needed. The blanks around the supplier and
    // the recipient are there to be trimmed.
    static ExpenseInput manav(bool from_drawer = true) {
        return {.supplier = " Manav ",
                .invoice_no = "A-17",
                .category = "tedarik",
                .amount_cents = 12345,
                .payment_method = "nakit",
                .from_drawer = from_drawer,
                .paid_to = " Kurye "};
    }
    // A second passes before each creation, so two expenses never share a stamp and lists ordered
    // by time stay predictable.
    Result<Expense> create(const ExpenseInput& in) {
        clock_.advance(std::chrono::seconds(1));
        return create_expense(conn(), in, clock_.now());
    }
    // Cancelling takes the store handle and the clock, not an open connection and an instant as
    // creation does; release() has to come before it.
    Status cancel(ExpenseCancelInput in) {
        release();
        clock_.advance(std::chrono::seconds(1));
        return cancel_expense(*handle_, in, clock_);
    }
    std::int64_t live() { return count("SELECT COUNT(*) FROM expenses WHERE deleted_at IS NULL"); }
};

TEST_F(Expenses, CreateRefusesBadInputInOrder) {
    // Starts from the valid expense and changes one field, so each case fails for the rule it
    // names.
    auto with = [](auto change) {
        ExpenseInput in = manav();
        change(in);
        return in;
    };
    // The bounds are tight: 12346 of VAT on a total of 12345 is one kuruş too much, and the equal
    // amount is accepted further down. Categories are matched with case, so "Tedarik" is refused
    // where "tedarik" passes. A card payment fails because manav() pays from the drawer, which
    // handles cash alone.
    const std::pair<ExpenseInput, std::string> cases[] = {
        {with([](auto& in) { in.supplier = " \t"; }), "tedarikçi/firma adı boş olamaz"},
        {with([](auto& in) { in.category = "Tedarik"; }), "geçersiz kategori: Tedarik"},
        {with([](auto& in) { in.payment_method = "havale"; }), "geçersiz ödeme yöntemi: havale"},
        {with([](auto& in) { in.amount_cents = 0; }), "tutar pozitif olmalı"},
        {with([](auto& in) { in.vat_cents = -1; }), "KDV 0 ile toplam tutar arasında olmalı"},
        {with([](auto& in) { in.vat_cents = 12346; }), "KDV 0 ile toplam tutar arasında olmalı"},
        {with([](auto& in) { in.payment_method = "kart"; }), "kasadan ödeme yalnız nakit için geçerlidir"},
        {with([](auto& in) { in.paid_to = "   "; }), "kasadan para alındıysa parayı alan kişi yazılmalıdır"},
        {with([](auto& in) { in.business_id = 99; }), "geçersiz işletme: 99"},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(error_of(create(in)), expected);
    cashier_in();
    EXPECT_EQ(error_of(create(manav())), "bu işlem için yönetici yetkisi gerekir");
    // The two counts are added, so a single 0 shows that no refusal left an expense or a movement
    // behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM expenses") + count("SELECT COUNT(*) FROM cash_movements"), 0);

    manager_in();
    auto full_vat = with([](auto& in) { in.vat_cents = 12345; });
    EXPECT_EQ(error_of(create(full_vat)), "ok");
}

TEST_F(Expenses, ADrawerExpenseWritesItsLinkedMovementAndNoOutboxRow) {
    auto e = create(manav());
    ASSERT_TRUE(e) << e.error().full();
    // The movement takes the amount in lira and builds its note from the trimmed supplier, the
    // invoice number and the recipient. The final 2 is the open day.
    EXPECT_EQ(text("SELECT kind || ' ' || amount || ' ' || reason || ' ' || note || ' ' || day_session_id "
                   "FROM cash_movements"),
              "paid_out 123.45 gider_fatura Manav / A-17 — alan: Kurye 2");
    // The uid and the creation time change from run to run; they are taken out so that the rest
    // can be compared as one text.
    Json j = *e;
    j.erase("uid");
    j.erase("created_at");
    EXPECT_EQ(j.dump(),
              R"({"local_id":1,"day_session_id":2,"business_id":1,"supplier":"Manav","invoice_no":"A-17",)"
              R"("category":"tedarik","amount_cents":12345,"vat_cents":0,"payment_method":"nakit",)"
              R"("from_drawer":true,"paid_to":"Kurye","cash_movement_id":1,"staff_id":1,"staff_name":"Mehmet",)"
              R"("note":null})");
    EXPECT_EQ(e->uid.size(), 36u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM expenses WHERE updated_at = created_at"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);

    // Paid in cash but not from the drawer: no movement.
    ASSERT_TRUE(create(manav(false)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements"), 1);
}

TEST_F(Expenses, TheDrawerMovementIsLockedWhileTheExpenseIsLive) {
    auto e = create(manav());
    ASSERT_TRUE(e);
    // Tries to change the linked movement from 123.45 to 100, which would leave the drawer and the
    // expense disagreeing.
    auto edit = [&] {
        return edit_cash_movement(conn(), {*e->cash_movement_id, "paid_out", 100, "gider_fatura", std::nullopt, "x"},
                                  clock_.now());
    };
    EXPECT_EQ(error_of(edit()),
              "POS_ERR:EXPENSE_LINKED:Bu kasa çıkışı bir gider kaydına bağlı (gider #1) — buradan "
              "düzenlenemez/silinemez; Gider sayfasından iptal edin (kasa da geri alınır)");
    ASSERT_EQ(error_of(cancel({.id = e->local_id, .reason = "yanlış"})), "ok");
    // The cancellation adds movement 2 as the counter-entry; movement 1 stays as it was, so the
    // drawer's history shows both directions.
    EXPECT_EQ(text("SELECT kind || ' ' || amount || ' ' || reason || ' ' || note FROM cash_movements "
                   "WHERE local_id = 2"),
              "paid_in 123.45 diger gider iptali: Manav — yanlış");
    EXPECT_EQ(audit("expense_cancel"), e->uid + " | 1 | 123.45 | kasa: ters giriş yazıldı | yanlış | -");
    // The row is kept and marked as deleted, with updated_at set to the same instant.
    EXPECT_EQ(count("SELECT COUNT(*) FROM expenses WHERE deleted_at IS NOT NULL AND updated_at = deleted_at"), 1);
    // Once the expense is no longer live the lock is gone, for the original movement and for the
    // counter-entry alike.
    EXPECT_EQ(error_of(edit()), "ok");
    EXPECT_EQ(error_of(delete_cash_movement(conn(), 2, "x", clock_.now())), "ok");
}

TEST_F(Expenses, WithNoOpenDayAnExpenseHasNoDayAndOnlyTheRangeFindsIt) {
    close_open_day();
    // A drawer payment needs an open day to be booked to; the same expense paid from elsewhere is
    // accepted and stored without a day.
    EXPECT_EQ(error_of(create(manav())), "gün kapalı — kasadan ödeme kaydedilemez");
    auto e = create(manav(false));
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->day_session_id);
    // No day given means the open one, and there is none, so the list is empty instead of an
    // error. Asking for day 2 does not find the expense either, as it carries no day id.
    auto today = day_expenses(conn(), std::nullopt);
    ASSERT_TRUE(today);
    EXPECT_TRUE(today->empty());
    auto of_day = day_expenses(conn(), 2);
    ASSERT_TRUE(of_day);
    EXPECT_TRUE(of_day->empty());
    auto range = range_expenses(conn(), std::nullopt, "2026-03-01T00:00:00Z", std::nullopt);
    ASSERT_TRUE(range);
    ASSERT_EQ(range->size(), 1u);
    // The end is inclusive.
    auto upto = range_expenses(conn(), std::nullopt, std::nullopt, e->created_at);
    ASSERT_TRUE(upto);
    EXPECT_EQ(upto->size(), 1u);
    auto before = range_expenses(conn(), std::nullopt, std::nullopt, "2026-03-01T09:00:00+00:00");
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->empty());
}

TEST_F(Expenses, ABusinessDaysOwnExpensesAreItsSessionsAndTheDaylessOnesOfItsWindow) {
    // One row for each way of belonging: an earlier session, this session, no session but inside
    // the window, no session and a day later, and this session but cancelled below.
    sql("INSERT INTO expenses (uid, day_session_id, supplier, category, amount_cents, payment_method, created_at) "
        "VALUES ('a', 1, 'Dün', 'tedarik', 100, 'kart', '2026-02-28T10:00:00+00:00'), "
        "('b', 2, 'Bugün', 'tedarik', 200, 'kart', '2026-03-01T11:00:00+00:00'), "
        "('c', NULL, 'Gün yok', 'tedarik', 300, 'kart', '2026-03-01T12:00:00+00:00'), "
        "('d', NULL, 'Ertesi', 'tedarik', 400, 'kart', '2026-03-02T12:00:00+00:00'), "
        "('e', 2, 'İptal', 'tedarik', 500, 'kart', '2026-03-01T13:00:00+00:00')");
    sql("UPDATE expenses SET deleted_at = '2026-03-01T14:00:00+00:00' WHERE uid = 'e'");
    close_open_day();
    auto d = business_day_expenses(conn(), "2026-03-01");
    ASSERT_TRUE(d) << d.error().full();
    std::string suppliers;
    for (const Expense& e : *d) suppliers += e.supplier + ";";
    // Newest first: the 12:00 row without a day comes before the 11:00 row of the session. The
    // other three are left out.
    EXPECT_EQ(suppliers, "Gün yok;Bugün;");
}

TEST_F(Expenses, CancellingAClosedDaysDrawerExpense) {
    auto kept = create(manav());
    auto returned = create(manav());
    auto no_day = create(manav());
    ASSERT_TRUE(kept && returned && no_day);
    // Their day closes and the next one opens; the manager's login is now more than 8 hours old.
    close_open_day();
    sql("INSERT INTO day_sessions (id, z_no, opened_at) VALUES (3, 14, '2026-03-02T06:00:00+00:00')");
    clock_.advance(std::chrono::hours(9));

    EXPECT_EQ(error_of(cancel({.id = kept->local_id})),
              "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli");
    // The closed day's cash has already been counted, so by default the cancellation leaves the
    // drawer alone and says so in the audit row, whose last field is the approver.
    ASSERT_EQ(error_of(cancel({.id = kept->local_id, .approver_pin = "9999"})), "ok");
    EXPECT_EQ(audit("expense_cancel"),
              kept->uid + " | 1 | 123.45 | kasa: dokunulmadı | - | " + std::to_string(manager_));
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements WHERE kind = 'paid_in'"), 0);

    // Here the money was physically put back today, so a paid_in is written, booked to the open
    // day 3 and not to day 2, where the expense belongs.
    ASSERT_EQ(error_of(cancel({.id = returned->local_id, .approver_pin = "9999", .cash_returned_today = true})), "ok");
    EXPECT_EQ(text("SELECT note || ' ' || day_session_id FROM cash_movements WHERE kind = 'paid_in'"),
              "gider iptali: Manav (kapalı günün gideri, para bugün kasaya geri kondu) 3");

    // With no day open the returned cash cannot be booked anywhere. The cancellation is refused as
    // a whole, so this expense stays live and no third audit row appears.
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T20:00:00+00:00' WHERE id = 3");
    EXPECT_EQ(error_of(cancel({.id = no_day->local_id, .approver_pin = "9999", .cash_returned_today = true})),
              "gun kapali — kasa hareketi eklenemez");
    EXPECT_EQ(live(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log WHERE action = 'expense_cancel'"), 2);
}

TEST_F(Expenses, ACancelledExpenseIsGoneForASecondCancelAndForAReplay) {
    auto in = manav();
    // The key is trimmed, and the movement gets one derived from it, "expense-cash-e-1", so a
    // repeated request doubles neither the expense nor the drawer entry.
    in.idem_uid = " e-1 ";
    auto first = create(in);
    ASSERT_TRUE(first);
    auto again = create(in);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->local_id, first->local_id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM expenses"), 1);
    EXPECT_EQ(text("SELECT group_concat(idem_uid) FROM cash_movements"), "expense-cash-e-1");
    auto other = in;
    // The same key with another amount is not a repeat but a different request, and is refused
    // instead of returning the first expense.
    other.amount_cents = 100;
    EXPECT_EQ(error_of(create(other)), kIdemConflict);

    ASSERT_EQ(error_of(cancel({.id = 1})), "ok");
    EXPECT_EQ(error_of(cancel({.id = 1})), "gider bulunamadı: 1");
    // Repeating the request after the cancellation must not bring the expense back to life or
    // create a new one.
    EXPECT_EQ(error_of(create(in)), "gider bulunamadı: 1");
    // The first payment and its counter-entry; neither the second cancel nor the replay added a
    // third.
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements"), 2);
}

TEST_F(Expenses, AFailedAuditRowUndoesTheWholeCancellation) {
    auto e = create(manav());
    ASSERT_TRUE(e);
    // Refuses the audit row of the cancellation, by which an otherwise complete cancellation is
    // made to fail.
    sql("CREATE TRIGGER no_audit BEFORE INSERT ON pos_audit_log WHEN NEW.action = 'expense_cancel' "
        "BEGIN SELECT RAISE(ABORT, 'denetim kaydı yazılamadı'); END");
    EXPECT_NE(error_of(cancel({.id = e->local_id})).find("denetim kaydı yazılamadı"), std::string::npos);
    EXPECT_EQ(live(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements"), 1);
    // An unchanged updated_at shows that the expense row itself was restored, not just its
    // deletion mark.
    EXPECT_EQ(count("SELECT COUNT(*) FROM expenses WHERE updated_at = created_at"), 1);
}

// Two rights are needed: the cashier's own can_reports and the store-wide cap_reports. Granting
// the first brings the second refusal to light, with a different message.
TEST_F(Expenses, TheListsNeedTheReportRights) {
    cashier_in();
    sql("UPDATE staff SET can_reports = 0 WHERE name = 'Ayşe'");
    EXPECT_EQ(error_of(require_expense_view(conn())),
              "Bu işlem için kasiyer izniniz kapalı (gider görüntüleme) — yönetici gerekli");
    sql("UPDATE staff SET can_reports = 1 WHERE name = 'Ayşe'");
    put("cap_reports", "0");
    EXPECT_EQ(error_of(require_expense_view(conn())), "Bu işlem için yetkiniz yok (rapor kapalı)");
}

TEST_F(Expenses, TheExpectedCashSeesEveryMovement) {
    {
        auto shift = open_shift_store(conn(), 400, std::nullopt, clock_.now());
        ASSERT_TRUE(shift) << shift.error().full();
    }
    auto e = create(manav());
    ASSERT_TRUE(e);
    ASSERT_EQ(error_of(cancel({.id = e->local_id})), "ok");
    // The clock moves on between the movements so that each has its own instant after the shift's
    // opening.
    clock_.advance(std::chrono::seconds(1));
    // Both calls refer to day 1, but the cash leaves today's drawer, so today's reckoning has to
    // include it.
    ASSERT_TRUE(cross_day_cash_correction(*handle_, {.ref_day_id = 1, .amount_signed = -250}, clock_));
    clock_.advance(std::chrono::seconds(1));
    ASSERT_TRUE(cross_day_sale_refund(*handle_, {.ref_day_id = 1, .item_name = "Tost", .amount = 45.5}, clock_));
    clock_.advance(std::chrono::seconds(1));

    auto x = shift_x_report(conn(), clock_.now());
    ASSERT_TRUE(x) << x.error().full();
    // 400 - 123.45 + 123.45 - 250 - 45.50 = 104.50.
    EXPECT_DOUBLE_EQ(x->expected_cash, 104.5);
    // The same sum reached by another path, over a time range with no end that starts before the
    // shift. If one of them missed a kind of movement, the shift report and the day's reckoning
    // would disagree about the same drawer.
    auto parts = reports::cash_parts_between(conn(), "2026-03-01T06:00:00+00:00", std::nullopt);
    ASSERT_TRUE(parts);
    EXPECT_DOUBLE_EQ(reports::expected_cash(400, *parts), 104.5);
}

}  // namespace
}  // namespace tavolin::day
