/*
 * Prepares the database state that refund tests start from and gives them short ways to build
 * refund requests, run them and read back the outcome. SetUp writes the rows and keeps their ids
 * in members, so a test can name the bill, the order or the beef without a query. Requests from
 * the static builders go through refund or refusal, and the query helpers then show what changed.
 * One fake clock dates both the seeded stock movement and the refund.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/orders/stock_deduction.hpp"
#include "core/pos/refunds/refund.hpp"
#include "core/runtime/clock.hpp"
#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::refunds::testing {

using store::testing::at;

// An open day, "Burger" (item 12, 20.00, 10 % VAT, 0.25 kg of beef each) and a closed table bill paid "nakit"
// whose one order O is 3 Burgers with the sale's stock movements, all written as plain rows.
class RefundsFixture : public orders::testing::OrdersFixture {
protected:
    void SetUp() override {
        OrdersFixture::SetUp();
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
        add_item(12, "Burger", 20, 10);
        sql("INSERT INTO stock_items (name, unit, qty_on_hand, updated_at) VALUES ('Köfte', 'kg', 10, 'x')");
        beef = conn().last_insert_rowid();
        // The recipe needs the row id saved just above. At 0.25 kg each, the 3 Burgers of the
        // order use 0.75 kg.
        sql("INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at) VALUES (12, ?1, 0.25, 'x')",
            beef);
        add_table(3);
        // The bill comes before the order because the order stores its id. Its 60 equals the
        // order's 3 x 20.
        bill = closed_bill(60, "nakit");
        order = table_order(bill, {{12, 3, 20}}, "ord-O");
    }

    struct Line {
        // With nullopt the order line keeps its name but stores a NULL menu_item_id.
        std::optional<std::int64_t> item;
        std::int64_t qty;
        double unit;
        std::optional<double> vat = 10;
        std::int64_t business = 1;
    };

    void add_item(std::int64_t id, std::string_view name, double price, std::optional<double> vat) {
        sql("INSERT INTO menu_items (id, name, price, vat_rate, uid) VALUES (?1, ?2, ?3, ?4, ?5)", id, name, price, vat,
            "item-" + std::to_string(id));
    }

    // One amount fills both total and subtotal, and closed_at is written whatever status is
    // passed. The bill names table 3, which SetUp adds first.
    std::int64_t closed_bill(double total, std::optional<std::string_view> method, double remote = 0,
                             double rounding = 0, std::string_view status = "closed") {
        sql("INSERT INTO sessions (table_id, table_no, status, opened_at, closed_at, total, subtotal, payment_method, "
            "remote_total, cash_rounding_diff) VALUES (3, '3', ?1, '2026-03-01T10:00:00+00:00', "
            "'2026-03-01T11:00:00+00:00', ?2, ?2, ?3, ?4, ?5)",
            status, total, method, remote, rounding);
        return conn().last_insert_rowid();
    }

    // An order of the lines with its sale's stock taken off; session 0 is a counter order.
    std::int64_t table_order(std::int64_t session, const std::vector<Line>& lines,
                             std::optional<std::string> uid = std::nullopt, std::string_view source = "pos",
                             std::optional<std::string_view> method = std::nullopt,
                             std::optional<std::string_view> pay_status = std::nullopt) {
        double total = 0;
        for (const auto& l : lines) total += l.qty * l.unit;
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, "
            "subtotal, total, created_at, uid, payment_method, payment_status, create_idem_key) VALUES (?1, 0, 1, "
            "'A-1', 'sent', ?2, ?3, ?3, '2026-03-01T10:05:00+00:00', ?4, ?5, ?6, ?7)",
            session, source, total, uid, method, pay_status,
            uid ? std::optional("order.create:" + *uid) : std::nullopt);
        // Read before the line inserts below, because each of them changes the connection's last
        // row id.
        const std::int64_t id = conn().last_insert_rowid();
        std::vector<orders::StockLine> sold;
        for (const auto& l : lines) {
            sql("INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, line_total, "
                "vat_rate, business_id) VALUES (?1, ?2, 'Burger', ?3, ?4, ?5, ?6, ?7)",
                id, l.item, l.qty, l.unit, l.qty * l.unit, l.vat, l.business);
            sold.push_back({l.item, l.qty});
        }
        // The stock movement is filed under the order's uid, so an order made without one leaves
        // the stock untouched.
        if (uid) {
            EXPECT_TRUE(orders::deduct_recipe_stock(conn(), *uid, sold, "sale", -1, clock.now()));
        }
        return id;
    }

    static RefundInput partial(std::int64_t order_id, std::vector<RefundLineInput> lines,
                               std::optional<std::string> disposition = std::nullopt) {
        RefundInput in;
        in.order_local_id = order_id;
        in.method = "nakit";
        in.reason = "soğuk";
        in.lines = std::move(lines);
        in.stock_disposition = std::move(disposition);
        return in;
    }
    // Sends no lines and sets the flag instead, keeping the method and reason that partial fills
    // in.
    static RefundInput full(std::int64_t order_id, std::optional<std::string> disposition = std::nullopt) {
        RefundInput in = partial(order_id, {}, std::move(disposition));
        in.full = true;
        return in;
    }
    static RefundLineInput burgers(std::int64_t qty, double amount, std::optional<std::int64_t> item = 12) {
        return {"Burger", qty, amount, item};
    }

    Result<RefundResult> refund(const RefundInput& in) { return refund_order(conn(), in, clock); }
    // Folds both outcomes into one string, so a single comparison checks for success or for the
    // exact error text.
    std::string refusal(const RefundInput& in) {
        auto r = refund(in);
        return r ? std::string("ok") : r.error().full();
    }

    // A query that yields no value gives -1, which COUNT cannot return, so it is not mistaken for
    // zero.
    std::int64_t count(std::string_view q) { return conn().query_value<std::int64_t>(q)->value_or(-1); }
    double real(std::string_view q) { return conn().query_value<double>(q)->value_or(-1); }
    // A failed query and a NULL value both read as "<null>".
    std::string text(std::string_view q) {
        auto v = conn().query_value<std::string>(q);
        return v && *v ? **v : std::string("<null>");
    }
    // What a refund writes anywhere, as one comparable row of counts.
    std::string footprint() {
        // In SQLite, joining text with NULL gives NULL, and group_concat over no accounts is NULL,
        // so COALESCE keeps the whole row from vanishing. With updated_at included, an account
        // rewritten at a later time shows up even if its balance is the same.
        return text(
            "SELECT (SELECT COUNT(*) FROM refunds) || ' ' || (SELECT COUNT(*) FROM ar_transactions) || ' ' || "
            "(SELECT COALESCE(group_concat(balance || '@' || updated_at), '') FROM ar_accounts) || ' ' || "
            "(SELECT COUNT(*) FROM stock_movements) || ' ' || (SELECT COUNT(*) FROM fiscal_events) || ' ' || "
            "(SELECT COUNT(*) FROM sync_queue)");
    }

    // Ninety minutes after the bill's closing time of 11:00, so a refund is dated later than the
    // sale.
    FakeClock clock{at("2026-03-01T12:30:00+00:00")};
    std::int64_t beef = 0;
    std::int64_t bill = 0;
    std::int64_t order = 0;
};

}  // namespace tavolin::refunds::testing
