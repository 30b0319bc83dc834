#include "core/util/money.hpp"

#include <cmath>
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

}  // namespace tavolin
