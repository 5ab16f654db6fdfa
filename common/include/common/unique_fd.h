// Ownership of one POSIX file descriptor: closed exactly once, when its
// owner lets go of it, on every path out of the code that opened it. Shared
// by the trade library, the stand-in device library and the terminal
// emulator; header-only, so that none of them links against anything else.
#pragma once

#include <unistd.h>

#include <utility>

namespace common {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    // Takes ownership of fd; a negative value means none.
    explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Hands the descriptor to the caller, who closes it from now on.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the descriptor held (unless it is fd itself) and holds fd.
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(fd_, fd < 0 ? -1 : fd);
        // Not retried on EINTR: on Linux the descriptor is gone either way.
        if (old >= 0 && old != fd_) ::close(old);
    }

private:
    int fd_ = -1;
};

}  // namespace common
