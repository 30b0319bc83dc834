/*
 * Prepares two days and two staff members on top of DayStore and gives the tests short calls to
 * switch the login, close the day, add a movement and read results back as text. Days and login
 * live in the store, so a helper's change holds for the calls after it. SetUp has to run first,
 * because the logins use the staff ids it keeps.
 */
#pragma once

// A store with a closed day Z-12 (id 1) and an open day Z-13 (id 2), a manager (PIN 9999) and a cashier
// (PIN 1111), for the movement, cross-day and expense tests.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/pos/day/cash_movements.hpp"
#include "tests/core/pos/day/day_fixture.hpp"

namespace tavolin::day::testing {

class CashStore : public DayStore {
protected:
    void SetUp() override {
        DayStore::SetUp();
        sql("INSERT INTO day_sessions (id, z_no, opened_at, closed_at) "
            "VALUES (1, 12, '2026-02-28T06:00:00+00:00', '2026-02-28T22:00:00+00:00')");
        sql("INSERT INTO day_sessions (id, z_no, opened_at, opening_float_cents) "
            "VALUES (2, 13, '2026-03-01T06:00:00+00:00', 40000)");
        // Tests rely on this order: in a new store the manager gets staff id 1 and the cashier 2.
        manager_ = add("Mehmet", "yonetici", "9999");
        cashier_ = add("Ayşe", "kasiyer", "1111");
    }
    // The manager logged in just now: approvals pass without a PIN.
    void manager_in() { log_in(manager_, clock_.now()); }
    void cashier_in() { log_in(cashier_, clock_.now()); }
    void nobody_in() { sql("DELETE FROM meta WHERE key IN ('active_staff_id', 'active_staff_since')"); }
    void close_open_day() { sql("UPDATE day_sessions SET closed_at = '2026-03-01T23:00:00+00:00' WHERE id = 2"); }

    // The clock moves on by a second so that each added row has its own time and "newest first"
    // has one answer. The key comes before the note here, the other way round from the call
    // inside.
    Result<std::int64_t> add_move(std::string_view kind, double amount, std::string_view reason,
                                  std::optional<std::string> key = std::nullopt,
                                  std::optional<std::string> note = std::nullopt) {
        clock_.advance(std::chrono::seconds(1));
        return add_cash_movement_checked(conn(), kind, amount, reason, note, key, clock_.now());
    }
    static std::string error_of(const Status& s) { return s ? "ok" : s.error().full(); }
    template <class T>
    static std::string error_of(const Result<T>& r) {
        return r ? "ok" : r.error().full();
    }
    // Reads only the newest row of the action. COALESCE is needed because joining a NULL with ||
    // would make the whole line NULL.
    std::string audit(std::string_view action) {
        return text(
                   "SELECT COALESCE(ref, '-') || ' | ' || COALESCE(entity_id, '-') || ' | ' || "
                   "COALESCE(old_value, '-') || ' | ' || COALESCE(new_value, '-') || ' | ' || "
                   "COALESCE(reason, '-') || ' | ' || COALESCE(approved_by, '-') FROM pos_audit_log "
                   "WHERE action = '" +
                   std::string(action) + "' ORDER BY local_id DESC LIMIT 1")
            .value_or("<none>");
    }

    std::int64_t manager_ = 0;
    std::int64_t cashier_ = 0;
};

}  // namespace tavolin::day::testing
