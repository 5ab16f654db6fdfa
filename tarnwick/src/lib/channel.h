// One open link of the stand-in library: a TCP socket or a serial device,
// read and written against a deadline. Both are non-blocking and waited for
// with poll().
#pragma once

#include "common/unique_fd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace tarnwick {

using Clock = std::chrono::steady_clock;

enum class IoStatus { Ok, Timeout, Closed };

class Channel {
public:
    enum class Kind { Socket, Serial };

    // The channel owns fd from now on and closes it when it goes away.
    Channel(common::UniqueFd fd, Kind kind) : fd_(std::move(fd)), kind_(kind) {}
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    Kind kind() const { return kind_; }

    IoStatus WriteAll(const std::uint8_t *data, std::size_t size, Clock::time_point deadline);
    // Waits until bytes arrive or the deadline passes; `got` receives the count.
    IoStatus ReadSome(std::uint8_t *buf, std::size_t size, std::size_t &got, Clock::time_point deadline);
    // Wakes a call blocked on this channel from another thread (the channel is being closed).
    void Shutdown();

private:
    common::UniqueFd fd_;
    Kind kind_;
};

// Opens a TCP connection to a numeric loopback address (any address when the
// environment allows the LAN). An empty owner on failure, with nothing left
// open.
common::UniqueFd ConnectTcp(const std::string &ip, int port, Clock::time_point deadline);
// Opens a serial device in raw mode at the given baud rate, exclusively. An
// empty owner on failure, with nothing left open.
common::UniqueFd OpenSerial(const std::string &path, int baudRate);

// Parses a numeric IPv4 or IPv6 address (surrounding blanks ignored,
// "localhost" meaning 127.0.0.1) and tells whether it is a loopback address.
bool ParseAddress(const std::string &text, std::string &numeric, bool &loopback);
// Whether the environment allows addresses beyond loopback (TARNWICK_ALLOW_LAN=1).
bool LanAllowed();

} // namespace tarnwick
