#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/paths.hpp"
#include "core/config/token_crypto.hpp"
#include "core/util/error.hpp"
#include "platform/secret_store.hpp"

namespace tavolin::config {

// The application's identifier: the service name of the credential-store entry.
inline constexpr std::string_view kAppIdentifier = "com.tavolin.vodadez";
inline constexpr std::string_view kTokenUser = "device_token";
// The key with which the earliest print agents scrambled the fallback file; only ever used to read such files.
inline constexpr std::string_view kDefaultLegacyXorKey = "sorvata-print-agent-token-obfuscation";
// The info input of the binding-key derivation; the same on every installation.
inline constexpr std::string_view kBindingLabel = "tavolin-vodadez-device-token-v1";

// Warnings logged at most once per process; flags set by exchange so racing threads log once.
struct OnceWarnings {
    std::atomic<bool> degraded_store{false};
    std::atomic<bool> store_read{false};
    std::atomic<bool> weak_binding{false};
    std::atomic<bool> legacy_migration{false};

    static std::shared_ptr<OnceWarnings> process();
};

struct TokenStoreSettings {
    std::string service = std::string(kAppIdentifier);
    std::string legacy_xor_key = std::string(kDefaultLegacyXorKey);
    // The machine's identity; nullopt when the system has none.
    std::function<std::optional<std::string>()> machine_id;
    std::shared_ptr<OnceWarnings> warnings;
};

// Where store_device_token put the token.
enum class TokenStored {
    nothing_to_store,  // the token was empty after trimming: nothing stored, nothing deleted
    credential_store,
    fallback_file,
    nowhere,  // neither the credential store nor the fallback file took it
};

// The device token: in the credential store, else in `device_token.secret`, AES-256-GCM under a key bound to
// this machine. Calls block their thread (credential store, files): run them on the blocking pool.
class DeviceTokenStore {
public:
    // `secrets` may be null: no credential store on this system. Unset settings take the system's.
    DeviceTokenStore(DataFolders& folders, std::shared_ptr<platform::SecretStore> secrets,
                     TokenStoreSettings settings = {});

    // The process's store: the process's folders and the system's credential store.
    static DeviceTokenStore& process();

    // The stored token, nullopt when none is stored, or the error of a fallback file that cannot be read.
    Result<std::optional<std::string>> read_device_token();
    // Stores the trimmed token; every failure is logged.
    TokenStored store_device_token(std::string_view token);
    // Deletes config.json, the credential-store entry and the fallback file. Leaves the migration sentinel and
    // the install id.
    Status forget_device_credentials();

    Status write_fallback_token(const std::filesystem::path& path, std::string_view token);
    void remove_fallback_token(std::string_view reason);
    Result<Key256> derive_binding_key(std::string_view salt);
    void mark_fallback_migrated(const std::filesystem::path& fallback_path);

    [[nodiscard]] std::filesystem::path fallback_path() { return folders_.fallback_token_path(); }

private:
    [[nodiscard]] platform::SecretEntry entry() const;
    Status open_secrets();
    void warn_degraded();
    std::optional<std::string> read_fallback_text(const std::filesystem::path& path, Error* error);
    Result<std::optional<std::string>> read_fallback();
    void migrate_legacy(const std::filesystem::path& path, const std::string& token, std::string_view failure_text,
                        std::string_view form);
    std::string binding_material();

    DataFolders& folders_;
    std::shared_ptr<platform::SecretStore> secrets_;
    TokenStoreSettings settings_;
};

// Limits a file to its owner; failures are logged.
void restrict_file_access(const std::filesystem::path& path);

}  // namespace tavolin::config
