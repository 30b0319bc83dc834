/*
 * Pins down the order in which the report lists are sorted, and above all what happens on ties.
 * The tests build small lists in memory, sort them in place and compare the names that come out.
 * Product sales and companion rows break ties by name in byte order, while meal card providers
 * keep the order they came in. That difference is why the inputs are deliberately out of name
 * order.
 */
#include "core/pos/reports/report_order.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tavolin::reports {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Works for the row types with a name and for the one with a provider. The choice has to be made
// at compile time, since a plain if would not compile for a type lacking either field.
template <class T>
std::vector<std::string> names(const std::vector<T>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        if constexpr (requires { item.provider; }) {
            out.push_back(item.provider);
        } else {
            out.push_back(item.name);
        }
    }
    return out;
}

TEST(SortProductSales, RevenueDescendingThenNamesInByteOrder) {
    std::vector<ProductSale> sales = {
        {"Çay", 1, 10}, {"Su 1L", 1, 10}, {"Tost", 1, 50}, {"Ayran", 1, 10}, {"Su", 1, 10}};
    sort_product_sales(sales);
    // A letter outside ASCII sorts after every ASCII letter; a prefix comes first.
    EXPECT_EQ(names(sales), (std::vector<std::string>{"Tost", "Ayran", "Su", "Su 1L", "Çay"}));
}

// A NaN that ties with everything makes ties intransitive, which the standard sorts do not allow
// in a comparison. So the mixed list is checked for its size only, and the exact order just where
// both revenues are NaN.
TEST(SortProductSales, ANaNRevenueTiesWithEverything) {
    std::vector<ProductSale> sales = {{"b", 1, kNaN}, {"a", 1, kNaN}, {"c", 1, 5}};
    sort_product_sales(sales);  // must stay in bounds and give some stable answer
    ASSERT_EQ(sales.size(), 3u);
    std::vector<ProductSale> two = {{"b", 1, kNaN}, {"a", 1, kNaN}};
    sort_product_sales(two);
    EXPECT_EQ(names(two), (std::vector<std::string>{"a", "b"}));  // tied on revenue, so by name
}

// Ticket stays ahead of Setcard at 30 each, which sorting by name would reverse. The empty
// provider is an ordinary entry and leads with its 45.
TEST(SortMealCardProviders, EqualRevenuesKeepFirstMetOrder) {
    // Counter providers first, then the bill payments' ones, as merged.
    std::vector<MealCardProviderSale> providers = {
        {"Sodexo", 30, 2}, {"Multinet", 10, 1}, {"Ticket", 30, 1}, {"", 45, 3}, {"Setcard", 30, 1}};
    sort_meal_card_providers(providers);
    EXPECT_EQ(names(providers), (std::vector<std::string>{"", "Sodexo", "Ticket", "Setcard", "Multinet"}));

    std::vector<MealCardProviderSale> nan = {{"b", kNaN, 1}, {"a", kNaN, 1}, {"c", kNaN, 1}};
    sort_meal_card_providers(nan);
    EXPECT_EQ(names(nan), (std::vector<std::string>{"b", "a", "c"}));  // NaN revenues keep their order
}

// ISO dates sort as text in calendar order, so the latest day comes last despite its 900.
TEST(SortDayGroups, DaysAscendingWhateverTheirRevenue) {
    std::vector<ProductSale> days = {{"2026-03-02", 1, 900}, {"2026-02-28", 1, 1}, {"2026-03-01", 1, 50}};
    sort_day_groups(days);
    EXPECT_EQ(names(days), (std::vector<std::string>{"2026-02-28", "2026-03-01", "2026-03-02"}));
}

// Known costs come first whatever the amount: even the loss of 50 stands before the million whose
// cost is unknown.
TEST(SortProductProfitRows, KnownCostsFirstThenProfitDescending) {
    const auto row = [](std::string name, std::int64_t profit, bool unknown) {
        ProductProfitRow r;
        r.name = std::move(name);
        r.profit_cents = profit;
        r.cost_unknown = unknown;
        return r;
    };
    std::vector<ProductProfitRow> rows = {row("free-big", 1'000'000, true), row("low", 100, false),
                                          row("free-small", 5, true),       row("high", 900, false),
                                          row("low-too", 100, false),       row("loss", -50, false)};
    sort_product_profit_rows(rows);
    EXPECT_EQ(names(rows), (std::vector<std::string>{"high", "low", "low-too", "loss", "free-big", "free-small"}));
}

// Three rows tie at 3 and go by bytes, which puts Çay after Kola because its first letter is not
// ASCII.
TEST(SortCompanionUsageRows, TotalsDescendingThenNames) {
    const auto row = [](std::string name, double total) {
        CompanionUsageRow r;
        r.name = std::move(name);
        r.total_qty = total;
        return r;
    };
    std::vector<CompanionUsageRow> rows = {row("Kola", 3), row("Ayran", 8), row("Çay", 3), row("Fanta", 3)};
    sort_companion_usage_rows(rows);
    EXPECT_EQ(names(rows), (std::vector<std::string>{"Ayran", "Fanta", "Kola", "Çay"}));
}

TEST(ReportOrders, LongListsStayStable) {
    // Past any small-list threshold: 40 entries of two revenues, in reverse name order within each.
    std::vector<MealCardProviderSale> providers;
    // count holds the insertion position, so the check below can see whether equal revenues kept
    // their order: 1, 3, 5 and so on at 20, then 0, 2, 4 at 10.
    for (int i = 0; i < 40; ++i) providers.push_back({std::to_string(100 - i), i % 2 == 0 ? 10.0 : 20.0, i});
    sort_meal_card_providers(providers);
    for (std::size_t i = 1; i < providers.size(); ++i) {
        const auto& a = providers[i - 1];
        const auto& b = providers[i];
        EXPECT_TRUE(a.revenue > b.revenue || (a.revenue == b.revenue && a.count < b.count)) << i;
    }
}

}  // namespace
}  // namespace tavolin::reports
