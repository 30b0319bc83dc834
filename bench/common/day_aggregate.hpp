#pragma once

// The floor of what a business day's report reads: the day's orders, lines, bill payments, refunds, drawer
// movements and closed bills summed in a few plain set-based queries (by payment method, by product with its VAT
// rate and business, by method), prepared once and stepped to the last row. The day report, the Z and the day
// close read these rows and build these sums; each also does more, so each must come out slower than this.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::bench {

class DayAggregateQueries {
public:
    // The day from `opened_at` up to `closed_at`, or to now when it is open.
    DayAggregateQueries(store::Connection& c, const std::string& opened_at, const std::optional<std::string>& closed_at)
        : opened_at_(opened_at), closed_at_(closed_at.value_or("~")) {
        static constexpr const char* kQueries[] = {
            "SELECT payment_method, source, status, COUNT(*), SUM(subtotal), SUM(total), "
            "SUM(COALESCE(discount_applied, 0)), SUM(COALESCE(cash_amount, 0)), SUM(COALESCE(card_amount, 0)) "
            "FROM orders WHERE created_at >= ?1 AND created_at < ?2 GROUP BY payment_method, source, status",
            "SELECT oi.name_snapshot, oi.vat_rate, oi.business_id, SUM(oi.qty), SUM(oi.line_total) FROM orders o "
            "JOIN order_items oi ON oi.order_local_id = o.local_id WHERE o.created_at >= ?1 AND o.created_at < ?2 "
            "AND o.status != 'void' AND oi.status != 'void' GROUP BY oi.name_snapshot, oi.vat_rate, oi.business_id",
            "SELECT method, COUNT(*), SUM(amount), SUM(tip_amount) FROM session_payments WHERE created_at >= ?1 AND "
            "created_at < ?2 GROUP BY method",
            "SELECT method, scope, COUNT(*), SUM(amount_cents) FROM refunds WHERE created_at >= ?1 AND created_at < ?2 "
            "GROUP BY method, scope",
            "SELECT kind, SUM(amount) FROM cash_movements WHERE created_at >= ?1 AND created_at < ?2 GROUP BY kind",
            "SELECT COUNT(*), SUM(COALESCE(service_charge, 0)), SUM(total) FROM sessions WHERE status = 'closed' AND "
            "closed_at >= ?1 AND closed_at < ?2",
        };
        for (const char* sql : kQueries) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(c.raw(), sql, -1, &st, nullptr) != SQLITE_OK) {
                error_ = sqlite3_errmsg(c.raw());
                sqlite3_finalize(st);
                return;
            }
            sqlite3_bind_text(st, 1, opened_at_.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 2, closed_at_.c_str(), -1, SQLITE_STATIC);
            statements_.push_back(st);
        }
    }
    ~DayAggregateQueries() {
        for (sqlite3_stmt* st : statements_) sqlite3_finalize(st);
    }
    DayAggregateQueries(const DayAggregateQueries&) = delete;
    DayAggregateQueries& operator=(const DayAggregateQueries&) = delete;

    // Every query once, on the connection they were prepared on, under the caller's hold of it.
    Status run() {
        if (!error_.empty()) return fail(error_);
        for (sqlite3_stmt* st : statements_) {
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_double(st, 0));
            sqlite3_reset(st);
            if (rc != SQLITE_DONE) return fail(sqlite3_errstr(rc));
        }
        return {};
    }
    [[nodiscard]] std::size_t size() const { return statements_.size(); }

private:
    std::string opened_at_;
    std::string closed_at_;
    std::vector<sqlite3_stmt*> statements_;
    std::string error_;
};

}  // namespace tavolin::bench
