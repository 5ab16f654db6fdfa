// The library's upload listener against terminals played by the tests over
// loopback TCP: what reaches the host's callbacks, what is acknowledged,
// several terminals at once, peers that do not speak the protocol, and a
// listener stopped while records are on the way. Also run under
// ThreadSanitizer: the callbacks come from the listener's threads.

#include "emulator_process.h"
#include "link/frame.h"
#include "link/protocol.h"

#include <tarnwick.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <algorithm>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace tarnwick::link;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// How long a peer may stay silent in these tests (TARNWICK_UPLOAD_SILENCE_MS).
constexpr int kSilenceMs = 400;
// Waits that only a broken listener runs out of, on a busy sanitizer build.
constexpr auto kPatience = 30s;

// ---------------------------------------------------------------------------
// The host: records every callback.

struct Event {
    // One Event is recorded per callback call; only the fields that callback fills are set, the
    // rest keep their defaults (a Text event, for one, keeps clockId 0).
    enum Kind { Login, State, Records, Text };
    explicit Event(Kind k) : kind(k) {}
    Kind kind;
    std::int32_t clockId = 0;
    // Copied as a fixed 17-byte block with any zeros after the text, so tests can compare either
    // the whole block or, through c_str(), only the text before the first zero.
    std::string serialBlock;  // all 17 bytes
    std::string ip;
    std::int32_t port = 0;
    std::int32_t state = 0;
    std::vector<TConsumeRecord> records;
    std::string text;
};

// Shared by the test thread and the listener's threads: the mutex guards the event list and both
// reply values, and every change to the list wakes WaitFor.
struct Host {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
    // Handed back through OnLogin's reply pointer to the terminal; Reset puts it back to 2, the
    // value tests expect when they leave it alone.
    std::int32_t loginReply = 2;
    // Zero makes OnRecords refuse the records and record no event for them.
    std::uint8_t recordReply = 1;

    // Notifies while still holding the lock, so a waiter woken here sees the new event in its
    // predicate.
    void Add(Event e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
        changed.notify_all();
    }
    std::uint8_t RecordReply() {
        std::lock_guard lock(mutex);
        return recordReply;
    }
    // Waits until `pred(events)` holds.
    template <typename Pred>
    bool WaitFor(Pred pred) {
        // The predicate runs with the mutex held and gets the list itself, so it must not call
        // Snapshot or Add; the result is false when kPatience passes without the predicate
        // holding.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience, [&] { return pred(events); });
    }
    std::vector<Event> Snapshot() {
        // A copy taken under the lock, so assertions work on a stable list while callbacks may
        // still be adding to it.
        std::lock_guard lock(mutex);
        return events;
    }
    void Reset() {
        std::lock_guard lock(mutex);
        events.clear();
        loginReply = 2;
        recordReply = 1;
    }
};

Host &host() {
    // The callbacks get no context pointer, so they reach the host through this single instance;
    // SetUp's Reset clears it between tests.
    static Host h;
    return h;
}

// Always takes exactly 17 bytes, zeros included, which relies on the listener passing a full
// 17-byte serial block.
std::string Block(const char *serial) { return std::string(serial, 17); }

void TARNWICK_API OnLogin(int32_t clockId, const char *serial, const char *ip, int32_t port, int32_t *reply) {
    Event e(Event::Login);
    e.clockId = clockId;
    e.serialBlock = Block(serial);
    e.ip = ip;
    e.port = port;
    {
        // The reply is read under the lock because the test thread may change it while a listener
        // thread is calling back.
        std::lock_guard lock(host().mutex);
        *reply = host().loginReply;
    }
    host().Add(std::move(e));
}

void TARNWICK_API OnState(int32_t clockId, const char *serial, int32_t state, int32_t) {
    Event e(Event::State);
    e.clockId = clockId;
    e.serialBlock = Block(serial);
    e.state = state;
    host().Add(std::move(e));
}

// The records are copied into the event, and the reply comes from the host's recordReply at the
// moment of the call.
void TARNWICK_API OnRecords(int32_t clockId, const char *serial, int32_t, int32_t count, TConsumeRecord *records,
                            uint8_t *reply) {
    Event e(Event::Records);
    e.clockId = clockId;
    e.serialBlock = Block(serial);
    e.records.assign(records, records + count);
    *reply = host().RecordReply();
    // Only records the host took count as received.
    if (*reply) host().Add(std::move(e));
}

// Always takes the text; device number and the other integers are not recorded.
void TARNWICK_API OnText(int32_t, const char *serial, int32_t, int32_t, const char *text, uint8_t *reply) {
    Event e(Event::Text);
    e.serialBlock = Block(serial);
    e.text = text;
    *reply = 1;
    host().Add(std::move(e));
}

// ---------------------------------------------------------------------------
// A terminal: one TCP connection to the listener.

class TerminalClient {
public:
    // Connects at once to the loopback port; a failed connect only clears connected_, so tests
    // check connected() themselves. The default device is 24.
    explicit TerminalClient(int port, std::uint32_t device = 24) : device_(device) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        const int one = 1;
        // Without Nagle's delay each small request frame leaves at once, so round trips do not
        // stall.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in local{};
        socklen_t len = sizeof local;
        // The local port is what the listener should report to OnLogin as the terminal's port.
        getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &len);
        localPort_ = ntohs(local.sin_port);
    }
    ~TerminalClient() { close(fd_); }
    TerminalClient(const TerminalClient &) = delete;
    TerminalClient &operator=(const TerminalClient &) = delete;

    bool connected() const { return connected_; }
    int localPort() const { return localPort_; }

    bool SendRaw(const std::vector<std::uint8_t> &bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into a failed send instead of a
        // SIGPIPE; success means the whole buffer went out in this one call.
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool SendRequest(std::uint16_t command, const Bytes &payload) {
        Frame f;
        f.type = FrameType::Request;
        // Incremented before sending, so sequence_ always holds the number of the last request,
        // which Answer matches.
        f.sequence = ++sequence_;
        f.command = command;
        f.device = device_;
        f.payload = payload;
        return SendRaw(EncodeFrame(f));
    }
    // The response to the last request, or nothing when the connection
    // closed or nothing came in time.
    std::optional<Frame> Answer() {
        const auto deadline = SteadyClock::now() + kPatience;
        for (;;) {
            // Frames already decoded are tried first; any that are not the response to the last
            // request are dropped.
            while (auto f = decoder_.Next())
                if (f->type == FrameType::Response && f->sequence == sequence_) return f;
            // The deadline covers the whole wait, not each poll, so repeated partial reads cannot
            // stretch it past kPatience.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            std::uint8_t buf[4096];
            const ssize_t n = read(fd_, buf, sizeof buf);
            // Zero from read is the listener closing the connection; both that and an error end
            // the wait empty.
            if (n <= 0) return std::nullopt;
            decoder_.Feed(buf, static_cast<std::size_t>(n));
        }
    }
    template <Payload A>
    std::optional<A> Call(std::uint16_t command, const Bytes &payload) {
        // Empty when the send fails, no matching response arrives, or its status is not OK;
        // otherwise whatever Decode gives for the payload.
        if (!SendRequest(command, payload)) return std::nullopt;
        const auto f = Answer();
        if (!f || f->status != kStatusOk) return std::nullopt;
        return Decode<A>(f->payload);
    }
    std::optional<std::int32_t> Login(const std::string &serial, std::uint32_t boot = 1) {
        // Returns the listener's reply, which the first test shows is the host's loginReply;
        // callers using ASSERT_TRUE on it check only that an answer came, not that the reply is
        // nonzero.
        const auto r = Call<UploadLoginReply>(kCmdUploadLogin, *Encode(UploadLogin{serial, boot}));
        return r ? std::optional(r->reply) : std::nullopt;
    }
    // Number taken, or nothing when the listener did not answer.
    std::optional<std::uint16_t> Upload(std::uint32_t first, const std::vector<TConsumeRecord> &records) {
        // The records travel as their raw bytes, count times sizeof(TConsumeRecord), so the
        // listener receives byte-for-byte what the test built.
        UploadRecords frame;
        frame.first = first;
        frame.count = static_cast<std::uint16_t>(records.size());
        frame.records.resize(records.size() * sizeof(TConsumeRecord));
        std::memcpy(frame.records.data(), records.data(), frame.records.size());
        const auto ack = Call<UploadAck>(kCmdUploadRecords, *Encode(frame));
        return ack ? std::optional(ack->taken) : std::nullopt;
    }
    // True once the listener closed the connection.
    bool ClosedByListener(std::chrono::milliseconds within = kPatience) {
        // Reads and discards anything the listener still sends until end of stream or a hard read
        // error; an interrupted read tries again, and a timeout or failed poll gives false.
        const auto deadline = SteadyClock::now() + within;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            std::uint8_t buf[4096];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    int localPort_ = 0;
    std::uint32_t device_;
    std::uint16_t sequence_ = 0;
    // Kept across calls, so a frame split over several reads is completed on a later call.
    FrameDecoder decoder_;
};

// Records numbered from `first`: the number is the cash card count, and
// in the card number text.
std::vector<TConsumeRecord> MakeRecords(std::uint32_t first, std::size_t n, const std::string &serial = "S1") {
    // Every record starts zeroed, so text fields copied without a terminator still end in zero and
    // memcmp comparisons see no stray bytes. For first 5 and n 2 the card numbers are "5" and "6"
    // and the cash card counts 5 and 6.
    std::vector<TConsumeRecord> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        TConsumeRecord &r = out[i];
        std::memset(&r, 0, sizeof r);
        const std::string card = std::to_string(first + i);
        std::memcpy(r.CardNo, card.data(), card.size());
        std::memcpy(r.SerialNo, serial.data(), serial.size());
        std::memcpy(r.TradeTime, "2024-03-07 09:05:03", 19);
        r.CashCardCount = static_cast<std::int32_t>(first + i);
        r.ConsumeAmount = 150;
    }
    return out;
}

// Cash card counts of every record the host took from `serial`, in order.
std::vector<std::int32_t> TakenFrom(const std::vector<Event> &events, const std::string &serial) {
    // Compares through c_str() so the zeros padding the serial block do not count; refused records
    // never reach the list, because OnRecords records no event for them.
    std::vector<std::int32_t> out;
    for (const Event &e : events)
        if (e.kind == Event::Records && e.serialBlock.c_str() == serial)
            for (const TConsumeRecord &r : e.records) {
                const std::int32_t count = r.CashCardCount;  // a copy: the record is packed
                out.push_back(count);
            }
    return out;
}

std::vector<std::int32_t> Range(std::int32_t first, std::int32_t count) {
    // Range(1, 3) is {1, 2, 3}; a count of zero gives an empty list.
    std::vector<std::int32_t> v;
    for (std::int32_t i = 0; i < count; ++i) v.push_back(first + i);
    return v;
}

class UploadListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        host().Reset();
        // Set before StartUpLoad, so the listener started below runs with the short silence limit.
        setenv("TARNWICK_UPLOAD_SILENCE_MS", std::to_string(kSilenceMs).c_str(), 1);
        // A port that was free a moment ago; another process may take it
        // between the two steps, so a few tries.
        for (int i = 0; i < 10 && port_ == 0; ++i) {
            // The helper finds a free port that is then released for StartUpLoad to take; a
            // nonzero result from StartUpLoad means the listener runs on it.
            int port = 0;
            const int fd = tarnwick::testing::ListenOnLoopbackTcp(&port);
            close(fd);
            if (StartUpLoad(port)) port_ = port;
        }
        ASSERT_NE(port_, 0);
        // Registered after the listener is up; tests that need other callbacks replace them before
        // connecting.
        SetUpLoadProc(&OnLogin, &OnState, &OnRecords);
    }
    // Also runs after tests that stopped the listener themselves, so stopping twice has to be
    // harmless.
    void TearDown() override { StopUpLoad(); }

    int port_ = 0;
};

// ---------------------------------------------------------------------------

TEST_F(UploadListenerTest, LoginStateAndRecordsReachTheHostWithTheirReplies) {
    // Device 31 should come back to the host as the clock id of every callback.
    TerminalClient t(port_, 31);
    ASSERT_TRUE(t.connected());
    host().loginReply = 5;
    EXPECT_EQ(t.Login("TW00000031"), 5);
    ASSERT_TRUE(t.Call<Empty>(kCmdUploadState, *Encode(UploadState{1})));
    const auto records = MakeRecords(1, 3, "TW00000031");
    EXPECT_EQ(t.Upload(1, records), 3);

    // Each reply is produced inside its callback, so once the upload is answered all three events
    // are already recorded.
    const auto events = host().Snapshot();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, Event::Login);
    EXPECT_EQ(events[0].clockId, 31);
    // The ten characters of the serial followed by seven zeros fill the 17-byte block.
    EXPECT_EQ(events[0].serialBlock, std::string("TW00000031") + std::string(7, '\0'));
    EXPECT_EQ(events[0].ip, "127.0.0.1");
    EXPECT_EQ(events[0].port, t.localPort());
    EXPECT_EQ(events[1].kind, Event::State);
    EXPECT_EQ(events[1].state, 1);
    EXPECT_EQ(events[1].serialBlock.c_str(), std::string("TW00000031"));
    ASSERT_EQ(events[2].kind, Event::Records);
    ASSERT_EQ(events[2].records.size(), 3u);
    EXPECT_EQ(std::memcmp(events[2].records.data(), records.data(), 3 * sizeof(TConsumeRecord)), 0);
}

// A 17-character serial leaves no room for a terminator in the block, so the whole block is
// compared.
TEST_F(UploadListenerTest, SerialFillingTheBlockArrivesWithoutTerminator) {
    TerminalClient t(port_);
    const std::string serial = "ABCDEFGHIJKLMNOPQ";  // 17 bytes
    ASSERT_EQ(t.Login(serial), 2);
    const auto events = host().Snapshot();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].serialBlock, serial);
}

TEST_F(UploadListenerTest, RecordsBeyondAPageReachTheHostInPagesOfSixteen) {
    TerminalClient t(port_);
    ASSERT_TRUE(t.Login("S1"));
    // One frame of 40 records is acknowledged as a whole but handed to the host in three calls:
    // 16, 16 and 8.
    EXPECT_EQ(t.Upload(1, MakeRecords(1, 40)), 40);
    std::vector<std::size_t> sizes;
    for (const Event &e : host().Snapshot())
        if (e.kind == Event::Records) sizes.push_back(e.records.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{16, 16, 8}));
    EXPECT_EQ(TakenFrom(host().Snapshot(), "S1"), Range(1, 40));
}

TEST_F(UploadListenerTest, OnlyRecordsTheHostTookAreAcknowledgedAndNoneTwice) {
    TerminalClient t(port_);
    // Boot 7 stands for the terminal's current numbering; the same boot on a later connection
    // continues it.
    ASSERT_TRUE(t.Login("S1", 7));
    // Not taken: not acknowledged, the terminal keeps them.
    host().recordReply = 0;
    // Refused records are acknowledged as zero taken and leave no Records event behind.
    EXPECT_EQ(t.Upload(1, MakeRecords(1, 5)), 0);
    EXPECT_TRUE(TakenFrom(host().Snapshot(), "S1").empty());
    host().recordReply = 1;
    EXPECT_EQ(t.Upload(1, MakeRecords(1, 5)), 5);
    // The acknowledgement was lost on the way (the terminal sends the same
    // frame again, on a new connection): acknowledged, not handed over again.
    TerminalClient again(port_);
    ASSERT_TRUE(again.Login("S1", 7));
    // Records 1 to 5 were already taken under boot 7, so only 6 to 8 reach the host, yet all 8 are
    // acknowledged.
    EXPECT_EQ(again.Upload(1, MakeRecords(1, 8)), 8);
    EXPECT_EQ(TakenFrom(host().Snapshot(), "S1"), Range(1, 8));
    // A terminal that restarted its numbering (a new boot) is new again.
    TerminalClient restarted(port_);
    // With boot 8, records 1 and 2 count as new and are handed over again after 1 to 8.
    ASSERT_TRUE(restarted.Login("S1", 8));
    EXPECT_EQ(restarted.Upload(1, MakeRecords(1, 2)), 2);
    auto expected = Range(1, 8);
    expected.push_back(1);
    expected.push_back(2);
    EXPECT_EQ(TakenFrom(host().Snapshot(), "S1"), expected);
}

TEST_F(UploadListenerTest, WithoutCallbacksNothingIsTaken) {
    // With no callbacks the login reply is 0 and nothing is taken or recorded.
    SetUpLoadProc(nullptr, nullptr, nullptr);
    TerminalClient t(port_);
    EXPECT_EQ(t.Login("S1"), 0);
    EXPECT_EQ(t.Upload(1, MakeRecords(1, 3)), 0);
    EXPECT_TRUE(host().Snapshot().empty());
}

TEST_F(UploadListenerTest, TextCallbackReceivesEachRecordAsOneText) {
    SetUpLoadProcStr(&OnLogin, &OnState, &OnText);
    TerminalClient t(port_, 9);
    // The quote in the serial must come out escaped as \" inside the JSON text.
    ASSERT_TRUE(t.Login("S\"9"));
    auto records = MakeRecords(5, 2, "S\"9");
    records[1].ConsumeAmount = -20;
    EXPECT_EQ(t.Upload(5, records), 2);
    std::vector<std::string> texts;
    for (const Event &e : host().Snapshot())
        if (e.kind == Event::Text) texts.push_back(e.text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0],
              "{\"ClockId\":9,\"CardNo\":\"5\",\"SerialNo\":\"S\\\"9\",\"TradeTime\":\"2024-03-07 09:05:03\","
              "\"ConsumeAmount\":150,\"CashBalance\":0,\"CashCardCount\":5,\"TradeType\":0,"
              "\"SubsidyCardCount\":0,\"SubsidyBalance\":0}");
    EXPECT_NE(texts[1].find("\"ConsumeAmount\":-20,"), std::string::npos);
}

TEST_F(UploadListenerTest, PortsOutOfRangeOrInUseAreRefused) {
    // Zero, negative and above-65535 ports are all refused; the listener SetUp started keeps
    // running.
    for (const int port : {0, -1, 65536, 1 << 20}) EXPECT_EQ(StartUpLoad(port), 0) << port;
    int busy = 0;
    // The port stays bound through fd until after the call, so StartUpLoad finds it in use.
    const int fd = tarnwick::testing::ListenOnLoopbackTcp(&busy);
    EXPECT_EQ(StartUpLoad(busy), 0);
    close(fd);
}

// Peers that do not speak the protocol are closed, reach no callback, and
// do not keep the listener from serving a good terminal meanwhile.
struct BadPeer {
    const char *name;
    std::function<void(TerminalClient &)> act;
};

// Fixed sequence 1 and device 66, the device the bad client uses, so every callback from a bad
// peer shows as clock id 66.
Frame RequestFrame(std::uint16_t command, const Bytes &payload) {
    Frame f;
    f.type = FrameType::Request;
    f.sequence = 1;
    f.command = command;
    f.device = 66;
    f.payload = payload;
    return f;
}

// Layout as built here: first as 4 little-endian bytes, count as 2, the byte length as 2, then
// recordBytes of 0x41. For (1, 3, 1316): 01 00 00 00 03 00 24 05 and 1316 bytes of 0x41.
Bytes RawRecordsPayload(std::uint32_t first, std::uint16_t count, std::size_t recordBytes) {
    Bytes p;
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(first >> (8 * i)));
    p.push_back(static_cast<std::uint8_t>(count));
    p.push_back(static_cast<std::uint8_t>(count >> 8));
    p.push_back(static_cast<std::uint8_t>(recordBytes));
    p.push_back(static_cast<std::uint8_t>(recordBytes >> 8));
    p.resize(p.size() + recordBytes, 0x41);
    return p;
}

// An ASSERT inside a void helper returns only from the helper, and the test goes on with a failure
// recorded.
void LoginAs(TerminalClient &t, const std::string &serial) { ASSERT_TRUE(t.Login(serial)); }

TEST_F(UploadListenerTest, PeersThatDoNotSpeakTheProtocolAreClosedAndReachNoCallback) {
    const std::vector<BadPeer> cases = {
        {"garbage", [](TerminalClient &t) { t.SendRaw(std::vector<std::uint8_t>(100, 0x37)); }},
        {"serial longer than its block",
         [](TerminalClient &t) {
             // A 2-byte length of 18, eighteen 'B' bytes, then boot 1 as 4 little-endian bytes.
             Bytes p = {18, 0};
             p.insert(p.end(), 18, 'B');
             p.insert(p.end(), {1, 0, 0, 0});
             t.SendRaw(EncodeFrame(RequestFrame(kCmdUploadLogin, p)));
         }},
        {"serial with a zero byte inside",
         [](TerminalClient &t) {
             t.SendRaw(EncodeFrame(RequestFrame(kCmdUploadLogin, {3, 0, 'B', 0, 'B', 1, 0, 0, 0})));
         }},
        {"empty serial",
         [](TerminalClient &t) { t.SendRaw(EncodeFrame(RequestFrame(kCmdUploadLogin, {0, 0, 1, 0, 0, 0}))); }},
        {"records before a login",
         [](TerminalClient &t) { t.SendRaw(EncodeFrame(RequestFrame(kCmdUploadRecords, RawRecordsPayload(1, 1, 658)))); }},
        {"more records than a frame carries",
         [](TerminalClient &t) {
             LoginAs(t, "BAD");
             t.SendRaw(EncodeFrame(RequestFrame(kCmdUploadRecords, RawRecordsPayload(1, 65, 65 * 658))));
         }},
        {"count that does not match the bytes",
         [](TerminalClient &t) {
             LoginAs(t, "BAD");
             t.SendRaw(EncodeFrame(RequestFrame(kCmdUploadRecords, RawRecordsPayload(1, 3, 2 * 658))));
         }},
        {"record cut short",
         [](TerminalClient &t) {
             LoginAs(t, "BAD");
             t.SendRaw(EncodeFrame(RequestFrame(kCmdUploadRecords, RawRecordsPayload(1, 1, 657))));
         }},
        {"unknown command",
         [](TerminalClient &t) {
             LoginAs(t, "BAD");
             t.SendRaw(EncodeFrame(RequestFrame(kCmdReadClock, {})));
         }},
        {"frame cut in the middle",
         [](TerminalClient &t) {
             LoginAs(t, "BAD");
             auto bytes = EncodeFrame(RequestFrame(kCmdUploadRecords, RawRecordsPayload(1, 1, 658)));
             bytes.resize(bytes.size() / 2);
             t.SendRaw(bytes);
         }},
        {"silent", [](TerminalClient &) {}},
    };
    // GOOD logs in with the same serial and boot in every case, so its numbering must keep rising;
    // restarting at 1 would be taken as a resend and not handed over.
    std::uint32_t next = 1;
    for (const BadPeer &c : cases) {
        SCOPED_TRACE(c.name);
        host().Reset();
        // Opened before the good terminal, so the good one is served while the bad connection is
        // still open (the silent one until the silence limit).
        TerminalClient bad(port_, 66);
        ASSERT_TRUE(bad.connected());
        c.act(bad);
        // Meanwhile a good terminal is served.
        TerminalClient good(port_, 24);
        ASSERT_EQ(good.Login("GOOD"), 2);
        ASSERT_EQ(good.Upload(next, MakeRecords(next, 3, "GOOD")), 3);
        EXPECT_TRUE(bad.ClosedByListener());
        // Its login (where it had one) was fine; nothing it sent after it
        // arrives, only the listener's report that it is offline now.
        const auto from66 = [](const std::vector<Event> &events, Event::Kind kind) {
            return std::count_if(events.begin(), events.end(),
                                 [&](const Event &e) { return e.clockId == 66 && e.kind == kind; });
        };
        // A bad peer that logged in must be reported offline, and that report may come after its
        // connection closed, hence the wait.
        if (from66(host().Snapshot(), Event::Login) > 0) {
            EXPECT_TRUE(host().WaitFor([&](const std::vector<Event> &ev) { return from66(ev, Event::State) > 0; }));
        }
        for (const Event &e : host().Snapshot())
            if (e.kind != Event::Login && e.clockId == 66) {
                EXPECT_EQ(e.kind, Event::State);
                EXPECT_EQ(e.state, 0);
            }
        // Checks that the offline report came no more than once.
        EXPECT_LE(from66(host().Snapshot(), Event::State), 1);
        EXPECT_EQ(TakenFrom(host().Snapshot(), "GOOD"), Range(static_cast<std::int32_t>(next), 3));
        next += 3;
    }
}

TEST_F(UploadListenerTest, LoggedInTerminalMayIdleLongerThanTheSilenceLimit) {
    TerminalClient t(port_);
    ASSERT_TRUE(t.Login("S1"));
    ASSERT_TRUE(t.Call<Empty>(kCmdUploadState, *Encode(UploadState{1})));
    // Three times the silence limit (1200 ms) passes without the listener closing the connection,
    // because ClosedByListener gives false on timeout.
    EXPECT_FALSE(t.ClosedByListener(std::chrono::milliseconds(3 * kSilenceMs)));
    EXPECT_EQ(t.Upload(1, MakeRecords(1, 1)), 1);
    for (const Event &e : host().Snapshot())
        if (e.kind == Event::State) {
            EXPECT_EQ(e.state, 1) << "an idle terminal is still online";
        }
}

// A terminal whose connection ends without it saying it is offline is
// reported offline by the listener, once, with the device number and
// serial of its login. The cases play terminal VAN (device 41); `states`
// is every state the host sees for it, the listener stopped afterwards.
struct GoneCase {
    const char *name;
    std::function<void(int port)> play;
    std::vector<std::int32_t> states;
};

bool ReportState(TerminalClient &t, std::int32_t state) {
    // True only when the state report was answered with status OK.
    return t.Call<Empty>(kCmdUploadState, *Encode(UploadState{state})).has_value();
}

TEST_F(UploadListenerTest, ATerminalThatGoesAwayIsReportedOfflineOnce) {
    const std::vector<GoneCase> cases = {
        {"closes its connection",
         [](int port) {
             TerminalClient t(port, 41);
             ASSERT_TRUE(t.Login("VAN"));
             ASSERT_TRUE(ReportState(t, 1));
         },
         {1, 0}},
        {"closes before reporting any state",
         [](int port) {
             TerminalClient t(port, 41);
             ASSERT_TRUE(t.Login("VAN"));
         },
         {0}},
        {"falls silent in the middle of a frame",
         [](int port) {
             TerminalClient t(port, 41);
             ASSERT_TRUE(t.Login("VAN"));
             ASSERT_TRUE(ReportState(t, 1));
             auto bytes = EncodeFrame(RequestFrame(kCmdUploadState, *Encode(UploadState{1})));
             bytes.resize(bytes.size() / 2);
             ASSERT_TRUE(t.SendRaw(bytes));
             EXPECT_TRUE(t.ClosedByListener()) << "dropped after the silence limit";
         },
         {1, 0}},
        {"breaks the protocol",
         [](int port) {
             TerminalClient t(port, 41);
             ASSERT_TRUE(t.Login("VAN"));
             ASSERT_TRUE(ReportState(t, 1));
             ASSERT_TRUE(t.SendRaw(std::vector<std::uint8_t>(64, 0x37)));
             EXPECT_TRUE(t.ClosedByListener());
         },
         {1, 0}},
        {"said it is offline before it closed",
         [](int port) {
             TerminalClient t(port, 41);
             ASSERT_TRUE(t.Login("VAN"));
             ASSERT_TRUE(ReportState(t, 1));
             ASSERT_TRUE(ReportState(t, 0));
         },
         {1, 0}},
        {"logged in again on a new connection before the old one closed",
         [](int port) {
             // Held in a unique_ptr so the old connection can be closed while the new one is still
             // open.
             auto old = std::make_unique<TerminalClient>(port, 41);
             ASSERT_TRUE(old->Login("VAN"));
             ASSERT_TRUE(ReportState(*old, 1));
             TerminalClient again(port, 41);
             ASSERT_TRUE(again.Login("VAN"));
             ASSERT_TRUE(ReportState(again, 1));
             // Closing the old connection here must not produce an offline report; the final 0
             // comes when the lambda's end closes the new one.
             old.reset();
             // Only the new connection's end is reported.
         },
         {1, 1, 0}},
    };
    // Collects the states reported for serial VAN and checks each carries device 41.
    const auto statesOfVan = [](const std::vector<Event> &events) {
        std::vector<std::int32_t> states;
        for (const Event &e : events)
            if (e.kind == Event::State && e.serialBlock.c_str() == std::string("VAN")) {
                EXPECT_EQ(e.clockId, 41);
                states.push_back(e.state);
            }
        return states;
    };
    for (const GoneCase &c : cases) {
        SCOPED_TRACE(c.name);
        host().Reset();
        // Restarted for each case, because each case ends by stopping the listener.
        ASSERT_TRUE(StartUpLoad(port_));
        // Each case's clients are destroyed when play returns, which closes their connections.
        c.play(port_);
        // The report comes without the listener stopping...
        EXPECT_TRUE(host().WaitFor(
            [&](const std::vector<Event> &ev) { return statesOfVan(ev).size() >= c.states.size(); }));
        // ...and once: stopping ends every connection's thread, and with it
        // any report still to come.
        StopUpLoad();
        // The wait only ensured at least the expected number of reports; comparing after the stop
        // also catches an extra one.
        EXPECT_EQ(statesOfVan(host().Snapshot()), c.states);
    }
}

// Several terminals at once, each uploading in frames while the others do:
// every record reaches the host exactly once, in each terminal's order.
TEST_F(UploadListenerTest, SeveralTerminalsAtOnceKeepTheirOrder) {
    // Each terminal sends records 1 to 300 in 15 frames of 20, starting at 1, 21, and so on up to
    // 281.
    constexpr int kTerminals = 4;
    constexpr std::uint32_t kRecords = 300;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kTerminals; ++i) {
        threads.emplace_back([&, i] {
            const std::string serial = "T" + std::to_string(i);
            TerminalClient t(port_, static_cast<std::uint32_t>(100 + i));
            // Counts a failure and leaves the thread's lambda, since a test assertion cannot be
            // used from this thread.
            if (!t.Login(serial)) return void(++failures);
            for (std::uint32_t first = 1; first <= kRecords; first += 20) {
                if (t.Upload(first, MakeRecords(first, 20, serial)) != 20) return void(++failures);
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    const auto events = host().Snapshot();
    for (int i = 0; i < kTerminals; ++i)
        EXPECT_EQ(TakenFrom(events, "T" + std::to_string(i)), Range(1, kRecords)) << i;
}

// The listener stops while a terminal is sending: nothing crashes, what was
// acknowledged reached the host, and after a restart the terminal's resend
// of everything unacknowledged completes the records exactly once.
TEST_F(UploadListenerTest, StoppedWhileSendingLosesNothingAndDuplicatesNothing) {
    constexpr std::uint32_t kRecords = 2000;
    // Holds the last record of the latest acknowledged frame: after the frame starting at 17 it is
    // 32.
    std::atomic<std::uint32_t> acknowledged{0};  // records 1..acknowledged were acknowledged
    std::thread sender([&] {
        TerminalClient t(port_);
        if (!t.Login("STOP", 3)) return;
        for (std::uint32_t first = 1; first <= kRecords; first += 16) {
            const auto taken = t.Upload(first, MakeRecords(first, 16, "STOP"));
            if (!taken || *taken != 16) return;
            acknowledged = first + 15;
        }
    });
    // At least four frames taken before the stop, so the stop falls in the middle of the stream;
    // the sender's next upload then fails and its thread returns.
    ASSERT_TRUE(host().WaitFor([](const std::vector<Event> &ev) { return TakenFrom(ev, "STOP").size() >= 64; }));
    StopUpLoad();
    sender.join();
    const std::uint32_t acked = acknowledged.load();
    const auto before = TakenFrom(host().Snapshot(), "STOP");
    // A frame the host took may have lost its acknowledgement in the stop, so the host may hold
    // more than was acknowledged; only the acknowledged prefix is checked exactly.
    ASSERT_GE(before.size(), acked);
    EXPECT_EQ(std::vector<std::int32_t>(before.begin(), before.begin() + acked), Range(1, static_cast<std::int32_t>(acked)));

    ASSERT_TRUE(StartUpLoad(port_));
    TerminalClient t(port_);
    // The same boot 3 makes records taken but not acknowledged before the stop count as already
    // received, so resending from acked + 1 hands each record over once.
    ASSERT_TRUE(t.Login("STOP", 3));
    for (std::uint32_t first = acked + 1; first <= kRecords; first += 16) {
        // The last frame may be shorter than 16: with first 1985 and 2000 records it is 16, and
        // the min only matters when acked leaves a remainder.
        const auto n = std::min<std::uint32_t>(16, kRecords - first + 1);
        ASSERT_EQ(t.Upload(first, MakeRecords(first, n, "STOP")), n);
    }
    EXPECT_EQ(TakenFrom(host().Snapshot(), "STOP"), Range(1, kRecords));
}

} // namespace
