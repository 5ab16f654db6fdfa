// "刷卡设置": the list checks, record storage and buzzer switches read from and
// written into the terminal's eight work-mode values, and the two swipe
// intervals, against the scripted fake device library.
#include "console_window_test.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using namespace tallydesk;
using tallydesk::testing::SdkOutput;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Modes = std::array<int32_t, 8>;
using Boxes = std::vector<std::string>;

// The eleven boxes of the work-mode switches.
const Boxes kAllBoxes = {"cbCheckWhite",      "cbCheckBlack",  "cbSaveRecordInCircle", "cbSaveTimeOutRecord",
                         "cbSaveBlackRecord", "cbSaveGrayRecord", "cbUseExternalAlarm", "cbWarnBlack",
                         "cbWarnGray",        "cbWarnTimeOut",  "cbBeepNormal"};
// These groups keep kAllBoxes order, so a table row can name one group as the ticked() result it
// expects.
const Boxes kRecordBoxes = {"cbSaveRecordInCircle", "cbSaveTimeOutRecord", "cbSaveBlackRecord", "cbSaveGrayRecord"};
const Boxes kAlarmBoxes = {"cbUseExternalAlarm", "cbWarnBlack", "cbWarnGray", "cbWarnTimeOut", "cbBeepNormal"};
const Boxes kListBoxes = {"cbCheckWhite", "cbCheckBlack"};

// The call as the fake records it: "SetAllDeviceWorkMode(7,0,4,...)".
std::string modesCall(const char *name, const Modes &modes)
{
    // Every expected call carries 7 first, and to_string writes signed decimal, so kForcedOnly
    // gives "SetAllDeviceWorkMode(7,0,4,0,128,0,0,0,0)" and ~0x1B appears as -28.
    std::string text = std::string(name) + "(7";
    for (int32_t value : modes)
        text += "," + std::to_string(value);
    return text + ")";
}

// One output per value, value 1 first, in the order the fake hands them back.
std::vector<SdkOutput> modeOutputs(const Modes &modes)
{
    return {modes.begin(), modes.end()};
}

// The cast to uint32_t prints negatives in two's complement, -1 as 0xffffffff; std::dec is
// restored so later output is decimal again.
void printModes(const Modes &modes, std::ostream *os)
{
    *os << std::hex << "{";
    for (int32_t value : modes)
        *os << " 0x" << static_cast<uint32_t>(value);
    *os << " }" << std::dec;
}

class SwipePageTest : public tallydesk::testing::ConsoleWindowTest {
protected:
    QCheckBox *box(const std::string &name) const { return find<QCheckBox>(name.c_str()); }
    QSpinBox *spin(const char *name) const { return find<QSpinBox>(name); }

    // Ticks exactly the named boxes.
    void tickOnly(const Boxes &ticked) const
    {
        // Every box not named is unticked, so each test starts from an exact state whatever the
        // page held.
        for (const std::string &name : kAllBoxes)
            box(name)->setChecked(std::find(ticked.begin(), ticked.end(), name) != ticked.end());
    }
    // The result follows kAllBoxes order, not the order the boxes were ticked.
    Boxes ticked() const
    {
        Boxes result;
        for (const std::string &name : kAllBoxes)
            if (box(name)->isChecked())
                result.push_back(name);
        return result;
    }
    // Types into a spin box as the operator does, replacing its text.
    void type(QSpinBox *box, const char *text) const
    {
        // Select-all then Backspace empties the text first, so "" leaves the box empty and "-"
        // leaves a lone sign.
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClicks(box, text);
    }
};

// Every handler of the page checks the link first: "请先进行联机", no call.
class NotConnected : public SwipePageTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(NotConnected, RefusesWithoutCallingTheLibrary)
{
    // Ticking all boxes and setting 250 beforehand lets the checks below show that the refusing
    // handler left them as they were.
    tickOnly(kAllBoxes);
    spin("seSameCard")->setValue(250);
    button(GetParam())->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 请先进行联机")});
    EXPECT_THAT(fake.calls, IsEmpty());
    EXPECT_EQ(ticked(), kAllBoxes);
    EXPECT_EQ(spin("seSameCard")->value(), 250);
}

INSTANTIATE_TEST_SUITE_P(EveryButton, NotConnected, ::testing::Values("btnGet", "btnSet", "Button33", "Button34"));

// ---------------------------------------------------------------------------
// Which bit each box stands for, both ways.

struct SwitchCase {
    // 1-based index of the work-mode value, as the table writes it.
    const char *box;
    int value; // 1 to 8
    int bit;
};

void PrintTo(const SwitchCase &c, std::ostream *os)
{
    *os << c.box;
}

// The value number is 1-based, hence the -1; withBit(4, 6) is {0, 0, 0, 0x40, 0, 0, 0, 0}.
Modes withBit(int value, int bit)
{
    Modes modes{};
    modes[static_cast<std::size_t>(value - 1)] = static_cast<int32_t>(1u << bit);
    return modes;
}

// What the page writes over values read as 0 with no box ticked.
constexpr Modes kForcedOnly = {0, 0x04, 0, 0x80, 0, 0, 0, 0};

class SwitchBit : public SwipePageTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchBit, ReadTicksExactlyItsBox)
{
    connectOk();
    tickOnly(kAllBoxes);
    // Only one bit is set; with every box ticked first, the read must untick the other ten.
    fake.answer("ReadAllDeviceWorkMode", 0, modeOutputs(withBit(GetParam().value, GetParam().bit)));
    button("btnGet")->click();
    EXPECT_THAT(fake.calls, ElementsAre("ReadAllDeviceWorkMode(7)"));
    EXPECT_EQ(ticked(), Boxes{GetParam().box});
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

TEST_P(SwitchBit, WriteSetsExactlyItsBit)
{
    connectOk();
    tickOnly({GetParam().box});
    fake.answer("ReadAllDeviceWorkMode", 0, modeOutputs(Modes{}));
    button("btnSet")->click();
    // Starting from kForcedOnly, cbWarnBlack (value 4, bit 2) gives 0x80 | 0x04 = 0x84, written as
    // 132.
    Modes expected = kForcedOnly;
    expected[static_cast<std::size_t>(GetParam().value - 1)] |= static_cast<int32_t>(1u << GetParam().bit);
    EXPECT_THAT(fake.calls,
                ElementsAre("ReadAllDeviceWorkMode(7)", modesCall("SetAllDeviceWorkMode", expected)));
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 设置成功")});
}

// Value 8 bits 1 and 2 are the lists, value 2 bits 0, 1, 3 and 4 the records, value 4 bits 0 to 3
// and 6 the alarms; value 2 bit 2 and value 4 bit 7 are absent because every write sets them.
INSTANTIATE_TEST_SUITE_P(
    Table, SwitchBit,
    ::testing::Values(SwitchCase{"cbCheckWhite", 8, 1}, SwitchCase{"cbCheckBlack", 8, 2},
                      SwitchCase{"cbSaveRecordInCircle", 2, 0}, SwitchCase{"cbSaveTimeOutRecord", 2, 1},
                      SwitchCase{"cbSaveBlackRecord", 2, 3}, SwitchCase{"cbSaveGrayRecord", 2, 4},
                      SwitchCase{"cbBeepNormal", 4, 0}, SwitchCase{"cbWarnTimeOut", 4, 1},
                      SwitchCase{"cbWarnBlack", 4, 2}, SwitchCase{"cbWarnGray", 4, 3},
                      SwitchCase{"cbUseExternalAlarm", 4, 6}));

// ---------------------------------------------------------------------------
// Reading: a box is ticked exactly when its bit is 1; no other bit, and none
// of the values the page does not interpret, ticks anything.

struct ReadCase {
    const char *name;
    Modes read;
    Boxes ticked;
};

void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name << " ";
    printModes(c.read, os);
}

class ReadSwitches : public SwipePageTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadSwitches, TicksTheBoxesWhoseBitsAreSet)
{
    connectOk();
    // Each read runs once over no boxes and once over all, so its result cannot depend on what was
    // ticked before.
    for (const Boxes &before : {Boxes{}, kAllBoxes}) {
        tickOnly(before);
        fake.answer("ReadAllDeviceWorkMode", 0, modeOutputs(GetParam().read));
        button("btnGet")->click();
        EXPECT_EQ(ticked(), GetParam().ticked);
    }
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

// ~0x1B, ~0x4F and ~0x06 set every bit except those the boxes read, so nothing ticks; value 8 bit
// 0, like the forced bits, ticks no box either.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadSwitches,
    ::testing::Values(
        ReadCase{"all zero", Modes{}, {}},
        ReadCase{"every bit", Modes{-1, -1, -1, -1, -1, -1, -1, -1}, kAllBoxes},
        ReadCase{"forced bits only", Modes{0, 0x04, 0, 0x80, 0, 0, 0, 0x01}, {}},
        ReadCase{"uninterpreted values and bits", Modes{-1, ~0x1B, -1, ~0x4F, -1, -1, -1, ~0x06}, {}},
        ReadCase{"record bits", Modes{0, 0x1F, 0, 0, 0, 0, 0, 0}, kRecordBoxes},
        ReadCase{"alarm bits", Modes{0, 0, 0, 0xCF, 0, 0, 0, 0}, kAlarmBoxes},
        ReadCase{"list bits", Modes{0, 0, 0, 0, 0, 0, 0, 0x07}, kListBoxes}));

class FailedRead : public SwipePageTest, public ::testing::WithParamInterface<int32_t> {};

// A failed read changes no box, and btnSet then writes nothing; both are
// silent.
TEST_P(FailedRead, ChangesNothingAndWritesNothing)
{
    connectOk();
    // Any non-zero status is a failure: 1, -1 and INT_MAX are tried.
    fake.answer("ReadAllDeviceWorkMode", GetParam(), modeOutputs(Modes{}));
    const Boxes before = {"cbCheckBlack", "cbSaveGrayRecord", "cbBeepNormal"};
    tickOnly(before);
    button("btnGet")->click();
    EXPECT_EQ(ticked(), before);
    // btnSet reads before it writes; a failed read ends it, so only two reads and no write are
    // recorded.
    button("btnSet")->click();
    EXPECT_EQ(ticked(), before);
    EXPECT_THAT(fake.calls, ElementsAre("ReadAllDeviceWorkMode(7)", "ReadAllDeviceWorkMode(7)"));
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Statuses, FailedRead, ::testing::Values(1, -1, 0x7FFFFFFF));

// ---------------------------------------------------------------------------
// Writing: read-modify-write of the eight values.

struct WriteCase {
    const char *name;
    Modes read;
    Boxes ticked;
    Modes written;
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.name << " ";
    printModes(c.read, os);
}

class WriteSwitches : public SwipePageTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteSwitches, KeepsWhatThePageDoesNotShow)
{
    connectOk();
    tickOnly(GetParam().ticked);
    fake.answer("ReadAllDeviceWorkMode", 0, modeOutputs(GetParam().read));
    button("btnSet")->click();
    EXPECT_THAT(fake.calls,
                ElementsAre("ReadAllDeviceWorkMode(7)", modesCall("SetAllDeviceWorkMode", GetParam().written)));
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 设置成功")});
    // The boxes show what was written; the forced bits are not shown.
    EXPECT_EQ(ticked(), GetParam().ticked);
}

// Every bit of an int32_t set.
constexpr int32_t kAllOnes = -1;

// In "lists ticked over 0x07", value 8 bits 0 to 2 are cleared and the ticked bits 1 and 2 set
// again, so 0x07 becomes 0x06; in "every bit set, nothing ticked", value 2 keeps forced bit 2,
// hence ~0x1B and not ~0x1F.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteSwitches,
    ::testing::Values(
        WriteCase{"records all ticked", Modes{}, kRecordBoxes, Modes{0, 0x1F, 0, 0x80, 0, 0, 0, 0}},
        WriteCase{"records none ticked", Modes{}, {}, Modes{0, 0x04, 0, 0x80, 0, 0, 0, 0}},
        WriteCase{"alarms all ticked", Modes{}, kAlarmBoxes, Modes{0, 0x04, 0, 0xCF, 0, 0, 0, 0}},
        WriteCase{"lists unticked over 0x07", Modes{0, 0, 0, 0, 0, 0, 0, 0x07}, {},
                  Modes{0, 0x04, 0, 0x80, 0, 0, 0, 0x00}},
        WriteCase{"lists ticked over 0x07", Modes{0, 0, 0, 0, 0, 0, 0, 0x07}, kListBoxes,
                  Modes{0, 0x04, 0, 0x80, 0, 0, 0, 0x06}},
        // Bit 5 of value 2, bit 4 of value 4, bit 3 of value 8 and the values
        // 1, 3, 5, 6, 7 reach the terminal as read.
        WriteCase{"bits outside the table",
                  Modes{0x11111111, 0x20, 0x33333333, 0x10, 0x55555555, 0x66666666, 0x77777777, 0x08},
                  {},
                  Modes{0x11111111, 0x24, 0x33333333, 0x90, 0x55555555, 0x66666666, 0x77777777, 0x08}},
        WriteCase{"every bit set, nothing ticked", Modes{-1, -1, -1, -1, -1, -1, -1, -1}, {},
                  Modes{kAllOnes, ~0x1B, kAllOnes, ~0x4F, kAllOnes, kAllOnes, kAllOnes, ~0x07}},
        WriteCase{"every bit set, all ticked", Modes{-1, -1, -1, -1, -1, -1, -1, -1}, kAllBoxes,
                  Modes{kAllOnes, kAllOnes, kAllOnes, kAllOnes, kAllOnes, kAllOnes, kAllOnes, ~0x01}},
        WriteCase{"extreme values untouched", Modes{INT_MIN, 0, INT_MAX, 0, INT_MIN, INT_MAX, 1, 0}, kAllBoxes,
                  Modes{INT_MIN, 0x1F, INT_MAX, 0xCF, INT_MIN, INT_MAX, 1, 0x06}}));

TEST_F(SwipePageTest, FailedWriteIsSilent)
{
    connectOk();
    // The read is not scripted here, and the expected write of kForcedOnly shows it came back as
    // zeros; the write's status 5 shows no box, unlike a failed interval write.
    fake.answer("SetAllDeviceWorkMode", 5);
    button("btnSet")->click();
    EXPECT_THAT(fake.calls,
                ElementsAre("ReadAllDeviceWorkMode(7)", modesCall("SetAllDeviceWorkMode", kForcedOnly)));
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

// The model choice only guides the operator: both items read and write the
// same bits.
TEST_F(SwipePageTest, ModelChoiceChangesNothing)
{
    connectOk();
    // The read ticks time-out and black record (0x2A bits 1 and 3), beep, warn black and external
    // alarm (0x55 bits 0, 2 and 6) and check black (0x0D bit 2); the write then gives 0x20|0x0E =
    // 0x2E, 0x10|0xC5 = 0xD5 and 0x08|0x04 = 0x0C.
    const Modes read = {1, 0x2A, 3, 0x55, 5, 6, 7, 0x0D};
    fake.answer("ReadAllDeviceWorkMode", 0, modeOutputs(read));
    // 500 is already a whole hundred, so Button34 writes back exactly what Button33 read.
    fake.answer("ReadCardTimeInterval_4G", 0, {30, 500});
    std::vector<std::pair<std::vector<std::string>, Boxes>> seen;
    for (const char *model : {"RadioGroup1_0", "RadioGroup1_1"}) {
        find<QRadioButton>(model)->setChecked(true);
        // Clearing the calls and resetting the boxes and seDiffCard gives both choices the same
        // start, so their recorded calls and ticks can be compared whole.
        fake.clear();
        tickOnly({});
        spin("seDiffCard")->setValue(0);
        button("btnGet")->click();
        const Boxes afterRead = ticked();
        button("btnSet")->click();
        button("Button33")->click();
        button("Button34")->click();
        seen.emplace_back(fake.calls, afterRead);
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_THAT(seen[1].first,
                ElementsAre("ReadAllDeviceWorkMode(7)", "ReadAllDeviceWorkMode(7)",
                            modesCall("SetAllDeviceWorkMode", Modes{1, 0x2E, 3, 0xD5, 5, 6, 7, 0x0C}),
                            "ReadCardTimeInterval_4G(7)", "SetCardTimeInterval_4G(7,30,500)"));
}

// ---------------------------------------------------------------------------
// Swipe intervals.

struct IntervalReadCase {
    int32_t sameCard;
    int32_t diffCard;
};

void PrintTo(const IntervalReadCase &c, std::ostream *os)
{
    *os << c.sameCard << "/" << c.diffCard;
}

class ReadIntervals : public SwipePageTest, public ::testing::WithParamInterface<IntervalReadCase> {};

TEST_P(ReadIntervals, FillsBothBoxesAsRead)
{
    connectOk();
    // The preset values show the read overwrites both boxes; the INT_MAX and INT_MIN row shows the
    // boxes' range spans int32_t.
    spin("seSameCard")->setValue(11);
    spin("seDiffCard")->setValue(22);
    fake.answer("ReadCardTimeInterval_4G", 0, {GetParam().sameCard, GetParam().diffCard});
    button("Button33")->click();
    EXPECT_THAT(fake.calls, ElementsAre("ReadCardTimeInterval_4G(7)"));
    EXPECT_EQ(spin("seSameCard")->value(), GetParam().sameCard);
    EXPECT_EQ(spin("seDiffCard")->value(), GetParam().diffCard);
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, ReadIntervals,
                         ::testing::Values(IntervalReadCase{3, 250}, IntervalReadCase{0, 0},
                                           IntervalReadCase{-5, -150},
                                           IntervalReadCase{INT_MAX, INT_MIN}));

TEST_F(SwipePageTest, FailedIntervalReadChangesNothing)
{
    connectOk();
    spin("seSameCard")->setValue(11);
    spin("seDiffCard")->setValue(22);
    // The outputs look valid, but status 1 makes the page ignore them.
    fake.answer("ReadCardTimeInterval_4G", 1, {3, 250});
    button("Button33")->click();
    EXPECT_THAT(fake.calls, ElementsAre("ReadCardTimeInterval_4G(7)"));
    EXPECT_EQ(spin("seSameCard")->value(), 11);
    EXPECT_EQ(spin("seDiffCard")->value(), 22);
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

struct IntervalWriteCase {
    int32_t sameCard;
    int32_t diffCard;
    int32_t diffSent;
};

void PrintTo(const IntervalWriteCase &c, std::ostream *os)
{
    *os << c.sameCard << "/" << c.diffCard;
}

class WriteIntervals : public SwipePageTest, public ::testing::WithParamInterface<IntervalWriteCase> {};

// The same-card interval goes as it is; the different-card interval in whole
// hundreds, rounded toward zero, while its box keeps what the operator set.
TEST_P(WriteIntervals, RoundsOnlyTheDifferentCardInterval)
{
    connectOk();
    spin("seSameCard")->setValue(GetParam().sameCard);
    spin("seDiffCard")->setValue(GetParam().diffCard);
    button("Button34")->click();
    EXPECT_THAT(fake.calls, ElementsAre("SetCardTimeInterval_4G(7," + std::to_string(GetParam().sameCard) + "," +
                                        std::to_string(GetParam().diffSent) + ")"));
    EXPECT_EQ(spin("seSameCard")->value(), GetParam().sameCard);
    EXPECT_EQ(spin("seDiffCard")->value(), GetParam().diffCard);
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 设置成功")});
}

// 250 goes out as 200, 99 as 0, -150 as -100, -99 as 0, INT_MAX 2147483647 as 2147483600 and
// INT_MIN as -2147483600; the same-card value goes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteIntervals,
    ::testing::Values(IntervalWriteCase{250, 250, 200}, IntervalWriteCase{0, 99, 0},
                      IntervalWriteCase{1, -150, -100}, IntervalWriteCase{-7, -99, 0},
                      IntervalWriteCase{5, 100, 100}, IntervalWriteCase{0, 0, 0},
                      IntervalWriteCase{INT_MAX, INT_MAX, 2147483600},
                      IntervalWriteCase{INT_MIN, INT_MIN, -2147483600}));

TEST_F(SwipePageTest, IntervalWriteReportsFailure)
{
    connectOk();
    // A positive and a negative status each show the failure message once; the boxes hold their
    // initial 0, hence (7,0,0).
    for (int32_t status : {1, -1}) {
        fake.answerOnce("SetCardTimeInterval_4G", status);
        button("Button34")->click();
    }
    EXPECT_THAT(fake.calls, ElementsAre("SetCardTimeInterval_4G(7,0,0)", "SetCardTimeInterval_4G(7,0,0)"));
    EXPECT_EQ(dialogs.shown,
              (QStringList{QStringLiteral("message: 设置失败"), QStringLiteral("message: 设置失败")}));
}

// While the operator edits a box its text may hold no number; the value
// written is then 0, not the number the box held before.
TEST_F(SwipePageTest, IntervalTextThatIsNoNumberCountsAsZero)
{
    connectOk();
    spin("seSameCard")->setValue(250);
    spin("seDiffCard")->setValue(250);
    // An empty text and a lone "-" hold no number; both go out as 0.
    type(spin("seSameCard"), "");
    type(spin("seDiffCard"), "-");
    button("Button34")->click();
    EXPECT_THAT(fake.calls, ElementsAre("SetCardTimeInterval_4G(7,0,0)"));

    // Typed numbers are written as typed.
    fake.clear();
    // The same-card value -20 goes unrounded, while 1234 is rounded toward zero to 1200.
    type(spin("seSameCard"), "-20");
    type(spin("seDiffCard"), "1234");
    button("Button34")->click();
    EXPECT_THAT(fake.calls, ElementsAre("SetCardTimeInterval_4G(7,-20,1200)"));
}

} // namespace
