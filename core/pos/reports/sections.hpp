#pragma once

// The section queries of the end-of-day reports. The calendar-day report and the day-session report fill the same
// fields from these: each is one read-only statement over an index range, read through the report row readers,
// and gives its result or the database's error. Which rows a query covers is passed as a value (a scope or a range
// of days), never as SQL text, so no caller can hand a statement anything but the fixed clauses here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pos/reports/end_of_day_report.hpp"
#include "core/pos/reports/report_rows.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::reports {

using store::Connection;

// [start of the first day's window, end of the last day's window); the first day's error when both fail.
Result<std::pair<std::string, std::string>> day_range_window(std::string_view first_day, std::string_view last_day);

// A day session's window [from, to), RFC 3339 texts compared as text; no `to` while the day is open.
struct SessionWindow {
    std::string from;
    std::optional<std::string> to;
};

// The rows of a bill, payment or stock section: the business days first..last, both included, compared as text;
// or, with a `window`, the rows whose own time lies in that session window (bills by their closing, payments and
// stock movements by their recording, sales as the VAT split takes them), so that consecutive Z reports add up.
struct DayRange {
    std::string first;
    std::string last;
    std::optional<SessionWindow> window = std::nullopt;

    static DayRange of(std::string_view day) { return {std::string(day), std::string(day)}; }
    static DayRange session(std::string_view first, std::string_view last, SessionWindow window) {
        return {std::string(first), std::string(last), std::move(window)};
    }
};

// The rows a meal-card or account query covers. `day` and `settled_day` select by the row's day column equal to
// `from`; the two time scopes select rows whose time lies in [from, to), no `to` meaning no upper bound:
// `payment_time` by COALESCE(paid_at, created_at), `creation_time` by created_at.
struct SaleScope {
    enum class Kind { day, settled_day, payment_time, creation_time };
    Kind kind = Kind::day;
    std::string from;
    std::optional<std::string> to;

    static SaleScope day(std::string_view d) { return {Kind::day, std::string(d), std::nullopt}; }
    static SaleScope settled_day(std::string_view d) { return {Kind::settled_day, std::string(d), std::nullopt}; }
    static SaleScope payment_time(std::string_view from, std::optional<std::string> to) {
        return {Kind::payment_time, std::string(from), std::move(to)};
    }
    static SaleScope creation_time(std::string_view from, std::optional<std::string> to) {
        return {Kind::creation_time, std::string(from), std::move(to)};
    }
};

struct RefundTotals {
    double total = 0;
    double cash = 0;
    double card = 0;
    double meal_card = 0;
    double account = 0;
    std::int64_t count = 0;

    friend bool operator==(const RefundTotals&, const RefundTotals&) = default;
};

struct CounterMealCardSales {
    double total = 0;
    std::vector<MealCardProviderSale> providers;
};

struct CounterAccountSales {
    double sum = 0;
    std::int64_t count = 0;
};

struct UnfiscalizedSessions {
    std::int64_t count = 0;
    double total = 0;
};

struct TipTotals {
    double total = 0;
    double cash = 0;
    double other = 0;
};

struct WasteOfDays {
    std::vector<WasteEntry> items;
    double cost = 0;
};

struct WriteOffsOfDays {
    std::vector<WriteOffEntry> entries;
    double loss_total = 0;
    std::int64_t count = 0;
};

struct UnverifiedOfDays {
    std::vector<UnverifiedPayment> payments;
    double total = 0;
};

// Staff consumption ("personel") and complimentary ("bedelsiz") lines of the day's orders, by line name, the
// largest sum first. No queue-number or payment condition.
Result<std::vector<ProductSale>> personnel_items_of_day(Connection& conn, std::string_view day);
Result<std::vector<ProductSale>> bedelsiz_items_of_day(Connection& conn, std::string_view day);

// The refunds of the days, newest first.
Result<std::vector<RefundEntry>> refunds_of_days(Connection& conn, const DayRange& days);
// The refunds booked in [start, end), newest first, whatever day their order belongs to.
Result<std::vector<RefundEntry>> refunds_between(Connection& conn, std::string_view start,
                                                 const std::optional<std::string>& end);
// Only the four named methods have totals of their own; any other method counts in `total` alone.
RefundTotals refund_totals(const std::vector<RefundEntry>& entries);
// Puts the refund list and its six figures into the report.
void put_refunds(EndOfDayReport& report, std::vector<RefundEntry> entries);

// Paid counter meal-card sales (whole "meal_card" orders and the meal-card part of "parcali" ones) by provider.
Result<CounterMealCardSales> counter_meal_card_sales(Connection& conn, const SaleScope& scope);
// Meal-card table payments by provider.
Result<std::vector<MealCardProviderSale>> table_meal_card_sales(Connection& conn, const SaleScope& scope);
// One entry per provider in first-met order (a before b), then by revenue descending with a stable sort.
std::vector<MealCardProviderSale> merge_meal_card_providers(const std::vector<MealCardProviderSale>& a,
                                                            const std::vector<MealCardProviderSale>& b);
// Counter orders on account (no payment-status condition).
Result<CounterAccountSales> counter_account_sales(Connection& conn, const SaleScope& scope);
// Table bills with an account payment settled on the day.
Result<std::int64_t> account_sessions_of_day(Connection& conn, std::string_view day);

// Cash collected on customer accounts on this device in [start, end), not rounded.
Result<double> ar_cash_collected_in_window(Connection& conn, std::string_view start,
                                           const std::optional<std::string>& end);
// Drawer money put in minus taken out in [start, end), not rounded.
Result<double> cash_movements_net_in_window(Connection& conn, std::string_view start,
                                            const std::optional<std::string>& end);

// Closed bills without a fiscal receipt number, settled on the days (or, never settled, closed in their window).
Result<UnfiscalizedSessions> unfiscalized_sessions(Connection& conn, const DayRange& days);
// Tips of the table payments settled on the days; `other` is every method but cash.
Result<TipTotals> tip_totals(Connection& conn, const DayRange& days);
// Tips of the closed bills by closing cashier ("Bilinmiyor" without one), the largest first.
Result<std::vector<TipEntry>> tips_by_staff(Connection& conn, const DayRange& days);
// Stock wasted in the days' window per item, the largest quantity first; items summing to 0 or less left out.
Result<WasteOfDays> waste_of_days(Connection& conn, const DayRange& days);
// Written-off bills settled on the days, the latest closed first; each one's unpaid part, never below 0.
Result<WriteOffsOfDays> write_offs_of_days(Connection& conn, const DayRange& days);
// Seating of the bills closed on the day; a failed count of tables counts as no tables.
Result<SeatingStats> seating_of_day(Connection& conn, std::string_view day);
// Seating of the bills settled on the days (or, never settled, closed in their window; a range that forms no
// window finds only settled bills), or of the bills closed in the session window.
Result<SeatingStats> seating_of_days(Connection& conn, const DayRange& days);
// The figures of closed bills: whole seconds of each stamp, stamps that do not parse or run backwards not timed.
SeatingStats seating_stats(const std::vector<SeatingRow>& rows, std::int64_t tables);
// Table payments flagged for checking, settled on the days, oldest first.
Result<UnverifiedOfDays> unverified_payments_of_days(Connection& conn, const DayRange& days);
// Cash-rounding differences of the closed bills settled on the days.
Result<double> cash_rounding_of_days(Connection& conn, const DayRange& days);

// The secondary bill, payment and stock sections of a report over `days`: unfiscalised bills, tips and tips by
// cashier, cash rounding, waste, write-offs, seating and unverified payments. A failing section stays 0 or empty.
void fill_bill_sections(Connection& conn, const DayRange& days, EndOfDayReport& report);

// The day's lines of existing menu items sold more than half a kuruş away from the item's current price (stored,
// unrounded prices compared), by sold price; the largest difference first, then by name. Every source and payment
// state counts.
Result<std::vector<StalePriceRow>> stale_price_items(Connection& conn, std::string_view day);

}  // namespace tavolin::reports
