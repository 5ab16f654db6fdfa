// tillwire-serve: runs the online-trade server without the console. Every
// trade request is accepted with the console's demonstration answer; one
// line is printed per request, result and online-state change. SIGINT or
// SIGTERM stops the server through StopOnline.
#include "common/version.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tillwire.h"

namespace {

// "卡户姓名" in code page 936.
const char kHolderName[] = "\xBF\xA8\xBB\xA7\xD0\xD5\xC3\xFB";

// Local date and time as days since 1899-12-30.
double NowDayCount() {
    // Wall-clock time with nanoseconds; tm_gmtoff from localtime_r turns UTC seconds into local
    // seconds, e.g. a zone at UTC+8 adds 28800.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    const double secs = static_cast<double>(ts.tv_sec) + static_cast<double>(local.tm_gmtoff) +
                        static_cast<double>(ts.tv_nsec) / 1e9;
    // 25569 is the day count of 1970-01-01, so local midnight of that day gives 25569.0 and local
    // noon 25569.5.
    return 25569.0 + secs / 86400.0;
}

// The hh:mm:ss prefix of every printed line, in local time; the 16-byte buffer holds its 8
// characters and the terminator.
std::string TimeText() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return buf;
}

// Runs on the thread that calls TillwireDispatch. The serial is the day count times 10000,
// floored, so it rises by one every 8.64 seconds: day count 45000.5 gives 450005000.
void TILLWIRE_CALL OnTradeRequest(TTradeRequest* request, TTradeAnswer* answer, uint8_t* accept) {
    // The demonstration answer: serial from the clock, balance 1.50, extra 30.
    answer->TradeSerial = static_cast<uint32_t>(std::floor(NowDayCount() * 10000.0));
    answer->ResultCode = 0;
    // Copies the name together with its terminating zero, which sizeof counts.
    std::memcpy(answer->Text, kHolderName, sizeof kHolderName);
    // Money is in hundredths: 150 prints as 1.50, the extra value 30 as 0.30.
    answer->Balance = 150;
    answer->ExtraValue = 30;
    *accept = 1;
    // %.16s and %.21s print at most 16 and 21 bytes of the address and card fields, so neither
    // needs a terminating zero within that width; amount 1234 prints as 12.34.
    std::printf("%s request device %u ip %.16s machine %u card %.21s amount %u.%02u -> accepted serial %u balance %u.%02u\n",
                TimeText().c_str(), request->ClockNo, request->DeviceIP, request->MachineNo, request->CardNo,
                request->Amount / 100, request->Amount % 100, answer->TradeSerial, answer->Balance / 100,
                answer->Balance % 100);
}

// Only the low byte of confirmed decides the wording; the flag is set to 1 in every case.
void TILLWIRE_CALL OnTradeResult(TTradeRequest* request, int32_t confirmed, uint8_t* flag) {
    std::printf("%s result serial %u %s device %u ip %.16s machine %u card %.21s amount %u.%02u\n",
                TimeText().c_str(), request->TradeSerial, (confirmed & 0xFF) ? "confirmed" : "unconfirmed",
                request->ClockNo, request->DeviceIP, request->MachineNo, request->CardNo, request->Amount / 100,
                request->Amount % 100);
    *flag = 1;
}

// State 0 prints online; any other value prints offline.
void TILLWIRE_CALL OnOnlineState(uint32_t clockNo, int32_t state) {
    std::printf("%s device %u %s\n", TimeText().c_str(), clockNo, state == 0 ? "online" : "offline");
}

// Goes to stderr, both for --help (exit 0) and for an unknown or incomplete argument (exit 2).
void Usage(const char* argv0) {
    std::fprintf(stderr,
                 "usage: %s [--port N] [--devices \"60,127.0.0.1,4001|61,127.0.0.1,4002\"] [--listen ADDRESS]\n"
                 "  --port     UDP port to listen on (default 8002)\n"
                 "  --devices  registered terminals: number,address,port separated by |\n"
                 "  --listen   local IPv4 address to listen on (default: all local addresses)\n"
                 "  --version  print the version and exit\n",
                 argv0);
}

}  // namespace

int main(int argc, char** argv) {
    int port = 8002;
    std::string devices = "60,127.0.0.1,4001";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option whose value is absent fails the i + 1 < argc test and ends in the usage text
        // with exit 2.
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            // Refuses text with no digits, trailing characters, and values outside 1 to 65535:
            // "80x" stops at x, "0" is too small.
            if (end == argv[i] || *end != 0 || value <= 0 || value > 65535) {
                std::fprintf(stderr, "tillwire-serve: bad port '%s'\n", argv[i]);
                return 2;
            }
            port = static_cast<int>(value);
        } else if (arg == "--devices" && i + 1 < argc) {
            devices = argv[++i];
        } else if (arg == "--listen" && i + 1 < argc) {
            // Passed through the environment: LaunchServer reads TILLWIRE_LISTEN_ADDRESS when it
            // starts a new server.
            setenv("TILLWIRE_LISTEN_ADDRESS", argv[++i], 1);
        } else if (arg == "--help" || arg == "-h") {
            Usage(argv[0]);
            return 0;
        } else if (arg == "--version") {
            std::printf("tillwire-serve %s\n", common::kVersion);
            return 0;
        } else {
            Usage(argv[0]);
            return 2;
        }
    }
    // Line-buffered so each line reaches a pipe or file as soon as it is printed, not when a block
    // fills.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the server starts so SIGINT and SIGTERM arrive only through the signalfd and
    // never end the process on the spot; threads started later inherit the mask.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int sfd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (sfd < 0) {
        std::perror("tillwire-serve: signalfd");
        return 1;
    }

    // LaunchServer returns 0 here for a refused port, a failed launch or anything thrown inside
    // the guard.
    if (!LaunchOnlineByString(devices.c_str(), port, OnTradeRequest, OnTradeResult, OnOnlineState)) {
        std::fprintf(stderr, "tillwire-serve: cannot listen on UDP port %d\n", port);
        return 1;
    }
    std::printf("listening on UDP port %d, devices %s\n", port, devices.c_str());

    // fds[0] becomes readable when work is queued for this thread, fds[1] when SIGINT or SIGTERM
    // arrives.
    pollfd fds[2] = {{TillwireEventFd(), POLLIN, 0}, {sfd, POLLIN, 0}};
    while (true) {
        // EINTR restarts the wait; any other poll failure leaves the loop and still stops the
        // server.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("tillwire-serve: poll");
            break;
        }
        // Queued work runs before the signal check, so callbacks that arrived together with the
        // signal are still handled.
        if (fds[0].revents & POLLIN) TillwireDispatch();
        if (fds[1].revents & POLLIN) break;
    }
    std::printf("stopping: waiting for unsettled trades\n");
    StopOnline();
    std::printf("stopped\n");
    close(sfd);
    return 0;
}
