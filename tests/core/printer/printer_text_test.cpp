/*
 * Pins the helpers that lay out receipt text and the step that turns it into printer bytes. Layout
 * works on UTF-8 strings and measures them in code points, since one character fills one printed
 * column. Conversion comes afterwards: `encode_cp857` looks up a single non-ASCII code point, and
 * `to_printer_bytes` handles whole strings, including replacements, `?` for what cannot be mapped,
 * and dropped control characters. The tests are mainly tables of input and wanted output, and the
 * code page is also compared with iconv over a wide range of code points.
 */
#include "core/printer/printer_text.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavolin::printer {
namespace {

using json::Json;

// Copies each char unchanged, with no code page conversion, so it suits expected values that are
// plain ASCII.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(PrinterTextTest, CountsCodePointsNotBytes) {
    EXPECT_EQ(count_chars(""), 0u);
    EXPECT_EQ(count_chars("abc"), 3u);
    EXPECT_EQ(count_chars("Şişli Köfte"), 11u);
    EXPECT_EQ(count_chars("\u20BA"), 1u);
    // The literal is split because a hex escape takes every hex digit after it, so `\xFFa` would
    // be read as one escape.
    EXPECT_EQ(count_chars("\xFF"
                          "a"),
              2u);  // an ill-formed byte is one character
}

TEST(PrinterTextTest, TurkishUpperAppliesTheTurkishLettersFirst) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"iskender dürüm", "İSKENDER DÜRÜM"},
        {"ılık", "ILIK"},
        {"şiş çöp ğüö", "ŞİŞ ÇÖP ĞÜÖ"},
        {"Straße", "STRASSE"},  // default mapping may give several code points
        {"İSTANBUL", "İSTANBUL"},
        {"café 12 ½", "CAFÉ 12 ½"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(turkish_upper(in), want) << in;
    }
}

TEST(PrinterTextTest, FormatMoney) {
    // Dots group the thousands and a comma starts the decimals. 0.125 is exact in binary, so it is
    // a true tie at 12.5 cents and shows the rounding rule: 13 cents, where rounding to even would
    // give 12. NaN prints as zero.
    const std::vector<std::pair<double, std::string>> cases = {
        {1234567.891, "1.234.567,89"},
        {-3, "-3,00"},
        {0.1 + 0.2, "0,30"},
        {-0.001, "-0,00"},  // the sign comes from the unrounded amount
        {0, "0,00"},
        {999.5, "999,50"},
        {1000, "1.000,00"},
        {123456, "123.456,00"},
        {0.125, "0,13"},  // halves away from zero
        {-0.125, "-0,13"},
        {std::numeric_limits<double>::quiet_NaN(), "0,00"},
        {1e30, "92.233.720.368.547.758,07"},  // clamped to the 64-bit range of cents
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(format_money(in), want) << in;
    }
}

TEST(PrinterTextTest, WrapText) {
    const std::string fifty(50, 'x');
    struct Case {
        std::string text;
        std::size_t width;
        std::vector<std::string> want;
    };
    // A word longer than the width is cut into full pieces, and its remainder stays on a line of
    // its own: after ten x's, "ab" would fit in 20 columns but still starts a new line. Runs of
    // white space become one space. Blank text gives one empty line, not zero lines, and width 0
    // returns the text untouched.
    const std::vector<Case> cases = {
        {fifty, 20, {std::string(20, 'x'), std::string(20, 'x'), std::string(10, 'x')}},
        {fifty + " ab", 20, {std::string(20, 'x'), std::string(20, 'x'), std::string(10, 'x'), "ab"}},
        {"cd " + fifty, 20, {"cd", std::string(20, 'x'), std::string(20, 'x'), std::string(10, 'x')}},
        {"a  \tb", 20, {"a b"}},
        {"", 20, {""}},
        {"   \t ", 20, {""}},
        {"  keep   as is ", 0, {"  keep   as is "}},
        {"aa bb cc", 5, {"aa bb", "cc"}},
        {"aa bbb", 5, {"aa", "bbb"}},
        {"ğğğğ ğğ", 7, {"ğğğğ ğğ"}},  // counted in code points, not bytes
        {"ab\u00A0cd\u3000ef\u2003gh", 20, {"ab cd ef gh"}},
        {"çok uzunkelime", 4, {"çok", "uzun", "keli", "me"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrap_text(c.text, c.width), c.want) << c.text << " @" << c.width;
    }
}

TEST(PrinterTextTest, TruncateAndCenter) {
    EXPECT_EQ(truncate_chars("Şişli", 3), "Şiş");
    EXPECT_EQ(truncate_chars("ab", 5), "ab");
    EXPECT_EQ(truncate_chars("ab", 0), "");
    EXPECT_EQ(center_text("ab", 6), "  ab");
    // Only left padding is added, rounded down: (6 - 3) / 2 gives one space.
    EXPECT_EQ(center_text("abc", 6), " abc");
    EXPECT_EQ(center_text("çay", 5), " çay");
    EXPECT_EQ(center_text("abcdef", 6), "abcdef");
    EXPECT_EQ(center_text("abcdefgh", 6), "abcdef");
}

TEST(PrinterTextTest, TwoColumnParts) {
    const std::string name(45, 'n');
    const std::string price(11, '9');
    // The right text and one space are reserved first, so the left text gets 48 - 11 - 1 = 36
    // columns and loses its end.
    auto p = two_column_parts(name, price, 48);
    EXPECT_EQ(p.left, std::string(36, 'n'));
    EXPECT_EQ(p.gap, 1u);
    EXPECT_EQ(p.right, price);

    // With room to spare the gap takes up the rest: 32 - 10 - 8 = 14.
    p = two_column_parts("Ara Toplam", "10,00 TL", 32);
    EXPECT_EQ(p.left, "Ara Toplam");
    EXPECT_EQ(p.gap, 14u);

    // 7 + 1 + 4 fills the 12 columns exactly. Counted in bytes the name would be 11 long and would
    // be cut.
    p = two_column_parts("Çöp Şiş", "1,00", 12);  // Turkish letters count as one column
    EXPECT_EQ(p.left, "Çöp Şiş");
    EXPECT_EQ(p.gap, 1u);

    // A right text as wide as the line keeps its length; the left text goes and the gap stays one space.
    p = two_column_parts("left", std::string(25, 'r'), 20);
    EXPECT_EQ(p.left, "");
    EXPECT_EQ(p.gap, 1u);
    EXPECT_EQ(p.right, std::string(25, 'r'));
}

TEST(PrinterTextTest, JsonValueText) {
    EXPECT_EQ(json_value_text(Json(42)), "42");
    // A string comes out without its quotes, so the number 42 and the string "42" print alike.
    EXPECT_EQ(json_value_text(Json("42")), "42");
    EXPECT_EQ(json_value_text(Json("A-12")), "A-12");
    EXPECT_EQ(json_value_text(Json(12.5)), "12.5");
    EXPECT_EQ(json_value_text(Json(true)), "true");
    EXPECT_EQ(json_value_text(Json(nullptr)), "");
    EXPECT_EQ(json_value_text(std::optional<Json>()), "");
    EXPECT_EQ(json_value_text(Json::parse(R"([1,"a",null])")), R"([1,"a",null])");
    // Nested values become compact JSON with object keys in sorted order, so "a" comes before "b"
    // whatever the input order.
    EXPECT_EQ(json_value_text(Json::parse(R"({"b":1,"a":{"c":[]}})")), R"({"a":{"c":[]},"b":1})");
}

TEST(Cp857Test, TurkishLettersAndNamedCharacters) {
    const std::vector<std::pair<char32_t, std::uint8_t>> cases = {
        {U'Ç', 0x80},   {U'ü', 0x81}, {U'é', 0x82}, {U'ç', 0x87}, {U'ı', 0x8D}, {U'ö', 0x94}, {U'İ', 0x98},
        {U'Ö', 0x99},   {U'Ü', 0x9A}, {U'£', 0x9C}, {U'Ş', 0x9E}, {U'ş', 0x9F}, {U'Ğ', 0xA6}, {U'ğ', 0xA7},
        {0x00A0, 0xFF}, {U'░', 0xB0}, {U'█', 0xDB}, {U'═', 0xCD}, {U'â', 0x83}, {U'î', 0x8C}, {U'û', 0x96},
    };
    for (const auto& [cp, byte] : cases) {
        EXPECT_EQ(encode_cp857(cp), std::optional<std::uint8_t>(byte)) << static_cast<unsigned>(cp);
    }
    EXPECT_EQ(encode_cp857(U'€'), std::nullopt);
    EXPECT_EQ(encode_cp857(U'a'), std::nullopt);  // ASCII is not the page's business
    EXPECT_EQ(encode_cp857(0x85), std::nullopt);
    EXPECT_EQ(encode_cp857(0x1F600), std::nullopt);
}

// glibc's converter carries the published table; every code point must agree with it.
TEST(Cp857Test, AgreesWithIconvOnEveryCodePoint) {
    // The target encoding is the first argument. Naming the byte order lets the input bytes be
    // built by hand, without a byte order mark.
    iconv_t cd = iconv_open("CP857", "UTF-32LE");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    int mapped = 0;
    std::vector<bool> byte_used(256, false);
    for (char32_t cp = 0x80; cp <= 0x2FFFF; ++cp) {
        // Surrogates are not characters and have no valid UTF-32 form, so there is nothing to
        // compare.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        // Lowest byte first, to match UTF-32LE. The top byte is zero because the loop stops far
        // below 0x1000000.
        char in[4] = {static_cast<char>(cp & 0xFF), static_cast<char>((cp >> 8) & 0xFF),
                      static_cast<char>((cp >> 16) & 0xFF), 0};
        char out[8] = {};
        char* in_ptr = in;
        char* out_ptr = out;
        std::size_t in_left = sizeof in;
        std::size_t out_left = sizeof out;
        // Null buffers put the converter back in its initial state, so one code point's result
        // cannot affect the next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const std::size_t r = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
        const auto ours = encode_cp857(cp);
        // iconv reports failure as -1 cast to size_t. Anything other than exactly one output byte
        // also counts as having no place in the page.
        if (r == static_cast<std::size_t>(-1) || out_ptr - out != 1) {
            EXPECT_EQ(ours, std::nullopt) << "U+" << std::hex << static_cast<unsigned>(cp);
            continue;
        }
        const auto theirs = static_cast<std::uint8_t>(out[0]);
        EXPECT_EQ(ours, std::optional<std::uint8_t>(theirs)) << "U+" << std::hex << static_cast<unsigned>(cp);
        if (ours) {
            ++mapped;
            byte_used[*ours] = true;
        }
    }
    iconv_close(cd);
    // The upper half has 128 bytes and three are unassigned, which leaves 125. Together with the
    // loop below, this shows that no two code points share a byte.
    EXPECT_EQ(mapped, 125);
    for (int b = 0x80; b <= 0xFF; ++b) {
        EXPECT_EQ(byte_used[b], b != 0xD5 && b != 0xE7 && b != 0xF2) << std::hex << b;
    }
}

TEST(PrinterBytesTest, MapsTextToTheCodePage) {
    EXPECT_EQ(to_printer_bytes("Şiş"), (Bytes{0x9E, 0x69, 0x9F}));
    EXPECT_EQ(to_printer_bytes("ılık"), (Bytes{0x8D, 0x6C, 0x8D, 0x6B}));
    EXPECT_EQ(to_printer_bytes("Ğ İ"), (Bytes{0xA6, 0x20, 0x98}));
    EXPECT_EQ(to_printer_bytes("5 €"), bytes_of("5 ?"));
    EXPECT_EQ(to_printer_bytes("a\xFF"
                               "b"),
              bytes_of("a?b"));  // ill-formed UTF-8
}

// A replacement may be longer than the character it stands for, such as three dots for one
// ellipsis, so the printed length can exceed the length counted in layout. A character without a
// replacement gives one `?` per code point, not per byte: U+1F600 is four bytes in UTF-8 but one
// mark.
TEST(PrinterBytesTest, ReplacementsForCharactersThePageLacks) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\u2009b\u202Fc", "a b c"},
        {"\u02BC\u2018\u2019\u2032", "''''"},
        {"\u2010\u2011\u2012\u2013\u2014\u2015", "------"},
        {"\u201C\u201D\u2033", "\"\"\""},
        {"\u2022\u2023\u25CF", "***"},
        {"\u2026", "..."},
        {"10 \u20BA", "10 TL"},
        {"\u2190 \u2192", "<- ->"},
        {"\u4E2D\U0001F600", "??"},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(to_printer_bytes(in), bytes_of(want)) << in;
    }
}

TEST(PrinterBytesTest, NoTextCanCarryAPrinterCommand) {
    // Drawer pulse (ESC p), cut (GS V), code page switch (ESC t), real-time DLE DC4, bell, tab, DEL.
    using namespace std::string_literals;
    // The `s` suffix keeps the embedded NUL bytes; built from a plain char pointer, the string
    // would end at the first one.
    const std::string text = "Not\x1Bp\x00\x19\xFA GS\x1DV\x00 \x1Bt\x10 \x10\x14\x01\x07\t\x7F!\r\n"s;
    const Bytes out = to_printer_bytes(text);
    for (const auto b : out) {
        EXPECT_TRUE(b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7E) || b >= 0x80) << std::hex << int{b};
    }
    // Control bytes vanish and the letters after them stay as ordinary text. 0xFA is not a control
    // byte but ill-formed UTF-8, so it becomes `?`. Only CR and LF pass through.
    EXPECT_EQ(out, bytes_of("Notp? GSV t !\r\n"));
    // C1 controls are not in the page either.
    EXPECT_EQ(to_printer_bytes("\u0085\u009B"), bytes_of("??"));
}

}  // namespace
}  // namespace tavolin::printer
