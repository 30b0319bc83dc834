#pragma once

// A day store with a cashier logged in and a manager, and the close, carry-over and reopen run as the commands
// run them: with the connection lock released.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/pos/day/carry_and_reopen.hpp"
#include "core/pos/day/day_close.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "tests/core/pos/day/day_fixture.hpp"

namespace tavolin::day::testing {

using store::testing::at;

// The fixture's clock stands at 10:00Z; the day opened at 08:00Z with a float of 100.00.
inline const std::string kSale = "2026-03-01T09:30:00+00:00";

class DayClose : public DayStore {
protected:
    void SetUp() override {
        DayStore::SetUp();
        auto columns = outbox::ensure_outbox_columns(conn());
        ASSERT_TRUE(columns) << columns.error().full();
        cashier_ = add("Ayşe", "kasiyer", "1111");
        manager_ = add("Mehmet", "yonetici", "9999");
        log_in(cashier_, at("2026-03-01T07:00:00Z"));
    }
    std::int64_t open_with_float(std::int64_t float_cents = 10000) {
        sql("INSERT INTO day_sessions (z_no, opened_at, opening_float_cents, note) "
            "VALUES ((SELECT COALESCE(MAX(z_no), 0) + 1 FROM day_sessions), '2026-03-01T08:00:00+00:00', ?1, 'açılış')",
            float_cents);
        return conn().last_insert_rowid();
    }
    Result<store::DaySession> close(const DayCloseInput& in) {
        release();
        return close_day(*handle_, in, clock_);
    }
    Result<store::DaySession> carry(const CarryCloseInput& in) {
        release();
        return close_day_carry(*handle_, in, clock_);
    }
    Result<store::DaySession> reopen(const ReopenInput& in) {
        release();
        return reopen_day(*handle_, in, clock_);
    }
    // closed, counted, expected, over-short, reason, approver ("M" for the manager), denominations, card, meal card.
    std::string last_day() {
        auto row = text(
            "SELECT (closed_at IS NOT NULL) || ',' || COALESCE(counted_cash_cents, '-') || ',' || "
            "COALESCE(expected_cash_cents, '-') || ',' || COALESCE(over_short_cents, '-') || ',' || "
            "COALESCE(variance_reason, '-') || ',' || COALESCE(variance_approved_by, '-') || ',' || "
            "COALESCE(denominations_json, '-') || ',' || COALESCE(counted_card_cents, '-') || ',' || "
            "COALESCE(counted_meal_card_cents, '-') FROM day_sessions ORDER BY id DESC LIMIT 1");
        std::string out = row.value_or("<none>");
        const std::string id = "," + std::to_string(manager_) + ",";
        if (auto p = out.find(id); p != std::string::npos) out.replace(p, id.size(), ",M,");
        return out;
    }
    void reset_days() {
        for (auto t : {"day_sessions", "sync_queue", "fiscal_events", "pos_audit_log", "shifts", "sessions"}) {
            sql(std::string("DELETE FROM ") + t);
        }
        clear_money_rows();
        sql("DELETE FROM sqlite_sequence WHERE name = 'day_sessions'");
        sql("UPDATE staff SET can_close_day = NULL");
        put("cash_variance_threshold", "0");
        log_in(cashier_, at("2026-03-01T07:00:00Z"));
    }

    std::int64_t cashier_ = 0;
    std::int64_t manager_ = 0;
};

}  // namespace tavolin::day::testing
