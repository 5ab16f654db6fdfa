// A terminal's online-trade settings, the QR-code content and the LAN search,
// through the stand-in library against emulated terminals on 127.0.0.1, and
// the search against peers that answer wrongly. Each test gets a search
// folder of its own, so terminals of other tests running at the same time
// are not found.

#include "emulator_process.h"
#include "link/checksum.h"
#include "link/frame.h"
#include "link/protocol.h"
#include "lib/qr_check.h"

#include <tarnwick.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace tarnwick::link;
using tarnwick::testing::EmulatorProcess;
using ::testing::HasSubstr;

constexpr std::int32_t kBadArgument = 6;

// A search folder for one test, removed with its entries afterwards.
class SearchFolder {
public:
    // mkdtemp fills in the XXXXXX of the local array, which path_ then copies. The variable is
    // overwritten, so the search and any emulator started afterwards use this folder and not a
    // folder left over from earlier.
    SearchFolder() {
        char pattern[] = "/tmp/tarnwick-search-test-XXXXXX";
        path_ = mkdtemp(pattern);
        setenv("TARNWICK_LAN_DIR", path_.c_str(), 1);
    }
    // Undoes the constructor: the variable is cleared first, then the folder and every
    // announcement in it are removed. An error_code is used so that a folder that is already gone
    // does not throw from the destructor.
    ~SearchFolder() {
        unsetenv("TARNWICK_LAN_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Announces a port as an emulator would.
    void Announce(int port) const {
        // The temporary stream creates an empty file named "<pid>.<port>" and closes it at the end
        // of the statement. The announcement lies wholly in that name.
        std::ofstream(path_ + "/" + std::to_string(getpid()) + "." + std::to_string(port));
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Records the output length before sending the command, so only the text printed in answer to this
// one status command is returned. Command waits for "qr factor", which comes after the work model,
// trade mode and card read type in the status line.
std::string Status(EmulatorProcess &e) {
    const std::size_t mark = e.Output().size();
    EXPECT_TRUE(e.Command("status", "qr factor"));
    return e.Output().substr(mark);
}

class TradeSettings : public ::testing::Test {
protected:
    // The timeout is set before the emulator starts and before the first library call. The handle
    // is then tied to clock 31, the id the emulator was started with.
    void SetUp() override {
        setenv("TARNWICK_TIMEOUT_MS", "5000", 1);
        ASSERT_TRUE(emulator.Start({"--clock-id", "31"})) << emulator.Output();
        handle = OpenClientSocket("127.0.0.1", emulator.port());
        ASSERT_GT(handle, 0);
        ASSERT_TRUE(CallClock(handle, 31));
    }
    void TearDown() override { CloseClientSocket(handle); }

    // Declared before emulator, so the search folder exists when SetUp starts the emulator.
    // Members are destroyed in reverse order, so the emulator is gone before the folder and its
    // variable are removed.
    SearchFolder folder;
    EmulatorProcess emulator;
    std::int32_t handle = 0;
};

TEST_F(TradeSettings, WhatIsWrittenIsReadBackAndShownInStatus) {
    // Each value starts at -1, so a getter that returned 0 without writing its outputs would fail
    // the checks for 0 below.
    std::int32_t workModel = -1, tradeMode = -1, cardType = -1;
    ASSERT_EQ(GetCurrentWorkModelSta(handle, &workModel, &tradeMode), 0);
    EXPECT_EQ(workModel, 0);
    EXPECT_EQ(tradeMode, 0);
    ASSERT_EQ(ReadRealTimeCardType(handle, &cardType), 0);
    EXPECT_EQ(cardType, 0);

    // A negative work model that needs more than 16 bits checks that the value comes back whole.
    // Trade mode 2 is then shown as "(bookkeeping)" in the status line.
    ASSERT_EQ(SetWorkModelSta(handle, -70000, 2), 0);
    ASSERT_EQ(SetRealTimeCardType(handle, 1), 0);
    ASSERT_EQ(GetCurrentWorkModelSta(handle, &workModel, &tradeMode), 0);
    EXPECT_EQ(workModel, -70000);
    EXPECT_EQ(tradeMode, 2);
    ASSERT_EQ(ReadRealTimeCardType(handle, &cardType), 0);
    EXPECT_EQ(cardType, 1);
    EXPECT_THAT(Status(emulator), HasSubstr("work model -70000, trade mode 2 (bookkeeping), card read type 1"));
}

TEST_F(TradeSettings, TheFactorIsSentUnchanged) {
    const struct {
        const char *factor;
        const char *shown;
    } cases[] = {
        {"86420975", "86420975"},
        {"", ""},
        {"7", "7"},
        {"a b!~'<>", "a b!~'<>"},
        {"\xB6\xFE\xCE\xAC\xD2\xF2\xD7\xD3", "\\xB6\\xFE\\xCE\\xAC\\xD2\\xF2\\xD7\\xD3"},  // 二维因子 in code page 936
        {"\"\\\t", "\\x22\\x5C\\x09"},
    };
    // The cases run in order on one terminal, so each status shows the factor just set. For the
    // empty factor, the check looks for qr factor "" exactly. Blank, !, ~, ', < and > are shown as
    // they are, while the quote, backslash and tab of the last case appear as \xNN escapes.
    for (const auto &c : cases) {
        ASSERT_EQ(SetQRCodeKey(handle, c.factor), 0) << c.shown;
        EXPECT_THAT(Status(emulator), HasSubstr(std::string("qr factor \"") + c.shown + "\"")) << c.shown;
    }
}

// The settings are first made valid and known, so that any refused call that still wrote something
// would show up in the final status line.
TEST_F(TradeSettings, RefusedOrMissingArgumentsChangeNothing) {
    ASSERT_EQ(SetWorkModelSta(handle, 5, 1), 0);
    ASSERT_EQ(SetQRCodeKey(handle, "1234"), 0);
    // Trade mode 3, trade mode -1 and card type 2 are refused with some non-zero result. Only the
    // pointer and length errors are pinned to kBadArgument.
    EXPECT_NE(SetWorkModelSta(handle, 6, 3), 0);
    EXPECT_NE(SetWorkModelSta(handle, 6, -1), 0);
    EXPECT_NE(SetRealTimeCardType(handle, 2), 0);
    EXPECT_EQ(SetQRCodeKey(handle, nullptr), kBadArgument);
    // A 65-character factor is refused, while the 8-character one above was accepted.
    EXPECT_EQ(SetQRCodeKey(handle, std::string(65, 'k').c_str()), kBadArgument);
    std::int32_t value = 99;
    EXPECT_EQ(GetCurrentWorkModelSta(handle, nullptr, &value), kBadArgument);
    EXPECT_EQ(GetCurrentWorkModelSta(handle, &value, nullptr), kBadArgument);
    EXPECT_EQ(ReadRealTimeCardType(handle, nullptr), kBadArgument);
    // Both refused getters were given &value in one slot, so 99 here shows that neither wrote
    // through the pointer it did get.
    EXPECT_EQ(value, 99);
    EXPECT_THAT(Status(emulator), HasSubstr("work model 5, trade mode 1 (online), card read type 0, qr factor \"1234\""));
}

TEST_F(TradeSettings, ATradeModeSetOverTheLinkDecidesWhetherASwipeIsSent) {
    ASSERT_EQ(SetWorkModelSta(handle, 0, 1), 0);
    // The mark is taken before the swipe, so the search for "trade timeout" starts there and
    // cannot match older output.
    std::size_t mark = emulator.Output().size();
    ASSERT_TRUE(emulator.Command("swipe 11 100", "trade sent"));
    EXPECT_THAT(emulator.Output().substr(mark), ::testing::Not(HasSubstr("swipe refused")));
    // Nothing answers the trade on this link, so the reply deadline is cut to 1 and the test waits
    // for the timeout. This finishes the pending trade before the mode is switched back to 0.
    ASSERT_TRUE(emulator.Command("trade-timeout 1", "reply deadline"));
    ASSERT_TRUE(emulator.WaitForOutput("trade timeout", std::chrono::seconds(30), mark));

    ASSERT_EQ(SetWorkModelSta(handle, 0, 0), 0);
    mark = emulator.Output().size();
    // With trade mode 0, the same swipe is refused at the emulator, and the refusal names the
    // mode.
    ASSERT_TRUE(emulator.Command("swipe 11 100", "swipe refused: trade mode is 0 (normal)"));
}

// ---------------------------------------------------------------------------
// QR-code content

const char kRequest[] =
    R"({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":120,"CardSn":"2321523456","DesKey":"86420975","Des":0})";

using tarnwick::HmacSha256;
using tarnwick::QrCheck;

// bytes lets a truncated MAC be compared, as in case 5 below. buf holds two hex digits and the
// terminating zero.
std::string Hex(const std::array<std::uint8_t, 32> &mac, std::size_t bytes = 32) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < bytes; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", mac[i]);
        out += buf;
    }
    return out;
}

std::string Repeat(std::uint8_t byte, std::size_t n) { return std::string(n, static_cast<char>(byte)); }

// The test cases of RFC 4231 for HMAC-SHA-256; case 5's MAC is cut to 128
// bits.
TEST(QrCheck, HmacSha256MatchesTheRfc4231TestCases) {
    std::string key4;
    // Key of case 4: the 25 bytes 1 to 25 in order.
    for (int b = 1; b <= 25; ++b) key4 += static_cast<char>(b);
    const struct {
        const char *name;
        std::string key;
        std::string data;
        const char *mac;
    } cases[] = {
        {"1", Repeat(0x0b, 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", Repeat(0xaa, 20), Repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", key4, Repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"5", Repeat(0x0c, 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {"6", Repeat(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", Repeat(0xaa, 131),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
         "be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto &c : cases) {
        const std::string expected = c.mac;
        // Compares only as many bytes as the expected hex has digits. For case 5 that is 32
        // digits, so 16 bytes.
        EXPECT_EQ(Hex(HmacSha256(c.key, c.data), expected.size() / 2), expected) << "case " << c.name;
    }
}

// CHECK is the MAC's first four bytes in upper-case hex. A content changed
// in any one field gets another check; and unlike a CRC, whose check of a
// content of the same length follows from one genuine code without the
// factor, the check of another content cannot be worked out from a
// genuine one.
TEST(QrCheck, IsTheTruncatedMacAndChangesWithEveryFieldOfTheContent) {
    const std::string factor = "86420975";
    const std::string genuine = "TQ1|2|3|1|120|0|2321523456|20240307090503";
    // Ties QrCheck to HmacSha256 with the factor as key: the result is the first four bytes of the
    // case 2 MAC (5bdcc146), in upper case.
    EXPECT_EQ(QrCheck("Jefe", "what do ya want for nothing?"), "5BDCC146");
    ASSERT_THAT(QrCheck(factor, genuine), ::testing::MatchesRegex("[0-9A-F]{8}"));

    const std::vector<std::string> altered = {
        "TQ1|3|3|1|120|0|2321523456|20240307090503", "TQ1|2|4|1|120|0|2321523456|20240307090503",
        "TQ1|2|3|2|120|0|2321523456|20240307090503", "TQ1|2|3|1|920|0|2321523456|20240307090503",
        "TQ1|2|3|1|120|1|2321523456|20240307090503", "TQ1|2|3|1|120|0|2321523457|20240307090503",
        "TQ1|2|3|1|120|0|2321523456|20240307090504",
    };
    const auto crc = [](const std::string &text) {
        return Crc32(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    };
    // Built to the length of "|" plus the factor, so that genuine+zeroKey and content+zeroKey have
    // the same length as the genuine text with its factor appended.
    const std::string zeroKey = "|" + std::string(factor.size(), '\0');
    for (const std::string &content : altered) {
        SCOPED_TRACE(content);
        ASSERT_EQ(content.size(), genuine.size());
        EXPECT_NE(QrCheck(factor, content), QrCheck(factor, genuine));
        // The CRC forgery: crc(x) ^ crc(y) ^ crc(z) = crc(x ^ y ^ z) for
        // texts of one length, so from the genuine check alone
        // crc(genuine|key) ^ crc(genuine|0..0) ^ crc(content|0..0) would be
        // the check of content|key.
        const std::uint32_t genuineCheck = std::stoul(QrCheck(factor, genuine), nullptr, 16);
        char forged[16];
        std::snprintf(forged, sizeof forged, "%08X", genuineCheck ^ crc(genuine + zeroKey) ^ crc(content + zeroKey));
        EXPECT_NE(QrCheck(factor, content), forged);
    }
    // The factors differ only in their last digit, and the content is the same.
    EXPECT_NE(QrCheck("86420976", genuine), QrCheck(factor, genuine)) << "another factor, another check";
}

TEST(QrContent, DependsOnTheRequestAndCarriesACheckMadeWithTheFactor) {
    char *content = nullptr;
    // On success, the library sets content to text it owns; the test only reads it.
    ASSERT_EQ(GetQRCode(kRequest, &content), 0);
    ASSERT_NE(content, nullptr);
    const std::string text = content;
    std::smatch m;
    // The fields come out in a fixed order: Type 2, JudgeType 3, AuthType 1, ValidTimes 120, Des 0
    // and CardSn. They are followed by fourteen digits not present in the request, then the check.
    // DesKey does not appear in the content.
    ASSERT_TRUE(std::regex_match(text, m, std::regex(R"((TQ1\|2\|3\|1\|120\|0\|2321523456\|\d{14})\|([0-9A-F]{8}))")))
        << text;
    // The check covers everything before the last bar and is keyed with the request's DesKey.
    EXPECT_EQ(m[2].str(), QrCheck("86420975", m[1].str()));

    // Blanks between the members change nothing; other values change the
    // content, another factor only the check.
    const char spaced[] = R"( { "Des" : 0 , "DesKey":"key", "CardSn":"AB12", "ValidTimes":60,
                             "AuthType":1, "JudgeType":3, "Type":2, "Extra":[1,{"a":null}] } )";
    // This succeeds even though the members come in another order, there is white space around
    // tokens, and there is an unknown member with a nested array, object and null.
    ASSERT_EQ(GetQRCode(spaced, &content), 0);
    const std::string other = content;
    ASSERT_TRUE(std::regex_match(other, m, std::regex(R"((TQ1\|2\|3\|1\|60\|0\|AB12\|\d{14})\|([0-9A-F]{8}))")))
        << other;
    EXPECT_EQ(m[2].str(), QrCheck("key", m[1].str()));
}

TEST(QrContent, ARequestThatIsNotTheExpectedObjectFailsAndLeavesThePointer) {
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const std::string huge = std::string(R"({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":120,"CardSn":"1","Des":0,"DesKey":")") +
                             std::string(70000, 'k') + "\"}";
    // Each request fails for one reason: empty text; a JSON value that is not an object; a missing
    // Type, CardSn or DesKey; Type as a string, a fraction or in exponent form; a ValidTimes
    // beyond the 32-bit signed range; CardSn as a number, with a bar, or empty; a DesKey with an
    // escaped zero byte; trailing text; an unclosed object or string; a doubled comma; a raw
    // newline inside a string; 5000-deep nesting; a 70000-byte DesKey.
    const std::vector<std::string> requests = {
        "",
        "[]",
        "{}",
        "null",
        "2",
        R"({"JudgeType":3,"AuthType":1,"ValidTimes":120,"CardSn":"2321523456","DesKey":"86420975","Des":0})",
        R"({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":120,"DesKey":"86420975","Des":0})",
        R"({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":120,"CardSn":"2321523456","Des":0})",
        R"({"Type":"2","JudgeType":3,"AuthType":1,"ValidTimes":120,"CardSn":"2321523456","DesKey":"86420975","Des":0})",
        R"({"Type":2.5,"JudgeType":3,"AuthType":1,"ValidTimes":120,"CardSn":"2321523456","DesKey":"86420975","Des":0})",
        R"({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":1e3,"CardSn":"2321523456","DesKey":"86420975","Des":0})",
        R"({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":3000000000,"CardSn":"2321523456","DesKey":"86420975","Des":0})",
        R"({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":120,"CardSn":2321523456,"DesKey":"86420975","Des":0})",
        R"({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":120,"CardSn":"23|21","DesKey":"86420975","Des":0})",
        R"({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":120,"CardSn":"","DesKey":"86420975","Des":0})",
        R"({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":120,"CardSn":"2321523456","DesKey":"a\u0000b","Des":0})",
        R"({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":120,"CardSn":"2321523456","DesKey":"86420975","Des":0}x)",
        R"({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":120,"CardSn":"2321523456","DesKey":"86420975","Des":0)",
        R"({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":120,"CardSn":"2321523456","DesKey":"86420975,"Des":0})",
        R"({"Type":2,,"JudgeType":3,"AuthType":1,"ValidTimes":120,"CardSn":"2321523456","DesKey":"86420975","Des":0})",
        "{\"Type\":2,\"JudgeType\":3,\"AuthType\":1,\"ValidTimes\":120,\"CardSn\":\"2321523456\",\"DesKey\":\"8\n\",\"Des\":0}",
        "{\"x\":" + deep + "}",
        huge,
    };
    for (const std::string &request : requests) {
        // content points at a local array, so any write on failure, even of null, changes the
        // pointer and fails the check.
        char sentinel[] = "untouched";
        char *content = sentinel;
        EXPECT_NE(GetQRCode(request.c_str(), &content), 0) << request.substr(0, 120);
        EXPECT_EQ(content, sentinel) << request.substr(0, 120);
    }
    char *content = nullptr;
    // A null request fails and leaves the out pointer as it was. A null out pointer fails as well.
    EXPECT_NE(GetQRCode(nullptr, &content), 0);
    EXPECT_EQ(content, nullptr);
    EXPECT_NE(GetQRCode(kRequest, nullptr), 0);
}

// ---------------------------------------------------------------------------
// LAN search

TEST(LanSearch, FindsEveryEmulatorRunningOnThisMachine) {
    SearchFolder folder;
    EmulatorProcess a, b, c;
    // The number after "T" in --model comes back as Model: T10 gives 10, T01 gives 1, T04 gives 4.
    // Clock id 4300 checks an id wider than one byte.
    ASSERT_TRUE(a.Start({"--clock-id", "41", "--model", "T10"}));
    ASSERT_TRUE(b.Start({"--clock-id", "42", "--model", "T01"}));
    ASSERT_TRUE(c.Start({"--clock-id", "4300", "--model", "T04"}));
    ASSERT_THAT(a.Output(), HasSubstr("lan search udp 127.0.0.1:"));

    // The buffer is sized to the most devices the search may report, as the last test checks.
    std::vector<TLanDevice> devices(TARNWICK_MAX_LAN_DEVICES);
    std::int32_t count = -1;
    ASSERT_TRUE(SearchLanDevice(devices.data(), &count));
    ASSERT_EQ(count, 3);
    std::vector<std::tuple<int, int, std::string, int>> found;
    for (int i = 0; i < count; ++i) {
        const TLanDevice &d = devices[static_cast<std::size_t>(i)];
        // IP must be zero-terminated within its array before it is read as a C string below.
        ASSERT_NE(std::memchr(d.IP, 0, sizeof d.IP), nullptr);
        // Packed fields: copied, never bound by reference.
        found.emplace_back(int{d.ClockNo}, int{d.Model}, std::string(d.IP), int{d.Port});
    }
    EXPECT_THAT(found, ::testing::UnorderedElementsAre(std::tuple(41, 10, std::string("127.0.0.1"), a.port()),
                                                       std::tuple(42, 1, std::string("127.0.0.1"), b.port()),
                                                       std::tuple(4300, 4, std::string("127.0.0.1"), c.port())));

    // A stopped emulator withdraws its announcement; a killed one is simply
    // not found.
    ASSERT_EQ(b.Stop(), 0);
    // b is stopped in an orderly way while c is killed. The shorter search time keeps the second
    // search short; the variable is cleared again straight after.
    c.Kill();
    setenv("TARNWICK_SEARCH_MS", "300", 1);
    ASSERT_TRUE(SearchLanDevice(devices.data(), &count));
    unsetenv("TARNWICK_SEARCH_MS");
    ASSERT_EQ(count, 1);
    EXPECT_EQ(int{devices[0].ClockNo}, 41);
}

TEST(LanSearch, NothingAnnouncedFindsNothing) {
    SearchFolder folder;
    std::vector<TLanDevice> devices(TARNWICK_MAX_LAN_DEVICES);
    std::int32_t count = -1;
    ASSERT_TRUE(SearchLanDevice(devices.data(), &count));
    EXPECT_EQ(count, 0);
    // A null count makes the search report failure.
    EXPECT_FALSE(SearchLanDevice(devices.data(), nullptr));
}

// Peers on 127.0.0.1 that answer a probe, each in its own way, until stopped.
class FakePeers {
public:
    using Answer = std::function<std::vector<std::vector<std::uint8_t>>(const Frame &probe, std::uint32_t token)>;

    // Binds a loopback UDP socket and returns its port for announcing. Every Add must come before
    // Start, because Serve builds its poll set once and peers_ is not locked.
    int Add(Answer answer) {
        int port = 0;
        const int fd = tarnwick::testing::BindLoopbackUdp(&port);
        peers_.push_back({fd, std::move(answer)});
        return port;
    }
    void Start() {
        thread_ = std::thread([this] { Serve(); });
    }
    // stop_ ends the Serve loop within a poll round of 5 ms. The sockets are closed only after the
    // join, so the thread never uses a closed descriptor.
    ~FakePeers() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (auto &p : peers_) close(p.fd);
    }

    // A well-formed answer to the probe.
    static std::vector<std::uint8_t> Valid(const Frame &probe, std::uint32_t token, std::uint32_t device, int port) {
        // A response that echoes the probe's sequence and token. It carries the device number,
        // model 6 and the given port. Callers corrupt or alter it to make the bad answers.
        Frame f;
        f.type = FrameType::Response;
        f.sequence = probe.sequence;
        f.command = kCmdLanSearch;
        f.device = device;
        LanDevice d;
        d.token = token;
        d.model = 6;
        d.deviceNumber = device;
        d.ip = "127.0.0.1";
        d.port = static_cast<std::uint16_t>(port);
        f.payload = *Encode(d);
        return EncodeFrame(f);
    }

private:
    struct Peer {
        int fd;
        Answer answer;
        // Overwritten by each recvfrom, so pending datagrams go to whoever probed last.
        sockaddr_in asker{};
        std::vector<std::vector<std::uint8_t>> pending;
        // Index of the next datagram of pending to send. It is reset to 0 when a new probe is
        // decoded.
        std::size_t next = 0;
    };
    void Serve() {
        std::vector<pollfd> fds;
        for (auto &p : peers_) fds.push_back({p.fd, POLLIN, 0});
        while (!stop_) {
            // The return value is ignored. Every peer is read with MSG_DONTWAIT whether or not
            // poll marked it, so one wakeup serves all peers.
            poll(fds.data(), fds.size(), 5);
            for (std::size_t i = 0; i < peers_.size(); ++i) {
                Peer &p = peers_[i];
                std::uint8_t buf[2048];
                socklen_t len = sizeof p.asker;
                const ssize_t n = recvfrom(p.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&p.asker), &len);
                if (n > 0) {
                    FrameDecoder d;
                    d.Feed(buf, static_cast<std::size_t>(n));
                    const auto probe = d.Next();
                    // A datagram that is not a frame, or whose payload is not a LanProbe, is
                    // dropped and leaves pending as it was.
                    const auto token = probe ? Decode<LanProbe>(probe->payload) : std::nullopt;
                    if (token) {
                        // A new probe replaces whatever was still unsent, so each search gets a
                        // fresh series of answers.
                        p.pending = p.answer(*probe, token->token);
                        p.next = 0;
                    }
                }
                // One datagram per peer and round, so that a flooder does
                // not starve the others.
                if (p.next < p.pending.size()) {
                    const auto &bytes = p.pending[p.next++];
                    sendto(p.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&p.asker), sizeof p.asker);
                }
            }
        }
    }

    std::vector<Peer> peers_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

TEST(LanSearch, BadAnswersAreIgnoredAndAFloodDoesNotHoldTheSearch) {
    SearchFolder folder;
    // Set before the emulator and the peers start, and cleared after the search.
    setenv("TARNWICK_SEARCH_MS", "1500", 1);
    EmulatorProcess real;
    ASSERT_TRUE(real.Start({"--clock-id", "51"}));

    FakePeers peers;
    std::vector<int> ports;
    using Bytes = std::vector<std::uint8_t>;
    // Cut short, oversized, garbage, an answer to another search, a
    // request instead of an answer, an IP text without room for its zero.
    ports.push_back(peers.Add([&](const Frame &p, std::uint32_t t) {
        // The frame loses its last 5 bytes.
        Bytes v = FakePeers::Valid(p, t, 61, 1);
        v.resize(v.size() - 5);
        return std::vector<Bytes>{v};
    }));
    ports.push_back(peers.Add([&](const Frame &p, std::uint32_t t) {
        Bytes v = FakePeers::Valid(p, t, 62, 1);
        // The frame is padded with 0xEE to 1500 bytes.
        v.resize(1500, 0xEE);
        return std::vector<Bytes>{v};
    }));
    // 300 bytes of 'A', then an empty datagram.
    ports.push_back(peers.Add([](const Frame &, std::uint32_t) { return std::vector<Bytes>{Bytes(300, 0x41), Bytes{}}; }));
    // Well formed, but its token is one more than the probe's.
    ports.push_back(peers.Add([](const Frame &p, std::uint32_t t) { return std::vector<Bytes>{FakePeers::Valid(p, t + 1, 64, 1)}; }));
    ports.push_back(peers.Add([](const Frame &p, std::uint32_t t) {
        Bytes v = FakePeers::Valid(p, t, 65, 1);
        // The valid answer is decoded again, turned into a request and encoded anew.
        Frame f = *[&] { FrameDecoder d; d.Feed(v.data(), v.size()); return d.Next(); }();
        f.type = FrameType::Request;
        return std::vector<Bytes>{EncodeFrame(f)};
    }));
    ports.push_back(peers.Add([](const Frame &p, std::uint32_t t) {
        Frame f;
        f.type = FrameType::Response;
        f.sequence = p.sequence;
        f.command = kCmdLanSearch;
        // The payload is written by hand, so the IP length can say 16 and all 16 bytes can be
        // text, with no zero inside.
        ByteWriter w(f.payload);
        w.U32(t);
        w.I32(6);
        w.U32(66);
        w.U16(16);
        w.Bytes("127.000.000.0001", 16);
        w.U16(1);
        w.U16(0);
        w.U16(0);
        return std::vector<Bytes>{EncodeFrame(f)};
    }));
    // A flooder: one good answer, then the same and garbage again and again.
    const int flooder = peers.Add([](const Frame &p, std::uint32_t t) {
        std::vector<Bytes> all;
        // Even indices are valid answers with device 67 and odd ones 64 bytes of 0x5A. So the
        // first datagram sent is good, followed by 199999 more.
        for (int i = 0; i < 200000; ++i) all.push_back(i % 2 ? Bytes(64, 0x5A) : FakePeers::Valid(p, t, 67, 4444));
        return all;
    });
    ports.push_back(flooder);
    for (int port : ports) folder.Announce(port);
    peers.Start();

    std::vector<TLanDevice> devices(TARNWICK_MAX_LAN_DEVICES);
    std::int32_t count = -1;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(SearchLanDevice(devices.data(), &count));
    // Ends by its own deadline; only a generous bound against a hang here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    unsetenv("TARNWICK_SEARCH_MS");
    // Only the emulator and the flooder's device count. The flooder's many equal answers give a
    // single entry.
    ASSERT_EQ(count, 2);
    std::vector<int> ids{int{devices[0].ClockNo}, int{devices[1].ClockNo}};
    EXPECT_THAT(ids, ::testing::UnorderedElementsAre(51, 67));
}

TEST(LanSearch, MoreTerminalsThanTheBufferHoldsFillItAndNoMore) {
    SearchFolder folder;
    setenv("TARNWICK_SEARCH_MS", "20000", 1);
    FakePeers peers;
    // 300 peers answer validly with ids 1000 to 1299, more than the buffer holds. The long search
    // time lets all of them be heard.
    for (int i = 0; i < 300; ++i) {
        const std::uint32_t id = 1000 + static_cast<std::uint32_t>(i);
        folder.Announce(peers.Add([id](const Frame &p, std::uint32_t t) { return std::vector<std::vector<std::uint8_t>>{FakePeers::Valid(p, t, id, 4001)}; }));
    }
    peers.Start();
    // Exactly the buffer's size on the heap: a record past it is a fault the
    // sanitizer build reports.
    std::vector<TLanDevice> devices(TARNWICK_MAX_LAN_DEVICES);
    std::int32_t count = -1;
    ASSERT_TRUE(SearchLanDevice(devices.data(), &count));
    unsetenv("TARNWICK_SEARCH_MS");
    // The search stops at the buffer's size and still reports success.
    EXPECT_EQ(count, TARNWICK_MAX_LAN_DEVICES);
}

} // namespace
