#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <variant>

namespace tavolin::printer::detail {

struct Abandoned {
    bool timed_out = false;  // false: a stop was requested
};
struct Crashed {
    std::string what;
};

// Runs `fn` on a thread of its own and waits for it at most `timeout`, or until `stop`. A call that blocks in
// the operating system (a name lookup, a USB open) cannot be interrupted; when the wait ends first, the thread is
// left to finish alone and its late result is destroyed there (so a late USB open releases its interface).
template <class T>
std::variant<T, Abandoned, Crashed> run_abandonable(std::function<T()> fn, std::chrono::milliseconds timeout,
                                                    const std::stop_token& stop) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable_any cv;
        std::optional<T> value;
        std::optional<std::string> crash;
        bool finished = false;
    };
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, fn = std::move(fn)]() mutable {
            std::optional<T> value;
            std::optional<std::string> crash;
            try {
                value.emplace(fn());
            } catch (const std::exception& e) {
                crash = e.what();
            } catch (...) {
                crash = "bilinmeyen hata";
            }
            std::lock_guard lock(shared->mutex);
            shared->value = std::move(value);
            shared->crash = std::move(crash);
            shared->finished = true;
            shared->cv.notify_all();
        }).detach();
    } catch (const std::exception& e) {
        return Crashed{e.what()};
    }
    std::unique_lock lock(shared->mutex);
    const bool finished = shared->cv.wait_for(lock, stop, timeout, [&] { return shared->finished; });
    if (!finished) return Abandoned{!stop.stop_requested()};
    if (shared->crash) return Crashed{*shared->crash};
    return std::move(*shared->value);
}

}  // namespace tavolin::printer::detail
