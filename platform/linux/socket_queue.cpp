/*
 * Asks the kernel through SIOCOUTQ how many outgoing bytes a TCP socket still holds; a failed call
 * or a negative count gives nullopt.
 */
#include "platform/socket_queue.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace tavolin::platform {

std::optional<std::size_t> unacknowledged_bytes(int socket) {
    int queued = 0;
    if (::ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
    return static_cast<std::size_t>(queued);
}

}  // namespace tavolin::platform
