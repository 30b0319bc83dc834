/*
 * Checks the hashing, encoding, random and comparison helpers against published vectors and edge
 * cases. Encoders are compared with fixed text and then decoded again, and the decoders are also
 * given malformed input that they must refuse. Raw and hex forms of the same digest are compared
 * so that the two can't drift apart.
 */
#include "core/util/crypto.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tavolin::crypto {
namespace {

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes no longer fit one 64-byte block with their padding: 56 + 1 marker byte + 8
    // length bytes = 65, so a second block is needed.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    const auto raw = sha256("abc");
    // The first and last bytes match the ends of the hex text above, ba... and ...ad, which fixes
    // the byte order of the raw form.
    EXPECT_EQ(raw[0], 0xba);
    EXPECT_EQ(raw[31], 0xad);
}

TEST(HmacSha256, Rfc4231Vectors) {
    // Case 2: a short key.
    EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // Case 6: a key longer than the block, which is hashed first.
    EXPECT_EQ(hmac_sha256_hex(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    // An empty key is a valid HMAC key.
    EXPECT_EQ(hmac_sha256_hex("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    const auto raw = hmac_sha256("Jefe", "what do ya want for nothing?");
    EXPECT_EQ(hex_encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())),
              hmac_sha256_hex("Jefe", "what do ya want for nothing?"));
}

TEST(Base64, Rfc4648VectorsRoundTrip) {
    struct Case {
        std::string_view plain;
        std::string_view std_form;
        std::string_view url_form;
    };
    // Lengths 1, 2 and 3 modulo 3 cover two, one and no padding characters. The last row splits
    // into the 6-bit values 62, 63, 62, 63, the two places where the standard and URL-safe
    // alphabets differ.
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.plain), c.std_form);
        EXPECT_EQ(base64url_encode(c.plain), c.url_form);
        const auto back = base64_decode(c.std_form);
        ASSERT_TRUE(back.has_value()) << c.std_form << ": " << back.error().message();
        EXPECT_EQ(*back, c.plain);
    }
    // Every byte value survives.
    std::string all;
    // 256 bytes leave one over after groups of three, so this round trip also goes through
    // padding.
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    EXPECT_EQ(base64_decode(base64_encode(all)).value(), all);
    // A 32-byte MAC in the URL-safe unpadded form is 43 characters.
    EXPECT_EQ(base64url_encode(std::string(32, 'x')).size(), 43U);
}

TEST(Base64, RefusesMalformedText) {
    // "Zh==" and "Zm9=" have valid characters and length but leftover bits that are not zero: `h`
    // is 33, binary 100001, and its low four bits belong to no byte. Accepting them would give one
    // value several spellings. "Zg" shows that unpadded text, as `base64url_encode` writes it, is
    // refused here.
    for (const std::string_view bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zm 9v", "Zh==", "Zm9=", "=Zm9", "Zg==Zg=="}) {
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
    }
}

TEST(Hex, EncodesLowercaseAndDecodesEitherCase) {
    // Built from a list of characters because a plain literal would end at the leading zero byte.
    const std::string bytes{'\x00', '\x01', '\xab', '\xff', 'A'};
    EXPECT_EQ(hex_encode(bytes), "0001abff41");
    EXPECT_EQ(hex_decode("0001abff41").value(), bytes);
    EXPECT_EQ(hex_decode("0001ABFF41").value(), bytes);
    EXPECT_EQ(hex_decode("").value(), "");
    for (const std::string_view bad : {"0", "abc", "0g", "zz", " 01"}) {
        EXPECT_FALSE(hex_decode(bad).has_value()) << bad;
    }
}

TEST(Random, GivesFreshBytesOfTheAskedLength) {
    EXPECT_EQ(random_bytes(0).size(), 0U);
    EXPECT_EQ(random_bytes(32).size(), 32U);
    // The argument counts bytes, not digits: 32 bytes give 64 hex characters.
    const std::string hex = random_hex(32);
    EXPECT_EQ(hex.size(), 64U);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        seen.insert(random_hex(16));
    }
    // The set drops repeats, so 50 entries mean 50 different values; with 16 random bytes each, a
    // chance repeat is practically impossible.
    EXPECT_EQ(seen.size(), 50U);
}

TEST(ConstantTimeEqual, ComparesWholeTexts) {
    EXPECT_TRUE(constant_time_equal("", ""));
    EXPECT_TRUE(constant_time_equal("token", "token"));
    EXPECT_FALSE(constant_time_equal("token", "tokeN"));
    EXPECT_FALSE(constant_time_equal("token", "token "));
    EXPECT_FALSE(constant_time_equal("", "x"));
    // The explicit length 3 keeps the zero byte inside the view. The pair below differs only after
    // that byte, so a comparison that stopped there would wrongly find them equal.
    EXPECT_TRUE(constant_time_equal(std::string_view("a\0b", 3), std::string_view("a\0b", 3)));
    EXPECT_FALSE(constant_time_equal(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

}  // namespace
}  // namespace tavolin::crypto
