/*
 * Turns the base64-wrapped minisign texts into fixed-size keys and signatures, hashes a package
 * and decides whether the two belong together. Both readers undo an outer base64 layer, split the
 * text into lines, then undo the base64 of the lines that carry binary data. The digest collected
 * by PackageHasher meets the parsed key and signature in verify_package. There the trusted comment
 * is searched for the file name and version after its own signature has been checked, so its
 * contents count for nothing before that.
 */
#include "core/update/signature.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/util/crypto.hpp"

namespace tavolin::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of a decoded file; a final line break is optional, a carriage return before it is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, so the decoded string must outlive them. "a\r\nb\n" gives "a"
    // and "b": the closing break leaves nothing to loop on. A blank line in between still counts,
    // which matters to callers that demand an exact number of lines.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

Result<std::string> decode(std::string_view text, std::string_view what) {
    auto bytes = crypto::base64_decode(text);
    // The decoder's own message is replaced by one naming the input, since the caller decodes
    // several texts.
    if (!bytes) return fail(std::string(what) + " base64 değil");
    return std::move(*bytes);
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::string_view message,
                    const std::array<std::uint8_t, 64>& signature) {
    // Ed25519 does its own hashing, so no digest is passed to the init call and the message goes
    // in as one piece.
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!pkey) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // A null context, a failed setup and a bad signature all end as false. OpenSSL can also report
    // errors with negative values, hence the comparison with 1.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view base64_file) {
    auto text = decode(base64_file, "güncelleme imza anahtarı");
    if (!text) return fail(std::move(text.error()));
    const auto lines = lines_of(*text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("güncelleme imza anahtarı okunamadı");
    auto raw = decode(lines[1], "güncelleme imza anahtarı");
    if (!raw) return fail(std::move(raw.error()));
    // The layout is 2 bytes of algorithm, 8 of key id and 32 of key, 42 together. The copies below
    // use fixed offsets and depend on this size check. A key is marked "Ed" even though the
    // signatures accepted below are marked "ED".
    if (raw->size() != 42 || raw->substr(0, 2) != "Ed") return fail("güncelleme imza anahtarı Ed25519 değil");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<Signature> read_signature(std::string_view base64_file) {
    auto text = decode(base64_file, "paket imzası");
    if (!text) return fail(std::move(text.error()));
    const auto lines = lines_of(*text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return fail("paket imzası okunamadı");
    }
    auto raw = decode(lines[1], "paket imzası");
    if (!raw) return fail(std::move(raw.error()));
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
    if (raw->size() != 74) return fail("paket imzası okunamadı");
    if (raw->substr(0, 2) == "Ed") return fail("eski biçim (önceden özetlenmemiş) paket imzası kabul edilmez");
    if (raw->substr(0, 2) != "ED") return fail("paket imzası bilinmeyen bir algoritma kullanıyor");
    auto global = decode(lines[3], "paket imzası");
    if (!global) return fail(std::move(global.error()));
    if (global->size() != 64) return fail("paket imzası okunamadı");
    Signature sig;
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    // Stored without its prefix because the global signature covers just the text after it. The
    // copy is needed as `lines` points into `text`, which ends with this function.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

struct PackageHasher::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

PackageHasher::PackageHasher() : impl_(std::make_unique<Impl>()) {
    EVP_DigestInit_ex(impl_->ctx, EVP_blake2b512(), nullptr);
}

// Defined here, where Impl is complete; unique_ptr could not delete it from the header.
PackageHasher::~PackageHasher() = default;

void PackageHasher::update(std::string_view bytes) { EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()); }

// Ends the hash. The context is not started again, so call this once, after the last update.
Blake2b512 PackageHasher::finish() {
    Blake2b512 out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(impl_->ctx, out.data(), &len);
    return out;
}

Status verify_package(const PublicKey& key, const Signature& sig, const Blake2b512& file_hash,
                      std::string_view file_name, std::string_view version) {
    // The key id is a label, not proof. Comparing it first gives a wrong key its own message.
    if (sig.key_id != key.key_id) return fail("paket başka bir anahtarla imzalanmış");
    const std::string_view hash(reinterpret_cast<const char*>(file_hash.data()), file_hash.size());
    if (!ed25519_verify(key.key, hash, sig.signature)) return fail("paket imzası geçersiz");
    // The global signature is made over the 64 signature bytes followed by the comment, so a
    // comment cannot be moved to another signature.
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    if (!ed25519_verify(key.key, global, sig.global_signature)) return fail("paket imzasının güvenilir notu geçersiz");
    // Whitespace-separated "name:value" fields; the signed comment binds the signature to this file and version.
    bool names_file = false;
    bool names_version = false;
    std::string_view rest = sig.trusted_comment;
    // Whole fields are compared: for app.tar.gz, "file:app.tar.gz" matches and
    // "file:app.tar.gz.old" does not. Unknown fields are skipped, and order does not matter.
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto end = rest.find_first_of(" \t");
        const std::string_view field = rest.substr(0, end);
        names_file = names_file || field == "file:" + std::string(file_name);
        names_version = names_version || field == "version:" + std::string(version);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    if (!names_file || !names_version) return fail("paket imzası bu dosyaya ve sürüme ait değil");
    return {};
}

}  // namespace tavolin::update
