#include "core/util/money.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace tavolin {

double round2(double lira) {
    double y = lira * 100.0;
    // NaN fails the comparison, takes the subtraction and stays NaN.
    y = y >= 0.0 ? y + 1e-9 : y - 1e-9;
    return std::round(y) / 100.0;
}

std::int64_t to_cents(double lira) {
    const double r = std::round(lira * 100.0);
    if (std::isnan(r)) {
        return 0;
    }
    // 2^63 is exact as a double; converting anything at or past it would be undefined.
    constexpr double limit = 9223372036854775808.0;
    if (r >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (r < -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(r);
}

double round_cents_plain(double lira) { return std::round(lira * 100.0) / 100.0; }

std::string money_text(double lira) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.2f", lira);
    std::string out(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (out == "-0.00") out = "0.00";
    return out;
}

}  // namespace tavolin
