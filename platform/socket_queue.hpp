#pragma once

#include <cstddef>
#include <optional>

namespace tavolin::platform {

// Bytes written to a connected TCP socket that the peer has not yet acknowledged (sent or still queued); none when
// the system cannot say. Zero after a shut-down sending side means every byte and the end of the stream arrived.
std::optional<std::size_t> unacknowledged_bytes(int socket);

}  // namespace tavolin::platform
