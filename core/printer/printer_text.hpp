#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"

namespace tavolin::printer {

using Bytes = std::vector<std::uint8_t>;

// Receipt printers lay text out in characters. Every count, cut and pad here is in Unicode code points of UTF-8
// text (an ill-formed byte counts as one), never in bytes or display cells.
std::size_t count_chars(std::string_view text);

// Upper-cases under Turkish rules: i -> İ and ı -> I, every other code point by its default Unicode mapping.
std::string turkish_upper(std::string_view text);

// Lira amount without currency, dot thousands and comma decimals: 1234.5 -> "1.234,50".
std::string format_money(double amount);

// Word wrap to `width` code points; white space only separates words. Width 0 keeps the text as one line.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width);

// The first n code points.
std::string truncate_chars(std::string_view text, std::size_t n);

// Left padding for centring; nothing is added on the right.
std::string center_text(std::string_view text, std::size_t width);

struct TwoColumnParts {
    std::string left;  // truncated to leave room for the right text and one space
    std::size_t gap = 1;
    std::string right;  // never truncated
};
TwoColumnParts two_column_parts(std::string_view left, std::string_view right, std::size_t width);

// Text of a value held as JSON: null -> "", a string as itself, anything else as its compact JSON.
std::string json_value_text(const json::Json& value);
std::string json_value_text(const std::optional<json::Json>& value);

// Code page 857 (Turkish) byte of one code point at or above U+0080; none when the page has no such character.
std::optional<std::uint8_t> encode_cp857(char32_t code_point);

// Text to the bytes a PC857 printer prints. Control characters other than LF and CR are dropped, so no text can
// carry a printer command (drawer pulse, cut, code page switch); characters the page lacks print as a short ASCII
// stand-in or "?".
Bytes to_printer_bytes(std::string_view text);
void append_printer_bytes(Bytes& out, std::string_view text);

}  // namespace tavolin::printer
