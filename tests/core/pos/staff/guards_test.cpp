/*
 * Exercises the checks that stand in front of restricted till operations: who is logged in,
 * whether a manager must approve, and which limits, permissions and device flags apply. The tests
 * write rows to the staff table and keys to the meta table, call a guard on the same connection
 * and compare its whole answer as text. The staff row holds role, active state and personal
 * limits; meta holds the login, its start time, the failure counters and the cap flags. Because
 * these keys outlive a call, the table-driven loops delete the ones that matter before each case.
 * Approval and limit checks read the time from the fake clock, so login ages are exact.
 */
#include "core/pos/staff/guards.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "tests/core/pos/staff/staff_fixture.hpp"
#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::staff {
namespace {

// Built on the plain store fixture, without the staff helpers, so the rows go in through raw SQL
// with ids and role spellings chosen by the test.
class ManagerSession : public store::testing::StoreFixture {};

// The guard only asks for a manager once at least one active member exists. An empty table passes,
// and so does a table whose sole member is inactive, even while the login key holds an id.
TEST_F(ManagerSession, PassesWithoutActiveCashiersWhoeverIsLoggedIn) {
    EXPECT_TRUE(require_manager_session(conn()));
    store::testing::run(conn(),
                        "INSERT INTO staff (name, pin_hash, role, is_active, created_at) "
                        "VALUES ('Eski', 'h', 'kasiyer', 0, 'x')");
    put("active_staff_id", "1");
    EXPECT_TRUE(require_manager_session(conn()));
}

// Two refusals are told apart. A missing key, a non-number, an unknown id and an inactive manager
// all count as nobody logged in, while an active member of another role lacks the authority. Row 4
// shows that the role is matched by exact case, and "+1" shows that a leading plus sign still
// parses as id 1.
TEST_F(ManagerSession, WithCashiersOnlyALoggedInActiveManagerPasses) {
    store::testing::run(conn(),
                        "INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES "
                        "(1, 'Ayşe', 'h', 'yonetici', 1, 'x'), (2, 'Can', 'h', 'kasiyer', 1, 'x'), "
                        "(3, 'Eski', 'h', 'yonetici', 0, 'x'), (4, 'Büyük', 'h', 'Yonetici', 1, 'x')");
    const struct {
        const char* logged_in;
        const char* refusal;
    } cases[] = {
        {nullptr, "önce yönetici PIN'i ile giriş yapın"},
        {"abc", "önce yönetici PIN'i ile giriş yapın"},
        {"99", "önce yönetici PIN'i ile giriş yapın"},
        {"3", "önce yönetici PIN'i ile giriş yapın"},
        {"2", "bu işlem için yönetici yetkisi gerekir"},
        {"4", "bu işlem için yönetici yetkisi gerekir"},
        {"1", nullptr},
        {"+1", nullptr},
    };
    for (const auto& c : cases) {
        // Each case starts without a login, so one with no id never inherits the id of the case
        // before it and the table can be reordered freely.
        store::testing::run(conn(), "DELETE FROM meta WHERE key = 'active_staff_id'");
        if (c.logged_in) put("active_staff_id", c.logged_in);
        auto r = require_manager_session(conn());
        if (c.refusal) {
            // This must be an ASSERT: the next line reads the error, which a passing result does
            // not have.
            ASSERT_FALSE(r) << (c.logged_in ? c.logged_in : "nobody");
            EXPECT_EQ(r.error().full(), c.refusal);
        } else {
            EXPECT_TRUE(r) << c.logged_in;
        }
    }
}

// With the table gone the query itself fails. The guard has to hand on that database error,
// recognisable by the table name in its text, and neither pass nor report a missing login.
TEST_F(ManagerSession, ADatabaseFailureIsTheFailure) {
    store::testing::run(conn(), "DROP TABLE staff");
    auto r = require_manager_session(conn());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().full().find("staff"), std::string::npos) << r.error().full();
}

using namespace std::chrono_literals;
using testing::StaffFixture;

// The texts are compared in full, both the code between the colons and the message after it, so a
// change to either breaks these tests.
constexpr const char* kApprovalRequired = "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli";
constexpr const char* kWrongManager = "POS_ERR:WRONG_PIN:yönetici PIN'i hatalı";

// Flattens an approval into one comparable string. A success with no approver becomes "free",
// meaning no approval was needed; a success by member 3 becomes "by:3"; a refusal becomes its full
// error text.
std::string outcome(const Result<ManagerApproval>& r) {
    if (!r) return r.error().full();
    return r->approved_by ? "by:" + std::to_string(*r->approved_by) : "free";
}
std::string outcome(const Status& s) { return s ? "ok" : s.error().full(); }

class Guards : public StaffFixture {};

// PIN mode is off here because the only member added is inactive. The staff guards then pass for
// everybody, but the stock flag is a setting of its own in meta and still refuses.
TEST_F(Guards, PinModeOffPassesEveryStaffGuardButNotTheCapabilities) {
    add_hashed("Eski", "kasiyer", "h", false);
    put("cap_stock", "0");
    EXPECT_EQ(outcome(require_cashier_login(conn())), "ok");
    EXPECT_EQ(outcome(require_manager_session(conn())), "ok");
    EXPECT_EQ(outcome(require_staff_admin(conn())), "ok");
    EXPECT_EQ(outcome(require_manager_approval(conn(), std::nullopt, clock_)), "free");
    EXPECT_EQ(outcome(require_manager_approval(conn(), "0000", clock_)), "free") << "no PIN is looked at";
    EXPECT_EQ(outcome(require_stock_capability(conn())), "Bu işlem için yetkiniz yok (stok yönetimi kapalı)");
    // Had "0000" been checked, it would have been counted as a wrong manager PIN. The missing
    // counter shows that the check returned before looking at it.
    EXPECT_FALSE(stored("staff_approval_fails"));
}

TEST_F(Guards, CashierLoginGuard) {
    const auto cashier = add_hashed("Kasa", "kasiyer", "h");
    EXPECT_EQ(outcome(require_cashier_login(conn())),
              "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)");
    log_in(cashier, clock_.now());
    EXPECT_EQ(outcome(require_cashier_login(conn())), "ok");
    store::testing::run(conn(), "UPDATE staff SET is_active = 0 WHERE id = " + std::to_string(cashier));
    // Deactivating the only member would switch the staff checks off and let the guard pass. A
    // second active member keeps them on, so the refusal really comes from the stale login.
    add_hashed("Başka", "kasiyer", "h");
    EXPECT_NE(outcome(require_cashier_login(conn())), "ok") << "a deactivated login is nobody";
    // The guard call above also removed the login key that pointed at the inactive member, so this
    // check has a side effect on meta.
    EXPECT_FALSE(stored("active_staff_id"));
}

// A manager login younger than eight hours approves by itself and any PIN is ignored. In the other
// cases here an active manager's PIN is needed: without one the answer asks for approval, and with
// a wrong one it reports the PIN. At 7:59:59 the login still counts; at exactly 8 h it no longer
// does, though the same manager can approve again by PIN.
TEST_F(Guards, ManagerApproval) {
    const auto boss = add("Patron", "yonetici", "9999");
    const auto cashier = add("Kasa", "kasiyer", "1111");
    const struct {
        const char* what;
        std::optional<std::int64_t> logged_in;
        // Age of the login at the moment of the check; it has no effect when nobody is logged in.
        std::chrono::seconds ago;
        std::optional<std::string> pin;
        std::string expected;
    } cases[] = {
        {"nobody, no PIN", std::nullopt, 0s, std::nullopt, kApprovalRequired},
        {"nobody, manager PIN", std::nullopt, 0s, "9999", "by:" + std::to_string(boss)},
        {"cashier, no PIN", cashier, 0s, std::nullopt, kApprovalRequired},
        {"cashier, manager PIN", cashier, 0s, "9999", "by:" + std::to_string(boss)},
        {"cashier, own PIN", cashier, 0s, "1111", kWrongManager},
        {"cashier, empty PIN is a given PIN", cashier, 0s, "", kWrongManager},
        {"manager 7 h in", boss, 7h, std::nullopt, "free"},
        {"manager 7:59:59 in, PIN not looked at", boss, 7h + 59min + 59s, "0000", "free"},
        {"manager 8 h in", boss, 8h, std::nullopt, kApprovalRequired},
        {"manager 8 h in, own PIN", boss, 8h, "9999", "by:" + std::to_string(boss)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The failure counters go along with the login. Otherwise wrong PINs from separate cases
        // would add up towards the lock, and a later case would get the throttling answer instead
        // of its own.
        store::testing::run(conn(), "DELETE FROM meta WHERE key LIKE 'active_staff%' OR key LIKE 'staff_%fails'");
        if (c.logged_in) log_in(*c.logged_in, clock_.now() - c.ago);
        EXPECT_EQ(outcome(require_manager_approval(conn(), c.pin, clock_)), c.expected);
        // Approval by PIN is a one-time step. Whether it succeeds or fails, the same member, or
        // nobody, is logged in afterwards.
        EXPECT_EQ(stored("active_staff_id"), c.logged_in ? std::optional(std::to_string(*c.logged_in)) : std::nullopt);
    }
    // The session guard has no time limit.
    log_in(boss, clock_.now() - 9h);
    EXPECT_EQ(outcome(require_manager_session(conn())), "ok");
}

// The limit is the logged-in member's own. Nobody logged in, or a member with no limit written,
// may give 99 percent. With a limit of 10, 10.001 still passes and 10.0011 does not, so a
// thousandth of a point is tolerated. NaN and both infinities need approval, even minus infinity,
// which a plain "greater than" comparison would let through.
TEST_F(Guards, DiscountLimit) {
    const auto boss = add("Patron", "yonetici", "9999");
    const auto cashier = add("Kasa", "kasiyer", "1111");
    const auto free_hand = add_hashed("Serbest", "kasiyer", "h");
    store::testing::run(conn(), "UPDATE staff SET discount_max_pct = 10 WHERE id = " + std::to_string(cashier));
    // The refusal shows the requested percentage as a whole number, so 10.0011 is refused with a
    // text that reads 10, the same figure as the limit.
    const std::string over = "POS_ERR:DISCOUNT_LIMIT_EXCEEDED:İndirim limitiniz %10 — %{} için yönetici onayı gerekli";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::optional<std::int64_t> who;
        double pct;
        std::optional<std::string> pin;
        std::string expected;
    } cases[] = {
        {std::nullopt, 99, std::nullopt, "free"},
        {free_hand, 99, std::nullopt, "free"},
        {cashier, 10, std::nullopt, "free"},
        {cashier, 10.001, std::nullopt, "free"},
        {cashier, 10.0011, std::nullopt, fmt::format(fmt::runtime(over), 10)},
        {cashier, 15, std::nullopt, fmt::format(fmt::runtime(over), 15)},
        {cashier, 15, "9999", "by:" + std::to_string(boss)},
        {cashier, 15, "1111", kWrongManager},
        {cashier, nan, std::nullopt, fmt::format(fmt::runtime(over), "nan")},
        {cashier, inf, std::nullopt, fmt::format(fmt::runtime(over), "inf")},
        {cashier, -inf, "9999", "by:" + std::to_string(boss)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pct);
        // Only the login is cleared here. The approval counter may stay, since the table holds a
        // single wrong PIN and cannot reach the lock.
        store::testing::run(conn(), "DELETE FROM meta WHERE key LIKE 'active_staff%'");
        if (c.who) log_in(*c.who, clock_.now());
        EXPECT_EQ(outcome(check_discount_limit(conn(), c.pct, c.pin, clock_)), c.expected);
    }
}

// The amount in lira is rounded to whole cents before it is compared with the 5000 cents of the
// limit: 50.004 becomes 5000 and passes, 50.005 becomes 5001 and is refused. An amount as large as
// 1e300 must count as over the limit and not wrap round to a small number. NaN needs approval too,
// while a negative amount is free.
TEST_F(Guards, ComplimentaryLimit) {
    const auto boss = add("Patron", "yonetici", "9999");
    const auto cashier = add_hashed("Kasa", "kasiyer", "h");
    store::testing::run(conn(), "UPDATE staff SET comp_limit_cents = 5000 WHERE id = " + std::to_string(cashier));
    log_in(cashier, clock_.now());
    const auto over = [](const char* amount) {
        return fmt::format("POS_ERR:COMP_LIMIT_EXCEEDED:İkram limitiniz 50.00 TL — {} TL için yönetici onayı gerekli",
                           amount);
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The expected text for 50.005 is produced by formatting the same double, because its binary
    // value decides whether two decimals show 50.00 or 50.01.
    const struct {
        double lira;
        std::optional<std::string> pin;
        std::string expected;
    } cases[] = {
        {50.00, std::nullopt, "free"},
        {50.004, std::nullopt, "free"},
        {49.999999, std::nullopt, "free"},
        {50.005, std::nullopt, over(fmt::format("{:.2f}", 50.005).c_str())},  // rounds up to 5001 cents
        {50.01, std::nullopt, over("50.01")},
        {75.5, std::nullopt, over("75.50")},
        {75.5, "9999", "by:" + std::to_string(boss)},
        {1e300, std::nullopt, over(fmt::format("{:.2f}", 1e300).c_str())},
        {nan, std::nullopt, over("nan")},
        {-5, std::nullopt, "free"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lira);
        EXPECT_EQ(outcome(check_comp_limit(conn(), c.lira, c.pin, clock_)), c.expected);
    }
}

// A personal permission has three states. A stored 0 is denied, a stored 1 is allowed, and unset
// covers a column left empty, a key like "refund", nobody logged in and an unknown id. Unset is
// kept apart from denied so that only an explicit 0 takes a right away.
TEST_F(Guards, PermissionsAndTheirRefusals) {
    const auto cashier = add_hashed("Kasa", "kasiyer", "h");
    const auto boss = add_hashed("Patron", "yonetici", "h");
    store::testing::run(conn(), "UPDATE staff SET can_void = 0, can_reports = 1 WHERE id = " + std::to_string(cashier));
    store::testing::run(conn(), "UPDATE staff SET can_close_day = 0 WHERE id = " + std::to_string(boss));
    const struct {
        std::optional<std::int64_t> who;
        const char* key;
        Permission expected;
    } cases[] = {
        {std::nullopt, "void", Permission::unset}, {cashier, "void", Permission::denied},
        {cashier, "reports", Permission::allowed}, {cashier, "close_day", Permission::unset},
        {cashier, "refund", Permission::unset},    {boss, "close_day", Permission::denied},
        {boss, "void", Permission::unset},         {std::int64_t{999}, "void", Permission::unset},
    };
    for (const auto& c : cases) {
        store::testing::run(conn(), "DELETE FROM meta WHERE key LIKE 'active_staff%'");
        // The id alone is enough: permissions do not look at when the login began, so no start
        // time is written.
        if (c.who) put("active_staff_id", std::to_string(*c.who));
        auto p = staff_permission(conn(), c.key);
        ASSERT_TRUE(p) << c.key;
        EXPECT_EQ(*p, c.expected) << c.key << " for " << (c.who ? *c.who : 0);
    }
    put("active_staff_id", std::to_string(boss));
    EXPECT_EQ(outcome(require_staff_permission(conn(), "close_day", "gün kapatma")),
              "Bu işlem için kasiyer izniniz kapalı (gün kapatma) — yönetici gerekli")
        << "a manager is judged by its own row";
    put("active_staff_id", std::to_string(cashier));
    EXPECT_EQ(outcome(require_staff_permission(conn(), "reports", "rapor görüntüleme")), "ok");
    // The void flag of the device is not switched off here, so this refusal comes from the
    // can_void = 0 in the cashier's row. The discount check below is untouched by that column.
    EXPECT_EQ(outcome(require_capability(conn(), CapabilityKind::void_)),
              "Bu işlem için kasiyer izniniz kapalı (iade/iptal) — yönetici gerekli");
    EXPECT_EQ(outcome(require_capability(conn(), CapabilityKind::discount)), "ok");
}

// A value that cannot be read must lead to a refusal. Treating it as absent would turn a damaged
// limit into no limit and a damaged login into nobody, and both of those pass.
TEST_F(Guards, FailedReadsRefuse) {
    const auto cashier = add_hashed("Kasa", "kasiyer", "h");
    log_in(cashier, clock_.now());
    // A column the row cannot hold as a number: the read fails, and so does every check that needs it.
    store::testing::run(conn(), "UPDATE staff SET can_reports = 'x', comp_limit_cents = 'y', discount_max_pct = 'z'");
    EXPECT_FALSE(staff_permission(conn(), "reports"));
    EXPECT_NE(outcome(require_staff_permission(conn(), "reports", "rapor görüntüleme")), "ok");
    // The amount 1 is far below any limit used in these tests, so a refusal here can only come
    // from the unreadable column. The same holds for the discount check that follows.
    EXPECT_FALSE(check_comp_limit(conn(), 1, std::nullopt, clock_));
    EXPECT_FALSE(check_discount_limit(conn(), 1, std::nullopt, clock_));

    store::testing::run(conn(), "UPDATE meta SET value = x'00ff' WHERE key = 'active_staff_id'");
    EXPECT_FALSE(staff_permission(conn(), "void")) << "an unreadable login is no reason to pass";
    EXPECT_FALSE(check_discount_limit(conn(), 1, std::nullopt, clock_));

    store::testing::run(conn(), "INSERT INTO meta (key, value) VALUES ('cap_void', x'30')");
    // Both the flag and the login are now blobs where text is expected, so these guards refuse.
    EXPECT_FALSE(require_capability(conn(), CapabilityKind::void_));
    EXPECT_FALSE(require_staff_admin(conn()));
    // Unlike the guards, this loader has no way to report an error and leaves the unreadable flag
    // on. A caller that must refuse on a failed read needs the guards.
    EXPECT_TRUE(load_capabilities(conn()).cap_void) << "the record itself never fails";
}

// A device flag is off only when its stored text is exactly "0"; "00" and "false" leave it on. The
// discount guard is closed by either of two keys. A kind outside the enumeration, such as 7, is
// treated as reports and so still meets a check. No staff rows exist here, so personal permissions
// play no part.
TEST_F(Guards, CapabilityRefusals) {
    const struct {
        const char* key;
        const char* value;
        std::function<Status(store::Connection&)> guard;
        std::string expected;
    } cases[] = {
        {"cap_void", "0", [](auto& c) { return require_capability(c, CapabilityKind::void_); },
         "Bu işlem için yetkiniz yok (iade/iptal kapalı)"},
        {"cap_discount", "0", [](auto& c) { return require_capability(c, CapabilityKind::discount); },
         "Bu işlem için yetkiniz yok (indirim kapalı)"},
        {"cap_reports", "0", [](auto& c) { return require_capability(c, CapabilityKind::reports); },
         "Bu işlem için yetkiniz yok (rapor kapalı)"},
        {"cap_reports", "0", [](auto& c) { return require_capability(c, static_cast<CapabilityKind>(7)); },
         "Bu işlem için yetkiniz yok (rapor kapalı)"},
        {"cap_reports", "false", [](auto& c) { return require_capability(c, CapabilityKind::reports); }, "ok"},
        {"cap_menu_edit", "0", [](auto& c) { return require_menu_edit(c); },
         "Bu işlem için yetkiniz yok (menü düzenleme kapalı)"},
        {"cap_discount", "0", [](auto& c) { return require_discount_capability(c); },
         "Bu işlem için yetkiniz yok (indirim/ikram kapalı)"},
        {"cap_discount_void", "0", [](auto& c) { return require_discount_capability(c); },
         "Bu işlem için yetkiniz yok (indirim/ikram kapalı)"},
        {"cap_stock", "0", [](auto& c) { return require_stock_capability(c); },
         "Bu işlem için yetkiniz yok (stok yönetimi kapalı)"},
        {"cap_stock", "00", [](auto& c) { return require_stock_capability(c); }, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // A leftover flag would decide the next case: cap_discount = 0 from one row would refuse
        // the row that is meant to test cap_discount_void alone.
        store::testing::run(conn(), "DELETE FROM meta WHERE key LIKE 'cap%'");
        put(c.key, c.value);
        EXPECT_EQ(outcome(c.guard(conn())), c.expected);
    }
}

// Two conditions apply in order: first a manager session, which may be older than eight hours,
// then the void flag. Nobody and a cashier are turned away by the first, each with its own text.
TEST_F(Guards, StaffAdmin) {
    const auto boss = add_hashed("Patron", "yonetici", "h");
    const auto cashier = add_hashed("Kasa", "kasiyer", "h");
    EXPECT_EQ(outcome(require_staff_admin(conn())), "önce yönetici PIN'i ile giriş yapın");
    log_in(cashier, clock_.now());
    EXPECT_EQ(outcome(require_staff_admin(conn())), "bu işlem için yönetici yetkisi gerekir");
    log_in(boss, clock_.now() - 9h);
    EXPECT_EQ(outcome(require_staff_admin(conn())), "ok");
    // While cap_void is not stored, cap_discount_void answers in its place, which is why the
    // refusal names cap_void. Once cap_void is written as 1, it wins over the 0 that is still in
    // the other key.
    put("cap_discount_void", "0");
    EXPECT_EQ(outcome(require_staff_admin(conn())), "Kasiyer yönetimi için yetkiniz yok (cap_void kapalı)");
    put("cap_void", "1");
    EXPECT_EQ(outcome(require_staff_admin(conn())), "ok");
    put("cap_void", "0");
    store::testing::run(conn(), "UPDATE staff SET is_active = 0");
    EXPECT_EQ(outcome(require_staff_admin(conn())), "ok") << "without active staff the flag is not consulted";
}

}  // namespace
}  // namespace tavolin::staff
