/*
 * Seeds a database for tests that change existing orders and gives them helpers that turn queries
 * and results into plain values. SetUp runs the parent's setup first, because the inserts, the
 * logged-in cashier and the table build on it. A test usually takes a snapshot, tries a change
 * that must fail, and compares a second snapshot with the first.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/json.hpp"
#include "tests/core/pos/counter/counter_fixture.hpp"

namespace tavolin::counter::testing {

// A cashier logged in; one Çay takes 0.25 of the tea stock (10 on hand); account 7 on credit; table 5 free.
class CounterEditFixture : public CounterFixture {
protected:
    void SetUp() override {
        CounterFixture::SetUp();
        cashier = add_staff("Kasa");
        put("active_staff_id", std::to_string(cashier));
        sql("INSERT INTO stock_items (local_id, name, unit, qty_on_hand, updated_at) VALUES (1, 'Çay', 'kg', 10, 'x')");
        sql("INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at) VALUES (1, 1, 0.25, 'x')");
        sql("INSERT INTO ar_accounts (local_id, name, balance, created_at, updated_at, uid, deleted) "
            "VALUES (7, 'Ofis', 0, 'x', 'x', 'acc-7', 0)");
        add_table(5);
    }

    // A failed sale is recorded as a test failure and yields 0, so the caller runs on with an id
    // that should match no order.
    std::int64_t sold(const CreateOrderInput& in) {
        auto out = sell(in);
        EXPECT_TRUE(out) << out.error().full();
        return out ? out->order.local_id : 0;
    }
    std::int64_t table_order() {
        const auto id = add_order(bill, 20, 20);
        add_line(id, 1, 1, 20, 20);
        return id;
    }
    // A failed query, a missing row and a NULL all come back as "", so an expected "" cannot tell
    // them apart.
    std::string text(std::string_view q) {
        auto v = conn().query_value<std::string>(q);
        return v && *v ? **v : "";
    }
    // Unlike text(), a missing value fails the test here; the -1 merely lets the test run on.
    double number(std::string_view q) {
        auto v = conn().query_value<double>(q);
        EXPECT_TRUE(v && *v) << q;
        return v && *v ? **v : -1;
    }
    template <class T>
    static std::string err(const Result<T>& r) {
        return r ? std::string("ok") : r.error().full();
    }
    // The argument follows FROM, so it may carry WHERE, ORDER BY and LIMIT; text that does not
    // parse gives a null JSON value.
    nlohmann::json payload(std::string_view where) {
        auto parsed = json::parse_strict(text(std::string("SELECT payload_json FROM ") + std::string(where)));
        return parsed ? *parsed : nlohmann::json();
    }

    // What a refused or rolled-back change must leave alone.
    std::string snapshot() {
        // group_concat over no rows is NULL, and NULL joined with || makes the whole string NULL,
        // so each table listed that way needs a row. sync_queue is covered by its row count alone:
        // a rewritten row does not show.
        return text(
            "SELECT (SELECT group_concat(local_id || status || COALESCE(payment_method, '-') || subtotal || '/' || "
            "total || '/' || COALESCE(discount_type, '-') || '/' || COALESCE(updated_rev, 0) || '/' || "
            "COALESCE(converted_to_session_id, '-'), ',') FROM orders) || '|' || "
            "(SELECT group_concat(local_id || status || qty, ',') FROM order_items) || '|' || "
            "(SELECT COUNT(*) || ':' || COALESCE(SUM(delta), 0) FROM stock_movements) || '|' || "
            "(SELECT group_concat(qty_on_hand, ',') FROM stock_items) || '|' || "
            "(SELECT group_concat(balance, ',') FROM ar_accounts) || '|' || (SELECT COUNT(*) FROM ar_transactions) || "
            "'|' || (SELECT COUNT(*) FROM fiscal_events) || '|' || (SELECT COUNT(*) FROM sync_queue) || '|' || "
            "(SELECT group_concat(local_id || status, ',') FROM sessions) || '|' || "
            "(SELECT group_concat(id || COALESCE(status, '-'), ',') FROM tables)");
    }

    std::int64_t cashier = 0;
};

}  // namespace tavolin::counter::testing
