#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavolin {

// Rounds lira to two decimals: x*100, moved 1e-9 away from zero, rounded half away from zero, divided by 100.
// The nudge makes representation errors round the way the decimal text reads: 1.005 (stored as
// 100.49999999999999 hundredths) gives 1.01. A value that is not a number stays not a number.
double round2(double lira);

// Lira to integer kuruş: lira*100 rounded half away from zero, with no nudge (1.005 gives 100).
// Beyond the 64-bit range the result saturates; a value that is not a number gives 0.
std::int64_t to_cents(double lira);
inline std::int64_t lira_to_cents(double lira) { return to_cents(lira); }

// Kuruş to lira; a sum of kuruş read as a real converts the same way.
template <class Cents>
requires std::is_arithmetic_v<Cents>
double cents_to_lira(Cents cents) { return static_cast<double>(cents) / 100.0; }

// Lira rounded to kuruş half away from zero with no nudge (1.005 gives 1.00), as printed totals are rounded.
// A value that is not a number stays not a number.
double round_cents_plain(double lira);

// Two decimals with a point, no thousands separator, as report texts show money: 1234.5 -> "1234.50". An amount
// that rounds to zero is "0.00", never "-0.00".
std::string money_text(double lira);

// The one split of whole cents over businesses: in proportion to integer weights by the largest-remainder method,
// so that the shares always add up to the amount and ties go to the lower business id.
// Each weight is (business id, weight).
using BusinessWeight = std::pair<std::int64_t, std::int64_t>;

// One entry per distinct business id of `weights`, ascending. Weights of 0 or below count as nothing, but their
// business still gets an entry; with no positive weight at all the lowest id takes the whole amount. A negative
// amount is the exact mirror of the positive one. Exact for all 64-bit inputs; never fails.
std::map<std::int64_t, std::int64_t> alloc_cents_by_weight(std::int64_t amount_cents,
                                                           std::span<const BusinessWeight> weights);

// The legs of a card total: the allocation's shares of 1 cent or more, ascending by business id. Nothing for a
// total of 0 or below or for no weights.
std::vector<std::pair<std::int64_t, std::int64_t>> split_card_total_by_business(
    std::int64_t card_total_cents, std::span<const BusinessWeight> weights);

}  // namespace tavolin
