// The emulated terminal on its own: addressing, the answer to each kind of
// bad request, the clock kept as an offset from the host's, and which peers
// count as loopback.

#include "link/ole_time.h"
#include "server.h"
#include "terminal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace tarnwick::emulator {
namespace {

// Tests the emulated terminal by feeding it request frames built here and checking the answer
// frame and its `state()`. `Request` and `P` build the frames; the `TerminalTest` fixture gives
// each test a fresh `Terminal` made from a default `Identity`. Table-driven suites check the
// status given for each malformed request and the write-then-read round trip of each setting.
// Other tests cover re-addressing, the running clock, the log lines that setters emit, and the
// text helpers `IsHexText`, `HexBytes`, `HexText`, `ParseClock` and `FormatClock`.
link::Frame Request(std::uint16_t command, std::vector<std::uint8_t> payload = {}, std::uint32_t device = 24) {
    link::Frame f;
    f.type = link::FrameType::Request;
    f.sequence = 42;
    f.command = command;
    f.device = device;
    f.payload = std::move(payload);
    return f;
}

// Dereferences the result of `link::Encode` without checking it, so it must only be given values
// that encode. Invalid-value cases use it to get a well-formed payload whose content the terminal
// then refuses.
template <link::Payload T>
link::Bytes P(const T &value) {
    return *link::Encode(value);
}

// A time-slot table of `n` bytes, whatever the payload's bound.
link::Bytes SlotBytes(std::size_t n) {
    // The first two bytes hold `n` low byte first, then `n` filler bytes follow. For example, n =
    // 17 gives {17, 0} and then seventeen 0x11 bytes, 19 in all.
    link::Bytes out = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
    out.resize(2 + n, 0x11);
    return out;
}

class TerminalTest : public ::testing::Test {
protected:
    // Default `Identity{}`: every test expects this terminal to answer device number 24, which is
    // `Request`'s default.
    Terminal terminal{Identity{}};
};

TEST_F(TerminalTest, StaysSilentForOtherDeviceNumbersAndForAnswers) {
    // Device 25 gets no answer at all (an empty result), and neither does a frame whose type is
    // Response.
    EXPECT_FALSE(terminal.Handle(Request(link::kCmdCall, {}, 25), "test"));
    auto answer = Request(link::kCmdCall);
    answer.type = link::FrameType::Response;
    EXPECT_FALSE(terminal.Handle(answer, "test"));
    const auto r = terminal.Handle(Request(link::kCmdCall), "test");
    ASSERT_TRUE(r);
    // The answer flips the type to Response and echoes the request's sequence (42) and device
    // (24).
    EXPECT_EQ(r->type, link::FrameType::Response);
    EXPECT_EQ(r->sequence, 42);
    EXPECT_EQ(r->device, 24u);
    EXPECT_EQ(r->status, link::kStatusOk);
}

// One refused request: `name` becomes the gtest case name, so it must stay a valid identifier.
// `status` is the status the answer must carry.
struct BadRequest {
    const char *name;
    std::uint16_t command;
    std::vector<std::uint8_t> payload;
    std::uint16_t status;
};

// Makes gtest print just the case name rather than the raw bytes of the struct.
void PrintTo(const BadRequest &r, std::ostream *os) { *os << r.name; }

class TerminalBadRequest : public TerminalTest, public ::testing::WithParamInterface<BadRequest> {};

// A refused request must come back with an empty payload and leave every part of the state at its
// default. That default has device 24, a zero clock offset and default-constructed settings.
TEST_P(TerminalBadRequest, AnswersWithTheMatchingStatusAndKeepsItsState) {
    const auto &p = GetParam();
    const auto r = terminal.Handle(Request(p.command, p.payload), "test");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, p.status);
    EXPECT_TRUE(r->payload.empty());
    EXPECT_EQ(terminal.state().identity.deviceNumber, 24u);
    EXPECT_EQ(terminal.state().clock.OffsetMs(), 0);
    EXPECT_EQ(terminal.state().security, CardSecurity{});
    EXPECT_EQ(terminal.state().privileges, PrivilegeSettings{});
    EXPECT_EQ(terminal.state().swipe, SwipeSettings{});
    EXPECT_EQ(terminal.state().timeSlots, TimeSlotSettings{});
}

// BadPayload marks a payload of the wrong shape: extra bytes on a read, too few or too many bytes,
// or a length prefix past the end. InvalidValue marks a well-formed payload whose value is out of
// range. Examples are February 30, device id 0 or 0x80000000, 34 hex digits (17 bytes) where 32
// are accepted, sector 16 or -1 where 255 is accepted, and group strings of 62 or 65 digits where
// 64 are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalBadRequest,
    ::testing::Values(
        BadRequest{"UnknownCommand", 0x7F7F, {}, link::kStatusUnknownCommand},
        BadRequest{"ReadClockWithPayload", link::kCmdReadClock, {1}, link::kStatusBadPayload},
        BadRequest{"SetClockShort", link::kCmdSetClock, {0xE8, 0x07, 3}, link::kStatusBadPayload},
        BadRequest{"SetClockFeb30", link::kCmdSetClock, link::EncodeClock({2024, 2, 30, 0, 0, 0, 0}),
                   link::kStatusInvalidValue},
        BadRequest{"SetDeviceIdZero", link::kCmdSetDeviceId, link::EncodeU32(0), link::kStatusInvalidValue},
        BadRequest{"SetDeviceIdNegative", link::kCmdSetDeviceId, link::EncodeU32(0x80000000u),
                   link::kStatusInvalidValue},
        BadRequest{"SetDeviceIdShort", link::kCmdSetDeviceId, {5, 0}, link::kStatusBadPayload},
        BadRequest{"ReadModelWithPayload", link::kCmdReadModel, {0, 0, 0, 0}, link::kStatusBadPayload},
        BadRequest{"ReadManagerCardWithPayload", link::kCmdReadManagerCard, {1, 0, 0, 0}, link::kStatusBadPayload},
        BadRequest{"ManagerCardShort", link::kCmdSetManagerCard, {1, 0, 0}, link::kStatusBadPayload},
        BadRequest{"ManagerCardOddDigits", link::kCmdSetManagerCard, P(link::ManagerCardText{1, 0, "12A"}),
                   link::kStatusInvalidValue},
        BadRequest{"ManagerCardNotHex", link::kCmdSetManagerCard, P(link::ManagerCardText{1, 0, "12G4"}),
                   link::kStatusInvalidValue},
        BadRequest{"ManagerCardWithBlank", link::kCmdSetManagerCard, P(link::ManagerCardText{1, 0, " 12AB"}),
                   link::kStatusInvalidValue},
        BadRequest{"ManagerCardEmpty", link::kCmdSetManagerCard, P(link::ManagerCardText{1, 0, ""}),
                   link::kStatusInvalidValue},
        BadRequest{"ManagerCardOf17Bytes", link::kCmdSetManagerCard,
                   P(link::ManagerCardText{1, 0, std::string(34, 'A')}), link::kStatusInvalidValue},
        BadRequest{"BasicSector16", link::kCmdSetBasicSector, P(link::BasicSector{16}), link::kStatusInvalidValue},
        BadRequest{"BasicSectorShort", link::kCmdSetBasicSector, {1, 0}, link::kStatusBadPayload},
        BadRequest{"PasswordWithZeroInside", link::kCmdSetUserPassword,
                   P(link::UserPassword{std::string("ab\0cd", 5)}), link::kStatusInvalidValue},
        BadRequest{"PasswordLengthBeyondPayload", link::kCmdSetUserPassword, {5, 0, 'a'}, link::kStatusBadPayload},
        BadRequest{"FactoryKeyWithoutKind", link::kCmdSetFactoryKey, P(link::UserPassword{"FFFF"}),
                   link::kStatusBadPayload},
        BadRequest{"EnterpriseIdLong", link::kCmdSetEnterpriseId, {1, 0, 0, 0, 0}, link::kStatusBadPayload},
        BadRequest{"NfcSectorMinusOne", link::kCmdSetNfcKey, P(link::NfcKey{-1, "5E71C0D9B346"}),
                   link::kStatusInvalidValue},
        BadRequest{"NfcSector16", link::kCmdSetNfcKey, P(link::NfcKey{16, "5E71C0D9B346"}), link::kStatusInvalidValue},
        BadRequest{"NfcKey11Digits", link::kCmdSetNfcKey, P(link::NfcKey{3, "5E71C0D9B34"}), link::kStatusInvalidValue},
        BadRequest{"NfcKey13Digits", link::kCmdSetNfcKey, P(link::NfcKey{3, "5E71C0D9B3461"}),
                   link::kStatusInvalidValue},
        BadRequest{"NfcKeyNotHex", link::kCmdSetNfcKey, P(link::NfcKey{3, "5E71C0D9B34G"}), link::kStatusInvalidValue},
        BadRequest{"GroupsOf62Digits", link::kCmdSetGroups, P(link::PrivilegeGroups{1, std::string(62, 'F')}),
                   link::kStatusInvalidValue},
        BadRequest{"GroupsOf65Digits", link::kCmdSetGroups, P(link::PrivilegeGroups{1, std::string(65, 'F')}),
                   link::kStatusInvalidValue},
        BadRequest{"GroupsNotHex", link::kCmdSetGroups, P(link::PrivilegeGroups{1, "X" + std::string(63, 'F')}),
                   link::kStatusInvalidValue},
        BadRequest{"ReadGroupsWithPayload", link::kCmdReadGroups, {0}, link::kStatusBadPayload},
        BadRequest{"SevenWorkModes", link::kCmdSetWorkModes, link::Bytes(28, 1), link::kStatusBadPayload},
        BadRequest{"OneSwipeInterval", link::kCmdSetSwipeIntervals, {100, 0, 0, 0}, link::kStatusBadPayload},
        BadRequest{"ThirteenTimeSlots", link::kCmdSetTimeSlots, SlotBytes(13 * 16),
                   link::kStatusInvalidValue},
        BadRequest{"PartOfATimeSlot", link::kCmdSetTimeSlots, SlotBytes(17),
                   link::kStatusInvalidValue},
        BadRequest{"TimeSlotsLengthBeyondPayload", link::kCmdSetTimeSlots, {32, 0, 1, 2}, link::kStatusBadPayload},
        BadRequest{"ReadTimeSlotsWithPayload", link::kCmdReadTimeSlots, {0, 0}, link::kStatusBadPayload},
        BadRequest{"OneSlotSwitch", link::kCmdSetSlotSwitches, {1, 0, 0, 0}, link::kStatusBadPayload}),
    [](const auto &info) { return std::string(info.param.name); });

// Re-addressing takes effect only after the answer has been sent.
TEST_F(TerminalTest, NewDeviceNumberTakesEffectForTheNextRequest) {
    const auto r = terminal.Handle(Request(link::kCmdSetDeviceId, link::EncodeU32(31)), "test");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, link::kStatusOk);
    EXPECT_EQ(r->device, 24u);  // answered under the number it was asked by
    // The old number 24 now gets no answer, and only 31 does.
    EXPECT_FALSE(terminal.Handle(Request(link::kCmdCall, {}, 24), "test"));
    EXPECT_TRUE(terminal.Handle(Request(link::kCmdCall, {}, 31), "test"));
}

// The clock is kept as an offset from the host time, so a read right after a set must be at or
// after the set time and less than 2000 ms later.
TEST_F(TerminalTest, ClockKeepsRunningFromTheTimeItWasSetTo) {
    const link::ClockFields set{2024, 3, 7, 9, 5, 3, 0};
    ASSERT_EQ(terminal.Handle(Request(link::kCmdSetClock, link::EncodeClock(set)), "test")->status,
              link::kStatusOk);
    const auto r = terminal.Handle(Request(link::kCmdReadClock), "test");
    ASSERT_TRUE(r);
    const auto read = link::DecodeClock(r->payload);
    ASSERT_TRUE(read);
    // Both sides are turned into milliseconds before subtracting. This way a carry across a second
    // or minute boundary does not break the comparison.
    const auto diff = link::MillisFromClock(*read) - link::MillisFromClock(set);
    EXPECT_GE(diff, 0);
    EXPECT_LT(diff, 2000);
}

TEST_F(TerminalTest, ReportsItsIdentity) {
    Identity id;
    id.model = 21;
    id.firmware = 2.25;
    id.readerType = 3;
    id.phonePay = 0;
    id.cardFormat = 9;
    Terminal t(id);
    const auto r = t.Handle(Request(link::kCmdReadModel), "test");
    ASSERT_TRUE(r);
    // The five `Identity` fields come back in the order model, firmware, reader type, phone pay
    // and card format.
    EXPECT_EQ(link::DecodeModelInfo(r->payload), (link::ModelInfo{21, 2.25, 3, 0, 9}));
}

// A value written through the link is what the link reads back.
struct SettingCase {
    const char *name;
    std::uint16_t setCommand;
    // `written` and `read` can differ: for the manager card, the text "12ab007F" goes in and the
    // four bytes 0x12 0xAB 0x00 0x7F come out.
    link::Bytes written;
    std::uint16_t readCommand;
    link::Bytes read;
};

void PrintTo(const SettingCase &c, std::ostream *os) { *os << c.name; }

class TerminalSetting : public TerminalTest, public ::testing::WithParamInterface<SettingCase> {};

// A set must answer Ok with an empty payload, and the matching read, sent with no payload, must
// return exactly `read`.
TEST_P(TerminalSetting, ReadsBackWhatWasWritten) {
    const auto &p = GetParam();
    const auto set = terminal.Handle(Request(p.setCommand, p.written), "test");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, link::kStatusOk);
    EXPECT_TRUE(set->payload.empty());
    const auto read = terminal.Handle(Request(p.readCommand), "test");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, link::kStatusOk);
    EXPECT_EQ(read->payload, p.read);
}

// These cases sit on the edges that the refusal table rejects just past. They include 16 card
// bytes (32 digits), INT32_MIN, NFC sector 255 and 12 slots of 12*16 bytes. An empty table is also
// accepted. Lower-case key digits are stored as given, but manager-card text is stored as bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalSetting,
    ::testing::Values(
        SettingCase{"ManagerCardAsBytes", link::kCmdSetManagerCard, P(link::ManagerCardText{1, 0, "12ab007F"}),
                    link::kCmdReadManagerCard, P(link::ManagerCard{{0x12, 0xAB, 0x00, 0x7F}})},
        SettingCase{"ManagerCardOf16Bytes", link::kCmdSetManagerCard,
                    P(link::ManagerCardText{1, 0, std::string(32, 'f')}), link::kCmdReadManagerCard,
                    P(link::ManagerCard{link::Bytes(16, 0xFF)})},
        SettingCase{"BasicSectorZero", link::kCmdSetBasicSector, P(link::BasicSector{0}), link::kCmdReadBasicSector,
                    P(link::BasicSector{0})},
        SettingCase{"EnterpriseIdLowest", link::kCmdSetEnterpriseId, P(link::EnterpriseId{INT32_MIN}),
                    link::kCmdReadEnterpriseId, P(link::EnterpriseId{INT32_MIN})},
        SettingCase{"NfcOff", link::kCmdSetNfcKey, P(link::NfcKey{255, "ABCDEF012345"}), link::kCmdReadNfcKey,
                    P(link::NfcKey{255, "ABCDEF012345"})},
        SettingCase{"NfcLowerCaseKeptAsGiven", link::kCmdSetNfcKey, P(link::NfcKey{0, "abcdef012345"}),
                    link::kCmdReadNfcKey, P(link::NfcKey{0, "abcdef012345"})},
        SettingCase{"GroupsWithOddFlag", link::kCmdSetGroups, P(link::PrivilegeGroups{2, "FF" + std::string(62, '0')}),
                    link::kCmdReadGroups, P(link::PrivilegeGroups{2, "FF" + std::string(62, '0')})},
        SettingCase{"WorkModes", link::kCmdSetWorkModes, P(link::WorkModes{{1, 0x1F, 3, 0xCF, 5, 6, -1, 0x06}}),
                    link::kCmdReadWorkModes, P(link::WorkModes{{1, 0x1F, 3, 0xCF, 5, 6, -1, 0x06}})},
        SettingCase{"SwipeIntervals", link::kCmdSetSwipeIntervals, P(link::SwipeIntervals{250, -150}),
                    link::kCmdReadSwipeIntervals, P(link::SwipeIntervals{250, -150})},
        SettingCase{"TwelveTimeSlots", link::kCmdSetTimeSlots, P(link::TimeSlotTable{link::Bytes(12 * 16, 0xA7)}),
                    link::kCmdReadTimeSlots, P(link::TimeSlotTable{link::Bytes(12 * 16, 0xA7)})},
        SettingCase{"NoTimeSlots", link::kCmdSetTimeSlots, P(link::TimeSlotTable{}), link::kCmdReadTimeSlots,
                    P(link::TimeSlotTable{})},
        SettingCase{"SlotSwitchesAsGiven", link::kCmdSetSlotSwitches, P(link::SlotSwitches{1, 7}),
                    link::kCmdReadSlotSwitches, P(link::SlotSwitches{1, 7})}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TerminalTest, StartsWithItsDefaultSettings) {
    // Sends each read with no payload and takes the answer's payload, dereferencing the result
    // with no check.
    const auto read = [this](std::uint16_t command) { return terminal.Handle(Request(command), "test")->payload; };
    EXPECT_EQ(read(link::kCmdReadManagerCard), P(link::ManagerCard{}));
    EXPECT_EQ(read(link::kCmdReadBasicSector), P(link::BasicSector{1}));
    EXPECT_EQ(read(link::kCmdReadEnterpriseId), P(link::EnterpriseId{0}));
    EXPECT_EQ(read(link::kCmdReadNfcKey), P(link::NfcKey{14, "5E71C0D9B346"}));
    // The default group string is 64 zero digits with flag 0.
    EXPECT_EQ(read(link::kCmdReadGroups), P(link::PrivilegeGroups{0, std::string(64, '0')}));
    EXPECT_EQ(read(link::kCmdReadSwipeIntervals), P(link::SwipeIntervals{0, 0}));
}

TEST_F(TerminalTest, KeepsWriteOnlyKeysAndLogsEverySetCall) {
    std::vector<std::string> log;
    // Every line passed to the callback is appended to `log`, so the test can compare the whole
    // sequence in order.
    terminal.SetLog([&log](const std::string &line) { log.push_back(line); }, false);
    const std::pair<std::uint16_t, link::Bytes> calls[] = {
        {link::kCmdSetUserPassword, P(link::UserPassword{"secret\n1"})},
        {link::kCmdSetFactoryKey, P(link::FactoryKey{0, "A1B2C3D4E5F6"})},
        {link::kCmdSetEnterpriseId, P(link::EnterpriseId{77})},
        {link::kCmdSetManagerCard, P(link::ManagerCardText{1, 0, "12AB007F"})},
    };
    // Each setter must succeed; its value is then checked through `state()` rather than read back
    // over the link.
    for (const auto &[command, payload] : calls)
        ASSERT_EQ(terminal.Handle(Request(command, payload), "test")->status, link::kStatusOk);
    EXPECT_EQ(terminal.state().security.userPassword.text, "secret\n1");
    EXPECT_EQ(terminal.state().security.factoryKey, (link::FactoryKey{0, "A1B2C3D4E5F6"}));
    EXPECT_EQ(terminal.state().security.managerCardKind, 1);
    // Control bytes in logged text are escaped: the newline in "secret\n1" appears as \x0A inside
    // the quotes. The manager card is logged in upper case with its kind and flags.
    const std::vector<std::string> expected = {
        "set-user-password text=\"secret\\x0A1\"", "set-factory-key kind=0 key=\"A1B2C3D4E5F6\"",
        "set-enterprise-id id=77", "manager card set to 12AB007F (kind 1, flags 0)"};
    EXPECT_EQ(log, expected);
}

TEST_F(TerminalTest, RefusesATableOfMoreThanTwelveSlotsAndSaysSo) {
    std::vector<std::string> log;
    terminal.SetLog([&log](const std::string &line) { log.push_back(line); }, false);
    // The second slot holds 99:99 and is still accepted and logged, so the setter does not check
    // clock ranges. Each slot logs as start-end, mode, amount and limit; for example {2, 0, 0, 8,
    // 30, 12, 45} becomes "08:30-12:45 mode 2 amount 0 limit 0".
    const std::vector<link::TimeSlot> two = {{2, 0, 0, 8, 30, 12, 45}, {1, 250, 3, 99, 99, 7, 5}};
    ASSERT_EQ(terminal.Handle(Request(link::kCmdSetTimeSlots, P(link::TableOf(two))), "test")->status, link::kStatusOk);
    EXPECT_EQ(terminal.state().timeSlots.slots, two);

    // A 13-slot table is refused, logged with its slot count, and the two stored slots stay as
    // they were.
    EXPECT_EQ(terminal.Handle(Request(link::kCmdSetTimeSlots, SlotBytes(13 * link::kTimeSlotSize)), "test")->status,
              link::kStatusInvalidValue);
    EXPECT_EQ(terminal.state().timeSlots.slots, two);
    const std::vector<std::string> expected = {
        "set-time-slots time slots 2: 08:30-12:45 mode 2 amount 0 limit 0; 99:99-07:05 mode 1 amount 250 limit 3",
        "set-time-slots refused: 13 slots, a terminal keeps at most 12"};
    EXPECT_EQ(log, expected);
}

TEST(HexText, DigitsAndBytes) {
    // With the last argument true, an odd digit count such as "12ab007" is refused; with false it
    // is accepted.
    EXPECT_TRUE(IsHexText("12ab007F", 2, 32, true));
    EXPECT_FALSE(IsHexText("12ab007", 2, 32, true));
    EXPECT_TRUE(IsHexText("12ab007", 2, 32, false));
    // Prefixes, signs, blanks, bad digits, a lone digit and the empty string are all refused.
    for (const char *bad : {"", "1", "12 4", "0x12", "1g", "-1"}) EXPECT_FALSE(IsHexText(bad, 2, 32, true)) << bad;
    EXPECT_EQ(HexBytes("12ab007F"), (link::Bytes{0x12, 0xAB, 0x00, 0x7F}));
    // HexText writes upper-case digits, two per byte, so it inverts HexBytes for even-length text.
    EXPECT_EQ(HexText({0x12, 0xAB, 0x00, 0x7F}), "12AB007F");
}

TEST(ClockText, ParsesOnlyRealDateTimes) {
    EXPECT_EQ(ParseClock("2024-03-07 09:05:03"), (link::ClockFields{2024, 3, 7, 9, 5, 3, 0}));
    // Milliseconds are optional after a dot; without them the field is 0.
    EXPECT_EQ(ParseClock("2024-03-07 09:05:03.250"), (link::ClockFields{2024, 3, 7, 9, 5, 3, 250}));
    // Impossible dates and hours, trailing characters and a five-digit year are all refused.
    for (const char *bad : {"", "2024-03-07", "2024-02-30 00:00:00", "2024-03-07 24:00:00", "2024-03-07 09:05:03x",
                            "20240-03-07 09:05:03"})
        EXPECT_FALSE(ParseClock(bad)) << bad;
    // The milliseconds are dropped: 999 ms does not round the seconds up.
    EXPECT_EQ(FormatClock({2024, 3, 7, 9, 5, 3, 999}), "2024-03-07 09:05:03");
}

} // namespace
} // namespace tarnwick::emulator
