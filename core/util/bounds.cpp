/*
 * Tests amounts and quantities against the shared limits, giving nullopt for an accepted value and
 * a finished message for a refused one.
 */
#include "core/util/bounds.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tavolin {

std::optional<std::string> amount_refusal(std::string_view label, double lira) {
    // Both ends are allowed.
    if (std::isfinite(lira) && lira >= 0 && lira <= kMaxAmountLira) return std::nullopt;
    return fmt::format("{} geçersiz: 0 ile 99.999.999,99 TL arasında bir tutar olmalı", label);
}

std::optional<std::string> amount_over_bound(std::string_view label, double lira) {
    if (!(std::isfinite(lira) && lira > kMaxAmountLira)) return std::nullopt;
    // The value is already known to be too large, so this yields the message.
    return amount_refusal(label, lira);
}

std::optional<std::string> cents_refusal(std::string_view label, std::int64_t cents) {
    if (cents >= 0 && cents <= kMaxAmountCents) return std::nullopt;
    // The -1 is just a value amount_refusal is sure to refuse, which borrows its text without
    // converting kuruş to lira.
    return amount_refusal(label, -1);
}

std::optional<std::string> quantity_refusal(std::string_view label, double qty, bool signed_delta) {
    const double low = signed_delta ? -kMaxQuantity : 0;
    if (std::isfinite(qty) && qty >= low && qty <= kMaxQuantity) return std::nullopt;
    if (signed_delta) return fmt::format("{} geçersiz: -99.999.999 ile 99.999.999 arasında bir miktar olmalı", label);
    return fmt::format("{} geçersiz: 0 ile 99.999.999 arasında bir miktar olmalı", label);
}

}  // namespace tavolin
