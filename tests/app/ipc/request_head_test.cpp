/*
 * Runs scan_request_head over a table of whole buffers and checks the state it reports and the
 * length of the head it found. The rows sit on both sides of the header count and byte size
 * limits, and cover input that stops early or runs on past the head.
 */
#include "app/ipc/request_head.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavolin::app {
namespace {

using State = HeadScan::State;

// Leaves out the closing blank line, so the head stays unfinished until the caller appends one
// more CRLF.
std::string with_headers(std::size_t count) {
    std::string head = "GET / HTTP/1.1\r\n";
    for (std::size_t i = 0; i < count; ++i) head += "X-A: b\r\n";
    return head;
}

TEST(RequestHead, ScanTable) {
    const HeadLimits limits;
    // The fixed text takes 5 + 13 = 18 bytes, so the padding brings the head to exactly max_bytes.
    const std::string at_size = "GET /" + std::string(limits.max_bytes - 18, 'a') + " HTTP/1.1\r\n\r\n";
    ASSERT_EQ(at_size.size(), limits.max_bytes);
    const struct {
        const char* name;
        std::string arrived;
        State state;
        // Counts through the blank line, and is 0 unless complete. The POST row gives 17 + 19 + 2
        // = 38, without its body.
        std::size_t length;
    } cases[] = {
        {"empty", "", State::incomplete, 0},
        {"request line only", "GET / HTTP/1.1\r\n", State::incomplete, 0},
        {"no headers", "GET / HTTP/1.1\r\n\r\n", State::complete, 18},
        {"body follows", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", State::complete, 38},
        {"next request follows", "GET / HTTP/1.1\r\n\r\nGET /", State::complete, 18},
        {"100 headers", with_headers(100) + "\r\n", State::complete, with_headers(100).size() + 2},
        {"101 headers", with_headers(101) + "\r\n", State::too_many_headers, 0},
        // Counted while the head is still coming, so a slow sender of short lines is stopped as early.
        {"101 headers so far", with_headers(101), State::too_many_headers, 0},
        {"bare LF lines count", "GET / HTTP/1.1\n" + std::string(101, '\n') + "\r\n\r\n", State::too_many_headers, 0},
        {"exactly the size", at_size, State::complete, at_size.size()},
        {"full buffer without an end", std::string(limits.max_bytes, 'a'), State::too_large, 0},
        {"end past the size", std::string(limits.max_bytes, 'a') + "\r\n\r\n", State::too_large, 0},
    };
    for (const auto& c : cases) {
        const auto scan = scan_request_head(c.arrived, limits);
        EXPECT_EQ(scan.state, c.state) << c.name;
        EXPECT_EQ(scan.length, c.length) << c.name;
    }
}

}  // namespace
}  // namespace tavolin::app
