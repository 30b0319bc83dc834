#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.hpp"

namespace tavolin::platform {

// One generic secret of the operating system's credential store.
struct SecretEntry {
    std::string service;
    std::string user;
};

// The operating system's persistent credential store. Every call blocks its thread for at most the store's
// time-out; run it on the blocking pool, not on an event loop.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Fails when no store answers (no session bus, no provider of the service).
    virtual Status open() = 0;
    // nullopt when the store holds no such entry.
    virtual Result<std::optional<std::string>> get(const SecretEntry& entry) = 0;
    virtual Status set(const SecretEntry& entry, std::string_view secret) = 0;
    // false when the store held no such entry.
    virtual Result<bool> remove(const SecretEntry& entry) = 0;
};

// The desktop's Secret Service (through libsecret on Linux); each call gives up after `timeout`.
std::unique_ptr<SecretStore> make_system_secret_store(std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace tavolin::platform
