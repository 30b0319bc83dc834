#pragma once

// Staff members written straight into a program's database file before it starts, for the tests over IPC.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/pos/staff/staff.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/store_handle.hpp"
#include "tests/support/headless_process.hpp"

namespace tavolin::test {

// An active member with the PHC hash of `pin`; its id.
inline std::int64_t add_member(store::StoreHandle& db, const char* name, std::string_view role, const char* pin) {
    auto hash = staff::hash_pin(pin);
    EXPECT_TRUE(hash);
    std::int64_t id = 0;
    auto made = db.with_unit([&](store::Connection& c) -> Status {
        auto s = c.execute(
            "INSERT INTO staff (name, pin_hash, role, is_active, created_at) "
            "VALUES (?1, ?2, ?3, 1, '2026-01-01T00:00:00+00:00')",
            name, hash ? *hash : "", role);
        id = c.last_insert_rowid();
        return s;
    });
    EXPECT_TRUE(made) << made.error().full();
    return id;
}

// Runs the program once in `home` so that it creates its database, then writes a manager (PIN 2468), a cashier
// (PIN 1357) and `extra_sql` into the file. The cashier's id, 0 when a step failed.
inline std::int64_t seed_staff(const std::string& program, const std::filesystem::path& home,
                               std::string_view extra_sql) {
    HeadlessProcess first(program, home);
    EXPECT_TRUE(first.wait_ready()) << first.line();
    EXPECT_TRUE(first.stop(SIGTERM).has_value());
    auto db = store::open_pos_db(first.data_dir() / "sorvata_pos.db");
    EXPECT_TRUE(db) << db.error().full();
    if (!db) return 0;
    add_member(*db, "Müdür", "yonetici", "2468");
    const std::int64_t cashier = add_member(*db, "Kasa", "kasiyer", "1357");
    auto extra = db->with_unit([&](store::Connection& c) { return c.exec(extra_sql); });
    EXPECT_TRUE(extra) << extra.error().full();
    return extra ? cashier : 0;
}

}  // namespace tavolin::test
