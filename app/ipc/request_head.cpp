#include "app/ipc/request_head.hpp"

#include <algorithm>

namespace tavolin::app {

HeadScan scan_request_head(std::string_view arrived, const HeadLimits& limits) {
    using State = HeadScan::State;
    const auto end = arrived.find("\r\n\r\n");
    const auto head = end == std::string_view::npos ? arrived : arrived.substr(0, end + 4);
    if (head.size() > limits.max_bytes) return {State::too_large, 0};
    // Every line break counts: the library splits lines at a bare LF too. The request line and the blank
    // line are not headers.
    const auto lines = static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
    const auto headers = end == std::string_view::npos ? (lines > 0 ? lines - 1 : 0) : lines - 2;
    if (headers > limits.max_headers) return {State::too_many_headers, 0};
    if (end == std::string_view::npos) {
        return {arrived.size() >= limits.max_bytes ? State::too_large : State::incomplete, 0};
    }
    return {State::complete, head.size()};
}

}  // namespace tavolin::app
