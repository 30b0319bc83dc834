/*
 * Supplies the fixture on which the product report tests build their data. SetUp adds the
 * businesses and categories, and the helpers then insert menu items, bills, payments, orders and
 * lines with plain SQL. The ids tie the rows together: order() returns the one line() takes, and
 * bill() the one for payment() or an order's session. Fields a test does not name keep their
 * defaults, so a test spells out only what matters to it.
 */
#pragma once

// Orders, lines, bills and payments written as plain rows for the product reports, with two businesses, two
// categories and a small menu with a box menu among it.
#include <cstdint>
#include <optional>
#include <string>

#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::reports::testing {

// Filled with designated initializers, which must follow the declaration order, so moving a field
// breaks callers that name several.
struct OrderRow {
    std::int64_t session = 0;
    std::optional<std::string> day = std::nullopt;
    std::optional<std::int64_t> queue_no = std::nullopt;
    std::optional<std::string> method = std::nullopt;
    std::optional<std::string> payment_status = std::nullopt;
    std::string source = "pos";
    std::string status = "sent";
    std::string created_at = "2026-03-01T10:00:00+00:00";
};

// total is in currency units while cost_cents is in cents, and both are for the whole line, not
// for one piece.
struct LineRow {
    std::optional<std::int64_t> item;
    std::string name;
    std::int64_t qty = 1;
    double total = 0;
    std::int64_t business = 1;
    std::optional<std::string> pay_method = std::nullopt;
    std::string modifiers = "[]";
    std::string status = "pending";
    std::int64_t cost_cents = 0;
};

class ReportWorld : public orders::testing::OrdersFixture {
protected:
    // The fixture's own SetUp has to come first: the UPDATE expects business 1 to exist already. A
    // derived test that overrides SetUp must call this one.
    void SetUp() override {
        OrdersFixture::SetUp();
        sql("UPDATE businesses SET name = 'Mutfak', short_code = 'MT' WHERE id = 1");
        sql("INSERT INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at) "
            "VALUES (2, 'Bar', 'BR', '#000000', 1, 1, 'x')");
        sql("INSERT INTO menu_categories (id, name) VALUES (1, 'Sıcak'), (2, 'İçecek')");
    }

    // An item that a box menu should hand out needs a uid, because companions refer to items by
    // uid and not by id.
    void item(std::int64_t id, const char* name, std::optional<std::int64_t> category, std::int64_t business = 1,
              std::optional<std::string> uid = std::nullopt, bool box = false,
              std::optional<std::string> companions = std::nullopt) {
        sql("INSERT INTO menu_items (id, name, price, category_id, business_id, uid, is_box_menu, companions_json) "
            "VALUES (?1, ?2, 0, ?3, ?4, ?5, ?6, ?7)",
            id, name, category, business, uid, box ? 1 : 0, companions);
    }

    std::int64_t bill(const char* status = "closed") {
        sql("INSERT INTO sessions (table_id, table_no, status, opened_at) VALUES (3, '3', ?1, 'x')", status);
        return conn().last_insert_rowid();
    }

    void payment(std::int64_t session, const char* day) {
        sql("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) "
            "VALUES (?1, 'nakit', 1, 'x', ?2)",
            session, day);
    }

    std::int64_t order(const OrderRow& o) {
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, day, "
            "queue_no, payment_method, payment_status, created_at) VALUES (?1, 0, 1, 'R', ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            o.session, o.status, o.source, o.day, o.queue_no, o.method, o.payment_status, o.created_at);
        // Read straight after the insert, since the next insert on this connection replaces it.
        return conn().last_insert_rowid();
    }

    // unit_price is written as 0, so a unit price in a report can only come from the total and the
    // quantity.
    void line(std::int64_t order_id, const LineRow& l) {
        sql("INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, line_total, "
            "business_id, pay_method, modifiers_json, status, cost_cents) "
            "VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6, ?7, ?8, ?9, ?10)",
            order_id, l.item, l.name, l.qty, l.total, l.business, l.pay_method, l.modifiers, l.status, l.cost_cents);
    }
};

}  // namespace tavolin::reports::testing
