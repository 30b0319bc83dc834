/*
 * Runs a shift handover against a SQLite store in which one cashier holds an open shift with a
 * float of 50.00 and a second cashier is ready to take over. The tests pass a counted amount and a
 * PIN to shift_handover, then read back the shifts table, the stored login keys and the audit log.
 * Together they pin the order of the checks: the amount first, then the new cashier's PIN with its
 * failure counter, then the variance rules, and only then the close and the new shift.
 */
#include "core/pos/day/handover.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/core/pos/day/day_fixture.hpp"

namespace tavolin::day {
namespace {

using namespace std::chrono_literals;

class Handover : public testing::DayStore {
protected:
    void SetUp() override {
        DayStore::SetUp();
        old_cashier_ = add("Ayşe", "kasiyer", "1111");
        new_cashier_ = add("Burak", "kasiyer", "2222");
        log_in(old_cashier_, clock_.now());
        open_day();
        auto s = open_shift_store(conn(), 50, std::nullopt, clock_.now());
        ASSERT_TRUE(s) << s.error().full();
    }
    // The default count of 50 equals the opening float, so with no sales the variance is zero and
    // a test that passes only a PIN needs no reason or approver.
    Result<Shift> hand(std::string pin, double counted = 50, std::optional<std::string> reason = std::nullopt) {
        release();
        return shift_handover(*handle_,
                              {.counted_cash = counted,
                               .new_staff_pin = std::move(pin),
                               .note = std::nullopt,
                               .variance_reason = std::move(reason)},
                              clock_);
    }
    std::string fails() { return stored("staff_login_fails").value_or("<none>"); }

    std::int64_t old_cashier_ = 0;
    std::int64_t new_cashier_ = 0;
};

TEST_F(Handover, ThrottledLikeTheLoginThenHandsTheDrawerOver) {
    for (int i = 1; i <= 4; ++i) {
        auto wrong = hand("0000");
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().full(), "POS_ERR:WRONG_PIN:PIN hatalı");
    }
    EXPECT_EQ(fails(), "4");
    // The fifth failure in a row sets the lock and puts the counter back to 0, so counting starts
    // afresh once the lock ends.
    auto fifth = hand("0000");
    ASSERT_FALSE(fifth);
    EXPECT_EQ(fifth.error().full(), "POS_ERR:PIN_THROTTLED:çok fazla hatalı deneme — 30 sn kilitlendi");
    EXPECT_EQ(fails(), "0");

    // At 29.9 of the 30 seconds even the right PIN is refused, with a different message from the
    // one that set the lock. The 100 ms added below reach exactly 30 seconds, where the lock no
    // longer holds.
    clock_.advance(29900ms);
    auto early = hand("2222");
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().full(), "POS_ERR:PIN_THROTTLED:çok fazla hatalı deneme — 30 sn bekleyin");
    EXPECT_EQ(count("SELECT COUNT(*) FROM shifts"), 1);

    clock_.advance(100ms);
    open_bill();  // an open table bill never blocks a handover
    auto next = hand("2222");
    ASSERT_TRUE(next) << next.error().full();
    EXPECT_EQ(next->staff_id, new_cashier_);
    EXPECT_DOUBLE_EQ(next->opening_float, 50);
    EXPECT_FALSE(next->closed_at);
    EXPECT_EQ(text("SELECT staff_id || ',' || counted_cash_cents FROM shifts WHERE id = 1"),
              std::to_string(old_cashier_) + ",5000");
    EXPECT_EQ(stored("active_staff_id"), std::to_string(new_cashier_));
    EXPECT_EQ(stored("active_staff_since"), format_rfc3339(clock_.now()));
    EXPECT_FALSE(stored("staff_login_lock_until"));
    // The COUNT in the same row proves there is a single audit entry. It points at the new shift
    // and carries the incoming cashier, not the outgoing one.
    EXPECT_EQ(text("SELECT COUNT(*) || ',' || entity_id || ',' || old_value || ',' || new_value || ',' || staff_id "
                   "FROM pos_audit_log WHERE action = 'shift_handover'"),
              "1," + std::to_string(next->id) + ",50.00,50.00," + std::to_string(new_cashier_));
}

TEST_F(Handover, AClosesRefusalChangesNothingButTheCounter) {
    auto wrong = hand("0000");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(fails(), "1");

    auto refused = hand("2222", 49.99);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "Kasa farkı -0.01 TL — gerekçe zorunlu");
    // The PIN was right, so the counter drops from 1 to 0 even though the variance of 49.99 -
    // 50.00 = -0.01 then stops the handover.
    EXPECT_EQ(fails(), "0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM shifts WHERE closed_at IS NULL AND id = 1"), 1);
    EXPECT_EQ(stored("active_staff_id"), std::to_string(old_cashier_));
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log"), 0);

    auto done = hand("2222", 49.99, "bozuk para");
    ASSERT_TRUE(done) << done.error().full();
    // The next shift starts from the cash that was counted, 49.99, and not from the expected
    // 50.00.
    EXPECT_DOUBLE_EQ(done->opening_float, 49.99);
    EXPECT_EQ(text("SELECT variance_reason FROM shifts WHERE id = 1"), "bozuk para");
}

TEST_F(Handover, AVarianceOverTheThresholdTakesTheManagersPin) {
    const auto manager = add("Mehmet", "yonetici", "9999");
    // The count of 40 against 50 is 10.00 short, twice this limit, so the reason alone is not
    // enough.
    put("cash_variance_threshold", "5");
    release();
    HandoverInput input{.counted_cash = 40, .new_staff_pin = "2222", .variance_reason = "eksik"};
    auto refused = shift_handover(*handle_, input, clock_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(),
              "POS_ERR:MANAGER_APPROVAL_REQUIRED:Kasa farkı -10.00 TL eşiği aşıyor — yönetici onayı gerekli");

    input.approver_pin = "2222";  // the new cashier's own PIN approves nothing
    auto wrong = shift_handover(*handle_, input, clock_);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().full(), "POS_ERR:WRONG_PIN:yönetici PIN'i hatalı");
    EXPECT_EQ(count("SELECT COUNT(*) FROM shifts"), 1);

    input.approver_pin = "9999";
    release();
    auto done = shift_handover(*handle_, input, clock_);
    ASSERT_TRUE(done) << done.error().full();
    // The approver is stored on the closed shift, and the difference keeps its sign in cents:
    // 40.00 - 50.00 gives -1000.
    EXPECT_EQ(text("SELECT approved_by_staff_id || ',' || over_short_cents FROM shifts WHERE id = 1"),
              std::to_string(manager) + ",-1000");
    EXPECT_EQ(done->staff_id, new_cashier_);
}

TEST_F(Handover, NegativeCountedCashIsRefusedBeforeThePin) {
    // Both the amount and the PIN are bad here. The amount's message and the unwritten counter
    // show that the PIN was not tried.
    auto refused = hand("0000", -0.01);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "sayilan nakit negatif olamaz");
    EXPECT_EQ(fails(), "<none>");
}

}  // namespace
}  // namespace tavolin::day
