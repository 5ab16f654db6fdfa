// tarnwick-terminal as a program: its command line, its standard input, and
// its staying power against clients that send anything at all.

#include "emulator_process.h"
#include "link/frame.h"
#include "link/ole_time.h"
#include "link/protocol.h"

#include <tarnwick.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

using tarnwick::testing::EmulatorProcess;
using tarnwick::testing::RunEmulator;

namespace {

// A plain blocking socket that bypasses the library. A positive receiveBuffer is set before
// connect, so the small receive window is in effect from the start of the connection. Returns -1
// when connect fails.
int ConnectRaw(int port, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Each text in the emulator's output from byte `from` on. Each is waited
// for: a command prints its lines one by one, in an order the test does not
// fix.
void ExpectOutput(const EmulatorProcess &e, std::size_t from, std::initializer_list<const char *> texts) {
    // Each search starts again at `from`, so the texts may appear in any order relative to each
    // other.
    for (const char *text : texts) EXPECT_TRUE(e.WaitForOutput(text, std::chrono::seconds(10), from)) << text;
}

class EmulatorTest : public ::testing::Test {
protected:
    // Calls here must succeed: a deadline that only a hung emulator misses.
    void SetUp() override { setenv("TARNWICK_TIMEOUT_MS", "3000", 1); }
};

TEST_F(EmulatorTest, HelpNamesEveryOptionAndTheReadyLines) {
    std::string out;
    ASSERT_EQ(RunEmulator({"--help"}, out), 0);
    // Each option and each line format the help must mention; every one missing is reported by
    // name.
    for (const char *word : {"--listen", "--port", "--pty", "--clock-id", "--model", "--firmware", "--reader-type",
                             "--phone-pay", "--card-format", "--allow-lan", "--mute", "listening ADDR:PORT", "ready"})
        EXPECT_NE(out.find(word), std::string::npos) << word;
}

TEST_F(EmulatorTest, BadArgumentsStopWithAMessage) {
    // An out-of-range port, a missing value, two unknown models, device id 0, phone-pay 2, a
    // non-numeric firmware and an unknown option. Each must end with exit status 2 and a message
    // prefixed by the program name.
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "70000"}, {"--port"},          {"--model", "T23"},     {"--model", "X06"},
        {"--clock-id", "0"}, {"--phone-pay", "2"}, {"--firmware", "abc"}, {"--frobnicate"}};
    for (const auto &args : cases) {
        std::string out;
        EXPECT_EQ(RunEmulator(args, out), 2) << args[0];
        EXPECT_NE(out.find("tarnwick-terminal:"), std::string::npos) << out;
    }
}

TEST_F(EmulatorTest, RefusesToListenBeyondLoopbackUnlessAllowed) {
    // The IPv4 wildcard, a documentation-range address and the IPv6 wildcard. Each must be refused
    // with status 1, which is distinct from the 2 for bad arguments, together with a hint naming
    // --allow-lan.
    for (const char *addr : {"0.0.0.0", "192.0.2.1", "::"}) {
        std::string out;
        EXPECT_EQ(RunEmulator({"--listen", addr, "--port", "0"}, out), 1) << addr;
        EXPECT_NE(out.find("--allow-lan"), std::string::npos) << out;
    }
}

TEST_F(EmulatorTest, ServesOthersWhileOneClientSendsNoise) {
    EmulatorProcess emulator;
    ASSERT_TRUE(emulator.Start({"--quiet"}));
    const int noisy = ConnectRaw(emulator.port());
    ASSERT_GE(noisy, 0);
    // A fixed seed makes the 256 KiB of noise the same on every run.
    std::mt19937 rng(11);
    std::vector<std::uint8_t> junk(256 * 1024);
    for (auto &b : junk) b = static_cast<std::uint8_t>(rng());
    // Ends with the start of a frame that never completes.
    junk.push_back(tarnwick::link::kStart0);
    junk.push_back(tarnwick::link::kStart1);
    junk.push_back(tarnwick::link::kVersion);
    // A blocking send that must queue the whole buffer, half frame included, before the second
    // client connects.
    ASSERT_EQ(send(noisy, junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));

    // A second client, through the library, must be served while the noisy connection still holds
    // an unfinished frame.
    const int32_t h = OpenClientSocket("127.0.0.1", emulator.port());
    ASSERT_GT(h, 0);
    EXPECT_TRUE(CallClock(h, 24));
    double t = 0;
    EXPECT_TRUE(ReadClockTime(h, &t));

    // After the noise a well-formed request on the same connection is answered.
    tarnwick::link::Frame req;
    // A distinctive sequence number lets the answer be matched to this request.
    req.sequence = 9;
    req.command = tarnwick::link::kCmdCall;
    req.device = 24;
    const auto bytes = tarnwick::link::EncodeFrame(req);
    send(noisy, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    tarnwick::link::FrameDecoder decoder;
    std::optional<tarnwick::link::Frame> answer;
    // Up to 100 polls of 20 ms, about 2 s. The decoder keeps partial frames across reads, and the
    // loop stops at the first complete frame, at end of stream or on a read error.
    for (int i = 0; i < 100 && !answer; ++i) {
        pollfd p{noisy, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        std::uint8_t buf[512];
        const ssize_t n = read(noisy, buf, sizeof buf);
        if (n <= 0) break;
        decoder.Feed(buf, static_cast<std::size_t>(n));
        answer = decoder.Next();
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->sequence, 9);
    EXPECT_EQ(answer->status, tarnwick::link::kStatusOk);
    close(noisy);

    // The library client is still served after the noisy connection is closed.
    EXPECT_TRUE(ReadClockTime(h, &t));
    ClosePortHandle(h);
    // 0 means the emulator exited cleanly on SIGTERM despite the noise.
    EXPECT_EQ(emulator.Stop(), 0);
}

TEST_F(EmulatorTest, ClosesAClientThatNeverReadsItsAnswersAndServesTheOthers) {
    EmulatorProcess emulator;
    ASSERT_TRUE(emulator.Start({"--quiet"}));
    // A 4096-byte receive buffer fills quickly with unread answers, so the emulator's send queue
    // for this client backs up.
    const int greedy = ConnectRaw(emulator.port(), 4096);
    ASSERT_GE(greedy, 0);
    std::vector<std::uint8_t> requests;
    for (std::uint16_t i = 0; i < 8192; ++i) {
        tarnwick::link::Frame req;
        req.sequence = i;
        req.command = tarnwick::link::kCmdReadModel;
        req.device = 24;
        // Appends each encoded frame to `requests`, giving 8192 back-to-back ReadModel requests
        // for one send call.
        tarnwick::link::EncodeFrame(req, requests);
    }
    // Ask over and over without ever reading, until the emulator hangs up.
    bool hungUp = false;
    // The loop sends only when poll reports the socket writable and gives up after 20 s. POLLERR
    // or POLLHUP, or a send error other than EAGAIN, is taken as the hang-up; MSG_NOSIGNAL turns a
    // broken pipe into an error return instead of SIGPIPE.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!hungUp && std::chrono::steady_clock::now() < deadline) {
        pollfd p{greedy, POLLOUT, 0};
        if (poll(&p, 1, 5) <= 0) continue;
        if (p.revents & (POLLERR | POLLHUP)) break;
        if (send(greedy, requests.data(), requests.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
            hungUp = true;
    }
    // The pass condition is the emulator's own log line, not the hungUp flag.
    EXPECT_TRUE(emulator.WaitForOutput("not reading its answers")) << emulator.Output();
    close(greedy);

    const int32_t h = OpenClientSocket("127.0.0.1", emulator.port());
    ASSERT_GT(h, 0);
    EXPECT_TRUE(CallClock(h, 24));
    ClosePortHandle(h);
}

TEST_F(EmulatorTest, KeepsServingAfterStandardInputEndsAndStopsOnSigterm) {
    EmulatorProcess emulator;
    ASSERT_TRUE(emulator.Start());
    // The pipe is closed before any client connects, so serving must not depend on standard input
    // staying open.
    emulator.CloseInput();
    const int32_t h = OpenClientSocket("127.0.0.1", emulator.port());
    ASSERT_GT(h, 0);
    EXPECT_TRUE(CallClock(h, 24));
    ClosePortHandle(h);
    EXPECT_EQ(emulator.Stop(), 0);
    // "bye" is printed on the way out after SIGTERM.
    EXPECT_NE(emulator.Output().find("bye"), std::string::npos);
}

// A file on standard input (a script of commands) is read to its end and
// its commands run in order, though a file cannot be waited on as a pipe
// can.
TEST_F(EmulatorTest, RunsTheCommandsOfAFileOnStandardInput) {
    char script[] = "/tmp/tarnwick-script-XXXXXX";
    // mkstemp creates the script file; the emulator reads it as standard input through
    // RunEmulator.
    const int fd = mkstemp(script);
    ASSERT_GE(fd, 0);
    // The final quit makes the run end, and so RunEmulator returns, once the script is read.
    const std::string commands = "gen-records 3\nstatus\nquit\n";
    ASSERT_EQ(write(fd, commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
    close(fd);
    std::string output;
    EXPECT_EQ(RunEmulator({"--port", "0", "--quiet"}, output, script), 0);
    unlink(script);
    EXPECT_NE(output.find("records 3 stored"), std::string::npos) << output;
    EXPECT_NE(output.find("bye"), std::string::npos) << output;
}

TEST_F(EmulatorTest, CommandsChangeWhatTheTerminalAnswers) {
    EmulatorProcess emulator;
    ASSERT_TRUE(emulator.Start());
    // Each command must echo its new value. The later bogus command and the 30 February date must
    // each draw an error line.
    ASSERT_TRUE(emulator.Command("id 7", "device 7"));
    ASSERT_TRUE(emulator.Command("model T21", "model T21"));
    ASSERT_TRUE(emulator.Command("firmware 4.25", "firmware 4.25"));
    // The expected echo stops at the minute.
    ASSERT_TRUE(emulator.Command("clock set 2031-05-06 07:08:09", "clock 2031-05-06 07:08"));
    ASSERT_TRUE(emulator.Command("bogus", "unknown command: bogus"));
    ASSERT_TRUE(emulator.Command("clock set 2031-02-30 00:00:00", "clock: not a date-time"));
    ASSERT_TRUE(emulator.Command("help", "delay MS"));

    const int32_t h = OpenClientSocket("127.0.0.1", emulator.port());
    ASSERT_GT(h, 0);
    // Device 7 answers only because "id 7" changed the terminal's id.
    ASSERT_TRUE(CallClock(h, 7));
    int32_t model = 0;
    double version = 0;
    ASSERT_TRUE(GetClockModelEx(h, &model, &version, nullptr, nullptr, nullptr));
    EXPECT_EQ(model, TARNWICK_MODEL_T21);
    // 4.25 is exact in binary, so an exact comparison of doubles is sound here.
    EXPECT_EQ(version, 4.25);
    double t = 0;
    ASSERT_TRUE(ReadClockTime(h, &t));
    // OLE dates count days, so 5.0 / 86400 is five seconds. The clock must read from the set time
    // up to five seconds after it, which shows it keeps running from the set value.
    const double set = tarnwick::link::DateTimeFromClock({2031, 5, 6, 7, 8, 9, 0});
    EXPECT_GE(t, set);
    EXPECT_LT(t, set + 5.0 / 86400);
    ClosePortHandle(h);
    ASSERT_TRUE(emulator.Command("quit", "bye"));
}

// ---------------------------------------------------------------------------
// Card security, privilege groups and card-swipe settings through the
// library, against one emulator.

std::string FirstFourBytes(const char *card) {
    // Uppercase hex of the first four bytes, 8 characters plus a NUL. The unsigned char casts keep
    // bytes of 0x80 and above from sign-extending: 0xAB prints as "AB", not "FFFFFFAB".
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", static_cast<unsigned char>(card[0]),
                  static_cast<unsigned char>(card[1]), static_cast<unsigned char>(card[2]),
                  static_cast<unsigned char>(card[3]));
    return text;
}

// One emulator and one handle are shared by every test in the suite, so a test sees settings left
// by earlier ones and must set what it later reads.
class EmulatorSettings : public EmulatorTest {
protected:
    static void SetUpTestSuite() {
        // Needed here because this fixture's SetUp replaces EmulatorTest::SetUp, and the suite
        // connects before any test runs.
        setenv("TARNWICK_TIMEOUT_MS", "3000", 1);
        emulator_ = new EmulatorProcess;
        // A failed assertion leaves handle_ at 0, and the SetUp check below then fails every test
        // in the suite instead of letting it use a dead handle.
        ASSERT_TRUE(emulator_->Start());
        handle_ = OpenClientSocket("127.0.0.1", emulator_->port());
        ASSERT_GT(handle_, 0);
        ASSERT_TRUE(CallClock(handle_, 24));
    }
    static void TearDownTestSuite() {
        ClosePortHandle(handle_);
        // Deleting runs the destructor, which stops the emulator and removes its output file.
        delete emulator_;
        emulator_ = nullptr;
    }
    void SetUp() override { ASSERT_GT(handle_, 0); }

public:
    static std::string GroupsRead(std::int32_t h, std::uint8_t &enabled) {
        char buffer[TARNWICK_SHORT_TEXT_BUFFER];
        char *p = buffer;
        // "failed" cannot equal any expected group text, so a failed read shows up as a mismatch.
        if (ReadPrivillege(h, &enabled, &p) != 0) return "failed";
        return buffer;
    }
    static std::string NfcRead(std::int32_t h, std::int32_t &sector) {
        char buffer[TARNWICK_NFC_KEY_BUFFER];
        char *p = buffer;
        if (GetNFCCodeKey(h, &sector, &p) != 0) return "failed";
        return buffer;
    }

    static EmulatorProcess *emulator_;
    static std::int32_t handle_;
};

EmulatorProcess *EmulatorSettings::emulator_ = nullptr;
std::int32_t EmulatorSettings::handle_ = 0;

// `name` labels the generated test and its printed parameter; `write` must return 0 before
// `readBack` runs.
struct SettingCase {
    const char *name;
    std::function<std::int32_t(std::int32_t h)> write;
    std::function<void(std::int32_t h)> readBack;  // reads and compares with what was written
};

// Lets gtest print the case name instead of the raw bytes of the struct.
void PrintTo(const SettingCase &c, std::ostream *os) { *os << c.name; }

class EmulatorSettingRoundTrip : public EmulatorSettings, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(EmulatorSettingRoundTrip, WhatTheLibraryWritesItReadsBack) {
    ASSERT_EQ(GetParam().write(handle_), 0);
    GetParam().readBack(handle_);
}

// 64 hex characters: "0102" followed by 60 zeros.
const std::string kGroupsZeroAndNine = "0102" + std::string(60, '0');

INSTANTIATE_TEST_SUITE_P(
    Settings, EmulatorSettingRoundTrip,
    ::testing::Values(
        SettingCase{"ManagerCard", [](std::int32_t h) { return SetManagerCardEx(h, 1, 128, "12AB007F", 0); },
                    [](std::int32_t h) {
                        char card[TARNWICK_TEXT_BUFFER];
                        // Filled with 0x55 so any byte the read leaves untouched is visible.
                        std::memset(card, 0x55, sizeof card);
                        std::int32_t value = 0;
                        ASSERT_EQ(ReadManagerCardEx(h, 1, &value, card), 0);
                        EXPECT_EQ(FirstFourBytes(card), "12AB007F");
                        // Eight hex digits make a 4-byte card, and the byte after it must read
                        // back as 0.
                        EXPECT_EQ(value, 4);
                        EXPECT_EQ(card[4], 0);
                    }},
        SettingCase{"BasicSector", [](std::int32_t h) { return SetBasicSector(h, 9); },
                    [](std::int32_t h) {
                        std::int32_t sector = -1;
                        ASSERT_EQ(ReadBasicSector(h, &sector), 0);
                        EXPECT_EQ(sector, 9);
                    }},
        SettingCase{"EnterpriseId", [](std::int32_t h) { return SetEnterPriseID(h, -123456); },
                    [](std::int32_t h) {
                        std::int32_t id = 0;
                        ASSERT_EQ(ReadEnterPriseID(h, &id), 0);
                        EXPECT_EQ(id, -123456);
                    }},
        SettingCase{"NfcOff", [](std::int32_t h) { return SetNFCCodeKey(h, 255, "0123456789AB"); },
                    [](std::int32_t h) {
                        std::int32_t sector = 0;
                        EXPECT_EQ(EmulatorSettings::NfcRead(h, sector), "0123456789AB");
                        EXPECT_EQ(sector, 255);
                    }},
        SettingCase{"NfcSector15", [](std::int32_t h) { return SetNFCCodeKey(h, 15, "A1B2C3D4E5F6"); },
                    [](std::int32_t h) {
                        std::int32_t sector = 0;
                        EXPECT_EQ(EmulatorSettings::NfcRead(h, sector), "A1B2C3D4E5F6");
                        EXPECT_EQ(sector, 15);
                    }},
        SettingCase{"Groups", [](std::int32_t h) { return SetPrivillege(h, 1, kGroupsZeroAndNine.c_str()); },
                    [](std::int32_t h) {
                        std::uint8_t enabled = 0;
                        EXPECT_EQ(EmulatorSettings::GroupsRead(h, enabled), kGroupsZeroAndNine);
                        EXPECT_EQ(enabled, 1);
                    }},
        SettingCase{"WorkModes",
                    [](std::int32_t h) { return SetAllDeviceWorkMode(h, 7, 0x3F, -1, 0xDF, 5, 6, INT32_MIN, 0x0E); },
                    [](std::int32_t h) {
                        std::int32_t m[8] = {};
                        ASSERT_EQ(ReadAllDeviceWorkMode(h, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7]), 0);
                        const std::vector<std::int32_t> got(m, m + 8);
                        EXPECT_EQ(got, (std::vector<std::int32_t>{7, 0x3F, -1, 0xDF, 5, 6, INT32_MIN, 0x0E}));
                    }},
        SettingCase{"Intervals", [](std::int32_t h) { return SetCardTimeInterval_4G(h, 250, -100); },
                    [](std::int32_t h) {
                        std::int32_t same = 0, other = 0;
                        ASSERT_EQ(ReadCardTimeInterval_4G(h, &same, &other), 0);
                        EXPECT_EQ(same, 250);
                        EXPECT_EQ(other, -100);
                    }},
        SettingCase{"TimeSlots",
                    [](std::int32_t h) {
                        // Field order is mode, amount, limit, begin hour, begin minute, end hour,
                        // end minute. The third row's out-of-range times (99:99 to 255:00) are
                        // expected to be stored as given.
                        const TSpanTimeSlot table[] = {{2, 0, 0, 8, 30, 12, 45}, {1, 250, 9, 13, 0, 14, 0},
                                                       {-1, 0, 0, 99, 99, 255, 0}};
                        return SetSpanTimeofPrice(h, table, 3);
                    },
                    [](std::int32_t h) {
                        TSpanTimeSlot table[MaxSpanTimeSlots] = {};
                        std::int32_t count = 0;
                        ASSERT_EQ(ReadSpanTimeofPrice(h, table, &count), 0);
                        ASSERT_EQ(count, 3);
                        EXPECT_EQ(table[1].FixedAmount, 250);
                        EXPECT_EQ(table[1].LimitCount, 9);
                        EXPECT_EQ(table[2].ConsumeMode, -1);
                        EXPECT_EQ(table[2].BegMinute, 99);
                        EXPECT_EQ(table[2].EndHour, 255);
                        // Also checks the emulator's own view of the table, row by row, in the
                        // format of its slots command.
                        EXPECT_TRUE(EmulatorSettings::emulator_->Command(
                            "slots", "time slots 3: 08:30-12:45 mode 2 amount 0 limit 0; 13:00-14:00 mode 1 amount "
                                     "250 limit 9; 99:99-255:00 mode -1 amount 0 limit 0"));
                    }},
        SettingCase{"SlotSwitches", [](std::int32_t h) { return SetConsumetimeParam(h, 0, 1); },
                    [](std::int32_t h) {
                        std::int32_t run = -1, allow = -1;
                        ASSERT_EQ(GetConsumetimeParam(h, &run, &allow), 0);
                        EXPECT_EQ(run, 0);
                        EXPECT_EQ(allow, 1);
                    }},
        SettingCase{"UserPassword", [](std::int32_t h) { return SetUserKey(h, "123456"); },
                    [](std::int32_t) {
                        // Checked only through the emulator's command, since no library read of
                        // this value is used.
                        EXPECT_TRUE(EmulatorSettings::emulator_->Command("user-password", "user password 123456"));
                    }},
        SettingCase{"FactoryKey", [](std::int32_t h) { return SetUserPasswordNew(h, 0, "A0A1A2A3A4A5"); },
                    [](std::int32_t) {
                        EXPECT_TRUE(EmulatorSettings::emulator_->Command("factory-key", "factory key A0A1A2A3A4A5"));
                    }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EmulatorSettings, RefusedValuesFailAndLeaveTheSettingAsItWas) {
    // Known values are typed first, so each refused call below can be shown to leave them
    // unchanged.
    ASSERT_TRUE(emulator_->Command("manager-card 0A0B", "manager card 0A0B"));
    ASSERT_TRUE(emulator_->Command("sector 4", "basic sector 4"));
    ASSERT_TRUE(emulator_->Command("nfc 14 5E71C0D9B346", "nfc sector 14 key 5E71C0D9B346"));
    ASSERT_TRUE(emulator_->Command("groups off " + std::string(64, '0'), "groups off 0000"));
    // Each call runs as the array is built, in order, all against the same handle.
    const std::pair<const char *, std::int32_t> refused[] = {
        {"odd card", SetManagerCardEx(handle_, 1, 128, "12A", 0)},
        {"card not hex", SetManagerCardEx(handle_, 1, 128, "12AB00ZZ", 0)},
        {"card with blanks", SetManagerCardEx(handle_, 1, 128, " 12AB ", 0)},
        {"sector 16", SetBasicSector(handle_, 16)},
        {"sector -1", SetBasicSector(handle_, -1)},
        {"nothing selected", SetNFCCodeKey(handle_, -1, "5E71C0D9B346")},
        {"nfc sector 16", SetNFCCodeKey(handle_, 16, "5E71C0D9B346")},
        {"nfc key of 11", SetNFCCodeKey(handle_, 3, "5E71C0D9B34")},
        {"nfc key not hex", SetNFCCodeKey(handle_, 3, "5E71C0D9B34G")},
        {"groups of 63", SetPrivillege(handle_, 1, std::string(63, 'F').c_str())},
        {"groups not hex", SetPrivillege(handle_, 1, ("G" + std::string(63, 'F')).c_str())},
    };
    for (const auto &[what, result] : refused) EXPECT_NE(result, 0) << what;

    char card[TARNWICK_TEXT_BUFFER];
    // A null count pointer is accepted.
    ASSERT_EQ(ReadManagerCardEx(handle_, 1, nullptr, card), 0);
    // Only two bytes were typed, and the bytes after them read back as zero.
    EXPECT_EQ(FirstFourBytes(card), "0A0B0000");
    std::int32_t sector = 0;
    ASSERT_EQ(ReadBasicSector(handle_, &sector), 0);
    EXPECT_EQ(sector, 4);
    EXPECT_EQ(NfcRead(handle_, sector), "5E71C0D9B346");
    EXPECT_EQ(sector, 14);
    std::uint8_t enabled = 9;
    EXPECT_EQ(GroupsRead(handle_, enabled), std::string(64, '0'));
    EXPECT_EQ(enabled, 0);
}

TEST_F(EmulatorSettings, ValuesTypedOnStandardInputAreWhatTheLibraryReads) {
    // Lowercase input is echoed in uppercase. Ten hex digits make a 5-byte card, hence a count of
    // 5.
    ASSERT_TRUE(emulator_->Command("manager-card deadbeef01", "manager card DEADBEEF01"));
    ASSERT_TRUE(emulator_->Command("sector 0", "basic sector 0"));
    ASSERT_TRUE(emulator_->Command("enterprise 4242", "enterprise ID 4242"));
    ASSERT_TRUE(emulator_->Command("nfc off 00112233AABB", "nfc sector off key 00112233AABB"));
    ASSERT_TRUE(emulator_->Command("groups 2 80" + std::string(62, '0'), "groups flag 2 80"));
    // Hex and decimal are both accepted, and 0xFFFFFFFF is read back by the library as -1.
    ASSERT_TRUE(emulator_->Command("work-modes 1 0x1f 3 0xFFFFFFFF 5 6 7 -8",
                                   "work modes 0x00000001 0x0000001F 0x00000003 0xFFFFFFFF"));
    // Numbered from 1, this changes only the third mode and leaves the others as they were.
    ASSERT_TRUE(emulator_->Command("work-mode 3 0x80", "work modes 0x00000001 0x0000001F 0x00000080"));
    ASSERT_TRUE(emulator_->Command("intervals 5 700", "intervals same 5 different 700"));

    char card[TARNWICK_TEXT_BUFFER];
    std::int32_t count = 0;
    ASSERT_EQ(ReadManagerCardEx(handle_, 1, &count, card), 0);
    EXPECT_EQ(FirstFourBytes(card), "DEADBEEF");
    EXPECT_EQ(count, 5);
    std::int32_t value = -1;
    ASSERT_EQ(ReadBasicSector(handle_, &value), 0);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(ReadEnterPriseID(handle_, &value), 0);
    EXPECT_EQ(value, 4242);
    EXPECT_EQ(NfcRead(handle_, value), "00112233AABB");
    EXPECT_EQ(value, 255);
    std::uint8_t enabled = 0;
    EXPECT_EQ(GroupsRead(handle_, enabled), "80" + std::string(62, '0'));
    EXPECT_EQ(enabled, 2);
    std::int32_t m[8] = {};
    ASSERT_EQ(ReadAllDeviceWorkMode(handle_, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7]), 0);
    EXPECT_EQ(std::vector<std::int32_t>(m, m + 8), (std::vector<std::int32_t>{1, 0x1F, 0x80, -1, 5, 6, 7, -8}));
    std::int32_t same = 0, other = 0;
    ASSERT_EQ(ReadCardTimeInterval_4G(handle_, &same, &other), 0);
    EXPECT_EQ(same, 5);
    EXPECT_EQ(other, 700);
}

// Slots typed on standard input: changed, added one past the last, never a
// thirteenth, and the table the library reads.
TEST_F(EmulatorSettings, TimeSlotsTypedOnStandardInputAreWhatTheLibraryReads) {
    ASSERT_TRUE(emulator_->Command("slots clear", "time slots 0"));
    // A slot may be added only at position count + 1, so slot 2 is refused while the table is
    // empty.
    ASSERT_TRUE(emulator_->Command("slot 2 1:00 2:00 0 0 0", "slot refused: the table has 0 slots"));
    // Adds slots 1 to 12 in turn; slot n begins at n:05, has amount 150 and limit n, so table[10]
    // gets limit 11.
    for (int n = 1; n <= MaxSpanTimeSlots; ++n)
        ASSERT_TRUE(emulator_->Command("slot " + std::to_string(n) + " " + std::to_string(n) + ":05 23:59 1 150 " +
                                           std::to_string(n),
                                       "time slots " + std::to_string(n)));
    ASSERT_TRUE(emulator_->Command("slot 13 1:00 2:00 0 0 0", "slot refused: a terminal keeps at most 12 time slots"));
    // "7:5" is read as 07:05. Replacing existing slot 12 is allowed, and the leading "; " matches
    // it as a later entry in the echoed table.
    ASSERT_TRUE(emulator_->Command("slot 12 7:5 8:00 -3 -1 0", "; 07:05-08:00 mode -3 amount -1 limit 0"));
    ASSERT_TRUE(emulator_->Command("slot-switches 1 2", "slot switches run-in-time-mode 1 allow-out-of-time 2"));
    // Hour 25 and a non-numeric mode draw the usage text. The table stays at 12 slots, as the
    // count check below shows.
    ASSERT_TRUE(emulator_->Command("slot 1 25:00 2:00 x 0 0", "usage: slot N BEGIN END"));

    TSpanTimeSlot table[MaxSpanTimeSlots] = {};
    std::int32_t count = 0;
    ASSERT_EQ(ReadSpanTimeofPrice(handle_, table, &count), 0);
    ASSERT_EQ(count, MaxSpanTimeSlots);
    EXPECT_EQ(table[0].BegHour, 1);
    EXPECT_EQ(table[0].FixedAmount, 150);
    EXPECT_EQ(table[10].LimitCount, 11);
    EXPECT_EQ(table[11].ConsumeMode, -3);
    EXPECT_EQ(table[11].FixedAmount, -1);
    EXPECT_EQ(table[11].BegHour, 7);
    EXPECT_EQ(table[11].BegMinute, 5);
    std::int32_t run = 0, allow = 0;
    ASSERT_EQ(GetConsumetimeParam(handle_, &run, &allow), 0);
    EXPECT_EQ(run, 1);
    EXPECT_EQ(allow, 2);

    // Taken before help and status, so only their output is searched.
    const std::size_t from = emulator_->Output().size();
    ASSERT_TRUE(emulator_->Command("help"));
    ASSERT_TRUE(emulator_->Command("status"));
    ExpectOutput(*emulator_, from, {"  slots [clear]", "  slot N BEGIN END", "  slot-switches", "time slots 12: 01:05-23:59",
                                    "slot switches run-in-time-mode 1"});
}

// The groups command takes any text, so the terminal can be made to send a
// malformed one; the library passes on what fits its caller's buffer and
// fails, writing nothing, for what does not.
TEST_F(EmulatorSettings, TextsFromTheTerminalReachTheCallerOnlyWhenTheyFit) {
    // The text is not hex, yet it reaches the caller unchanged because it fits the buffer.
    ASSERT_TRUE(emulator_->Command("groups on 12XY", "groups on 12XY"));
    std::uint8_t enabled = 0;
    EXPECT_EQ(GroupsRead(handle_, enabled), "12XY");
    EXPECT_EQ(enabled, 1);

    // A text exactly as long as the caller's buffer leaves no room for the terminating NUL. The
    // 'z' fill over 8 extra bytes shows the failed read wrote nothing, and `enabled` keeps 7.
    ASSERT_TRUE(emulator_->Command("groups on " + std::string(TARNWICK_SHORT_TEXT_BUFFER, 'F'), "groups on FFFF"));
    char groups[TARNWICK_SHORT_TEXT_BUFFER + 8];
    std::memset(groups, 'z', sizeof groups);
    char *p = groups;
    enabled = 7;
    EXPECT_NE(ReadPrivillege(handle_, &enabled, &p), 0);
    EXPECT_EQ(enabled, 7);
    EXPECT_TRUE(std::all_of(groups, groups + sizeof groups, [](char c) { return c == 'z'; }));

    // A 40-character key, which the test expects not to fit the caller's buffer; `sector` and the
    // 'z' fill must stay untouched.
    ASSERT_TRUE(emulator_->Command("nfc 3 " + std::string(40, 'A'), "nfc sector 3 key AAAA"));
    char key[TARNWICK_NFC_KEY_BUFFER + 8];
    std::memset(key, 'z', sizeof key);
    char *k = key;
    std::int32_t sector = -5;
    EXPECT_NE(GetNFCCodeKey(handle_, &sector, &k), 0);
    EXPECT_EQ(sector, -5);
    EXPECT_TRUE(std::all_of(key, key + sizeof key, [](char c) { return c == 'z'; }));
}

TEST_F(EmulatorSettings, SetCallsAreLoggedAndStatusAndHelpShowEverySetting) {
    ASSERT_EQ(SetEnterPriseID(handle_, 31337), 0);
    // Each library set call is logged by the emulator with its arguments.
    EXPECT_TRUE(emulator_->WaitForOutput("set-enterprise-id id=31337"));
    ASSERT_EQ(SetCardTimeInterval_4G(handle_, 3, 400), 0);
    EXPECT_TRUE(emulator_->WaitForOutput("set-swipe-intervals sameCard=3 otherCard=400"));
    // Taken after the log lines so the status search cannot match them.
    std::size_t from = emulator_->Output().size();
    ASSERT_TRUE(emulator_->Command("status"));
    ExpectOutput(*emulator_, from, {"enterprise ID 31337", "basic sector", "user password", "factory key", "nfc sector",
                                    "manager card", "privilege groups", "work modes 0x", "intervals same 3 different 400"});
    from = emulator_->Output().size();
    ASSERT_TRUE(emulator_->Command("help"));
    ExpectOutput(*emulator_, from, {"  manager-card", "  sector", "  user-password", "  factory-key", "  enterprise",
                                    "  nfc", "  groups", "  work-mode N", "  work-modes", "  intervals"});
}

} // namespace
