#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/clock.hpp"
#include "core/util/json.hpp"
#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::closing::testing {

// Bills written as plain rows on a day that is open, with no staff (PIN mode off) unless a test adds some, and a
// clock that moves only when the test moves it.
class ClosingFixture : public orders::testing::OrdersFixture {
protected:
    void SetUp() override {
        OrdersFixture::SetUp();
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
    }

    // A bill on its own table with one order of one line worth `amount`.
    std::int64_t bill(double amount, std::int64_t qty = 1) {
        const std::int64_t table = add_table(++tables_);
        const std::int64_t session = add_session(table);
        const std::int64_t order = add_order(session, amount, amount);
        last_line_ = add_line(order, std::nullopt, qty, amount / static_cast<double>(qty), amount);
        return session;
    }
    std::int64_t table_of(std::int64_t session) {
        return value<std::int64_t>("SELECT table_id FROM sessions WHERE local_id = ?1", session);
    }
    void pay_earlier(std::int64_t session, std::string_view method, double amount) {
        sql("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) "
            "VALUES (?1, ?2, ?3, '2026-03-01T09:00:00+00:00', '2026-03-01')",
            session, method, amount);
    }
    void set_online_paid(std::int64_t session, double amount) {
        sql("UPDATE tables SET online_paid = ?1 WHERE id = ?2", amount, table_of(session));
    }
    void lock_table(std::int64_t session, std::optional<std::string> since) {
        sql("UPDATE tables SET payment_lock = 1, payment_lock_since = ?1 WHERE id = ?2", since, table_of(session));
    }
    std::int64_t count(std::string_view q, std::int64_t id) {
        auto v = conn().query_value<std::int64_t>(q, id);
        EXPECT_TRUE(v) << q;
        return v && *v ? **v : -1;
    }
    // The bill's payment rows as "method amount tip" lines, in id order.
    std::string rows(std::int64_t session) {
        auto stmt = conn().prepare(
            "SELECT method, printf('%.2f', amount), printf('%.2f', tip_amount) FROM session_payments "
            "WHERE session_local_id = ?1 ORDER BY id");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind(1, session));
        std::string out;
        while (*stmt->step()) {
            out +=
                *stmt->get<std::string>(0) + " " + *stmt->get<std::string>(1) + " " + *stmt->get<std::string>(2) + ";";
        }
        return out;
    }
    json::Json fiscal_body(std::int64_t n = 1) {
        auto text = conn().query_value<std::string>(
            "SELECT payload_json FROM fiscal_events ORDER BY id LIMIT 1 OFFSET ?1", n - 1);
        if (!text || !*text) return nullptr;
        return json::Json::parse(**text);
    }
    std::int64_t account(std::optional<double> limit, double balance = 0) {
        sql("INSERT INTO ar_accounts (name, balance, created_at, updated_at, uid, credit_limit) "
            "VALUES ('Ayşe', ?1, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', ?2, ?3)",
            balance, "acct-" + std::to_string(++accounts_), limit);
        return conn().last_insert_rowid();
    }
    // A cashier (not a manager) logged in: PIN mode on, approvals need a manager's PIN.
    void cashier_logged_in() {
        sql("INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES "
            "(1, 'Can', 'h', 'kasiyer', 1, 'x'), (2, 'Ayşe', 'h', 'yonetici', 1, 'x')");
        put("active_staff_id", "1");
    }

    FakeClock clock_{store::testing::at("2026-03-01T10:00:00Z")};
    std::int64_t tables_ = 0;
    std::int64_t accounts_ = 0;
    std::int64_t last_line_ = 0;
};

}  // namespace tavolin::closing::testing
