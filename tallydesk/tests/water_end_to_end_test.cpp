// "水控机" against the real device library and the terminal emulator, over
// TCP on 127.0.0.1 and over the emulator's serial pseudo-terminal: the card
// parameters, trade mode and parameter text written and read back, members
// changed on the terminal shown after a read, and raw replies the console
// refuses without changing a box.
#include "end_to_end_test.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace tallydesk;
using tallydesk::testing::EndToEndTest;
using tallydesk::testing::Link;
using tallydesk::testing::linkName;

namespace {

// Pairs a member of the parameter text with the object name of the box that shows it; spin picks a
// QSpinBox over a line edit in shown() and fill().
struct Box {
    const char *key;
    const char *name;
    bool spin;
};

// The order matters: the first test numbers the boxes from 1 in this order, so FixModelTimeBasic
// (1) gets 1013 and OneLPulse (7) gets 7091. FlowRate (15) gets 15 × 0.37 + 0.01 = 5.56, which the
// terminal holds as 556.
const std::vector<Box> kBoxes = {
    {"FixModelTimeBasic", "SpinEdit1", true},   {"ByFlowBasic", "SpinEdit4", true},
    {"ByTimeBasic", "SpinEdit5", true},         {"ByCountBasic", "SpinEdit6", true},
    {"ByCountMaxTime", "SpinEdit8", true},      {"ByCountMaxFlow", "SpinEdit9", true},
    {"OneLPulse", "SpinEdit2", true},           {"DayConsumeMaxCount", "SpinEdit10", true},
    {"DayConsumeMaxMoney", "SpinEdit12", true}, {"SigleConsumeMax", "SpinEdit11", true},
    {"DayConsumeMaxMinute", "SpinEdit13", true}, {"DayConsumeMaxFlow", "SpinEdit14", true},
    {"TransferBasic", "SpinEdit3", true},       {"TimeSpan", "SpinEdit7", true},
    {"FlowRate", "Edit109", false},             {"TimeRate", "Edit110", false},
    {"Auth1FlowRate", "Edit93", false},         {"Auth1TimeRate", "Edit94", false},
    {"Auth2FlowRate", "Edit95", false},         {"Auth2TimeRate", "Edit96", false},
    {"Auth3FlowRate", "Edit97", false},         {"Auth3TimeRate", "Edit98", false},
    {"Auth4FlowRate", "Edit99", false},         {"Auth4TimeRate", "Edit100", false},
    {"Auth5FlowRate", "Edit101", false},        {"Auth5TimeRate", "Edit104", false},
    {"Auth6FlowRate", "Edit102", false},        {"Auth6TimeRate", "Edit103", false},
    {"Auth7FlowRate", "Edit105", false},        {"Auth7TimeRate", "Edit106", false},
    {"Auth8FlowRate", "Edit107", false},        {"Auth8TimeRate", "Edit108", false},
};
// The three yes/no option boxes, compared and filled as "text#index" under their own object names.
const char *const kOptions[] = {"ComboBox6", "ComboBox4", "ComboBox5"};

using Shown = std::map<std::string, QString>;

class WaterEndToEnd : public EndToEndTest {
protected:
    // Each test, once per link, starts the console, connects it to the emulator and switches
    // PageControl1 to index 7 before touching the boxes.
    void SetUp() override
    {
        start();
        connectToEmulator();
        find<QTabWidget>("PageControl1")->setCurrentIndex(7);
    }

    QComboBox *combo(const char *name) const { return find<QComboBox>(name); }

    // Every box of the parameter and rate sheets, by member (the options by
    // box name, as "text#index").
    Shown shown() const
    {
        // Keys are member names for the spin and rate boxes and object names for the option boxes.
        // The value is the text exactly as displayed, so formatting such as the two decimals of a
        // rate takes part in the comparison.
        Shown result;
        for (const Box &b : kBoxes)
            result[b.key] = b.spin ? find<QSpinBox>(b.name)->text() : edit(b.name)->text();
        for (const char *name : kOptions)
            result[name] = combo(name)->currentText() + "#" + QString::number(combo(name)->currentIndex());
        return result;
    }
    void fill(const Shown &values)
    {
        for (const Box &b : kBoxes) {
            if (b.spin)
                find<QSpinBox>(b.name)->setValue(values.at(b.key).toInt());
            else
                edit(b.name)->setText(values.at(b.key));
        }
        // Only the index after '#' is used; the text before it is ignored, so "否#0" selects item 0
        // whatever that item reads.
        for (const char *name : kOptions)
            combo(name)->setCurrentIndex(values.at(name).section(u'#', 1).toInt());
    }
};

TEST_P(WaterEndToEnd, ParametersWrittenChangedOnTheTerminalAndReadBack)
{
    Shown written;
    int n = 0;
    for (const Box &b : kBoxes) {
        ++n;
        // Rate boxes get two-decimal text in the form a read gives back, so after the round trip
        // the written map can be compared with shown() as it is.
        written[b.key] = b.spin ? QString::number(n * 1013) : QString::number(n * 0.37 + 0.01, 'f', 2);
    }
    // At its position DayConsumeMaxCount would be 8 × 1013 = 8104, which the write cuts to 8 bits
    // (168). 200 fits, so it comes back unchanged.
    written["DayConsumeMaxCount"] = QStringLiteral("200");
    // Yes on ComboBox6 and ComboBox5 with no on ComboBox4 gives Reserve 5, which the third status
    // check expects.
    written["ComboBox6"] = QStringLiteral("是#1");
    written["ComboBox4"] = QStringLiteral("否#0");
    written["ComboBox5"] = QStringLiteral("是#1");
    fill(written);
    button("Button26")->click();
    ASSERT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 设置水控参数/费率成功")}) << emulator.Output();
    EXPECT_TRUE(emulator.Command("status", "\"FixModelTimeBasic\":1013,\"OneLPulse\":7091,")) << emulator.Output();
    EXPECT_TRUE(emulator.Command("status", "\"FlowRate\":556,\"TimeRate\":593,")) << emulator.Output();
    // DayConsumeMaxFlow is the twelfth box, so it holds 12 × 1013 = 12156.
    EXPECT_TRUE(emulator.Command("status", "\"DayConsumeMaxFlow\":12156,\"Reserve\":5}")) << emulator.Output();

    // Three members change on the terminal.
    ASSERT_TRUE(emulator.Command("water-param OneLPulse 70000 Auth8TimeRate 150 Reserve 2", "water params"))
        << emulator.Output();
    Shown expected = written;
    // 70000 set on the terminal comes back as 70000 − 65536 = 4464, and a rate of 150 hundredths
    // shows as 1.50.
    expected["OneLPulse"] = QStringLiteral("4464");
    expected["Auth8TimeRate"] = QStringLiteral("1.50");
    // Reserve 2 leaves only ComboBox4 set, so all three option boxes change.
    expected["ComboBox6"] = QStringLiteral("否#0");
    expected["ComboBox4"] = QStringLiteral("是#1");
    expected["ComboBox5"] = QStringLiteral("否#0");

    // Every box is zeroed before the read. A box the read failed to fill would then show 0 or
    // "否#0" rather than happening to match the expected value.
    Shown cleared = written;
    for (auto &[key, value] : cleared)
        value = key.rfind("ComboBox", 0) == 0 ? QStringLiteral("否#0") : QStringLiteral("0");
    fill(cleared);
    // Drops the write's dialog so only the read's message is compared.
    dialogs.clear();
    button("Button27")->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 获取水控参数/费率成功")}) << emulator.Output();
    EXPECT_EQ(shown(), expected);
}

TEST_P(WaterEndToEnd, CardParametersAndTradeModeReachTheTerminalAndComeBack)
{
    edit("Edit12")->setText(QStringLiteral("7"));
    combo("ComboBox1")->setCurrentIndex(1);
    edit("Edit13")->setText(QStringLiteral("A1B2C3D4E5F6"));
    button("Button19")->click();
    EXPECT_EQ(lastMessage(), QStringLiteral("设置读卡参数成功"));
    // Key-type item 1 goes to the terminal as code 2.
    EXPECT_TRUE(emulator.Command("status", "water sector 7 key type 2 key \"A1B2C3D4E5F6\"")) << emulator.Output();

    ASSERT_TRUE(emulator.Command("water-sector 3 1 FFEEDDCCBBAA", "water sector 3"));
    button("Button20")->click();
    EXPECT_EQ(lastMessage(), QStringLiteral("获取读卡参数成功"));
    EXPECT_EQ(edit("Edit12")->text(), QStringLiteral("3"));
    // Code 1 from the terminal selects item 0.
    EXPECT_EQ(combo("ComboBox1")->currentText(), QStringLiteral("A秘钥"));
    EXPECT_EQ(edit("Edit13")->text(), QStringLiteral("FFEEDDCCBBAA"));

    // Right after start no method is chosen (-1), which the terminal refuses.
    button("Button21")->click();
    EXPECT_EQ(lastMessage(), QStringLiteral("设置交易模式/方式失败"));
    // The combo indexes are sent as the mode and method codes as they are.
    combo("ComboBox2")->setCurrentIndex(1);
    combo("ComboBox3")->setCurrentIndex(4);
    button("Button21")->click();
    EXPECT_EQ(lastMessage(), QStringLiteral("设置交易模式/方式成功"));
    EXPECT_TRUE(emulator.Command("status", "water trade mode 1 method 4")) << emulator.Output();

    ASSERT_TRUE(emulator.Command("water-trade 0 2", "water trade mode 0 method 2"));
    button("Button23")->click();
    EXPECT_EQ(lastMessage(), QStringLiteral("获取交易模式/方式成功"));
    EXPECT_EQ(combo("ComboBox2")->currentText(), QStringLiteral("正常交易"));
    EXPECT_EQ(combo("ComboBox3")->currentText(), QStringLiteral("混合"));
    // Method 9 matches no item, so the read leaves ComboBox3 with nothing selected and shows no
    // error dialog.
    ASSERT_TRUE(emulator.Command("water-trade 0 9", "water trade mode 0 method 9"));
    button("Button23")->click();
    EXPECT_EQ(combo("ComboBox3")->currentIndex(), -1);
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_P(WaterEndToEnd, RawRepliesAreRefusedWholeAndChangeNoBox)
{
    struct Case {
        const char *command;
        // With nullptr the failure message must equal the bare heading, with no reason line.
        const char *reason; // nullptr: the library already refused it
    };
    const Case cases[] = {
        {"water-raw text not json", "不是有效的JSON"},
        {"water-raw text [1,2,3]", "不是JSON对象"},
        {"water-raw text {\"FixModelTimeBasic\":5}", "缺少成员 OneLPulse"},
        // {"FlowRate":"\x81 "}: a lead byte without its second byte.
        {"water-raw hex 7B22466C6F7752617465223A228120227D", "不是GBK编码"},
        // A zero inside: no text a terminal may send.
        {"water-raw hex 7B7D007B7D", nullptr},
    };
    // A good read comes first, so the boxes already hold what the terminal sent before the
    // snapshot is taken.
    button("Button27")->click();
    ASSERT_EQ(lastMessage(), QStringLiteral("获取水控参数/费率成功")) << emulator.Output();
    const Shown before = shown();
    for (const Case &c : cases) {
        dialogs.clear();
        ASSERT_TRUE(emulator.Command(c.command, "water raw reply set")) << emulator.Output();
        button("Button27")->click();
        // Each refused reply must produce exactly one message dialog.
        ASSERT_EQ(dialogs.messages.size(), 1) << c.command;
        if (c.reason) {
            // A refused reply shows the failure heading, then CRLF and the reason.
            EXPECT_TRUE(dialogs.messages[0].startsWith(QStringLiteral("获取水控参数/费率失败\r\n"))) << c.command;
            EXPECT_TRUE(dialogs.messages[0].contains(QString::fromUtf8(c.reason))) << c.command << " " << dialogs.messages[0].toStdString();
        } else {
            EXPECT_EQ(dialogs.messages[0], QStringLiteral("获取水控参数/费率失败")) << c.command;
        }
        // Every box, option boxes included, still shows what the last good read gave.
        EXPECT_EQ(shown(), before) << c.command;
    }
    // The raw reply was for one read only.
    dialogs.clear();
    button("Button27")->click();
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("获取水控参数/费率成功")});
}

// The whole suite runs once over TCP and once over the serial pseudo-terminal, and linkName names
// each run.
INSTANTIATE_TEST_SUITE_P(Links, WaterEndToEnd, ::testing::Values(Link::Tcp, Link::Serial), linkName);

} // namespace
