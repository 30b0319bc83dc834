#pragma once

// A stand-in for a network receipt printer: a TCP listener on 127.0.0.1 that records every byte it receives, per
// connection, and can be made to refuse, stall or hang up, or to answer status queries.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavolin::test {

enum class PrinterMode {
    accept,           // accept and read, as a printer does
    refuse,           // nothing listens: connecting fails with "connection refused"
    stall,            // accept but read nothing, so the sender's buffers fill and its time-out fires
    close_on_accept,  // accept, then hang up at once
    backlog_full,     // a full accept queue that is never taken from: connecting hangs in the handshake
    reset_after_64,   // accept, read 64 bytes, then reset the connection
};

// What the program sends after every document to a network printer: DLE EOT 1, 2 and 4, the real-time status
// requests whose answers say the printer took the document.
inline const std::string kStatusRequests("\x10\x04\x01\x10\x04\x02\x10\x04\x04", 9);

struct PrinterConnection {
    std::string bytes;    // everything received on this connection, in order
    bool closed = false;  // the connection has ended
};

class FakePrinter {
public:
    FakePrinter();
    ~FakePrinter();
    FakePrinter(const FakePrinter&) = delete;
    FakePrinter& operator=(const FakePrinter&) = delete;

    // Listens on 127.0.0.1:PORT (0: a port the system picks) on a thread of its own; returns the port, or 0 when
    // it could not listen. Recordings survive a stop() and a new start().
    std::uint16_t start(std::uint16_t port = 0);
    // Closes the listener and every connection and waits for the thread. Idempotent.
    void stop();
    [[nodiscard]] std::uint16_t port() const;

    // Takes effect before it returns: after set_mode(refuse) a connect fails; setting another mode listens again
    // on the same port. Leaving stall resumes reading of the connections it held.
    void set_mode(PrinterMode mode);
    [[nodiscard]] PrinterMode mode() const;

    // When a connection has received REQUEST (e.g. "\x10\x04\x01", a real-time status query), REPLY is sent back
    // on it; once per occurrence, also when the request arrives split over several reads. A new printer answers
    // DLE EOT 1, 2 and 4 as a ready printer does; clear_status_replies() makes one that never answers.
    void set_status_reply(std::string request, std::string reply);
    void clear_status_replies();

    [[nodiscard]] std::vector<PrinterConnection> connections() const;
    [[nodiscard]] std::size_t connection_count() const;
    // All bytes received, connection after connection.
    [[nodiscard]] std::string bytes() const;
    [[nodiscard]] std::size_t byte_count() const;

    // Waits until at least N bytes in all (N connections in all) have arrived; false on time-out.
    bool wait_for_bytes(std::size_t n, std::chrono::milliseconds timeout) const;
    bool wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const;
    // Waits until N whole documents have arrived, each ending with the paper cut (GS V 0), on one connection or
    // several: a connection is recorded when it is accepted, before its bytes have all arrived.
    bool wait_for_documents(std::size_t n, std::chrono::milliseconds timeout) const;

private:
    struct Open {
        int fd;
        std::size_t index;                               // into recorded_
        std::map<std::string, std::size_t> next_search;  // per status request: where its next search starts
        bool resets = false;                             // reset after its first 64 bytes
    };

    void run();
    bool open_listener(int backlog = 16);
    void fill_backlog();
    void empty_backlog();
    void close_listener();
    void accept_one(PrinterMode mode);
    void read_from(Open& conn);
    // Closes the connection and records that it ended.
    void forget(Open& conn);
    void wake();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<PrinterConnection> recorded_;
    std::vector<std::pair<std::string, std::string>> replies_;
    PrinterMode mode_ = PrinterMode::accept;
    std::uint64_t mode_asked_ = 0;
    std::uint64_t mode_applied_ = 0;
    bool stopping_ = false;
    bool running_ = false;

    // Owned by the printer's thread while it runs.
    int listener_ = -1;
    int wake_fd_ = -1;
    std::vector<int> fillers_;  // our own connections that keep the accept queue full
    std::vector<Open> open_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace tavolin::test
