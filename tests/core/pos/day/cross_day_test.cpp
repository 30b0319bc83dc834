/*
 * Tests money refunded or corrected today for a day that is already closed. The two commands get
 * the store handle and the clock, check the input, the days and the approval, and write to the
 * open day while naming the closed one. A cash refund leaves a refund row, a drawer movement and
 * an audit row; a card refund leaves out the movement; a correction is a movement with an audit
 * row. The assertions then read those rows by SQL.
 */
#include "core/pos/day/cross_day.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/pos/day/shift_report.hpp"
#include "tests/core/pos/day/cash_store.hpp"

namespace tavolin::day {
namespace {

class CrossDay : public testing::CashStore {
protected:
    // The command is given the handle and not a connection, so the fixture releases its lock
    // first. The clock moves a second for each call, as in add_move.
    Result<std::int64_t> refund(CrossDayRefundInput in) {
        release();
        clock_.advance(std::chrono::seconds(1));
        return cross_day_sale_refund(*handle_, in, clock_);
    }
    Result<std::int64_t> correct(CrossDayCorrectionInput in) {
        release();
        clock_.advance(std::chrono::seconds(1));
        return cross_day_cash_correction(*handle_, in, clock_);
    }
    // A valid cash refund for closed day 1. The spaces around the name are there to be trimmed:
    // the stored row must say Latte.
    static CrossDayRefundInput cash(double amount, std::optional<std::string> note = std::nullopt) {
        return {.ref_day_id = 1, .item_name = " Latte ", .amount = amount, .is_cash = true, .note = std::move(note)};
    }
    static CrossDayCorrectionInput by(double amount) { return {.ref_day_id = 1, .amount_signed = amount}; }
};

// Both rows land on open day 2 with the same note, and day 1 is kept only as the reference. The
// note joins the Z number and the trimmed text. approved_by is NULL because the manager's own
// login was enough and no PIN was used.
TEST_F(CrossDay, ACashRefundWritesTheRowAndItsMovementWithOneReference) {
    manager_in();
    auto id = refund(cash(45.5, "  iade "));
    ASSERT_TRUE(id) << id.error().full();
    EXPECT_EQ(text("SELECT ref_day_id || ',' || day_session_id || ',' || item_name || ',' || amount || ',' || "
                   "is_cash || ',' || note || ',' || staff_id || ',' || COALESCE(approved_by, '-') || ',' || is_tip "
                   "FROM cross_day_refunds"),
              "1,2,Latte,45.5,1,Z-12 gün iadesi: iade,1,-,0");
    EXPECT_EQ(text("SELECT kind || ',' || amount || ',' || reason || ',' || note || ',' || day_session_id "
                   "FROM cash_movements"),
              "paid_out,45.5,cross_day_refund,Z-12 gün iadesi: iade,2");
    EXPECT_EQ(audit("cross_day_sale_refund"),
              "Latte | 1 | Z-12 (gün 1) | -45.50 TL iade → bugün (nakit) | Z-12 gün iadesi: iade | -");
}

TEST_F(CrossDay, ACardRefundLeavesTheDrawerAlone) {
    manager_in();
    auto in = cash(20);
    in.is_cash = false;
    in.is_tip = true;
    ASSERT_TRUE(refund(in));
    // Without a note of its own the refund stores the generated part alone, with no colon after
    // it.
    EXPECT_EQ(text("SELECT is_cash || ',' || is_tip || ',' || note FROM cross_day_refunds"), "0,1,Z-12 gün iadesi");
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements"), 0);
    EXPECT_EQ(audit("cross_day_sale_refund"),
              "Latte | 1 | Z-12 (gün 1) | -20.00 TL iade → bugün (kart) | Z-12 gün iadesi | -");
}

TEST_F(CrossDay, RefusalsComeInTheCommandsOrderAndWriteNothing) {
    manager_in();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Takes a valid refund and spoils one field, so each message comes from one rule.
    auto with = [](auto change) {
        auto in = cash(10);
        change(in);
        return in;
    };
    struct Case {
        CrossDayRefundInput in;
        std::string expected;
    };
    // The limit is exclusive here: 1,000,000 itself is refused, though a plain movement of that
    // amount is accepted.
    const Case refunds[] = {
        {with([](auto& in) { in.item_name = "  "; }), "iade kalemi adı boş olamaz"},
        {with([&](auto& in) { in.amount = nan; }), "iade tutarı pozitif olmalı"},
        {with([](auto& in) { in.amount = -1; }), "iade tutarı pozitif olmalı"},
        {with([](auto& in) { in.amount = 1'000'000; }), "iade tutarı çok büyük"},
        {with([](auto& in) { in.ref_day_id = 99; }), "gun oturumu bulunamadi: 99"},
        {with([](auto& in) { in.ref_day_id = 2; }),
         "referans gün hâlâ açık — cross-gün iade yalnız kapalı gün içindir"},
    };
    for (const Case& c : refunds) EXPECT_EQ(error_of(refund(c.in)), c.expected);

    // The limit applies to the size whatever the sign, so -1,000,000 is too large. NaN gets the
    // answer for zero.
    const std::pair<CrossDayCorrectionInput, std::string> corrections[] = {
        {by(0), "düzeltme tutarı sıfır olamaz"},
        {by(nan), "düzeltme tutarı sıfır olamaz"},
        {by(-1'000'000), "düzeltme tutarı çok büyük"},
        {{.ref_day_id = 99, .amount_signed = 5}, "gun oturumu bulunamadi: 99"},
        {{.ref_day_id = 2, .amount_signed = 5},
         "referans gün hâlâ açık — cross-gün düzeltme yalnız kapalı gün içindir"},
    };
    for (const auto& [in, expected] : corrections) EXPECT_EQ(error_of(correct(in)), expected);

    // Day 1 is still a valid reference; what is missing now is an open day to write to.
    close_open_day();
    EXPECT_EQ(error_of(refund(cash(10))), "gün kapalı — iade bugüne yazılamaz; önce günü açın");
    EXPECT_EQ(error_of(correct(by(10))), "gün kapalı — düzeltme bugüne yazılamaz; önce günü açın");
    // Counts cannot be negative, so a sum of zero means that all three tables are empty.
    EXPECT_EQ(count("SELECT COUNT(*) FROM cross_day_refunds") + count("SELECT COUNT(*) FROM cash_movements") +
                  count("SELECT COUNT(*) FROM pos_audit_log"),
              0);
}

// The sign picks the kind and the amount is stored positive: -250 becomes paid_out 250 and 30
// becomes paid_in 30. audit() reads only the newest row, so it is called after each correction.
TEST_F(CrossDay, CorrectionsTakeTheirKindFromTheSignAndStaySpecialRecords) {
    manager_in();
    auto out = correct(by(-250));
    ASSERT_TRUE(out) << out.error().full();
    EXPECT_EQ(audit("cross_day_cash_correction"),
              "- | 1 | Z-12 (gün 1) | -250.00 TL → bugün | Z-12 gün düzeltmesi | -");
    auto in = correct({.ref_day_id = 1, .amount_signed = 30, .note = " sayım "});
    ASSERT_TRUE(in);
    // The second field is 1 again although this is the second movement, so it is not the
    // movement's own id.
    EXPECT_EQ(audit("cross_day_cash_correction"),
              "- | 1 | Z-12 (gün 1) | +30.00 TL → bugün | Z-12 gün düzeltmesi: sayım | -");
    EXPECT_EQ(text("SELECT group_concat(kind || ' ' || amount || ' ' || reason || ' ' || note, ';') "
                   "FROM cash_movements"),
              "paid_out 250.0 cross_day_correction Z-12 gün düzeltmesi;"
              "paid_in 30.0 cross_day_correction Z-12 gün düzeltmesi: sayım");
    release();
    // These values would do for a plain movement, so the refusal comes from the stored reason. It
    // shows that a record written by the command itself is closed to the ordinary edit.
    auto edited = handle_->with_unit([&](store::Connection& c) {
        return edit_cash_movement(c, {*out, "paid_in", 5, "diger", std::nullopt, "x"}, clock_.now());
    });
    EXPECT_EQ(error_of(edited),
              "'cross_day_correction' özel bir düzeltme kaydıdır (cross-gün düzeltme/iade) — bu ekrandan "
              "düzenlenemez/silinemez; kendi düzeltme akışını kullanın");
}

TEST_F(CrossDay, ApprovalByPinWithNobodyLoggedInAndRefusalsWithout) {
    // Only a cashier: both need a PIN.
    cashier_in();
    const std::string required = "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli";
    EXPECT_EQ(error_of(refund(cash(10))), required);
    EXPECT_EQ(error_of(correct(by(10))), required);
    auto wrong = cash(10);
    wrong.approver_pin = "1111";  // a cashier's PIN is no manager's
    EXPECT_EQ(error_of(refund(wrong)), "POS_ERR:WRONG_PIN:yönetici PIN'i hatalı");

    // Nobody logged in: the refund goes through on the PIN with no writer, the correction needs a login.
    nobody_in();
    auto in = cash(10);
    in.approver_pin = "9999";
    ASSERT_TRUE(refund(in));
    // The missing writer is NULL and shows as a dash; the approver is the owner of the PIN.
    EXPECT_EQ(text("SELECT COALESCE(staff_id, '-') || ',' || approved_by FROM cross_day_refunds"),
              "-," + std::to_string(manager_));
    EXPECT_EQ(text("SELECT approved_by || '' FROM pos_audit_log WHERE action = 'cross_day_sale_refund'"),
              std::to_string(manager_));
    auto fix = by(10);
    fix.approver_pin = "9999";
    // A manager's PIN approves but logs nobody in, so it cannot replace the login that a
    // correction needs.
    EXPECT_EQ(error_of(correct(fix)), "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)");
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements WHERE reason = 'cross_day_correction'"), 0);
}

// A repeat has to agree with the first request. It then returns the stored id and adds no refund,
// movement or audit row.
TEST_F(CrossDay, ARetryKeyGivesOneRowAndOneMovement) {
    manager_in();
    auto in = cash(12);
    in.idem_uid = " r-1 ";
    auto first = refund(in);
    ASSERT_TRUE(first);
    EXPECT_EQ(refund(in).value_or(-1), *first);
    close_open_day();  // a repeat answers before any other check
    EXPECT_EQ(refund(in).value_or(-1), *first);
    auto other = in;
    other.amount = 13;
    EXPECT_EQ(error_of(refund(other)), kIdemConflict);
    // Starts again from the first request, so that only is_cash differs this time.
    other = in;
    other.is_cash = false;
    EXPECT_EQ(error_of(refund(other)), kIdemConflict);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cross_day_refunds"), 1);
    // The movement's key is the trimmed request key behind a prefix for the command. A refund and
    // a correction sent with the same key therefore do not meet in this table.
    EXPECT_EQ(text("SELECT group_concat(idem_uid) FROM cash_movements"), "cross-day-refund-r-1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log"), 1);

    // The correction below is a new entry and needs an open day.
    sql("UPDATE day_sessions SET closed_at = NULL WHERE id = 2");
    auto fix = by(-7);
    fix.idem_uid = "c-1";
    auto moved = correct(fix);
    ASSERT_TRUE(moved);
    EXPECT_EQ(correct(fix).value_or(-1), *moved);
    // 7 and -7 have the same size but give different kinds, so this is another entry under a used
    // key.
    fix.amount_signed = 7;
    EXPECT_EQ(error_of(correct(fix)), kIdemConflict);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements WHERE idem_uid = 'cross-day-correction-c-1'"), 1);

    auto blank = cash(1);
    blank.idem_uid = "  ";
    // A blank key is stored as NULL, so two equal refunds are two rows.
    ASSERT_TRUE(refund(blank));
    ASSERT_TRUE(refund(blank));
    EXPECT_EQ(count("SELECT COUNT(*) FROM cross_day_refunds WHERE idem_uid IS NULL"), 2);
}

}  // namespace
}  // namespace tavolin::day
