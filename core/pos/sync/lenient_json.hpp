#pragma once

// Tolerant readers for the members of cloud answers: the cloud may send an integer as a number or as decimal text,
// a flag as a boolean, a number or a word. A member read from a value that is no object counts as absent. The text
// reader json_str (outbox.hpp) completes the family.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/clock.hpp"
#include "core/util/json.hpp"

namespace tavolin::sync {

// The member `name` of an object; null when the value is no object or has no such member.
const json::Json* json_member(const json::Json& object, std::string_view name);

// The member `name` when it is an array; null otherwise.
const json::Json* json_array_member(const json::Json& object, std::string_view name);

// An answer element's `data` member as it stands (readers count a value that is no object as empty); an empty
// object when it has none.
const json::Json& json_data_of(const json::Json& element);

// An integer number in the int64 range, or a text of decimal digits with an optional leading sign that fits it.
// A fraction (3.5, also 3.0), blanks, an empty text or a bare sign give nothing.
std::optional<std::int64_t> json_i64(const json::Json* value);

// A boolean as it stands; an int64 integer: non-zero; the texts "true", "yes", "1": true, any other text false;
// a fraction, a larger integer, null, an array, an object or a missing member: `fallback`.
bool json_bool(const json::Json& object, std::string_view name, bool fallback);

// A number; a text that is a decimal floating-point literal as a whole ("1e3", "-0.5"); anything else 0.
double json_f64(const json::Json& object, std::string_view name);
// The same with nothing in place of 0.
std::optional<double> json_opt_f64(const json::Json* value);

std::optional<json::Json> json_value_cloned(const json::Json* value);

// Null or missing: nothing; a text: the text; any other value: its JSON text.
std::optional<std::string> json_opt_text(const json::Json* value);
// Only a text gives something.
std::optional<std::string> json_opt_string(const json::Json* value);

// The clock's time as UTC RFC 3339 with "+00:00" (format_rfc3339).
std::string now_rfc3339(const Clock& clock);
std::string now_rfc3339();

}  // namespace tavolin::sync
