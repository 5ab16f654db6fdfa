// Median round trip of ReadClockTime through libTarnwick.so to the emulator
// over loopback TCP, next to a raw loopback TCP round trip of the same sizes
// (a 24-byte request, a 33-byte answer) measured in the same run, in
// alternating blocks: one connection to a peer process serving it from a
// poll() loop for the whole run, warmed up first.
//
// Each is measured with both ends on one CPU and with them on two CPUs.
//
//   tarnwick_round_trip_bench [calls]      (default 5000, at most 100000, per placement)

#include <tarnwick.h>

#include "common/cpu_placement.h"

#include "emulator_process.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kRequestBytes = 24;  // a frame without payload
constexpr std::size_t kAnswerBytes = 33;   // a frame with the 9-byte clock

struct Stats {
    double median, p90;
};

Stats Summarise(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 9 / 10]};
}

void NoDelay(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The raw baseline: the same exchange without the library and the emulator.
// A child process, like the emulator, serves one connection for the whole run
// from a poll() loop and answers every 24-byte request with 33 bytes; the
// caller sends and waits in poll() before reading, like the library.
class RawPeer {
public:
    pid_t Pid() const { return pid_; }
    bool Start() {
        int port = 0;
        const int lfd = tarnwick::testing::ListenOnLoopbackTcp(&port);
        if (lfd < 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) Serve(lfd);  // does not return
        close(lfd);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
        NoDelay(fd_);
        return true;
    }
    ~RawPeer() {
        if (fd_ >= 0) close(fd_);  // the child's loop ends with the connection
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    // n round trips on the one connection; their times in microseconds.
    std::vector<double> RoundTrips(int n) {
        std::vector<double> us;
        char req[kRequestBytes] = {};
        char ans[kAnswerBytes];
        for (int i = 0; i < n; ++i) {
            const auto t0 = SteadyClock::now();
            if (send(fd_, req, sizeof req, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof req) ||
                !PollRead(fd_, ans, sizeof ans))
                break;
            us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
        }
        return us;
    }

private:
    static bool PollRead(int fd, char *buf, std::size_t n) {
        while (n > 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 3000) <= 0) return false;
            const ssize_t got = read(fd, buf, n);
            if (got <= 0) return false;
            buf += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    [[noreturn]] static void Serve(int lfd) {
        const int fd = accept(lfd, nullptr, nullptr);
        close(lfd);
        NoDelay(fd);
        char in[kRequestBytes];
        char out[kAnswerBytes] = {};
        std::size_t have = 0;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0) break;
            const ssize_t got = read(fd, in + have, sizeof in - have);
            if (got <= 0) break;
            have += static_cast<std::size_t>(got);
            if (have < sizeof in) continue;
            have = 0;
            if (write(fd, out, sizeof out) != static_cast<ssize_t>(sizeof out)) break;
        }
        _exit(0);
    }
    pid_t pid_ = -1;
    int fd_ = -1;
};

} // namespace

int main(int argc, char **argv) {
    int calls = argc > 1 ? std::atoi(argv[1]) : 5000;
    calls = std::clamp(calls, 100, 100000);

    RawPeer peer;  // started first: its child inherits nothing of the emulator's
    if (!peer.Start()) {
        std::fprintf(stderr, "cannot start the raw loopback peer\n");
        return 1;
    }
    tarnwick::testing::EmulatorProcess emulator;
    if (!emulator.Start({"--quiet"})) {
        std::fprintf(stderr, "cannot start %s\n", TARNWICK_TERMINAL_PATH);
        return 1;
    }
    const int32_t h = OpenClientSocket("127.0.0.1", emulator.port());
    if (h <= 0 || !CallClock(h, 24)) {
        std::fprintf(stderr, "cannot reach the emulator on 127.0.0.1:%d\n", emulator.port());
        return 1;
    }

    // Both are measured under each placement in turn; left to the scheduler,
    // the library and the raw peer each land either way on their own (a ratio
    // of 0.1 or of 8 then says only where each landed).
    const std::vector<bench::Placement> placements = bench::StandardPlacements(false);
    double t = 0;
    for (const bench::Placement &place : placements) {
        if (!bench::PinToCpu(0, place.callerCpu) || !bench::PinToCpu(emulator.pid(), place.peerCpu) ||
            !bench::PinToCpu(peer.Pid(), place.peerCpu)) {
            std::fprintf(stderr, "cannot place the processes (%s)\n", place.name);
            return 1;
        }
        // Warm both paths up, then measure them in alternating blocks so that
        // both see the same machine load.
        for (int i = 0; i < 200; ++i) ReadClockTime(h, &t);
        peer.RoundTrips(200);
        std::vector<double> lib, raw;
        constexpr int kBlock = 500;
        for (int done = 0; done < calls; done += kBlock) {
            const int n = std::min(kBlock, calls - done);
            for (int i = 0; i < n; ++i) {
                const auto t0 = SteadyClock::now();
                if (!ReadClockTime(h, &t)) {
                    std::fprintf(stderr, "ReadClockTime failed\n");
                    return 1;
                }
                lib.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
            }
            const auto r = peer.RoundTrips(n);
            raw.insert(raw.end(), r.begin(), r.end());
        }
        if (raw.size() != lib.size()) {
            std::fprintf(stderr, "the raw peer stopped answering\n");
            return 1;
        }
        const Stats l = Summarise(lib), b = Summarise(raw);
        std::printf("%s:\n", place.name);
        std::printf("  ReadClockTime via libTarnwick.so + emulator, loopback TCP: median %8.1f us  p90 %8.1f us  (%zu calls)\n",
                    l.median, l.p90, lib.size());
        std::printf("  raw loopback TCP round trip, %zu bytes out, %zu back:     median %8.1f us  p90 %8.1f us  (%zu trips)\n",
                    kRequestBytes, kAnswerBytes, b.median, b.p90, raw.size());
        std::printf("  ratio library/raw (median): %.2f\n", l.median / b.median);
    }
    UnCallClock(h);
    ClosePortHandle(h);
    return 0;
}
