/*
 * Test base that writes orders and their lines straight into the store with SQL and reads them
 * back as the records and views the document builders take. A test inserts an order, hangs lines
 * on the id it gets back, then reads the order or the whole bill. Totals are stored as the test
 * gives them and not worked out from the lines, so a test that cares about sums has to keep them
 * consistent itself.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/orders/records.hpp"
#include "core/pos/orders/session_view.hpp"
#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::documents::testing {

// Orders and lines written as plain rows. The documents lock the store themselves, so store() lets go of the
// fixture's own hold on the connection first.
class DocumentsFixture : public orders::testing::OrdersFixture {
protected:
    const store::StoreHandle& store() {
        guard_.reset();
        return *handle_;
    }

    // Tests fill this with designated initializers, which must follow the declaration order, so
    // moving a field breaks the callers. A session of 0 stands for an order that belongs to no
    // bill.
    struct OrderRow {
        std::int64_t session = 0;
        std::string status = "sent";
        std::string source = "counter";
        double subtotal = 0;
        double total = 0;
        double discount = 0;
        std::optional<std::string> campaign = std::nullopt;
        std::optional<std::int64_t> queue_no = std::nullopt;
        std::optional<std::string> customer_note = std::nullopt;
        std::optional<std::string> delivery_json = std::nullopt;
    };
    // The placeholders are bound by position, so a new column has to be added to the list, the
    // values and the arguments together. The order number, reference and creation time are the
    // same for all rows; tell orders apart by the returned id.
    std::int64_t order(const OrderRow& o) {
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, "
            "subtotal, total, discount_applied, campaign_name, queue_no, customer_note, delivery_json, created_at, "
            "customer_name, payment_method) VALUES (?1, 0, 7, 'POS-0007', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
            "'2026-03-01T10:05:00+00:00', 'Ayşe', 'nakit')",
            o.session, o.status, o.source, o.subtotal, o.total, o.discount, o.campaign, o.queue_no, o.customer_note,
            o.delivery_json);
        return conn().last_insert_rowid();
    }

    struct LineRow {
        std::string name = "Çay";
        std::int64_t qty = 1;
        double total = 0;
        std::optional<double> rate = 10;
        std::string station = "kitchen";
        std::string status = "sent";
        std::int64_t business = 1;
        std::optional<std::string> allergens = std::nullopt;
        std::int64_t campaign_cents = 0;
    };
    std::int64_t line(std::int64_t order_id, const LineRow& l) {
        // The unit price is derived from the line total: 380 for a quantity of 2 stores 190. A
        // quantity of 0 stores 0 instead of dividing by zero.
        sql("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total, vat_rate, station, "
            "status, business_id, allergens, campaign_discount_cents) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
            order_id, l.name, l.qty, l.qty > 0 ? l.total / static_cast<double>(l.qty) : 0.0, l.total, l.rate, l.station,
            l.status, l.business, l.allergens, l.campaign_cents);
        return conn().last_insert_rowid();
    }

    // A failed read marks the test as failed but hands back an empty record, so the caller goes on
    // without dereferencing an error.
    orders::OrderRecord read_order(std::int64_t id) {
        auto o = orders::order_by_id(conn(), id);
        EXPECT_TRUE(o) << o.error().full();
        return o ? *o : orders::OrderRecord{};
    }
    orders::SessionView read_bill(std::int64_t id) {
        auto v = orders::session_view(conn(), id);
        EXPECT_TRUE(v) << v.error().full();
        return v ? *v : orders::SessionView{};
    }
};

}  // namespace tavolin::documents::testing
