#pragma once

// tools/cloud-sim started as its own process with the given environment, on a port the system picks, and stopped
// with the object.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace tavolin::test {

class CloudSimProcess {
public:
    // `env` as NAME=VALUE texts; PATH and the sanitizers' options are passed on. url() stays empty when the stand-in
    // did not print its address within 20 s.
    CloudSimProcess(std::string path, std::vector<std::string> env) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        env.emplace_back("PATH=/usr/bin:/bin");
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {path.data(), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char c = 0;
        while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            if (::read(out[0], &c, 1) != 1) break;
            line += c;
        }
        ::close(out[0]);
        std::smatch m;
        static const std::regex shape(R"(tavolin-cloud-sim: (http://127\.0\.0\.1:[0-9]+)\n)");
        if (std::regex_match(line, m, shape)) url_ = m[1];
    }
    ~CloudSimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    CloudSimProcess(const CloudSimProcess&) = delete;
    CloudSimProcess& operator=(const CloudSimProcess&) = delete;
    [[nodiscard]] const std::string& url() const { return url_; }

private:
    pid_t pid_ = -1;
    std::string url_;
};

}  // namespace tavolin::test
