// The emulated water-control terminal on its own: what it takes for the
// card-reading parameters and the trade mode, and the parameter text, which
// it takes only as a JSON object of its own integer members; anything else is
// refused and changes nothing.

#include "terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::emulator {
namespace {

// Builds a request frame for the terminal; sequence 7 and device 24 are fixed, and the tests here
// look only at the answer's status and payload.
link::Frame Request(std::uint16_t command, std::vector<std::uint8_t> payload = {}) {
    link::Frame f;
    f.type = link::FrameType::Request;
    f.sequence = 7;
    f.command = command;
    f.device = 24;
    f.payload = std::move(payload);
    return f;
}

// Dereferences link::Encode's result without a check, so each value passed here is taken to
// encode.
template <link::Payload T>
link::Bytes P(const T &value) {
    return *link::Encode(value);
}

// Each test gets a fresh Terminal built from a default Identity, so parameters set in one test
// never reach another.
class WaterTerminal : public ::testing::Test {
protected:
    Terminal terminal{Identity{}};

    // Sends one request and returns the answer's status; with no answer the expectation fails and
    // 0xFFFF comes back instead.
    std::uint16_t Send(std::uint16_t command, const link::Bytes &payload) {
        const auto answer = terminal.Handle(Request(command, payload), "test");
        EXPECT_TRUE(answer);
        return answer ? answer->status : 0xFFFF;
    }
    std::uint16_t SetParams(const std::string &json) {
        return Send(link::kCmdSetWaterParams, P(link::WaterParamText{json}));
    }
    // Reads the parameter text back; after a failed expectation an empty string comes back when
    // there is no answer or its payload does not decode as WaterParamText.
    std::string ReadParams() {
        const auto answer = terminal.Handle(Request(link::kCmdReadWaterParams), "test");
        EXPECT_TRUE(answer);
        const auto text = link::Decode<link::WaterParamText>(answer->payload);
        EXPECT_TRUE(text);
        return text ? text->json : std::string();
    }
};

// The default text has 33 members, no blanks and a fixed order whose positions are the indexes
// into state().water.params used below, e.g. OneLPulse 1, ByCountBasic 5, SigleConsumeMax 10,
// FlowRate 29, Reserve 32.
TEST_F(WaterTerminal, ParameterTextListsEveryMemberInOrderWithoutBlanks) {
    EXPECT_EQ(ReadParams(),
              "{\"FixModelTimeBasic\":60,\"OneLPulse\":450,\"TransferBasic\":0,\"ByFlowBasic\":1,"
              "\"ByTimeBasic\":10,\"ByCountBasic\":100,\"TimeSpan\":3,\"ByCountMaxTime\":0,\"ByCountMaxFlow\":0,"
              "\"DayConsumeMaxCount\":0,\"SigleConsumeMax\":0,\"DayConsumeMaxMoney\":0,\"DayConsumeMaxMinute\":0,"
              "\"Auth1FlowRate\":1,\"Auth1TimeRate\":1,\"Auth2FlowRate\":2,\"Auth2TimeRate\":2,"
              "\"Auth3FlowRate\":3,\"Auth3TimeRate\":3,\"Auth4FlowRate\":4,\"Auth4TimeRate\":4,"
              "\"Auth5FlowRate\":5,\"Auth5TimeRate\":5,\"Auth6FlowRate\":6,\"Auth6TimeRate\":6,"
              "\"Auth7FlowRate\":7,\"Auth7TimeRate\":7,\"Auth8FlowRate\":8,\"Auth8TimeRate\":8,"
              "\"FlowRate\":1,\"TimeRate\":1,\"DayConsumeMaxFlow\":0,\"Reserve\":0}");
}

TEST_F(WaterTerminal, TakesMembersInAnyOrderWithBlanksAndKeepsTheOthers) {
    // Blanks, tabs and CR LF are allowed around every token; -70000 and 4294967296 (2^32) show
    // that values beyond 16 and 32 bits are stored whole.
    ASSERT_EQ(SetParams(" {\n\t\"Reserve\" : 5 , \"ByCountBasic\":-70000,\"SigleConsumeMax\":4294967296 }\r\n"),
              link::kStatusOk);
    // p refers to the live state, so it also shows the effect of the second SetParams.
    const auto &p = terminal.state().water.params;
    EXPECT_EQ(p[32], 5);
    EXPECT_EQ(p[5], -70000);
    EXPECT_EQ(p[10], 4294967296);
    EXPECT_EQ(p[1], 450);  // not named: kept
    // An empty object is taken and changes nothing: Reserve keeps the 5 from the text before
    // rather than going back to its default 0.
    ASSERT_EQ(SetParams("{}"), link::kStatusOk);
    EXPECT_EQ(p[32], 5);
}

// Each text is refused with invalid-value, and the parameters stay as they were.
TEST_F(WaterTerminal, RefusesEveryTextThatIsNoObjectOfIntegerMembers) {
    // Each text breaks one rule: empty, not an object, unfinished or malformed syntax, an unquoted
    // name, a string, fraction, exponent, leading zero, bare minus, true, null or nested object as
    // value, 2^63 (one past the int64 maximum), a repeated member, an unknown name, trailing text,
    // the unknown escape \e, an escape giving NUL, and a NUL after the object that the length-14
    // constructor keeps.
    const std::string cases[] = {
        "",
        "[1,2]",
        "5",
        "{\"Reserve\":1",
        "{\"Reserve\":1,}",
        "{\"Reserve\" 1}",
        "{Reserve:1}",
        "{\"Reserve\":\"1\"}",
        "{\"Reserve\":1.5}",
        "{\"Reserve\":1e2}",
        "{\"Reserve\":01}",
        "{\"Reserve\":-}",
        "{\"Reserve\":true}",
        "{\"Reserve\":null}",
        "{\"Reserve\":{}}",
        "{\"Reserve\":9223372036854775808}",
        "{\"Reserve\":1,\"Reserve\":2}",
        "{\"Reserved\":1}",
        "{\"FlowRate\":2,\"SingleConsumeMax\":1}",
        "{\"Reserve\":1}x",
        "{\"Res\\erve\":1}",
        "{\"Reserve\\u0000\":1}",
        std::string("{\"Reserve\":1}\0", 14),
    };
    // The whole water state is compared, so a refusal must leave sector and trade alone too; the
    // FlowRate case shows it is all or nothing, its valid member being dropped because the other
    // name is unknown.
    const auto before = terminal.state().water;
    for (const std::string &text : cases) {
        EXPECT_EQ(SetParams(text), link::kStatusInvalidValue) << text;
        EXPECT_EQ(terminal.state().water, before) << text;
    }
    // Escapes that spell a member's name are that member.
    EXPECT_EQ(SetParams("{\"Res\\u0065rve\":9223372036854775807,\"FlowRate\":-9223372036854775808}"),
              link::kStatusOk);
    EXPECT_EQ(terminal.state().water.params[32], INT64_MAX);
    EXPECT_EQ(terminal.state().water.params[29], INT64_MIN);
}

// Sectors 0 and 15, key types 1 and 2 and twelve hex digits in either case are taken; sector 16 or
// -1, key type 0 or 3, eleven digits or a G are refused.
TEST_F(WaterTerminal, TakesOnlySectorsKeyTypesKeysAndTradeCodesItKnows) {
    struct SectorCase {
        link::WaterSector value;
        bool taken;
    };
    const SectorCase sectors[] = {
        {{0, 1, "A1B2C3D4E5F6"}, true},   {{15, 2, "ffffffffffff"}, true}, {{16, 1, "A1B2C3D4E5F6"}, false},
        {{-1, 1, "A1B2C3D4E5F6"}, false}, {{3, 0, "A1B2C3D4E5F6"}, false}, {{3, 3, "A1B2C3D4E5F6"}, false},
        {{3, 1, "A1B2C3D4E5F"}, false},   {{3, 1, "A1B2C3D4E5FG"}, false},
    };
    for (const auto &c : sectors) {
        // before is taken per case, so a refused case is compared with whatever the last taken
        // case left.
        const auto before = terminal.state().water.sector;
        EXPECT_EQ(Send(link::kCmdSetWaterSector, P(c.value)), c.taken ? link::kStatusOk : link::kStatusInvalidValue)
            << c.value.sector << " " << c.value.keyType << " " << c.value.key;
        EXPECT_EQ(terminal.state().water.sector, c.taken ? c.value : before);
    }
    // The read returns {15, 2, "ffffffffffff"}, the last taken sector, since every case after it
    // was refused.
    const auto read = terminal.Handle(Request(link::kCmdReadWaterSector), "test");
    EXPECT_EQ(read->payload, P(link::WaterSector{15, 2, "ffffffffffff"}));

    struct TradeCase {
        link::WaterTrade value;
        bool taken;
    };
    // {1, 4} and {0, 0} are taken; method -1, mode 2 and method 5 are refused.
    const TradeCase trades[] = {{{1, 4}, true}, {{0, 0}, true}, {{0, -1}, false}, {{2, 0}, false}, {{0, 5}, false}};
    for (const auto &c : trades) {
        EXPECT_EQ(Send(link::kCmdSetWaterTrade, P(c.value)), c.taken ? link::kStatusOk : link::kStatusInvalidValue)
            << c.value.mode << " " << c.value.method;
    }
    // Trade ends as {0, 0}, the last taken value, which the refused cases after it left alone.
    EXPECT_EQ(terminal.state().water.trade, (link::WaterTrade{0, 0}));
}

TEST_F(WaterTerminal, ARawReplyAnswersTheNextReadOnly) {
    // A raw reply is put straight into the state; the read returns its seven bytes exactly
    // although they are no JSON object, and the next read is built from the parameters again.
    terminal.state().water.rawParamReply = std::string("{\"A\":\xB0\xA1", 7);
    EXPECT_EQ(ReadParams(), std::string("{\"A\":\xB0\xA1", 7));
    // 22 characters: the brace, the quoted 17-letter name, the colon and the 6 of the default 60.
    EXPECT_EQ(ReadParams().substr(0, 22), "{\"FixModelTimeBasic\":6");
}

} // namespace
} // namespace tarnwick::emulator
