/*
 * Wraps OpenSSL's digests, random generator and comparison, and adds hex and base64 codecs of its
 * own. Raw bytes travel in strings and views with explicit lengths, so zero bytes inside them are
 * ordinary data. The hex variants run the raw result through hex_encode. Malformed text given to a
 * decoder comes back as an error, while a failed digest or generator call aborts the process, so
 * those functions have no failure for callers to handle.
 */
#include "core/util/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace tavolin::crypto {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";
constexpr char b64_std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char b64_url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string encode_base64(std::string_view data, const char* alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    const unsigned char* p = bytes_of(data);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // Three bytes form 24 bits, read back as four 6-bit indexes. "Man" is 0x4D616E, giving 19,
        // 22, 5, 46 and so "TWFu".
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = data.size() - i;
    if (rest > 0) {
        // One leftover byte needs two characters and two need three, with the missing low bits
        // zero. "M" becomes "TQ==" with padding and "TQ" without.
        std::uint32_t v = std::uint32_t{p[i]} << 16;
        if (rest == 2) {
            v |= std::uint32_t{p[i + 1]} << 8;
        }
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2) {
            out += alphabet[(v >> 6) & 63];
        } else if (pad) {
            out += '=';
        }
        if (pad) {
            out += '=';
        }
    }
    return out;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    // Also the answer for '-', '_' and '=', so URL-safe text and misplaced padding are refused by
    // base64_decode.
    return -1;
}

template <std::size_t N>
std::string hex_of(const std::array<unsigned char, N>& a) {
    return hex_encode(std::string_view(reinterpret_cast<const char*>(a.data()), a.size()));
}

}  // namespace

std::array<unsigned char, 32> sha256(std::string_view data) {
    std::array<unsigned char, 32> out{};
    unsigned int len = 0;
    // Fails only when the library cannot allocate; a digest is never allowed to come back half-made.
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size()) {
        std::abort();
    }
    return out;
}

std::string sha256_hex(std::string_view data) { return hex_of(sha256(data)); }

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view data) {
    std::array<unsigned char, 32> out{};
    unsigned int len = 0;
    // To HMAC a null key pointer means "keep the previous key"; an empty key must still point somewhere.
    static const unsigned char empty = 0;
    const unsigned char* key_ptr = key.empty() ? &empty : bytes_of(key);
    // HMAC takes the key length as an int. The size is tested first, so an oversized key aborts
    // instead of being shortened by the cast.
    if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        HMAC(EVP_sha256(), key_ptr, static_cast<int>(key.size()), bytes_of(data), data.size(), out.data(), &len) ==
            nullptr ||
        len != out.size()) {
        std::abort();
    }
    return out;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) { return hex_of(hmac_sha256(key, data)); }

std::string base64_encode(std::string_view data) { return encode_base64(data, b64_std, true); }

std::string base64url_encode(std::string_view data) { return encode_base64(data, b64_url, false); }

Result<std::string> base64_decode(std::string_view text) {
    // Empty text passes and decodes to an empty string.
    if (text.size() % 4 != 0) {
        return fail("base64 metninin uzunluğu 4'ün katı değil");
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // At most two '=' count as padding. A third is looked up like any other character and
        // refused.
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int d = 0;
            // With padding 1 this skips k = 3, with padding 2 it skips k = 2 and 3. The zero
            // digits keep the remaining bits in their usual places.
            if (last && k >= 4 - padding) {
                d = 0;  // '=' in its place at the end
            } else if ((d = base64_value(c)) < 0) {
                return fail("base64 metninde geçersiz karakter");
            }
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        out += static_cast<char>((v >> 16) & 0xFF);
        // Each '=' stands for one byte less: "TQ==" gives v = 0x4D0000, of which only 0x4D is
        // kept.
        if (!(last && padding == 2)) {
            out += static_cast<char>((v >> 8) & 0xFF);
        }
        if (!(last && padding >= 1)) {
            out += static_cast<char>(v & 0xFF);
        }
        // Bits under the padding must be zero, or two texts would decode to the same bytes.
        if (last && ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0))) {
            // "TR==" lands here: v is 0x4D1000, which would also decode to "M", the value of
            // "TQ==".
            return fail("base64 metninde geçersiz dolgu");
        }
    }
    return out;
}

std::string hex_encode(std::string_view data) {
    std::string out;
    out.reserve(data.size() * 2);
    // Taken as unsigned, since a negative char would give a negative index after the shift. 0xAF
    // becomes "af".
    for (const unsigned char c : data) {
        out += hex_digits[c >> 4];
        out += hex_digits[c & 15];
    }
    return out;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

Result<std::string> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) {
        return fail("onaltılık metnin uzunluğu çift değil");
    }
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit_value(text[i]);
        const int lo = hex_digit_value(text[i + 1]);
        // Tested before the digits are combined, because -1 would otherwise blend into a plausible
        // byte.
        if (hi < 0 || lo < 0) {
            return fail("onaltılık metinde geçersiz karakter");
        }
        // "4d" gives 4 and 13, so 64 | 13 = 77, the letter M.
        out += static_cast<char>((hi << 4) | lo);
    }
    return out;
}

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    // RAND_bytes takes an int; fill in chunks so any size works.
    constexpr std::size_t chunk = 1 << 20;
    // For n of 2.5 MiB the calls ask for 1, 1 and 0.5 MiB. With n of 0 the loop does not run and
    // the result is empty.
    for (std::size_t done = 0; done < n; done += chunk) {
        const std::size_t len = std::min(chunk, n - done);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), static_cast<int>(len)) != 1) {
            // Without a working secure generator no key, token or id can be made safely.
            std::abort();
        }
    }
    return out;
}

std::string random_hex(std::size_t nbytes) { return hex_encode(random_bytes(nbytes)); }

bool constant_time_equal(std::string_view a, std::string_view b) {
    // A difference in length returns at once; the constant-time promise covers the contents of
    // texts of equal length.
    if (a.size() != b.size()) {
        return false;
    }
    // An empty view may hold a null pointer, so it is answered before the memory comparison.
    if (a.empty()) {
        return true;
    }
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tavolin::crypto
