#pragma once

// Package signatures in the minisign format: a public-key file and a signature file, each kept as base64 of the
// file's text. Only the prehashed form is accepted (Ed25519 over the file's BLAKE2b-512); the legacy form that signs
// the whole file is refused.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/util/error.hpp"

namespace tavolin::update {

using KeyId = std::array<std::uint8_t, 8>;
using Blake2b512 = std::array<std::uint8_t, 64>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

Result<PublicKey> read_public_key(std::string_view base64_file);
Result<Signature> read_signature(std::string_view base64_file);

// BLAKE2b-512 over bytes given piece by piece (a package is hashed while it downloads).
class PackageHasher {
public:
    PackageHasher();
    ~PackageHasher();
    PackageHasher(const PackageHasher&) = delete;
    PackageHasher& operator=(const PackageHasher&) = delete;
    void update(std::string_view bytes);
    Blake2b512 finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Both signatures good under `key`, and the trusted comment naming "file:<file_name>" and "version:<version>".
Status verify_package(const PublicKey& key, const Signature& sig, const Blake2b512& file_hash,
                      std::string_view file_name, std::string_view version);

}  // namespace tavolin::update
