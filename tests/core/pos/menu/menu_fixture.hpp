#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/outbox/outbox.hpp"
#include "tests/core/pos/staff/staff_fixture.hpp"

namespace tavolin::menu::testing {

// A database of the program's own shape, with helpers for menu rows the cloud would have written and for reading
// back what the device queued.
class MenuFixture : public staff::testing::StaffFixture {
protected:
    // A failed assertion here leaves only this helper; the calling test carries on with the
    // failure recorded.
    void sql(std::string_view text) {
        auto s = conn().exec(text);
        ASSERT_TRUE(s) << s.error().full() << "\n" << text;
    }
    template <class T, class... Args>
    std::optional<T> value(std::string_view text, const Args&... args) {
        auto v = conn().query_value<T>(text, args...);
        EXPECT_TRUE(v) << v.error().full() << "\n" << text;
        return v ? *v : std::nullopt;
    }
    // A failed or empty query gives -1, which no COUNT can return.
    std::int64_t count(std::string_view text) { return value<std::int64_t>(text).value_or(-1); }
    // The query must use ?1 for the id.
    std::string text(std::string_view query, std::int64_t id) {
        return value<std::string>(query, id).value_or("<none>");
    }

    // The unsent menu.upsert rows of one entity, oldest first.
    std::vector<outbox::OutboxRow> queued(std::string_view kind, std::int64_t id) {
        std::vector<outbox::OutboxRow> out;
        // There is no condition on synced_at, so a row marked as sent is returned beside its
        // successor.
        auto stmt = conn().prepare(
            "SELECT id FROM sync_queue WHERE entity_type = ?1 AND entity_local_id = ?2 AND operation = 'menu.upsert' "
            "ORDER BY id");
        EXPECT_TRUE(stmt);
        if (!stmt) return out;
        EXPECT_TRUE(stmt->bind_all(kind, id));
        // Collects the ids before loading the rows, so the statement has been stepped to its end
        // when outbox_row runs its own query.
        std::vector<std::int64_t> ids;
        while (stmt->step().value_or(false)) ids.push_back(stmt->get<std::int64_t>(0).value_or(0));
        for (auto row_id : ids) {
            auto row = outbox::outbox_row(conn(), row_id);
            EXPECT_TRUE(row && *row);
            if (row && *row) out.push_back(**row);
        }
        return out;
    }
    std::int64_t outbox_rows() { return count("SELECT COUNT(*) FROM sync_queue"); }

    // An existing business with this id is replaced. The id also serves as sort_order.
    void add_business(std::int64_t id, bool active) {
        auto s = conn().execute(
            "INSERT OR REPLACE INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at) "
            "VALUES (?1, 'İşletme', 'B', '#000000', ?2, ?1, '2026-01-01T00:00:00+00:00')",
            id, active);
        ASSERT_TRUE(s) << s.error().full();
    }

    // A fixed instant, so stored times can be compared as text: "2026-03-01T10:00:00+00:00".
    SysTime now_ = store::testing::at("2026-03-01T10:00:00Z");
};

}  // namespace tavolin::menu::testing
