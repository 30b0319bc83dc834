#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/staff/staff.hpp"
#include "core/runtime/clock.hpp"
#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::staff::testing {

// A database of the program's own shape with helpers to add members and to step a fake clock.
class StaffFixture : public store::testing::StoreFixture {
protected:
    // A member with a PHC hash of `pin`.
    std::int64_t add(std::string_view name, std::string_view role, std::string_view pin, bool active = true) {
        auto hash = hash_pin(pin);
        EXPECT_TRUE(hash);
        return add_hashed(name, role, hash ? *hash : "", active);
    }
    // A member whose hash is stored as given (the older form, or a broken text).
    std::int64_t add_hashed(std::string_view name, std::string_view role, std::string_view hash, bool active = true) {
        auto s = conn().execute(
            "INSERT INTO staff (name, pin_hash, role, is_active, created_at) VALUES (?1, ?2, ?3, ?4, ?5)", name, hash,
            role, active, "2026-01-01T00:00:00+00:00");
        EXPECT_TRUE(s) << s.error().full();
        return conn().last_insert_rowid();
    }
    std::string salt() {
        auto s = device_pin_salt(conn());
        EXPECT_TRUE(s);
        return s ? *s : "";
    }
    std::string pin_hash_of(std::int64_t id) {
        auto h = conn().query_value<std::string>("SELECT pin_hash FROM staff WHERE id = ?1", id);
        return h && *h ? **h : "";
    }
    void log_in(std::int64_t id, SysTime since) {
        put("active_staff_id", std::to_string(id));
        put("active_staff_since", format_rfc3339(since));
    }
    // Lets go of the connection lock, for operations that take it themselves.
    void release() { guard_.reset(); }

    FakeClock clock_{store::testing::at("2026-03-01T10:00:00Z")};
};

}  // namespace tavolin::staff::testing
