/*
 * Uses tables of JSON values to fix how the lenient readers turn loosely typed members into
 * integers, booleans, decimals and text. A reader gets either a pointer, where null stands for an
 * absent member, or an object with a member name. What cannot be read gives nullopt, or the
 * fallback or zero where a plain value is returned; no row expects an exception. The last case
 * fixes the text form of the current time.
 */
#include "core/pos/sync/lenient_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace tavolin::sync {
namespace {

using json::Json;

Json parse(const std::string& text) { return Json::parse(text); }

TEST(LenientJson, IntegerReader) {
    struct Case {
        const char* value;  // JSON text
        std::optional<std::int64_t> expected;
    };
    // Text may hold one sign and then digits only, with no blanks around them. A number with a
    // fraction part is refused even when it is whole, like 3.0. 9223372036854775808 is one more
    // than INT64_MAX and must give nothing, where a plain cast would wrap to a negative number.
    const Case cases[] = {
        {"7", 7},
        {"-7", -7},
        {R"("+7")", 7},
        {R"("-12")", -12},
        {R"(" +7")", std::nullopt},
        {R"("7 ")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("+")", std::nullopt},
        {R"("-")", std::nullopt},
        {R"("+-7")", std::nullopt},
        {R"("3.0")", std::nullopt},
        {"3.5", std::nullopt},
        {"3.0", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {R"("9223372036854775807")", INT64_MAX},
        {R"("-9223372036854775808")", INT64_MIN},
        {R"("9223372036854775808")", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        const Json v = parse(c.value);
        EXPECT_EQ(json_i64(&v), c.expected) << c.value;
    }
    EXPECT_EQ(json_i64(nullptr), std::nullopt);
}

TEST(LenientJson, BooleanReaderWithItsFallback) {
    struct Case {
        const char* member;  // JSON text of member "f", or nullptr for a missing member
        bool fallback;
        bool expected;
    };
    // Where the value itself decides, the row passes the opposite fallback, so a reader that
    // merely returned the fallback would fail. A text that is not one of the accepted words reads
    // as false, not as the fallback: "TRUE" gives false although the fallback is true. Null,
    // arrays, objects, 0.5 and a missing member leave the decision to the fallback.
    const Case cases[] = {
        {"true", false, true},       {"false", true, false},
        {"2", false, true},          {"0", true, false},
        {"-1", false, true},         {"0.5", true, true},
        {"0.5", false, false},       {"18446744073709551615", true, true},
        {R"("true")", false, true},  {R"("yes")", false, true},
        {R"("1")", false, true},     {R"("TRUE")", true, false},
        {R"("false")", true, false}, {R"("0")", true, false},
        {R"("")", true, false},      {"null", true, true},
        {"null", false, false},      {"[]", true, true},
        {"{}", false, false},        {nullptr, true, true},
        {nullptr, false, false},
    };
    for (const auto& c : cases) {
        const Json obj = c.member ? parse(std::string(R"({"f":)") + c.member + "}") : Json::object();
        EXPECT_EQ(json_bool(obj, "f", c.fallback), c.expected) << (c.member ? c.member : "(missing)");
    }
    // A member of something that is no object is absent.
    EXPECT_TRUE(json_bool(parse(R"([{"f":false}])"), "f", true));
}

TEST(LenientJson, DecimalReaders) {
    struct Case {
        const char* value;
        std::optional<double> opt;  // json_opt_f64; json_f64 reads nothing as 0
    };
    // Text must be a number from its first to its last character, with at most one sign; an
    // exponent is allowed, so "1e3" gives 1000. Booleans are not read as 0 or 1.
    const Case cases[] = {
        {"2.5", 2.5},
        {"-3", -3.0},
        {R"("1e3")", 1000.0},
        {R"("-0.25")", -0.25},
        {R"("+1.5")", 1.5},
        {R"("abc")", std::nullopt},
        {R"("1.5x")", std::nullopt},
        {R"(" 1")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("+-1")", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1.5]", std::nullopt},
    };
    for (const auto& c : cases) {
        const Json v = parse(c.value);
        // Exact comparison is fine here, since values such as 2.5 and -0.25 have an exact binary
        // form.
        EXPECT_EQ(json_opt_f64(&v), c.opt) << c.value;
        EXPECT_EQ(json_f64(Json{{"f", v}}, "f"), c.opt.value_or(0.0)) << c.value;
    }
    EXPECT_EQ(json_f64(Json::object(), "f"), 0.0);
    EXPECT_EQ(json_opt_f64(nullptr), std::nullopt);
}

TEST(LenientJson, TextReadersAndCopy) {
    struct Case {
        const char* value;  // nullptr: absent
        std::optional<std::string> text;
        std::optional<std::string> string;
    };
    // The text reader turns arrays, numbers and booleans into their JSON text, while the string
    // reader accepts nothing but strings. An empty string is a value, not an absence.
    const Case cases[] = {
        {R"("abc")", "abc", "abc"},
        {R"("")", "", ""},
        {R"(["a","b"])", R"(["a","b"])", std::nullopt},
        {"12", "12", std::nullopt},
        {"false", "false", std::nullopt},
        {"null", std::nullopt, std::nullopt},
        {nullptr, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<Json> v = c.value ? std::optional<Json>(parse(c.value)) : std::nullopt;
        const Json* p = v ? &*v : nullptr;
        EXPECT_EQ(json_opt_text(p), c.text) << (c.value ? c.value : "(absent)");
        EXPECT_EQ(json_opt_string(p), c.string) << (c.value ? c.value : "(absent)");
        // The copy keeps a JSON null as a value that is present, unlike the two readers above;
        // only a null pointer gives nothing.
        EXPECT_EQ(json_value_cloned(p), v) << (c.value ? c.value : "(absent)");
    }
}

TEST(LenientJson, NowIsTheClockInUtcWithItsOffset) {
    // The 120 ms show that the fraction is written with three digits, and the expected text ends
    // in +00:00 rather than Z.
    FakeClock clock(SysTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1)) + std::chrono::milliseconds(120));
    EXPECT_EQ(now_rfc3339(clock), "2026-03-01T00:00:00.120+00:00");
}

}  // namespace
}  // namespace tavolin::sync
