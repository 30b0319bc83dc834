/*
 * Makes and checks UUIDs in their 36-character text form. Both generators fill 16 bytes, one from
 * random data and one from a SHA-1 digest, then stamp the version and variant bits before
 * formatting, since formatting copies the bytes as they are. Parsing relies on the same shape
 * check that is offered to callers.
 */
#include "core/util/ids.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "core/util/crypto.hpp"

namespace tavolin {

namespace {

using UuidBytes = std::array<unsigned char, 16>;

constexpr bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

std::optional<UuidBytes> parse_uuid(std::string_view text) {
    if (!is_uuid(text)) {
        return std::nullopt;
    }
    UuidBytes out{};
    std::size_t n = 0;
    // Each pass reads two digits. At i = 8 the hyphen is stepped over, so 9 and 10 are read and
    // the next pass starts at 11. The check above guarantees 32 digits, which fill `out` exactly.
    for (std::size_t i = 0; i < text.size(); i += 2) {
        if (is_hyphen_position(i)) {
            ++i;
        }
        out[n++] =
            static_cast<unsigned char>((crypto::hex_digit_value(text[i]) << 4) | crypto::hex_digit_value(text[i + 1]));
    }
    return out;
}

std::string format_uuid(const UuidBytes& b) {
    constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

// Overwrites the high half of byte 6 and the top two bits of byte 8: with version 4, 0xFF becomes
// 0x4F and 0xBF.
void set_version_and_variant(UuidBytes& b, unsigned char version) {
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | (version << 4));
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
}

}  // namespace

std::string new_uuid() {
    const std::string random = crypto::random_bytes(16);
    UuidBytes b{};
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<unsigned char>(random[i]);
    }
    set_version_and_variant(b, 4);
    return format_uuid(b);
}

std::string new_uid() { return new_uuid(); }

std::string uuid_v5(std::string_view namespace_uuid, std::string_view name) {
    const auto ns = parse_uuid(namespace_uuid);
    if (!ns) {
        return {};
    }
    // Hashes the namespace's 16 raw bytes, not its text, so upper and lower case spellings give
    // the same result.
    std::string input(reinterpret_cast<const char*>(ns->data()), ns->size());
    input.append(name);
    // The hash is SHA-1 as RFC 4122 fixes it for version 5; this is an identifier, not a security measure.
    std::array<unsigned char, 20> digest{};
    unsigned int len = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &len, EVP_sha1(), nullptr) != 1) {
        std::abort();  // only on allocation failure inside the library
    }
    UuidBytes b{};
    // Keeps the first 16 of the digest's 20 bytes.
    std::copy_n(digest.begin(), b.size(), b.begin());
    set_version_and_variant(b, 5);
    return format_uuid(b);
}

bool is_uuid(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_hyphen_position(i) ? text[i] != '-' : crypto::hex_digit_value(text[i]) < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace tavolin
