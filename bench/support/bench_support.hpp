#pragma once

// What the command benchmarks share: a scratch folder for the database and a wait for one command's reply.

#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "app/dispatch/dispatcher.hpp"

namespace tavolin::bench {

// A fresh folder under the system's temporary folder, removed with everything in it; an empty path when it could
// not be made.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Waits for one reply that comes from a worker thread; wait() gives its error text, empty when it answered ok.
class Latch {
public:
    app::Reply reply() {
        return [this](app::CommandAnswer answer) {
            std::lock_guard lock(mu_);
            error_ = answer ? std::string() : answer.error();
            done_ = true;
            cv_.notify_one();
        };
    }
    std::string wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return done_; });
        done_ = false;
        return error_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::string error_;
};

}  // namespace tavolin::bench
