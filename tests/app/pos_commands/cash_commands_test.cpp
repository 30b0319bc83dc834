// The drawer's cash and the expenses through the dispatcher, with their exact answers, on a store with the closed
// day Z-12 (id 1) and the open day Z-13 (id 2, float 400) and no cashiers.
#include "app/pos_commands/cash_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/pos_commands/shift_commands.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"

namespace tavolin::app {
namespace {

using Json = nlohmann::json;

// Starts from the two seeded days and sends requests through add(), expense(), ok() and err().
// err() gives back text for both outcomes, "ok: " plus the answer on success and the bare refusal
// otherwise, so one comparison covers either case.
class CashCommands : public testing::CommandFixture {
protected:
    void SetUp() override {
        // The shift commands are registered too because the last test opens a shift and reads its
        // X report.
        start([](CommandTable& table) {
            register_cash_commands(table);
            register_shift_commands(table);
        });
        // Day 1 can be named by cross-day refunds and corrections since it has a closing time. Day
        // 2 has none, so movements land on it, and its 40000 cents are the 400 float.
        sql("INSERT INTO day_sessions (id, z_no, opened_at, closed_at) "
            "VALUES (1, 12, '2026-02-28T06:00:00+00:00', '2026-02-28T22:00:00+00:00'); "
            "INSERT INTO day_sessions (id, z_no, opened_at, opening_float_cents) "
            "VALUES (2, 13, '2026-03-01T06:00:00+00:00', 40000)");
    }
    // Answers "ok: " with the movement's id, or the refusal text. A null key means the call is not
    // deduplicated, so two equal calls without one are two movements.
    std::string add(const std::string& kind, double amount, const std::string& reason, Json key = nullptr) {
        // Each movement gets a second of its own, which keeps the order by time definite.
        clock->advance(std::chrono::seconds(1));
        return err("pos_cash_movement_add",
                   {{"kind", kind}, {"amount", amount}, {"reason", reason}, {"note", nullptr}, {"idemUid", key}});
    }
    std::string expense(Json input) {
        clock->advance(std::chrono::seconds(1));
        return err("pos_expense_create", {{"input", std::move(input)}});
    }
    // A valid expense of 123.45 paid in cash out of the drawer. Cash together with a named
    // receiver is what a drawer payment requires, so each refusal test can break one field and
    // leave the rest valid.
    static Json manav() {
        return {{"supplier", "Manav"},       {"invoice_no", "A-17"}, {"category", "tedarik"}, {"amount_cents", 12345},
                {"payment_method", "nakit"}, {"from_drawer", true},  {"paid_to", "Kurye"}};
    }
    // Takes the input by value, so the base object stays as it was. Keys in changes replace those
    // of the same name and new ones such as vat_cents are added.
    static Json with(Json input, const Json& changes) {
        input.update(changes);
        return input;
    }
};

TEST_F(CashCommands, MovementAddAnswersWithExactTexts) {
    // The upper limit is inclusive: exactly 1,000,000 is stored, and one hundredth more is
    // refused.
    EXPECT_EQ(add("paid_in", 1'000'000, "kasa_takviye"), "ok: 1");
    EXPECT_EQ(add("paid_in", 1'000'000.01, "kasa_takviye"), "kasa hareketi tutarı çok büyük (en fazla 1.000.000 TL)");
    // Reasons are checked against the kind. The same kasa_takviye that passes for paid_in is
    // invalid for paid_out.
    EXPECT_EQ(add("paid_out", 10, "kasa_takviye"), "gecersiz gerekce: 'kasa_takviye'");
    // Kinds are compared with their case, so the upper-case spelling is unknown.
    EXPECT_EQ(add("PAID_IN", 10, "kasa_takviye"), "gecersiz hareket tipi: PAID_IN");
    // With cap_void at '0' money may still come in, but taking it out is refused. The paid_in that
    // follows gets id 2, since the refusals before it stored nothing.
    sql("INSERT INTO meta (key, value) VALUES ('cap_void', '0')");
    EXPECT_EQ(add("paid_in", 10, "iade_gelir"), "ok: 2");
    EXPECT_EQ(add("paid_out", 10, "diger"), "Bu işlem için yetkiniz yok (iade/iptal kapalı)");
    // The amount is a text here, not a number. Only the absence of "ok" is checked, so the wording
    // of the argument error may change.
    EXPECT_EQ(err("pos_cash_movement_add", {{"kind", "paid_in"}, {"amount", "10"}, {"reason", "diger"}}).find("ok"),
              std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements"), 2);
}

TEST_F(CashCommands, OneKeyOneMovementAlsoAfterTheDayClosedAndBlankKeysWriteTwo) {
    EXPECT_EQ(add("paid_in", 25, "kasa_takviye", "m-1"), "ok: 1");
    // The repeat is answered with the first movement's id instead of writing a second row.
    EXPECT_EQ(add("paid_in", 25, "kasa_takviye", "m-1"), "ok: 1");
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T20:00:00+00:00' WHERE id = 2");
    // The key is looked up before the open day is required, so a retry that arrives after closing
    // still learns that its movement was stored.
    EXPECT_EQ(add("paid_in", 25, "kasa_takviye", "m-1"), "ok: 1");
    // A known key with other content, 26 instead of 25, is a conflict. Answering with the old id
    // would hide that the new amount was never booked.
    EXPECT_EQ(add("paid_in", 26, "kasa_takviye", "m-1"),
              "idempotency anahtari cakisti: bu anahtarla FARKLI bir kayit zaten islendi");
    // The list covers the open day, and with day 2 closed there is none, although the movement
    // still exists.
    EXPECT_EQ(ok("pos_cash_movements"), "[]");
    // Opens day 2 again, as a movement that is not a repeat needs an open day.
    sql("UPDATE day_sessions SET closed_at = NULL WHERE id = 2");
    // A key of blanks counts as no key, so two equal calls get ids 2 and 3 instead of sharing one.
    EXPECT_EQ(add("paid_in", 5, "diger", "  "), "ok: 2");
    EXPECT_EQ(add("paid_in", 5, "diger", "  "), "ok: 3");
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements"), 3);
}

TEST_F(CashCommands, EditAndDeleteAuditTheSummaries) {
    ASSERT_EQ(add("paid_in", 100, "kasa_takviye"), "ok: 1");
    // Changes kind, amount and reason of row 1 in place. The blanks around editReason are there to
    // show that the audit stores it trimmed.
    EXPECT_EQ(ok("pos_cash_movement_edit", {{"localId", 1},
                                            {"kind", "paid_out"},
                                            {"amount", 40},
                                            {"reason", "tedarikci_odeme"},
                                            {"note", nullptr},
                                            {"editReason", " yanlış giriş "}}),
              "null");
    // The sign in a summary comes from the kind, not from the stored amount: paid_in 100 reads
    // +100.00 and paid_out 40 reads -40.00. A null note is shown as a dash.
    EXPECT_EQ(text("SELECT old_value || ' → ' || new_value || ' / ' || reason FROM pos_audit_log "
                   "WHERE action = 'cash_movement_edit'"),
              "+100.00 TL · kasa_takviye · — → -40.00 TL · tedarikci_odeme · — / yanlış giriş");
    const std::string list = ok("pos_cash_movements");
    // Comparing up to created_at fixes the order and form of the fields without depending on the
    // time of the movement.
    EXPECT_EQ(list.substr(0, list.find(",\"created_at\"")),
              R"([{"local_id":1,"kind":"paid_out","amount":40.0,"reason":"tedarikci_odeme","note":null,)"
              R"("staff_id":null,"staff_name":"")");
    // A blank reason is refused and leaves the row, which the next call then deletes.
    EXPECT_EQ(err("pos_cash_movement_delete", {{"localId", 1}, {"deleteReason", " "}}), "silme gerekçesi zorunlu");
    EXPECT_EQ(ok("pos_cash_movement_delete", {{"localId", 1}, {"deleteReason", "çift"}}), "null");
    EXPECT_EQ(text("SELECT old_value FROM pos_audit_log WHERE action = 'cash_movement_delete'"),
              "-40.00 TL · tedarikci_odeme · —");
    // The row is really gone after the first delete, so a second one finds nothing.
    EXPECT_EQ(err("pos_cash_movement_delete", {{"localId", 1}, {"deleteReason", "çift"}}),
              "kasa hareketi bulunamadı (#1)");
}

TEST_F(CashCommands, CrossDayRefundsAndCorrectionsWithTheirTexts) {
    const Json refund = {{"refDayId", 1},     {"itemName", "Latte"},    {"amount", 45.5}, {"isCash", true},
                         {"note", "  iade "}, {"approverPin", nullptr}, {"isTip", false}, {"idemUid", "r-1"}};
    EXPECT_EQ(ok("pos_cross_day_sale_refund", refund), "1");
    // The retry with r-1 answers refund 1 again and moves no more cash.
    EXPECT_EQ(ok("pos_cross_day_sale_refund", refund), "1");
    // The join has no condition and yields a single line only because there is one refund and one
    // movement at this point. The movement's key is the refund's key behind a prefix, and the note
    // is trimmed and put after the closed day's Z number.
    EXPECT_EQ(
        text("SELECT r.note || ' | ' || m.note || ' | ' || m.idem_uid FROM cross_day_refunds r, cash_movements m"),
        "Z-12 gün iadesi: iade | Z-12 gün iadesi: iade | cross-day-refund-r-1");
    EXPECT_EQ(text("SELECT new_value FROM pos_audit_log WHERE action = 'cross_day_sale_refund'"),
              "-45.50 TL iade → bugün (nakit)");
    // A refund that is not cash is recorded as refund 2 but takes nothing from the drawer, so the
    // movement count stays at 1. The key is cleared because r-1 would answer the first refund.
    EXPECT_EQ(ok("pos_cross_day_sale_refund", with(refund, {{"isCash", false}, {"idemUid", nullptr}})), "2");
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements"), 1);
    EXPECT_EQ(err("pos_cross_day_sale_refund", with(refund, {{"refDayId", 2}, {"idemUid", nullptr}})),
              "referans gün hâlâ açık — cross-gün iade yalnız kapalı gün içindir");

    // The answer is a movement id, not a refund id: the cash refund took movement 1 and the other
    // refund took none, so this one is 2.
    EXPECT_EQ(ok("pos_cross_day_cash_correction", {{"refDayId", 1}, {"amountSigned", -250}}), "2");
    EXPECT_EQ(ok("pos_cross_day_cash_correction", {{"refDayId", 1}, {"amountSigned", 30}, {"idemUid", "c-1"}}), "3");
    EXPECT_EQ(ok("pos_cross_day_cash_correction", {{"refDayId", 1}, {"amountSigned", 30}, {"idemUid", "c-1"}}), "3");
    // Three calls leave two audit rows, because the repeat with c-1 writes none.
    EXPECT_EQ(text("SELECT group_concat(new_value, ';') FROM pos_audit_log WHERE action = 'cross_day_cash_correction'"),
              "-250.00 TL → bugün;+30.00 TL → bugün");
    // Movement 2 is the correction of -250. Its reason shuts it out of the ordinary edit, whatever
    // new values are sent.
    EXPECT_EQ(err("pos_cash_movement_edit", {{"localId", 2},
                                             {"kind", "paid_in"},
                                             {"amount", 5},
                                             {"reason", "diger"},
                                             {"note", nullptr},
                                             {"editReason", "x"}}),
              "'cross_day_correction' özel bir düzeltme kaydıdır (cross-gün düzeltme/iade) — bu ekrandan "
              "düzenlenemez/silinemez; kendi düzeltme akışını kullanın");
}

TEST_F(CashCommands, ExpenseCreateRefusalsAndTheLinkedMovement) {
    EXPECT_EQ(expense(with(manav(), {{"vat_cents", -1}})), "KDV 0 ile toplam tutar arasında olmalı");
    // VAT may run from 0 up to the total of 12345 cents. One cent below and one above are refused,
    // and the full 12345 is accepted further down.
    EXPECT_EQ(expense(with(manav(), {{"vat_cents", 12346}})), "KDV 0 ile toplam tutar arasında olmalı");
    EXPECT_EQ(expense(with(manav(), {{"payment_method", "kart"}})), "kasadan ödeme yalnız nakit için geçerlidir");
    EXPECT_EQ(expense(with(manav(), {{"paid_to", "  "}})), "kasadan para alındıysa parayı alan kişi yazılmalıdır");
    EXPECT_EQ(expense(with(manav(), {{"business_id", 99}})), "geçersiz işletme: 99");
    // The category has to be present, so leaving the key out is refused as well.
    Json missing = manav();
    missing.erase("category");
    EXPECT_EQ(expense(missing).find("ok"), std::string::npos);

    const std::string made = expense(with(manav(), {{"vat_cents", 12345}}));
    ASSERT_TRUE(made.starts_with("ok: ")) << made;
    // Skips the four characters of "ok: " to reach the JSON.
    const Json e = Json::parse(made.substr(4));
    // The drawer payment made a movement of its own, and it has id 1 because the refused expenses
    // left none behind.
    EXPECT_EQ(e["cash_movement_id"], 1);
    EXPECT_EQ(e["vat_cents"], 12345);
    EXPECT_EQ(text("SELECT note FROM cash_movements"), "Manav / A-17 — alan: Kurye");

    // The same edit is sent twice, so the changed outcome can come only from the cancel in
    // between. Changing the movement while the expense stands would let the two disagree.
    const Json edit = {{"localId", 1},    {"kind", "paid_out"}, {"amount", 100}, {"reason", "gider_fatura"},
                       {"note", nullptr}, {"editReason", "x"}};
    EXPECT_EQ(err("pos_cash_movement_edit", edit),
              "POS_ERR:EXPENSE_LINKED:Bu kasa çıkışı bir gider kaydına bağlı (gider #1) — buradan "
              "düzenlenemez/silinemez; Gider sayfasından iptal edin (kasa da geri alınır)");
    EXPECT_EQ(ok("pos_expense_cancel", {{"id", 1}, {"reason", nullptr}}), "null");
    // A cancelled expense no longer counts as found, so it cannot be cancelled and paid back
    // twice.
    EXPECT_EQ(err("pos_expense_cancel", {{"id", 1}}), "gider bulunamadı: 1");
    EXPECT_EQ(ok("pos_cash_movement_edit", edit), "null");
}

TEST_F(CashCommands, ExpenseListsByDayAndRange) {
    ASSERT_TRUE(expense(with(manav(), {{"from_drawer", false}})).starts_with("ok"));
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T20:00:00+00:00' WHERE id = 2");
    // Recorded with no day open. The expense is still accepted, but without a day, which is why
    // its day_session_id is null below.
    ASSERT_TRUE(expense(with(manav(), {{"from_drawer", false}, {"supplier", "Kasap"}})).starts_with("ok"));
    // Without a day argument the open day is meant, and there is none now.
    EXPECT_EQ(ok("pos_expense_list_day"), "[]");
    const Json day2 = Json::parse(ok("pos_expense_list_day", {{"daySessionId", 2}}));
    ASSERT_EQ(day2.size(), 1u);
    EXPECT_EQ(day2[0]["supplier"], "Manav");
    // A null day selects by time alone, so the expense without a day is found too. The newer one,
    // Kasap, comes first.
    const Json range = Json::parse(ok("pos_expense_list_range", {{"day", nullptr}, {"from", "2026-03-01T00:00:00Z"}}));
    ASSERT_EQ(range.size(), 2u);
    EXPECT_EQ(range[0]["supplier"], "Kasap");
    EXPECT_TRUE(range[0]["day_session_id"].is_null());
    // A day text is bound, never spliced into the query.
    EXPECT_EQ(ok("pos_expense_list_range", {{"day", "2026-03-01' OR '1'='1"}, {"from", "2099-01-01"}}), "[]");
    // Switching reports off closes the range list, even for an argument that is otherwise valid.
    sql("INSERT INTO meta (key, value) VALUES ('cap_reports', '0')");
    EXPECT_EQ(err("pos_expense_list_range", {{"day", "2026-03-01"}}), "Bu işlem için yetkiniz yok (rapor kapalı)");
}

TEST_F(CashCommands, TheCodeListsAnswerWhileAnotherUnitHoldsTheStore) {
    // The lock is kept to the end of the test, so the answer must come without waiting for the
    // store.
    auto held = store->lock();
    EXPECT_EQ(
        ok("pos_expense_meta"),
        R"([["tedarik","fatura","kira","personel","bakim","vergi","diger"],["nakit","kart","banka","veresiye"]])");
}

TEST_F(CashCommands, TheXReportAndTheDaysExpectedCashSeeEveryMovement) {
    ASSERT_NE(ok("pos_shift_open", {{"openingFloat", 400}}), "");
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(expense(manav()).starts_with("ok"));
    clock->advance(std::chrono::seconds(1));
    // The cancel books the money back as a movement of its own, number 2 after the expense's
    // number 1. That is why the correction below gets 3.
    EXPECT_EQ(ok("pos_expense_cancel", {{"id", 1}}), "null");
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(ok("pos_cross_day_cash_correction", {{"refDayId", 1}, {"amountSigned", -250}}), "3");
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(ok("pos_cross_day_sale_refund",
                 {{"refDayId", 1}, {"itemName", "Tost"}, {"amount", 45.5}, {"isCash", true}, {"isTip", false}}),
              "1");
    clock->advance(std::chrono::seconds(1));
    const Json x = Json::parse(ok("pos_shift_x_report"));
    // 400 float, less 123.45 for the expense, plus 123.45 from its cancel, less 250 and less
    // 45.50, leaves 104.50. Leaving out any one of the four movements would give another sum.
    EXPECT_EQ(x["expected_cash"], 104.5) << x.dump();
    // Works the figure out again from the rows, where amounts carry no sign and the kind gives the
    // direction.
    EXPECT_EQ(text("SELECT printf('%.2f', 400 + SUM(CASE kind WHEN 'paid_in' THEN amount ELSE -amount END)) "
                   "FROM cash_movements WHERE day_session_id = 2"),
              "104.50");
}

}  // namespace
}  // namespace tavolin::app
