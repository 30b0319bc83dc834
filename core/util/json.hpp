#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.hpp"

namespace tavolin::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses one JSON text. Refuses a key repeated in any object, anything after the value, invalid UTF-8,
// and nesting deeper than max_depth (readers and writers walk values recursively).
// What a value is, in the words of the readers' error texts ("tam sayı", "metin", …).
std::string_view kind_name(const Json& v);

Result<Json> parse_strict(std::string_view text);
// As parse_strict, except that a repeated key keeps the last value written, for the inputs that are read that way.
Result<Json> parse_last_wins(std::string_view text);
// As parse_strict, for a long text that is not needed once read: `read_up_to(n)` is told now and then that the
// reader will never look at the first n bytes again, so that their memory can go back while the rest is read.
Result<Json> parse_strict(std::string_view text, const std::function<void(std::size_t)>& read_up_to);

inline constexpr int max_depth = 128;

// Members of an object. A missing member or one of the wrong type is an error naming the field.
// Integers refuse any number written with a fraction or exponent (2.0 included) and anything outside int64;
// doubles accept integers too.
Result<std::int64_t> get_int(const Json& obj, std::string_view field);
Result<double> get_double(const Json& obj, std::string_view field);
Result<std::string> get_string(const Json& obj, std::string_view field);
Result<bool> get_bool(const Json& obj, std::string_view field);

// As above, but a missing or null member is nullopt; a present member of the wrong type is still an error.
Result<std::optional<std::int64_t>> get_opt_int(const Json& obj, std::string_view field);
Result<std::optional<double>> get_opt_double(const Json& obj, std::string_view field);
Result<std::optional<std::string>> get_opt_string(const Json& obj, std::string_view field);
Result<std::optional<bool>> get_opt_bool(const Json& obj, std::string_view field);

// A value already taken out; `field` only names it in the error.
Result<std::int64_t> as_int(const Json& v, std::string_view field);
Result<double> as_double(const Json& v, std::string_view field);
Result<std::string> as_string(const Json& v, std::string_view field);
Result<bool> as_bool(const Json& v, std::string_view field);

// JSON number form of a double: the shortest digits that read back as the same double, with ".0" kept on whole
// values (10 -> "10.0", 0.1 -> "0.1"); plain decimals from 1e-5 up to 1e16, exponent form outside
// (1e-7 -> "1e-7", 1e21 -> "1e21"). Non-finite values have no JSON form: "null".
std::string format_double(double v);
// Plain decimal text of a double: the shortest digits that read back as the same double, never an exponent and no
// trailing ".0" (10 -> "10", 0.05 -> "0.05"). Non-finite values give "NaN", "inf" and "-inf".
std::string format_double_plain(double v);

// Compact JSON (no blanks) with object keys in sorted order.
std::string write_compact_sorted(const Json& v);
// Compact JSON with object members in the order they were added.
std::string write_ordered(const OrderedJson& v);
// A text as a JSON string literal: in double quotes, with quotes, backslashes and control characters escaped.
std::string string_literal(std::string_view s);

}  // namespace tavolin::json
