#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavolin {

// Drops Unicode white space (tabs, newlines, U+00A0, U+3000, ...) from both ends.
std::string trim(std::string_view utf8);
// The same, as a view into `utf8`.
std::string_view trim_view(std::string_view utf8);
// Nothing but such white space (the empty text too): trim(utf8).empty() without copying the text.
bool is_blank(std::string_view utf8);
// An optional text without that white space at its ends; none when nothing is left.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text);

// Case mapping under Turkish rules: "i" <-> "İ", "ı" <-> "I".
std::string to_upper_tr(std::string_view utf8);
std::string to_lower_tr(std::string_view utf8);
// Full Unicode lower case with no locale's rules: "İ" becomes "i̇" (i and a combining dot), never a plain "i".
std::string to_lower_root(std::string_view utf8);

// Well-formed UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);
// The bytes unchanged when they are valid UTF-8; otherwise each ill-formed byte becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The first `chars` characters (code points, not bytes) of UTF-8 text; the whole text when it is shorter.
std::string utf8_prefix(std::string_view utf8, std::size_t chars);

}  // namespace tavolin
