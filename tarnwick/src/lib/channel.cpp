#include "lib/channel.h"

#include "common/loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace tarnwick {
namespace {

int MillisUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Polls one descriptor until it is ready for `events` or the deadline passes.
// Returns the revents, 0 on timeout.
short WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int ms = MillisUntil(deadline);
        const int n = poll(&p, 1, ms);
        if (n > 0) return p.revents;
        if (n == 0) {
            if (ms == 0 || Clock::now() >= deadline) return 0;
            continue;
        }
        if (errno != EINTR) return POLLERR;
    }
}

speed_t SpeedFor(int baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    }
    return 0;
}

std::string Trim(const std::string &s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

} // namespace

void Channel::Shutdown() {
    if (kind_ == Kind::Socket) shutdown(fd_.get(), SHUT_RDWR);
}

IoStatus Channel::WriteAll(const std::uint8_t *data, std::size_t size, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        // A socket whose peer has gone must not raise SIGPIPE in the host.
        const ssize_t n = kind_ == Kind::Socket ? send(fd_.get(), data + done, size - done, MSG_NOSIGNAL)
                                                : write(fd_.get(), data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const short ev = WaitFor(fd_.get(), POLLOUT, deadline);
            if (ev == 0) return IoStatus::Timeout;
            if (ev & (POLLERR | POLLNVAL)) return IoStatus::Closed;
            continue;
        }
        return IoStatus::Closed;
    }
    return IoStatus::Ok;
}

IoStatus Channel::ReadSome(std::uint8_t *buf, std::size_t size, std::size_t &got, Clock::time_point deadline) {
    got = 0;
    // A read comes first and the wait only when nothing is there: answers
    // asked ahead are mostly in already.
    short ev = 0;
    for (;;) {
        const ssize_t n = read(fd_.get(), buf, size);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return IoStatus::Ok;
        }
        // Nothing there yet. A serial line read without waiting says so with
        // 0 as well; only after the wait does 0 mean the end. On a socket 0
        // is always the end.
        const bool nothingYet = n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
        if (nothingYet || (n == 0 && ev == 0 && kind_ == Kind::Serial)) {
            if (ev & (POLLHUP | POLLERR)) return IoStatus::Closed;
            ev = WaitFor(fd_.get(), POLLIN, deadline);
            if (ev == 0) return IoStatus::Timeout;
            if (ev & POLLNVAL) return IoStatus::Closed;
            continue;
        }
        // End of stream (also after Shutdown), a reset, or an error such as
        // EIO once the far end of a pseudo-terminal has gone away.
        return IoStatus::Closed;
    }
}

bool ParseAddress(const std::string &text, std::string &numeric, bool &loopback) {
    std::string t = Trim(text);
    if (t == "localhost") t = "127.0.0.1";
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, t.c_str(), &v4) == 1) {
        numeric = t;
        loopback = common::IsLoopback(v4);
        return true;
    }
    if (inet_pton(AF_INET6, t.c_str(), &v6) == 1) {
        numeric = t;
        loopback = common::IsLoopback(v6);
        return true;
    }
    return false;
}

bool LanAllowed() {
    const char *env = std::getenv("TARNWICK_ALLOW_LAN");
    return env && std::strcmp(env, "1") == 0;
}

common::UniqueFd ConnectTcp(const std::string &ip, int port, Clock::time_point deadline) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&ss);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *v4;
    } else if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *v6;
    } else {
        return {};
    }
    common::UniqueFd fd(socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    const int one = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd.get(), reinterpret_cast<sockaddr *>(&ss), len) != 0) {
        if (errno != EINPROGRESS) return {};
        const short ev = WaitFor(fd.get(), POLLOUT, deadline);
        int err = 0;
        socklen_t errLen = sizeof err;
        if (ev == 0 || getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &errLen) != 0 || err != 0) return {};
    }
    return fd;
}

common::UniqueFd OpenSerial(const std::string &path, int baudRate) {
    const speed_t speed = SpeedFor(baudRate);
    if (speed == 0 || path.empty()) return {};
    common::UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return {};
    termios tio{};
    // A serial port belongs to one link at a time, as on the terminal's own
    // side: a second open of a port that is in use fails.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || tcgetattr(fd.get(), &tio) != 0) return {};
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd.get(), TCSANOW, &tio) != 0) return {};
    tcflush(fd.get(), TCIOFLUSH);
    return fd;
}

} // namespace tarnwick
