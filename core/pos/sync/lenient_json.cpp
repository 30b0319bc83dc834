/*
 * Turns loosely typed JSON members into optionals or fallback values. json_member looks a member
 * up and yields a pointer that the converters take, so a missing member travels on as null and
 * needs no check of its own at the call. json_bool and json_f64 do that lookup themselves from the
 * object and a name. Numbers sent as text must be consumed to their last character, or they give
 * nothing.
 */
#include "core/pos/sync/lenient_json.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace tavolin::sync {

namespace {

std::optional<std::int64_t> integer_number(const json::Json& v) {
    // is_number_integer is true for unsigned values too, so they are left to the checked branch
    // below: reading 2^63 straight as int64 would turn it negative.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

std::optional<double> parse_f64(std::string_view text) {
    // from_chars takes no leading '+'; a second sign after it stays refused.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Without the end test "12abc" would pass as 12, because from_chars stops quietly at the first
    // character it cannot use.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

const json::Json* json_member(const json::Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

const json::Json* json_array_member(const json::Json& object, std::string_view name) {
    const json::Json* value = json_member(object, name);
    return value != nullptr && value->is_array() ? value : nullptr;
}

const json::Json& json_data_of(const json::Json& element) {
    // Static because a reference to it is returned. In the other case the reference points into
    // `element`, which must outlive its use.
    static const json::Json kEmpty = json::Json::object();
    const json::Json* data = json_member(element, "data");
    return data != nullptr ? *data : kEmpty;
}

std::optional<std::int64_t> json_i64(const json::Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number()) return integer_number(*value);
    if (!value->is_string()) return std::nullopt;
    std::string_view text = value->get_ref<const std::string&>();
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // Tested on the copy without its sign, so "+-5" is refused here; dropping the '+' below would
    // otherwise leave "-5", which from_chars accepts. It also ensures that `text` is not empty
    // when its front is read next.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // from_chars takes '-' but not '+'.
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // After the digit check only the range can fail, as with "9223372036854775808", one above the
    // int64 maximum.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

bool json_bool(const json::Json& object, std::string_view name, bool fallback) {
    const json::Json* v = json_member(object, name);
    if (v == nullptr) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) {
        const auto n = integer_number(*v);
        return n ? *n != 0 : fallback;
    }
    if (v->is_string()) {
        const auto& text = v->get_ref<const std::string&>();
        // The comparison is case-sensitive and a text never reaches the fallback: "True" gives
        // false even when `fallback` is true.
        return text == "true" || text == "yes" || text == "1";
    }
    return fallback;
}

double json_f64(const json::Json& object, std::string_view name) {
    return json_opt_f64(json_member(object, name)).value_or(0.0);
}

std::optional<double> json_opt_f64(const json::Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return parse_f64(value->get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<json::Json> json_value_cloned(const json::Json* value) {
    if (value == nullptr) return std::nullopt;
    // A JSON null is copied as a value; only a missing member gives nothing.
    return *value;
}

std::optional<std::string> json_opt_text(const json::Json* value) {
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    return value->dump();
}

std::optional<std::string> json_opt_string(const json::Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::string now_rfc3339(const Clock& clock) { return format_rfc3339(clock.now()); }

std::string now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

}  // namespace tavolin::sync
