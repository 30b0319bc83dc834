/*
 * Runs the add, list, edit and delete of drawer movements against a store and checks both the
 * returned message and the rows left behind. Each test starts from a closed day 1, an open day 2
 * and the manager logged in, then changes the login, a setting or a day to reach the rule it is
 * about. error_of turns a result into text, so a refusal is compared by its exact wording and a
 * success by "ok". Rows, login and clock carry over from line to line within a test, so the order
 * of the calls matters.
 */
#include "core/pos/day/cash_movements.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/pos/day/cash_store.hpp"

namespace tavolin::day {
namespace {

using Json = nlohmann::ordered_json;

class CashMovements : public testing::CashStore {
protected:
    // The base set-up comes first because it creates the staff row whose id manager_in() logs in.
    void SetUp() override {
        CashStore::SetUp();
        manager_in();
    }
    // The default why lets a test about another rule get past the check for a blank one. Unlike
    // add_move, this does not advance the clock.
    Status edit(std::int64_t id, std::string kind, double amount, std::string reason,
                std::optional<std::string> note = std::nullopt, std::string why = "sayım") {
        return edit_cash_movement(conn(), {id, std::move(kind), amount, std::move(reason), std::move(note), why},
                                  clock_.now());
    }
};

TEST_F(CashMovements, AddRefusesInTheCheckOrderAndWritesNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string kind;
        double amount;
        std::string reason;
        std::string expected;
    };
    // The reasons allowed depend on the kind: kasa_takviye suits paid_in and is refused for
    // paid_out. Kind and reason are matched exactly, without trimming or folding case, so
    // "PAID_IN" and " diger" both fail. Infinity gets the answer for a non-positive amount, not
    // the one for the upper limit.
    const Case cases[] = {
        {"paid_in", 0, "kasa_takviye", "tutar pozitif olmali"},
        {"paid_in", -5, "kasa_takviye", "tutar pozitif olmali"},
        {"paid_in", nan, "kasa_takviye", "tutar pozitif olmali"},
        {"paid_in", inf, "kasa_takviye", "tutar pozitif olmali"},
        {"paid_in", 1'000'000.01, "kasa_takviye", "kasa hareketi tutarı çok büyük (en fazla 1.000.000 TL)"},
        // The bound comes before the reason.
        {"PAID_IN", 0, "x", "tutar pozitif olmali"},
        {"paid_out", 10, "kasa_takviye", "gecersiz gerekce: 'kasa_takviye'"},
        {"PAID_IN", 10, "kasa_takviye", "gecersiz hareket tipi: PAID_IN"},
        {"paid_in", 10, "Kasa_takviye", "gecersiz gerekce: 'Kasa_takviye'"},
        {"paid_in", 10, " diger", "gecersiz gerekce: ' diger'"},
        {"paid_out", 10, "cross_day_correction", "gecersiz gerekce: 'cross_day_correction'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(add_move(c.kind, c.amount, c.reason)), c.expected) << c.kind << " " << c.amount;
    }
    // Counted before the accepted adds below, so it speaks for the refusals alone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements"), 0);

    // The limit itself is allowed: 1,000,000 passes where 1,000,000.01 was refused above.
    ASSERT_TRUE(add_move("paid_in", 1'000'000, "kasa_takviye"));
    // Amounts are rounded to two decimals before they are stored, so 10.005 is read back as 10.01.
    ASSERT_TRUE(add_move("paid_out", 10.005, "bahsis_odeme"));
    EXPECT_EQ(text("SELECT group_concat(amount, ';') FROM cash_movements"), "1000000.0;10.01");
}

// A repeat is found by its trimmed key and must agree with the stored kind, amount and reason. It
// then returns the first row's id and writes nothing.
TEST_F(CashMovements, ARetryKeyWritesOneRowAlsoAfterTheDayClosedAndBlankKeysCountAsNone) {
    auto first = add_move("paid_in", 100, "kasa_takviye", " k-1 ");
    ASSERT_TRUE(first) << first.error().full();
    // Amounts are compared after rounding: 100.001 is the same entry as 100, while 100.01 further
    // down is another one. A failed add turns into -1, which cannot equal the first id.
    EXPECT_EQ(add_move("paid_in", 100.001, "kasa_takviye", "k-1").value_or(-1), *first);
    close_open_day();
    // A new add would be refused now that the day is closed, so getting the id back shows that the
    // key is looked up before the day is checked.
    EXPECT_EQ(add_move("paid_in", 100, "kasa_takviye", "k-1").value_or(-1), *first);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements WHERE idem_uid = 'k-1'"), 1);

    // Another entry under the same key is no success.
    for (auto [kind, amount, reason] :
         {std::tuple{"paid_out", 100.0, "diger"}, std::tuple{"paid_in", 100.01, "kasa_takviye"},
          std::tuple{"paid_in", 100.0, "diger"}}) {
        EXPECT_EQ(error_of(add_move(kind, amount, reason, "k-1")), kIdemConflict) << kind << amount << reason;
    }

    // The adds below are new entries and need an open day again.
    sql("UPDATE day_sessions SET closed_at = NULL WHERE id = 2");
    // Spaces or a tab alone are stored as NULL, so these two equal entries are both written and
    // the second is not taken for a repeat.
    ASSERT_TRUE(add_move("paid_in", 5, "diger", "   "));
    ASSERT_TRUE(add_move("paid_in", 5, "diger", "\t"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements WHERE idem_uid IS NULL"), 2);
}

TEST_F(CashMovements, TwoThreadsAddingOneKeyWriteOneRow) {
    // The fixture lets go of the connection lock so that the threads can get a connection through
    // with_unit.
    release();
    // Sized before the threads start: each thread writes only its own element, and both are read
    // after the joins.
    std::vector<std::int64_t> ids(2, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            auto id = handle_->with_unit([&](store::Connection& c) {
                return add_cash_movement_checked(c, "paid_in", 50, "kasa_takviye", std::nullopt, "same", clock_.now());
            });
            ids[i] = id.value_or(-1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ids[0], ids[1]);
    // Two failed adds would both give -1 and pass the comparison above, so the id must be positive
    // as well.
    EXPECT_GT(ids[0], 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements"), 1);
}

// A closed day is no error for the list, which succeeds with no rows. The manager is still logged
// in, so the refused add is about the day and not the login.
TEST_F(CashMovements, NoOpenDayListsNothingAndRefusesTheAdd) {
    close_open_day();
    auto list = open_day_movements(conn());
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(error_of(add_move("paid_in", 5, "diger")), "gun kapali — kasa hareketi eklenemez");
}

// Two switches guard paid_out: the cap_void setting and the cashier's own can_void column. Each
// has its own message, so they are turned off one at a time. paid_in needs a login but passes
// while cap_void is 0.
TEST_F(CashMovements, PaidOutNeedsTheVoidRightsAndAnyMovementALoginWhileCashiersExist) {
    nobody_in();
    EXPECT_EQ(error_of(add_move("paid_in", 5, "diger")),
              "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)");
    cashier_in();
    put("cap_void", "0");
    EXPECT_TRUE(add_move("paid_in", 5, "diger"));
    EXPECT_EQ(error_of(add_move("paid_out", 5, "diger")), "Bu işlem için yetkiniz yok (iade/iptal kapalı)");
    put("cap_void", "1");
    sql("UPDATE staff SET can_void = 0 WHERE name = 'Ayşe'");
    EXPECT_EQ(error_of(add_move("paid_out", 5, "diger")),
              "Bu işlem için kasiyer izniniz kapalı (iade/iptal) — yönetici gerekli");
    sql("UPDATE staff SET can_void = 1 WHERE name = 'Ayşe'");
    EXPECT_TRUE(add_move("paid_out", 5, "diger"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements"), 2);
}

// Movement ids follow the order of writing: 1 lies in closed day 1 and stays out of the list, 2 is
// the cashier's add at 10:00:01, and 3, stamped 10:00:05, comes first.
TEST_F(CashMovements, TheListShowsTheOpenDaysRowsNewestFirstWithTheWriterAndTheShift) {
    cashier_in();
    // The shift belongs to the cashier, whose id is 2 because the fixture adds the manager first.
    // The add has to find it and store its id, 1, on the movement.
    sql("INSERT INTO shifts (day_session_id, staff_id, opened_at) VALUES (2, 2, '2026-03-01T07:00:00+00:00')");
    sql("INSERT INTO cash_movements (kind, amount, reason, day_session_id, created_at) "
        "VALUES ('paid_in', 9, 'diger', 1, '2026-02-28T10:00:00+00:00')");
    ASSERT_TRUE(add_move("paid_in", 20, "kasa_takviye", std::nullopt, "sabah"));
    // No staff row has id 77, so the list must keep the movement with an empty name instead of
    // dropping it. The add refuses this reason, hence the direct insert.
    sql("INSERT INTO cash_movements (kind, amount, reason, staff_id, day_session_id, created_at) "
        "VALUES ('paid_out', 3, 'cross_day_correction', 77, 2, '2026-03-01T10:00:05+00:00')");
    auto list = open_day_movements(conn());
    ASSERT_TRUE(list) << list.error().full();
    // ordered_json keeps keys in the order they were set, so this comparison fixes the field order
    // as well as the values.
    EXPECT_EQ(Json(*list).dump(),
              R"([{"local_id":3,"kind":"paid_out","amount":3.0,"reason":"cross_day_correction","note":null,)"
              R"("staff_id":77,"staff_name":"","created_at":"2026-03-01T10:00:05+00:00"},)"
              R"({"local_id":2,"kind":"paid_in","amount":20.0,"reason":"kasa_takviye","note":"sabah",)"
              R"("staff_id":2,"staff_name":"Ayşe","created_at":"2026-03-01T10:00:01+00:00"}])");
    EXPECT_EQ(count("SELECT shift_id FROM cash_movements WHERE local_id = 2"), 1);
}

TEST_F(CashMovements, AnEditKeepsTheRowsPlaceAndAuditsBothSummaries) {
    manager_in();
    auto id = add_move("paid_in", 100, "kasa_takviye");
    ASSERT_TRUE(id);
    // Time, writer and day are joined into one string, so the comparison after the edit catches a
    // change in any of them.
    const auto before = text("SELECT created_at || staff_id || day_session_id FROM cash_movements");
    EXPECT_EQ(error_of(edit(*id, "paid_out", 40, "tedarikci_odeme", std::nullopt, " \t")),
              "düzeltme gerekçesi zorunlu");
    EXPECT_EQ(error_of(edit(*id, "paid_out", 1'000'001, "tedarikci_odeme")),
              "kasa hareketi tutarı çok büyük (en fazla 1.000.000 TL)");
    // The reason is checked against the new kind: kasa_takviye suited the stored paid_in but does
    // not suit a paid_out.
    EXPECT_EQ(error_of(edit(*id, "paid_out", 40, "kasa_takviye")), "gecersiz gerekce: 'kasa_takviye'");
    ASSERT_EQ(error_of(edit(*id, "paid_out", 40, "tedarikci_odeme", std::nullopt, "  yanlış tip  ")), "ok");
    // The summary takes its sign from the kind: the stored 100 and 40 are both positive and show
    // as +100.00 and -40.00. A dash stands for the absent note, and the why is trimmed. The old
    // half still reads +100.00, so the refused edits above had not touched the row.
    EXPECT_EQ(audit("cash_movement_edit"),
              "- | 1 | +100.00 TL · kasa_takviye · — | -40.00 TL · tedarikci_odeme · — | yanlış tip | " +
                  std::to_string(manager_));
    EXPECT_EQ(text("SELECT kind || amount || reason FROM cash_movements"), "paid_out40.0tedarikci_odeme");
    EXPECT_EQ(text("SELECT created_at || staff_id || day_session_id FROM cash_movements"), before);

    ASSERT_EQ(error_of(edit(*id, "paid_out", 12.5, "diger", "fiş")), "ok");
    EXPECT_EQ(text("SELECT new_value FROM pos_audit_log ORDER BY local_id DESC LIMIT 1"), "-12.50 TL · diger · fiş");
}

// A cashier and an empty login are turned away with different messages. The blank why is tried
// only as manager, so that the rights cannot be what refuses it.
TEST_F(CashMovements, EditAndDeleteNeedAManagerAndAReason) {
    cashier_in();
    auto id = add_move("paid_in", 10, "diger");
    ASSERT_TRUE(id);
    EXPECT_EQ(error_of(edit(*id, "paid_in", 11, "diger")), "bu işlem için yönetici yetkisi gerekir");
    EXPECT_EQ(error_of(delete_cash_movement(conn(), *id, "x", clock_.now())), "bu işlem için yönetici yetkisi gerekir");
    nobody_in();
    EXPECT_EQ(error_of(delete_cash_movement(conn(), *id, "x", clock_.now())), "önce yönetici PIN'i ile giriş yapın");
    manager_in();
    EXPECT_EQ(error_of(delete_cash_movement(conn(), *id, "  ", clock_.now())), "silme gerekçesi zorunlu");
    EXPECT_EQ(error_of(delete_cash_movement(conn(), 99, "x", clock_.now())), "kasa hareketi bulunamadı (#99)");
    ASSERT_EQ(error_of(delete_cash_movement(conn(), *id, " çift giriş ", clock_.now())), "ok");
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements"), 0);
    // The row itself is gone, so the old summary is what remains of it. The new value is NULL and
    // shows as a dash.
    EXPECT_EQ(audit("cash_movement_delete"),
              "- | 1 | +10.00 TL · diger · — | - | çift giriş | " + std::to_string(manager_));
}

TEST_F(CashMovements, AClosedDaysMovementIsFrozenUntilThatDayIsReopened) {
    manager_in();
    auto id = add_move("paid_in", 10, "diger");
    ASSERT_TRUE(id);
    close_open_day();
    EXPECT_EQ(error_of(edit(*id, "paid_in", 11, "diger")), "gün kapalı — kasa hareketi düzenlenemez");
    // With no day open the edit was refused as "day closed"; with another day open the message
    // names the frozen day instead. Day 3 starts after the clock's own date and still counts as
    // the open day.
    sql("INSERT INTO day_sessions (id, z_no, opened_at) VALUES (3, 14, '2026-03-02T06:00:00+00:00')");
    const std::string frozen =
        "yalnız BUGÜNÜN açık gününe ait kasa hareketleri düzenlenebilir/silinebilir — kapalı bir günün hareketi "
        "dondurulmuştur (Z-raporuyla uyuşmazlık riski)";
    EXPECT_EQ(error_of(edit(*id, "paid_in", 11, "diger")), frozen);
    EXPECT_EQ(error_of(delete_cash_movement(conn(), *id, "x", clock_.now())), frozen);
    // Reopened, the day is the open day again.
    sql("UPDATE day_sessions SET closed_at = '2026-03-02T07:00:00+00:00' WHERE id = 3");
    // Day 3 was closed first, so two days are never open at once here.
    sql("UPDATE day_sessions SET closed_at = NULL WHERE id = 2");
    EXPECT_EQ(error_of(edit(*id, "paid_in", 11, "diger")), "ok");
}

// The rows lie in the open day and the edit asks for a valid entry, so the stored reason alone
// causes the refusal. It does so for cross_day_correction in both kinds.
TEST_F(CashMovements, SpecialRecordsAreNeverChangedHere) {
    manager_in();
    for (auto [kind, reason] : {std::pair{"paid_out", "cross_day_correction"},
                                std::pair{"paid_in", "cross_day_correction"}, std::pair{"paid_out", "cross_day_refund"},
                                std::pair{"paid_out", "tip_distribution"}, std::pair{"paid_in", "gider_fatura"}}) {
        // Every round inserts id 7 again, so the row of the round before has to go first.
        sql("DELETE FROM cash_movements");
        sql("INSERT INTO cash_movements (local_id, kind, amount, reason, day_session_id, created_at) VALUES (7, '" +
            std::string(kind) + "', 5, '" + reason + "', 2, '2026-03-01T09:00:00+00:00')");
        const std::string refusal = "'" + std::string(reason) +
                                    "' özel bir düzeltme kaydıdır (cross-gün düzeltme/iade) — bu ekrandan "
                                    "düzenlenemez/silinemez; kendi düzeltme akışını kullanın";
        EXPECT_EQ(error_of(edit(7, "paid_in", 5, "diger")), refusal);
        EXPECT_EQ(error_of(delete_cash_movement(conn(), 7, "x", clock_.now())), refusal);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log"), 0);
}

}  // namespace
}  // namespace tavolin::day
