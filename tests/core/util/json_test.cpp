/*
 * Covers the JSON layer from text to value and back: strict parsing, typed reading of fields,
 * number formatting and the two writers. Several tests chain these steps, parsing a text and then
 * reading fields from it or writing it out again, so a fault in the parser can show up in the
 * tests of readers and writers too. The library's own parser serves as the yardstick for what is
 * valid and for the kind a number gets. Exact Turkish messages are compared where callers are
 * meant to see them.
 */
#include "core/util/json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavolin::json {
namespace {

using testing::HasSubstr;

// For texts that are expected to be valid. A failed parse is recorded as a test failure and null
// is handed on, because a function that returns a value can't use ASSERT.
Json parsed(std::string_view text) {
    auto v = parse_strict(text);
    EXPECT_TRUE(v.has_value()) << text << ": " << v.error().message();
    return v.value_or(Json());
}

TEST(ParseStrict, RefusesARepeatedKeyAtAnyDepth) {
    struct Case {
        std::string_view text;
        // Quoted as it stands in the message, so that a letter such as a can't match some other
        // word there.
        std::string_view key;
    };
    // The repeat is found in nested objects and in objects within arrays, and it counts whatever
    // the values are: in the third row the second "y" is null.
    const Case cases[] = {
        {R"({"a":1,"a":2})", "\"a\""},
        {R"({"a":1,"b":{"c":1,"c":1}})", "\"c\""},
        {R"([{"x":1},{"y":1,"y":null}])", "\"y\""},
        {R"({"o":{"deep":[{"k":1,"k":[1]}]}})", "\"k\""},
    };
    for (const auto& c : cases) {
        const auto got = parse_strict(c.text);
        ASSERT_FALSE(got.has_value()) << c.text;
        EXPECT_THAT(got.error().message(), HasSubstr("yinelenen anahtar"));
        EXPECT_THAT(got.error().message(), HasSubstr(std::string(c.key)));
    }
    // The same key in sibling or nested objects is no repeat.
    EXPECT_TRUE(parse_strict(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})").has_value());
    EXPECT_TRUE(parse_strict(R"([{"a":1},{"a":1}])").has_value());
}

TEST(ParseLastWins, KeepsTheLastValueOfARepeatedKey) {
    // Repeats at two depths: "target" changes from a to b with another key in between, and "x"
    // inside "n" goes from 1 to 2.
    const auto got = parse_last_wins(R"({"target":"a","n":{"x":1,"x":2},"target":"b"})");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ((*got)["target"], "b");
    EXPECT_EQ((*got)["n"]["x"], 2);
    // Everything else is refused just as strictly.
    EXPECT_FALSE(parse_last_wins(R"({"a":1} x)").has_value());
}

TEST(ParseStrict, RefusesMalformedText) {
    struct Case {
        std::string_view text;
        std::string_view says;
    };
    const Case cases[] = {
        {"", "boş"},
        {"  \n", "boş"},
        {R"({"a":1} x)", "fazladan"},
        {R"({"a":1}{})", "fazladan"},
        {"[1,2]]", "fazladan"},
        {"{\"a\":\"\xC3\"}", "UTF-8"},
        {"{\"a\":\"\xED\xA0\x80\"}", "UTF-8"},
        {R"({"a":1,})", "geçersiz JSON"},
        {R"({'a':1})", "geçersiz JSON"},
        {"[1,2", "geçersiz JSON"},
        {R"(["\ud800"])", "geçersiz JSON"},  // lone surrogate escape
        {"// no\n{}", "geçersiz JSON"},
        {"NaN", "geçersiz JSON"},
    };
    for (const auto& c : cases) {
        const auto got = parse_strict(c.text);
        ASSERT_FALSE(got.has_value()) << "accepted: " << testing::PrintToString(std::string(c.text));
        EXPECT_THAT(got.error().message(), HasSubstr(std::string(c.says))) << c.text;
    }
}

TEST(ParseStrict, LimitsNesting) {
    // nested(3) gives [[[]]]. A depth of exactly max_depth is still accepted, and 100000 levels
    // must end in an ordinary error about depth.
    const auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
    };
    EXPECT_TRUE(parse_strict(nested(max_depth)).has_value());
    const auto deep = parse_strict(nested(100000));
    ASSERT_FALSE(deep.has_value());
    EXPECT_THAT(deep.error().message(), HasSubstr("derin"));
}

TEST(ParseStrict, ReportingFormNeverLooksBackAtWhatItReported) {
    // Long enough for several reports; each reported byte is overwritten at once, as if its page had gone.
    const std::string text = R"({"long":")" + std::string(3'500'000, 'x') + R"(","list":[1,-2,3.5,true,null,"é"],)" +
                             R"("in":{"k":")" + std::string(1'200'000, 'y') + R"("},"last":1})";
    // Read without reports first, to give the value that the second reading must reproduce.
    const auto expected = parse_strict(text);
    ASSERT_TRUE(expected.has_value());

    // bytes is taken by value, so the callback can overwrite the copy while the caller's text
    // stays whole. read counts from the start of the text, and everything before it turns into
    // '#'. A parser that went back to a reported byte would pick up '#' and return a wrong value
    // or a false error.
    const auto read_with_reports = [](std::string bytes, std::vector<std::size_t>& reports) {
        return parse_strict(bytes, [&](std::size_t read) {
            reports.push_back(read);
            std::fill_n(bytes.begin(), read, '#');
        });
    };
    std::vector<std::size_t> reports;
    const auto got = read_with_reports(text, reports);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, *expected);
    // The text is a little over 4.7 million bytes long. Reports are running totals and not step
    // sizes, which is why they must be sorted and the last can't exceed the size.
    ASSERT_GE(reports.size(), 4u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_LE(reports.back(), text.size());

    // The same refusals, in the same words, wherever in the text they come.
    for (const std::string& bad : {text.substr(0, text.size() - 1), text + R"( {})",
                                   R"({"a":")" + std::string(2'500'000, 'z') + R"(","a":1})"}) {
        // The three texts lack their closing brace, go on after the end, or repeat a key after 2.5
        // million letters. In the last one the first "a" may be overwritten by the time the second
        // arrives, so the parser can't rely on the input to remember its keys.
        std::vector<std::size_t> ignored;
        const auto refused = read_with_reports(bad, ignored);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), parse_strict(bad).error().message());
    }
}

// The same value, kind for kind: 1, 1u and 1.0 compare equal as values, but a reader must keep them apart.
bool same_kinds(const Json& a, const Json& b) {
    // Comparing the types here covers just this level: [1] and [1.0] are both arrays and compare
    // equal, and only the recursion below tells them apart. Since a and b are equal once this line
    // is passed, they have the same size and keys, so the lookups in b can't miss.
    if (a.type() != b.type() || a != b) return false;
    if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_kinds(a[i], b[i])) return false;
    }
    if (a.is_object()) {
        for (auto it = a.begin(); it != a.end(); ++it)
            if (!same_kinds(it.value(), b[it.key()])) return false;
    }
    return true;
}

TEST(ParseStrict, TakesAndRefusesWhatTheLibrarysReaderDoes) {
    // Texts at the edges of the grammar, read by parse_strict and by the library's reader: the same value, kind
    // for kind, or a refusal by both. Long strings are where parse_strict reads on its own; each text is also
    // tried inside one, so that both ways of reading meet it.
    const std::vector<std::string> texts = {
        "0",
        "-0",
        "-0.0",
        "1",
        "-1",
        "12345678901234567890",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "1e2",
        "1E+2",
        "1e-2",
        "2.5e-3",
        "0.1",
        "1.7976931348623157e308",
        "1e309",
        "-1e309",
        "4.9e-324",
        "1e-400",
        "01",
        "-",
        "+1",
        ".5",
        "1.",
        "1.e5",
        "1e",
        "1e+",
        "--1",
        "0x10",
        "true",
        "false",
        "null",
        "tru",
        "nul",
        "True",
        "\"\"",
        "\"a\\\"b\"",
        "\"\\\\\\/\\b\\f\\n\\r\\t\"",
        "\"\\u0041\\u00e7\\u20ac\"",
        "\"\\u0000\"",
        "\"\\ud83d\\ude00\"",
        "\"\\ud83d\"",
        "\"\\ude00\"",
        "\"\\ud83dx\"",
        "\"\\ud83d\\u0041\"",
        "\"\\u12\"",
        "\"\\uZZZZ\"",
        "\"\\x\"",
        "\"a\tb\"",
        "\"a\nb\"",
        "\"a\x7f\"",
        "\"çay ☕ 😀\"",
        "\"abc",
        "[]",
        "{}",
        "[ ]",
        "{ }",
        "[1,2,3]",
        "[1,,2]",
        "[,1]",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\"1}",
        "{\"a\":}",
        "{1:2}",
        "{\"a\":1 \"b\":2}",
        "[[[]],[{}]]",
        " \t\r\n[1] \n",
        "[1]x",
        "[1][2]",
        "{\"a\":{\"b\":[true,null]}}",
        "\xEF\xBB\xBF[1]",
        "/*c*/1",
        "[1 2]",
        "{\"k\":\"v\"",
        "[\"a\"",
        "\"\\",
    };
    const std::string run(70'000, 'x');
    for (const auto& text : texts) {
        // Wrapping puts a long string before and after the text, so the text is met both when
        // coming out of one and when going into one.
        for (const auto& whole : {text, "[\"" + run + "\"," + text + ",\"" + run + "\"]"}) {
            const auto ours = parse_strict(whole);
            // The library is asked about the whole text each time because wrapping can change the
            // verdict: it skips a byte order mark at the start of the input, but inside an array
            // the same bytes are an error.
            const bool library_takes = Json::accept(whole);
            // The output is cut to 80 characters, as a wrapped text is longer than 140,000.
            ASSERT_EQ(ours.has_value(), library_takes) << whole.substr(0, 80);
            if (ours) {
                // Json::parse throws on malformed text; it is reached only when both readers have
                // accepted this one.
                EXPECT_TRUE(same_kinds(*ours, Json::parse(whole))) << text;
            }
        }
    }
}

TEST(ParseStrict, KeepsNumberKinds) {
    // 18446744073709551615 is 2^64 - 1 and fits an unsigned integer; one more doesn't fit and
    // becomes a double. 2.0 and 1e2 stay floating point although they are whole, and get_int
    // depends on that to refuse them.
    const Json v = parsed(R"({"i":-5,"u":18446744073709551615,"f":2.0,"e":1e2,"big":18446744073709551616})");
    EXPECT_TRUE(v["i"].is_number_integer());
    EXPECT_TRUE(v["u"].is_number_unsigned());
    EXPECT_TRUE(v["f"].is_number_float());
    EXPECT_TRUE(v["e"].is_number_float());
    EXPECT_TRUE(v["big"].is_number_float());
}

TEST(Readers, IntegersRefuseFractionsExponentsAndOutOfRange) {
    // "max" is the largest signed 64-bit value and must be read, while "over" is one more: it
    // still parses as an unsigned integer and fails on range. "under" is below what any integer
    // kind holds, so it reaches get_int as a double.
    const Json v = parsed(R"({"ok":42,"neg":-9223372036854775808,"max":9223372036854775807,
        "frac":1.5,"whole":2.0,"exp":1e2,"over":9223372036854775808,"under":-9223372036854775809,
        "text":"7","flag":true,"nul":null})");
    EXPECT_EQ(get_int(v, "ok").value(), 42);
    EXPECT_EQ(get_int(v, "neg").value(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(get_int(v, "max").value(), std::numeric_limits<std::int64_t>::max());
    for (const std::string_view field : {"frac", "whole", "exp", "over", "under", "text", "flag", "nul"}) {
        const auto got = get_int(v, field);
        ASSERT_FALSE(got.has_value()) << field;
        EXPECT_THAT(got.error().message(), HasSubstr(fmt::format("alan \"{}\"", field)));
    }
    // The wording tells the reasons apart: a number with a fraction, a whole number beyond 64
    // bits, and a field that isn't there.
    EXPECT_EQ(get_int(v, "frac").error().message(), "alan \"frac\": tam sayı bekleniyordu, ondalıklı sayı geldi");
    EXPECT_EQ(get_int(v, "over").error().message(), "alan \"over\": tam sayı 64 bitlik aralığın dışında");
    EXPECT_EQ(get_int(v, "missing").error().message(), "alan \"missing\": eksik");
}

TEST(Readers, DoublesAcceptAnyNumber) {
    const Json v = parsed(R"({"i":3,"f":2.5,"u":18446744073709551615,"s":"2.5","n":null})");
    EXPECT_EQ(get_double(v, "i").value(), 3.0);
    EXPECT_EQ(get_double(v, "f").value(), 2.5);
    // 2^64 - 1 has no exact double. The reader's conversion and the literal here both round to
    // 2^64, so the comparison holds.
    EXPECT_EQ(get_double(v, "u").value(), 18446744073709551615.0);
    EXPECT_EQ(get_double(v, "s").error().message(), "alan \"s\": sayı bekleniyordu, metin geldi");
    EXPECT_FALSE(get_double(v, "n").has_value());
}

TEST(Readers, StringsAndBoolsCheckTheirType) {
    const Json v = parsed(R"({"s":"çay","b":false,"one":1,"arr":[]})");
    EXPECT_EQ(get_string(v, "s").value(), "çay");
    EXPECT_EQ(get_bool(v, "b").value(), false);
    // Types are not converted into each other: 1 is neither "1" nor true. The message names the
    // wanted type first and then the one found.
    EXPECT_EQ(get_string(v, "one").error().message(), "alan \"one\": metin bekleniyordu, tam sayı geldi");
    EXPECT_EQ(get_bool(v, "one").error().message(), "alan \"one\": true ya da false bekleniyordu, tam sayı geldi");
    EXPECT_EQ(get_string(v, "arr").error().message(), "alan \"arr\": metin bekleniyordu, dizi geldi");
}

TEST(Readers, OptionalFormsTakeMissingAndNullAsAbsent) {
    const Json v = parsed(R"({"n":null,"i":7,"f":0.5,"s":"x","b":true,"bad":"7"})");
    // There are two layers: the outer result says whether reading worked, and the inner optional
    // whether there was a value. Null and a missing key both end as success with nullopt.
    EXPECT_EQ(get_opt_int(v, "n").value(), std::nullopt);
    EXPECT_EQ(get_opt_int(v, "gone").value(), std::nullopt);
    EXPECT_EQ(get_opt_int(v, "i").value(), 7);
    EXPECT_EQ(get_opt_double(v, "n").value(), std::nullopt);
    EXPECT_EQ(get_opt_double(v, "f").value(), 0.5);
    EXPECT_EQ(get_opt_string(v, "n").value(), std::nullopt);
    EXPECT_EQ(get_opt_string(v, "s").value(), "x");
    EXPECT_EQ(get_opt_bool(v, "gone").value(), std::nullopt);
    EXPECT_EQ(get_opt_bool(v, "b").value(), true);
    // Present with the wrong type is still an error.
    EXPECT_EQ(get_opt_int(v, "bad").error().message(), "alan \"bad\": tam sayı bekleniyordu, metin geldi");
    EXPECT_EQ(get_opt_int(v, "f").error().message(), "alan \"f\": tam sayı bekleniyordu, ondalıklı sayı geldi");
    EXPECT_FALSE(get_opt_bool(v, "s").has_value());
    EXPECT_FALSE(get_opt_string(v, "b").has_value());
}

TEST(Readers, NonObjectIsAnErrorNamingTheField) {
    // The optional readers forgive a missing field but not a missing object: an array, a number or
    // null in its place is an error, not an absent value.
    for (const Json& v : {Json::array({1}), Json(5), Json()}) {
        const auto got = get_opt_int(v, "orderId");
        ASSERT_FALSE(got.has_value());
        EXPECT_THAT(got.error().message(), HasSubstr("\"orderId\""));
        EXPECT_FALSE(get_string(v, "orderId").has_value());
    }
}

TEST(Readers, ValueFormsReadTakenValues) {
    // The as_ readers take the value itself; the name beside it serves the error message. An
    // unsigned 3 is accepted as 3, but 2.0 is refused although it is whole.
    EXPECT_EQ(as_int(Json(-3), "limit").value(), -3);
    EXPECT_EQ(as_int(Json(3U), "limit").value(), 3);
    EXPECT_EQ(as_int(Json(2.0), "limit").error().message(),
              "alan \"limit\": tam sayı bekleniyordu, ondalıklı sayı geldi");
    EXPECT_EQ(as_double(Json(3), "x").value(), 3.0);
    EXPECT_EQ(as_string(Json("a"), "x").value(), "a");
    EXPECT_EQ(as_bool(Json(true), "x").value(), true);
    EXPECT_FALSE(as_bool(Json(1), "x").has_value());
    EXPECT_FALSE(as_double(Json(), "x").has_value());
}

TEST(FormatDouble, ShortestRoundTripKeepingPointZero) {
    struct Case {
        double v;
        std::string_view json;
        // Empty means that the plain text is not compared, as for 1.5e300, which would run to some
        // 300 digits. Its round trip is still checked.
        std::string_view plain;
    };
    // format_double keeps ".0" on whole numbers, so that they read back as floating point, and
    // changes to an exponent for very large and very small values: 1e15 is written out and 1e16 is
    // not, 1e-5 is and 1e-7 is not. The plain form drops ".0" and writes the digits out. The
    // literal in the last row is 2^53 + 1, which a double can't hold, so it is 9007199254740992
    // before any formatting.
    const Case cases[] = {
        {10.0, "10.0", "10"},
        {0.1, "0.1", "0.1"},
        {0.05, "0.05", "0.05"},
        {0.0, "0.0", "0"},
        {-0.0, "-0.0", "-0"},
        {25.0, "25.0", "25"},
        {-12.5, "-12.5", "-12.5"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {123456789.125, "123456789.125", "123456789.125"},
        {1000000.0, "1000000.0", "1000000"},
        {1e15, "1000000000000000.0", "1000000000000000"},
        {1e16, "1e16", "10000000000000000"},
        {1e21, "1e21", "1000000000000000000000"},
        {1.5e300, "1.5e300", ""},
        {1e-5, "0.00001", "0.00001"},
        {1e-7, "1e-7", "0.0000001"},
        {-2.5e-7, "-2.5e-7", "-0.00000025"},
        {0.000123, "0.000123", "0.000123"},
        {5e-324, "5e-324", ""},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308", ""},
        {9007199254740993.0, "9007199254740992.0", "9007199254740992"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_double(c.v), c.json);
        if (!c.plain.empty()) {
            EXPECT_EQ(format_double_plain(c.v), c.plain);
        }
        // Both forms read back to the same double.
        EXPECT_EQ(std::strtod(format_double(c.v).c_str(), nullptr), c.v) << c.json;
        // -0.0 and 0.0 compare equal here, so the sign of zero is covered by the text comparisons
        // above and not by the round trip.
        EXPECT_EQ(std::strtod(format_double_plain(c.v).c_str(), nullptr), c.v) << c.json;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // JSON has no NaN or infinity, so the JSON form writes null, while the plain form names them.
    EXPECT_EQ(format_double(nan), "null");
    EXPECT_EQ(format_double(inf), "null");
    EXPECT_EQ(format_double(-inf), "null");
    EXPECT_EQ(format_double_plain(nan), "NaN");
    EXPECT_EQ(format_double_plain(-inf), "-inf");
}

TEST(FormatDouble, RoundTripsThroughTheParser) {
    for (const double v : {0.1, 1.0 / 3.0, 2.675, 1e-9, 123.456, -987654.321, 1e22, 4.35, 1e100}) {
        const Json back = parsed(write_compact_sorted(Json::array({v})));
        EXPECT_EQ(back[0].get<double>(), v) << format_double(v);
        // The kind must survive as well as the value: 1e22 is whole and would turn into an integer
        // or fail to fit one if it were written as bare digits.
        EXPECT_TRUE(back[0].is_number_float());
    }
}

TEST(Writers, SortedWriterOrdersKeysByByteValue) {
    Json v;
    v["zeta"] = 1;
    v["Zeta"] = 2;
    v["alpha"] = Json::array({3.0, nullptr, true});
    v["çay"] = "x";
    v["b"] = Json::object({{"y", 0.5}, {"x", -1}});
    // Byte order puts Z (0x5A) before a (0x61) and z (0x7A) before the first byte of ç (0xC3), so
    // this is not alphabetical order in Turkish. The nested object is sorted too.
    EXPECT_EQ(write_compact_sorted(v), R"({"Zeta":2,"alpha":[3.0,null,true],"b":{"x":-1,"y":0.5},"zeta":1,"çay":"x"})");
}

TEST(Writers, OrderedWriterKeepsDeclaredOrder) {
    OrderedJson v;
    v["level"] = "info";
    v["message"] = "ok";
    v["timestamp"] = "2026-12-15T18:20:00Z";
    v["amount"] = 10.0;
    v["nested"] = OrderedJson::object();
    v["nested"]["z"] = 1;
    v["nested"]["a"] = std::numeric_limits<double>::quiet_NaN();
    // Keys come out in the order they were first set, at both levels. 10.0 keeps its point zero
    // and the NaN becomes null, as with format_double.
    EXPECT_EQ(write_ordered(v), R"({"level":"info","message":"ok","timestamp":"2026-12-15T18:20:00Z","amount":10.0,)"
                                R"("nested":{"z":1,"a":null}})");
}

TEST(Writers, EscapeStringsAsJson) {
    struct Case {
        std::string in;
        std::string_view out;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"İşletme 1", R"("İşletme 1")"},
        {"bad\xFF", "\"bad\xEF\xBF\xBD\""},  // ill-formed bytes become U+FFFD
    };
    for (const auto& c : cases) {
        // Both writers have to escape alike, so every row goes through each of them.
        EXPECT_EQ(write_compact_sorted(Json(c.in)), c.out);
        EXPECT_EQ(write_ordered(OrderedJson(c.in)), c.out);
    }
}

TEST(Writers, WriteIntegersAndLiteralsExactly) {
    // The two extremes would lose digits if they passed through a double, which holds 53
    // significant bits.
    EXPECT_EQ(write_compact_sorted(Json::array({std::numeric_limits<std::int64_t>::min(),
                                                std::numeric_limits<std::uint64_t>::max(), 0, false, nullptr})),
              "[-9223372036854775808,18446744073709551615,0,false,null]");
    EXPECT_EQ(write_compact_sorted(Json::object()), "{}");
    EXPECT_EQ(write_compact_sorted(Json::array()), "[]");
}

TEST(Writers, ParsedTextWritesBackUnchanged) {
    // These texts are already in the writer's own form, with sorted keys, no blanks and shortest
    // numbers; other valid JSON would come back changed.
    for (const std::string_view text : {
             R"({"a":[1,2.5,-0.0,"x"],"b":{"c":null,"d":true}})",
             R"([10.0,0.1,1e21,1e-7,123456789.125])",
             R"({"s":"\"\\\n\u0001ğ"})",
         }) {
        EXPECT_EQ(write_compact_sorted(parsed(text)), text);
    }
}

}  // namespace
}  // namespace tavolin::json
