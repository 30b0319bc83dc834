#pragma once

// Records read from JSON either as an object or as the array of their values in field order.

#include <fmt/format.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::json {

inline constexpr std::size_t kMaxRecordFields = 12;
using FieldSet = std::bitset<kMaxRecordFields>;

// Walks a record given as an object (fields looked up by key, unknown keys ignored) or as an array (fields by
// position; more values than keys fail). `read(index, value)` reads one present field; returns which fields were
// present. `field` names the record in the errors.
template <class Read>
Result<FieldSet> visit_record(const Json& v, std::string_view field, std::span<const std::string_view> keys,
                              Read&& read) {
    FieldSet seen;
    if (v.is_object()) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto it = v.find(keys[i]);
            if (it == v.end()) {
                continue;
            }
            if (auto ok = read(i, *it); !ok) {
                return fail(std::move(ok).error());
            }
            seen.set(i);
        }
        return seen;
    }
    if (v.is_array()) {
        if (v.size() > keys.size()) {
            return fail(
                fmt::format("alan \"{}\": dizi en çok {} değer tutabilir, {} geldi", field, keys.size(), v.size()));
        }
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (auto ok = read(i, v[i]); !ok) {
                return fail(std::move(ok).error());
            }
            seen.set(i);
        }
        return seen;
    }
    return fail(fmt::format("alan \"{}\": nesne ya da dizi bekleniyordu, {} geldi", field, kind_name(v)));
}

// Field readers of a visit: each assigns on success; the optional ones read null as absent.
inline Status read_text(const Json& v, std::string_view key, std::string& out) {
    auto r = json::as_string(v, key);
    if (!r) {
        return fail(std::move(r).error());
    }
    out = std::move(*r);
    return {};
}

inline Status read_opt_text(const Json& v, std::string_view key, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    auto r = json::as_string(v, key);
    if (!r) {
        return fail(std::move(r).error());
    }
    out = std::move(*r);
    return {};
}

inline Status read_int(const Json& v, std::string_view key, std::int64_t& out) {
    auto r = json::as_int(v, key);
    if (!r) {
        return fail(std::move(r).error());
    }
    out = *r;
    return {};
}

inline Status read_opt_int(const Json& v, std::string_view key, std::optional<std::int64_t>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    auto r = json::as_int(v, key);
    if (!r) {
        return fail(std::move(r).error());
    }
    out = *r;
    return {};
}

}  // namespace tavolin::json
