/*
 * Checks how the cloud's staff list switches local staff off, and when it must leave them alone.
 * Each case scripts one answer, runs the reconcile on the same five people and compares their
 * active flags, the stored count of lockouts and the error text. Further tests cover the log line
 * for an empty list, a device that is not paired, and how a staff failure shows in the state of a
 * whole pass.
 */
#include "core/pos/sync/staff_pull.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/store/meta.hpp"
#include "core/pos/sync/sync_cycle.hpp"
#include "tests/core/pos/store/log_capture.hpp"
#include "tests/core/pos/sync/sync_test_support.hpp"
#include "tests/support/cloud_capabilities.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::sync {
namespace {

using namespace testing;
using test::Answer;
using Json = nlohmann::json;

class StaffPullTest : public PairedDb {
public:
    void SetUp() override {
        PairedDb::SetUp();
        // Ayse is the only manager; Ece has no cloud account; Fikret's is linked but he is off already.
        exec(
            "INSERT INTO staff (id, name, pin_hash, role, is_active, created_at, cloud_user_id) VALUES "
            "(1, 'Ayse', 'x', 'yonetici', 1, 'x', 101), (2, 'Can', 'x', 'kasiyer', 1, 'x', 102), "
            "(3, 'Deniz', 'x', 'kasiyer', 1, 'x', 103), (4, 'Ece', 'x', 'kasiyer', 1, 'x', NULL), "
            "(5, 'Fikret', 'x', 'kasiyer', 0, 'x', 105)");
    }

    // One digit per person in id order: the seeded store reads 11110, since only Fikret is off.
    std::string active_flags() {
        std::string out;
        for (int id = 1; id <= 5; ++id) {
            out += count(fmt::format("SELECT is_active FROM staff WHERE id = {}", id)) == 1 ? '1' : '0';
        }
        return out;
    }
};

// Covers both directions: which people a good list switches off, and that a bad answer switches
// off nobody.
TEST_F(StaffPullTest, TheReconcileLocksOutOnlyWhatTheListAllows) {
    struct Case {
        const char* name;
        Answer answer;
        std::optional<std::string> error;  // none: success
        std::string active;                // staff 1..5 afterwards
        // The count kept in meta, as text; none when the run wrote no count.
        std::optional<std::string> locked;
    };
    const Json linked_ok = {{"id", 101}, {"name", "A"}, {"is_active", true}};
    // In the second case 102 is inactive and 103 has no flag, so both go off and the count is 2,
    // giving 10010. Fikret's account is active there, yet he stays off: the list does not switch
    // him back on. In the duplicate case the later entry for 102 turns the earlier one over,
    // giving 10110. A list without 101 would lock out Ayse, the only manager, so it changes
    // nothing.
    const std::vector<Case> cases = {
        {"404 changes nothing", Answer::json(404, {{"error", "yok"}}), std::nullopt, "11110", std::nullopt},
        {"inactive and missing flag lock out",
         Answer::json(200, {{"staff",
                             {linked_ok,
                              {{"id", 102}, {"name", "C"}, {"is_active", false}},
                              {{"id", 103}, {"name", "D"}},
                              {{"id", 105}, {"name", "F"}, {"is_active", true}}}}}),
         std::nullopt, "10010", "2"},
        {"a missing account locks out, a data envelope is read",
         Answer::json(200, {{"data", {{"staff", {linked_ok, {{"id", 103}, {"is_active", true}}}}}}}), std::nullopt,
         "10110", "1"},
        {"a later duplicate wins",
         Answer::json(200, {{"staff",
                             {linked_ok,
                              {{"id", 102}, {"is_active", true}},
                              {{"id", 103}, {"is_active", true}},
                              {{"id", 102}, {"is_active", false}}}}}),
         std::nullopt, "10110", "1"},
        {"the last manager is kept",
         Answer::json(200, {{"staff", {{{"id", 102}, {"is_active", true}}, {{"id", 103}, {"is_active", true}}}}}),
         std::nullopt, "11110", std::nullopt},
        {"one null name rejects the list",
         Answer::json(200, {{"staff", {linked_ok, {{"id", 102}, {"name", nullptr}}}}}),
         "staff sync: 'staff' listesi cozumlenemedi: personel listesi okunamadı: 1. kayıt, alan \"name\"", "11110",
         std::nullopt},
        {"no staff member", Answer::json(200, {{"error", "bakimda"}}),
         "staff sync: yanitta 'staff' alani yok (sozlesme disi govde)", "11110", std::nullopt},
        {"staff not an array", Answer::json(200, {{"staff", {{"id", 1}}}}),
         "staff sync: 'staff' listesi cozumlenemedi: personel listesi okunamadı: dizi bekleniyordu", "11110",
         std::nullopt},
        {"a server error", Answer::json(500, {{"error", "x"}}), "staff sync hatasi: HTTP 500", "11110", std::nullopt},
        {"the empty list locks out nobody", Answer::json(200, {{"staff", Json::array()}}), std::nullopt, "11110",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the flags back to 11110 and drops the count, so that no case passes on what an
        // earlier one left behind.
        exec("UPDATE staff SET is_active = CASE WHEN id = 5 THEN 0 ELSE 1 END");
        exec("DELETE FROM meta WHERE key = 'last_staff_reconcile_locked'");
        cloud.script("GET", kStaffPath, c.answer);
        const Status done = sync_staff(*handle, paired);
        // The flags and the count are compared after failures too, which shows that a rejected
        // list was not applied in part.
        if (c.error) {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().message(), *c.error);
        } else {
            EXPECT_TRUE(done) << done.error().full();
        }
        EXPECT_EQ(active_flags(), c.active);
        EXPECT_EQ(store::meta_get(conn(), "last_staff_reconcile_locked"), c.locked);
    }
    const auto request = cloud.last("GET", kStaffPath);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("Authorization"), "Bearer device-token");
}

TEST_F(StaffPullTest, TheEmptyListIsLoggedAndAnUnpairedDeviceAsksNothing) {
    store::testing::LogCapture log;
    cloud.script("GET", kStaffPath, Answer::json(200, {{"staff", Json::array()}}));
    ASSERT_TRUE(sync_staff(*handle, paired));
    EXPECT_TRUE(log.has("staff sync: bulutun personel listesi bos"));

    // The log is cleared so that the request of the first half does not count. The default config
    // has no pairing: the pull succeeds with false and sends nothing.
    cloud.clear_log();
    const auto unpaired = pull_cloud_staff(config::default_config());
    ASSERT_TRUE(unpaired);
    EXPECT_FALSE(*unpaired);
    EXPECT_EQ(cloud.requests().size(), 0u);
}

TEST_F(StaffPullTest, AStaffFailureBecomesThePassErrorButKeepsItOnline) {
    // The pass needs a capabilities answer of its own; without one, the staff error would not be
    // the only thing wrong with it.
    test::script_capabilities(cloud, {});
    cloud.script("GET", kStaffPath, Answer::json(502, {}));
    FakeClock clock{at(0)};
    auto state = run_sync_cycle(*handle, paired, clock);
    ASSERT_TRUE(state) << state.error().full();
    // The cycle itself succeeds and carries the staff error in its state, so a 502 on this one
    // exchange does not make the device look offline.
    EXPECT_EQ(state->last_error, "staff sync hatasi: HTTP 502");
    EXPECT_TRUE(state->online);
}

}  // namespace
}  // namespace tavolin::sync
