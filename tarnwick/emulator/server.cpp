/*
 * Runs the emulator's single-threaded event loop over one epoll set. The set holds the signal
 * pipe, the TCP listener, standard input, descriptors added with Watch, and sessions, which are
 * TCP clients and the pty master. Bytes from a session go through its frame decoder to
 * Terminal::Handle, and each answer is encoded and sent at once, or through a timer when a delay
 * is set. Unsent output waits in its session, and EPOLLOUT is asked for only while some waits.
 * Listen and OpenPty come before Run, which prints the readiness lines and loops until running_
 * turns false, as a signal makes it.
 */
#include "server.h"

#include "common/loopback.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace tarnwick::emulator {
namespace {

// This limit counts every entry of sessions_, the pty session included, so with --pty at most 63
// TCP clients are accepted.
constexpr std::size_t kMaxSessions = 64;
// A session whose unsent answers pile up beyond this has stopped reading: a
// client has at most nine requests on their way (a collection's page and
// the eight asked ahead), and the largest answer is one maximal frame.
constexpr std::size_t kMaxPendingOutput = 1024 * 1024;
// Room in the kernel for a few pages of records, so that a collection's
// pages go out without waiting for the client to read each one.
constexpr int kSessionSendBuffer = 256 * 1024;

// Self-pipe for SIGINT and SIGTERM. The handler cannot reach the Server, so it writes a byte here,
// and the loop reads the other end like any other descriptor. The pipe is created only once per
// process, by the first Server.
int g_signalPipe[2] = {-1, -1};

// write may be called in a signal handler. Its result is ignored: the pipe is non-blocking, and a
// full pipe already holds a byte that will stop the loop.
void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &c, 1);
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// What an event of the epoll set stands for: a session by its id (which
// never has the top bit), or one of the sources below, a watched
// descriptor with its number in the low 32 bits.
constexpr std::uint64_t kSourceBit = std::uint64_t{1} << 63;
// Masking keeps the top bit and the kind byte and drops the descriptor number. A watched
// descriptor 7 carries kSourceBit | 4<<32 | 7, which masks to kWatchedSource. A session id has no
// top bit, so it matches none of the sources and goes to the default branch.
constexpr std::uint64_t kSourceKindMask = kSourceBit | (std::uint64_t{0xFF} << 32);
constexpr std::uint64_t kSignalSource = kSourceBit | (std::uint64_t{1} << 32);
constexpr std::uint64_t kListenSource = kSourceBit | (std::uint64_t{2} << 32);
constexpr std::uint64_t kStdinSource = kSourceBit | (std::uint64_t{3} << 32);
constexpr std::uint64_t kWatchedSource = kSourceBit | (std::uint64_t{4} << 32);

} // namespace

namespace {

std::string AddressText(const sockaddr_storage &ss) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (ss.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&ss);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        port = ntohs(v4->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (ss.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        port = ntohs(v6->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    return "?";
}

} // namespace

// The epoll set is created here, but a failure only shows in Run. SIGPIPE is ignored for the whole
// process, so a write to a closed peer fails with an error instead of ending the emulator.
Server::Server(Terminal &terminal, const Options &options)
    : terminal_(terminal), options_(options), muted_(options.mute), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (g_signalPipe[0] < 0 && pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    terminal_.SetLog([this](const std::string &line) { Out(line); }, !options.quiet);
}

Server::~Server() = default;

// Flushes after each line, so a program reading the output through a pipe or a file sees each line
// as soon as it is written.
void Server::Out(const std::string &line) const {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Tries the text as IPv4 first, then as IPv6, so "::1" binds an IPv6 socket; a host name other
// than localhost is refused. With --port 0 the kernel picks the port, and getsockname reads it
// back into endpoint_ for Run to print. The socket stays in a UniqueFd until the end, so every
// early return closes it.
bool Server::Listen(std::string &error) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&ss);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    std::string host = options_.listen == "localhost" ? "127.0.0.1" : options_.listen;
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(options_.port));
        len = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(options_.port));
        len = sizeof *v6;
    } else {
        error = "--listen: not a numeric address: " + options_.listen;
        return false;
    }
    if (!common::IsLoopback(ss) && !options_.allowLan) {
        error = "refusing to listen on " + options_.listen + ": not a loopback address (use --allow-lan)";
        return false;
    }
    common::UniqueFd fd(socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return error = std::string("socket: ") + std::strerror(errno), false;
    const int one = 1;
    // Lets a restarted emulator bind the same port while earlier connections linger in TIME_WAIT.
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd.get(), reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(fd.get(), 16) != 0) {
        error = "cannot listen on " + options_.listen + ":" + std::to_string(options_.port) + ": " +
                std::strerror(errno);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    getsockname(fd.get(), reinterpret_cast<sockaddr *>(&bound), &boundLen);
    endpoint_ = AddressText(bound);
    listenFd_ = std::move(fd);
    return true;
}

// The master side becomes a session marked serial. It is served like a TCP client, but
// CloseSession and DropClients never close it. The slave is set raw so that bytes pass through
// unchanged, and it stays open in ptySlaveKeep_.
bool Server::OpenPty(std::string &error) {
    common::UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char *name = ptsname(master.get());
    if (!name) return error = "ptsname failed", false;
    const std::string path = name;
    common::UniqueFd slave(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) return error = "cannot open " + path + ": " + std::strerror(errno), false;
    termios tio{};
    if (tcgetattr(slave.get(), &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave.get(), TCSANOW, &tio);
    }
    SetNonBlocking(master.get());
    auto s = std::make_unique<Session>();
    s->id = nextSessionId_++;
    s->fd = std::move(master);
    s->serial = true;
    s->name = path;
    AddSession(std::move(s));
    ptyPath_ = path;
    ptySlaveKeep_ = std::move(slave);
    return true;
}

// Returns a new id that Cancel accepts. Nothing runs here: RunTimers calls fn after a wait once
// the due time has passed, and Run shortens its wait so that this happens on time.
std::uint64_t Server::After(std::chrono::milliseconds delay, std::function<void()> fn) {
    const std::uint64_t id = nextTimerId_++;
    timers_.push_back(Timer{id, SteadyClock::now() + delay, std::move(fn)});
    return id;
}

void Server::Cancel(std::uint64_t timerId) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->id == timerId) {
            timers_.erase(it);
            return;
        }
    }
}

bool Server::Register(int fd, std::uint64_t source, std::uint32_t events, int op) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = source;
    return epoll_ctl(epoll_.get(), op, fd, &ev) == 0;
}

// Watching a descriptor again only swaps its callback, using EPOLL_CTL_MOD, because EPOLL_CTL_ADD
// fails for a descriptor already in the set. If registering fails, the failure is printed and the
// callback stays in watched_ without getting events.
void Server::Watch(int fd, std::function<void()> onReadable) {
    const bool watchedAlready = watched_.count(fd) > 0;
    watched_[fd] = std::move(onReadable);
    const std::uint64_t source = kWatchedSource | static_cast<std::uint32_t>(fd);
    if (!Register(fd, source, EPOLLIN, watchedAlready ? EPOLL_CTL_MOD : EPOLL_CTL_ADD))
        Out("cannot watch descriptor " + std::to_string(fd) + ": " + std::strerror(errno));
}

void Server::Unwatch(int fd) {
    if (watched_.erase(fd) > 0) epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

// The session is stored before it is registered; if registering fails, erasing it destroys the
// Session and closes its descriptor.
void Server::AddSession(std::unique_ptr<Session> s) {
    const int fd = s->fd.get();
    const std::uint64_t id = s->id;
    sessions_.emplace(id, std::move(s));
    if (!Register(fd, id, EPOLLIN, EPOLL_CTL_ADD)) {
        Out("cannot serve session " + std::to_string(id) + ": " + std::strerror(errno));
        sessions_.erase(id);
    }
}

// Called at the top of every turn. This level-triggered set would wake every wait for a writable
// socket, so EPOLLOUT is asked for only while out holds bytes. A failed change leaves
// outputWatched as it was, so it is tried again next turn.
void Server::WatchSessionOutput() {
    for (auto &[id, s] : sessions_) {
        const bool waiting = !s->out.empty();
        if (waiting != s->outputWatched &&
            Register(s->fd.get(), id, EPOLLIN | (waiting ? EPOLLOUT : 0u), EPOLL_CTL_MOD))
            s->outputWatched = waiting;
    }
}

bool Server::PeerAllowed(const sockaddr_storage &addr, std::string &name) const {
    name = AddressText(addr);
    return options_.allowLan || common::IsLoopback(addr);
}

// The listening socket is non-blocking, so this loop takes every pending connection and stops at
// the first failure. A refused connection is closed when its UniqueFd goes out of scope at
// continue.
void Server::Accept() {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        common::UniqueFd fd(
            accept4(listenFd_.get(), reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) return;  // EAGAIN, or a connection that went away before we took it
        std::string name;
        if (!PeerAllowed(peer, name)) {
            Out("refused " + name + ": not a loopback peer (start with --allow-lan to accept it)");
            continue;
        }
        if (sessions_.size() >= kMaxSessions) {
            Out("refused " + name + ": too many sessions");
            continue;
        }
        const int one = 1;
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &kSessionSendBuffer, sizeof kSessionSendBuffer);
        auto s = std::make_unique<Session>();
        s->id = nextSessionId_++;
        s->fd = std::move(fd);
        s->name = name;
        if (!options_.quiet) Out("connected " + name);
        AddSession(std::move(s));
    }
}

// An unknown id does nothing, so a session may be closed twice in one turn without harm; the pty
// session is never closed here.
void Server::CloseSession(std::uint64_t id, const std::string &why) {
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second->serial) return;
    // An ordinary hang-up is news only when requests are shown; a session
    // closed for a reason is always reported.
    if (!options_.quiet || !why.empty()) Out("closed " + it->second->name + (why.empty() ? "" : ": " + why));
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second->fd.get(), nullptr);
    sessions_.erase(it);  // closes the connection
}

// The ids are gathered first because CloseSession erases from sessions_, which would break a loop
// over it.
void Server::DropClients() {
    std::vector<std::uint64_t> ids;
    for (auto &[id, s] : sessions_)
        if (!s->serial) ids.push_back(id);
    for (auto id : ids) CloseSession(id, "dropped");
}

// The cap counts the bytes already waiting plus the new ones. With 1,000,000 bytes waiting,
// 100,000 more make 1,100,000, which is above 1,048,576, so a TCP session is closed, while the pty
// drops both what waits and the new bytes. A session that no longer exists, for instance when a
// delayed answer fires, gets nothing.
void Server::Send(std::uint64_t sessionId, std::vector<std::uint8_t> bytes) {
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) return;
    Session &s = *it->second;
    if (s.out.size() + bytes.size() > kMaxPendingOutput) {
        if (s.serial) {
            // Nobody reads the serial line: answers are lost, as on a real wire.
            s.out.clear();
            return;
        }
        CloseSession(sessionId, "not reading its answers");
        return;
    }
    if (s.out.empty()) {
        // Nothing waiting: the answer goes out from where it was encoded,
        // and only what the connection did not take is kept.
        s.out = std::move(bytes);
    } else {
        s.out.insert(s.out.end(), bytes.begin(), bytes.end());
    }
    FlushSession(s);
}

// Writes until the buffer is empty or the descriptor would block; the rest waits for EPOLLOUT. The
// pty master is not a socket, hence write instead of send for it. Any other failure closes a TCP
// session and destroys s, so callers look the id up again before using the session.
void Server::FlushSession(Session &s) {
    while (!s.out.empty()) {
        const ssize_t n = s.serial ? write(s.fd.get(), s.out.data(), s.out.size())
                                   : send(s.fd.get(), s.out.data(), s.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            s.out.erase(s.out.begin(), s.out.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (s.serial) {
            s.out.clear();
            return;
        }
        CloseSession(s.id, std::strerror(errno));
        return;
    }
}

// Reads at most 16 × 8192 bytes per turn; a short read means the descriptor is drained, and the
// level-triggered set reports anything left in the next turn. The id is copied first because Send
// may close the session and destroy s. With a delay set, the encoded answer moves into a timer and
// is sent only if the session still exists when the timer fires.
void Server::ReadSession(Session &s) {
    constexpr std::size_t kReadSize = 8192;
    const std::uint64_t id = s.id;
    // A bounded number of reads per turn, so a session that sends without
    // pause cannot keep the others waiting.
    for (int turn = 0; turn < 16; ++turn) {
        std::array<std::uint8_t, kReadSize> bytes;
        const ssize_t n = read(s.fd.get(), bytes.data(), bytes.size());
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            if (s.serial) return;  // no reader on the far side right now
            CloseSession(id, n == 0 ? "" : std::strerror(errno));
            return;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        s.decoder.Feed(bytes.data(), static_cast<std::size_t>(n));
        while (auto frame = s.decoder.Next()) {
            ++s.requests;
            if (muted_) {
                if (!options_.quiet) Out(s.name + " " + link::CommandName(frame->command) + ": muted, no answer");
                continue;
            }
            auto response = terminal_.Handle(*frame, s.name);
            if (!response) continue;
            ++served_;
            std::vector<std::uint8_t> bytes = link::EncodeFrame(*response);
            if (delayMs_ > 0) {
                After(std::chrono::milliseconds(delayMs_),
                      [this, id, bytes = std::move(bytes)]() mutable { Send(id, std::move(bytes)); });
            } else {
                Send(id, std::move(bytes));
                if (sessions_.find(id) == sessions_.end()) return;
            }
        }
        if (static_cast<std::size_t>(n) < kReadSize) return;
    }
}

// Complete lines go to onCommand_ with any trailing \r removed, so "status\r\n" arrives as
// "status". At end of input or on a read error, standard input leaves the epoll set, and a last
// line without a newline is still delivered. A partial line that grows past 65536 bytes is
// dropped.
void Server::ReadStdin() {
    // One read per readiness: standard input stays blocking, since its file
    // description may be shared with the shell that started the emulator.
    char buf[4096];
    ssize_t n;
    do {
        n = read(STDIN_FILENO, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        stdinOpen_ = false;  // end of input: keep serving without a console
        if (stdinInEpoll_) epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, STDIN_FILENO, nullptr);
        stdinInEpoll_ = false;
    } else {
        stdinBuf_.append(buf, static_cast<std::size_t>(n));
        if (stdinBuf_.size() > 65536) stdinBuf_.clear();  // no command is this long
    }
    std::size_t nl;
    while ((nl = stdinBuf_.find('\n')) != std::string::npos) {
        std::string line = stdinBuf_.substr(0, nl);
        stdinBuf_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (onCommand_) onCommand_(line);
    }
    if (!stdinOpen_ && !stdinBuf_.empty() && onCommand_) {
        std::string line;
        line.swap(stdinBuf_);
        onCommand_(line);
    }
}

// Due timers are moved out before any of them runs, so a callback may call After or Cancel without
// disturbing the walk. A timer added by a callback runs in the next turn at the earliest.
void Server::RunTimers() {
    // Most turns have no timer: the clock is read only when one waits.
    if (timers_.empty()) return;
    const auto now = SteadyClock::now();
    std::vector<Timer> due;
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->due <= now) {
            due.push_back(std::move(*it));
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto &t : due) t.fn();
}

std::string Server::Status() const {
    std::size_t clients = 0;
    for (auto &[id, s] : sessions_)
        if (!s->serial) ++clients;
    std::string text = "clients " + std::to_string(clients) + ", answers " + std::to_string(served_);
    if (!endpoint_.empty()) text += ", listening " + endpoint_;
    if (!ptyPath_.empty()) text += ", pty " + ptyPath_;
    text += muted_ ? ", muted" : ", answering";
    if (delayMs_ > 0) text += " after " + std::to_string(delayMs_) + " ms";
    return text;
}

int Server::Run() {
    if (!ptyPath_.empty()) Out("pty " + ptyPath_);
    if (!endpoint_.empty()) Out("listening " + endpoint_);
    for (const auto &line : readyLines_) Out(line);
    Out("ready");

    if (!epoll_) {
        Out(std::string("epoll: ") + std::strerror(errno));
        return 1;
    }
    Register(g_signalPipe[0], kSignalSource, EPOLLIN, EPOLL_CTL_ADD);
    if (listenFd_) Register(listenFd_.get(), kListenSource, EPOLLIN, EPOLL_CTL_ADD);
    // A regular file or /dev/null on standard input cannot join an epoll
    // set; it is always readable, and is read once per turn until its end.
    if (stdinOpen_) stdinInEpoll_ = Register(STDIN_FILENO, kStdinSource, EPOLLIN, EPOLL_CTL_ADD);

    // An epoll set keeps its registrations from one wait to the next; poll()
    // registered with every descriptor again on every wait, which cost a
    // request about as much as its handling.
    epoll_event events[32];
    while (running_) {
        WatchSessionOutput();
        const bool stdinAlwaysReady = stdinOpen_ && !stdinInEpoll_;
        // With no timers the wait is 1000 ms, or 0 when standard input is outside the set and must
        // be read every turn. Each timer can shorten the wait to its remaining milliseconds plus
        // one, because duration_cast truncates: 2.4 ms left gives 2 + 1 = 3, so the timer is due
        // on waking. An overdue timer gives a wait of 0.
        int timeout = stdinAlwaysReady ? 0 : 1000;
        if (!timers_.empty()) {
            const auto now = SteadyClock::now();
            for (auto &t : timers_) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count();
                timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(timeout, ms + 1)));
            }
        }
        const int n = epoll_wait(epoll_.get(), events, static_cast<int>(std::size(events)), timeout);
        if (n < 0 && errno != EINTR) {
            Out(std::string("epoll_wait: ") + std::strerror(errno));
            return 1;
        }
        if (stdinAlwaysReady) ReadStdin();
        for (int i = 0; i < n; ++i) {
            const std::uint64_t source = events[i].data.u64;
            const std::uint32_t rev = events[i].events;
            switch (source & kSourceKindMask) {
            // The pipe is drained, and the loop ends after the rest of this turn's events and its
            // timers.
            case kSignalSource: {
                char c;
                while (read(g_signalPipe[0], &c, 1) > 0) {
                }
                running_ = false;
                break;
            }
            case kListenSource:
                Accept();
                break;
            case kStdinSource:
                if (stdinInEpoll_) ReadStdin();
                break;
            case kWatchedSource: {
                // A command run earlier in this turn may have dropped it.
                const int fd = static_cast<int>(static_cast<std::uint32_t>(source));
                if (auto it = watched_.find(fd); it != watched_.end()) {
                    // The callback is copied before it runs, because it may call Watch or Unwatch
                    // and replace or erase the map entry that holds it.
                    auto fn = it->second;
                    fn();
                }
                break;
            }
            default: {
                // A session, unless closed earlier in this turn.
                auto it = sessions_.find(source);
                if (it == sessions_.end()) break;
                Session &s = *it->second;
                if (rev & EPOLLOUT) FlushSession(s);
                // FlushSession may have closed the session, so it is looked up again before
                // reading.
                if (sessions_.find(source) == sessions_.end()) break;
                if (rev & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                    if (s.serial && !(rev & EPOLLIN)) break;
                    ReadSession(s);
                }
                break;
            }
            }
        }
        RunTimers();
    }
    Out("bye");
    return 0;
}

} // namespace tarnwick::emulator
