#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/util/error.hpp"

namespace tavolin::crypto {

std::array<unsigned char, 32> sha256(std::string_view data);
// Lowercase hexadecimal.
std::string sha256_hex(std::string_view data);

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view data);
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

// Standard alphabet with '=' padding.
std::string base64_encode(std::string_view data);
// Strict: standard alphabet, padded to a multiple of 4, no blanks.
Result<std::string> base64_decode(std::string_view text);
// URL-safe alphabet ('-' and '_'), no padding.
std::string base64url_encode(std::string_view data);

// Lowercase hexadecimal.
std::string hex_encode(std::string_view data);
// Either case; an odd length or a non-hex character is an error.
Result<std::string> hex_decode(std::string_view text);
// The value of one hexadecimal digit of either case; -1 for any other character.
int hex_digit_value(char c);

// Bytes from the operating system's secure generator.
std::string random_bytes(std::size_t n);
// `nbytes` random bytes as 2*nbytes lowercase hexadecimal characters.
std::string random_hex(std::size_t nbytes);

// Compares without an early exit, so the time taken says nothing about where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tavolin::crypto
