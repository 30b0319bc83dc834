#include "core/pos/reports/report_order.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace tavolin::reports {

namespace {

// -1, 0 or 1 for "a comes first", "the keys do not separate them", "b comes first".
int byte_order(std::string_view a, std::string_view b) {
    const int c = a.compare(b);  // char_traits<char> compares as unsigned bytes
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Larger first; a value that is not a number ties with everything.
int descending(double a, double b) {
    if (a > b) return -1;
    if (a < b) return 1;
    return 0;
}

int descending(std::int64_t a, std::int64_t b) { return a > b ? -1 : (a < b ? 1 : 0); }

// A stable merge sort that only asks whether b must come before a. A NaN key makes "ties" intransitive, which the
// standard sorts do not allow; this one stays in bounds and stable whatever the answers are.
template <class T, class Compare>
void stable_sort_by(std::vector<T>& items, Compare compare) {
    const std::size_t n = items.size();
    if (n < 2) return;
    std::vector<T> buffer(items.size());
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, n);
            const std::size_t hi = std::min(lo + 2 * width, n);
            std::size_t i = lo;
            std::size_t j = mid;
            std::size_t k = lo;
            while (i < mid && j < hi) {
                // Take from the right only when it strictly comes first, so ties keep their order.
                if (compare(items[j], items[i]) < 0) {
                    buffer[k++] = std::move(items[j++]);
                } else {
                    buffer[k++] = std::move(items[i++]);
                }
            }
            while (i < mid) buffer[k++] = std::move(items[i++]);
            while (j < hi) buffer[k++] = std::move(items[j++]);
        }
        items.swap(buffer);
    }
}

}  // namespace

void sort_product_sales(std::vector<ProductSale>& sales) {
    stable_sort_by(sales, [](const ProductSale& a, const ProductSale& b) {
        if (int c = descending(a.revenue, b.revenue); c != 0) return c;
        return byte_order(a.name, b.name);
    });
}

void sort_meal_card_providers(std::vector<MealCardProviderSale>& providers) {
    stable_sort_by(providers, [](const MealCardProviderSale& a, const MealCardProviderSale& b) {
        return descending(a.revenue, b.revenue);
    });
}

void sort_day_groups(std::vector<ProductSale>& groups) {
    stable_sort_by(groups, [](const ProductSale& a, const ProductSale& b) { return byte_order(a.name, b.name); });
}

void sort_product_profit_rows(std::vector<ProductProfitRow>& rows) {
    stable_sort_by(rows, [](const ProductProfitRow& a, const ProductProfitRow& b) {
        if (a.cost_unknown != b.cost_unknown) return a.cost_unknown ? 1 : -1;
        return descending(a.profit_cents, b.profit_cents);
    });
}

void sort_companion_usage_rows(std::vector<CompanionUsageRow>& rows) {
    stable_sort_by(rows, [](const CompanionUsageRow& a, const CompanionUsageRow& b) {
        if (int c = descending(a.total_qty, b.total_qty); c != 0) return c;
        return byte_order(a.name, b.name);
    });
}

}  // namespace tavolin::reports
