/*
 * Writes bills straight into the sessions table, one row per call and all on table 1, so that a
 * test can set each column the tip queries read. The defaults describe a closed bill settled on
 * 2026-03-01, and a test names just the fields it varies.
 */
#pragma once

// Closed and open bills with tips, for the tip report, the pool and its application.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tests/core/pos/staff/staff_fixture.hpp"

namespace tavolin::reports::testing {

struct Bill {
    double tip = 0;
    double total = 0;
    std::optional<std::int64_t> closed_by = std::nullopt;
    std::optional<std::string> settled_day = "2026-03-01";
    std::string closed_at = "2026-03-01T10:00:00+00:00";
    std::string status = "closed";
};

class TipFixture : public staff::testing::StaffFixture {
protected:
    std::int64_t bill(const Bill& b) {
        auto s = conn().execute(
            "INSERT INTO sessions (table_id, table_no, status, opened_at, total, tip, closed_by_staff_id, settled_day, "
            "closed_at) VALUES (1, '1', ?1, '2026-03-01T08:00:00+00:00', ?2, ?3, ?4, ?5, ?6)",
            b.status, b.total, b.tip, b.closed_by, b.settled_day, b.closed_at);
        EXPECT_TRUE(s) << s.error().full();
        return conn().last_insert_rowid();
    }
    // A failed query and one without a value both give -1, so neither can pass for a count of 0.
    std::int64_t count(std::string_view sql) {
        auto v = conn().query_value<std::int64_t>(sql);
        return v && *v ? **v : -1;
    }
};

}  // namespace tavolin::reports::testing
