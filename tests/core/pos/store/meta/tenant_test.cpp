/*
 * Drives the check that decides whether the local data still belongs to the reported tenant, and
 * the purge that follows when it does not. A report is compared with the stored tenant and epoch:
 * a differing value counts up, the stored value resets its counter, and the third count purges and
 * takes over the new values. The purge first copies the database, then deletes in one transaction
 * and keeps the device's own rows. All bookkeeping lives in meta rows, which the tests read back
 * as text.
 */
#include "core/pos/store/tenant.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/store/business_day.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/ids.hpp"
#include "tests/core/pos/store/log_capture.hpp"
#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::store {
namespace {

using testing::LogCapture;
using testing::StoreFixture;

// The tenant bookkeeping as one line: tenant|epoch|tenant counter|epoch counter|armed|last_error|code.
class Tenant : public StoreFixture {
protected:
    // Passes one report to the check and returns whether it purged; a check that fails is recorded
    // as a test failure and reads as false.
    bool report(std::optional<std::int64_t> tenant, std::int64_t epoch) {
        auto purged = check_tenant_change(conn(), tenant, epoch);
        EXPECT_TRUE(purged) << purged.error().full();
        return purged.value_or(false);
    }
    // A missing row shows as a dash and an empty text as nothing. In 12|1|0|-|0|| the epoch
    // counter was therefore not written, while the error rows exist but have been blanked.
    std::string state() {
        auto v = [&](std::string_view key) { return stored(key).value_or("-"); };
        return fmt::format("{}|{}|{}|{}|{}|{}|{}", v("tenant_id"), v("tenant_epoch"), v("tenant_purge_pending"),
                           v("tenant_epoch_purge_pending"), v("tenant_purge_pending_armed"), v("last_error"),
                           v("last_error_code"));
    }
    // Has to match the text that the check stores in last_error, where n is the count reached out
    // of the three that purge.
    static std::string warning(int n) {
        return fmt::format("işletme kimliği değişti gibi görünüyor — doğrulanıyor ({}/3)", n);
    }
    // Some of the tenant's data in several of the purged tables, and the keys the purge must keep or drop.
    void seed() {
        // One of the two queue rows is marked as synced, which leaves exactly one unsent row for
        // the purge to report. The update relies on business 1 being there since the store was
        // opened. It changes columns that the reset restores, and also printer_target, which must
        // be kept.
        testing::run(conn(), R"sql(
            INSERT INTO staff (name, pin_hash, role, is_active, created_at) VALUES ('Ayşe', 'h', 'yonetici', 1, 'x');
            INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2025-03-01T08:00:00Z');
            INSERT INTO print_log (kind, ok, created_at, day) VALUES ('bill', 1, 'x', '2025-03-01');
            INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at)
                VALUES ('order', 1, 'create', '{}', 'k1', 'x'), ('order', 2, 'create', '{}', 'k2', 'x');
            UPDATE sync_queue SET synced_at = 'y' WHERE idempotency_key = 'k2';
            INSERT INTO sync_acks (entity_type, entity_local_id, operation, acked_at) VALUES ('order', 1, 'create', 'x');
            INSERT INTO businesses (id, name, short_code, color, is_active, server_id, sort_order, updated_at, uid)
                VALUES (2, 'Kafe', 'B', '#000000', 1, 55, 1, 'x', 'uid-2');
            UPDATE businesses SET name = 'Lokanta', short_code = 'L', color = '#FFFFFF', is_active = 0,
                server_id = 44, sort_order = 3, uid = 'old-uid', printer_target = 'mutfak' WHERE id = 1;
        )sql");
        // The rows meet three different fates in a purge: menu_cursor, stock_cursor and ar_cursor
        // are set to 0, rows such as menu_synced_at and cap_void are removed, and others, among
        // them tenant_id, pos_mode and cap_reports, are kept.
        for (auto [k, v] : std::initializer_list<std::pair<const char*, const char*>>{{"tenant_id", "12"},
                                                                                      {"tenant_epoch", "4"},
                                                                                      {"menu_cursor", "900"},
                                                                                      {"stock_cursor", "80"},
                                                                                      {"ar_cursor", "7"},
                                                                                      {"menu_synced_at", "x"},
                                                                                      {"remote_orders_cursor", "x"},
                                                                                      {"expenses_pushed_id", "3"},
                                                                                      {"expenses_last_pushed_at", "x"},
                                                                                      {"expenses_skipped_uids", "[]"},
                                                                                      {"cap_discount", "0"},
                                                                                      {"cap_void", "0"},
                                                                                      {"cap_reports", "0"},
                                                                                      {"vat_discount_method", "net"},
                                                                                      {"tenant_timezone", "Asia/Tokyo"},
                                                                                      {"businesses_pushed_sig", "s"},
                                                                                      {"businesses_pulled_at", "x"},
                                                                                      {"pos_mode", "masa"},
                                                                                      {"active_staff_id", "1"},
                                                                                      {"staff_pin_salt", "salt"}}) {
            put(k, v);
        }
    }
    std::int64_t count(std::string_view table) {
        // A count that cannot be read gives -1, so it is not mistaken for an empty table.
        return testing::value<std::int64_t>(conn(), fmt::format("SELECT COUNT(*) FROM {}", table)).value_or(-1);
    }
    // Turns the stored data into lines of text, so that a test can show with one comparison that
    // nothing changed. The meta rows are held in full, the businesses by most of their seeded
    // columns, and the other tables by their number of rows.
    std::vector<std::string> snapshot() {
        std::vector<std::string> rows = testing::strings(conn(), "SELECT key || '=' || value FROM meta ORDER BY key");
        for (const char* t : {"staff", "day_sessions", "print_log", "sync_queue", "sync_acks", "businesses"}) {
            rows.push_back(fmt::format("{}:{}", t, count(t)));
        }
        for (auto& b : testing::strings(conn(),
                                        "SELECT id || name || short_code || color || is_active || "
                                        "COALESCE(server_id, '-') || sort_order || uid FROM businesses")) {
            rows.push_back(b);
        }
        return rows;
    }
    std::vector<std::filesystem::path> backups() {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        // With the error code, a missing folder gives an empty list and no exception.
        for (const auto& e : std::filesystem::directory_iterator(dir_ / "backups", ec)) out.push_back(e.path());
        return out;
    }
};

TEST_F(Tenant, FirstReportIsStoredWithoutCounting) {
    EXPECT_FALSE(report(12, 1));
    // There was nothing to compare with, so the pair is stored at once and neither counter gets a
    // row.
    EXPECT_EQ(state(), "12|1|-|-|-|-|-");
}

TEST_F(Tenant, ThreeConsecutiveDifferentTenantsPurge) {
    ASSERT_FALSE(report(12, 1));
    EXPECT_FALSE(report(13, 2));
    // The epoch differs as well, 2 against 1, but its counter stays unset: while the tenant
    // differs, only the tenant is counted.
    EXPECT_EQ(state(), "12|1|1|-|1|" + warning(1) + "|tenant_check");
    EXPECT_FALSE(report(13, 2));
    EXPECT_EQ(state(), "12|1|2|-|1|" + warning(2) + "|tenant_check");
    // The third differing report purges and stores the new pair within the same call, then puts
    // the counter and the armed mark back to 0.
    EXPECT_TRUE(report(13, 2));
    EXPECT_EQ(state(), "13|2|0|-|0||");
}

TEST_F(Tenant, CountersCountDifferingReportsNotOneNewValue) {
    ASSERT_FALSE(report(5, 1));
    EXPECT_FALSE(report(7, 1));
    EXPECT_FALSE(report(8, 1));
    // 7, 8 and 9 differ from one another, but each differs from the stored 5, so this is the third
    // count. The value reported last becomes the tenant.
    EXPECT_TRUE(report(9, 1));
    EXPECT_EQ(meta_tenant_id(conn()), 9);
}

TEST_F(Tenant, TheStoredValueAgainDisarms) {
    ASSERT_FALSE(report(12, 1));
    EXPECT_FALSE(report(13, 1));
    EXPECT_FALSE(report(12, 1));
    EXPECT_EQ(state(), "12|1|0|-|0||");
    // The count begins again at 1; without the reset by the matching report this would be the
    // second.
    EXPECT_FALSE(report(13, 1));
    EXPECT_EQ(state(), "12|1|1|-|1|" + warning(1) + "|tenant_check");
}

TEST_F(Tenant, AReportWithoutTenantChecksOnlyTheEpoch) {
    ASSERT_FALSE(report(12, 4));
    ASSERT_FALSE(report(13, 4));
    // Same epoch, no tenant: disarmed and cleared, the tenant counter keeps its 1.
    EXPECT_FALSE(report(std::nullopt, 4));
    EXPECT_EQ(state(), "12|4|1|-|0||");
    // The kept 1 becomes 2, so a report without a tenant does not break the run; only the stored
    // tenant does.
    EXPECT_FALSE(report(13, 4));
    EXPECT_EQ(state(), "12|4|2|-|1|" + warning(2) + "|tenant_check");
}

TEST_F(Tenant, TenantDisarmingWhileTheEpochDiffersArmsAgain) {
    ASSERT_FALSE(report(12, 4));
    ASSERT_FALSE(report(13, 4));
    // The matching tenant resets its counter and disarms, then the epoch, 5 against 4, counts its
    // first difference and arms again in the same call. In the opposite order the disarming would
    // clear the warning just stored.
    EXPECT_FALSE(report(12, 5));
    EXPECT_EQ(state(), "12|4|0|1|1|" + warning(1) + "|tenant_check");
}

TEST_F(Tenant, ThreeDifferentEpochsPurgeAndLeaveTheTenant) {
    ASSERT_FALSE(report(12, 4));
    EXPECT_FALSE(report(std::nullopt, 5));
    // Reports with the stored tenant and reports without one both reach the epoch check, so these
    // two add up to 2.
    EXPECT_FALSE(report(12, 5));
    EXPECT_EQ(state(), "12|4|-|2|1|" + warning(2) + "|tenant_check");
    EXPECT_TRUE(report(std::nullopt, 5));
    // Only the epoch is taken over. The tenant stays 12, and its counter never got a row.
    EXPECT_EQ(state(), "12|5|-|0|0||");
}

TEST_F(Tenant, StrayCounterTextCountsAsZero) {
    ASSERT_FALSE(report(12, 1));
    put("tenant_purge_pending", "viel");
    // The counter text is not a number and is taken as 0, so this report counts as the first.
    EXPECT_FALSE(report(13, 1));
    EXPECT_EQ(stored("tenant_purge_pending"), "1");
    put("tenant_epoch", "not a number");
    // A stored epoch that cannot be read is treated like a missing one: the reported 6 is stored
    // at once, without counting.
    EXPECT_FALSE(report(12, 6));
    EXPECT_EQ(stored("tenant_epoch"), "6");
}

TEST_F(Tenant, AnotherSyncErrorIsLeftVisible) {
    ASSERT_FALSE(report(12, 1));
    ASSERT_FALSE(report(13, 1));
    // Puts a different error over the warning. Disarming must still reset the counter, but leave
    // an error whose code is not tenant_check.
    put("last_error", "sunucuya ulasilamadi");
    put("last_error_code", "network");
    EXPECT_FALSE(report(12, 1));
    EXPECT_EQ(state(), "12|1|0|-|0|sunucuya ulasilamadi|network");
}

TEST_F(Tenant, SettledReportsWriteNothing) {
    ASSERT_FALSE(report(12, 1));
    const auto before = snapshot();
    EXPECT_FALSE(report(12, 1));
    // A matching report with nothing to reset must not add rows either, such as a counter of 0
    // that was not there before.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Tenant, PurgeEmptiesTheTenantsDataAndKeepsTheDevice) {
    seed();
    // Differs from the fixture's zone, so that the last check can tell a zone left alone from one
    // that was reset.
    set_business_tz("Asia/Tokyo");
    const std::string device_id = stored("device_id").value_or("");
    LogCapture log;
    ASSERT_TRUE(purge_local_pos_data(conn()));

    EXPECT_TRUE(
        log.has("tenant purge: 1 gonderilmemis outbox kaydi siliniyor (capraz-tenant sizinti onlemi; bu "
                "mutasyonlar KALICI kaybolur)"));
    for (const char* t : {"staff", "day_sessions", "print_log", "sync_queue", "sync_acks"}) EXPECT_EQ(count(t), 0) << t;
    EXPECT_EQ(stored("device_id"), device_id);
    EXPECT_EQ(stored("device_prefix"), "POS");
    // The purge by itself leaves the old tenant and epoch in place; storing the new pair is the
    // work of check_tenant_change.
    EXPECT_EQ(stored("tenant_id"), "12");
    EXPECT_EQ(stored("tenant_epoch"), "4");
    EXPECT_EQ(stored("pos_mode"), "masa");
    EXPECT_EQ(stored("active_staff_id"), "1");
    EXPECT_EQ(stored("staff_pin_salt"), "salt");
    EXPECT_EQ(stored("cap_reports"), "0");
    for (const char* k : {"menu_cursor", "stock_cursor", "ar_cursor"}) EXPECT_EQ(stored(k), "0") << k;
    for (const char* k : {"menu_synced_at", "remote_orders_cursor", "expenses_pushed_id", "expenses_last_pushed_at",
                          "expenses_skipped_uids", "cap_discount", "cap_void", "vat_discount_method", "tenant_timezone",
                          "businesses_pushed_sig", "businesses_pulled_at"}) {
        EXPECT_EQ(stored(k), std::nullopt) << k;
    }
    // Only row 1, reset; the columns the reset does not name keep their values.
    EXPECT_EQ(testing::strings(conn(),
                               "SELECT id || '|' || name || '|' || short_code || '|' || color || '|' || "
                               "is_active || '|' || COALESCE(server_id, 'null') || '|' || sort_order || '|' || "
                               "printer_target FROM businesses"),
              std::vector<std::string>{"1|İşletme 1|A|#C2612D|1|null|0|mutfak"});
    const auto uid = testing::value<std::string>(conn(), "SELECT uid FROM businesses WHERE id = 1").value_or("");
    // Row 1 survives the purge, but under a newly made uid instead of the one it had before.
    EXPECT_TRUE(is_uuid(uid)) << uid;
    EXPECT_NE(uid, "old-uid");
    const auto updated = testing::value<std::string>(conn(), "SELECT updated_at FROM businesses").value_or("");
    // The time is written with a numeric offset and not with a Z.
    EXPECT_TRUE(updated.ends_with("+00:00")) << updated;
    // The zone in force stays until the cloud reports one again.
    EXPECT_EQ(business_tz()->name(), "Asia/Tokyo");
}

TEST_F(Tenant, PurgeWithoutUnsentRowsLogsNoCount) {
    LogCapture log;
    ASSERT_TRUE(purge_local_pos_data(conn()));
    EXPECT_FALSE(log.has("gonderilmemis outbox"));
}

TEST_F(Tenant, ACopyOfTheStoreIsTakenBeforeThePurge) {
    seed();
    ASSERT_TRUE(purge_local_pos_data(conn(), testing::at("2025-03-01T12:00:00Z")));
    const auto files = backups();
    ASSERT_EQ(files.size(), 1u);
    // The date in the name comes from the time passed in; what follows it is left open here.
    EXPECT_TRUE(files[0].filename().string().starts_with("pre-purge-2025-03-01-")) << files[0];
    auto copy = testing::raw_open(files[0]);
    // Both queue rows are in the copy, the unsent and the synced one, so it was taken before
    // anything was deleted.
    EXPECT_EQ(testing::value<std::int64_t>(copy, "SELECT COUNT(*) FROM sync_queue"), 2);
    EXPECT_EQ(testing::meta(copy, "tenant_timezone"), "Asia/Tokyo");
}

TEST_F(Tenant, ASecondPurgeWithinTheSameSecondTakesItsOwnCopyAndPurges) {
    // Both purges get the same time, so a name made from the time alone would collide, and the
    // second copy must find another.
    const auto now = testing::at("2025-03-01T12:00:00Z");
    seed();
    ASSERT_TRUE(purge_local_pos_data(conn(), now));
    // The next tenant's work, then another change before the clock has moved on.
    testing::run(conn(),
                 "INSERT INTO staff (name, pin_hash, role, is_active, created_at) "
                 "VALUES ('Mehmet', 'h', 'kasiyer', 1, 'x')");
    auto second = purge_local_pos_data(conn(), now);
    ASSERT_TRUE(second) << second.error().full();
    EXPECT_EQ(count("staff"), 0);
    auto files = backups();
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0].filename(), files[1].filename());
    // The copy taken before the second purge holds what it removed.
    std::size_t with_mehmet = 0;
    for (const auto& f : files) {
        auto copy = testing::raw_open(f);
        // The comparison gives 0 or 1, so this counts the copies that hold the row. The first copy
        // was taken before Mehmet was added, which leaves one.
        with_mehmet += testing::value<std::int64_t>(copy, "SELECT COUNT(*) FROM staff WHERE name = 'Mehmet'") == 1;
    }
    EXPECT_EQ(with_mehmet, 1u);
}

TEST_F(Tenant, AFailedCopyStopsThePurge) {
    seed();
    {
        std::ofstream blocker(dir_ / "backups");  // a file where the folder should be
    }
    const auto before = snapshot();
    LogCapture log;
    auto s = purge_local_pos_data(conn());
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().full().find("yedek"), std::string::npos) << s.error().full();
    // The copy comes before the first delete, so when it fails the purge returns with the data
    // untouched.
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(log.has("tenant purge durduruldu"));
}

TEST_F(Tenant, AFailingStatementRollsThePurgeBack) {
    seed();
    // The outbox is emptied late, after most tables: its failure must bring every earlier delete back.
    testing::run(conn(), "CREATE TRIGGER refuse BEFORE DELETE ON sync_queue BEGIN SELECT RAISE(ABORT, 'kilitli'); END");
    const auto before = snapshot();
    auto s = purge_local_pos_data(conn());
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().full().find("kilitli"), std::string::npos) << s.error().full();
    EXPECT_EQ(snapshot(), before);
    // The rollback has to end the transaction, or later writes on this connection would become
    // part of it.
    EXPECT_FALSE(conn().in_transaction());
}

TEST_F(Tenant, AFailedPurgeInTheCheckKeepsTheOldTenantAndRestartsTheCount) {
    seed();
    testing::run(conn(), "CREATE TRIGGER refuse BEFORE DELETE ON sync_queue BEGIN SELECT RAISE(ABORT, 'kilitli'); END");
    EXPECT_FALSE(report(13, 4));
    EXPECT_FALSE(report(13, 4));
    // Called directly, because report would record the expected failure as a failure of the test.
    auto third = check_tenant_change(conn(), 13, 4);
    ASSERT_FALSE(third);
    // The count goes back to 0 and does not stay at the limit, so another purge needs three more
    // differing reports. The old pair stays, so the new tenant is not recorded over data that is
    // still the old one's.
    EXPECT_EQ(state(), "12|4|0|-|0||");
    EXPECT_EQ(count("sync_queue"), 2);
    EXPECT_FALSE(report(13, 4));
    EXPECT_EQ(stored("tenant_purge_pending"), "1");
}

TEST_F(Tenant, AFailedBookkeepingWriteIsReturned) {
    ASSERT_FALSE(report(12, 1));
    // Created after the first report, which still had to store its pair; from here on inserts into
    // meta fail.
    testing::run(conn(), "CREATE TRIGGER refuse BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'salt okunur'); END");
    auto r = check_tenant_change(conn(), 13, 1);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().full().find("salt okunur"), std::string::npos);
}

TEST_F(Tenant, SmallOperations) {
    EXPECT_EQ(meta_tenant_id(conn()), std::nullopt);
    // Negative ids are valid and are read back with their sign.
    ASSERT_TRUE(set_meta_tenant_id(conn(), -42));
    EXPECT_EQ(meta_tenant_id(conn()), -42);
    // The trailing blank makes the text unreadable as a decimal, so the tenant counts as not set.
    put("tenant_id", "12 ");
    EXPECT_EQ(meta_tenant_id(conn()), std::nullopt);
    ASSERT_TRUE(set_meta_tenant_epoch(conn(), 3));
    ASSERT_TRUE(clear_tenant_epoch(conn()));
    EXPECT_EQ(stored("tenant_epoch"), std::nullopt);
    // Nothing is written when the counter is settled and the device not armed.
    put("tenant_purge_pending_armed", "0");
    // The counter row is missing and must stay missing: a missing counter is already settled.
    ASSERT_TRUE(reset_purge_counter(conn(), "tenant_purge_pending"));
    EXPECT_EQ(stored("tenant_purge_pending"), std::nullopt);
}

}  // namespace
}  // namespace tavolin::store
