/*
 * Runs the staff commands in-process against the fixture's store and compares answers and refusal
 * texts, mostly word for word. The tests build their state through the commands themselves:
 * creating the first member switches PIN mode on, and from then on a manager has to log in before
 * further administration goes through. The logged-in member is kept in the store's meta table, so
 * a later login replaces an earlier one, and the order of the login calls decides which guard a
 * command meets. Direct SQL and meta reads are used where the commands offer no way to set or see
 * a state. Time moves only when a test advances the fake clock.
 */
#include "app/pos_commands/staff_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/store/meta.hpp"
#include "core/runtime/clock.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Adds the registration of the staff commands and three shortcuts to the fixture. The store and
// the clock are shared between the test body and the commands, so an advance of the clock or a
// direct SQL change takes effect on the next call.
class StaffCommandsTest : public testing::CommandFixture {
protected:
    void SetUp() override {
        // On the fake clock's own start, as these tests always ran, not on the fixture's morning.
        clock = std::make_shared<FakeClock>();
        // The clock is replaced before this call, so that the commands run on the same object that
        // the tests advance later.
        start(&register_staff_commands);
    }

    // The answer as a value, so that a test reads its members.
    json ok(const std::string& name, json args = json::object()) {
        // A refused call is recorded as a failure but does not stop the test; the caller then gets
        // a null json. The round trip through text turns the answer into a plain json value,
        // whatever json type the dispatcher returns.
        auto a = call(name, std::move(args));
        EXPECT_TRUE(a) << name << ": " << (a ? "" : a.error());
        return a ? json::parse(a->dump()) : json();
    }
    // Reads the meta table past the commands, so that a test can check what a login or a lock left
    // behind. The tests read an empty optional as a missing key.
    std::optional<std::string> meta(std::string_view key) {
        return store->with_unit([&](store::Connection& c) { return store::meta_get(c, key); });
    }
    // A refused login makes ok() record the failure and return null, and value() throws on a json
    // that is not an object, so the test ends there instead of going on without a login.
    std::int64_t login(std::int64_t id, const std::string& pin) {
        auto who = ok("pos_staff_login", {{"staffId", id}, {"pin", pin}});
        return who.value("id", std::int64_t{0});
    }
};

// Follows a device from no staff at all to a manager and a cashier. PIN mode has no switch of its
// own here: it is off before the first create and on after it.
TEST_F(StaffCommandsTest, FirstMemberIsAManagerAndTurnsPinModeOn) {
    EXPECT_EQ(ok("pos_pin_required"), false);
    EXPECT_TRUE(ok("pos_staff_active").is_null());
    // With an empty staff table the requested role is not checked: "bilinmeyen" is no known role,
    // yet the member becomes "yonetici", since otherwise nobody could administer the rest. The
    // name is stored without the spaces and the tab around it.
    auto first = ok("pos_staff_create", {{"name", "  Ayşe Yılmaz \t"}, {"pin", "1111"}, {"role", "bilinmeyen"}});
    EXPECT_EQ(first["name"], "Ayşe Yılmaz");
    EXPECT_EQ(first["role"], "yonetici");
    EXPECT_EQ(first["is_active"], true);
    EXPECT_FALSE(first.contains("pin_hash"));
    EXPECT_EQ(ok("pos_pin_required"), true);
    EXPECT_TRUE(ok("pos_staff_active").is_null()) << "creating does not log in";

    // From now on administration needs a manager's login.
    EXPECT_EQ(err("pos_staff_create", {{"name", "Can"}, {"pin", "2222"}, {"role", "kasiyer"}}),
              "önce yönetici PIN'i ile giriş yapın");
    // Creating the manager left nobody logged in, so the same create that was just refused goes
    // through only after this login.
    login(first["id"], "1111");
    auto cashier = ok("pos_staff_create", {{"name", "Can"}, {"pin", "2222"}, {"role", "kasiyer"}});
    EXPECT_EQ(cashier["role"], "kasiyer");
    auto list = ok("pos_staff_list", {{"includeInactive", false}});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "Ayşe Yılmaz");
    EXPECT_NE(err("pos_staff_list").find("includeInactive"), std::string::npos) << "the flag is required";
}

// The refusals run with a manager logged in, so that they come from the checks on name, PIN and
// role and not from the administration guard.
TEST_F(StaffCommandsTest, CreateAndResetRefusals) {
    const auto boss = ok("pos_staff_create", {{"name", "Patron"}, {"pin", "1111"}, {"role", "yonetici"}})["id"];
    login(boss, "1111");
    // Each row breaks one rule. The name is trimmed before the empty check, but PIN and role are
    // taken as they are: " 222" has four characters and still fails, and " kasiyer" is echoed with
    // its space, hence the two spaces in the expected text. The Arabic-Indic row has four digits
    // that are not ASCII, so a check for digits in the Unicode sense would wrongly let it pass.
    // The last row takes the PIN of the manager.
    const struct {
        const char* name;
        const char* pin;
        const char* role;
        const char* expected;
    } cases[] = {
        {"   ", "2222", "kasiyer", "kasiyer adı boş olamaz"},
        {"Can", "222", "kasiyer", "PIN 4 haneli rakam olmalı"},
        {"Can", "22222", "kasiyer", "PIN 4 haneli rakam olmalı"},
        {"Can", "22a2", "kasiyer", "PIN 4 haneli rakam olmalı"},
        {"Can", " 222", "kasiyer", "PIN 4 haneli rakam olmalı"},
        {"Can", "٢٢٢٢", "kasiyer", "PIN 4 haneli rakam olmalı"},
        {"Can", "2222", "Kasiyer", "geçersiz rol: Kasiyer"},
        {"Can", "2222", " kasiyer", "geçersiz rol:  kasiyer"},
        {"Can", "1111", "kasiyer", "Bu PIN başka bir aktif kasiyer tarafından kullanılıyor — farklı bir PIN seçin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(err("pos_staff_create", {{"name", c.name}, {"pin", c.pin}, {"role", c.role}}), c.expected)
            << c.name << "/" << c.pin << "/" << c.role;
    }
    // PINs are strings, so "0000" keeps its four digits; as a number it would shrink to 0.
    auto can = ok("pos_staff_create", {{"name", "Can"}, {"pin", "0000"}, {"role", "kasiyer"}});
    EXPECT_EQ(err("pos_staff_reset_pin", {{"id", can["id"]}, {"newPin", "1111"}}),
              "Bu PIN başka bir aktif kasiyer tarafından kullanılıyor — farklı bir PIN seçin");
    // For a call that succeeds, err() gives "ok: " and the answer, so "ok: null" means the reset
    // went through. The search for a PIN in use has to leave out the member itself, or this call
    // would be refused.
    EXPECT_EQ(err("pos_staff_reset_pin", {{"id", can["id"]}, {"newPin", "0000"}}), "ok: null") << "its own PIN";
    EXPECT_EQ(err("pos_staff_reset_pin", {{"id", 999}, {"newPin", "5555"}}), "kasiyer bulunamadı: 999");
    // The same unknown id as above, but now the PIN is malformed too: the format is checked before
    // the member is looked up.
    EXPECT_EQ(err("pos_staff_reset_pin", {{"id", 999}, {"newPin", "55"}}), "PIN 4 haneli rakam olmalı");
    EXPECT_EQ(err("pos_staff_reset_pin", {{"id", can["id"]}, {"newPin", "4444"}}), "ok: null");
    // Five resets were tried. The ones to "0000" and "4444" went through and left a row; the other
    // three were refused. The reference names the member whose PIN changed, staff_name the manager
    // who did it.
    const auto audit = ok("pos_audit_log_list", {{"limit", 10}});
    ASSERT_EQ(audit.size(), 2u) << "each reset that went through, none of the refused ones";
    EXPECT_EQ(audit[0]["action"], "staff_pin_reset");
    EXPECT_EQ(audit[0]["reference"], "Can");
    EXPECT_EQ(audit[0]["staff_name"], "Patron");
    EXPECT_EQ(login(can["id"], "4444"), can["id"]);

    // A PIN that only an inactive member holds is free.
    login(boss, "1111");
    // The manager had to log in again first, because the login with "4444" had made the cashier
    // the active member.
    ok("pos_staff_set_active", {{"id", can["id"]}, {"isActive", false}});
    EXPECT_EQ(ok("pos_staff_create", {{"name", "Dilek"}, {"pin", "4444"}, {"role", "kasiyer"}})["name"], "Dilek");
}

// Between an empty table and PIN mode lies a third state: rows exist but none is active. No login
// is asked for, yet the role is validated and kept, so "kasiyer" stays a cashier instead of
// becoming a manager as the first member would.
TEST_F(StaffCommandsTest, OnlyInactiveRowsMeansNoLoginButTheRoleIsChecked) {
    sql("INSERT INTO staff (name, pin_hash, role, is_active, created_at) VALUES ('Eski', 'h', 'yonetici', 0, 'x')");
    EXPECT_EQ(err("pos_staff_create", {{"name", "Can"}, {"pin", "2222"}, {"role", "şef"}}), "geçersiz rol: şef");
    EXPECT_EQ(ok("pos_staff_create", {{"name", "Can"}, {"pin", "2222"}, {"role", "kasiyer"}})["role"], "kasiyer");
}

TEST_F(StaffCommandsTest, PermissionsLimitsLinks) {
    const auto boss = ok("pos_staff_create", {{"name", "Patron"}, {"pin", "1111"}, {"role", "x"}})["id"];
    login(boss, "1111");
    const auto id = ok("pos_staff_create", {{"name", "Can"}, {"pin", "2222"}, {"role", "kasiyer"}})["id"];

    // A permission has three states: true, false and null for unset. The call replaces the whole
    // set, so a caller that wants to keep a flag must send it again.
    auto p = ok("pos_staff_set_permissions", {{"id", id}, {"canVoid", false}});
    EXPECT_EQ(p["can_void"], false);
    EXPECT_TRUE(p["can_reports"].is_null());
    EXPECT_TRUE(p["can_close_day"].is_null());
    p = ok("pos_staff_set_permissions", {{"id", id}, {"canReports", true}, {"canCloseDay", nullptr}});
    EXPECT_TRUE(p["can_void"].is_null()) << "an omitted key returns to unset";
    EXPECT_EQ(p["can_reports"], true);
    EXPECT_EQ(err("pos_staff_set_permissions", {{"id", 99}}), "kasiyer bulunamadı: 99");

    // The expected text is either the refusal or "ok: " with both stored limits. A comp limit must
    // be above 0, while a discount of 0 and of 100 are both allowed. With both values bad, the
    // comp limit is reported first. The whole number 100 comes back as 100.0.
    const struct {
        json args;
        std::string expected;
    } limits[] = {
        {{{"compLimitCents", 0}}, "ikram limiti 0'dan büyük olmalı (sınırsız için boş bırakın)"},
        {{{"compLimitCents", -1}, {"discountMaxPct", 500}},
         "ikram limiti 0'dan büyük olmalı (sınırsız için boş bırakın)"},
        {{{"discountMaxPct", 100.5}}, "indirim yüzdesi 0-100 arasında olmalı"},
        {{{"discountMaxPct", -0.1}}, "indirim yüzdesi 0-100 arasında olmalı"},
        {{{"compLimitCents", 1}, {"discountMaxPct", 0}}, R"(ok: 1 0.0)"},
        {{{"compLimitCents", 5000}, {"discountMaxPct", 100}}, R"(ok: 5000 100.0)"},
        {{{"compLimitCents", nullptr}}, R"(ok: null null)"},
    };
    // The rows run on one member in order. The row before the last stores 5000 and 100; the last
    // names only compLimitCents, and both come back null, so an omitted limit is cleared just like
    // a null one.
    for (const auto& c : limits) {
        json args = c.args;
        args["id"] = id;
        auto a = call("pos_staff_set_limits", args);
        const std::string got =
            a ? "ok: " + (*a)["comp_limit_cents"].dump() + " " + (*a)["discount_max_pct"].dump() : a.error();
        EXPECT_EQ(got, c.expected) << c.args.dump();
    }

    EXPECT_EQ(ok("pos_staff_link_cloud", {{"id", id}, {"cloudUserId", 42}})["cloud_user_id"], 42);
    // Cloud user 42 is already linked to the cashier: one cloud user may be linked to several
    // members.
    EXPECT_EQ(ok("pos_staff_link_cloud", {{"id", boss}, {"cloudUserId", 42}})["cloud_user_id"], 42);
    EXPECT_TRUE(ok("pos_staff_link_cloud", {{"id", id}})["cloud_user_id"].is_null());
    EXPECT_EQ(err("pos_staff_link_cloud", {{"id", 99}, {"cloudUserId", 1}}), "kasiyer bulunamadı: 99");
}

TEST_F(StaffCommandsTest, AdministrationGuardAndTheLastManager) {
    const auto boss = ok("pos_staff_create", {{"name", "Patron"}, {"pin", "1111"}, {"role", "x"}})["id"];
    login(boss, "1111");
    const auto id = ok("pos_staff_create", {{"name", "Can"}, {"pin", "2222"}, {"role", "kasiyer"}})["id"];
    // The cashier is active too but does not count; what matters is whether another active manager
    // would remain.
    EXPECT_EQ(err("pos_staff_set_active", {{"id", boss}, {"isActive", false}}), "son aktif yönetici pasifleştirilemez");

    // The flag outranks the role: a manager is logged in, and the administration commands below
    // are refused all the same. The row is deleted afterwards, or the rest of the test would meet
    // this refusal too.
    sql("INSERT INTO meta (key, value) VALUES ('cap_void', '0')");
    const std::string refusal = "Kasiyer yönetimi için yetkiniz yok (cap_void kapalı)";
    EXPECT_EQ(err("pos_staff_create", {{"name", "D"}, {"pin", "3333"}, {"role", "kasiyer"}}), refusal);
    EXPECT_EQ(err("pos_staff_set_active", {{"id", id}, {"isActive", false}}), refusal);
    EXPECT_EQ(err("pos_staff_reset_pin", {{"id", id}, {"newPin", "3333"}}), refusal);
    EXPECT_EQ(err("pos_staff_set_permissions", {{"id", id}}), refusal);
    EXPECT_EQ(err("pos_staff_set_limits", {{"id", id}}), refusal);
    EXPECT_EQ(err("pos_staff_link_cloud", {{"id", id}}), refusal);
    EXPECT_EQ(ok("pos_cloud_staff_list"), json::array()) << "no guard; an unpaired device has an empty list";
    sql("DELETE FROM meta WHERE key = 'cap_void'");

    clock->advance(9h);
    EXPECT_EQ(ok("pos_staff_set_active", {{"id", id}, {"isActive", false}})["is_active"], false)
        << "no time limit on the administrator's login";

    // The PIN is the right one, but the answer is the same as for a wrong PIN and does not reveal
    // that the member is inactive. The failed try leaves the manager logged in, as the next check
    // shows.
    EXPECT_EQ(err("pos_staff_login", {{"staffId", id}, {"pin", "2222"}}), "POS_ERR:WRONG_PIN:PIN hatalı")
        << "a deactivated member cannot log in";
    EXPECT_EQ(meta("active_staff_id"), boss.dump());
    ok("pos_staff_set_active", {{"id", id}, {"isActive", true}});
    login(id, "2222");
    // A cashier is logged in now, so the refusal asks for a manager's rights, not for a login as
    // it does when nobody is logged in.
    EXPECT_EQ(err("pos_staff_set_active", {{"id", id}, {"isActive", false}}), "bu işlem için yönetici yetkisi gerekir");
    EXPECT_EQ(err("pos_audit_log_list"), "bu işlem için yönetici yetkisi gerekir");
    EXPECT_EQ(err("pos_staff_lock"), "ok: null");
    EXPECT_FALSE(meta("active_staff_id"));
    EXPECT_TRUE(ok("pos_staff_active").is_null());
    EXPECT_TRUE(meta("staff_login_fails")) << "the throttle keys stay";
}

// Four wrong tries get the plain refusal, the fifth starts the lock. At 29.9 seconds even the
// right PIN is refused; 0.1 seconds later, at exactly 30, it is accepted.
TEST_F(StaffCommandsTest, LoginThrottleOnTheInjectedClock) {
    const auto boss = ok("pos_staff_create", {{"name", "Patron"}, {"pin", "1111"}, {"role", "x"}})["id"];
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(err("pos_staff_login", {{"staffId", boss}, {"pin", "0000"}}), "POS_ERR:WRONG_PIN:PIN hatalı");
    }
    EXPECT_EQ(err("pos_staff_login", {{"staffId", boss}, {"pin", "0000"}}),
              "POS_ERR:PIN_THROTTLED:çok fazla hatalı deneme — 30 sn kilitlendi");
    clock->advance(29900ms);
    EXPECT_EQ(err("pos_staff_login", {{"staffId", boss}, {"pin", "1111"}}),
              "POS_ERR:PIN_THROTTLED:çok fazla hatalı deneme — 30 sn bekleyin");
    clock->advance(100ms);
    EXPECT_EQ(login(boss, "1111"), boss);
    EXPECT_EQ(ok("pos_staff_active")["id"], boss);
    // The id as a string is refused and not converted, and the error names the argument.
    EXPECT_NE(err("pos_staff_login", {{"staffId", "1"}, {"pin", "1111"}}).find("staffId"), std::string::npos);
}

TEST_F(StaffCommandsTest, AuditListThroughTheCommand) {
    // The rows are written past the commands, so that no staff member exists and the list is still
    // open to anyone.
    store->with_unit([](store::Connection& c) {
        for (int i = 0; i < 3; ++i) {
            (void)staff::insert_audit_log(c, "reopen_day", std::to_string(i), std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt);
        }
    });
    EXPECT_EQ(ok("pos_audit_log_list").size(), 3u) << "PIN mode off: anyone may list";
    // Limits below 1 are raised to 1, so 0 and -5 both give one row, while null counts as not
    // given and returns all three.
    EXPECT_EQ(ok("pos_audit_log_list", {{"limit", 0}}).size(), 1u);
    EXPECT_EQ(ok("pos_audit_log_list", {{"limit", -5}}).size(), 1u);
    EXPECT_EQ(ok("pos_audit_log_list", {{"limit", nullptr}}).size(), 3u);
    auto rows = ok("pos_audit_log_list", {{"limit", 2}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["reference"], "2");
    // This create turns PIN mode on without logging anyone in, so the list that was open a moment
    // ago now asks for a manager.
    ok("pos_staff_create", {{"name", "Patron"}, {"pin", "1111"}, {"role", "x"}});
    EXPECT_EQ(err("pos_audit_log_list"), "önce yönetici PIN'i ile giriş yapın");
}

}  // namespace
}  // namespace tavolin::app
