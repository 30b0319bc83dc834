/*
 * Covers the work done on a device's database at startup: giving the device an id and prefix in
 * the meta table, purging unsynced seed menu rows once, and logging out the cashier when active
 * staff exist. The identity tests call their functions directly on a file with little or nothing
 * but a meta table. The others call open_ok to create the full schema, change the closed file
 * through raw_open, then call open_ok again so that the startup steps meet the prepared state.
 * Each raw connection sits in its own block so that it is closed before the next open.
 */
#include <gtest/gtest.h>

#include "core/pos/store/cashier_login.hpp"
#include "core/pos/store/identity.hpp"
#include "core/pos/store/migrations.hpp"
#include "core/util/ids.hpp"
#include "tests/core/pos/store/store_test_support.hpp"

namespace tavolin::store {
namespace {

using namespace testing;

// value is NOT NULL, so a setting is either absent as a row or present as text, possibly empty;
// those are the states the identity tests tell apart.
Connection meta_only(const TempDir& dir) {
    Connection conn = raw_open(dir / "meta.db");
    run(conn, "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    return conn;
}

TEST(DeviceIdentity, KeepsWhatIsStoredAndReplacesOnlyMissingOrEmptyValues) {
    struct Case {
        const char* what;
        std::optional<std::string> stored;
    };
    // The last case fixes that a stored id is not validated: "kasa-1" stays, since replacing it
    // would change the identity of a device already in use.
    const Case cases[] = {{"missing", std::nullopt}, {"empty", ""}, {"not a UUID", "kasa-1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Connection conn = meta_only(dir);
        if (c.stored) {
            ASSERT_TRUE(conn.execute("INSERT INTO meta VALUES ('device_id', ?1)", *c.stored));
        }
        auto id = ensure_device_id(conn);
        ASSERT_TRUE(id) << id.error().full();
        if (c.stored && !c.stored->empty()) {
            EXPECT_EQ(*id, *c.stored);
        } else {
            EXPECT_TRUE(is_uuid(*id)) << *id;
            // The hyphenated form: 32 hex digits and 4 hyphens.
            EXPECT_EQ(id->size(), 36u);
        }
        // The id must be written as well as returned; otherwise the next call would make a
        // different one.
        EXPECT_EQ(meta(conn, "device_id"), *id);
        EXPECT_EQ(ensure_device_id(conn), *id) << "stable on the next call";
    }
}

TEST(DeviceIdentity, PrefixIsPosUnlessOneIsStored) {
    struct Case {
        std::optional<std::string> stored;
        std::string expected;
    };
    const Case cases[] = {{std::nullopt, "POS"}, {"", "POS"}, {"KASA2", "KASA2"}};
    for (const Case& c : cases) {
        TempDir dir;
        Connection conn = meta_only(dir);
        if (c.stored) {
            ASSERT_TRUE(conn.execute("INSERT INTO meta VALUES ('device_prefix', ?1)", *c.stored));
        }
        EXPECT_EQ(ensure_device_prefix(conn), c.expected);
        // The default is stored too, so an empty prefix is overwritten with POS in the table and
        // not merely replaced in the returned value.
        EXPECT_EQ(meta(conn, "device_prefix"), c.expected);
    }
}

TEST(DeviceIdentity, WriteFailureIsReturnedAndNothingIsCached) {
    TempDir dir;
    Connection conn = raw_open(dir / "nometa.db");  // no meta table
    // With no table to read or write, the call must fail rather than hand out an id that was never
    // saved.
    EXPECT_FALSE(ensure_device_id(conn));
    run(conn, "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    // Same connection, now with the table. An id remembered from the failed call could be returned
    // here without its row, which the last check would catch.
    auto id = ensure_device_id(conn);
    ASSERT_TRUE(id);
    EXPECT_EQ(meta(conn, "device_id"), *id);
}

// A menu made on the device before it was ever synced: items and categories without uid, tenant 0.
constexpr std::string_view kSeedMenu = R"sql(
INSERT INTO menu_categories (id, tenant_id, name) VALUES (1, 0, 'seed, unused'), (2, 0, 'seed, still used'),
    (3, 0, 'synced');
UPDATE menu_categories SET uid = 'c3' WHERE id = 3;
INSERT INTO menu_items (id, tenant_id, category_id, name) VALUES (10, 0, 1, 'seed item');
INSERT INTO menu_items (id, tenant_id, category_id, name, uid) VALUES (11, 0, 2, 'synced item', 'i11');
INSERT INTO menu_items (id, tenant_id, category_id, name) VALUES (12, 7, 2, 'tenant item');
INSERT INTO menu_item_modifier_groups (menu_item_id, group_id) VALUES (10, 1), (11, 1), (12, 2);
)sql";

TEST(SeedMenu, IsRemovedOnceAndOnlyTheUnsyncedTenantZeroRows) {
    TempDir dir;
    const auto db = dir / "pos.db";
    // The first open creates the tables that the seed rows go into.
    ASSERT_TRUE(open_ok(db));
    {
        Connection conn = raw_open(db);
        run(conn, kSeedMenu);
        // The purge is governed by this marker, so removing it makes the next open treat the file
        // as not yet purged.
        run(conn, "DELETE FROM meta WHERE key = 'seed_purged'");  // as a file from before the purge existed
    }
    ASSERT_TRUE(open_ok(db));
    {
        Connection conn = raw_open(db);
        // Item 10 goes because it has tenant 0 and no uid. Item 11 stays for its uid, item 12 for
        // its tenant 7.
        EXPECT_EQ(strings(conn, "SELECT id FROM menu_items ORDER BY id"), (std::vector<std::string>{"11", "12"}));
        // Category 1 was used by item 10 alone and goes with it. Category 2 also lacks a uid but
        // still holds items 11 and 12, and category 3 has a uid.
        EXPECT_EQ(strings(conn, "SELECT id FROM menu_categories ORDER BY id"), (std::vector<std::string>{"2", "3"}));
        // The modifier link of item 10 must go too, or it would point at an item that no longer
        // exists.
        EXPECT_EQ(strings(conn, "SELECT menu_item_id FROM menu_item_modifier_groups ORDER BY menu_item_id"),
                  (std::vector<std::string>{"11", "12"}));
        EXPECT_EQ(meta(conn, "seed_purged"), "1");
        // Has tenant 0 and no uid, just like the purged item 10, so only the marker can save it at
        // the next open.
        run(conn, "INSERT INTO menu_items (id, tenant_id, name) VALUES (20, 0, 'made offline later')");
    }
    ASSERT_TRUE(open_ok(db));
    Connection conn = raw_open(db);
    EXPECT_EQ(value<std::int64_t>(conn, "SELECT COUNT(*) FROM menu_items WHERE id = 20"), 1) << "runs only once";
}

TEST(SeedMenu, RunsAgainWhenTheMarkerIsNotExactlyOne) {
    TempDir dir;
    const auto db = dir / "pos.db";
    ASSERT_TRUE(open_ok(db));
    {
        Connection conn = raw_open(db);
        run(conn, "INSERT INTO menu_items (id, tenant_id, name) VALUES (20, 0, 'x')");
        // Any value but "1" counts as not purged, even one that reads as yes. The next open
        // therefore removes item 20 and writes "1" back.
        run(conn, "UPDATE meta SET value = 'true' WHERE key = 'seed_purged'");
    }
    ASSERT_TRUE(open_ok(db));
    Connection conn = raw_open(db);
    EXPECT_EQ(value<std::int64_t>(conn, "SELECT COUNT(*) FROM menu_items"), 0);
    EXPECT_EQ(meta(conn, "seed_purged"), "1");
}

TEST(StartupLogout, ActiveCashierIsLoggedOutOnlyWhenPinModeIsOn) {
    struct Case {
        const char* what;
        const char* staff;
        bool logged_out;
    };
    // PIN mode is on when at least one active staff member exists; an inactive one alone leaves
    // the stored login in place, as does an empty staff table.
    const Case cases[] = {
        {"active staff", "INSERT INTO staff (name, pin_hash, created_at) VALUES ('Ayşe', 'h', 't')", true},
        {"only inactive staff", "INSERT INTO staff (name, pin_hash, is_active, created_at) VALUES ('Can', 'h', 0, 't')",
         false},
        {"no staff", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto db = dir / "pos.db";
        ASSERT_TRUE(open_ok(db));
        {
            Connection conn = raw_open(db);
            run(conn, c.staff);
            // The note shares its prefix with the two login keys and must survive, so the logout
            // has to delete exact keys and not everything starting with active_staff_.
            run(conn,
                "INSERT INTO meta (key, value) VALUES ('active_staff_id', '1'), "
                "('active_staff_since', '2024-01-01T10:00:00+03:00'), ('active_staff_note', 'kept')");
        }
        // The logout happens during this open, the first one to see the staff and login rows.
        ASSERT_TRUE(open_ok(db));
        Connection conn = raw_open(db);
        EXPECT_EQ(meta(conn, "active_staff_id").has_value(), !c.logged_out);
        EXPECT_EQ(meta(conn, "active_staff_since").has_value(), !c.logged_out);
        EXPECT_EQ(meta(conn, "active_staff_note"), "kept");
    }
}

TEST(StartupLogout, CountAndClearReportDatabaseErrors) {
    TempDir dir;
    Connection conn = raw_open(dir / "empty.db");
    // This file has no tables. A count of 0 instead of an error would look the same as PIN mode
    // being off.
    EXPECT_FALSE(count_active_staff(conn));
    EXPECT_FALSE(clear_cashier_login(conn));
}

}  // namespace
}  // namespace tavolin::store
