#include "core/util/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace tavolin {
namespace {

struct TextCase {
    std::string_view in;
    std::string_view want;
};

TEST(Trim, DropsUnicodeWhiteSpaceAtBothEnds) {
    const TextCase cases[] = {
        {"", ""},
        {"   ", ""},
        {"abc", "abc"},
        {"  abc  ", "abc"},
        {"\t\r\n abc \n", "abc"},
        {"\u00A0abc\u00A0", "abc"},  // no-break space
        {"\u3000Çay\u3000", "Çay"},  // ideographic space
        {"\u2028x\u0085", "x"},      // line separator, next line
        {"  a b\tc  ", "a b\tc"},    // inner blanks stay
        {"\u200Bx", "\u200Bx"},      // zero width space is not white space
        {" \xFFx ", "\xFFx"},        // an ill-formed byte counts as text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in), c.want) << "trim(\"" << c.in << "\")";
    }
}

TEST(Trim, GivesNoneWhenOnlyWhiteSpaceIsLeft) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \t\u00A0\u3000", std::nullopt},
        {"  not  ", "not"},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(trimmed_or_none(in), want) << "trimmed_or_none(\"" << in.value_or("<none>") << "\")";
    }
}

TEST(TurkishCase, MapsDottedAndDotlessI) {
    const TextCase upper[] = {
        {"i", "İ"},
        {"ı", "I"},
        {"istanbul", "İSTANBUL"},
        {"ılık", "ILIK"},
        {"çay şeker öğün ü", "ÇAY ŞEKER ÖĞÜN Ü"},
        {"İ", "İ"},
        {"abc123", "ABC123"},
        {"", ""},
    };
    for (const auto& c : upper) {
        EXPECT_EQ(to_upper_tr(c.in), c.want) << "to_upper_tr(\"" << c.in << "\")";
    }
    const TextCase lower[] = {
        {"I", "ı"}, {"İ", "i"}, {"IĞDIR", "ığdır"}, {"İZMİR", "izmir"}, {"ÇAY ŞEKER ÖĞÜN", "çay şeker öğün"},
        {"ı", "ı"}, {"", ""},
    };
    for (const auto& c : lower) {
        EXPECT_EQ(to_lower_tr(c.in), c.want) << "to_lower_tr(\"" << c.in << "\")";
    }
}

TEST(RootCase, LowersWithoutTheTurkishRules) {
    // "İ" keeps its dot as a combining mark, so it never equals a plain "i"; "I" lowers to "i", not "ı".
    const TextCase lower[] = {
        {"İ", "i\u0307"}, {"I", "i"}, {"ı", "ı"}, {"ÇAY ŞEKER ÖĞÜN", "çay şeker öğün"}, {"ΣΑΣ", "σας"}, {"", ""},
    };
    for (const auto& c : lower) {
        EXPECT_EQ(to_lower_root(c.in), c.want) << "to_lower_root(\"" << c.in << "\")";
    }
    // Both thread-local case maps stay apart.
    EXPECT_EQ(to_lower_tr("I"), "ı");
    EXPECT_EQ(to_lower_root("I"), "i");
}

TEST(TurkishCase, HandlesTextLongerThanTheFirstGuess) {
    // Each "ı" (2 bytes) becomes "I" (1 byte) and back; a long run checks that sizes are recomputed.
    std::string lower;
    std::string upper;
    for (int i = 0; i < 500; ++i) {
        lower += "iı";
        upper += "İI";
    }
    EXPECT_EQ(to_upper_tr(lower), upper);
    EXPECT_EQ(to_lower_tr(upper), lower);
}

TEST(Utf8, ValidatesStrictly) {
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"ascii", true},
        {"Türkçe ğüşıöç", true},
        {"\xF0\x9F\x8D\x95", true},   // U+1F355, four bytes
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last code point
        {"\xC0\xAF", false},          // overlong '/'
        {"\xE0\x80\xAF", false},      // overlong, three bytes
        {"\xED\xA0\x80", false},      // surrogate U+D800
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xC3", false},              // cut short
        {"\xE2\x82", false},          // cut short
        {"\x80", false},              // lone continuation byte
        {"a\xFFz", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(Utf8, ReplacesIllFormedBytes) {
    EXPECT_EQ(to_valid_utf8("çay"), "çay");
    EXPECT_EQ(to_valid_utf8("a\xFFz"), "a\uFFFDz");
    EXPECT_EQ(to_valid_utf8("\xC3"), "\uFFFD");
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8("\xED\xA0\x80 \xC0\xAF")));
}

}  // namespace
}  // namespace tavolin
