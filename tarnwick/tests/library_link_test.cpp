// libTarnwick.so against the real emulator process, over TCP and over a
// serial pseudo-terminal.

#include "emulator_process.h"
#include "link/ole_time.h"

#include <tarnwick.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using tarnwick::testing::EmulatorProcess;
using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The per-call deadline: short, since some tests wait it out, yet far above a
// round trip to the emulator on a loaded machine.
constexpr int kTimeoutMs = 1000;
// A call that takes this long hangs: wide enough for sanitizer builds on a
// busy machine, so it proves only that something ends the call.
constexpr auto kNoHang = std::chrono::seconds(30);
// How far a clock read back may lie from what it should show: the calls in
// between on a busy machine. A wrong day, hour or stale answer lies far beyond.
constexpr double kClockSlackSeconds = 60;

// Counts every connect() call in this process through the interposed connect below; tests reset it
// to zero before a run and read it afterwards.
std::atomic<int> g_connects{0};
// Counts only the refused dials to addresses off loopback, each of which is also counted in
// g_connects.
std::atomic<int> g_nonLoopbackConnects{0};

bool IsLoopbackAddress(const sockaddr *addr) {
    if (addr->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in *>(addr)->sin_addr.s_addr) >> 24) == 127;
    if (addr->sa_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 *>(addr)->sin6_addr);
    return true;  // local sockets
}

} // namespace

// Every connect() of this test program, the library's included, passes
// through here: a connection anywhere but loopback is counted and never made.
extern "C" int connect(int fd, const sockaddr *addr, socklen_t len) {
    // The count is raised before the address is checked, so a test can prove that no call reached
    // connect at all, not merely that none left the machine.
    ++g_connects;
    // A null address goes to the real connect unchanged.
    if (addr && !IsLoopbackAddress(addr)) {
        ++g_nonLoopbackConnects;
        // The refused dial returns -1 with ENETUNREACH, as an unreachable network would, so the
        // caller connects no socket.
        errno = ENETUNREACH;
        return -1;
    }
    using ConnectFn = int (*)(int, const sockaddr *, socklen_t);
    // RTLD_NEXT finds the connect the C library would have used had this one not shadowed it. The
    // function-local static is looked up once, and its initialisation stays correct even when
    // several threads make their first call at once.
    static auto real = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "connect"));
    return real(fd, addr, len);
}

namespace {

// Gives the host's local time now in the same day-count unit the library reads from a terminal, so
// the two compare directly.
double HostNow() { return tarnwick::link::DateTimeFromClock(tarnwick::link::HostLocalNow()); }

// Both values count days, so 0.001 days apart gives 86.4 seconds; the absolute value makes the
// order of the arguments irrelevant.
double SecondsBetween(double a, double b) { return std::fabs(a - b) * 86400.0; }

// Descriptors a process ("self" or a process id) holds right now.
std::size_t OpenDescriptors(const std::string &process = "self") {
    std::size_t n = 0;
    std::error_code ec;
    // The error_code forms of the constructor and of increment end the count instead of throwing
    // when the directory cannot be read, such as for a process that has exited.
    for (std::filesystem::directory_iterator it("/proc/" + process + "/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

// Polls done every 10 ms until it holds and returns false only once the deadline has passed with
// done still false.
bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = kNoHang) {
    const auto deadline = SteadyClock::now() + timeout;
    while (!done()) {
        if (SteadyClock::now() > deadline) return false;
        std::this_thread::sleep_for(Ms(10));
    }
    return true;
}

// Selects the transport that a parameterised LinkTest runs over.
enum class LinkKind { Tcp, Serial };

// gtest finds PrintTo by argument-dependent lookup and uses it to name the parameter in failure
// messages.
void PrintTo(LinkKind k, std::ostream *os) { *os << (k == LinkKind::Tcp ? "TCP" : "serial"); }

// Builds the suffix of each test's name, such as
// LinkTest.WrongDeviceNumberTimesOutAndTheLinkStaysUsable/Tcp; gtest requires it to be
// alphanumeric.
std::string KindName(const ::testing::TestParamInfo<LinkKind> &info) {
    return info.param == LinkKind::Tcp ? "Tcp" : "Serial";
}

// Runs each test once per LinkKind. StartEmulator must come before Open, because Open needs the
// port, or the COM3 mapping, that StartEmulator sets up.
class LinkTest : public ::testing::TestWithParam<LinkKind> {
protected:
    void SetUp() override {
        // Every test starts from the 1000 ms deadline, and tests that need another deadline set it
        // after SetUp. Clearing TARNWICK_ALLOW_LAN keeps a value inherited from the shell away
        // from the library.
        setenv("TARNWICK_TIMEOUT_MS", std::to_string(kTimeoutMs).c_str(), 1);
        unsetenv("TARNWICK_ALLOW_LAN");
    }
    // Without this, later tests would still find COM3 pointing at this test's pseudo-terminal.
    void TearDown() override { unsetenv("TARNWICK_COM3"); }

    void StartEmulator(std::vector<std::string> args = {}) {
        // Serial runs add --pty to whatever flags the test passed.
        if (GetParam() == LinkKind::Serial) args.push_back("--pty");
        ASSERT_TRUE(emulator.Start(args)) << emulator.Output();
        // OpenCommPort(3, ...) in Open reaches the pseudo-terminal through this variable.
        if (GetParam() == LinkKind::Serial) setenv("TARNWICK_COM3", emulator.ptyPath().c_str(), 1);
    }

    // Returns the library's handle; the tests treat only values above 0 as an open link.
    int32_t Open() {
        return GetParam() == LinkKind::Tcp ? OpenClientSocket("127.0.0.1", emulator.port())
                                           : OpenCommPort(3, 38400);
    }

    EmulatorProcess emulator;
};

TEST_P(LinkTest, ConnectReadAndSetClockChangeNumberReadModelAndClose) {
    StartEmulator({"--clock-id", "24", "--model", "T10", "--firmware", "2.5", "--reader-type", "3", "--phone-pay",
                   "0", "--card-format", "7"});
    const int32_t h = Open();
    ASSERT_GT(h, 0);
    // Addressing a terminal comes first: ArgumentsTest shows that the calls below fail on a link
    // that has addressed none.
    ASSERT_TRUE(CallClock(h, 24));

    double now = 0;
    ASSERT_TRUE(ReadClockTime(h, &now));
    EXPECT_LT(SecondsBetween(now, HostNow()), kClockSlackSeconds);

    const double set = 45358.0 + (9 * 3600 + 5 * 60 + 3) / 86400.0;  // 2024-03-07 09:05:03
    ASSERT_TRUE(SetClockTime(h, set));
    double read = 0;
    ASSERT_TRUE(ReadClockTime(h, &read));
    // The terminal's clock runs on after the set, so the read can only be at or after the value
    // set, and later by no more than the slack.
    EXPECT_GE(read, set);
    EXPECT_LT(SecondsBetween(read, set), kClockSlackSeconds);

    int32_t model = -1, readerType = -1, cardFormat = -1;
    double version = -1;
    uint8_t phonePay = 9;
    ASSERT_TRUE(GetClockModelEx(h, &model, &version, &readerType, &phonePay, &cardFormat));
    EXPECT_EQ(model, TARNWICK_MODEL_T10);
    // Exact equality holds because 2.5 is exactly representable as a double.
    EXPECT_EQ(version, 2.5);
    EXPECT_EQ(readerType, 3);
    EXPECT_EQ(phonePay, 0);
    EXPECT_EQ(cardFormat, 7);

    // The link follows the terminal to its new number.
    ASSERT_TRUE(SetClockID(h, 31));
    EXPECT_TRUE(ReadClockTime(h, &read));
    // The comma keeps "device 31" from also matching a line such as "device 310".
    EXPECT_TRUE(emulator.Command("status", "device 31,"));

    // Unlike the bool calls, UnCallClock and ClosePortHandle return 0 on success and a nonzero
    // value on failure.
    EXPECT_EQ(UnCallClock(h), 0);
    EXPECT_FALSE(ReadClockTime(h, &read)) << "no terminal is addressed after UnCallClock";
    EXPECT_EQ(ClosePortHandle(h), 0);
    EXPECT_FALSE(CallClock(h, 31)) << "a closed handle is no link";
    // A second close of the same handle fails.
    EXPECT_NE(ClosePortHandle(h), 0);

    // A new link reaches the terminal under its new number only.
    const int32_t h2 = Open();
    ASSERT_GT(h2, 0);
    // A handle number that was just closed is not given to the next link.
    EXPECT_NE(h2, h);
    // The terminal no longer answers to 24, so this call fails only once its deadline passes.
    EXPECT_FALSE(CallClock(h2, 24));
    EXPECT_TRUE(CallClock(h2, 31));
    EXPECT_EQ(CloseClientSocket(h2), 0);
}

TEST_P(LinkTest, WrongDeviceNumberTimesOutAndTheLinkStaysUsable) {
    StartEmulator({"--clock-id", "24"});
    const int32_t h = Open();
    ASSERT_GT(h, 0);
    const auto start = SteadyClock::now();
    EXPECT_FALSE(CallClock(h, 25));
    const auto took = SteadyClock::now() - start;
    // A 50 ms margin allows for timer granularity: with a 1000 ms deadline the call must take at
    // least 950 ms.
    EXPECT_GE(took, Ms(kTimeoutMs - 50)) << "it waited for an answer";
    EXPECT_LT(took, kNoHang);
    // The timed-out call left nothing behind that stops the right number from answering.
    EXPECT_TRUE(CallClock(h, 24));
    ClosePortHandle(h);
}

TEST_P(LinkTest, LateAnswerToATimedOutCallIsNotTakenForTheNextOne) {
    StartEmulator();
    const int32_t h = Open();
    ASSERT_GT(h, 0);
    ASSERT_TRUE(CallClock(h, 24));
    // Each answer now arrives 100 ms after the deadline, so the next read times out while its
    // answer is still in flight.
    ASSERT_TRUE(emulator.Command("delay " + std::to_string(kTimeoutMs + 100), "delay"));
    double t = 0;
    EXPECT_FALSE(ReadClockTime(h, &t));
    ASSERT_TRUE(emulator.Command("delay 0", "delay 0 ms"));
    // Moving the terminal's clock years ahead makes the late answer, which carries the earlier
    // time, easy to tell from a fresh one.
    ASSERT_TRUE(emulator.Command("clock set 2030-01-01 00:00:00", "clock 2030-01-01"));
    std::this_thread::sleep_for(Ms(300));  // the late answer, with today's time, is waiting now
    // This read must skip the late answer that is waiting and return the 2030 time.
    ASSERT_TRUE(ReadClockTime(h, &t));
    const double expected = tarnwick::link::DateTimeFromClock({2030, 1, 1, 0, 0, 0, 0});
    EXPECT_LT(SecondsBetween(t, expected), kClockSlackSeconds) << "took the stale answer";
    ClosePortHandle(h);
}

TEST_P(LinkTest, MutedTerminalFailsEachCallWithinTheTimeout) {
    StartEmulator({"--mute"});
    const int32_t h = Open();
    ASSERT_GT(h, 0);
    const auto start = SteadyClock::now();
    // A muted terminal sends nothing, so only the deadline ends this call.
    EXPECT_FALSE(CallClock(h, 24));
    EXPECT_LT(SteadyClock::now() - start, kNoHang);
    ASSERT_TRUE(emulator.Command("unmute", "answering"));
    EXPECT_TRUE(CallClock(h, 24));
    ClosePortHandle(h);
}

TEST_P(LinkTest, DeadlinesOfAFewMillisecondsEndEveryWaitFromTheFirst) {
    // The first wait of a link, the waits after it and one after an answer:
    // each must end by a deadline shorter than any other wait of the link.
    setenv("TARNWICK_TIMEOUT_MS", "20", 1);
    StartEmulator({"--mute"});
    const int32_t h = Open();
    ASSERT_GT(h, 0);
    // Three calls in a row, each of which waits out the full 20 ms with nothing arriving.
    for (int call = 0; call < 3; ++call) {
        const auto start = SteadyClock::now();
        EXPECT_FALSE(CallClock(h, 24)) << "call " << call;
        EXPECT_LT(SteadyClock::now() - start, kNoHang) << "call " << call;
    }
    ASSERT_TRUE(emulator.Command("unmute", "answering"));
    // An answer within 20 ms is not certain on a busy machine: one in a
    // few tries is.
    bool answered = false;
    // Stops at the first answer and gives up after 50 tries.
    for (int tries = 0; tries < 50 && !answered; ++tries) answered = CallClock(h, 24);
    EXPECT_TRUE(answered);
    // Muting again after an answer tests the wait that follows a successful exchange.
    ASSERT_TRUE(emulator.Command("mute", "muted"));
    const auto start = SteadyClock::now();
    double t = 0;
    EXPECT_FALSE(ReadClockTime(h, &t));
    EXPECT_LT(SteadyClock::now() - start, kNoHang);
    ClosePortHandle(h);
}

TEST_P(LinkTest, TerminalDyingMidCallFailsTheCallInsteadOfHanging) {
    // A deadline far beyond the waits below: only the hang-up can end a call.
    constexpr auto kLongTimeout = 4 * kNoHang;
    // kLongTimeout is four times 30 s, passed to the library as 120000 ms.
    setenv("TARNWICK_TIMEOUT_MS", std::to_string(Ms(kLongTimeout).count()).c_str(), 1);
    StartEmulator();
    const int32_t h = Open();
    ASSERT_GT(h, 0);
    ASSERT_TRUE(CallClock(h, 24));
    // The answer is held for 600 s, so only the hang-up can end the read.
    ASSERT_TRUE(emulator.Command("delay 600000", "delay 600000 ms"));
    // The read runs on another thread so the test can kill the emulator while the read is blocked.
    auto call = std::async(std::launch::async, [h] {
        double t = 0;
        return ReadClockTime(h, &t);
    });
    // Gives the read 100 ms to be sent and waiting before the kill.
    std::this_thread::sleep_for(Ms(100));
    emulator.Kill();
    // This wait is bounded by kNoHang, far below the 120 s deadline, so a ready result means the
    // hang-up ended the call.
    ASSERT_EQ(call.wait_for(kNoHang), std::future_status::ready) << "the call waits for its deadline";
    EXPECT_FALSE(call.get());
    // The broken link fails at once from now on, and closes cleanly.
    auto again = std::async(std::launch::async, [h] {
        double t = 0;
        return ReadClockTime(h, &t);
    });
    ASSERT_EQ(again.wait_for(kNoHang), std::future_status::ready) << "the broken link waits for its deadline";
    EXPECT_FALSE(again.get());
    EXPECT_EQ(ClosePortHandle(h), 0);
}

// Each LinkTest runs twice, with the suffixes Tcp and Serial that KindName supplies.
INSTANTIATE_TEST_SUITE_P(Links, LinkTest, ::testing::Values(LinkKind::Tcp, LinkKind::Serial), KindName);

TEST(TcpLinks, LinksThatComeAndGoLeaveNoDescriptorOnEitherSide) {
    // The deadline is kNoHang so that none of the 64 addressing calls fails merely by timing out
    // on a busy machine.
    setenv("TARNWICK_TIMEOUT_MS", std::to_string(Ms(kNoHang).count()).c_str(), 1);
    EmulatorProcess emulator;
    ASSERT_TRUE(emulator.Start({"--quiet"})) << emulator.Output();
    const std::string terminal = std::to_string(emulator.pid());
    // Baselines taken before any link is opened: this process's count, and the emulator's count
    // read through its process id.
    const std::size_t ours = OpenDescriptors();
    const std::size_t theirs = OpenDescriptors(terminal);
    ASSERT_GT(theirs, 0u);
    // One link more than the terminal serves at once: that one it hangs up on.
    constexpr int kServed = 64;
    std::vector<int32_t> handles;
    // i runs from 0 to 64, opening 65 links; the first 64 are addressed, and the 65th is the one
    // over the limit.
    for (int i = 0; i <= kServed; ++i) {
        const int32_t h = OpenClientSocket("127.0.0.1", emulator.port());
        ASSERT_GT(h, 0) << i;
        handles.push_back(h);
        if (i < kServed) {
            ASSERT_TRUE(CallClock(h, 24)) << i;
        }
    }
    // The refused link is tested only after the emulator reports the refusal, so CallClock cannot
    // race it.
    EXPECT_TRUE(emulator.WaitForOutput("too many sessions")) << emulator.Output();
    EXPECT_FALSE(CallClock(handles.back(), 24));
    // Every close must succeed, including that of the refused link, and bring this process back to
    // its baseline count.
    for (const int32_t h : handles) EXPECT_EQ(ClosePortHandle(h), 0);
    EXPECT_EQ(OpenDescriptors(), ours);
    // The terminal closes each session once it sees the hang-up.
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors(terminal) == theirs; }))
        << OpenDescriptors(terminal) << " descriptors, " << theirs << " before";
}

TEST(TcpLinks, SeveralLinksAreServedAtOnce) {
    setenv("TARNWICK_TIMEOUT_MS", std::to_string(kTimeoutMs).c_str(), 1);
    EmulatorProcess emulator;
    ASSERT_TRUE(emulator.Start({"--quiet"})) << emulator.Output();
    std::vector<std::future<int>> workers;
    // Four threads each open their own link and make 50 reads; a worker returns -1 if opening or
    // addressing fails.
    for (int w = 0; w < 4; ++w)
        workers.push_back(std::async(std::launch::async, [&emulator] {
            const int32_t h = OpenClientSocket("127.0.0.1", emulator.port());
            if (h <= 0 || !CallClock(h, 24)) return -1;
            int ok = 0;
            double t = 0;
            for (int i = 0; i < 50; ++i) ok += ReadClockTime(h, &t) ? 1 : 0;
            ClosePortHandle(h);
            return ok;
        }));
    // Calling get on each worker also makes every worker finish before emulator, which they
    // capture by reference, goes out of scope.
    for (auto &w : workers) EXPECT_EQ(w.get(), 50);
}

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TARNWICK_TIMEOUT_MS", std::to_string(kTimeoutMs).c_str(), 1);
        // Each test gets its own emulator, with COM3 mapped to its pseudo-terminal.
        ASSERT_TRUE(emulator.Start({"--pty"})) << emulator.Output();
        setenv("TARNWICK_COM3", emulator.ptyPath().c_str(), 1);
    }
    void TearDown() override { unsetenv("TARNWICK_COM3"); }
    EmulatorProcess emulator;
};

TEST_F(SerialPortTest, PortIsHeldByOneLinkAndFreedByClose) {
    const int32_t first = OpenCommPort(3, 9600);
    ASSERT_GT(first, 0);
    const std::size_t open = OpenDescriptors();
    // While the first link holds COM3, a second open returns 0.
    EXPECT_EQ(OpenCommPort(3, 9600), 0) << "the port is in use";
    EXPECT_EQ(OpenDescriptors(), open) << "the refused open left its descriptor open";
    // A terminal that does not answer: the console releases the half-open
    // link, and a second attempt on the same port must open it again.
    EXPECT_FALSE(CallClock(first, 99));
    EXPECT_EQ(ClosePortHandle(first), 0);
    // A different baud rate on reopening shows that the rate is chosen each time the port is
    // opened.
    const int32_t second = OpenCommPort(3, 115200);
    ASSERT_GT(second, 0);
    EXPECT_TRUE(CallClock(second, 24));
    double t = 0;
    EXPECT_TRUE(ReadClockTime(second, &t));
    EXPECT_EQ(ClosePortHandle(second), 0);
}

TEST_F(SerialPortTest, BadPortArgumentsOpenNothing) {
    const std::size_t open = OpenDescriptors();
    // 12345 is not a standard baud rate.
    EXPECT_EQ(OpenCommPort(3, 12345), 0) << "unknown baud rate";
    EXPECT_EQ(OpenCommPort(0, 9600), 0);
    EXPECT_EQ(OpenCommPort(-3, 9600), 0);
    EXPECT_EQ(OpenCommPort(256, 9600), 0);
    EXPECT_EQ(OpenCommPort(4, 9600), 0) << "COM4 is mapped to nothing";
    // /dev/null opens, but it is not a terminal device.
    setenv("TARNWICK_COM4", "/dev/null", 1);
    EXPECT_EQ(OpenCommPort(4, 9600), 0) << "not a serial device";
    setenv("TARNWICK_COM4", "/nonexistent/tty", 1);
    EXPECT_EQ(OpenCommPort(4, 9600), 0);
    unsetenv("TARNWICK_COM4");
    // None of the refused opens left a descriptor behind.
    EXPECT_EQ(OpenDescriptors(), open);
}

class ArgumentsTest : public ::testing::Test {
protected:
    // Each test gets an open link on which no terminal has been addressed.
    void SetUp() override {
        setenv("TARNWICK_TIMEOUT_MS", std::to_string(kTimeoutMs).c_str(), 1);
        ASSERT_TRUE(emulator.Start()) << emulator.Output();
        handle = OpenClientSocket("127.0.0.1", emulator.port());
        ASSERT_GT(handle, 0);
    }
    // If SetUp failed, handle is still 0, and ClosePortHandle(0) just fails, as
    // HandlesThatNameNoLinkFail shows.
    void TearDown() override { ClosePortHandle(handle); }
    EmulatorProcess emulator;
    int32_t handle = 0;
};

TEST_F(ArgumentsTest, CallsBeforeAddressingFailWithoutSending) {
    double t = 0;
    EXPECT_FALSE(ReadClockTime(handle, &t));
    EXPECT_FALSE(SetClockTime(handle, HostNow()));
    EXPECT_FALSE(SetClockID(handle, 5));
    EXPECT_FALSE(GetClockModelEx(handle, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_NE(UnCallClock(handle), 0);
    // The emulator's status must report "answers 0", so none of the refused calls reached it.
    ASSERT_TRUE(emulator.Command("status", "answers 0"));
}

TEST_F(ArgumentsTest, OutOfRangeValuesAreRefusedAndTheTerminalKeepsItsState) {
    ASSERT_TRUE(CallClock(handle, 24));
    EXPECT_FALSE(CallClock(handle, 0));
    EXPECT_FALSE(CallClock(handle, -24));
    EXPECT_FALSE(ReadClockTime(handle, nullptr));
    // Not-a-number, infinite, negative, zero and far-off values such as 1e12 days are all refused.
    for (double bad : {std::nan(""), double(INFINITY), double(-INFINITY), -1.0, 0.0, 1e12})
        EXPECT_FALSE(SetClockTime(handle, bad)) << bad;
    EXPECT_FALSE(SetClockID(handle, 0));
    EXPECT_FALSE(SetClockID(handle, -1));
    double t = 0;
    ASSERT_TRUE(ReadClockTime(handle, &t));
    EXPECT_LT(SecondsBetween(t, HostNow()), kClockSlackSeconds);
    // The refused SetClockID calls left the terminal under number 24.
    EXPECT_TRUE(emulator.Command("status", "device 24,"));
    // Outputs the caller does not want may be left out.
    int32_t model = 0;
    // Null output pointers are skipped, and the outputs that are given are still filled.
    EXPECT_TRUE(GetClockModelEx(handle, &model, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(model, TARNWICK_MODEL_T06);
}

TEST_F(ArgumentsTest, HandlesThatNameNoLinkFail) {
    // No link was ever opened with any of these values, including 0, -1 and INT32_MIN.
    for (int32_t bad : {0, -1, 4096, 1 << 30, INT32_MIN}) {
        double t = 0;
        EXPECT_FALSE(CallClock(bad, 24)) << bad;
        EXPECT_FALSE(ReadClockTime(bad, &t)) << bad;
        EXPECT_NE(UnCallClock(bad), 0) << bad;
        EXPECT_NE(ClosePortHandle(bad), 0) << bad;
        EXPECT_NE(CloseClientSocket(bad), 0) << bad;
    }
}

TEST(SocketOpen, BadAddressesAndPortsOpenNothing) {
    setenv("TARNWICK_TIMEOUT_MS", std::to_string(kTimeoutMs).c_str(), 1);
    // A port on loopback where nobody listens.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), len), 0);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    const int closedPort = ntohs(a.sin_port);
    close(s);

    const std::size_t open = OpenDescriptors();
    EXPECT_EQ(OpenClientSocket(nullptr, 4001), 0);
    EXPECT_EQ(OpenClientSocket("127.0.0.1", closedPort), 0);
    EXPECT_EQ(OpenClientSocket("127.0.0.1", 0), 0);
    // 70000 does not fit a 16-bit TCP port.
    EXPECT_EQ(OpenClientSocket("127.0.0.1", 70000), 0);
    EXPECT_EQ(OpenClientSocket("", 4001), 0);
    EXPECT_EQ(OpenClientSocket("   ", 4001), 0);
    EXPECT_EQ(OpenClientSocket("127.0.0.300", 4001), 0);
    // Host names in general are refused, although the next test shows that "localhost" is
    // accepted.
    EXPECT_EQ(OpenClientSocket("terminal.example", 4001), 0) << "no name lookups";
    EXPECT_EQ(OpenDescriptors(), open) << "a failed open left a socket behind";
}

TEST(SocketOpen, AddressTypedWithBlanksStillConnects) {
    setenv("TARNWICK_TIMEOUT_MS", std::to_string(kTimeoutMs).c_str(), 1);
    EmulatorProcess emulator;
    ASSERT_TRUE(emulator.Start());
    // Blanks around the address are ignored, and "localhost" connects like the numeric loopback
    // address.
    for (const char *ip : {" 127.0.0.1 ", "127.0.0.1", "localhost"}) {
        const int32_t h = OpenClientSocket(ip, emulator.port());
        EXPECT_GT(h, 0) << "'" << ip << "'";
        EXPECT_TRUE(CallClock(h, 24)) << "'" << ip << "'";
        ClosePortHandle(h);
    }
}

TEST(SocketOpen, NonLoopbackAddressIsRefusedBeforeAnyConnect) {
    unsetenv("TARNWICK_ALLOW_LAN");
    // A connection to 0.0.0.0 would reach this listener; the addresses
    // elsewhere are never dialled, the interposed connect() sees to that.
    int port = 0;
    // A real loopback listener, so that any dial that escaped the checks would show up on it.
    const int listener = tarnwick::testing::ListenOnLoopbackTcp(&port);
    ASSERT_GE(listener, 0);
    const std::size_t open = OpenDescriptors();
    g_connects = 0;
    g_nonLoopbackConnects = 0;
    for (const char *ip : {"192.0.2.1", " 192.0.2.1", "10.0.0.1", "0.0.0.0", "255.255.255.255", "::ffff:192.0.2.1",
                           "2001:db8::1"})
        EXPECT_EQ(OpenClientSocket(ip, port), 0) << ip;
    // Zero calls proves that the library refused these addresses itself before dialling, not that
    // the interposed connect stopped them.
    EXPECT_EQ(g_connects, 0) << "connect() was called";
    EXPECT_EQ(g_nonLoopbackConnects, 0);
    EXPECT_EQ(OpenDescriptors(), open) << "a socket was left open";
    pollfd p{listener, POLLIN, 0};
    // poll returning 0 after 100 ms means no connection is waiting on the listener.
    EXPECT_EQ(poll(&p, 1, 100), 0) << "the listener saw a connection";
    close(listener);
}

} // namespace
