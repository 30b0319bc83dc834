/*
 * Keeps one GET open on a background thread and appends what arrives to a single buffer, which the
 * test's thread searches for complete frames. mu_ guards the buffer and both flags, and cv_ wakes
 * the waiting calls after each change.
 */
#pragma once

// The program's event stream (/ipc/events) as a test reads it: on a thread of its own until the object goes.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace tavolin::test {

class EventReader {
public:
    EventReader(int port, const std::string& token) : client_("127.0.0.1", port) {
        client_.set_bearer_token_auth(token);
        client_.set_read_timeout(60);
        // Started in the body, when all members exist: the callbacks use mu_, cv_ and seen_, which
        // are declared after thread_.
        thread_ = std::thread([this] {
            client_.Get(
                "/ipc/events",
                [this](const httplib::Response&) {
                    std::lock_guard lock(mu_);
                    connected_ = true;
                    cv_.notify_all();
                    return true;
                },
                [this](const char* data, std::size_t len) {
                    std::lock_guard lock(mu_);
                    seen_.append(data, len);
                    cv_.notify_all();
                    // Returning false makes httplib cancel the request, so data that arrives after
                    // done_ is set ends it.
                    return !done_;
                });
        });
    }
    ~EventReader() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        // The thread may be blocked in a read with no data coming; stop() cuts the connection
        // under it, so join() need not wait out the 60 s.
        client_.stop();
        thread_.join();
    }

    bool wait_connected() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return connected_; });
    }

    // The data of the `n`-th (from 1) frame of this event, waited for up to 10 s; empty when it did not come.
    std::string wait_for(const std::string& event, std::size_t n) {
        std::unique_lock lock(mu_);
        std::string found;
        cv_.wait_for(lock, std::chrono::seconds(10), [&] {
            std::size_t count = 0;
            std::size_t at = 0;
            const std::string head = "event: " + event + "\ndata: ";
            while ((at = seen_.find(head, at)) != std::string::npos) {
                const std::size_t begin = at + head.size();
                const std::size_t end = seen_.find("\n\n", begin);
                // The blank line that ends the frame has not arrived yet, so wait for more bytes
                // rather than return half the data.
                if (end == std::string::npos) break;
                if (++count == n) {
                    found = seen_.substr(begin, end - begin);
                    return true;
                }
                at = end;
            }
            return false;
        });
        return found;
    }

private:
    httplib::Client client_;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::string seen_;
    bool connected_ = false;
    bool done_ = false;
};

}  // namespace tavolin::test
