#pragma once

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::app {

// Decoding of one command argument from its JSON value, strictly: a fraction is no integer, a number is no text.
// `field` names the value in the error ("sessionId", "lines[2]").
//
// Built in: integers (int64, int …, range-checked), double, bool, std::string, nlohmann::json (any value),
// std::optional<T> (null is nullopt) and std::vector<T> of these. A record type gets its decoding from a free
// function found by argument-dependent lookup, next to the record:
//
//     namespace tavolin::pos {
//     struct CartLine { std::int64_t item_id; std::int64_t qty; };
//     inline Status from_json_strict(const nlohmann::json& v, CartLine& out) {
//         auto id = json::get_int(v, "item_id");
//         if (!id) return fail(id.error());
//         auto qty = json::get_int(v, "qty");
//         if (!qty) return fail(qty.error());
//         out = CartLine{*id, *qty};
//         return {};
//     }
//     }
//
// or, where that does not fit, a specialisation of ArgCodec<T> with the same decode() as below.
template <class T>
struct ArgCodec;

template <class T>
concept DecodableRecord = std::default_initializable<T> && requires(const nlohmann::json& v, T& out) {
    { from_json_strict(v, out) } -> std::same_as<Status>;
};

template <class T>
concept Decodable = requires(const nlohmann::json& v, std::string_view field) {
    { ArgCodec<T>::decode(v, field) } -> std::same_as<Result<T>>;
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct ArgCodec<T> {
    static Result<T> decode(const nlohmann::json& v, std::string_view field) {
        auto n = json::as_int(v, field);
        if (!n) return fail(std::move(n).error());
        if (!std::in_range<T>(*n)) {
            return fail(fmt::format("alan \"{}\": tam sayı izin verilen aralığın dışında", field));
        }
        return static_cast<T>(*n);
    }
};

template <>
struct ArgCodec<double> {
    static Result<double> decode(const nlohmann::json& v, std::string_view field) { return json::as_double(v, field); }
};

template <>
struct ArgCodec<bool> {
    static Result<bool> decode(const nlohmann::json& v, std::string_view field) { return json::as_bool(v, field); }
};

template <>
struct ArgCodec<std::string> {
    static Result<std::string> decode(const nlohmann::json& v, std::string_view field) {
        return json::as_string(v, field);
    }
};

template <>
struct ArgCodec<nlohmann::json> {
    static Result<nlohmann::json> decode(const nlohmann::json& v, std::string_view) { return v; }
};

template <class T>
struct ArgCodec<std::optional<T>> {
    static Result<std::optional<T>> decode(const nlohmann::json& v, std::string_view field) {
        if (v.is_null()) return std::optional<T>{};
        auto inner = ArgCodec<T>::decode(v, field);
        if (!inner) return fail(std::move(inner).error());
        return std::optional<T>{std::move(*inner)};
    }
};

template <class T>
struct ArgCodec<std::vector<T>> {
    static Result<std::vector<T>> decode(const nlohmann::json& v, std::string_view field) {
        if (!v.is_array()) return fail(fmt::format("alan \"{}\": dizi bekleniyordu", field));
        std::vector<T> out;
        out.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto element = ArgCodec<T>::decode(v[i], fmt::format("{}[{}]", field, i));
            if (!element) return fail(std::move(element).error());
            out.push_back(std::move(*element));
        }
        return out;
    }
};

template <DecodableRecord T>
struct ArgCodec<T> {
    static Result<T> decode(const nlohmann::json& v, std::string_view field) {
        T out{};
        if (Status s = from_json_strict(v, out); !s) {
            return fail(fmt::format("alan \"{}\": {:#}", field, s.error()));
        }
        return out;
    }
};

}  // namespace tavolin::app
