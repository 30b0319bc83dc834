#include "core/pos/staff/guards.hpp"

#include <gtest/gtest.h>

#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::staff {
namespace {

class ManagerSession : public store::testing::StoreFixture {};

TEST_F(ManagerSession, PassesWithoutActiveCashiersWhoeverIsLoggedIn) {
    EXPECT_TRUE(require_manager_session(conn()));
    store::testing::run(conn(),
                        "INSERT INTO staff (name, pin_hash, role, is_active, created_at) "
                        "VALUES ('Eski', 'h', 'kasiyer', 0, 'x')");
    put("active_staff_id", "1");
    EXPECT_TRUE(require_manager_session(conn()));
}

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
        store::testing::run(conn(), "DELETE FROM meta WHERE key = 'active_staff_id'");
        if (c.logged_in) put("active_staff_id", c.logged_in);
        auto r = require_manager_session(conn());
        if (c.refusal) {
            ASSERT_FALSE(r) << (c.logged_in ? c.logged_in : "nobody");
            EXPECT_EQ(r.error().full(), c.refusal);
        } else {
            EXPECT_TRUE(r) << c.logged_in;
        }
    }
}

TEST_F(ManagerSession, ADatabaseFailureIsTheFailure) {
    store::testing::run(conn(), "DROP TABLE staff");
    auto r = require_manager_session(conn());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().full().find("staff"), std::string::npos) << r.error().full();
}

}  // namespace
}  // namespace tavolin::staff
