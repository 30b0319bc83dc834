/*
 * Prepares UTF-8 text for a receipt printer: upper-casing, amounts, line layout and the final
 * encoding to code page 857. Lengths and cuts are counted in code points, all through
 * next_code_point, so a letter of several bytes takes one column and is not split. The layout
 * functions return UTF-8 again; append_printer_bytes belongs last, as its output is no longer
 * UTF-8 and must not go back into them.
 */
#include "core/printer/printer_text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/util/money.hpp"

namespace tavolin::printer {

namespace {

// Decodes the code point at `i` and moves past it; an ill-formed sequence gives U+FFFD for one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    // The caller must make sure that i is inside the text; no check is made here.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // U8_NEXT works with 32-bit signed offsets, which limits the text to less than 2 GiB.
    auto pos = static_cast<int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
    // The macro's own position is dropped and i moves by exactly one byte. The bytes E2 82 41 thus
    // give U+FFFD twice and then "A", and the loops built on this function always advance.
    if (c < 0) {
        ++i;
        return 0xFFFD;
    }
    i = static_cast<std::size_t>(pos);
    return static_cast<char32_t>(c);
}

// Byte offset just past the first n code points.
std::size_t offset_of_char(std::string_view s, std::size_t n) {
    // A text shorter than n gives its full size, so the result is a valid cut in any case. For
    // "aş" and n = 2 it is 3, as ş takes two bytes.
    std::size_t i = 0;
    while (n > 0 && i < s.size()) {
        next_code_point(s, i);
        --n;
    }
    return i;
}

// The no-break spaces 00A0 and 202F count as well, so wrap_text may break a line at them. The
// zero-width space 200B does not count.
bool is_wrap_space(char32_t c) {
    switch (c) {
        case U' ':
        case U'\t':
        case U'\n':
        case U'\v':
        case U'\f':
        case U'\r':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// IBM code page 857, bytes 80..FF; 0 marks the three unused positions D5, E7 and F2.
constexpr std::array<char16_t, 128> cp857_high = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x0131, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x0130, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x015E, 0x015F,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x011E, 0x011F,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00BA, 0x00AA, 0x00CA, 0x00CB, 0x00C8, 0x0000, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x0000,  // E0
    0x00D7, 0x00DA, 0x00DB, 0x00D9, 0x00EC, 0x00FF, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x0000, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

struct Cp857Entry {
    char16_t code_point;
    std::uint8_t byte;
};

// The page inverted and sorted by code point, for a binary search.
constexpr auto cp857_by_code_point = [] {
    // 125 is the 128 positions less the three unused ones. If the table gains or loses a zero,
    // this size must follow: too small fails to compile, too large leaves zero entries at the
    // front.
    std::array<Cp857Entry, 125> out{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < cp857_high.size(); ++i) {
        if (cp857_high[i] != 0) {
            out[n++] = {cp857_high[i], static_cast<std::uint8_t>(0x80 + i)};
        }
    }
    std::sort(out.begin(), out.end(),
              [](const Cp857Entry& a, const Cp857Entry& b) { return a.code_point < b.code_point; });
    return out;
}();

// ASCII stand-ins for common characters the page lacks.
std::string_view replacement(char32_t c) {
    // Asked only after encode_cp857 found nothing. U+FFFD falls to the default, so each broken
    // byte prints as one question mark.
    switch (c) {
        case 0x2009:
        case 0x202F:
            return " ";
        case 0x02BC:
        case 0x2018:
        case 0x2019:
        case 0x2032:
            return "'";
        case 0x2010:
        case 0x2011:
        case 0x2012:
        case 0x2013:
        case 0x2014:
        case 0x2015:
            return "-";
        case 0x201C:
        case 0x201D:
        case 0x2033:
            return "\"";
        case 0x2022:
        case 0x2023:
        case 0x25CF:
            return "*";
        case 0x2026:
            return "...";
        case 0x20BA:
            return "TL";
        case 0x2190:
            return "<-";
        case 0x2192:
            return "->";
        default:
            return "?";
    }
}

// Lets the unique_ptr in root_upper close the map when its thread ends.
struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Default (root locale) upper-casing; the Turkish letters are already handled by the caller.
std::string root_upper(const std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    // A UCaseMap is not safe to share between threads.
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
    // Here and after a failed conversion the text comes back as it was, so it still prints, only
    // not fully upper-cased.
    if (!map) {
        return utf8;
    }
    const auto in_len = static_cast<int32_t>(utf8.size());
    // Upper-casing can lengthen a text: ΐ takes two bytes and its upper-case form six. The spare
    // 16 bytes make a second call rare.
    std::string out(utf8.size() + 16, '\0');
    status = U_ZERO_ERROR;
    int32_t needed =
        ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()), utf8.data(), in_len, &status);
    // On overflow ICU returns the full length it needs, so one retry is enough. The status must be
    // reset first, because ICU functions do nothing when they are handed a failure. An exact fit
    // without a terminating zero is only a warning and passes U_FAILURE.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(needed), '\0');
        status = U_ZERO_ERROR;
        needed =
            ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()), utf8.data(), in_len, &status);
    }
    if (U_FAILURE(status)) {
        return utf8;
    }
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

}  // namespace

// Counts code points, not visible shapes: a combining mark counts as one more, and so does each
// ill-formed byte.
std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) {
        next_code_point(text, i);
    }
    return n;
}

std::string turkish_upper(std::string_view text) {
    std::string staged;
    staged.reserve(text.size() + 8);
    // Stays true when i and ı are the only special letters, since both are finished in this loop;
    // ICU is called only for other non-ASCII bytes.
    bool ascii = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        // The dotted and dotless letters must be replaced before root_upper, whose root rules
        // would turn i into I. For "ılık iş" the loop gives "ILIK İş", and ICU then only has ş
        // left to raise.
        if (ch == 'i') {
            staged += "\xC4\xB0";  // İ
        } else if (ch == '\xC4' && i + 1 < text.size() && text[i + 1] == '\xB1') {
            staged += 'I';  // ı
            ++i;
        } else if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            staged += ch;
        } else {
            staged += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
        }
    }
    return ascii ? staged : root_upper(staged);
}

std::string format_money(double amount) {
    // to_cents rounds halves away from zero, saturates at the 64-bit range and gives 0 for not-a-number.
    const std::int64_t cents = to_cents(std::fabs(amount));
    const std::string digits = std::to_string(cents / 100);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 + 5);
    // The sign follows the unrounded amount: -0.001 prints as -0,00.
    if (amount < 0) {
        out += '-';
    }
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const std::size_t remaining = digits.size() - i;
        // A dot goes before a digit when the digits left, itself included, are a multiple of
        // three: in 1234567 that is at 2 and at 5. An amount of 1234567.5 becomes 1.234.567,50.
        if (i > 0 && remaining % 3 == 0) {
            out += '.';
        }
        out += digits[i];
    }
    const auto rest = static_cast<int>(cents % 100);
    out += ',';
    out += static_cast<char>('0' + rest / 10);
    out += static_cast<char>('0' + rest % 10);
    return out;
}

std::vector<std::string> wrap_text(std::string_view text, std::size_t width) {
    // A width of 0 means no wrapping; without this exit the cutting loop below would never shorten
    // the word.
    if (width == 0) {
        return {std::string(text)};
    }
    std::vector<std::string> lines;
    std::string current;
    std::size_t current_len = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // Skip white space, then take one word.
        std::size_t next = i;
        // Looks ahead with a copy of the offset, so a character that starts a word is not
        // consumed. Runs of white space, line breaks included, vanish here and come back as a
        // single space or a new line.
        if (is_wrap_space(next_code_point(text, next))) {
            i = next;
            continue;
        }
        const std::size_t start = i;
        std::size_t len = 0;
        while (i < text.size()) {
            next = i;
            if (is_wrap_space(next_code_point(text, next))) {
                break;
            }
            i = next;
            ++len;
        }
        std::string_view word = text.substr(start, i - start);
        // A word wider than the line first ends the current line, then is cut into pieces:
        // "abcdefg" at width 3 gives abc, def and g. The last piece is a line of its own, and the
        // next word does not join it.
        if (len > width) {
            if (!current.empty()) {
                lines.push_back(std::move(current));
                current.clear();
                current_len = 0;
            }
            while (!word.empty()) {
                const std::size_t cut = offset_of_char(word, width);
                lines.emplace_back(word.substr(0, cut));
                word.remove_prefix(cut);
            }
            continue;
        }
        // The 1 is the space between the words. At width 11 "Adana kebap" fits exactly, 5 + 1 + 5;
        // at width 10 "kebap" starts a new line.
        if (!current.empty() && current_len + 1 + len > width) {
            lines.push_back(std::move(current));
            // After the move the string's content is unspecified; clearing it makes it empty again
            // for the next line.
            current.clear();
            current_len = 0;
        }
        if (!current.empty()) {
            current += ' ';
            ++current_len;
        }
        current += word;
        current_len += len;
    }
    if (!current.empty()) {
        lines.push_back(std::move(current));
    }
    // Empty or blank text gives one empty line, so the result has at least one element.
    if (lines.empty()) {
        lines.emplace_back();
    }
    return lines;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
    return std::string(text.substr(0, offset_of_char(text, n)));
}

std::string center_text(std::string_view text, std::size_t width) {
    const std::size_t len = count_chars(text);
    // Pads only on the left, and an odd space is left over on the right: 5 characters in a width
    // of 10 get 2 spaces. A text as wide as the line or wider is cut at its end.
    if (len < width) {
        std::string out((width - len) / 2, ' ');
        out += text;
        return out;
    }
    return truncate_chars(text, width);
}

TwoColumnParts two_column_parts(std::string_view left, std::string_view right, std::size_t width) {
    const std::size_t right_len = count_chars(right);
    // Keeps one column for the gap, and the comparison guards the unsigned subtraction. At width
    // 20 with "12,50" on the right, the left side has 14 columns.
    const std::size_t room = width > right_len + 1 ? width - right_len - 1 : 0;
    TwoColumnParts parts;
    parts.left = truncate_chars(left, room);
    const std::size_t used = count_chars(parts.left) + right_len;
    // The right part is never cut. If it fills the width, the left part is empty and the gap is
    // still 1, so the row comes out wider than asked.
    parts.gap = width > used ? width - used : 1;
    parts.right = std::string(right);
    return parts;
}

std::string json_value_text(const json::Json& value) {
    if (value.is_null()) {
        return {};
    }
    // A string is returned without its quotes, so 12 and "12" give the same text.
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return json::write_compact_sorted(value);
}

std::string json_value_text(const std::optional<json::Json>& value) {
    return value ? json_value_text(*value) : std::string();
}

std::optional<std::uint8_t> encode_cp857(char32_t code_point) {
    // ASCII gives none by design, since append_printer_bytes deals with it before asking. The
    // upper bound is that of the 16-bit table entries.
    if (code_point < 0x80 || code_point > 0xFFFF) {
        return std::nullopt;
    }
    const auto it =
        std::lower_bound(cp857_by_code_point.begin(), cp857_by_code_point.end(), code_point,
                         [](const Cp857Entry& e, char32_t c) { return static_cast<char32_t>(e.code_point) < c; });
    // lower_bound gives the first entry not below the code point, which may be a different one,
    // hence the comparison.
    if (it == cp857_by_code_point.end() || it->code_point != code_point) {
        return std::nullopt;
    }
    return it->byte;
}

void append_printer_bytes(Bytes& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        if (c < 0x80) {
            // Only LF, CR and printable ASCII pass: ESC, GS, DLE and the rest would be printer commands.
            if (c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E)) {
                out.push_back(static_cast<std::uint8_t>(c));
            }
            continue;
        }
        if (const auto b = encode_cp857(c)) {
            out.push_back(*b);
            continue;
        }
        for (const char r : replacement(c)) {
            out.push_back(static_cast<std::uint8_t>(r));
        }
    }
}

Bytes to_printer_bytes(std::string_view text) {
    Bytes out;
    // Enough for the whole output: no character yields more bytes than it has in UTF-8, with "…"
    // as the limit at three for three.
    out.reserve(text.size());
    append_printer_bytes(out, text);
    return out;
}

}  // namespace tavolin::printer
