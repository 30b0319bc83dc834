/*
 * Sets up the state the bill tests start from, and wraps add_order so that a test can send lines
 * to that bill in one call. A test usually builds lines with line, wraps them with order_of,
 * passes the input to send or refusal, and checks the rows with count. The helpers share the
 * connection, the open bill's id and a fixed clock, so SetUp has to run before order_of can name a
 * real bill.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/bills/add_order.hpp"
#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::bills::testing {

// A database of the program's own shape with a table, its open bill and an open day, and the rows the order
// checks read written as plain SQL.
class BillsFixture : public orders::testing::OrdersFixture {
protected:
    void SetUp() override {
        OrdersFixture::SetUp();
        // Table 3 is added before the session that refers to it, and bill keeps the id that
        // add_session returns.
        add_table(3);
        bill = add_session(3);
        open_day("2026-03-01T06:00:00+00:00");
    }

    void open_day(std::string_view opened_at) {
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, ?1)", opened_at);
    }

    void add_menu_item(std::int64_t id, std::string_view name, double price) {
        sql("INSERT INTO menu_items (id, name, price, uid) VALUES (?1, ?2, ?3, ?4)", id, name, price,
            "uid-item-" + std::to_string(id));
    }

    std::int64_t add_staff(std::string_view name, std::string_view role = "kasiyer") {
        sql("INSERT INTO staff (name, pin_hash, role, created_at) VALUES (?1, 'x', ?2, '2026-01-01T00:00:00+00:00')",
            name, role);
        return conn().last_insert_rowid();
    }

    static NewOrderItemInput line(std::optional<std::int64_t> menu_item_id, std::string name, std::int64_t qty,
                                  double unit_price) {
        NewOrderItemInput l;
        l.menu_item_id = menu_item_id;
        l.name = std::move(name);
        l.qty = qty;
        l.unit_price = unit_price;
        return l;
    }

    SendOrderInput order_of(std::vector<NewOrderItemInput> items) const {
        SendOrderInput in;
        in.session_id = bill;
        in.items = std::move(items);
        return in;
    }

    // add_order in a transaction of its own, committed on success and rolled back on failure, as the commands do.
    Result<AddOrderOutcome> send(const SendOrderInput& input, const std::optional<std::string>& request_id = {}) {
        // Immediate takes SQLite's write lock at the start instead of at the first write, so a
        // lock conflict shows up here, before add_order has read anything.
        auto tx = store::Transaction::begin(conn(), store::Transaction::Mode::Immediate);
        if (!tx) return fail(std::move(tx.error()));
        auto out = bills::add_order(conn(), input, request_id, now);
        // Leaving without a commit lets tx undo the writes as it goes out of scope.
        if (!out) return out;
        if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
        return out;
    }

    std::string refusal(const SendOrderInput& input, const std::optional<std::string>& request_id = {}) {
        auto out = send(input, request_id);
        return out ? std::string("ok") : out.error().full();
    }

    std::int64_t count(std::string_view sql_text) {
        auto v = conn().query_value<std::int64_t>(sql_text);
        EXPECT_TRUE(v && *v) << sql_text;
        // No COUNT(*) can be -1, so a failed query cannot pass for a real count.
        return v && *v ? **v : -1;
    }

    std::int64_t bill = 0;
    // Falls on the day opened at 06:00, and being fixed it keeps stored times the same from run to
    // run.
    SysTime now = store::testing::at("2026-03-01T10:30:00Z");
};

}  // namespace tavolin::bills::testing
