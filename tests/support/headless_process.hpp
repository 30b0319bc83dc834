#pragma once

// The built tavolin-headless run in a private home, the way a user's session would start it, for tests that talk
// to the real program over loopback.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavolin::test {

class HeadlessProcess {
public:
    // Starts `program` with HOME and the XDG folders inside `home`; `env` adds or overrides variables.
    HeadlessProcess(const std::string& program, const std::filesystem::path& home,
                    std::vector<std::pair<std::string, std::string>> env = {});
    ~HeadlessProcess();
    HeadlessProcess(const HeadlessProcess&) = delete;
    HeadlessProcess& operator=(const HeadlessProcess&) = delete;

    // Waits (bounded) for the one address line; false when it did not come or had another shape.
    bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] const std::string& line() const { return line_; }
    [[nodiscard]] const std::string& address() const { return address_; }
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] const std::string& token() const { return token_; }
    [[nodiscard]] std::filesystem::path data_dir() const { return home_ / ".config/Tavolin/Vodadez/config"; }

    // POST /ipc/invoke/<name> with the bearer token; the parsed answer ({"ok": …} or {"err": …}), or a
    // {"transport": "..."} object when no answer came.
    nlohmann::ordered_json invoke(const std::string& name, const nlohmann::json& args = nlohmann::json::object());
    // The same with the body as written, for numbers no JSON value holds (1e999).
    nlohmann::ordered_json invoke_text(const std::string& name, const std::string& body);

    // Sends the signal and waits (bounded) for the exit status.
    std::optional<int> stop(int signal);

    // What the program wrote after the address line, until it closed the stream or the deadline passed.
    std::string read_rest_of_stdout(std::chrono::milliseconds timeout);
    std::string read_stderr(std::chrono::milliseconds timeout);

private:
    std::filesystem::path home_;
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
    std::string line_;
    std::string address_;
    std::string token_;
    int port_ = 0;
};

// A fresh private folder under /tmp, removed with the object.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tavolin::test
