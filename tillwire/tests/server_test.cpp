/*
 * Drives one server object in isolation: datagrams go straight into its read handler and replies
 * are caught by a send hook, so no socket or worker thread is involved. The fixture builds the
 * library with workers disabled and registers devices 5 and 6. It then makes a clear worker and a
 * heart worker whose Pass methods the tests call by hand. Each pass then runs at exactly the point
 * the test chooses, on a fake clock. The tests follow each trade end to end. A request goes to the
 * host's answer callback and back out as a reply, and accepted trades wait in a pending list.
 * Confirmations mark them, and clear passes report them or let them expire. The heart passes
 * report devices that have gone quiet.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "host_recorder.h"
#include "server.h"
#include "temp_folder.h"
#include "terminal_frames.h"
#include "online_clock.h"

namespace tillwire {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::FakeClock;
using testing::OnlineClock;
using testing::HostRecorder;
using testing::TempFolder;

// The handler of one server object, fed datagrams directly; replies are
// captured instead of sent; the worker passes run when the test says so.
class ServerTest : public ::testing::Test {
protected:
    // With startWorkers false the library starts no threads, so nothing runs unless a test calls
    // it.
    void SetUp() override {
        LibraryOptions options;
        options.clock = &clock;
        options.logFolder = (tmp.Path() / "OnLineLog").string();
        options.startWorkers = false;
        library = std::make_unique<OnlineLibrary>(options);
        // Both devices are registered with their liveness set to now, so a heart pass only reports
        // them after the offline interval has passed.
        library->OnlineClocks.Assign({OnlineClock(5, clock.Now()), OnlineClock(6, clock.Now())});
        library->callbacks = host.All();
        library->OnlineSvr = std::make_unique<TTCPOnLineSvr>(*library);
        server = library->OnlineSvr.get();
        // The hook replaces the real send. Each reply is stored as it would leave, reversed,
        // together with its destination port.
        server->SendHook = [this](const uint8_t* p, std::size_t n, const TPeer& peer) {
            sent.push_back(Bytes(p, p + n));
            sentTo.push_back(ntohs(peer.addr.sin_port));
        };
        // The workers take the server by reference. TearDown destroys them before the library that
        // owns the server.
        clear = std::make_unique<TClearThread>(*server, 10);
        heart = std::make_unique<THeartThread>(*server, library->OnlineClocks, 100);
    }
    void TearDown() override {
        clear.reset();
        heart.reset();
        library.reset();
    }

    // Feeds one datagram to the read handler as if it came from loopback at fromPort, which is
    // 4001 by default.
    void Receive(const Bytes& datagram, uint16_t fromPort = 4001) {
        server->OnIdUDPServerRead(datagram.data(), datagram.size(), TPeer::Loopback(fromPort));
    }
    // The parameter bytes of the one reply sent, checked for CRC and command.
    Bytes LastReplyParams() {
        EXPECT_FALSE(sent.empty());
        if (sent.empty()) return {};
        const Bytes frame = terminal::Unreverse(sent.back().data(), sent.back().size());
        EXPECT_FALSE(frame.empty()) << "reply CRC";
        // A frame this short cannot hold the command bytes checked next, so an empty result is
        // returned.
        if (frame.size() < 10) return {};
        // Bytes 6 and 7 of every reply carry the command 0x0B 0x02.
        EXPECT_EQ(frame[6], 0x0B);
        EXPECT_EQ(frame[7], 0x02);
        return terminal::ReplyParams(frame);
    }
    bool LogWritten() const { return std::filesystem::exists(tmp.Path() / "OnLineLog"); }

    TempFolder tmp;
    FakeClock clock;
    HostRecorder host;
    std::unique_ptr<OnlineLibrary> library;
    TTCPOnLineSvr* server = nullptr;
    std::unique_ptr<TClearThread> clear;
    std::unique_ptr<THeartThread> heart;
    std::vector<Bytes> sent;
    std::vector<uint16_t> sentTo;
};

TEST_F(ServerTest, AcceptedRequestIsAnsweredByteForByteAndQueued) {
    host.answer = [](const TTradeRequest&, TTradeAnswer& a) {
        a.TradeSerial = 0x01020304;
        std::strcpy(a.Text, "Zhang San");
        std::strcpy(a.ExtraText, "note");
        a.Balance = 150;
        a.ExtraValue = 30;
        return uint8_t{1};
    };
    Receive(terminal::TradeRequest({}), 4321);

    ASSERT_EQ(host.requests.size(), 1u);
    const TTradeRequest& r = host.requests[0];
    EXPECT_STREQ(r.DeviceIP, "127.0.0.1");
    EXPECT_EQ(+r.ClockNo, 5u);
    EXPECT_STREQ(r.CardNo, "0011223344556677");
    EXPECT_EQ(+r.MachineNo, 5u);
    EXPECT_EQ(+r.Aux1, 1u);
    EXPECT_EQ(+r.Aux2, 2u);
    EXPECT_EQ(+r.Aux3, 3u);
    EXPECT_EQ(+r.Amount, 100u);
    EXPECT_EQ(r.Confirmed, 0);
    EXPECT_EQ(r.ExtraText[0], 0);

    // The reply: sequence 1, the request's address, accepted parameters.
    Bytes params = {0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    terminal::PutBE32(params, 30);
    terminal::PutBE32(params, 150);
    terminal::PutBE32(params, 0x01020304);
    const char name[16] = "Zhang San";
    params.insert(params.end(), name, name + 16);
    // The frame is built with address 5, command 0x0B02 and sequence 1, then reversed, because the
    // server sends it reversed.
    Bytes expected = terminal::Frame(5, 0x0B02, params, 1);
    std::reverse(expected.begin(), expected.end());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], expected);
    EXPECT_EQ(sentTo[0], 4321);

    const auto pending = server->PendingSnapshot();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(+pending[0].TradeSerial, 0x01020304u);
    // QueuedTick records the clock's tick when the trade was accepted. Clear passes measure expiry
    // from that tick.
    EXPECT_EQ(+pending[0].QueuedTick, clock.Tick());
    EXPECT_STREQ(pending[0].ExtraText, "note");
    // A successful trade writes no log, so the log folder is never created.
    EXPECT_FALSE(LogWritten());
}

TEST_F(ServerTest, CardBytesOfTheReplyEqualTheRequestsForAnyCard) {
    std::mt19937 rng(7);
    for (int i = 0; i < 50; ++i) {
        terminal::Request req;
        for (auto& b : req.card) b = static_cast<uint8_t>(rng());
        req.card[0] |= 1;  // a card number that is not all zero
        Receive(terminal::TradeRequest(req));
        const Bytes p = LastReplyParams();
        ASSERT_EQ(p.size(), 37u);
        EXPECT_EQ(0, std::memcmp(p.data() + 1, req.card, 8));
    }
}

// One way a trade request can end: what the host returns, and what reply and pending count follow
// from it.
struct OutcomeCase {
    const char* name;
    int32_t resultCode;   // the answer's ResultCode
    uint8_t accept;
    bool withRequestCallback;
    std::string text;
    Bytes expectedParams;  // empty: nothing sent
    std::size_t pending;
    friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
};

class Outcomes : public ServerTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcomes, ReplyAndPendingList) {
    const OutcomeCase& c = GetParam();
    host.answer = [&](const TTradeRequest&, TTradeAnswer& a) {
        a.ResultCode = c.resultCode;
        a.TradeSerial = 77;
        std::memcpy(a.Text, c.text.data(), std::min(c.text.size(), sizeof a.Text));
        return c.accept;
    };
    // With no request callback the host is never asked, and the trade gets no reply and no pending
    // entry.
    if (!c.withRequestCallback) library->callbacks.OnTradeRequest = nullptr;
    Receive(terminal::TradeRequest({}));
    EXPECT_EQ(host.requests.size(), c.withRequestCallback ? 1u : 0u);
    if (c.expectedParams.empty()) {
        EXPECT_TRUE(sent.empty());
    } else {
        EXPECT_EQ(LastReplyParams(), c.expectedParams);
    }
    EXPECT_EQ(server->PendingCount(), c.pending);
}

// A refusal's parameters: the low byte of ResultCode, the message bytes, then one zero byte.
Bytes Refused(uint8_t code, const std::string& text) {
    Bytes p(text.size() + 2, 0);
    p[0] = code;
    std::memcpy(p.data() + 1, text.data(), text.size());
    return p;
}

// The accepted layout with zero extra value and balance and the fixed serial 77 that every
// Outcomes answer gives.
Bytes AcceptedWithName(const Bytes& name16) {
    Bytes p = {0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    terminal::PutBE32(p, 0);
    terminal::PutBE32(p, 0);
    terminal::PutBE32(p, 77);
    p.insert(p.end(), name16.begin(), name16.end());
    return p;
}

Bytes Name16(const std::string& s) {
    Bytes b(16, 0);
    std::memcpy(b.data(), s.data(), std::min<std::size_t>(16, s.size()));
    return b;
}

// A nonzero ResultCode refuses the trade even when accept is 1. Only its low byte is sent, so
// 0x0100 goes out as 0x00 and -1 as 0xFF. A name made only of blanks is sent as zeros, while a
// longer name is cut to its first 16 bytes.
INSTANTIATE_TEST_SUITE_P(
    TradeRequest, Outcomes,
    ::testing::Values(
        OutcomeCase{"accept_left_0", 0, 0, true, "x", {}, 0},
        OutcomeCase{"no_request_callback", 0, 1, false, "x", {}, 0},
        OutcomeCase{"refused_low_byte_02", 0x0102, 1, true, "NO", Refused(0x02, "NO"), 0},
        OutcomeCase{"refused_low_byte_00_still_refused", 0x0100, 1, true, "NO", Refused(0x00, "NO"), 0},
        OutcomeCase{"refused_empty_message", -1, 1, true, "", Refused(0xFF, ""), 0},
        OutcomeCase{"refused_long_message_sent_whole", 9, 1, true, std::string(200, 'm'),
                    Refused(0x09, std::string(200, 'm')), 0},
        // The host filled all 201 bytes without a zero: the text ends with the field.
        OutcomeCase{"refused_unterminated_message", 9, 1, true, std::string(201, 'u'),
                    Refused(0x09, std::string(201, 'u')), 0},
        OutcomeCase{"accepted_blank_name_sends_zeros", 0, 1, true, "   \t ", AcceptedWithName(Name16("")), 1},
        OutcomeCase{"accepted_long_name_first_16_bytes", 0, 1, true, " 12345678901234567890",
                    AcceptedWithName(Name16(" 12345678901234567890")), 1},
        OutcomeCase{"accepted_gbk_name", 0, 1, true, "\xBF\xA8\xBB\xA7\xD0\xD5\xC3\xFB",
                    AcceptedWithName(Name16("\xBF\xA8\xBB\xA7\xD0\xD5\xC3\xFB")), 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Device 9 is not registered: its request and its confirmation get no host call, no state report,
// no reply and no log.
TEST_F(ServerTest, UnregisteredSenderIsIgnoredSilently) {
    terminal::Request req;
    req.deviceNo = 9;
    Receive(terminal::TradeRequest(req));
    Receive(terminal::Confirmation(9, 1000));
    EXPECT_TRUE(host.requests.empty());
    EXPECT_TRUE(host.states.empty());
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(LogWritten());
}

// The device number is read before the frame is checked. A datagram with a bad CRC still marks
// device 5 online, but it gets neither a reply nor a request callback.
TEST_F(ServerTest, FirstDatagramReportsOnlineOnceWhateverItHolds) {
    Bytes bad = terminal::TradeRequest({});
    bad.back() ^= 0x01;  // wrong CRC
    Receive(bad);
    EXPECT_EQ(host.states, (std::vector<HostRecorder::State>{{5, 0}}));
    EXPECT_TRUE(host.requests.empty());
    EXPECT_TRUE(sent.empty());

    Receive(terminal::TradeRequest({}));
    // Four bytes are enough for device 6: the number is read from bytes 2 and 3 of the raw
    // datagram.
    Receive({0x00, 0x00, 0x00, 0x06});  // device 6, not a frame at all
    EXPECT_EQ(host.states, (std::vector<HostRecorder::State>{{5, 0}, {6, 0}}));
    EXPECT_FALSE(LogWritten());
}

// A confirmation has to match both the device and the serial. Device 6 with serial 1000, or device
// 5 with 999, leaves the trade unmarked.
TEST_F(ServerTest, ConfirmationMarksOnlyTheSameTerminalsTrade) {
    Receive(terminal::TradeRequest({}));  // device 5, serial 1000
    Receive(terminal::Confirmation(6, 1000));
    EXPECT_EQ(server->PendingSnapshot()[0].Confirmed, 0);
    Receive(terminal::Confirmation(5, 999));
    EXPECT_EQ(server->PendingSnapshot()[0].Confirmed, 0);
    Receive(terminal::Confirmation(5, 1000));
    EXPECT_EQ(server->PendingSnapshot()[0].Confirmed, 1);
    EXPECT_EQ(sent.size(), 1u);  // confirmations get no reply
}

// A confirmation whose status byte is nonzero is parsed as serial 0, so it settles a trade that
// was answered with serial 0.
TEST_F(ServerTest, ConfirmationWithFailedStatusMatchesSerialZero) {
    host.answer = [](const TTradeRequest&, TTradeAnswer& a) {
        a.TradeSerial = 0;
        return uint8_t{1};
    };
    Receive(terminal::TradeRequest({}));
    Receive(terminal::Confirmation(5, 0x12345678, /*status*/ 1));
    EXPECT_EQ(server->PendingSnapshot()[0].Confirmed, 1);
    // Command 0x0B 0x02, a status byte, then the serial as a big-endian word.
    const uint8_t failed[] = {0x0B, 0x02, 0x01, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(TTCPOnLineSvr::ParseConfirm(failed), 0u);
    const uint8_t ok[] = {0x0B, 0x02, 0x00, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(TTCPOnLineSvr::ParseConfirm(ok), 0x12345678u);
}

// The recorder's default answer gives each trade serial 1000, so two confirmations settle two
// trades, one each.
TEST_F(ServerTest, TradesSharingASerialAreConfirmedOneEach) {
    Receive(terminal::TradeRequest({}));
    Receive(terminal::TradeRequest({}));
    Receive(terminal::Confirmation(5, 1000));
    Receive(terminal::Confirmation(5, 1000));
    const auto pending = server->PendingSnapshot();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].Confirmed, 1);
    EXPECT_EQ(pending[1].Confirmed, 1);
}

// Confirmations against trades that share serials, come and go: each
// confirmation settles the first unconfirmed trade of its terminal with its
// serial, at the time it arrives, and nothing else.
struct ConfirmScript {
    // A script of steps and the expected end state.
    const char* name;
    // Steps: "T d s" a trade from device d answered with serial s, "C d s" a
    // confirmation, "A ms" the clock advances, "P" a clear pass.
    std::vector<std::string> steps;
    std::vector<int> confirmedAfter;  // Confirmed of each pending trade, list order
    std::vector<int> reported;        // confirmed argument of each result
};

class ConfirmScripts : public ServerTest, public ::testing::WithParamInterface<ConfirmScript> {};

TEST_P(ConfirmScripts, EachConfirmationSettlesItsOwnTrade) {
    uint32_t nextSerial = 0;
    host.answer = [&](const TTradeRequest&, TTradeAnswer& a) {
        a.TradeSerial = nextSerial;
        return uint8_t{1};
    };
    for (const std::string& step : GetParam().steps) {
        char kind = 0;
        unsigned x = 0, y = 0;
        // Steps with fewer numbers leave x and y at 0.
        std::sscanf(step.c_str(), "%c %u %u", &kind, &x, &y);
        terminal::Request r;
        r.deviceNo = static_cast<uint16_t>(x);
        switch (kind) {
            // The serial is set before the request arrives, because the answer callback reads it.
            case 'T': nextSerial = y; Receive(terminal::TradeRequest(r)); break;
            case 'C': Receive(terminal::Confirmation(static_cast<uint16_t>(x), y)); break;
            case 'A': clock.Advance(x); break;
            case 'P': clear->Pass(); break;
            default: FAIL() << step;
        }
    }
    std::vector<int> confirmed, reported;
    for (const auto& p : server->PendingSnapshot()) confirmed.push_back(p.Confirmed);
    for (const auto& r : host.results) reported.push_back(r.confirmed);
    EXPECT_EQ(confirmed, GetParam().confirmedAfter);
    EXPECT_EQ(reported, GetParam().reported);
}

// For instance, in SharedSerialWhoseFirstTradeExpired the first trade is queued at 0 ms and the
// second at 5000. At 10001 the pass expires only the first and reports it with 0. The confirmation
// then marks the second trade, the only one left.
INSTANTIATE_TEST_SUITE_P(
    Server, ConfirmScripts,
    ::testing::Values(
        ConfirmScript{"RepeatedConfirmationMarksNoLaterTrade", {"T 5 7", "C 5 7", "C 5 7", "T 5 7"}, {1, 0}, {}},
        ConfirmScript{"SharedSerialConfirmedInListOrder", {"T 5 7", "T 5 7", "T 5 7", "C 5 7", "C 5 7"}, {1, 1, 0}, {}},
        ConfirmScript{"SharedSerialWhoseFirstTradeExpired",
                      {"T 5 7", "A 5000", "T 5 7", "A 5001", "P", "C 5 7"}, {1}, {0}},
        ConfirmScript{"SharedSerialWhoseFirstTradeWasReported",
                      {"T 5 7", "T 5 7", "C 5 7", "P", "C 5 7", "C 5 7"}, {1}, {1}},
        ConfirmScript{"SerialUsedAgainAfterItsTradeWasSettled", {"T 5 7", "C 5 7", "P", "T 5 7", "C 5 7"}, {1}, {1}},
        ConfirmScript{"SameSerialOnTwoTerminals", {"T 5 7", "T 6 7", "C 6 7", "C 6 7"}, {0, 1}, {}},
        ConfirmScript{"ConfirmationAfterExpiryMarksNothing", {"T 5 7", "A 10001", "P", "C 5 7", "T 5 8"}, {0}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The sequence lives in the high 4 bits of byte 1, so after 15 it wraps to 0. The low 4 bits
// repeat the request's address code.
TEST_F(ServerTest, SeventeenRepliesCarrySequence1To15Then0Then1) {
    std::vector<int> seqs;
    for (int i = 0; i < 17; ++i) {
        Receive(terminal::TradeRequest({}));
        const Bytes frame = terminal::Unreverse(sent.back().data(), sent.back().size());
        ASSERT_FALSE(frame.empty());
        seqs.push_back(frame[1] >> 4);
        EXPECT_EQ(frame[1] & 0x0F, 1);  // the request's address code
    }
    EXPECT_EQ(seqs, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1}));
}

// The exception stops at the read handler: no reply is sent, and one log line joins the handler's
// prefix with the exception text.
TEST_F(ServerTest, HostFailureIsLoggedAndAbsorbed) {
    host.answer = [](const TTradeRequest&, TTradeAnswer&) -> uint8_t { throw std::runtime_error(" host broke"); };
    Receive(terminal::TradeRequest({}));
    EXPECT_TRUE(sent.empty());
    const std::string log =
        testing::ReadFile(std::filesystem::path(library->Log.FileFor(clock.Now())));
    EXPECT_EQ(log, "2020-05-19 09:30:00.000: OnIdUDPServerRead Error host broke\r\n");
}

// ------------------------------------------------------------ clear thread

TEST_F(ServerTest, ConfirmedTradeIsReportedInTheNextPassAndFreed) {
    // Pass returns true only when it reported or removed something, so an unconfirmed, unexpired
    // trade gives false.
    Receive(terminal::TradeRequest({}));
    EXPECT_FALSE(clear->Pass());
    Receive(terminal::Confirmation(5, 1000));
    EXPECT_TRUE(clear->Pass());
    ASSERT_EQ(host.results.size(), 1u);
    EXPECT_EQ(host.results[0].confirmed, 1);
    EXPECT_STREQ(host.results[0].request.CardNo, "0011223344556677");
    EXPECT_EQ(server->PendingCount(), 0u);
    EXPECT_FALSE(clear->Pass());
    EXPECT_EQ(host.results.size(), 1u);
}

TEST_F(ServerTest, UnconfirmedTradeExpiresAfterMoreThanTenSecondsOnce) {
    // Expiry needs more than 10000 ms: after exactly 10000 the trade stays, and 1 ms more removes
    // it.
    Receive(terminal::TradeRequest({}));
    clock.Advance(10000);
    EXPECT_FALSE(clear->Pass());
    clock.Advance(1);
    EXPECT_TRUE(clear->Pass());
    ASSERT_EQ(host.results.size(), 1u);
    EXPECT_EQ(host.results[0].confirmed, 0);
    // The trade is gone, so later passes report nothing again.
    clock.Advance(20000);
    EXPECT_FALSE(clear->Pass());
    EXPECT_EQ(host.results.size(), 1u);
}

TEST_F(ServerTest, ExpiryCountsAcrossTheTickWrapAround) {
    // The trade is queued 4096 ms before the 32-bit tick wraps. Unsigned subtraction still gives
    // elapsed times of 4096 + 5000 = 9096 ms, and then 10001 after 905 more.
    clock.SetTick(0xFFFFF000u);
    Receive(terminal::TradeRequest({}));
    clock.Advance(0x1000 + 5000);  // the tick wrapped; 9096 ms have passed
    EXPECT_FALSE(clear->Pass());
    clock.Advance(905);
    EXPECT_TRUE(clear->Pass());
    EXPECT_EQ(host.results.at(0).confirmed, 0);
}

// Within one pass the trade queued later is reported first: serial 3 comes before serial 1.
TEST_F(ServerTest, OnePassSettlesEveryOutcomeLaterQueuedFirst) {
    uint32_t serial = 1;
    host.answer = [&](const TTradeRequest&, TTradeAnswer& a) {
        a.TradeSerial = serial++;
        return uint8_t{1};
    };
    Receive(terminal::TradeRequest({}));  // serial 1, confirmed
    Receive(terminal::TradeRequest({}));  // serial 2, stays unsettled
    clock.Advance(5000);
    Receive(terminal::TradeRequest({}));  // serial 3, confirmed
    Receive(terminal::TradeRequest({}));  // serial 4, stays unsettled
    Receive(terminal::Confirmation(5, 1));
    Receive(terminal::Confirmation(5, 3));
    EXPECT_TRUE(clear->Pass());
    ASSERT_EQ(host.results.size(), 2u);
    EXPECT_EQ(+host.results[0].request.TradeSerial, 3u);
    EXPECT_EQ(+host.results[1].request.TradeSerial, 1u);
    EXPECT_FALSE(clear->Pass());
    EXPECT_EQ(server->PendingCount(), 2u);

    // Serial 2 was queued at 0 and is now 10001 ms old. Serial 4 was queued at 5000 and is only
    // 5001 ms old.
    clock.Advance(5001);  // serial 2 expired, serial 4 not yet
    EXPECT_TRUE(clear->Pass());
    ASSERT_EQ(host.results.size(), 3u);
    EXPECT_EQ(+host.results[2].request.TradeSerial, 2u);
    EXPECT_EQ(host.results[2].confirmed, 0);
    const auto left = server->PendingSnapshot();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(+left[0].TradeSerial, 4u);
}

TEST_F(ServerTest, ReportThatFailedIsRepeatedInALaterPass) {
    Receive(terminal::TradeRequest({}));
    Receive(terminal::Confirmation(5, 1000));
    int calls = 0;
    // Only the first report throws. The trade stays pending, the next pass reports it again, and
    // the failure is logged under the clear worker's prefix.
    host.onResult = [&] {
        if (++calls == 1) throw std::runtime_error(" host broke");
    };
    EXPECT_TRUE(clear->Pass());
    EXPECT_EQ(server->PendingCount(), 1u);
    EXPECT_TRUE(clear->Pass());
    EXPECT_EQ(server->PendingCount(), 0u);
    EXPECT_EQ(calls, 2);
    const std::string log = testing::ReadFile(std::filesystem::path(library->Log.FileFor(clock.Now())));
    EXPECT_EQ(log, "2020-05-19 09:30:00.000: ClearThread2 Error host broke\r\n");
}

// Without a result callback, settled and expired trades are still dropped from the list.
TEST_F(ServerTest, WithoutResultCallbackTradesAreStillRemoved) {
    library->callbacks.OnTradeResult = nullptr;
    Receive(terminal::TradeRequest({}));
    Receive(terminal::TradeRequest({}));
    Receive(terminal::Confirmation(5, 1000));
    clock.Advance(10001);
    EXPECT_TRUE(clear->Pass());
    EXPECT_EQ(server->PendingCount(), 0u);
    EXPECT_TRUE(host.results.empty());
}

// ------------------------------------------------------------ heart thread

TEST_F(ServerTest, TerminalIsReportedOfflineOnceAfter300Seconds) {
    // Any datagram from a registered device marks it online, and the first one reports state 0.
    Receive(terminal::Confirmation(5, 1));  // comes online
    ASSERT_EQ(host.states.size(), 1u);
    // Offline needs more than 300000 ms of silence: the pass at exactly 300000 reports nothing.
    clock.Advance(300000);
    heart->Pass();
    EXPECT_EQ(host.states.size(), 1u);
    clock.Advance(1);
    heart->Pass();
    // Device 6 never sent anything; launched with the same time it is due too.
    EXPECT_EQ(host.states, (std::vector<HostRecorder::State>{{5, 0}, {5, 1}, {6, 1}}));
    // A device already reported offline is not reported again, however long it stays quiet.
    clock.Advance(600000);
    heart->Pass();
    EXPECT_EQ(host.states.size(), 3u);

    Receive(terminal::Confirmation(5, 1));  // back again
    EXPECT_EQ(host.states.back(), (HostRecorder::State{5, 0}));
}

// Each datagram 100000 ms apart renews the time, so the silence never exceeds 300000 ms.
TEST_F(ServerTest, EveryDatagramRenewsTheOnlineTime) {
    Receive(terminal::Confirmation(5, 1));
    for (int i = 0; i < 10; ++i) {
        clock.Advance(100000);
        Receive(terminal::Confirmation(5, 1));
        heart->Pass();
    }
    // 1000 s of traffic from device 5: never reported offline.
    for (const auto& s : host.states) EXPECT_FALSE(s.clockNo == 5 && s.state == 1);
}

// A liveness time of zero is already overdue, so the first pass reports both devices offline.
TEST_F(ServerTest, EntryLaunchedAllZeroIsReportedInTheFirstPass) {
    library->OnlineClocks.Assign({OnlineClock(60), OnlineClock(61)});
    heart->Pass();
    EXPECT_EQ(host.states, (std::vector<HostRecorder::State>{{60, 1}, {61, 1}}));
}

// ------------------------------------------------------------ bad input

TEST_F(ServerTest, RandomDatagramsInterleavedWithTradesChangeNothing) {
    // A fixed seed makes the junk the same on every run.
    std::mt19937 rng(12345);
    uint32_t serial = 0;
    host.answer = [&](const TTradeRequest&, TTradeAnswer& a) {
        a.TradeSerial = ++serial;
        return uint8_t{1};
    };
    std::size_t answered = 0;
    for (int round = 0; round < 300; ++round) {
        for (int j = 0; j < 5; ++j) {
            Bytes junk(rng() % 1100);
            for (auto& b : junk) b = static_cast<uint8_t>(rng());
            // Writing a registered device number into bytes 2 and 3 lets the junk get past the
            // device check and into frame parsing.
            if (junk.size() > 4 && rng() % 2) {  // often from a registered terminal
                junk[2] = 0;
                junk[3] = static_cast<uint8_t>(5 + rng() % 2);
            }
            if (junk.size() > 8 && rng() % 3 == 0) junk[rng() % 4] = 0xAE;
            Receive(junk, 5000);
        }
        const std::size_t before = sent.size();
        Receive(terminal::TradeRequest({}), 4001);
        // Each round the one real request must still get exactly one reply, sent to its own port.
        ASSERT_EQ(sent.size(), before + 1) << "round " << round;
        EXPECT_EQ(sentTo.back(), 4001);
        Receive(terminal::Confirmation(5, serial), 4001);
        ++answered;
        // Passes run until one finds nothing to do, so every round's trade is reported and freed.
        while (clear->Pass()) {
        }
    }
    // Junk could only ever be answered if it held a valid frame: none did.
    EXPECT_EQ(sent.size(), answered);
    EXPECT_EQ(server->PendingCount(), 0u);
    EXPECT_FALSE(LogWritten());
}

}  // namespace
}  // namespace tillwire
