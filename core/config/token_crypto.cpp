/*
 * Derives a 32-byte key from secret material with HKDF-SHA256, and seals or opens messages with
 * AES-256-GCM through OpenSSL's EVP interface. A sealed message is the ciphertext with its 16-byte
 * tag appended, so opening splits it at the size minus 16 and hands out plaintext only after the
 * tag has verified. The nonce is not part of the message: callers keep it and pass the same bytes
 * again. No state outlives a call; each call builds its own OpenSSL context, which a smart pointer
 * frees on every return path.
 */
#include "core/config/token_crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

namespace tavolin::config {

namespace {

// Sealing appends this many bytes and opening cuts them off, so both sides must agree on it, and
// so must messages already stored.
constexpr std::size_t kTagSize = 16;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

void wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

Result<Key256> hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    Key256 key{};
    std::size_t length = key.size();
    // The derive calls can return negative values, -2 for an unsupported operation, so `<= 0` is
    // tested rather than plain falsehood. Digest, salt, key and info have to be set between
    // derive_init and derive.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), bytes(salt), static_cast<int>(salt.size())) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), bytes(ikm), static_cast<int>(ikm.size())) <= 0 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), bytes(info), static_cast<int>(info.size())) <= 0 ||
        EVP_PKEY_derive(ctx.get(), key.data(), &length) <= 0 || length != key.size()) {
        wipe(key.data(), key.size());
        return fail("HKDF-SHA256 failed");
    }
    return key;
}

Result<std::string> aes256gcm_seal(const Key256& key, std::string_view nonce, std::string_view plaintext) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // The cipher is chosen first without key or nonce, because the nonce length must be set before
    // the nonce itself is loaded.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) != 1) {
        return fail("cipher set-up failed");
    }
    // GCM does not pad: 5 bytes of plaintext give 5 bytes of ciphertext and a 21-byte result.
    std::string out(plaintext.size() + kTagSize, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    // An empty plaintext skips the update and leaves `len` at 0; the result is then the tag alone.
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx.get(), dst, &len, bytes(plaintext), static_cast<int>(plaintext.size())) != 1) {
        return fail("encryption failed");
    }
    int final_len = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), dst + len, &final_len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, dst + plaintext.size()) != 1) {
        return fail("encryption failed");
    }
    return out;
}

Result<std::string> aes256gcm_open(const Key256& key, std::string_view nonce, std::string_view sealed) {
    // Without this check the subtraction below would wrap around for a message under 16 bytes.
    if (sealed.size() < kTagSize) {
        return fail("message shorter than its tag");
    }
    const std::string_view ciphertext = sealed.substr(0, sealed.size() - kTagSize);
    std::string tag(sealed.substr(ciphertext.size()));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) != 1) {
        return fail("cipher set-up failed");
    }
    std::string out(ciphertext.size(), '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    if (!ciphertext.empty() &&
        EVP_DecryptUpdate(ctx.get(), dst, &len, bytes(ciphertext), static_cast<int>(ciphertext.size())) != 1) {
        return fail("decryption failed");
    }
    int final_len = 0;
    // The expected tag has to be set before the final call, which does the comparison. Until that
    // succeeds `out` holds unauthenticated plaintext, so it is wiped on failure.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), dst + len, &final_len) != 1) {
        wipe(out.data(), out.size());
        return fail("authentication failed");
    }
    return out;
}

}  // namespace tavolin::config
