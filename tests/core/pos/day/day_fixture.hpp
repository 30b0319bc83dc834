/*
 * Gives tests a store whose money rows are inserted by direct SQL, so amounts, stamps and states
 * can be chosen freely. The helpers check no business rule and write no queue rows; ids they refer
 * to, such as day, order or account 1, are fixed. A test sets up rows with them, runs the code
 * under test, and reads back through count and text.
 */
#pragma once

// A store with the rows the drawer reckoning reads, written the way the selling paths store them.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/core/pos/staff/staff_fixture.hpp"

namespace tavolin::day::testing {

// The defaults describe a counter order paid in cash. created_at has no useful default: left out,
// it is stored as an empty string and the order falls outside any time window.
struct CounterOrder {
    double total = 0;
    std::string method = "nakit";
    std::string created_at;
    std::optional<std::string> paid_at = std::nullopt;
    std::optional<double> cash_amount = std::nullopt;
    std::string status = "sent";
    std::string source = "pos";
    std::optional<std::string> payment_status = std::nullopt;
    std::optional<std::int64_t> queue_no = 1;  // none for a table order
};

class DayStore : public staff::testing::StaffFixture {
public:
    // The ASSERT leaves this helper, not the calling test, which runs on after a failed statement.
    template <class... Args>
    void sql(std::string_view text, const Args&... args) {
        auto s = conn().execute(text, args...);
        ASSERT_TRUE(s) << s.error().full() << "\n" << text;
    }
    // The outer layer of the result is a failed query, the inner one a missing row. Both are
    // recorded as failures and give -1, which no COUNT can return.
    std::int64_t count(std::string_view text) {
        auto v = conn().query_value<std::int64_t>(text);
        EXPECT_TRUE(v && *v) << (v ? "no row" : v.error().full());
        return v && *v ? **v : -1;
    }
    // A missing row and a NULL value both come back as nullopt without a failure, so a test cannot
    // tell them apart here; only a failed query is recorded.
    std::optional<std::string> text(std::string_view query) {
        auto v = conn().query_value<std::optional<std::string>>(query);
        EXPECT_TRUE(v) << (v ? "" : v.error().full());
        return v && *v ? **v : std::nullopt;
    }

    void order(const CounterOrder& o) {
        ++next_order_;
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, total, "
            "created_at, payment_method, cash_amount, paid_at, payment_status, queue_no) "
            "VALUES (0, 0, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
            next_order_, "R" + std::to_string(next_order_), o.status, o.source, o.total, o.created_at, o.method,
            o.cash_amount, o.paid_at, o.payment_status, o.queue_no);
    }
    // settled_day is the date part of the stamp: '2026-03-01T10:00:00+00:00' gives '2026-03-01'.
    void table_payment(std::string_view method, double amount, std::string_view created_at, double tip = 0) {
        sql("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day, tip_amount) "
            "VALUES (1, ?1, ?2, ?3, substr(?3, 1, 10), ?4)",
            method, amount, created_at, tip);
    }
    // Takes kuruş, unlike the other money helpers here, which take lira: 4550 is a refund of
    // 45.50.
    void refund(std::int64_t cents, std::string_view method, std::string_view created_at) {
        sql("INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope) "
            "VALUES (1, substr(?3, 1, 10), ?3, ?1, ?2, 'full')",
            cents, method, created_at);
    }
    void account_cash(double amount, std::string_view created_at, std::int64_t origin_local = 1,
                      std::string_view kind = "credit", std::string_view method = "nakit") {
        sql("INSERT INTO ar_transactions (account_local_id, kind, amount, method, created_at, origin_local) "
            "VALUES (1, ?1, ?2, ?3, ?4, ?5)",
            kind, amount, method, created_at, origin_local);
    }
    // Books to day 1 whatever day is open, so with a later day the stamp and the day id may
    // disagree.
    void movement(std::string_view kind, double amount, std::string_view created_at) {
        sql("INSERT INTO cash_movements (kind, amount, reason, day_session_id, created_at) "
            "VALUES (?1, ?2, 'test', 1, ?3)",
            kind, amount, created_at);
    }
    // Inserts the row alone, with z_no 1 and no check for a day already open. The id is that of
    // the connection's last insert, so it has to be read straight after it.
    std::int64_t open_day(std::string_view opened_at = "2026-03-01T08:00:00+00:00") {
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, ?1)", opened_at);
        return conn().last_insert_rowid();
    }
    void open_bill() { sql("INSERT INTO sessions (table_id, table_no, opened_at) VALUES (1, '1', ?1)", kT0); }

    static constexpr std::string_view kT0 = "2026-03-01T09:00:00+00:00";

    // Days, bills and staff stay, so a test can run several money cases against one open day. The
    // order counter runs on, which keeps references unique.
    void clear_money_rows() {
        for (auto table : {"orders", "session_payments", "refunds", "ar_transactions", "cash_movements"}) {
            sql(std::string("DELETE FROM ") + table);
        }
    }

    std::int64_t next_order_ = 0;
};

}  // namespace tavolin::day::testing
