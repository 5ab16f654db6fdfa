// The settings calls against a terminal played by the test on loopback: it
// answers reads with payloads of the wrong size or shape, with texts too long
// for the caller's buffer, and records what the library sends. Every failing
// call must leave its outputs as they were and write nothing past a buffer;
// missing pointers and texts must fail before anything is sent.

#include "emulator_process.h"
#include "played_terminal.h"
#include "wire_bytes.h"
#include "link/frame.h"
#include "link/protocol.h"

#include <tarnwick.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace tarnwick::link;
using tarnwick::testing::BytesBeforeAGuardPage;

// Status values returned by the settings calls: 0 for success and 6 for a bad argument.
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kBadArgument = 6;

using tarnwick::testing::Hex;
using tarnwick::testing::operator+;

// Encodes a payload with the link's own encoder, so expected bytes use the format the library
// uses. The result is dereferenced unchecked, so only values that encode may be passed.
template <Payload T>
Bytes P(const T &value) {
    return *Encode(value);
}

using SettingsAgainstFakeTerminal = tarnwick::testing::AgainstPlayedTerminal;

// ---------------------------------------------------------------------------
// Reads answered wrongly. A probe makes one read call with every output
// filled with a marker (and guard bytes after each buffer) and tells whether
// all of them, guards included, still hold the markers.

constexpr char kMark = '\xA5';

// status is the call's result; untouched is whether every output, guards included, still holds its
// marker.
struct ProbeResult {
    std::int32_t status;
    bool untouched;
};

using Probe = std::function<ProbeResult(std::int32_t handle)>;

// Fills a buffer of N bytes and 64 guard bytes after it with the marker. Untouched requires both
// to be intact and is used after failed calls. GuardIntact checks only the guard and is used after
// successful calls that legitimately fill the buffer.
template <std::size_t N>
struct Guarded {
    char buffer[N];
    char guard[64];
    Guarded() {
        std::memset(buffer, kMark, N);
        std::memset(guard, kMark, sizeof guard);
    }
    bool GuardIntact() const {
        for (const char c : guard)
            if (c != kMark) return false;
        return true;
    }
    bool Untouched() const {
        for (const char c : buffer)
            if (c != kMark) return false;
        return GuardIntact();
    }
};

// -7 and the marker bytes are the values a failed read must leave in place.
ProbeResult ManagerCardProbe(std::int32_t h) {
    Guarded<TARNWICK_TEXT_BUFFER> card;
    std::int32_t value = -7;
    const std::int32_t status = ReadManagerCardEx(h, 1, &value, card.buffer);
    return {status, card.Untouched() && value == -7};
}

ProbeResult BasicSectorProbe(std::int32_t h) {
    std::int32_t sector = -7;
    return {ReadBasicSector(h, &sector), sector == -7};
}

ProbeResult EnterpriseProbe(std::int32_t h) {
    std::int32_t id = -7;
    return {ReadEnterPriseID(h, &id), id == -7};
}

// The key is passed as a pointer to the caller's pointer. The probe also requires that pointer to
// still point at the same buffer.
ProbeResult NfcProbe(std::int32_t h) {
    Guarded<TARNWICK_NFC_KEY_BUFFER> key;
    char *p = key.buffer;
    std::int32_t sector = -7;
    const std::int32_t status = GetNFCCodeKey(h, &sector, &p);
    return {status, key.Untouched() && sector == -7 && p == key.buffer};
}

// 0xA5 serves as the marker for the single-byte enabled flag, just as -7 does for the integer
// outputs.
ProbeResult GroupsProbe(std::int32_t h) {
    Guarded<TARNWICK_SHORT_TEXT_BUFFER> groups;
    char *p = groups.buffer;
    std::uint8_t enabled = 0xA5;
    const std::int32_t status = ReadPrivillege(h, &enabled, &p);
    return {status, groups.Untouched() && enabled == 0xA5 && p == groups.buffer};
}

// All eight work-mode outputs start at -7, and a failure must leave every one of them unchanged.
ProbeResult WorkModesProbe(std::int32_t h) {
    std::int32_t m[8];
    std::fill(std::begin(m), std::end(m), -7);
    const std::int32_t status = ReadAllDeviceWorkMode(h, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7]);
    return {status, std::all_of(std::begin(m), std::end(m), [](std::int32_t v) { return v == -7; })};
}

ProbeResult IntervalsProbe(std::int32_t h) {
    std::int32_t same = -7, other = -7;
    return {ReadCardTimeInterval_4G(h, &same, &other), same == -7 && other == -7};
}

// The slot buffer of MaxSpanTimeSlots records, with guard bytes after it.
struct GuardedSlots {
    TSpanTimeSlot records[MaxSpanTimeSlots];
    char guard[64];
    GuardedSlots() {
        std::memset(records, kMark, sizeof records);
        std::memset(guard, kMark, sizeof guard);
    }
    bool GuardIntact() const {
        return std::all_of(std::begin(guard), std::end(guard), [](char c) { return c == kMark; });
    }
    bool Untouched() const {
        const auto *bytes = reinterpret_cast<const char *>(records);
        return std::all_of(bytes, bytes + sizeof records, [](char c) { return c == kMark; }) && GuardIntact();
    }
};

// A failed read reports no slots: its count is 0.
ProbeResult TimeSlotsProbe(std::int32_t h) {
    GuardedSlots table;
    std::int32_t count = -7;
    const std::int32_t status = ReadSpanTimeofPrice(h, table.records, &count);
    return {status, table.Untouched() && count == (status == kOk ? 2 : 0)};
}

ProbeResult SlotSwitchesProbe(std::int32_t h) {
    std::int32_t run = -7, allow = -7;
    return {GetConsumetimeParam(h, &run, &allow), run == -7 && allow == -7};
}

// Makes a slot {mode, mode * 100, 3, hour, 30, 23, 59}. It fills ConsumeMode, FixedAmount,
// LimitCount, BegHour, BegMinute, EndHour and EndMinute in that order.
TimeSlot Slot(std::int32_t mode, std::uint8_t hour) { return TimeSlot{mode, mode * 100, 3, hour, 30, 23, 59}; }

// probe makes the call; good must succeed; wrong adds answers that have a valid size but bad
// content, on top of the size variants built in the test.
struct BadAnswerCase {
    const char *name;
    Probe probe;
    Bytes good;                // a well-formed answer for this call
    std::vector<Bytes> wrong;  // answers of the right size but wrong content
};

void PrintTo(const BadAnswerCase &c, std::ostream *os) { *os << c.name; }

class BadAnswer : public SettingsAgainstFakeTerminal, public ::testing::WithParamInterface<BadAnswerCase> {};

// Every case gets four size variants of its good answer: empty, one byte short, one byte long, and
// repeated twice.
TEST_P(BadAnswer, FailsAndLeavesEveryOutputAsItWas) {
    const auto &c = GetParam();
    std::vector<std::pair<std::string, Bytes>> answers = {
        {"empty", {}},
        {"one byte short", Bytes(c.good.begin(), c.good.end() - 1)},
        {"one byte long", c.good + std::string(1, '\0')},
        {"twice", c.good + std::string(c.good.begin(), c.good.end())},
    };
    // The case's own malformed answers are appended after the size variants and labelled by their
    // index.
    for (std::size_t i = 0; i < c.wrong.size(); ++i) answers.emplace_back("wrong #" + std::to_string(i), c.wrong[i]);
    for (const auto &[what, payload] : answers) {
        peer.Answer(payload);
        const ProbeResult r = c.probe(handle);
        EXPECT_NE(r.status, kOk) << what;
        EXPECT_TRUE(r.untouched) << what;
    }
    // A refusal by the terminal: the same.
    peer.Answer(c.good, kStatusBusy);
    const ProbeResult refused = c.probe(handle);
    EXPECT_NE(refused.status, kOk);
    EXPECT_TRUE(refused.untouched);
    // And the good answer goes through on the same link.
    peer.Answer(c.good);
    EXPECT_EQ(c.probe(handle).status, kOk);
}

// Cases with an empty wrong list rely on the size variants alone. For the NFC key, the extra
// answers include sector 99, a key that fills the whole buffer with no room for a terminator, a
// 40-character key, and a key with an embedded NUL. The group text answers cover a text as long as
// the buffer, a text of kGroupsTextMax, and a text with an embedded NUL.
INSTANTIATE_TEST_SUITE_P(
    Calls, BadAnswer,
    ::testing::Values(
        BadAnswerCase{"ReadManagerCardEx",
                      ManagerCardProbe,
                      P(ManagerCard{{0x12, 0xAB, 0x00, 0x7F}}),
                      {Hex("1100") + std::string(17, 'x'), Hex("0500") + "ab"}},
        BadAnswerCase{"ReadBasicSector", BasicSectorProbe, P(BasicSector{3}), {Hex("10000000"), Hex("FFFFFFFF")}},
        BadAnswerCase{"ReadEnterPriseID", EnterpriseProbe, P(EnterpriseId{5}), {}},
        BadAnswerCase{"GetNFCCodeKey",
                      NfcProbe,
                      P(NfcKey{14, "5E71C0D9B346"}),
                      {P(NfcKey{99, "5E71C0D9B346"}), P(NfcKey{3, std::string(TARNWICK_NFC_KEY_BUFFER, 'A')}),
                       P(NfcKey{3, std::string(40, 'A')}), P(NfcKey{3, std::string("5E71\0C0D9B346", 13)}),
                       Hex("0E000000 FFFF") + "5E71C0D9B346"}},
        BadAnswerCase{"ReadPrivillege",
                      GroupsProbe,
                      P(PrivilegeGroups{1, std::string(64, 'F')}),
                      {P(PrivilegeGroups{1, std::string(TARNWICK_SHORT_TEXT_BUFFER, 'F')}),
                       P(PrivilegeGroups{1, std::string(kGroupsTextMax, 'F')}),
                       P(PrivilegeGroups{1, std::string("FF\0FF", 5)})}},
        BadAnswerCase{"ReadAllDeviceWorkMode", WorkModesProbe, P(WorkModes{{1, 2, 3, 4, 5, 6, 7, 8}}), {}},
        BadAnswerCase{"ReadCardTimeInterval_4G", IntervalsProbe, P(SwipeIntervals{10, 200}), {}},
        // A table claims its slots by its length: 13 or 200 slots cannot
        // reach a caller's buffer of 12, nor can a part of a slot.
        BadAnswerCase{"ReadSpanTimeofPrice",
                      TimeSlotsProbe,
                      P(TableOf({Slot(1, 8), Slot(2, 12)})),
                      {Hex("D000") + std::string(13 * kTimeSlotSize, 'x'), Hex("800C") + std::string(200 * kTimeSlotSize, 'x'),
                       Hex("1100") + std::string(17, 'x'), Hex("2000") + std::string(16, 'x')}},
        BadAnswerCase{"GetConsumetimeParam", SlotSwitchesProbe, P(SlotSwitches{1, 0}), {}}),
    [](const auto &info) { return std::string(info.param.name); });

// The longest texts that fit: the buffer is filled to its last byte with the
// terminator and nothing after it is touched.
TEST_F(SettingsAgainstFakeTerminal, TextsThatJustFitFillTheBufferAndNoMore) {
    // A key one byte shorter than the buffer fits with its terminator. Sector 255 must come back
    // unchanged.
    const std::string key(TARNWICK_NFC_KEY_BUFFER - 1, 'B');
    peer.Answer(P(NfcKey{255, key}));
    Guarded<TARNWICK_NFC_KEY_BUFFER> keyBuf;
    char *p = keyBuf.buffer;
    std::int32_t sector = -7;
    ASSERT_EQ(GetNFCCodeKey(handle, &sector, &p), kOk);
    EXPECT_EQ(sector, 255);
    EXPECT_EQ(std::string(keyBuf.buffer), key);
    EXPECT_TRUE(keyBuf.GuardIntact());

    // The group text follows the same rule: buffer size minus one characters plus the terminator,
    // with the guard left intact.
    const std::string groups(TARNWICK_SHORT_TEXT_BUFFER - 1, 'e');
    peer.Answer(P(PrivilegeGroups{2, groups}));
    Guarded<TARNWICK_SHORT_TEXT_BUFFER> groupBuf;
    char *g = groupBuf.buffer;
    std::uint8_t enabled = 0;
    ASSERT_EQ(ReadPrivillege(handle, &enabled, &g), kOk);
    EXPECT_EQ(enabled, 2);
    EXPECT_EQ(std::string(groupBuf.buffer), groups);
    EXPECT_TRUE(groupBuf.GuardIntact());

    // The manager card fills its 1024 bytes: the card, then zeros.
    peer.Answer(P(ManagerCard{Bytes(kManagerCardMaxBytes, 0xEE)}));
    // count reports the card's byte length. The bytes after the card, up to TARNWICK_TEXT_BUFFER,
    // must be zero, and the guard must be intact.
    Guarded<TARNWICK_TEXT_BUFFER> card;
    std::int32_t count = 0;
    ASSERT_EQ(ReadManagerCardEx(handle, 1, &count, card.buffer), kOk);
    EXPECT_EQ(count, static_cast<std::int32_t>(kManagerCardMaxBytes));
    EXPECT_EQ(Bytes(card.buffer, card.buffer + kManagerCardMaxBytes), Bytes(kManagerCardMaxBytes, 0xEE));
    EXPECT_TRUE(std::all_of(card.buffer + kManagerCardMaxBytes, card.buffer + TARNWICK_TEXT_BUFFER,
                            [](char c) { return c == 0; }));
    EXPECT_TRUE(card.GuardIntact());
}

// The terminal may send any group text that fits: the caller gets it as sent.
TEST_F(SettingsAgainstFakeTerminal, AGroupTextThatIsNoGroupSetReachesTheCallerAsSent) {
    // The texts are the empty text, a short one, and 64 characters that do not look like a group
    // set. Each must reach the caller unchanged.
    for (const std::string &text : std::vector<std::string>{"", "12", "zz" + std::string(62, '0')}) {
        peer.Answer(P(PrivilegeGroups{1, text}));
        char buffer[TARNWICK_SHORT_TEXT_BUFFER];
        std::memset(buffer, kMark, sizeof buffer);
        char *p = buffer;
        std::uint8_t enabled = 0;
        ASSERT_EQ(ReadPrivillege(handle, &enabled, &p), kOk) << text;
        EXPECT_EQ(std::string(buffer), text);
    }
}

// A write expects an empty answer. One extra payload byte makes it fail, and the empty answer
// succeeds.
TEST_F(SettingsAgainstFakeTerminal, AWriteAnsweredWithAPayloadFails) {
    peer.Answer({1});
    EXPECT_NE(SetEnterPriseID(handle, 5), kOk);
    peer.Answer({});
    EXPECT_EQ(SetEnterPriseID(handle, 5), kOk);
}

// ---------------------------------------------------------------------------
// What the library sends, and what it refuses to send.

TEST_F(SettingsAgainstFakeTerminal, WritesSendTheirArgumentsAsDescribed) {
    // The single empty answer stays in place and serves all seven writes that follow.
    peer.Answer({});
    // The 128 passed as the length is not part of the request. The text ends at its terminator,
    // giving ManagerCardText{1, 0, "12AB007F"}.
    ASSERT_EQ(SetManagerCardEx(handle, 1, 128, "12AB007F", 0), kOk);
    ASSERT_EQ(SetUserKey(handle, "pw"), kOk);
    ASSERT_EQ(SetUserPasswordNew(handle, 0, "FFFFFFFFFFFF"), kOk);
    // Negative sectors and modes, such as -1 here and -8 below, are sent unchanged.
    ASSERT_EQ(SetNFCCodeKey(handle, -1, "5E71C0D9B346"), kOk);
    ASSERT_EQ(SetPrivillege(handle, 1, "80"), kOk);
    ASSERT_EQ(SetAllDeviceWorkMode(handle, 1, 2, 3, 4, 5, 6, 7, -8), kOk);
    ASSERT_EQ(SetCardTimeInterval_4G(handle, 250, 200), kOk);
    const auto sent = peer.Requests();
    const std::vector<std::pair<std::uint16_t, Bytes>> expected = {
        {kCmdSetManagerCard, P(ManagerCardText{1, 0, "12AB007F"})},
        {kCmdSetUserPassword, P(UserPassword{"pw"})},
        {kCmdSetFactoryKey, P(FactoryKey{0, "FFFFFFFFFFFF"})},
        {kCmdSetNfcKey, P(NfcKey{-1, "5E71C0D9B346"})},
        {kCmdSetGroups, P(PrivilegeGroups{1, "80"})},
        {kCmdSetWorkModes, P(WorkModes{{1, 2, 3, 4, 5, 6, 7, -8}})},
        {kCmdSetSwipeIntervals, P(SwipeIntervals{250, 200})},
    };
    ASSERT_EQ(sent.size(), expected.size());
    // Requests must arrive in call order, each with the expected command code and exactly the
    // expected payload bytes.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].command, expected[i].first) << i;
        EXPECT_EQ(sent[i].payload, expected[i].second) << CommandName(expected[i].first);
    }
}

// The card text is read up to its terminator and never past `length`
// bytes, whatever `length` says: the text sits at the very end of a page
// followed by a page that may not be touched.
TEST_F(SettingsAgainstFakeTerminal, ManagerCardTextIsReadNoFurtherThanItsEndOrItsLength) {
    // Provides 8 usable bytes that end exactly where a page that may not be touched begins.
    const BytesBeforeAGuardPage bytes(8);
    char *const end = bytes.begin() + 8;
    peer.Answer({});

    // "12AB" plus its terminator fills the last 5 bytes. The terminator ends the text well before
    // the announced 128.
    std::memcpy(end - 5, "12AB", 5);  // with its terminator, 128 announced
    EXPECT_EQ(SetManagerCardEx(handle, 1, 128, end - 5, 0), kOk);
    std::memcpy(end - 8, "12AB007F", 8);  // no terminator: the length ends it
    // The last 8 bytes hold text with no terminator, so a length of 8 is what stops the read at
    // the page boundary.
    EXPECT_EQ(SetManagerCardEx(handle, 1, 8, end - 8, 0), kOk);
    // A length of 4 cuts the same bytes down to "12AB".
    EXPECT_EQ(SetManagerCardEx(handle, 1, 4, end - 8, 0), kOk);

    const auto sent = peer.Requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Decode<ManagerCardText>(sent[0].payload), (ManagerCardText{1, 0, "12AB"}));
    EXPECT_EQ(Decode<ManagerCardText>(sent[1].payload), (ManagerCardText{1, 0, "12AB007F"}));
    EXPECT_EQ(Decode<ManagerCardText>(sent[2].payload), (ManagerCardText{1, 0, "12AB"}));
}

struct RefusedCall {
    const char *name;
    std::function<std::int32_t(std::int32_t handle)> call;
};

void PrintTo(const RefusedCall &c, std::ostream *os) { *os << c.name; }

class RefusedBeforeSending : public SettingsAgainstFakeTerminal, public ::testing::WithParamInterface<RefusedCall> {};

TEST_P(RefusedBeforeSending, FailsWithBadArgumentAndSendsNothing) {
    // An answer is ready, so anything that was sent would get a reply. The empty request list
    // shows the refusal happened before sending.
    peer.Answer({});
    EXPECT_EQ(GetParam().call(handle), kBadArgument);
    EXPECT_TRUE(peer.Requests().empty());
}

// Globals the refused calls point at. g_buffer points at real storage and g_null is a null buffer
// behind a valid char**, so each kind of missing pointer can be tried separately.
std::int32_t g_int = 0;
std::uint8_t g_byte = 0;
char g_text[TARNWICK_TEXT_BUFFER];
char *g_buffer = g_text;
char *g_null = nullptr;
// One character over the group text limit.
const std::string g_long(kGroupsTextMax + 1, 'F');

INSTANTIATE_TEST_SUITE_P(
    Calls, RefusedBeforeSending,
    ::testing::Values(
        RefusedCall{"ManagerCardNull", [](std::int32_t h) { return SetManagerCardEx(h, 1, 128, nullptr, 0); }},
        RefusedCall{"ManagerCardLengthZero", [](std::int32_t h) { return SetManagerCardEx(h, 1, 0, "12AB", 0); }},
        RefusedCall{"ManagerCardLengthNegative", [](std::int32_t h) { return SetManagerCardEx(h, 1, -1, "12AB", 0); }},
        RefusedCall{"ManagerCardTooLongForTheLink",
                    [](std::int32_t h) {
                        // The announced length of 100000 exceeds the text, so the refusal must
                        // come from the text being one past kManagerCardTextMax.
                        const std::string card(kManagerCardTextMax + 1, 'A');
                        return SetManagerCardEx(h, 1, 100000, card.c_str(), 0);
                    }},
        RefusedCall{"ReadManagerCardNullBuffer", [](std::int32_t h) { return ReadManagerCardEx(h, 1, &g_int, nullptr); }},
        RefusedCall{"ReadBasicSectorNull", [](std::int32_t h) { return ReadBasicSector(h, nullptr); }},
        RefusedCall{"UserKeyNull", [](std::int32_t h) { return SetUserKey(h, nullptr); }},
        RefusedCall{"UserKeyTooLong",
                    [](std::int32_t h) { return SetUserKey(h, std::string(kKeyTextMax + 1, 'k').c_str()); }},
        RefusedCall{"FactoryKeyNull", [](std::int32_t h) { return SetUserPasswordNew(h, 0, nullptr); }},
        RefusedCall{"ReadEnterpriseNull", [](std::int32_t h) { return ReadEnterPriseID(h, nullptr); }},
        RefusedCall{"NfcSectorNull", [](std::int32_t h) { return GetNFCCodeKey(h, nullptr, &g_buffer); }},
        RefusedCall{"NfcKeyPointerNull", [](std::int32_t h) { return GetNFCCodeKey(h, &g_int, nullptr); }},
        RefusedCall{"NfcKeyBufferNull", [](std::int32_t h) { return GetNFCCodeKey(h, &g_int, &g_null); }},
        RefusedCall{"SetNfcKeyNull", [](std::int32_t h) { return SetNFCCodeKey(h, 14, nullptr); }},
        RefusedCall{"GroupsFlagNull", [](std::int32_t h) { return ReadPrivillege(h, nullptr, &g_buffer); }},
        RefusedCall{"GroupsPointerNull", [](std::int32_t h) { return ReadPrivillege(h, &g_byte, nullptr); }},
        RefusedCall{"GroupsBufferNull", [](std::int32_t h) { return ReadPrivillege(h, &g_byte, &g_null); }},
        RefusedCall{"SetGroupsNull", [](std::int32_t h) { return SetPrivillege(h, 1, nullptr); }},
        RefusedCall{"SetGroupsTooLong", [](std::int32_t h) { return SetPrivillege(h, 1, g_long.c_str()); }},
        RefusedCall{"WorkModeNull",
                    [](std::int32_t h) {
                        // Only the seventh of the eight output pointers is null.
                        std::int32_t m[8];
                        return ReadAllDeviceWorkMode(h, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], nullptr, &m[7]);
                    }},
        RefusedCall{"IntervalNull", [](std::int32_t h) { return ReadCardTimeInterval_4G(h, &g_int, nullptr); }},
        RefusedCall{"ThirteenSlots",
                    [](std::int32_t h) {
                        // One slot more than MaxSpanTimeSlots must be refused even though the
                        // table holds that many records.
                        TSpanTimeSlot table[MaxSpanTimeSlots + 1] = {};
                        return SetSpanTimeofPrice(h, table, MaxSpanTimeSlots + 1);
                    }},
        RefusedCall{"NegativeSlotCount",
                    [](std::int32_t h) {
                        TSpanTimeSlot table[1] = {};
                        return SetSpanTimeofPrice(h, table, -1);
                    }},
        RefusedCall{"SlotsNull", [](std::int32_t h) { return SetSpanTimeofPrice(h, nullptr, 1); }},
        RefusedCall{"ReadSlotsNull", [](std::int32_t h) { return ReadSpanTimeofPrice(h, nullptr, &g_int); }},
        RefusedCall{"ReadSlotCountNull",
                    [](std::int32_t h) {
                        TSpanTimeSlot table[MaxSpanTimeSlots];
                        return ReadSpanTimeofPrice(h, table, nullptr);
                    }},
        RefusedCall{"SlotSwitchNull", [](std::int32_t h) { return GetConsumetimeParam(h, &g_int, nullptr); }}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The time-slot table.

// The slots are read from the caller's records and no further: twelve
// records at the very end of a page followed by one that may not be
// touched. No slot at all sends the empty table.
TEST_F(SettingsAgainstFakeTerminal, SlotsAreSentAsTheCallerHasThemAndNoRecordMore) {
    // The twelve records end exactly at a page that may not be touched, so reading one record too
    // many would fault.
    const BytesBeforeAGuardPage bytes(MaxSpanTimeSlots * sizeof(TSpanTimeSlot));
    auto *records = reinterpret_cast<TSpanTimeSlot *>(bytes.begin());
    std::vector<TimeSlot> expected;
    for (int i = 0; i < MaxSpanTimeSlots; ++i) {
        // The values include a mode of -1, an hour of 220 and an end hour of 255. The expected
        // table shows they are sent unchanged.
        records[i] = TSpanTimeSlot{i - 1, i * 250, i, static_cast<std::uint8_t>(i * 20), 59, 255, 0};
        expected.push_back(TimeSlot{i - 1, i * 250, i, static_cast<std::uint8_t>(i * 20), 59, 255, 0});
    }
    peer.Answer({});
    EXPECT_EQ(SetSpanTimeofPrice(handle, records, MaxSpanTimeSlots), kOk);
    // Three records starting at index 9 are the last three before the guarded page.
    EXPECT_EQ(SetSpanTimeofPrice(handle, records + 9, 3), kOk);
    // A null table with a count of 0 is accepted and sends the empty table: just the two-byte
    // header.
    EXPECT_EQ(SetSpanTimeofPrice(handle, nullptr, 0), kOk);
    EXPECT_EQ(SetConsumetimeParam(handle, 1, 0), kOk);

    const auto sent = peer.Requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].command, kCmdSetTimeSlots);
    EXPECT_EQ(sent[0].payload, P(TableOf(expected)));
    // A two-byte header followed by the slots, each sized as one TSpanTimeSlot.
    EXPECT_EQ(sent[0].payload.size(), 2 + MaxSpanTimeSlots * sizeof(TSpanTimeSlot));
    EXPECT_EQ(Decode<TimeSlotTable>(sent[1].payload).value(),
              TableOf(std::vector<TimeSlot>(expected.begin() + 9, expected.end())));
    EXPECT_EQ(sent[2].payload, Hex("0000"));
    EXPECT_EQ(sent[3].command, kCmdSetSlotSwitches);
    EXPECT_EQ(Decode<SlotSwitches>(sent[3].payload), (SlotSwitches{1, 0}));
}

// A read fills the first records of the buffer, up to all twelve, and
// leaves the records after them and everything beyond the buffer alone.
TEST_F(SettingsAgainstFakeTerminal, ReadSlotsFillTheFirstRecordsOfTheBufferAndNoMore) {
    // The counts tried are an empty table, a partial table, and a full table of twelve slots.
    for (const std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{MaxSpanTimeSlots}}) {
        std::vector<TimeSlot> table;
        for (std::size_t i = 0; i < n; ++i) table.push_back(Slot(static_cast<std::int32_t>(i), static_cast<std::uint8_t>(i)));
        peer.Answer(P(TableOf(table)));
        GuardedSlots buffer;
        std::int32_t count = -7;
        ASSERT_EQ(ReadSpanTimeofPrice(handle, buffer.records, &count), kOk) << n;
        EXPECT_EQ(count, static_cast<std::int32_t>(n));
        for (std::size_t i = 0; i < n; ++i) {
            const TSpanTimeSlot &r = buffer.records[i];
            EXPECT_EQ((TimeSlot{r.ConsumeMode, r.FixedAmount, r.LimitCount, r.BegHour, r.BegMinute, r.EndHour,
                                r.EndMinute}),
                      table[i]);
        }
        // The records after the n that were read must keep their marker bytes.
        const auto *rest = reinterpret_cast<const char *>(buffer.records + n);
        const auto *bufferEnd = reinterpret_cast<const char *>(buffer.records + MaxSpanTimeSlots);
        EXPECT_TRUE(std::all_of(rest, bufferEnd, [](char c) { return c == kMark; })) << n;
        EXPECT_TRUE(buffer.GuardIntact()) << n;
    }
}

} // namespace
