// "水控机": the card-reading parameters, the trade mode and method, and the
// parameter text with its rates, against the scripted fake device library:
// what each button sends, what a read shows, and replies that are refused
// whole without changing a box.
#include "console_window_test.h"

#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace tallydesk;
using tallydesk::testing::SdkOutput;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Spin boxes and rate boxes by their member of the parameter text.
const std::map<std::string, const char *> kSpins = {
    {"FixModelTimeBasic", "SpinEdit1"},   {"ByFlowBasic", "SpinEdit4"},     {"ByTimeBasic", "SpinEdit5"},
    {"ByCountBasic", "SpinEdit6"},        {"ByCountMaxTime", "SpinEdit8"},  {"ByCountMaxFlow", "SpinEdit9"},
    {"OneLPulse", "SpinEdit2"},           {"DayConsumeMaxCount", "SpinEdit10"}, {"DayConsumeMaxMoney", "SpinEdit12"},
    {"SigleConsumeMax", "SpinEdit11"},    {"DayConsumeMaxMinute", "SpinEdit13"}, {"DayConsumeMaxFlow", "SpinEdit14"},
    {"TransferBasic", "SpinEdit3"},       {"TimeSpan", "SpinEdit7"},
};
// Rate boxes show a member's value in hundredths with two decimals: FlowRate 1 shows "0.01".
const std::map<std::string, const char *> kRates = {
    {"FlowRate", "Edit109"},      {"TimeRate", "Edit110"},      {"Auth1FlowRate", "Edit93"},
    {"Auth1TimeRate", "Edit94"},  {"Auth2FlowRate", "Edit95"},  {"Auth2TimeRate", "Edit96"},
    {"Auth3FlowRate", "Edit97"},  {"Auth3TimeRate", "Edit98"},  {"Auth4FlowRate", "Edit99"},
    {"Auth4TimeRate", "Edit100"}, {"Auth5FlowRate", "Edit101"}, {"Auth5TimeRate", "Edit104"},
    {"Auth6FlowRate", "Edit102"}, {"Auth6TimeRate", "Edit103"}, {"Auth7FlowRate", "Edit105"},
    {"Auth7TimeRate", "Edit106"}, {"Auth8FlowRate", "Edit107"}, {"Auth8TimeRate", "Edit108"},
};

// The text the write sends with every box as the window starts.
const std::string kDefaultText =
    "{\"FixModelTimeBasic\":0,\"OneLPulse\":0,\"TransferBasic\":0,\"ByFlowBasic\":0,\"ByTimeBasic\":0,"
    "\"ByCountBasic\":0,\"TimeSpan\":0,\"ByCountMaxTime\":0,\"ByCountMaxFlow\":0,\"DayConsumeMaxCount\":0,"
    "\"SigleConsumeMax\":0,\"DayConsumeMaxMoney\":0,\"DayConsumeMaxMinute\":0,\"Auth1FlowRate\":1,"
    "\"Auth1TimeRate\":1,\"Auth2FlowRate\":2,\"Auth2TimeRate\":2,\"Auth3FlowRate\":3,\"Auth3TimeRate\":3,"
    "\"Auth4FlowRate\":4,\"Auth4TimeRate\":4,\"Auth5FlowRate\":5,\"Auth5TimeRate\":5,\"Auth6FlowRate\":6,"
    "\"Auth6TimeRate\":6,\"Auth7FlowRate\":7,\"Auth7TimeRate\":7,\"Auth8FlowRate\":8,\"Auth8TimeRate\":8,"
    "\"FlowRate\":1,\"TimeRate\":1,\"DayConsumeMaxFlow\":0,\"Reserve\":0}";

// A reply holding every member, with the given values in place of 0.
std::string replyText(const std::map<std::string, std::string> &values)
{
    // Members go out in the maps' key order, spins then rates, not in kDefaultText's order. A
    // reply only has to name each member.
    std::string text = "{";
    for (const auto &list : {kSpins, kRates})
        for (const auto &[key, box] : list) {
            const auto given = values.find(key);
            // Values are pasted in unquoted as raw JSON text, so "1.0", "2e1" or "-5" reach the
            // console exactly as given. A key of values that neither map nor "Reserve" holds is
            // ignored.
            text += "\"" + key + "\":" + (given != values.end() ? given->second : "0") + ",";
        }
    const auto reserve = values.find("Reserve");
    return text + "\"Reserve\":" + (reserve != values.end() ? reserve->second : "0") + "}";
}

class WaterPageTest : public tallydesk::testing::ConsoleWindowTest {
protected:
    // Types the text into the box as the operator would (any characters).
    void type(QComboBox *box, const QString &text)
    {
        // Sends one key click per character carrying the character as its text with Key_unknown.
        // Any character, Chinese included, can be typed. This changes the edit text without
        // selecting an item.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, box->lineEdit(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    QSpinBox *spin(const char *name) const { return find<QSpinBox>(name); }

    // What the boxes of the parameter and rate sheets show.
    std::map<std::string, QString> paramBoxes() const
    {
        std::map<std::string, QString> shown;
        for (const auto &[key, name] : kSpins)
            shown[key] = spin(name)->text();
        for (const auto &[key, name] : kRates)
            shown[key] = edit(name)->text();
        for (const char *name : {"ComboBox4", "ComboBox5", "ComboBox6"})
            shown[name] = combo(name)->currentText() + "#" + QString::number(combo(name)->currentIndex());
        return shown;
    }
    // Reads the parameter text `reply`.
    void readReply(const std::string &reply)
    {
        // Scripts the next GetWaterDevParam call to return 0 with reply as its output, then
        // presses the read button.
        fake.answerOnce("GetWaterDevParam", 0, {reply});
        button("Button27")->click();
    }
};

TEST_F(WaterPageTest, EveryButtonNeedsTheLinkFirst)
{
    // Before connectOk() every button of the page shows the link message and reaches no library
    // call.
    for (const char *name : {"Button19", "Button20", "Button21", "Button23", "Button26", "Button27"}) {
        dialogs.clear();
        button(name)->click();
        EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 请先进行联机！")}) << name;
    }
    EXPECT_THAT(fake.calls, IsEmpty());
}

TEST_F(WaterPageTest, CardParametersAreSentAsTheBoxesShowThem)
{
    connectOk();
    // First write with the boxes as the window starts: sector 1, key-type item 0 sent as code 1,
    // and the initial key.
    button("Button19")->click();
    // The leading space is accepted; " 3" is sent as sector 3.
    edit("Edit12")->setText(QStringLiteral(" 3"));
    combo("ComboBox1")->setCurrentIndex(1); // "B秘钥"
    edit("Edit13")->setText(QStringLiteral("A1B2C3D4E5F6"));
    button("Button19")->click();
    // Typed into the key-type box, no item selected: code 0.
    combo("ComboBox1")->lineEdit()->selectAll();
    type(combo("ComboBox1"), QStringLiteral("B秘钥"));
    button("Button19")->click();
    EXPECT_THAT(fake.calls, ElementsAre("SetWaterDevSector(7,1,1,7C3E9A1B5D20)", "SetWaterDevSector(7,3,2,A1B2C3D4E5F6)",
                                        "SetWaterDevSector(7,3,0,A1B2C3D4E5F6)"));
    EXPECT_EQ(dialogs.messages, QStringList(3, QStringLiteral("设置读卡参数成功")));

    // Any nonzero return, here 4, turns the dialog into the failure message.
    fake.answerOnce("SetWaterDevSector", 4);
    button("Button19")->click();
    EXPECT_EQ(dialogs.messages.last(), QStringLiteral("设置读卡参数失败"));
}

TEST_F(WaterPageTest, LettersInTheSectorStopTheWriteWithTheConversionError)
{
    connectOk();
    // The sector text must be a whole integer. "1a" shows the conversion error as an error dialog,
    // and no call is made.
    edit("Edit12")->setText(QStringLiteral("1a"));
    button("Button19")->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("error: '1a' is not a valid integer value")});
    EXPECT_THAT(fake.calls, IsEmpty());
}

TEST_F(WaterPageTest, ReadCardParametersSelectTheKeyTypeByItsCode)
{
    connectOk();
    struct Case {
        int64_t keyType;
        int index;
        QString shown;
    };
    // Only codes 1 and 2 have items. Any other code, including 0 and INT32_MIN, leaves nothing
    // selected and empty text while still reporting success.
    const Case cases[] = {{1, 0, QStringLiteral("A秘钥")}, {2, 1, QStringLiteral("B秘钥")},
                          {3, -1, QString()},              {0, -1, QString()},
                          {INT32_MIN, -1, QString()}};
    for (const Case &c : cases) {
        fake.answerOnce("GetWaterDevSector", 0, {12, c.keyType, "0011AABBCCDD"});
        button("Button20")->click();
        EXPECT_EQ(combo("ComboBox1")->currentIndex(), c.index) << c.keyType;
        EXPECT_EQ(combo("ComboBox1")->currentText(), c.shown) << c.keyType;
    }
    EXPECT_EQ(edit("Edit12")->text(), QStringLiteral("12"));
    EXPECT_EQ(edit("Edit13")->text(), QStringLiteral("0011AABBCCDD"));
    EXPECT_EQ(dialogs.messages, QStringList(5, QStringLiteral("获取读卡参数成功")));

    // A failure keeps what the boxes show.
    fake.answerOnce("GetWaterDevSector", 0, {4, 2, "FFFFFFFFFFFF"});
    button("Button20")->click();
    fake.answerOnce("GetWaterDevSector", 5, {9, 1, "000000000000"});
    button("Button20")->click();
    EXPECT_EQ(dialogs.messages.last(), QStringLiteral("获取读卡参数失败"));
    EXPECT_EQ(edit("Edit12")->text(), QStringLiteral("4"));
    EXPECT_EQ(combo("ComboBox1")->currentText(), QStringLiteral("B秘钥"));
    EXPECT_EQ(edit("Edit13")->text(), QStringLiteral("FFFFFFFFFFFF"));
}

TEST_F(WaterPageTest, TradeMethodIsNoneUntilTheOperatorPicksOne)
{
    connectOk();
    // ComboBox3 starts with no item, so the first write sends method −1. The library's answer
    // decides success.
    button("Button21")->click();
    combo("ComboBox3")->setCurrentIndex(0);
    button("Button21")->click();
    combo("ComboBox2")->setCurrentIndex(1);
    combo("ComboBox3")->setCurrentIndex(4);
    button("Button21")->click();
    EXPECT_THAT(fake.calls, ElementsAre("SetWaterDevTradeModel(7,0,-1)", "SetWaterDevTradeModel(7,0,0)",
                                        "SetWaterDevTradeModel(7,1,4)"));
    EXPECT_EQ(dialogs.messages, QStringList(3, QStringLiteral("设置交易模式/方式成功")));
    // Return 3 gives the failure message.
    fake.answerOnce("SetWaterDevTradeModel", 3);
    button("Button21")->click();
    EXPECT_EQ(dialogs.messages.last(), QStringLiteral("设置交易模式/方式失败"));
}

TEST_F(WaterPageTest, ReadTradeCodesSelectTheirItemsOrNone)
{
    connectOk();
    struct Case {
        int64_t mode, method;
        QString modeShown, methodShown;
    };
    // Mode 2 and method 5 have no items, and −1 selects none; each of these still counts as a
    // successful read.
    const Case cases[] = {
        {0, 4, QStringLiteral("正常交易"), QStringLiteral("计次")},
        {1, 0, QStringLiteral("联机交易"), QStringLiteral("计量")},
        {2, 5, QString(), QString()},
        {-1, -1, QString(), QString()},
    };
    for (const Case &c : cases) {
        fake.answerOnce("GetWaterDevTradeModel", 0, {c.mode, c.method});
        button("Button23")->click();
        EXPECT_EQ(combo("ComboBox2")->currentText(), c.modeShown) << c.mode;
        EXPECT_EQ(combo("ComboBox3")->currentText(), c.methodShown) << c.method;
        EXPECT_EQ(dialogs.messages.last(), QStringLiteral("获取交易模式/方式成功"));
    }
    fake.answerOnce("GetWaterDevTradeModel", 0, {1, 2});
    button("Button23")->click();
    // The failed read (return 1) must leave "混合" from the 1, 2 reply before it.
    fake.answerOnce("GetWaterDevTradeModel", 1, {0, 0});
    button("Button23")->click();
    EXPECT_EQ(dialogs.messages.last(), QStringLiteral("获取交易模式/方式失败"));
    EXPECT_EQ(combo("ComboBox3")->currentText(), QStringLiteral("混合"));
}

TEST_F(WaterPageTest, TheDefaultWriteSendsTheTextByteForByte)
{
    connectOk();
    button("Button26")->click();
    // The whole text is compared, member order and the rate defaults 1 to 8 included.
    EXPECT_THAT(fake.calls, ElementsAre("SetWaterDevParam(7," + kDefaultText + ")"));
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 设置水控参数/费率成功")});
    fake.answerOnce("SetWaterDevParam", 2);
    button("Button26")->click();
    EXPECT_EQ(dialogs.messages.last(), QStringLiteral("设置水控参数/费率失败"));
}

TEST_F(WaterPageTest, WriteReducesValuesToTheirWidthsAndSetsReserveBits)
{
    connectOk();
    spin("SpinEdit10")->setValue(300); // 8 bits
    // 65535 is the largest value that passes a 16-bit member unchanged.
    spin("SpinEdit6")->setValue(65535);
    spin("SpinEdit7")->setValue(65535);
    combo("ComboBox6")->setCurrentIndex(1);
    combo("ComboBox5")->setCurrentIndex(1);
    // A typed "是" selects no item: it counts as "否".
    combo("ComboBox4")->lineEdit()->selectAll();
    type(combo("ComboBox4"), QStringLiteral("是"));
    struct Rate {
        const char *box;
        const char *text;
        const char *member;
    };
    // Rates are sent in hundredths, 16 bits wide. Digits past the hundredths are dropped (0.015
    // gives 1, 655.359 gives 65535). 700 gives 70000 − 65536 = 4464, −0.01 wraps to 65535, and
    // surrounding spaces and exponents are accepted.
    const Rate rates[] = {
        {"Edit109", "0.5", "\"FlowRate\":50,"},       {"Edit110", "0.015", "\"TimeRate\":1,"},
        {"Edit93", "700", "\"Auth1FlowRate\":4464,"}, {"Edit94", "0.29", "\"Auth1TimeRate\":29,"},
        {"Edit95", "-0.01", "\"Auth2FlowRate\":65535,"}, {"Edit96", " 1e2 ", "\"Auth2TimeRate\":10000,"},
        {"Edit97", "655.359", "\"Auth3FlowRate\":65535,"}, {"Edit98", "1E300", "\"Auth3TimeRate\":0,"},
    };
    for (const Rate &r : rates)
        edit(r.box)->setText(QString::fromUtf8(r.text));
    button("Button26")->click();
    // Exactly one call must be made; if not, the dialogs shown are printed to explain why.
    ASSERT_EQ(fake.calls.size(), 1u) << dialogs.shown.join(u'|').toStdString();
    const std::string &sent = fake.calls[0];
    for (const Rate &r : rates)
        EXPECT_THAT(sent, HasSubstr(r.member)) << r.text;
    // 300 in 8 bits is 300 − 256 = 44.
    EXPECT_THAT(sent, HasSubstr("\"DayConsumeMaxCount\":44,"));
    EXPECT_THAT(sent, HasSubstr("\"ByCountBasic\":65535,"));
    EXPECT_THAT(sent, HasSubstr("\"TimeSpan\":65535,"));
    // ComboBox6 and ComboBox5 selected, with the typed ComboBox4 counting as no, give 5.
    EXPECT_THAT(sent, HasSubstr("\"Reserve\":5}"));
}

TEST_F(WaterPageTest, ARateThatIsNoNumberStopsTheWriteBeforeAnyCall)
{
    connectOk();
    // Empty text, a decimal comma and two points are all refused with the floating-point error.
    // Edit108 is Auth8TimeRate.
    for (const char *text : {"abc", "", "0,5", "1.2.3"}) {
        dialogs.clear();
        edit("Edit108")->setText(QString::fromUtf8(text));
        button("Button26")->click();
        EXPECT_EQ(dialogs.shown,
                  QStringList{QStringLiteral("error: '%1' is not a valid floating point value").arg(text)});
    }
    EXPECT_THAT(fake.calls, IsEmpty());
}

TEST_F(WaterPageTest, ReadShowsEveryMemberReducedToItsWidth)
{
    connectOk();
    struct Case {
        const char *member;
        const char *value;
        const char *box;
        QString shown;
    };
    // Members are reduced in different ways: FixModelTimeBasic 70000 shows 4464 but ByCountMaxTime
    // 70000 shows 65535. SigleConsumeMax −5 shows 0, and 4294967297 (2^32 + 1) shows 1. Integral
    // values written as 1.0 or 2e1 are taken.
    const std::vector<Case> cases = {
        {"FlowRate", "1", "Edit109", QStringLiteral("0.01")},
        {"TimeRate", "150", "Edit110", QStringLiteral("1.50")},
        {"Auth8TimeRate", "65535", "Edit108", QStringLiteral("655.35")},
        {"Auth1FlowRate", "70000", "Edit93", QStringLiteral("44.64")},
        {"Auth1TimeRate", "-1", "Edit94", QStringLiteral("655.35")},
        {"DayConsumeMaxCount", "300", "SpinEdit10", QStringLiteral("44")},
        {"ByCountMaxTime", "70000", "SpinEdit8", QStringLiteral("65535")},
        {"SigleConsumeMax", "-5", "SpinEdit11", QStringLiteral("0")},
        {"DayConsumeMaxMoney", "4294967297", "SpinEdit12", QStringLiteral("1")},
        {"FixModelTimeBasic", "70000", "SpinEdit1", QStringLiteral("4464")},
        {"TimeSpan", "65535", "SpinEdit7", QStringLiteral("65535")},
        {"OneLPulse", "1.0", "SpinEdit2", QStringLiteral("1")},
        {"ByFlowBasic", "2e1", "SpinEdit4", QStringLiteral("20")},
    };
    std::map<std::string, std::string> values;
    for (const Case &c : cases)
        values[c.member] = c.value;
    readReply(replyText(values));
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 获取水控参数/费率成功")});
    for (const Case &c : cases) {
        // Box names beginning with 'S' are the SpinEdit boxes; the rest are line edits.
        const QString shown = c.box[0] == 'S' ? spin(c.box)->text() : edit(c.box)->text();
        EXPECT_EQ(shown, c.shown) << c.member << " = " << c.value;
    }
    // Auth2FlowRate is not in the cases, so replyText gives it 0, shown as "0.00".
    EXPECT_EQ(edit("Edit95")->text(), QStringLiteral("0.00"));
}

TEST_F(WaterPageTest, ReserveBitsSelectTheOptionsAndWriteBackTheSame)
{
    connectOk();
    struct Case {
        const char *reserve;
        // Each int is the item index expected in ComboBox6, ComboBox4 and ComboBox5 in that order.
        int newRate, limitYears, circular; // ComboBox6, 4, 5
        const char *written;
    };
    // Only the low three bits count. 8 clears every option and writes 0, and −1 sets all three and
    // writes 7.
    const Case cases[] = {
        {"5", 1, 0, 1, "\"Reserve\":5}"}, {"8", 0, 0, 0, "\"Reserve\":0}"},
        {"2", 0, 1, 0, "\"Reserve\":2}"}, {"-1", 1, 1, 1, "\"Reserve\":7}"},
    };
    for (const Case &c : cases) {
        // Clears the calls so that calls[0] is this case's read and calls[1] its write.
        fake.clear();
        readReply(replyText({{"Reserve", c.reserve}}));
        EXPECT_EQ(combo("ComboBox6")->currentIndex(), c.newRate) << c.reserve;
        EXPECT_EQ(combo("ComboBox4")->currentIndex(), c.limitYears) << c.reserve;
        EXPECT_EQ(combo("ComboBox5")->currentIndex(), c.circular) << c.reserve;
        button("Button26")->click();
        ASSERT_EQ(fake.calls.size(), 2u);
        EXPECT_THAT(fake.calls[1], HasSubstr(c.written)) << c.reserve;
    }
}

TEST_F(WaterPageTest, WhatWasReadIsWrittenBackUnchanged)
{
    connectOk();
    std::map<std::string, std::string> values;
    // Values are 97, 194 and so on, in replyText's member order.
    int n = 1;
    for (const auto &list : {kSpins, kRates})
        for (const auto &[key, box] : list)
            values[key] = std::to_string(n++ * 97);
    // DayConsumeMaxCount comes sixth in that order and would get 582, which its 8 bits reduce to
    // 70. 200 fits.
    values["DayConsumeMaxCount"] = "200";
    // 6 sets two of the three option boxes, so the write must rebuild the same bits.
    values["Reserve"] = "6";
    readReply(replyText(values));
    button("Button26")->click();
    ASSERT_EQ(fake.calls.size(), 2u);
    for (const auto &[key, value] : values)
        EXPECT_THAT(fake.calls[1], HasSubstr("\"" + key + "\":" + value)) << key;
}

// Replies that are not taken: a clear message, and no box changes.
struct BadReply {
    // The name is used as the test's name and by PrintTo, so the raw bytes are never printed.
    const char *name;
    std::string text;
    // Text the failure message must contain after its heading.
    const char *reason;
};

void PrintTo(const BadReply &c, std::ostream *os)
{
    *os << c.name;
}

// Runs the same check for each BadReply listed in INSTANTIATE_TEST_SUITE_P below.
class WaterBadReply : public WaterPageTest, public ::testing::WithParamInterface<BadReply> {};

TEST_P(WaterBadReply, IsReportedAndChangesNoBox)
{
    connectOk();
    // Boxes that differ from what the reply would give them.
    spin("SpinEdit1")->setValue(123);
    edit("Edit109")->setText(QStringLiteral("9.99"));
    combo("ComboBox5")->setCurrentIndex(1);
    const auto before = paramBoxes();
    readReply(GetParam().text);
    ASSERT_EQ(dialogs.messages.size(), 1);
    const QString message = dialogs.messages[0];
    EXPECT_TRUE(message.startsWith(QStringLiteral("获取水控参数/费率失败\r\n"))) << message.toStdString();
    EXPECT_THAT(message.toStdString(), HasSubstr(GetParam().reason));
    // The refusal is a message dialog, not an error dialog.
    EXPECT_TRUE(dialogs.errors.isEmpty());
    EXPECT_EQ(paramBoxes(), before);
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    // Replaces the first occurrence only; each use below names text that kGood contains.
    text.replace(text.find(from), from.size(), to);
    return text;
}

// A reply every case below starts from: three members set and the rest 0.
const std::string kGood = replyText({{"FixModelTimeBasic", "5"}, {"FlowRate", "7"}, {"Reserve", "2"}});

// CutShort drops the closing brace and TrailingText adds one. CutAtAZero gives the length
// explicitly so that the zero and the bytes after it stay in the string.
INSTANTIATE_TEST_SUITE_P(
    Replies, WaterBadReply,
    ::testing::Values(
        BadReply{"NotJson", "FixModelTimeBasic=5", "不是有效的JSON"},
        BadReply{"Empty", "", "不是有效的JSON"},
        BadReply{"CutShort", kGood.substr(0, kGood.size() - 1), "不是有效的JSON"},
        BadReply{"TrailingText", kGood + "}", "不是有效的JSON"},
        BadReply{"Array", "[" + kGood + "]", "不是JSON对象"},
        BadReply{"Number", "5", "不是有效的JSON"},
        BadReply{"MemberMissing", replaced(kGood, "\"TimeSpan\":0,", ""), "缺少成员 TimeSpan"},
        BadReply{"KeyMisspelt", replaced(kGood, "SigleConsumeMax", "SingleConsumeMax"), "缺少成员 SigleConsumeMax"},
        BadReply{"MemberIsAString", replaced(kGood, "\"FlowRate\":7", "\"FlowRate\":\"7\""), "FlowRate 不是数值"},
        BadReply{"MemberIsNull", replaced(kGood, "\"Reserve\":2", "\"Reserve\":null"), "Reserve 不是数值"},
        BadReply{"MemberIsAFraction", replaced(kGood, "\"FlowRate\":7", "\"FlowRate\":0.5"), "FlowRate 不是整数"},
        BadReply{"MemberIsHuge", replaced(kGood, "\"FlowRate\":7", "\"FlowRate\":99999999999999999999"),
                 "FlowRate 超出64位整数的范围"},
        BadReply{"MemberIsHugeExponent", replaced(kGood, "\"Reserve\":2", "\"Reserve\":1e300"),
                 "Reserve 超出64位整数的范围"},
        BadReply{"NonGbkBytes", replaced(kGood, "{", "{\"\xFF\xFE\":1,"), "不是GBK编码"},
        BadReply{"LeadByteAtTheEnd", kGood + "\x81", "不是GBK编码"},
        BadReply{"CutAtAZero", std::string("{\"FixModelTimeBasic\":5\0}", 25), "不是有效的JSON"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WaterPageTest, AFailedReadIsReportedAndChangesNoBox)
{
    connectOk();
    const auto before = paramBoxes();
    // A nonzero return with a valid text still fails, with the bare heading and no reason, and no
    // box changes.
    fake.answerOnce("GetWaterDevParam", 3, {kGood});
    button("Button27")->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 获取水控参数/费率失败")});
    EXPECT_EQ(paramBoxes(), before);
}

TEST_F(WaterPageTest, GbkTextInAReplyIsRead)
{
    connectOk();
    // "备注" in code page 936 as an extra member the console does not use.
    readReply(replaced(kGood, "{", "{\"\xB1\xB8\xD7\xA2\":1,"));
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("获取水控参数/费率成功")});
    // From kGood, FixModelTimeBasic is 5 and FlowRate 7 shows as 0.07. The extra member is skipped
    // and the rest is applied.
    EXPECT_EQ(spin("SpinEdit1")->value(), 5);
    EXPECT_EQ(edit("Edit109")->text(), QStringLiteral("0.07"));
}

} // namespace
