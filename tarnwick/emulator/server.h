// The emulator's event loop: TCP listener, optional serial pseudo-terminal,
// client sessions, standard input and timed work, all on one thread with
// an epoll set. A session that sends anything at all only affects itself: noise is
// skipped by the frame decoder, a session that floods or stops reading is
// closed, and the other sessions go on being served.
#pragma once

#include "common/unique_fd.h"
#include "link/frame.h"
#include "options.h"
#include "terminal.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <sys/socket.h>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::emulator {

using SteadyClock = std::chrono::steady_clock;

class Server {
public:
    Server(Terminal &terminal, const Options &options);
    ~Server();

    bool Listen(std::string &error);
    bool OpenPty(std::string &error);
    // Runs until Stop(), "quit", SIGINT or SIGTERM. Returns the exit code.
    int Run();
    void Stop() { running_ = false; }

    // Prints one line on standard output.
    void Out(const std::string &line) const;

    // Called with each line read from standard input.
    void SetCommandHandler(std::function<void(const std::string &)> handler) { onCommand_ = std::move(handler); }

    void SetMuted(bool muted) { muted_ = muted; }
    bool Muted() const { return muted_; }
    void SetDelayMs(int ms) { delayMs_ = ms; }
    int DelayMs() const { return delayMs_; }
    // Closes every TCP session (the pseudo-terminal stays).
    void DropClients();
    std::string Status() const;

    std::string ListenEndpoint() const { return endpoint_; }
    std::string PtyPath() const { return ptyPath_; }

    // Runs `fn` on the loop thread once `delay` has passed. The id returned
    // can be given to Cancel() until then.
    std::uint64_t After(std::chrono::milliseconds delay, std::function<void()> fn);
    void Cancel(std::uint64_t timerId);

    // Calls `onReadable` on the loop thread whenever `fd` can be read; the
    // caller keeps owning the descriptor and calls Unwatch before closing it.
    void Watch(int fd, std::function<void()> onReadable);
    void Unwatch(int fd);

    // A line printed when the emulator is ready, after "listening" and
    // before "ready".
    void AddReadyLine(std::string line) { readyLines_.push_back(std::move(line)); }

private:
    // A session owns its descriptor: the TCP connection, or for the serial
    // session the pseudo-terminal's master side.
    struct Session {
        std::uint64_t id = 0;
        common::UniqueFd fd;
        bool serial = false;
        std::string name;
        link::FrameDecoder decoder;
        std::vector<std::uint8_t> out;
        bool outputWatched = false;  // registered for writability: `out` waits
        std::uint64_t requests = 0;
    };
    struct Timer {
        std::uint64_t id = 0;
        SteadyClock::time_point due;
        std::function<void()> fn;
    };

    // Adds `fd` to the epoll set (op EPOLL_CTL_ADD) or changes its events
    // (EPOLL_CTL_MOD), its events telling `source`.
    bool Register(int fd, std::uint64_t source, std::uint32_t events, int op);
    void AddSession(std::unique_ptr<Session> s);
    // Asks for writability where a session's output waits, and stops where
    // it has gone out.
    void WatchSessionOutput();
    void Accept();
    void ReadSession(Session &s);
    void FlushSession(Session &s);
    void Send(std::uint64_t sessionId, std::vector<std::uint8_t> bytes);
    void CloseSession(std::uint64_t id, const std::string &why);
    void ReadStdin();
    void RunTimers();
    bool PeerAllowed(const sockaddr_storage &addr, std::string &name) const;

    Terminal &terminal_;
    Options options_;
    bool running_ = true;
    bool muted_ = false;
    int delayMs_ = 0;
    common::UniqueFd epoll_;
    common::UniqueFd listenFd_;
    common::UniqueFd ptySlaveKeep_;  // keeps the slave side open so the master never hangs up
    std::string ptyPath_;
    std::string endpoint_;
    bool stdinOpen_ = true;
    bool stdinInEpoll_ = false;  // false while open: a file, read every turn
    std::string stdinBuf_;
    std::map<std::uint64_t, std::unique_ptr<Session>> sessions_;
    std::uint64_t nextSessionId_ = 1;
    std::vector<Timer> timers_;
    std::uint64_t nextTimerId_ = 1;
    std::map<int, std::function<void()>> watched_;
    std::vector<std::string> readyLines_;
    std::function<void(const std::string &)> onCommand_;
    std::uint64_t served_ = 0;
};

} // namespace tarnwick::emulator
