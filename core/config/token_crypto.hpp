#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/util/error.hpp"

// The ciphers of the device token's fallback file.
namespace tavolin::config {

using Key256 = std::array<unsigned char, 32>;

// HKDF with SHA-256 (RFC 5869), 32 bytes of output.
Result<Key256> hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info);

// AES-256-GCM without associated data; the result is the ciphertext followed by the 16-byte tag.
Result<std::string> aes256gcm_seal(const Key256& key, std::string_view nonce, std::string_view plaintext);
// Fails when the tag does not authenticate (a remainder shorter than the tag included).
Result<std::string> aes256gcm_open(const Key256& key, std::string_view nonce, std::string_view sealed);

// Overwrites secret bytes so they do not linger in memory.
void wipe(void* data, std::size_t size);

}  // namespace tavolin::config
