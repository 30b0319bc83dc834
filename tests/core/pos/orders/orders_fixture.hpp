/*
 * Gives the order tests short helpers that insert tables, sessions, orders and lines through sql,
 * on the connection supplied by StoreFixture. Rows are built from the top down, since each helper
 * returns the id the next one takes: table, session, order, line.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::orders::testing {

// A database of the program's own shape with helpers that write bills, orders and lines as plain rows, so the
// readers and totals are tested against what the store holds rather than against the writers.
class OrdersFixture : public store::testing::StoreFixture {
protected:
    template <class... Args>
    void sql(std::string_view text, const Args&... args) {
        // Arguments are bound in order to ?1, ?2 and so on. A failed assertion leaves only this
        // function, so the calling helper or test runs on with the failure recorded.
        auto s = conn().execute(text, args...);
        ASSERT_TRUE(s) << s.error().full() << "\n" << text;
    }

    std::int64_t add_table(std::int64_t id, std::optional<std::string> server_status = std::nullopt) {
        sql("INSERT INTO tables (id, table_no, label, updated_at, server_status) VALUES (?1, ?2, 'Bahçe', "
            "'2026-03-01T09:00:00+00:00', ?3)",
            id, std::to_string(id), server_status);
        return id;
    }

    std::int64_t add_session(std::int64_t table_id, std::string_view opened_at = "2026-03-01T10:00:00+00:00",
                             std::string_view status = "open", std::optional<std::int64_t> server_id = std::nullopt) {
        sql("INSERT INTO sessions (table_id, table_no, status, opened_at, server_id) VALUES (?1, ?2, ?3, ?4, ?5)",
            table_id, std::to_string(table_id), status, opened_at, server_id);
        // The id has to be read before another insert on this connection replaces it.
        return conn().last_insert_rowid();
    }

    // Every order gets the same number and reference, so tests must tell orders apart by the
    // returned id.
    std::int64_t add_order(std::int64_t session_id, double subtotal, double total, std::string_view status = "sent") {
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, subtotal, "
            "total, created_at) VALUES (?1, 0, 1, 'A-1', ?2, ?3, ?4, '2026-03-01T10:05:00+00:00')",
            session_id, status, subtotal, total);
        return conn().last_insert_rowid();
    }

    // The line total is stored as given and not derived from quantity and price, so a test has to
    // pass matching values itself.
    std::int64_t add_line(std::int64_t order_id, std::optional<std::int64_t> menu_item_id, std::int64_t qty,
                          double unit_price, double line_total) {
        sql("INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, line_total) "
            "VALUES (?1, ?2, 'Çay', ?3, ?4, ?5)",
            order_id, menu_item_id, qty, unit_price, line_total);
        return conn().last_insert_rowid();
    }

    // Expects a row with a non-null value; otherwise the test fails and a default T is returned.
    template <class T>
    T value(std::string_view text, std::int64_t id) {
        auto v = conn().query_value<T>(text, id);
        EXPECT_TRUE(v && *v) << text;
        return v && *v ? **v : T{};
    }
};

}  // namespace tavolin::orders::testing
