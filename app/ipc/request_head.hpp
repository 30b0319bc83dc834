#pragma once

#include <cstddef>
#include <string_view>

namespace tavolin::app {

// Bounds on a request head (request line and headers), checked on the bytes as they arrive and before the
// HTTP library sees any of them, so a client can make it neither wait long nor allocate much.
struct HeadLimits {
    std::size_t max_bytes = 16 * 1024;
    std::size_t max_headers = 100;
};

struct HeadScan {
    enum class State { incomplete, complete, too_large, too_many_headers };
    State state = State::incomplete;
    std::size_t length = 0;  // with `complete`: the bytes up to and including the blank line
};

// Looks at what has arrived of one head. The head ends at the first empty CRLF line, which is never later than
// where the HTTP library ends it, so the library never reads head bytes past the ones counted here.
HeadScan scan_request_head(std::string_view arrived, const HeadLimits& limits);

}  // namespace tavolin::app
