#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/logging.hpp"
#include "platform/secret_store.hpp"

namespace tavolin::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return root_; }

private:
    std::filesystem::path root_;
};

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

struct CapturedEvent {
    log::Level level;
    std::string target;
    std::string message;
    std::vector<log::Field> fields;

    // The value of the named field; empty when the event has none.
    [[nodiscard]] std::string field(std::string_view name) const {
        for (const auto& f : fields) {
            if (f.name == name) return f.value;
        }
        return {};
    }
};

// The process logger of the test program: everything down to trace, kept in memory.
class LogCapture final : public log::Sink {
public:
    // Installs the capture logger on first use and empties it.
    static LogCapture& fresh();
    void write(const log::Event& event) override;
    [[nodiscard]] std::vector<CapturedEvent> events() const;
    // Events whose message contains `part`.
    [[nodiscard]] std::size_t count(std::string_view part) const;
    // The messages of the events at `least` or above, in the order they came.
    [[nodiscard]] std::vector<std::string> messages(log::Level least) const;

private:
    mutable std::mutex mutex_;
    std::vector<CapturedEvent> events_;
};

// An in-memory credential store whose every operation can be made to fail.
class FakeSecretStore final : public platform::SecretStore {
public:
    std::optional<std::string> open_error;
    std::optional<std::string> get_error;
    std::optional<std::string> set_error;
    std::optional<std::string> remove_error;
    std::map<std::string, std::string> secrets;  // "service/user" -> secret

    Status open() override;
    Result<std::optional<std::string>> get(const platform::SecretEntry& entry) override;
    Status set(const platform::SecretEntry& entry, std::string_view secret) override;
    Result<bool> remove(const platform::SecretEntry& entry) override;

    static std::string key(const platform::SecretEntry& entry) { return entry.service + "/" + entry.user; }
};

}  // namespace tavolin::testing
