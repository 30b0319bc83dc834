/*
 * Tests the two ways a PIN is checked, the cashier's login and the manager's step-up approval,
 * with their failure counters, the thirty-second lock, the renewal of older hashes and the age of
 * a session. Each path counts its failures under its own meta key, but both obey one lock key. The
 * login takes the connection lock itself, so whatever a test does through the fixture's connection
 * must be followed by release() before the next attempt. Time moves only when a test advances the
 * fake clock, which makes the stored timestamps predictable.
 */
#include "core/pos/staff/login.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/pos/staff/guards.hpp"
#include "tests/core/pos/staff/staff_fixture.hpp"

namespace tavolin::staff {
namespace {

using namespace std::chrono_literals;
using testing::StaffFixture;

constexpr const char* kWrong = "POS_ERR:WRONG_PIN:PIN hatalı";
constexpr const char* kWrongManager = "POS_ERR:WRONG_PIN:yönetici PIN'i hatalı";
constexpr const char* kLocked = "POS_ERR:PIN_THROTTLED:çok fazla hatalı deneme — 30 sn kilitlendi";
constexpr const char* kWait = "POS_ERR:PIN_THROTTLED:çok fazla hatalı deneme — 30 sn bekleyin";

class Login : public StaffFixture {
protected:
    // The base set-up comes first because adding members needs its database. The release at the
    // end matters just as much: every login below takes the lock that adding the members has left
    // held.
    void SetUp() override {
        StaffFixture::SetUp();
        boss_ = add("Patron", "yonetici", "9999");
        cashier_ = add("Kasa", "kasiyer", "1111");
        release();
    }
    // The login as the command runs it: it takes the lock itself.
    std::string login(std::int64_t id, std::string_view pin) {
        auto r = staff_login(*handle_, id, pin, clock_);
        return r ? "ok:" + r->name : r.error().full();
    }
    // Runs the step-up on a connection handed out by with_unit, since this variant expects its
    // caller to have one already. The unlocked variant, tested further down, gets the handle.
    std::string approve(std::string_view pin) {
        auto r = handle_->with_unit([&](store::Connection& c) { return verify_manager_pin(c, pin, clock_); });
        return r ? "ok:" + r->name : r.error().full();
    }
    // Reads a meta value and lets go of the lock at once, so a login may follow directly.
    std::optional<std::string> key(std::string_view k) {
        auto v = stored(k);
        release();
        return v;
    }

    std::int64_t boss_ = 0;
    std::int64_t cashier_ = 0;
};

// A success stores three things: the id, the start time from the clock, and a failure count of
// "0", which is written and not removed. One minute later the manager's login overwrites id and
// time, so there is one login at a time.
TEST_F(Login, RightPinLogsInAndRecordsWhenAndWho) {
    EXPECT_EQ(login(cashier_, "1111"), "ok:Kasa");
    EXPECT_EQ(key("active_staff_id"), std::to_string(cashier_));
    EXPECT_EQ(key("active_staff_since"), "2026-03-01T10:00:00+00:00");
    EXPECT_EQ(key("staff_login_fails"), "0");
    clock_.advance(1min);
    EXPECT_EQ(login(boss_, "9999"), "ok:Patron") << "a second login replaces the first";
    EXPECT_EQ(key("active_staff_id"), std::to_string(boss_));
    EXPECT_EQ(key("active_staff_since"), "2026-03-01T10:01:00+00:00");
}

// The same answer for each cause keeps the caller from learning whether an id exists or is
// inactive. Each attempt counts, even with an unknown id or a text that is no PIN. Four is the
// most that fits here, as a fifth failure would lock.
TEST_F(Login, WrongUnknownAndInactiveAllAnswerWrongPin) {
    const auto gone = add("Pasif", "kasiyer", "2222", false);
    release();
    EXPECT_EQ(login(cashier_, "9999"), kWrong) << "another member's PIN is wrong for this one";
    EXPECT_EQ(login(12345, "1111"), kWrong);
    EXPECT_EQ(login(gone, "2222"), kWrong);
    EXPECT_EQ(login(cashier_, "not a pin"), kWrong);
    EXPECT_EQ(key("staff_login_fails"), "4");
    EXPECT_FALSE(key("active_staff_id"));
}

// The attempt that triggers the lock gets a different text from those made while it lasts. Locking
// also sets the counter back to 0, so a full five failures are needed for the next lock.
TEST_F(Login, FifthFailureLocksForThirtySeconds) {
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(login(cashier_, "0000"), kWrong) << i;
        EXPECT_EQ(key("staff_login_fails"), std::to_string(i));
    }
    EXPECT_EQ(login(cashier_, "0000"), kLocked);
    EXPECT_EQ(key("staff_login_fails"), "0");
    EXPECT_EQ(key("staff_login_lock_until"), "2026-03-01T10:00:30+00:00");

    // Inside the lock even the right PIN waits, on both paths, and nothing is counted.
    clock_.advance(29900ms);
    EXPECT_EQ(login(cashier_, "1111"), kWait);
    EXPECT_EQ(approve("9999"), kWait);
    EXPECT_EQ(key("staff_login_fails"), "0");
    EXPECT_FALSE(key("staff_approval_fails"));

    // At exactly 30 s the lock is over: it is removed and the attempt judged as the first of a new count.
    clock_.advance(100ms);
    EXPECT_EQ(login(cashier_, "0000"), kWrong);
    EXPECT_FALSE(key("staff_login_lock_until"));
    EXPECT_EQ(key("staff_login_fails"), "1");
}

TEST_F(Login, FourWrongThenRightResets) {
    for (int i = 0; i < 4; ++i) login(cashier_, "0000");
    EXPECT_EQ(login(cashier_, "1111"), "ok:Kasa");
    EXPECT_EQ(key("staff_login_fails"), "0");
}

// Each case makes one wrong attempt on top of a stored state. A count that does not parse is taken
// as 0 and becomes 1; "-3" becomes -2; "4" is the fifth failure and locks. The largest 64-bit
// value must lock as well, so adding one to it may not overflow. An unparsable lock time is no
// lock, and a lock one millisecond ahead still holds and leaves the count at 1.
TEST_F(Login, StoredCountsAndLocksThatAreNotWhatTheyShouldBe) {
    const struct {
        const char* fails;
        const char* lock;
        const char* answer;
        const char* fails_after;
    } cases[] = {
        {"abc", nullptr, kWrong, "1"},
        {"", nullptr, kWrong, "1"},
        {"-", nullptr, kWrong, "1"},
        {"-3", nullptr, kWrong, "-2"},
        {"+3", nullptr, kWrong, "4"},
        {"4", nullptr, kLocked, "0"},
        {"99999999999999999999", nullptr, kWrong, "1"},  // beyond 64 bits: unparsable
        {"9223372036854775807", nullptr, kLocked, "0"},
        {"1", "not a time", kWrong, "2"},
        {"1", "2026-03-01T10:00:00+00:00", kWrong, "2"},  // exactly now: over
        {"1", "2026-03-01T10:00:00.001+00:00", kWait, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fails) + " / " + (c.lock ? c.lock : "no lock"));
        // The pattern takes away the counter and the lock together. A lock left by an earlier case
        // would otherwise answer for all the cases after it.
        store::testing::run(conn(), "DELETE FROM meta WHERE key LIKE 'staff_login%'");
        put("staff_login_fails", c.fails);
        if (c.lock) put("staff_login_lock_until", c.lock);
        release();
        EXPECT_EQ(login(cashier_, "0000"), c.answer);
        EXPECT_EQ(key("staff_login_fails"), c.fails_after);
    }
}

// Were the counter shared, a cashier could guess manager PINs and clear the count with an own
// login in between. Here three failed approvals survive such a login, and two more complete the
// five.
TEST_F(Login, ApprovalFailuresAreCountedApartButShareTheLock) {
    EXPECT_EQ(approve("1111"), kWrongManager) << "a cashier's valid PIN is no manager PIN";
    EXPECT_EQ(approve("0000"), kWrongManager);
    EXPECT_EQ(approve("0001"), kWrongManager);
    EXPECT_EQ(key("staff_approval_fails"), "3");
    EXPECT_EQ(login(cashier_, "0000"), kWrong);
    EXPECT_EQ(key("staff_login_fails"), "1");

    // The cashier's own successful login does not wipe out the wrong manager PINs.
    EXPECT_EQ(login(cashier_, "1111"), "ok:Kasa");
    EXPECT_EQ(key("staff_approval_fails"), "3");
    EXPECT_EQ(approve("0002"), kWrongManager);
    EXPECT_EQ(approve("0003"), kLocked);
    EXPECT_EQ(login(cashier_, "1111"), kWait) << "one lock stops both paths";
    EXPECT_EQ(key("active_staff_id"), std::to_string(cashier_)) << "the step-up never changes who is logged in";

    clock_.advance(30s);
    EXPECT_EQ(approve("9999"), "ok:Patron");
    EXPECT_EQ(key("staff_approval_fails"), "0");
    EXPECT_EQ(key("active_staff_id"), std::to_string(cashier_));
}

// The reverse direction: an approval resets its own counter only, so the two failed logins remain.
TEST_F(Login, ApprovalSuccessLeavesLoginFailuresAlone) {
    login(cashier_, "0000");
    login(cashier_, "0000");
    EXPECT_EQ(approve("9999"), "ok:Patron");
    EXPECT_EQ(key("staff_login_fails"), "2");
}

// An older hash can only be renewed while the PIN is at hand, so both paths do it on a successful
// check. The salt is fetched first because the older form is computed from it.
TEST_F(Login, LegacyHashUpgradedByLoginAndByStepUp) {
    const std::string s = salt();
    const auto old_cashier = add_hashed("Eski", "kasiyer", legacy_pin_hash(s, "5555"));
    const auto old_boss = add_hashed("Eski Patron", "yonetici", legacy_pin_hash(s, "6666"));
    release();
    EXPECT_EQ(login(old_cashier, "5555"), "ok:Eski");
    EXPECT_EQ(approve("6666"), "ok:Eski Patron");
    for (auto id : {old_cashier, old_boss}) {
        const std::string h = pin_hash_of(id);
        EXPECT_EQ(h.size(), 97u);
        EXPECT_TRUE(verify_pin(h, s, id == old_cashier ? "5555" : "6666"));
    }
    release();
    // This second login is checked against the renewed hash, which shows that the stored
    // replacement works in practice.
    EXPECT_EQ(login(old_cashier, "5555"), "ok:Eski");
}

TEST_F(Login, UnlockedStepUpGivesTheSameAnswers) {
    auto step = [&](std::string_view pin) {
        auto r = verify_manager_pin_unlocked(*handle_, pin, clock_);
        return r ? "ok:" + r->name : r.error().full();
    };
    EXPECT_EQ(step("9999"), "ok:Patron");
    EXPECT_EQ(step("1111"), kWrongManager);
    EXPECT_EQ(key("staff_approval_fails"), "1");
    // With the "1111" above these make four failures, so the next one is the fifth and locks.
    // After that even the right PIN has to wait.
    for (int i = 0; i < 3; ++i) step("0000");
    EXPECT_EQ(step("0000"), kLocked);
    EXPECT_EQ(step("9999"), kWait);
}

// A session is fresh from age zero up to, but not including, eight hours. A start time in the
// future, one that does not parse and a missing one are all stale, so a clock set back does not
// prolong a session.
TEST_F(Login, ManagerSessionFreshness) {
    const struct {
        // At most one of age and raw text is given; with neither, the key stays absent.
        std::optional<std::chrono::seconds> ago;
        const char* raw;
        bool fresh;
    } cases[] = {
        {0s, nullptr, true},
        {7h + 59min, nullptr, true},
        {7h + 59min + 59s, nullptr, true},
        {8h, nullptr, false},
        {9h, nullptr, false},
        {-1min, nullptr, false},
        {std::nullopt, "yesterday", false},
        {std::nullopt, nullptr, false},
    };
    for (const auto& c : cases) {
        store::testing::run(conn(), "DELETE FROM meta WHERE key = 'active_staff_since'");
        if (c.ago) put("active_staff_since", format_rfc3339(clock_.now() - *c.ago));
        if (c.raw) put("active_staff_since", c.raw);
        EXPECT_EQ(manager_session_fresh(conn(), clock_), c.fresh)
            << (c.ago ? std::to_string(c.ago->count()) + " s" : (c.raw ? c.raw : "missing"));
    }
    // 7:59:59.9 is still under eight hours: the fraction of the second is dropped.
    put("active_staff_since", format_rfc3339(clock_.now() - 8h + 100ms));
    EXPECT_TRUE(manager_session_fresh(conn(), clock_));
}

}  // namespace
}  // namespace tavolin::staff
