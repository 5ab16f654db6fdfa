// Sending a whole buffer on a non-blocking stream socket.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

namespace common {

// Sends every byte of `bytes` (MSG_NOSIGNAL: a peer that is gone is a
// failure, not a signal). While the socket has no room it waits for room,
// at most `waitMs` each time; a readable `wakeFd` (-1: none) ends the wait.
// False when the peer is gone, a wait runs out or `wakeFd` wakes it.
inline bool SendAll(int fd, std::span<const std::uint8_t> bytes, int waitMs, int wakeFd = -1) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // poll() leaves out an entry whose descriptor is negative.
            pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            const int r = poll(p, 2, waitMs);
            if (r == 0 || (r < 0 && errno != EINTR)) return false;
            if (p[1].revents) return false;
            continue;
        }
        return false;
    }
    return true;
}

} // namespace common
