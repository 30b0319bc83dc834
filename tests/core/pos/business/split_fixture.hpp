/*
 * Writes orders, lines, bills and refunds directly with SQL, so that tests of the business reports
 * control each amount and time themselves. An order and its lines are separate writes: the order's
 * subtotal is not worked out from its lines, and a test may let them differ on purpose. Lines,
 * refunds and table orders refer to their parent by the id the test chose. Sale amounts are in
 * lira, while costs, campaign discounts and refunds are in kuruş.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::business::testing {

// The window of one UTC day, and a time in it and the day before.
namespace sales_times {
inline const std::string kFrom = "2026-03-01T00:00:00+00:00";
// Optional because reports accept a window without an end. A sale stamped exactly at this second
// still counts in the breakdown.
inline const std::optional<std::string> kTo = "2026-03-01T23:59:59+00:00";
inline const std::string kToday = "2026-03-01T10:00:00+00:00";
inline const std::string kYesterday = "2026-02-28T10:00:00+00:00";
}  // namespace sales_times

// Orders, lines, bills and refunds written straight into a real store file, in the store's own stamp form.
class SalesFixture : public store::testing::StoreFixture {
protected:
    // Accepts several statements separated by semicolons. The text is printed on failure, since
    // callers often build it with format.
    void sql(std::string_view text) {
        auto s = conn().exec(text);
        ASSERT_TRUE(s) << s.error().full() << "\n" << text;
    }
    // REPLACE lets a test redefine a business id that already exists. The id also serves as the
    // sort order.
    void business(std::int64_t id, std::string_view name, std::string_view code, bool active = true) {
        auto s = conn().execute(
            "INSERT OR REPLACE INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at) "
            "VALUES (?1, ?2, ?3, '#112233', ?4, ?1, '2026-01-01T00:00:00+00:00')",
            id, name, code, active);
        ASSERT_TRUE(s) << s.error().full();
    }

    // The defaults describe a plain counter sale that counts as turnover; a test names only the
    // fields that make its case different.
    struct Counter {
        std::int64_t id = 0;
        std::string created_at;
        double subtotal = 0;
        double discount = 0;
        // When set, the breakdown counts the sale at this time instead of created_at.
        std::optional<std::string> paid_at = std::nullopt;
        std::optional<std::string> payment_status = std::nullopt;
        std::string status = "sent";
        std::string source = "counter";
        std::optional<std::int64_t> staff = std::nullopt;
        std::optional<std::string> payment_method = std::nullopt;
    };
    // The total is computed in the statement: a subtotal of 100 with a discount of 10 stores 90.
    // Session 0 means no bill. No payment amounts are written.
    void counter(const Counter& o) {
        auto s = conn().execute(
            "INSERT INTO orders (local_id, session_local_id, table_id, local_order_no, local_order_ref, status, "
            "source, subtotal, total, created_at, queue_no, discount_applied, paid_at, payment_status, staff_id, "
            "payment_method) VALUES (?1, 0, 0, ?1, 'R', ?2, ?3, ?4, ?4 - ?5, ?6, ?1, ?5, ?7, ?8, ?9, ?10)",
            o.id, o.status, o.source, o.subtotal, o.discount, o.created_at, o.paid_at, o.payment_status, o.staff,
            o.payment_method);
        ASSERT_TRUE(s) << s.error().full();
    }

    // A bill and one order on it.
    void bill(std::int64_t session, std::string_view status, std::optional<std::string> closed_at) {
        // The opening time is fixed, so only the status and closing time tell bills apart. Pass
        // nullopt for a bill that is still open.
        auto s = conn().execute(
            "INSERT INTO sessions (local_id, table_id, table_no, status, opened_at, closed_at) "
            "VALUES (?1, 1, '1', ?2, '2026-03-01T06:00:00+00:00', ?3)",
            session, status, closed_at);
        ASSERT_TRUE(s) << s.error().full();
    }
    // Status and source are not given, so the table's own defaults apply.
    void table_order(std::int64_t id, std::int64_t session, std::string_view created_at, double subtotal,
                     double discount = 0) {
        auto s = conn().execute(
            "INSERT INTO orders (local_id, session_local_id, table_id, local_order_no, local_order_ref, subtotal, "
            "total, created_at, discount_applied) VALUES (?1, ?2, 1, ?1, 'R', ?3, ?3 - ?5, ?4, ?5)",
            id, session, subtotal, created_at, discount);
        ASSERT_TRUE(s) << s.error().full();
    }

    struct Line {
        std::int64_t order = 0;
        std::int64_t business = 1;
        double total = 0;
        // Partial refunds find the business of a refunded line through this id.
        std::optional<std::int64_t> item = std::nullopt;
        std::int64_t qty = 1;
        // With 0 the breakdown treats the cost as unknown and adds qty to its unknown cost count.
        std::int64_t cost_cents = 0;
        std::int64_t campaign_cents = 0;
        std::string status = "pending";
        std::string name = "x";
        std::optional<std::string> pay_method = std::nullopt;
    };
    // Unit price and line total both receive total, whatever qty is: 2 pieces with a total of 60
    // store 60 twice.
    void line(const Line& l) {
        auto s = conn().execute(
            "INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, line_total, "
            "status, business_id, cost_cents, campaign_discount_cents, pay_method) "
            "VALUES (?1, ?2, ?9, ?3, ?4, ?4, ?5, ?6, ?7, ?8, ?10)",
            l.order, l.item, l.qty, l.total, l.status, l.business, l.cost_cents, l.campaign_cents, l.name,
            l.pay_method);
        ASSERT_TRUE(s) << s.error().full();
    }

    // The day is the first ten characters of created_at, so it is the UTC date. lines_json matters
    // for the "partial" scope, and unusable lines there make the split fall back to the order's
    // line weights.
    void refund(std::int64_t id, std::int64_t order, std::string_view created_at, std::int64_t cents,
                std::string_view scope = "full", std::string_view lines_json = "[]") {
        auto s = conn().execute(
            "INSERT INTO refunds (local_id, order_local_id, day, created_at, amount_cents, method, scope, lines_json) "
            "VALUES (?1, ?2, substr(?3, 1, 10), ?3, ?4, 'nakit', ?5, ?6)",
            id, order, created_at, cents, scope, lines_json);
        ASSERT_TRUE(s) << s.error().full();
    }
};

}  // namespace tavolin::business::testing
