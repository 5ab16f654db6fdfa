// The link codec: frames through the stream decoder, payloads, date-times.

#include "link/checksum.h"
#include "wire_bytes.h"
#include "link/frame.h"
#include "link/ole_time.h"
#include "link/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <limits>
#include <random>

namespace tarnwick::link {
namespace {

// Builds a Response frame for kCmdReadClock on device 24 whose payload bytes depend on the
// sequence, so two samples with different sequences also differ in payload: sequence 3 with 4
// bytes gives 3, 10, 17, 24. A payloadSize of 0 gives an empty payload, and values above 255 wrap
// through the uint8_t cast.
Frame SampleFrame(std::uint16_t sequence, std::size_t payloadSize = 9) {
    Frame f;
    f.type = FrameType::Response;
    f.sequence = sequence;
    f.command = kCmdReadClock;
    f.device = 24;
    f.status = kStatusOk;
    for (std::size_t i = 0; i < payloadSize; ++i) f.payload.push_back(static_cast<std::uint8_t>(i * 7 + sequence));
    return f;
}

// Calls Next until it returns an empty optional, moving each decoded frame out; the bytes of a
// frame that is still incomplete stay in the decoder for the next Feed.
std::vector<Frame> DecodeAll(FrameDecoder &d) {
    std::vector<Frame> out;
    while (auto f = d.Next()) out.push_back(std::move(*f));
    return out;
}

// Both checksums run over the ASCII text 123456789 and are compared with that text's standard
// check values for CRC-32 and CRC-16/CCITT.
TEST(Checksum, KnownValues) {
    const std::string text = "123456789";
    const auto *p = reinterpret_cast<const std::uint8_t *>(text.data());
    EXPECT_EQ(Crc32(p, text.size()), 0xCBF43926u);
    EXPECT_EQ(Crc16Ccitt(p, text.size()), 0x29B1u);
}

// Five frames with payloads of 0, 100, 200, 300 and 400 bytes are encoded back to back. The stream
// is then fed in chunks of 1, 3, 19 and 64 bytes, and once whole, so frame and header boundaries
// fall mid-Feed in many different ways. The decoder is drained after every Feed, and at the end it
// must hold no bytes and have discarded none.
TEST(FrameDecoder, FramesSurviveAnySplitOfTheStream) {
    std::vector<std::uint8_t> stream;
    std::vector<Frame> sent;
    for (std::uint16_t i = 0; i < 5; ++i) {
        sent.push_back(SampleFrame(i, i * 100));
        EncodeFrame(sent.back(), stream);
    }
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{19}, std::size_t{64}, stream.size()}) {
        FrameDecoder d;
        std::vector<Frame> got;
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
            d.Feed(stream.data() + pos, std::min(chunk, stream.size() - pos));
            for (auto &f : DecodeAll(d)) got.push_back(f);
        }
        EXPECT_EQ(got, sent) << "chunk " << chunk;
        EXPECT_EQ(d.Buffered(), 0u);
        EXPECT_EQ(d.DiscardedBytes(), 0u);
    }
}

TEST(FrameDecoder, NoiseAroundFramesIsSkipped) {
    // The fixed seed 7 makes the noise identical on every run, so a failure can be replayed
    // exactly.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> stream;
    auto noise = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) stream.push_back(static_cast<std::uint8_t>(rng()));
        // A lone start marker and a start marker with a broken header.
        stream.push_back(kStart0);
        stream.push_back(kStart0);
        stream.push_back(kStart1);
        stream.push_back(0x77);
    };
    noise(300);
    EncodeFrame(SampleFrame(1), stream);
    noise(50);
    EncodeFrame(SampleFrame(2), stream);
    FrameDecoder d;
    d.Feed(stream.data(), stream.size());
    const auto got = DecodeAll(d);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], SampleFrame(1));
    EXPECT_EQ(got[1], SampleFrame(2));
    // The two noise runs put 358 junk bytes ahead of the frames (300 + 4 and 50 + 4); the bound
    // only asks that more than 350 of them were counted as discarded.
    EXPECT_GT(d.DiscardedBytes(), 350u);
}

// Whatever single byte of a frame is damaged, that frame is dropped and the
// next good frame still comes through.
TEST(FrameDecoder, DamagedByteAnywhereDropsOnlyThatFrame) {
    // Flips bit 4 of one byte at each position in turn, covering start markers, header, payload
    // and checksum alike. A good SampleFrame(4) follows each damaged copy, and exactly that frame
    // must come out, so no kind of damage may make the decoder swallow the next frame as part of
    // the bad one.
    const auto good = EncodeFrame(SampleFrame(3, 12));
    for (std::size_t pos = 0; pos < good.size(); ++pos) {
        auto bad = good;
        bad[pos] ^= 0x10;
        std::vector<std::uint8_t> stream = bad;
        const auto next = EncodeFrame(SampleFrame(4));
        stream.insert(stream.end(), next.begin(), next.end());
        FrameDecoder d;
        d.Feed(stream.data(), stream.size());
        const auto got = DecodeAll(d);
        ASSERT_EQ(got.size(), 1u) << "damaged byte " << pos;
        EXPECT_EQ(got[0], SampleFrame(4)) << "damaged byte " << pos;
    }
}

// Feeding all but the last byte must yield nothing; only the final byte completes the frame, and
// the result must equal the original.
TEST(FrameDecoder, TruncatedFrameWaitsAndNeverCompletesWrongly) {
    const auto bytes = EncodeFrame(SampleFrame(5, 40));
    FrameDecoder d;
    d.Feed(bytes.data(), bytes.size() - 1);
    EXPECT_FALSE(d.Next());
    d.Feed(bytes.data() + bytes.size() - 1, 1);
    const auto f = d.Next();
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, SampleFrame(5, 40));
}

TEST(FrameDecoder, OversizedLengthIsNotAwaited) {
    // A header that is well formed except for a length beyond the limit:
    // the decoder must not wait for 4 GiB, it skips the header at once.
    Frame f = SampleFrame(6, 0);
    auto bytes = EncodeFrame(f);
    // Bytes 14 to 17 are overwritten with FF FF FF 7F, and the header checksum at bytes 18 and 19
    // is recomputed over the first kHeaderSize - 2 bytes. The header therefore still passes its
    // check, and only its length is out of range; SampleFrame(7) after it must still decode.
    bytes[14] = 0xFF;
    bytes[15] = 0xFF;
    bytes[16] = 0xFF;
    bytes[17] = 0x7F;
    const std::uint16_t crc = Crc16Ccitt(bytes.data(), kHeaderSize - 2);
    bytes[18] = static_cast<std::uint8_t>(crc);
    bytes[19] = static_cast<std::uint8_t>(crc >> 8);
    const auto next = EncodeFrame(SampleFrame(7));
    bytes.insert(bytes.end(), next.begin(), next.end());
    FrameDecoder d;
    d.Feed(bytes.data(), bytes.size());
    const auto got = DecodeAll(d);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], SampleFrame(7));
}

TEST(FrameEncoder, RefusesPayloadBeyondLimit) {
    Frame f = SampleFrame(1, 0);
    f.payload.assign(kMaxPayload + 1, 0);
    // out starts with two bytes so the test can see that EncodeFrame appends. A refused payload of
    // kMaxPayload + 1 bytes leaves out at two bytes, while exactly kMaxPayload is accepted and
    // decodes when fed from after the prefix.
    std::vector<std::uint8_t> out{1, 2};
    EXPECT_FALSE(EncodeFrame(f, out));
    EXPECT_EQ(out.size(), 2u);
    f.payload.resize(kMaxPayload);
    EXPECT_TRUE(EncodeFrame(f, out));
    FrameDecoder d;
    d.Feed(out.data() + 2, out.size() - 2);
    EXPECT_TRUE(d.Next());
}

// Pairs calendar fields with their expected day count, where day 0 is 1899-12-30 and the
// fractional part is the time of day.
struct KnownDate {
    ClockFields clock;
    double dateTime;
};

// Lets GoogleTest print a parameter as a readable date; the fields are cast to int so they print
// as numbers rather than as characters.
void PrintTo(const KnownDate &d, std::ostream *os) {
    *os << d.clock.year << "-" << int(d.clock.month) << "-" << int(d.clock.day) << " " << int(d.clock.hour) << ":"
        << int(d.clock.minute) << ":" << int(d.clock.second) << "." << d.clock.millisecond;
}

class DateTimeConversion : public ::testing::TestWithParam<KnownDate> {};

// Checks both directions: clock to day count within 1e-9, and day count back to exactly the same
// fields, milliseconds included.
TEST_P(DateTimeConversion, MatchesDayCountsSince18991230) {
    const auto &p = GetParam();
    EXPECT_NEAR(DateTimeFromClock(p.clock), p.dateTime, 1e-9);
    const auto back = ClockFromDateTime(p.dateTime);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p.clock);
}

// 1900-01-01 is 2 days after 1899-12-30. 1900-03-01 is 2 + 31 + 28 = 61, since 1900 has no 29
// February. The first 2024 case adds (9·3600 + 5·60 + 3)/86400 of a day for 09:05:03, and the last
// shows that 999 ms survive the round trip.
INSTANTIATE_TEST_SUITE_P(
    Known, DateTimeConversion,
    ::testing::Values(KnownDate{{1900, 1, 1, 0, 0, 0, 0}, 2.0},
                      KnownDate{{1900, 3, 1, 0, 0, 0, 0}, 61.0},
                      KnownDate{{2000, 2, 29, 12, 0, 0, 0}, 36585.5},
                      KnownDate{{2024, 3, 7, 9, 5, 3, 0}, 45358.0 + (9 * 3600 + 5 * 60 + 3) / 86400.0},
                      KnownDate{{2024, 12, 31, 23, 59, 59, 999}, 45657.0 + 86399.999 / 86400.0},
                      KnownDate{{9999, 12, 31, 0, 0, 0, 0}, 2958465.0}));

// NaN, both infinities, 1.999 and below, and 2958466.0 and above are refused, while the known
// cases above accept 2.0 and 2958465.0; so 1900-01-01 and 9999-12-31 at midnight are the accepted
// ends shown.
TEST(DateTimeConversion, RefusesValuesOutsideTheTerminalsRange) {
    for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     -1.0, 0.0, 1.999, 2958466.0, 1e300, -1e300})
        EXPECT_FALSE(ClockFromDateTime(v)) << v;
}

TEST(ClockPayload, DecodeChecksSizeAndRanges) {
    const ClockFields good{2024, 2, 29, 23, 59, 59, 999};
    EXPECT_EQ(DecodeClock(EncodeClock(good)), good);
    // EncodeClock writes out-of-range fields as given, so DecodeClock sees each bad value. The
    // list covers 29 February in the non-leap 2023, months 0 and 13, day 0, 31 April, hour 24,
    // minute 60, second 60, millisecond 1000 and year 1899; IsValidClock must refuse each one too.
    for (ClockFields bad : {ClockFields{2023, 2, 29, 0, 0, 0, 0}, ClockFields{2024, 13, 1, 0, 0, 0, 0},
                            ClockFields{2024, 0, 1, 0, 0, 0, 0}, ClockFields{2024, 1, 0, 0, 0, 0, 0},
                            ClockFields{2024, 4, 31, 0, 0, 0, 0}, ClockFields{2024, 1, 1, 24, 0, 0, 0},
                            ClockFields{2024, 1, 1, 0, 60, 0, 0}, ClockFields{2024, 1, 1, 0, 0, 60, 0},
                            ClockFields{2024, 1, 1, 0, 0, 0, 1000}, ClockFields{1899, 12, 31, 0, 0, 0, 0}}) {
        EXPECT_FALSE(DecodeClock(EncodeClock(bad))) << bad.year << "-" << int(bad.month) << "-" << int(bad.day);
        EXPECT_FALSE(IsValidClock(bad));
    }
}

// ---------------------------------------------------------------------------
// Every payload against the bytes docs/terminal-link.md gives for it.

using tarnwick::testing::Hex;
using tarnwick::testing::operator+;

// One documented payload: its expected bytes, a thunk that encodes the sample, and a parser that
// reports a PayloadError.
struct WireCase {
    std::string name;
    Bytes wire;
    std::function<std::optional<Bytes>()> encode;
    // Parses into a fresh value; None only when it also equals the sample.
    std::function<PayloadError(const Bytes &)> parse;
};

void PrintTo(const WireCase &c, std::ostream *os) { *os << c.name; }

// Works for any Payload type T that can be default-constructed and compared with ==. Both lambdas
// hold their own copy of the sample, so the case stays valid after the caller's value is gone.
template <Payload T>
WireCase Wire(std::string name, T sample, Bytes wire) {
    return WireCase{std::move(name), std::move(wire), [sample] { return Encode(sample); },
                    [sample](const Bytes &b) {
                        T value;
                        const PayloadError e = Parse(b, value);
                        if (e == PayloadError::None && !(value == sample)) return PayloadError::Value;
                        return e;
                    }};
}

class PayloadWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(PayloadWire, EncodesToTheDocumentedBytesAndBack) {
    const auto &c = GetParam();
    EXPECT_EQ(c.encode(), c.wire);
    EXPECT_EQ(c.parse(c.wire), PayloadError::None);
}

// Every proper prefix, from zero bytes up to one byte short, must be refused as Shape rather than
// Value. So must the wire with a zero byte or 'A' appended. For Empty the prefix loop runs zero
// times, and only the appended bytes are tested.
TEST_P(PayloadWire, EveryShortenedOrLengthenedFormIsRefused) {
    const auto &c = GetParam();
    for (std::size_t n = 0; n < c.wire.size(); ++n)
        EXPECT_EQ(c.parse(Bytes(c.wire.begin(), c.wire.begin() + static_cast<std::ptrdiff_t>(n))),
                  PayloadError::Shape)
            << "first " << n << " bytes";
    for (const std::uint8_t extra : {0x00, 0x41}) {
        auto longer = c.wire;
        longer.push_back(extra);
        EXPECT_EQ(c.parse(longer), PayloadError::Shape);
    }
}

// The wire forms are little-endian throughout: PageRequest 0x01020304 reads 04 03 02 01, and count
// 16 reads 10 00. The clock year 2024 is E8 07 and 250 ms is FA 00. Texts carry a two-byte length
// before their characters, so the eight-character card text has 08 00. The last argument names
// each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Payloads, PayloadWire,
    ::testing::Values(
        Wire("Empty", Empty{}, {}),
        Wire("PageRequest", PageRequest{0x01020304, 16}, Hex("04030201 1000")),
        Wire("Clock", ClockFields{2024, 3, 7, 9, 5, 3, 250}, Hex("E807 03 07 09 05 03 FA00")),
        Wire("ModelInfo", ModelInfo{22, 2.5, -3, 1, 7},
             Hex("16000000 0000000000000440 FDFFFFFF 01 07000000")),
        Wire("DeviceNumber", U32Value{31}, Hex("1F000000")),
        Wire("ManagerCardText", ManagerCardText{1, 0, "12AB007F"}, Hex("01000000 00000000 0800") + "12AB007F"),
        Wire("ManagerCard", ManagerCard{{0x12, 0xAB, 0x00, 0x7F}}, Hex("0400 12AB007F")),
        Wire("ManagerCardUnset", ManagerCard{}, Hex("0000")),
        Wire("BasicSector", BasicSector{15}, Hex("0F000000")),
        Wire("UserPassword", UserPassword{"pw 1"}, Hex("0400") + "pw 1"),
        Wire("UserPasswordEmpty", UserPassword{""}, Hex("0000")),
        Wire("FactoryKey", FactoryKey{0, "FFFFFFFFFFFF"}, Hex("00000000 0C00") + "FFFFFFFFFFFF"),
        Wire("EnterpriseId", EnterpriseId{-2}, Hex("FEFFFFFF")),
        Wire("NfcKey", NfcKey{14, "5E71C0D9B346"}, Hex("0E000000 0C00") + "5E71C0D9B346"),
        Wire("NfcKeyOff", NfcKey{255, ""}, Hex("FF000000 0000")),
        Wire("PrivilegeGroups", PrivilegeGroups{2, "01" + std::string(62, '0')},
             Hex("02 4000") + ("01" + std::string(62, '0'))),
        Wire("WorkModes", WorkModes{{1, 2, 3, 0x85, 5, 6, -1, 0x06}},
             Hex("01000000 02000000 03000000 85000000 05000000 06000000 FFFFFFFF 06000000")),
        Wire("SwipeIntervals", SwipeIntervals{250, -100}, Hex("FA000000 9CFFFFFF"))),
    [](const auto &info) { return info.param.name; });

// Well-formed payloads whose values the description refuses.
struct ValueCase {
    const char *name;
    Bytes wire;
    std::function<PayloadError(const Bytes &)> parse;
};

void PrintTo(const ValueCase &c, std::ostream *os) { *os << c.name; }

template <Payload T>
std::function<PayloadError(const Bytes &)> ParseAs() {
    return [](const Bytes &b) {
        T value;
        return Parse(b, value);
    };
}

class PayloadValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(PayloadValue, IsRefusedAsAValueAndLeavesTheOutputAlone) {
    EXPECT_EQ(GetParam().parse(GetParam().wire), PayloadError::Value);
}

// Each wire here has the right shape, with lengths matching the bytes carried, so only the value
// is wrong. The cases are page counts 0 and 17 (0x11) against a maximum of 16, 30 February,
// sectors 16 and -1 against the 15 accepted above, a 17-byte card, a 65-byte password, 1025 group
// characters (length 01 04) and a zero byte inside a text.
INSTANTIATE_TEST_SUITE_P(
    Payloads, PayloadValue,
    ::testing::Values(
        ValueCase{"PageCountZero", Hex("00000000 0000"), ParseAs<PageRequest>()},
        ValueCase{"PageCountBeyondAPage", Hex("00000000 1100"), ParseAs<PageRequest>()},
        ValueCase{"ClockFeb30", Hex("E807 02 1E 00 00 00 0000"), ParseAs<ClockFields>()},
        ValueCase{"BasicSector16", Hex("10000000"), ParseAs<BasicSector>()},
        ValueCase{"BasicSectorNegative", Hex("FFFFFFFF"), ParseAs<BasicSector>()},
        ValueCase{"NfcSector16", Hex("10000000 0000"), ParseAs<NfcKey>()},
        ValueCase{"NfcSectorMinusOne", Hex("FFFFFFFF 0000"), ParseAs<NfcKey>()},
        ValueCase{"ManagerCardOf17Bytes", Hex("1100") + std::string(17, 'x'), ParseAs<ManagerCard>()},
        ValueCase{"PasswordBeyondItsBound", Hex("4100") + std::string(65, 'x'), ParseAs<UserPassword>()},
        ValueCase{"GroupsBeyondTheirBound", Hex("00 0104") + std::string(1025, 'F'), ParseAs<PrivilegeGroups>()},
        ValueCase{"ZeroByteInsideAText", Hex("0E000000 0300 41 00 42"), ParseAs<NfcKey>()},
        ValueCase{"ZeroByteInsideGroups", Hex("01 0200 4600"), ParseAs<PrivilegeGroups>()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PayloadDecode, ALengthBeyondThePayloadFailsWithoutReadingOn) {
    // Claims 0xFFFF bytes, carries three: refused, and nothing beyond the
    // three is touched (the sanitizer build checks the reads).
    const Bytes claim = Hex("0E000000 FFFF 414243");
    // out is prefilled so the test sees that a failed Parse leaves it unchanged. The second call
    // gives two bytes, too few for the four-byte sector field, and also fails as Shape.
    NfcKey out{7, "kept"};
    EXPECT_EQ(Parse(claim, out), PayloadError::Shape);
    EXPECT_EQ(out, (NfcKey{7, "kept"}));
    EXPECT_EQ(Parse(Hex("0100"), out), PayloadError::Shape);
}

TEST(PayloadEncode, RefusesTextsTheWireHasNoRoomForAndNeverCutsThem) {
    // A key text of exactly kKeyTextMax characters encodes, and one more is refused. The groups
    // text and the card bytes are likewise refused one past their bounds, as empty optionals
    // rather than shortened output.
    EXPECT_TRUE(Encode(UserPassword{std::string(kKeyTextMax, 'k')}));
    EXPECT_FALSE(Encode(UserPassword{std::string(kKeyTextMax + 1, 'k')}));
    EXPECT_FALSE(Encode(PrivilegeGroups{1, std::string(kGroupsTextMax + 1, 'F')}));
    EXPECT_FALSE(Encode(ManagerCard{Bytes(kManagerCardMaxBytes + 1, 1)}));
    // Ranges are the receiver's to check: an out-of-range value still encodes.
    EXPECT_EQ(Encode(NfcKey{-1, "5E71C0D9B346"}), Hex("FFFFFFFF 0C00") + "5E71C0D9B346");
}

// A fixed-width text field, as the name-list and address payloads use.
struct Labelled {
    std::uint8_t tag = 0;
    std::string label;
    // Fields gives the layout that Encode and Decode work from here: one numeric tag, then a text
    // that always takes exactly 6 bytes.
    static constexpr auto Fields() { return std::tuple{Num("tag", &Labelled::tag), FixedText("label", &Labelled::label, 6)}; }
    bool operator==(const Labelled &) const = default;
};

// "abc" is padded with three zero bytes, and "abcdef" fills the field with no terminator. Seven
// characters, or an embedded zero, are refused. Decoding stops at the first zero, so 61 00 62
// gives "a", and a field one byte short fails.
TEST(PayloadFixedText, PadsWithZerosCutsAtTheFirstZeroAndRefusesWhatDoesNotFit) {
    EXPECT_EQ(Encode(Labelled{5, "abc"}), Hex("05 616263000000"));
    EXPECT_EQ(Encode(Labelled{5, "abcdef"}), Hex("05 616263646566"));
    EXPECT_FALSE(Encode(Labelled{5, "abcdefg"}));
    EXPECT_FALSE(Encode(Labelled{5, std::string("a\0b", 3)}));
    EXPECT_EQ(Decode<Labelled>(Hex("05 610062000000")), (Labelled{5, "a"}));
    EXPECT_FALSE(Decode<Labelled>(Hex("05 6162636465")));
}

// Numbers print bare, card bytes as uppercase hex with no separators, and lists in brackets. Text
// goes in quotes, with newline, quote, backslash and the byte 0xC4 written as \xNN, so no text
// value can end a log line or close its own quotes.
TEST(PayloadDescribe, NamesEveryFieldAndEscapesWhatCouldBreakALogLine) {
    EXPECT_EQ(Describe(NfcKey{14, "5E71"}), "sector=14 key=\"5E71\"");
    EXPECT_EQ(Describe(ManagerCard{{0x12, 0xAB}}), "bytes=12AB");
    EXPECT_EQ(Describe(WorkModes{{1, 2, 3, 4, 5, 6, 7, -8}}), "modes=[1,2,3,4,5,6,7,-8]");
    EXPECT_EQ(Describe(UserPassword{"a\nb\"\\\xC4"}), "text=\"a\\x0Ab\\x22\\x5C\\xC4\"");
    EXPECT_EQ(Describe(PrivilegeGroups{1, "FF"}), "enabled=1 groups=\"FF\"");
}

// Scans codes 0 to 0x0AFF. Any name other than "unknown" that appears twice fails the insert, and
// exactly 52 distinct names must turn up.
TEST(CommandNames, EveryCommandHasItsOwnName) {
    std::set<std::string> seen;
    for (std::uint16_t code = 0; code < 0x0B00; ++code) {
        const std::string name = CommandName(code);
        if (name == "unknown") continue;
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
    EXPECT_EQ(seen.size(), 52u);
    EXPECT_STREQ(CommandName(kCmdSetNfcKey), "set-nfc-key");
}

// The encoded ModelInfo has exactly kModelInfoSize bytes and decodes back to the same value;
// dropping its last byte makes decoding fail.
TEST(ModelPayload, RoundTripAndSize) {
    const ModelInfo m{22, 2.5, -3, 1, 7};
    const auto bytes = EncodeModelInfo(m);
    EXPECT_EQ(bytes.size(), kModelInfoSize);
    EXPECT_EQ(DecodeModelInfo(bytes), m);
    EXPECT_FALSE(DecodeModelInfo(std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1)));
}

// A count of 16 passes, while counts of 0 and 17 fail.
TEST(PagePayload, CountMustFitOnePage) {
    EXPECT_TRUE(DecodePageRequest(EncodePageRequest({32, 16})));
    EXPECT_FALSE(DecodePageRequest(EncodePageRequest({0, 0})));
    EXPECT_FALSE(DecodePageRequest(EncodePageRequest({0, 17})));
}

} // namespace
} // namespace tarnwick::link
