/*
 * Exercises the two ways to wipe a device's staff: recovery, which needs no login but refuses
 * while one is set, and disconnect, which needs a manager's login while the device is in use. Both
 * remove the config file, the members and the login state, and keep the PIN salt. Only recovery
 * writes an audit row and marks a new pairing as pending; only disconnect can purge the business
 * data. The config file goes first, so a failure there must leave the database as it was.
 */
#include "core/pos/staff/device_reset.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/config/paths.hpp"
#include "core/config/token_store.hpp"
#include "tests/core/pos/staff/staff_fixture.hpp"

namespace tavolin::staff {
namespace {

using testing::StaffFixture;

// Tells the user to lock the session first, or to use the normal PIN reset with a manager login.
// It is compared in full, so a change of wording has to be made here too.
constexpr const char* kRefusal =
    "aktif bir kasiyer oturumu varken kurtarma kullanılamaz — önce oturumu kilitleyin (Kilitle) ya da yönetici "
    "girişiyle normal PIN sıfırlama akışını kullanın";

// A paired device: config.json in the data folder, no credential store.
class DeviceReset : public StaffFixture {
protected:
    // Fills in the salt, the failure counters and the lock time, so that expect_reset can tell
    // keys that were removed from keys that never existed.
    void SetUp() override {
        StaffFixture::SetUp();
        std::filesystem::create_directories(folders.data_dir());
        std::ofstream(folders.config_path()) << "{}";
        salt();  // the device salt exists before anything is reset
        put("staff_login_fails", "2");
        put("staff_approval_fails", "1");
        put("staff_login_lock_until", "2026-03-01T10:05:00+00:00");
    }
    // Gives -1 when the query fails or has no value, which no expected count equals, so a broken
    // query cannot pass for an empty table.
    std::int64_t count(std::string_view sql) {
        auto v = conn().query_value<std::int64_t>(sql);
        return v && *v ? **v : -1;
    }
    Status recover() { return recover_staff_access(conn(), tokens, clock_.now()); }
    Status disconnect(bool purge) { return disconnect_device(conn(), tokens, purge, clock_.now()); }
    // The state shared by both resets: no members, no login or lockout keys and no config file,
    // while the salt survives.
    void expect_reset() {
        EXPECT_EQ(count("SELECT COUNT(*) FROM staff"), 0);
        for (const char* key : {"active_staff_id", "active_staff_since", "staff_login_fails", "staff_approval_fails",
                                "staff_login_lock_until"}) {
            EXPECT_FALSE(stored(key)) << key;
        }
        EXPECT_TRUE(stored("staff_pin_salt"));
        EXPECT_FALSE(std::filesystem::exists(folders.config_path()));
    }
    // A bill with an order, a menu category, a stock item and an audit row.
    void business_data() {
        ASSERT_TRUE(conn().exec(
            "INSERT INTO sessions (local_id, table_id, table_no, status, opened_at) VALUES (1, 4, '4', 'open', 'x');"
            "INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, subtotal, total, "
            "created_at) VALUES (1, 4, 1, 'A-1', 10, 10, 'x');"
            "INSERT INTO menu_categories (id, name) VALUES (1, 'Izgara');"
            "INSERT INTO stock_items (local_id, name, unit, qty_on_hand, updated_at) VALUES (1, 'Un', 'kg', 5, 'x');"
            "INSERT INTO pos_audit_log (action, created_at) VALUES ('void', 'x')"));
    }

    config::DataFolders folders{
        platform::UserFolders{dir_.path() / "config", dir_.path() / "data", dir_.path() / "home"}};
    // Declared after folders because it is constructed from it, and members are initialised in
    // declaration order.
    config::DeviceTokenStore tokens{folders, nullptr};
};

TEST_F(DeviceReset, RecoveryRefusesWhileTheLoginKeyIsSet) {
    const std::int64_t manager = add("Müdür", "yonetici", "2468");
    const std::int64_t cashier = add("Kasa", "kasiyer", "1357");
    struct Case {
        const char* name;
        std::string active;
    } cases[] = {{"cashier", std::to_string(cashier)}, {"manager", std::to_string(manager)}, {"deleted row", "999"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The guard looks at whether the key is set, not at whom it names. A manager's login
        // blocks recovery as a cashier's does, and so does id 999, which has no staff row.
        put("active_staff_id", c.active);
        auto s = recover();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().full(), kRefusal);
        // A refusal leaves no trace: no audit row, both members kept, the config in place and no
        // pairing pending.
        EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM staff"), 2);
        EXPECT_TRUE(std::filesystem::exists(folders.config_path()));
        EXPECT_FALSE(recovery_pairing_pending(conn()));
    }
}

TEST_F(DeviceReset, RecoveryWritesItsRowUnpairsAndDeletesEveryMember) {
    for (bool with_staff : {false, true}) {
        SCOPED_TRACE(with_staff ? "with staff" : "without staff");
        if (with_staff) {
            // The first pass removed the config file, so the second needs a new one to show that
            // it is deleted again.
            std::ofstream(folders.config_path()) << "{}";
            add("Müdür", "yonetici", "2468");
            add("Kasa", "kasiyer", "1357");
            // Only the start time is set, without active_staff_id, so recovery is not refused and
            // has this key to clear as well.
            put("active_staff_since", "2026-03-01T09:00:00+00:00");
        }
        ASSERT_TRUE(recover());
        expect_reset();
        EXPECT_TRUE(recovery_pairing_pending(conn()));
        auto row = conn()
                       .query_rows<std::string, std::optional<std::string>, std::optional<std::int64_t>,
                                   std::optional<std::string>, std::optional<std::string>>(
                           "SELECT action, reason, staff_id, ref, new_value FROM pos_audit_log ORDER BY local_id DESC "
                           "LIMIT 1");
        ASSERT_TRUE(row && row->size() == 1);
        const auto& [action, reason, staff_id, ref, new_value] = row->front();
        EXPECT_EQ(action, "staff_recovery_repair");
        EXPECT_EQ(reason.value_or(""),
                  "R157 kurtarma: kilit ekranından (yetkisiz, tasarım gereği) çağrıldı — tüm kasiyerler silinecek ve "
                  "cihaz eşleşmesi kaldırılacak");
        // Recovery runs with nobody logged in, so the row names no member.
        EXPECT_FALSE(staff_id);
        EXPECT_FALSE(ref);
        EXPECT_FALSE(new_value);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log"), 2) << "a repeated recovery writes a second row";
}

TEST_F(DeviceReset, DisconnectGuardsWithTheManagerSessionOnly) {
    const std::int64_t manager = add("Müdür", "yonetici", "2468");
    const std::int64_t cashier = add("Kasa", "kasiyer", "1357");
    // With members present and nobody logged in, the request is refused. A cashier's login below
    // gets a different message, and neither attempt changes anything.
    auto s = disconnect(false);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().full(), "önce yönetici PIN'i ile giriş yapın");
    log_in(cashier, clock_.now());
    s = disconnect(false);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().full(), "bu işlem için yönetici yetkisi gerekir");
    EXPECT_EQ(count("SELECT COUNT(*) FROM staff"), 2);
    EXPECT_TRUE(std::filesystem::exists(folders.config_path()));

    log_in(manager, clock_.now() - std::chrono::hours(9));
    ASSERT_TRUE(disconnect(false)) << "no time limit on the manager's login";
    expect_reset();
    EXPECT_FALSE(recovery_pairing_pending(conn())) << "only the recovery asks for a new pairing";
    // The first disconnect removed the manager and the login key too, yet the second must succeed
    // without a login.
    EXPECT_TRUE(disconnect(false)) << "an unpaired device disconnects again";
}

TEST_F(DeviceReset, DisconnectKeepsOrPurgesTheBusinessData) {
    for (bool purge : {false, true}) {
        SCOPED_TRACE(purge ? "purge" : "keep");
        std::ofstream(folders.config_path()) << "{}";
        // business_data inserts fixed ids, so rows kept by the first pass would collide with the
        // second pass's inserts and spoil the counts of 1.
        ASSERT_TRUE(
            conn().exec("DELETE FROM orders; DELETE FROM sessions; DELETE FROM menu_categories; "
                        "DELETE FROM stock_items; DELETE FROM pos_audit_log"));
        business_data();
        log_in(add("Müdür", "yonetici", "2468"), clock_.now());
        ASSERT_TRUE(disconnect(purge));
        expect_reset();
        // The count of 1 covers pos_audit_log too: when the data is kept, disconnecting adds no
        // row of its own.
        const std::int64_t kept = purge ? 0 : 1;
        for (const char* table : {"orders", "sessions", "menu_categories", "stock_items", "pos_audit_log"}) {
            EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {}", table)), kept) << table;
        }
    }
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "backups")) << "the purge keeps its copy";
}

TEST_F(DeviceReset, AConfigThatCannotBeRemovedStopsBothBeforeAnythingChanges) {
    std::filesystem::remove(folders.config_path());
    // A non-empty directory in place of the config file cannot be removed by a plain file delete,
    // which makes the unpairing fail.
    std::filesystem::create_directories(folders.config_path() / "inside");
    add("Kasa", "kasiyer", "1357");
    business_data();
    // Recovery has to come first, because the login that disconnect needs would make it refuse.
    for (bool recovery : {true, false}) {
        SCOPED_TRACE(recovery ? "recovery" : "disconnect");
        // The disconnect needs a logged-in manager, else its guard refuses before the unpairing.
        if (!recovery) log_in(add("Müdür", "yonetici", "2468"), clock_.now());
        auto s = recovery ? recover() : disconnect(true);
        ASSERT_FALSE(s);
        // Only the start of the message is compared; the rest is printed if the check fails.
        EXPECT_EQ(s.error().full().rfind("config silinemedi: ", 0), 0u) << s.error().full();
        // The second pass adds a manager to the cashier, hence 2. The order is still there as
        // well, although this disconnect asked for a purge.
        EXPECT_EQ(count("SELECT COUNT(*) FROM staff"), recovery ? 1 : 2);
        EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
        EXPECT_TRUE(stored("staff_login_fails"));
        EXPECT_FALSE(recovery_pairing_pending(conn()));
    }
}

}  // namespace
}  // namespace tavolin::staff
