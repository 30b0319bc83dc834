#pragma once

// The two forms a counter command's input comes in, an object or an array of its values in field order.

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/bills/order_input.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::counter {

// The array form becomes the object it stands for, so one reader serves both forms.
template <std::size_t N>
Result<nlohmann::json> input_object(const nlohmann::json& value, const std::array<std::string_view, N>& keys,
                                    std::string_view what) {
    if (value.is_object()) return value;
    if (!value.is_array()) {
        return fail(fmt::format("{}: nesne ya da dizi bekleniyordu, {} geldi", what, json::kind_name(value)));
    }
    if (value.size() > N) return fail(fmt::format("{}: dizi biçiminde en çok {} değer olmalı", what, N));
    nlohmann::json out = nlohmann::json::object();
    for (std::size_t i = 0; i < value.size(); ++i) out[std::string(keys[i])] = value[i];
    return out;
}

// A read field into its place, or the reader's refusal.
template <class T>
Status take(Result<T> read, T& out) {
    if (!read) return fail(std::move(read.error()));
    out = std::move(*read);
    return {};
}

// The payment fields a sale and an edit share: `payment_method` required, the split and the provider optional.
template <class Input>
Status read_payment_fields(const nlohmann::json& obj, Input& in) {
    Status s;
    if (!(s = take(json::get_string(obj, "payment_method"), in.payment_method))) return s;
    if (!(s = take(json::get_opt_double(obj, "cash_amount"), in.cash_amount))) return s;
    if (!(s = take(json::get_opt_double(obj, "card_amount"), in.card_amount))) return s;
    if (!(s = take(json::get_opt_double(obj, "meal_card_amount"), in.meal_card_amount))) return s;
    return take(json::get_opt_string(obj, "meal_card_provider"), in.meal_card_provider);
}

// The lines and the manual discount a sale and an edit share: `items` required, the discount optional.
template <class Input>
Status read_line_fields(const nlohmann::json& obj, Input& in) {
    auto items = obj.find("items");
    if (items == obj.end()) return fail("eksik alan \"items\"");
    Status s;
    if (!(s = take(bills::read_new_order_items(*items), in.items))) return s;
    if (!(s = take(json::get_opt_string(obj, "discount_type"), in.discount_type))) return s;
    return take(json::get_opt_double(obj, "discount_value"), in.discount_value);
}

}  // namespace tavolin::counter
