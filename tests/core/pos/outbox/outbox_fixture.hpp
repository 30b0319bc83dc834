#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/open.hpp"
#include "tests/core/pos/store/store_test_support.hpp"

namespace tavolin::outbox::testing {

using store::Connection;
using store::testing::TempDir;

// Fixed instants, so that "the later time" is a fact of the test and not of the machine.
inline SysTime at(int seconds) {
    return SysTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1)) + std::chrono::seconds(seconds);
}
inline std::string text_at(int seconds) { return format_rfc3339(at(seconds)); }

// A database made by the program's own open sequence, with the outbox's additions.
class OutboxDb : public ::testing::Test {
public:
    void SetUp() override {
        auto opened = store::open_pos_db(dir / store::kPosDbFileName);
        ASSERT_TRUE(opened) << fmt::format("{:#}", opened.error());
        handle.emplace(std::move(*opened));
        auto ensured = handle->with_unit([](Connection& c) { return outbox::ensure_outbox_columns(c); });
        ASSERT_TRUE(ensured) << fmt::format("{:#}", ensured.error());
    }

    Connection& conn() { return guard_conn(); }

    // The whole row by its key; fails the test when it is missing.
    std::optional<outbox::OutboxRow> row_by_key(std::string_view key) {
        auto id = conn().query_value<std::int64_t>("SELECT id FROM sync_queue WHERE idempotency_key = ?1", key);
        if (!id || !*id) return std::nullopt;
        auto row = outbox::outbox_row(conn(), **id);
        if (!row) {
            ADD_FAILURE() << row.error().full();
            return std::nullopt;
        }
        return *row;
    }

    std::int64_t count(std::string_view sql) {
        auto n = conn().query_value<std::int64_t>(sql);
        if (!n) {
            ADD_FAILURE() << n.error().full() << "\n" << sql;
            return -1;
        }
        return n->value_or(-1);
    }

    // The first column of the first row as text; "<no row>" when there is none.
    std::string text(std::string_view sql) {
        auto v = conn().query_value<std::string>(sql);
        EXPECT_TRUE(v) << v.error().full() << "\n" << sql;
        return v && *v ? **v : "<no row>";
    }
    // A meta value; "<none>" when the key is missing.
    std::string meta_or_none(std::string_view key) { return store::meta_get(conn(), key).value_or("<none>"); }
    std::int64_t unsent() { return count("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL"); }

    void enqueue(std::string_view operation, std::string_view key, std::int64_t entity = 1,
                 std::string_view payload = "{}", int seconds = 0) {
        auto s = outbox::outbox_enqueue(conn(), "order", entity, operation, payload, key, at(seconds));
        ASSERT_TRUE(s) << s.error().full();
    }

    void exec(std::string_view sql) {
        auto s = conn().exec(sql);
        ASSERT_TRUE(s) << s.error().full() << "\n" << sql;
    }

    void set_meta(std::string_view key, std::string_view value) {
        auto s = store::meta_set(conn(), key, value);
        ASSERT_TRUE(s) << s.error().full();
    }

    TempDir dir;
    std::optional<store::StoreHandle> handle;

private:
    // Tests run on one thread and never hold the store lock across calls, so the connection is used directly.
    Connection& guard_conn() {
        return handle->with_unit([](Connection& c) -> Connection& { return c; });
    }
};

}  // namespace tavolin::outbox::testing
