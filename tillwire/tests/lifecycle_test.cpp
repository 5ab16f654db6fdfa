// The library with its threads and a real UDP socket on 127.0.0.1, with the
// clock under the test's control.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "common/unique_fd.h"
#include "fake_clock.h"
#include "host_recorder.h"
#include "server.h"
#include "temp_folder.h"
#include "online_clock.h"
#include "terminal_frames.h"
#include "udp_terminal.h"

namespace tillwire {
namespace {

using testing::FakeClock;
using testing::OnlineClock;
using testing::HostRecorder;
using testing::TempFolder;

// Descriptors open in this process right now.
std::size_t OpenDescriptors() {
    // Counts the entries in /proc/self/fd. The iteration holds a descriptor of its own while it
    // runs, so only the difference between two calls means anything.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Runs a complete library with its threads on loopback. The fake clock lets tests move time past
// timeouts at once.
class LifecycleTest : public ::testing::Test {
protected:
    // The library keeps a pointer to clock, which is a member built before this body runs.
    LifecycleTest() {
        LibraryOptions options;
        options.clock = &clock;
        options.logFolder = (tmp.Path() / "OnLineLog").string();
        options.listenAddress = "127.0.0.1";
        library = std::make_unique<OnlineLibrary>(options);
    }
    // StopOnline returns only after every pending trade has been reported. Destroying the library
    // while its threads still run is not allowed, so the stop comes first.
    ~LifecycleTest() override {
        clock.Advance(20000);  // unconfirmed trades expire: stopping ends
        library->StopOnline();
        // The library can only be destroyed once its threads have ended.
        library.reset();
    }

    // The clocks are taken by value, so the pointers into the vector stay valid for the whole
    // call. Port 0 lets the server bind any free port, which Port() then reads back.
    bool Launch(std::vector<TTOnlineClock> clocks, int32_t port = 0) {
        std::vector<TTOnlineClock*> ptrs;
        for (auto& c : clocks) ptrs.push_back(&c);
        // The second argument is the highest index, not a count: one clock passes 0 and an empty
        // table passes -1.
        return library->LaunchOnline(ptrs.data(), static_cast<int32_t>(ptrs.size()) - 1, port, host.All());
    }
    // Gives 0 when no server object exists, as after a stop or a failed launch.
    uint16_t Port() const { return library->OnlineSvr ? library->OnlineSvr->BoundPort() : 0; }
    // Runs the calls the library's threads have queued. Host callbacks run only here, on the
    // test's thread.
    void Pump() { library->Queue.Dispatch(); }
    std::optional<std::vector<uint8_t>> Trade(const terminal::UdpTerminal& t, const terminal::Request& r = {},
                                              int timeoutMs = terminal::kPatienceMs) {
        // The reply only leaves after the host answers during a dispatch, so Receive pumps
        // whenever the queue's event descriptor becomes readable. It returns nothing on timeout.
        t.Send(terminal::TradeRequest(r), Port());
        return t.Receive(timeoutMs, library->Queue.EventFd(), [this] { Pump(); });
    }
    // Keeps dispatching until done() holds, or fails after timeoutMs.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = terminal::kPatienceMs) {
        return terminal::PumpUntil(library->Queue.EventFd(), [this] { Pump(); }, done, timeoutMs);
    }

    TempFolder tmp;
    FakeClock clock;
    HostRecorder host;
    std::unique_ptr<OnlineLibrary> library;
};

TEST_F(LifecycleTest, TradeOverUdpIsAnsweredConfirmedAndReported) {
    ASSERT_TRUE(Launch({OnlineClock(5)}));
    terminal::UdpTerminal t;
    const auto reply = Trade(t);
    ASSERT_TRUE(reply);
    // Replies arrive byte-reversed, and Unreverse restores their order.
    const auto frame = terminal::Unreverse(reply->data(), reply->size());
    // 8 bytes come before the 37 parameter bytes and 2 after them.
    ASSERT_EQ(frame.size(), 2u + 8 + 37);
    EXPECT_EQ(frame[1], 0x11);  // sequence 1, address code 1
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_STREQ(host.requests[0].DeviceIP, "127.0.0.1");

    // The recorder's default answer gives serial 1000, so this confirmation names the trade just
    // made.
    t.Send(terminal::Confirmation(5, 1000), Port());
    // Results are queued by the clear worker, so they only appear after later dispatches.
    ASSERT_TRUE(PumpUntil([&] { return !host.results.empty(); }));
    EXPECT_EQ(host.results[0].confirmed, 1);
    EXPECT_TRUE(library->StopOnline());
    EXPECT_FALSE(library->OnlineSvr);
}

TEST_F(LifecycleTest, EventDescriptorIsReadableExactlyWhileCallsWait) {
    // With liveness set to now, the offline watch queues nothing, so only the datagram can make
    // the descriptor readable.
    ASSERT_TRUE(Launch({OnlineClock(5, clock.Now())}));  // not due for the offline watch
    const int fd = library->Queue.EventFd();
    auto readable = [fd] {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    };
    // Nothing has been queued yet.
    EXPECT_FALSE(readable());
    terminal::UdpTerminal t;
    t.Send(terminal::TradeRequest({}), Port());
    pollfd p{fd, POLLIN, 0};
    // Readable means the server thread has read the datagram and queued its handling instead of
    // running it.
    ASSERT_EQ(poll(&p, 1, terminal::kPatienceMs), 1);  // the datagram waits for this thread
    EXPECT_TRUE(host.requests.empty());  // nothing runs until the host dispatches
    Pump();
    EXPECT_EQ(host.requests.size(), 1u);
    // The reply was sent during Pump, so no further dispatch is needed.
    ASSERT_TRUE(t.Receive(terminal::kPatienceMs));
}

TEST_F(LifecycleTest, SecondLaunchWhileRunningChangesNothing) {
    ASSERT_TRUE(Launch({OnlineClock(5)}));
    const uint16_t port = Port();
    TTOnlineClock other = OnlineClock(9);
    TTOnlineClock* ptr = &other;
    // Index 0 means one clock, on port 1, with empty callbacks. All of it is ignored, yet the call
    // still returns true.
    EXPECT_TRUE(library->LaunchOnline(&ptr, 0, 1, Callbacks{}));
    EXPECT_TRUE(library->LaunchOnlineByString("9,127.0.0.1,1", 1, Callbacks{}));
    EXPECT_EQ(Port(), port);
    // The table still holds only the first launch's device.
    ASSERT_EQ(library->OnlineClocks.Size(), 1u);
    terminal::UdpTerminal t;
    // The request comes from device 5 and reaches the recorder, so the first launch's callbacks
    // are still in force.
    EXPECT_TRUE(Trade(t));  // device 5, with the first launch's callbacks
    EXPECT_EQ(host.requests.size(), 1u);
}

TEST_F(LifecycleTest, RelaunchStartsAfreshWithSequenceFromZero) {
    ASSERT_TRUE(Launch({OnlineClock(5)}));
    terminal::UdpTerminal t;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Trade(t));
    // All three trades share serial 1000, and each confirmation settles one of them.
    for (int i = 0; i < 3; ++i) t.Send(terminal::Confirmation(5, 1000), Port());
    ASSERT_TRUE(PumpUntil([&] { return host.results.size() == 3; }));
    // Every trade is confirmed and reported, so stopping does not wait for expiry.
    ASSERT_TRUE(library->StopOnline());

    ASSERT_TRUE(library->LaunchOnlineByString("6,127.0.0.1,4001", 0, host.All()));
    EXPECT_EQ(library->OnlineClocks.Size(), 1u);
    // Device 5's datagram is now ignored without a reply, so the short wait is expected to time
    // out.
    EXPECT_FALSE(Trade(t, {}, 200));  // device 5 is no longer registered
    terminal::Request r;
    r.deviceNo = 6;
    const auto reply = Trade(t, r);
    ASSERT_TRUE(reply);
    // The high nibble of byte 1 is the reply sequence. The new server starts again at 1 instead of
    // going on to 4.
    EXPECT_EQ(terminal::Unreverse(reply->data(), reply->size()).at(1) >> 4, 1);
}

TEST_F(LifecycleTest, PortInUseFailsAndLeavesNoServer) {
    terminal::UdpTerminal holder;  // holds a port on 127.0.0.1
    // The holder's socket already has the port, so binding it fails.
    EXPECT_FALSE(Launch({OnlineClock(5)}, holder.Port()));
    EXPECT_FALSE(library->OnlineSvr);
    EXPECT_FALSE(library->StopOnline());
    EXPECT_TRUE(host.states.empty());  // a failed launch reports nothing
    // The failed launch left the library ready for a normal launch.
    ASSERT_TRUE(Launch({OnlineClock(5)}));
    terminal::UdpTerminal t;
    EXPECT_TRUE(Trade(t));
}

TEST_F(LifecycleTest, StopWithoutServerDoesNothing) {
    EXPECT_FALSE(library->StopOnline());
    EXPECT_FALSE(library->StopOnline());
}

// No devices are registered, so every datagram comes from an unknown sender, and the offline watch
// has nothing to report.
TEST_F(LifecycleTest, EmptyTableRunsAndIgnoresEverything) {
    ASSERT_TRUE(library->LaunchOnline(nullptr, -1, 0, host.All()));
    terminal::UdpTerminal t;
    EXPECT_FALSE(Trade(t, {}, 200));
    EXPECT_TRUE(host.requests.empty());
    EXPECT_TRUE(host.states.empty());
}

// Two unconfirmed trades keep StopOnline waiting until the clock moves past their timeout, more
// than 10000 ms after they were queued.
TEST_F(LifecycleTest, StopWaitsUntilUnconfirmedTradesAreReported) {
    ASSERT_TRUE(Launch({OnlineClock(5)}));
    terminal::UdpTerminal t;
    ASSERT_TRUE(Trade(t));
    ASSERT_TRUE(Trade(t));
    std::atomic<bool> stopped{false};
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(stopped.load());  // still waiting for the two trades
        // Both trades were queued at the clock's current time, so 10001 ms puts them just past the
        // timeout.
        clock.Advance(10001);
    });
    EXPECT_TRUE(library->StopOnline());
    stopped = true;
    later.join();
    // The results were reported while StopOnline waited, both as unconfirmed.
    ASSERT_EQ(host.results.size(), 2u);
    EXPECT_EQ(host.results[0].confirmed, 0);
    EXPECT_EQ(host.results[1].confirmed, 0);
    EXPECT_FALSE(library->OnlineSvr);
}

TEST_F(LifecycleTest, StopFromInsideACallbackIsRefused) {
    ASSERT_TRUE(Launch({OnlineClock(5)}));
    bool stopResult = true;
    host.answer = [&](const TTradeRequest&, TTradeAnswer& a) {
        // Stopping from inside a callback returns false and leaves the server running.
        stopResult = library->StopOnline();
        // A serial is set so that the trade is accepted and answered as usual.
        a.TradeSerial = 1;
        return uint8_t{1};
    };
    terminal::UdpTerminal t;
    ASSERT_TRUE(Trade(t));
    EXPECT_FALSE(stopResult);
    EXPECT_TRUE(library->OnlineSvr);
}

TEST_F(LifecycleTest, OfflineWatchRunsOnItsOwn) {
    // Two devices keep the report order clear: both go offline first, then device 5 alone changes
    // state.
    ASSERT_TRUE(Launch({OnlineClock(5), OnlineClock(6)}));
    // Launched with all-zero liveness: both reported offline in the first pass.
    ASSERT_TRUE(PumpUntil([&] { return host.states.size() == 2; }));
    // State 1 means offline and 0 means online.
    EXPECT_EQ(host.states[0], (HostRecorder::State{5, 1}));
    terminal::UdpTerminal t;
    ASSERT_TRUE(Trade(t));
    EXPECT_EQ(host.states.back(), (HostRecorder::State{5, 0}));
    // Just over the 300000 ms of silence after which the watch reports a device offline.
    clock.Advance(300001);
    // The fourth report is device 5 going offline again. Device 6 was already reported offline and
    // is not reported twice.
    ASSERT_TRUE(PumpUntil([&] { return host.states.size() == 4; }));
    EXPECT_EQ(host.states.back(), (HostRecorder::State{5, 1}));
}

TEST_F(LifecycleTest, UnloadWithServerRunningEndsWithoutReports) {
    terminal::UdpTerminal t;
    // The terminal's socket is opened before counting, so it is not counted as the library's.
    const std::size_t loaded = OpenDescriptors();
    ASSERT_TRUE(Launch({OnlineClock(5)}));
    const uint16_t port = Port();
    ASSERT_TRUE(Trade(t));
    library.reset();  // pending trade dropped, threads ended, descriptors closed
    EXPECT_TRUE(host.results.empty());
    LibraryOptions options;
    options.clock = &clock;
    options.logFolder = (tmp.Path() / "OnLineLog").string();
    options.listenAddress = "127.0.0.1";
    library = std::make_unique<OnlineLibrary>(options);
    // The new library without a server holds as many descriptors as the old one did before its
    // launch, so the old one left none open.
    EXPECT_EQ(OpenDescriptors(), loaded);
    // Binding the same port again shows the old socket is closed.
    ASSERT_TRUE(Launch({OnlineClock(5)}, port));
    EXPECT_TRUE(Trade(t));
}

TEST_F(LifecycleTest, StoppedServerLeavesNoDescriptorAndItsPortServesAgain) {
    terminal::UdpTerminal t;
    const std::size_t before = OpenDescriptors();
    ASSERT_TRUE(Launch({OnlineClock(5)}));
    const uint16_t port = Port();
    ASSERT_TRUE(Trade(t));
    t.Send(terminal::Confirmation(5, 1000), port);
    ASSERT_TRUE(PumpUntil([&] { return host.results.size() == 1; }));
    ASSERT_TRUE(library->StopOnline());
    // The stopped server left no socket, event descriptor or thread descriptor behind.
    EXPECT_EQ(OpenDescriptors(), before);
    ASSERT_TRUE(Launch({OnlineClock(5)}, port));
    EXPECT_TRUE(Trade(t));
}

// Terminals that send a burst of requests while the loading thread does not
// dispatch, to a host that may be slow to answer: the datagrams wait in the
// socket and are read in batches, their replies leave in batches.
struct Burst {
    // Also used as the name of the test instance.
    const char* name;
    int terminals;
    int requestsEach;  // more than one batch in all
    int hostDelayUs;   // time the host takes over each request
};

class Bursts : public LifecycleTest, public ::testing::WithParamInterface<Burst> {};

TEST_P(Bursts, EveryRequestAnsweredOnceInOrderAndEveryConfirmationMatched) {
    const Burst& b = GetParam();
    std::vector<TTOnlineClock> table;
    // Liveness is set to now so that no offline reports are queued among the trades.
    for (int k = 0; k < b.terminals; ++k) table.push_back(OnlineClock(static_cast<uint32_t>(10 + k), clock.Now()));
    ASSERT_TRUE(Launch(table));

    // Every callback on this thread, never one inside another.
    const std::thread::id loading = std::this_thread::get_id();
    int inside = 0;
    bool wrongThread = false, nested = false;
    struct Traded {
        uint32_t clockNo, amount;
    };
    // Slot 0 only fills index 0, so serials start at 1. Each reply's serial then leads back to the
    // request it answered.
    std::vector<Traded> bySerial(1);  // serial s answered request bySerial[s]
    host.answer = [&](const TTradeRequest& r, TTradeAnswer& a) {
        wrongThread |= std::this_thread::get_id() != loading;
        nested |= inside++ > 0;
        if (b.hostDelayUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(b.hostDelayUs));
        // The serial is the next free index: 1 for the first request answered, 2 for the next, and
        // so on.
        a.TradeSerial = static_cast<uint32_t>(bySerial.size());
        bySerial.push_back({r.ClockNo, r.Amount});
        --inside;
        return uint8_t{1};
    };
    host.onResult = [&] {
        wrongThread |= std::this_thread::get_id() != loading;
        nested |= inside > 0;
    };

    // One socket per terminal, so each reply must come back to the address that sent its request.
    std::vector<std::unique_ptr<terminal::UdpTerminal>> terminals;
    for (int k = 0; k < b.terminals; ++k) terminals.push_back(std::make_unique<terminal::UdpTerminal>());
    // Nothing is dispatched while sending, so the datagrams pile up in the server's socket.
    for (int i = 1; i <= b.requestsEach; ++i) {
        for (int k = 0; k < b.terminals; ++k) {
            terminal::Request r;
            r.deviceNo = static_cast<uint16_t>(10 + k);
            // Card byte 0 identifies the terminal, and the amount is the request's position within
            // its terminal's sequence.
            r.card[0] = static_cast<uint8_t>(k);
            r.amount = static_cast<uint32_t>(i);
            ASSERT_TRUE(terminals[k]->Send(terminal::TradeRequest(r), Port()));
        }
    }
    const std::size_t total = static_cast<std::size_t>(b.terminals * b.requestsEach);
    // Requests are counted only as they are dispatched on this thread.
    ASSERT_TRUE(PumpUntil([&] { return host.requests.size() == total; }));
    EXPECT_FALSE(wrongThread);
    EXPECT_FALSE(nested);

    // Each terminal's requests reached the host in the order sent, and each
    // got one reply, in that order, to its own address.
    std::vector<uint32_t> confirmedSerials;
    for (int k = 0; k < b.terminals; ++k) {
        const uint32_t clockNo = static_cast<uint32_t>(10 + k);
        std::vector<uint32_t> seen;
        for (const TTradeRequest& r : host.requests)
            if (r.ClockNo == clockNo) seen.push_back(uint32_t{r.Amount});
        std::vector<uint32_t> sent(static_cast<std::size_t>(b.requestsEach));
        for (int i = 0; i < b.requestsEach; ++i) sent[static_cast<std::size_t>(i)] = static_cast<uint32_t>(i + 1);
        EXPECT_EQ(seen, sent) << "terminal " << clockNo;

        std::vector<uint32_t> answered;
        for (int i = 0; i < b.requestsEach; ++i) {
            // No pumping here: every request has been answered, and the replies may still be
            // leaving in batches.
            const auto reply = terminals[k]->Receive(terminal::kPatienceMs);
            ASSERT_TRUE(reply) << "terminal " << clockNo << " reply " << i + 1;
            const auto params = terminal::ReplyParams(terminal::Unreverse(reply->data(), reply->size()));
            ASSERT_EQ(params.size(), 37u);
            // Parameter byte 1 is the first card byte, which was set to the terminal's index.
            EXPECT_EQ(params[1], k);  // the card of this terminal's request
            // The serial is the big-endian word at parameter offset 17.
            const uint32_t serial = terminal::GetBE32(params.data() + 17);
            ASSERT_LT(serial, bySerial.size());
            EXPECT_EQ(bySerial[serial].clockNo, clockNo);
            answered.push_back(bySerial[serial].amount);
            // Every other trade is confirmed; the rest are left to expire.
            if (i % 2 == 0) {
                confirmedSerials.push_back(serial);
                ASSERT_TRUE(terminals[k]->Send(terminal::Confirmation(static_cast<uint16_t>(clockNo), serial), Port()));
            }
        }
        EXPECT_EQ(answered, sent) << "terminal " << clockNo;
        // A 50 ms wait with nothing arriving shows no request was answered twice.
        EXPECT_FALSE(terminals[k]->Receive(50)) << "a second reply to terminal " << clockNo;
    }

    // Each confirmation settles the trade it names, and only that one.
    ASSERT_TRUE(PumpUntil([&] { return host.results.size() == confirmedSerials.size(); }));
    // Just past the timeout, so every unconfirmed trade expires in the next pass.
    clock.Advance(kConfirmTimeoutMs + 1);
    ASSERT_TRUE(PumpUntil([&] { return host.results.size() == total; }));
    std::sort(confirmedSerials.begin(), confirmedSerials.end());
    std::vector<uint32_t> reportedConfirmed, reportedExpired;
    for (const auto& r : host.results)
        (r.confirmed ? reportedConfirmed : reportedExpired).push_back(uint32_t{r.request.TradeSerial});
    std::sort(reportedConfirmed.begin(), reportedConfirmed.end());
    EXPECT_EQ(reportedConfirmed, confirmedSerials);
    EXPECT_EQ(reportedExpired.size(), total - confirmedSerials.size());
    EXPECT_FALSE(wrongThread);
    EXPECT_FALSE(nested);
    // Nothing is pending any more, so stopping does not wait.
    EXPECT_TRUE(library->StopOnline());
    EXPECT_EQ(host.results.size(), total);  // nothing reported twice
}

// 80 requests from one terminal, 4 terminals with 24 each, and the same with the host taking 300
// microseconds per request.
INSTANTIATE_TEST_SUITE_P(Lifecycle, Bursts,
                         ::testing::Values(Burst{"OneTerminal", 1, 80, 0}, Burst{"FourTerminals", 4, 24, 0},
                                           Burst{"FourTerminalsSlowHost", 4, 24, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// A UDP socket bound to 127.0.0.1:port.
common::UniqueFd BindLoopbackPort(uint16_t port) {
    // An empty descriptor comes back if the socket cannot be made or the bind fails.
    common::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd.reset();
    return fd;
}

struct LaunchFailure {
    const char* name;
    // Makes a launch on the port fail; the function returned undoes that.
    std::function<std::function<void()>(OnlineLibrary&, uint16_t port)> arrange;
};

// Lets test output show the case's name instead of the struct's bytes.
void PrintTo(const LaunchFailure& c, std::ostream* os) { *os << c.name; }

class FailedLaunch : public LifecycleTest, public ::testing::WithParamInterface<LaunchFailure> {};

TEST_P(FailedLaunch, LeavesNoDescriptorAndThePortCanBeLaunchedOnAgain) {
    const uint16_t port = terminal::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    terminal::UdpTerminal t;
    // The port serves before. This also runs every path of a launch once,
    // the offline watch's included, while descriptors are plenty: the type
    // checks of a sanitizer build remember what they have seen, and checking
    // anew takes a descriptor.
    ASSERT_TRUE(Launch({OnlineClock(5)}, port));
    // The first report shows the offline watch has made its first pass.
    ASSERT_TRUE(PumpUntil([&] { return !host.states.empty(); }));
    ASSERT_TRUE(library->StopOnline());
    // Counted after a stop, so a descriptor left behind by the failed launch would show up.
    const std::size_t before = OpenDescriptors();
    const std::function<void()> undo = GetParam().arrange(*library, port);
    const bool launched = Launch({OnlineClock(5)}, port);
    // Undone before any checks, so the relaunch at the end can bind and open descriptors.
    undo();
    EXPECT_FALSE(launched);
    EXPECT_FALSE(library->OnlineSvr);
    // The failed launch closed everything it had opened.
    EXPECT_EQ(OpenDescriptors(), before);
    // A socket left open would hold the port.
    ASSERT_TRUE(Launch({OnlineClock(5)}, port));
    EXPECT_TRUE(Trade(t));
}

INSTANTIATE_TEST_SUITE_P(
    Lifecycle, FailedLaunch,
    ::testing::Values(
        LaunchFailure{"ListenAddressIsNoAddress",
                      [](OnlineLibrary& lib, uint16_t) -> std::function<void()> {
                          // 300 is too large for an IPv4 octet, so the address cannot be parsed.
                          lib.options.listenAddress = "127.0.0.300";
                          // lib is captured by reference and lives in the fixture, past this call.
                          return [&lib] { lib.options.listenAddress = "127.0.0.1"; };
                      }},
        LaunchFailure{"PortInUse",
                      [](OnlineLibrary&, uint16_t port) -> std::function<void()> {
                          // A shared pointer, because std::function needs a copyable callable and
                          // UniqueFd cannot be copied.
                          auto holder = std::make_shared<common::UniqueFd>(BindLoopbackPort(port));
                          EXPECT_TRUE(*holder);
                          return [holder] { holder->reset(); };
                      }},
        // No descriptor number is left below the limit for the socket.
        LaunchFailure{"NoDescriptorLeftForTheSocket",
                      [](OnlineLibrary&, uint16_t) -> std::function<void()> {
                          rlimit saved{};
                          getrlimit(RLIMIT_NOFILE, &saved);
                          // open returns the lowest free descriptor number, so every number below
                          // it is in use.
                          const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
                          EXPECT_GE(lowestFree, 0);
                          close(lowestFree);
                          rlimit tight = saved;
                          // A soft limit equal to that number leaves no number the socket could
                          // take, so creating it fails.
                          tight.rlim_cur = static_cast<rlim_t>(lowestFree);
                          EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
                          // The saved limits are restored, including the soft limit.
                          return [saved] { setrlimit(RLIMIT_NOFILE, &saved); };
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tillwire
