// The library against a peer that answers wrongly: noise, cut-off frames,
// damaged checksums, answers of the wrong shape. Every call must fail
// cleanly and end by its deadline; none may hang, crash or write past its
// outputs.

#include "emulator_process.h"
#include "link/bytes.h"
#include "link/checksum.h"
#include "link/frame.h"
#include "link/ole_time.h"
#include "link/protocol.h"

#include <tarnwick.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace tarnwick::link;
using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// The per-call deadline: short, since most cases wait it out, yet far above
// a loopback round trip on a loaded machine.
constexpr int kTimeoutMs = 1000;
// A call that takes this long hangs: wide enough for sanitizer builds on a
// busy machine, so it proves only that the deadline ends the call.
constexpr auto kNoHang = std::chrono::seconds(30);

struct Behaviour {
    std::vector<std::uint8_t> bytes;  // sent in answer to the request
    bool closeAfter = false;          // then hang up (otherwise stay silent)
    // Then keep sending a zero byte every 10 ms, for kNoHang at most: a call
    // must not take bytes that arrive for a deadline that moves on.
    bool trickle = false;
};

// What the peer sends in answer to ReadClockTime, built from the request.
using Script = std::function<Behaviour(const Frame &request)>;

Frame AnswerTo(const Frame &req, std::vector<std::uint8_t> payload, std::uint16_t status = kStatusOk) {
    Frame f;
    f.type = FrameType::Response;
    f.sequence = req.sequence;
    f.command = req.command;
    f.device = req.device;
    f.status = status;
    f.payload = std::move(payload);
    return f;
}

std::vector<std::uint8_t> GoodClockAnswer(const Frame &req) {
    return EncodeFrame(AnswerTo(req, EncodeClock({2024, 3, 7, 9, 5, 3, 0})));
}

std::vector<std::uint8_t> Noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto &b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

// A one-connection peer on 127.0.0.1: answers CallClock properly, then
// plays the script for the next request.
class FakePeer {
public:
    explicit FakePeer(Script script) : script_(std::move(script)) {
        listenFd_ = tarnwick::testing::ListenOnLoopbackTcp(&port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakePeer() {
        stop_ = true;
        thread_.join();
        close(listenFd_);
    }
    int port() const { return port_; }

private:
    std::optional<Frame> ReadRequest(int fd, FrameDecoder &d) {
        std::uint8_t buf[4096];
        const auto deadline = SteadyClock::now() + kNoHang;
        while (!stop_ && SteadyClock::now() < deadline) {
            if (auto f = d.Next()) return f;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            d.Feed(buf, static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }

    void Serve() {
        pollfd p{listenFd_, POLLIN, 0};
        while (!stop_ && poll(&p, 1, 20) == 0) {
        }
        if (stop_) return;
        const int fd = accept(listenFd_, nullptr, nullptr);
        FrameDecoder d;
        if (auto call = ReadRequest(fd, d)) {
            const auto ok = EncodeFrame(AnswerTo(*call, {}));
            send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
            if (auto req = ReadRequest(fd, d)) {
                const Behaviour b = script_(*req);
                send(fd, b.bytes.data(), b.bytes.size(), MSG_NOSIGNAL);
                if (b.closeAfter) {
                    close(fd);
                    return;
                }
                const auto until = SteadyClock::now() + kNoHang;
                const std::uint8_t zero = 0;
                while (b.trickle && !stop_ && SteadyClock::now() < until) {
                    send(fd, &zero, 1, MSG_NOSIGNAL);
                    std::this_thread::sleep_for(Ms(10));
                }
            }
        }
        while (!stop_) std::this_thread::sleep_for(Ms(10));
        close(fd);
    }

    Script script_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct PeerCase {
    const char *name;
    Script script;
    bool succeeds;
};

void PrintTo(const PeerCase &c, std::ostream *os) { *os << c.name; }

class MisbehavingPeer : public ::testing::TestWithParam<PeerCase> {
protected:
    void SetUp() override { setenv("TARNWICK_TIMEOUT_MS", std::to_string(kTimeoutMs).c_str(), 1); }
};

TEST_P(MisbehavingPeer, ReadClockTimeFailsCleanlyAndEndsByItsDeadline) {
    FakePeer peer(GetParam().script);
    const int32_t h = OpenClientSocket("127.0.0.1", peer.port());
    ASSERT_GT(h, 0);
    ASSERT_TRUE(CallClock(h, 24));
    // The output sits between guard values: nothing may be written beside it.
    struct {
        double before = 1.5;
        double value = -7.0;
        double after = 2.5;
    } out;
    const auto start = SteadyClock::now();
    const TBool ok = ReadClockTime(h, &out.value);
    const auto took = SteadyClock::now() - start;
    EXPECT_EQ(ok != 0, GetParam().succeeds);
    EXPECT_LT(took, kNoHang);
    EXPECT_EQ(out.before, 1.5);
    EXPECT_EQ(out.after, 2.5);
    if (GetParam().succeeds)
        EXPECT_NEAR(out.value, 45358.378506944, 1e-6);
    else
        EXPECT_EQ(out.value, -7.0) << "a failed call must leave the output alone";
    EXPECT_EQ(ClosePortHandle(h), 0);
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> v, std::size_t keep) {
    v.resize(keep);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MisbehavingPeer,
    ::testing::Values(
        PeerCase{"GoodAnswerAfterNoise",
                 [](const Frame &r) {
                     auto v = Noise(5000, 1);
                     const auto a = GoodClockAnswer(r);
                     v.insert(v.end(), a.begin(), a.end());
                     return Behaviour{v};
                 },
                 true},
        PeerCase{"NoiseOnly", [](const Frame &) { return Behaviour{Noise(20000, 2)}; }, false},
        PeerCase{"NoiseThenZeroBytesWithoutEnd",
                 [](const Frame &) { return Behaviour{Noise(100, 4), false, true}; }, false},
        PeerCase{"NoiseThenHangUp", [](const Frame &) { return Behaviour{Noise(100, 3), true}; }, false},
        PeerCase{"CutFrameThenSilence", [](const Frame &r) { return Behaviour{Cut(GoodClockAnswer(r), 25)}; },
                 false},
        PeerCase{"CutFrameThenHangUp", [](const Frame &r) { return Behaviour{Cut(GoodClockAnswer(r), 25), true}; },
                 false},
        PeerCase{"HeaderOnlyThenHangUp", [](const Frame &r) { return Behaviour{Cut(GoodClockAnswer(r), 20), true}; },
                 false},
        PeerCase{"DamagedChecksum",
                 [](const Frame &r) {
                     auto v = GoodClockAnswer(r);
                     v.back() ^= 1;
                     return Behaviour{v};
                 },
                 false},
        PeerCase{"HugeLengthClaimed",
                 [](const Frame &r) {
                     auto v = GoodClockAnswer(r);
                     v[14] = 0x00;
                     v[15] = 0x00;
                     v[16] = 0x01;  // 65536 bytes promised, never sent
                     const std::uint16_t crc = Crc16Ccitt(v.data(), kHeaderSize - 2);
                     v[18] = static_cast<std::uint8_t>(crc);
                     v[19] = static_cast<std::uint8_t>(crc >> 8);
                     return Behaviour{v};
                 },
                 false},
        PeerCase{"WrongSequence",
                 [](const Frame &r) {
                     Frame f = AnswerTo(r, EncodeClock({2024, 3, 7, 9, 5, 3, 0}));
                     f.sequence++;
                     return Behaviour{EncodeFrame(f)};
                 },
                 false},
        PeerCase{"AnswerFromAnotherDevice",
                 [](const Frame &r) {
                     Frame f = AnswerTo(r, EncodeClock({2024, 3, 7, 9, 5, 3, 0}));
                     f.device = 25;
                     return Behaviour{EncodeFrame(f)};
                 },
                 false},
        PeerCase{"RequestInsteadOfAnswer",
                 [](const Frame &r) {
                     Frame f = AnswerTo(r, EncodeClock({2024, 3, 7, 9, 5, 3, 0}));
                     f.type = FrameType::Request;
                     return Behaviour{EncodeFrame(f)};
                 },
                 false},
        PeerCase{"ErrorStatus",
                 [](const Frame &r) { return Behaviour{EncodeFrame(AnswerTo(r, {}, kStatusBusy))}; }, false},
        PeerCase{"PayloadTooShort",
                 [](const Frame &r) { return Behaviour{EncodeFrame(AnswerTo(r, {0xE8, 0x07, 3, 7}))}; }, false},
        PeerCase{"PayloadTooLong",
                 [](const Frame &r) { return Behaviour{EncodeFrame(AnswerTo(r, std::vector<std::uint8_t>(4000, 7)))}; },
                 false},
        PeerCase{"ImpossibleDate",
                 [](const Frame &r) {
                     return Behaviour{EncodeFrame(AnswerTo(r, EncodeClock({2024, 2, 30, 25, 61, 61, 5000})))};
                 },
                 false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MisbehavingPeerModel, ShortModelAnswerLeavesEveryOutputAlone) {
    setenv("TARNWICK_TIMEOUT_MS", std::to_string(kTimeoutMs).c_str(), 1);
    FakePeer peer([](const Frame &r) {
        ModelInfo m{6, 3.5, 1, 1, 0};
        auto payload = EncodeModelInfo(m);
        payload.pop_back();
        return Behaviour{EncodeFrame(AnswerTo(r, payload))};
    });
    const int32_t h = OpenClientSocket("127.0.0.1", peer.port());
    ASSERT_GT(h, 0);
    ASSERT_TRUE(CallClock(h, 24));
    int32_t model = -1, reader = -1, format = -1;
    double version = -1;
    uint8_t phone = 9;
    EXPECT_FALSE(GetClockModelEx(h, &model, &version, &reader, &phone, &format));
    EXPECT_EQ(model, -1);
    EXPECT_EQ(version, -1);
    EXPECT_EQ(reader, -1);
    EXPECT_EQ(phone, 9);
    EXPECT_EQ(format, -1);
    ClosePortHandle(h);
}

// ---------------------------------------------------------------------------
// A peer that floods: after answering CallClock it takes the next request
// and then sends bytes without end, as fast as the link takes them. A read
// then always finds bytes, so only the call's own deadline can end it.

enum class Transport { Tcp, Pty };
enum class FloodOf { Noise, AnswersToOtherRequests, FramesThatFailTheirCheck };

struct FloodCase {
    const char *name;
    Transport transport;
    FloodOf flood;
};

void PrintTo(const FloodCase &c, std::ostream *os) { *os << c.name; }

// Far shorter than the flood and than the bound the call must keep.
constexpr int kFloodTimeoutMs = 300;
constexpr auto kFloodLasts = std::chrono::seconds(20);
constexpr auto kFloodedCallEndsWithin = std::chrono::seconds(10);

class FloodingPeer {
public:
    FloodingPeer(Transport transport, FloodOf flood) : transport_(transport), flood_(flood) {
        if (transport_ == Transport::Tcp) {
            listenFd_ = tarnwick::testing::ListenOnLoopbackTcp(&port_);
        } else {
            // The slave end stays open here too, raw, as a serial line is.
            endFd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
            if (endFd_ >= 0 && grantpt(endFd_) == 0 && unlockpt(endFd_) == 0 && ptsname(endFd_))
                ptyPath_ = ptsname(endFd_);
            slaveFd_ = ptyPath_.empty() ? -1 : open(ptyPath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios tio{};
            if (slaveFd_ >= 0 && tcgetattr(slaveFd_, &tio) == 0) {
                cfmakeraw(&tio);
                tcsetattr(slaveFd_, TCSANOW, &tio);
            }
        }
        thread_ = std::thread([this] { Serve(); });
    }
    ~FloodingPeer() {
        stop_ = true;
        thread_.join();
        for (const int fd : {listenFd_, endFd_, slaveFd_})
            if (fd >= 0) close(fd);
    }

    // Opens the library's link to this peer: 0 when it cannot.
    std::int32_t Open() {
        if (transport_ == Transport::Tcp) return OpenClientSocket("127.0.0.1", port_);
        if (slaveFd_ < 0) return 0;
        setenv("TARNWICK_COM9", ptyPath_.c_str(), 1);
        return OpenCommPort(9, 115200);
    }
    bool Flooding() const { return flooding_; }

private:
    std::optional<Frame> ReadRequest(FrameDecoder &d) {
        std::uint8_t buf[4096];
        const auto until = SteadyClock::now() + kNoHang;
        while (!stop_ && SteadyClock::now() < until) {
            if (auto f = d.Next()) return f;
            pollfd p{endFd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = read(endFd_, buf, sizeof buf);
            // A pseudo-terminal's master reads EIO while no slave is open.
            if (n < 0 && (errno == EAGAIN || errno == EINTR || errno == EIO)) {
                std::this_thread::sleep_for(Ms(5));
                continue;
            }
            if (n <= 0) return std::nullopt;
            d.Feed(buf, static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }

    // About 64 KB of what the flood repeats.
    std::vector<std::uint8_t> FloodBytes(const Frame &request) const {
        if (flood_ == FloodOf::Noise) return Noise(64 * 1024, 5);
        if (flood_ == FloodOf::FramesThatFailTheirCheck) {
            // One good header that promises the largest payload, again and
            // again: each is a frame whose checksum fails, and the search
            // for the next one resumes at the header after it. The reader
            // checks 64 KB for every 20 bytes sent, so however the two ends
            // are scheduled it never runs out of bytes.
            const auto frame = EncodeFrame(AnswerTo(request, std::vector<std::uint8_t>(kMaxPayload, 0)));
            std::vector<std::uint8_t> bytes;
            while (bytes.size() + kHeaderSize <= 64 * 1024)
                bytes.insert(bytes.end(), frame.begin(), frame.begin() + kHeaderSize);
            return bytes;
        }
        // Well-formed answers, each to a request that was never made.
        std::vector<std::uint8_t> bytes;
        Frame stale = AnswerTo(request, EncodeClock({2024, 3, 7, 9, 5, 3, 0}));
        while (bytes.size() < 64 * 1024) {
            ++stale.sequence;
            if (stale.sequence == request.sequence) ++stale.sequence;
            EncodeFrame(stale, bytes);
        }
        return bytes;
    }

    void Serve() {
        if (transport_ == Transport::Tcp) {
            pollfd p{listenFd_, POLLIN, 0};
            while (!stop_ && poll(&p, 1, 20) == 0) {
            }
            if (stop_) return;
            endFd_ = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        }
        if (endFd_ < 0) return;
        FrameDecoder d;
        const auto call = ReadRequest(d);
        if (!call) return;
        const auto ok = EncodeFrame(AnswerTo(*call, {}));
        if (write(endFd_, ok.data(), ok.size()) != static_cast<ssize_t>(ok.size())) return;
        const auto request = ReadRequest(d);
        if (!request) return;
        const std::vector<std::uint8_t> bytes = FloodBytes(*request);
        flooding_ = true;
        const auto until = SteadyClock::now() + kFloodLasts;
        std::size_t at = 0;
        while (!stop_ && SteadyClock::now() < until) {
            const ssize_t n = transport_ == Transport::Tcp
                                  ? send(endFd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL)
                                  : write(endFd_, bytes.data() + at, bytes.size() - at);
            if (n > 0) {
                at = (at + static_cast<std::size_t>(n)) % bytes.size();
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{endFd_, POLLOUT, 0};
                poll(&p, 1, 20);
                continue;
            }
            break;  // the link is closed
        }
        flooding_ = false;
    }

    Transport transport_;
    FloodOf flood_;
    int listenFd_ = -1;
    int port_ = 0;
    int endFd_ = -1;  // the accepted socket, or the pseudo-terminal's master
    int slaveFd_ = -1;
    std::string ptyPath_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> flooding_{false};
    std::thread thread_;
};

class FloodedCall : public ::testing::TestWithParam<FloodCase> {
protected:
    void SetUp() override { setenv("TARNWICK_TIMEOUT_MS", std::to_string(kFloodTimeoutMs).c_str(), 1); }
    void TearDown() override { unsetenv("TARNWICK_COM9"); }
};

TEST_P(FloodedCall, EndsWithFailureByItsDeadlineWhileThePeerKeepsSending) {
    FloodingPeer peer(GetParam().transport, GetParam().flood);
    const std::int32_t h = peer.Open();
    ASSERT_GT(h, 0);
    ASSERT_TRUE(CallClock(h, 24));
    double value = -7.0;
    const auto start = SteadyClock::now();
    const TBool ok = ReadClockTime(h, &value);
    const auto took = SteadyClock::now() - start;
    const bool stillFlooding = peer.Flooding();
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(value, -7.0);
    EXPECT_LT(took, kFloodedCallEndsWithin);
    EXPECT_TRUE(stillFlooding) << "the flood must outlast the call";
    EXPECT_EQ(ClosePortHandle(h), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FloodedCall,
    ::testing::Values(FloodCase{"TcpNoise", Transport::Tcp, FloodOf::Noise},
                      FloodCase{"TcpAnswersToOtherRequests", Transport::Tcp, FloodOf::AnswersToOtherRequests},
                      FloodCase{"TcpFramesThatFailTheirCheck", Transport::Tcp, FloodOf::FramesThatFailTheirCheck},
                      FloodCase{"PtyNoise", Transport::Pty, FloodOf::Noise},
                      FloodCase{"PtyAnswersToOtherRequests", Transport::Pty, FloodOf::AnswersToOtherRequests},
                      FloodCase{"PtyFramesThatFailTheirCheck", Transport::Pty, FloodOf::FramesThatFailTheirCheck}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
