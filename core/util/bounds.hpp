#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavolin {

// The largest amount and quantity the program takes from a person: far inside 64-bit kuruş, and far above any
// real bill, price or stock.
inline constexpr double kMaxAmountLira = 99'999'999.99;
inline constexpr double kMaxQuantity = 99'999'999;
// The same bound for amounts kept as integer kuruş (costs, limits).
inline constexpr std::int64_t kMaxAmountCents = 9'999'999'999;

// The refusal of an amount entered as `label` ("Servis ücreti", "Tutar" …) that is not a finite number from 0 to
// kMaxAmountLira; none when it is one.
std::optional<std::string> amount_refusal(std::string_view label, double lira);
// The same for an amount in kuruş.
std::optional<std::string> cents_refusal(std::string_view label, std::int64_t cents);
// The refusal of an amount entered as `label` that is a number above kMaxAmountLira; none otherwise. A negative,
// infinite or not-a-number amount is left to the rule that takes it, whose own text answers it.
std::optional<std::string> amount_over_bound(std::string_view label, double lira);
// The refusal of a quantity, as amount_refusal; `signed_delta` admits a change down as far as a change up.
std::optional<std::string> quantity_refusal(std::string_view label, double qty, bool signed_delta = false);

}  // namespace tavolin
