// The top row of "基础设置": reading and setting the terminal's clock,
// changing the device number and the device information, against the
// scripted fake device library.
#include "core/clock.h"
#include "core/convert.h"
#include "console_window_test.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <memory>

using namespace tallydesk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Adds nothing to ConsoleWindowTest; every test here works through its window, its scripted fake
// library, its recorded dialogs and its button and edit lookups.
class BasicPageTest : public tallydesk::testing::ConsoleWindowTest {};

// Checks sixteen buttons of TabSheet1 for their caption and enabled state, the top row's
// left-to-right order, and the starting state of the sector box, the hex edit and two labels.
TEST_F(BasicPageTest, TopRowAndGroupsAsDesigned)
{
    QWidget *page = window->findChild<QWidget *>(QStringLiteral("TabSheet1"));
    ASSERT_NE(page, nullptr);
    const std::pair<const char *, const char *> buttons[] = {
        {"Button1", "读取时间"},       {"Button2", "校对时间"},       {"Button8", "变更机号"},
        {"Button5", "获取设备信息"},   {"Button6", "设置管理卡"},     {"Button7", "读取管理卡"},
        {"btnReadSection", "读取扇区"}, {"btnWriteSection", "设置扇区"}, {"Button9", "设置"},
        {"Button24", "设置"},          {"Button3", "设置企业ID"},     {"Button12", "读取企业ID"},
        {"btnGetNFCCodeKey", "读"},    {"Button47", "写"},            {"Button13", "设置权限组"},
        {"Button14", "读取权限组"}};
    for (const auto &[name, text] : buttons) {
        QPushButton *b = page->findChild<QPushButton *>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(b->text(), QString::fromUtf8(text)) << name;
        EXPECT_TRUE(b->isEnabled()) << name;
    }
    // The top row reads left to right.
    window->resize(790, 591);
    // The window must be shown and exposed before mapTo gives positions from the finished layout.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const int y = button("Button1")->mapTo(page, QPoint()).y();
    // Starts at -1 so that a widget at x 0 still passes the strictly-greater check.
    int x = -1;
    for (QWidget *w : {static_cast<QWidget *>(button("Button1")), static_cast<QWidget *>(button("Button2")),
                       static_cast<QWidget *>(button("Button8")), static_cast<QWidget *>(edit("edClockId")),
                       static_cast<QWidget *>(button("Button5"))}) {
        const QPoint at = w->mapTo(page, QPoint());
        EXPECT_GT(at.x(), x) << w->objectName().toStdString();
        // Lets widgets of different heights sit up to 4 pixels apart vertically and still count as
        // one row.
        EXPECT_NEAR(at.y(), y, 4) << w->objectName().toStdString();
        x = at.x();
    }
    EXPECT_TRUE(edit("edClockId")->text().isEmpty());

    QComboBox *sector = page->findChild<QComboBox *>(QStringLiteral("cbSector"));
    ASSERT_NE(sector, nullptr);
    EXPECT_EQ(sector->count(), 17);
    EXPECT_EQ(sector->itemText(16), QStringLiteral("关闭"));
    // With no current index, QComboBox only reports a current text if it is editable, so the "14"
    // comes from the box's own edit field and not from its list.
    EXPECT_EQ(sector->currentIndex(), -1);
    EXPECT_EQ(sector->currentText(), QStringLiteral("14"));
    EXPECT_EQ(edit("Edit42")->text(), QStringLiteral("5E71C0D9B346"));
    EXPECT_EQ(edit("Edit42")->maxLength(), 12);
    QLabel *note = page->findChild<QLabel *>(QStringLiteral("Label1"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("注：实际应用中企业ID、基础扇区、用户密码一旦系统发卡就不能再修改"));
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("lblGroup"))->text(), QStringLiteral("当前权限组："));
}

// Every handler of the row checks the link first: "请先进行联机！", no call.
class NotConnected : public BasicPageTest, public ::testing::WithParamInterface<const char *> {};

// The number is set to "5" so that Button8's refusal can only come from the missing link, not from
// an empty number.
TEST_P(NotConnected, RefusesWithoutCallingTheLibrary)
{
    edit("edClockId")->setText(QStringLiteral("5"));
    button(GetParam())->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 请先进行联机！")});
    EXPECT_THAT(fake.calls, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(TopRow, NotConnected, ::testing::Values("Button1", "Button2", "Button8", "Button5"));

// days is the value the fake hands back as the terminal clock; shown is the text expected after
// "message: ".
struct ClockCase {
    double days;
    const char *shown;
};

// Names each case in gtest output by its expected text instead of its raw bytes.
void PrintTo(const ClockCase &c, std::ostream *os)
{
    *os << c.shown;
}

class ReadTime : public BasicPageTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ReadTime, ShowsTheTerminalClock)
{
    connectOk();
    fake.answer("ReadClockTime", 1, {GetParam().days});
    button("Button1")->click();
    EXPECT_THAT(fake.calls, ElementsAre("ReadClockTime(7)"));
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: ") + QString::fromLatin1(GetParam().shown)});
}

// Day 0 is 1899-12-30 00:00:00; 45358 days later is 2024-03-07, and 09:05:03 adds 32703/86400 of a
// day. In the second case 45658 is 2025-01-01, and its 59.4 seconds show as 59.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadTime,
    ::testing::Values(ClockCase{45358.0 + (9 * 3600 + 5 * 60 + 3) / 86400.0, "2024-03-07 09:05:03"},
                      ClockCase{45658.0 + 13.0 / 24.0 + 59.0 / 1440.0 + 59.4 / 86400.0, "2025-01-01 13:59:59"},
                      ClockCase{0.0, "1899-12-30 00:00:00"}));

// An answer of 0 counts as a failure: the library is still called, but no message appears.
TEST_F(BasicPageTest, ReadTimeFailureIsSilent)
{
    connectOk();
    fake.answer("ReadClockTime", 0);
    button("Button1")->click();
    EXPECT_THAT(fake.calls, ElementsAre("ReadClockTime(7)"));
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

TEST_F(BasicPageTest, SetTimeSendsThePcTimeWithMilliseconds)
{
    connectOk();
    const QDateTime pcTime(QDate(2024, 3, 7), QTime(9, 5, 3, 250));
    // Replaces the window's clock so the sent value can be predicted down to the millisecond.
    setNowSource([pcTime] { return pcTime; });
    button("Button2")->click();
    ASSERT_EQ(fake.history.size(), 1u);
    EXPECT_EQ(fake.history[0].name, "SetClockTime");
    // 09:05:03.250 is 32703.25 seconds, so the fraction keeps the 250 ms; 1e-9 of a day is under a
    // tenth of a millisecond.
    const double expected = 45358.0 + (9 * 3600 + 5 * 60 + 3.25) / 86400.0;
    EXPECT_NEAR(std::any_cast<double>(fake.history[0].args[1]), expected, 1e-9);
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 写入当前系统时间成功！")});

    // A second click, now with the fake failing, must add no message.
    dialogs.clear();
    fake.answer("SetClockTime", 0);
    button("Button2")->click();
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

struct ClockIdCase {
    const char *text;
    // A positive value is the number expected in SetClockID; 0 means the window should refuse and
    // make no call.
    int32_t sent; // 0: refused
};

void PrintTo(const ClockIdCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class ChangeDeviceNumber : public BasicPageTest, public ::testing::WithParamInterface<ClockIdCase> {};

TEST_P(ChangeDeviceNumber, SendsOnlyNumbersAboveZero)
{
    connectOk();
    edit("edClockId")->setText(QString::fromUtf8(GetParam().text));
    button("Button8")->click();
    if (GetParam().sent > 0) {
        EXPECT_THAT(fake.calls, ElementsAre("SetClockID(7," + std::to_string(GetParam().sent) + ")"));
        EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 修改机号成功")});
    } else {
        EXPECT_THAT(fake.calls, IsEmpty());
        EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 请输入正确的新机号！")});
    }
    // The connection group keeps the number it connected with.
    EXPECT_EQ(edit("edtClockId")->text(), QStringLiteral("24"));
}

// A leading space is accepted but a trailing one is not. 2147483647, the largest int32, goes
// through, while 2147483648 is refused, as are zero, negatives, letters and an empty field.
INSTANTIATE_TEST_SUITE_P(Table, ChangeDeviceNumber,
                         ::testing::Values(ClockIdCase{"25", 25}, ClockIdCase{"1", 1}, ClockIdCase{" 9", 9},
                                           ClockIdCase{"2147483647", 2147483647}, ClockIdCase{"0", 0},
                                           ClockIdCase{"-1", 0}, ClockIdCase{"a", 0}, ClockIdCase{"", 0},
                                           ClockIdCase{"9 ", 0}, ClockIdCase{"2147483648", 0}));

TEST_F(BasicPageTest, ChangeDeviceNumberFailureIsSilent)
{
    connectOk();
    fake.answer("SetClockID", 0);
    edit("edClockId")->setText(QStringLiteral("30"));
    button("Button8")->click();
    EXPECT_THAT(fake.calls, ElementsAre("SetClockID(7,30)"));
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

// The five values the fake returns from GetClockModelEx, in argument order, and the whole text the
// window should show.
struct InfoCase {
    int32_t model;
    double version;
    int32_t readerType;
    uint8_t phonePay;
    int32_t cardFormat;
    const char *text;
};

void PrintTo(const InfoCase &c, std::ostream *os)
{
    *os << "model " << c.model << " version " << c.version;
}

class DeviceInformation : public BasicPageTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(DeviceInformation, FiveLinesInOneBox)
{
    connectOk();
    const InfoCase c = GetParam();
    fake.answer("GetClockModelEx", 1, {c.model, c.version, c.readerType, c.phonePay, c.cardFormat});
    button("Button5")->click();
    EXPECT_THAT(fake.calls, ElementsAre("GetClockModelEx(7)"));
    // All five lines arrive as one message, joined by CRLF.
    EXPECT_EQ(dialogs.messages, QStringList{QString::fromUtf8(c.text)});
}

// The phone-payment flag reads 不支持 only at 0; 1, 2 and 255 all read 支持. A version of 3.0 prints as
// "3", while 2.5 and 4.12 keep their decimals. A reader type of -1 is printed unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceInformation,
    ::testing::Values(
        InfoCase{6, 3.0, 1, 0, 2, "机型：6\r\n版本：3\r\n读头类型：1\r\n是否支持手机刷卡：不支持\r\n卡格式：2"},
        InfoCase{0, 0.0, 0, 1, 0, "机型：0\r\n版本：0\r\n读头类型：0\r\n是否支持手机刷卡：支持\r\n卡格式：0"},
        InfoCase{10, 2.5, 3, 255, 1, "机型：10\r\n版本：2.5\r\n读头类型：3\r\n是否支持手机刷卡：支持\r\n卡格式：1"},
        InfoCase{22, 4.12, -1, 2, 3, "机型：22\r\n版本：4.12\r\n读头类型：-1\r\n是否支持手机刷卡：支持\r\n卡格式：3"}));

// A failed GetClockModelEx still makes the call but shows no box.
TEST_F(BasicPageTest, DeviceInformationFailureIsSilent)
{
    connectOk();
    fake.answer("GetClockModelEx", 0);
    button("Button5")->click();
    EXPECT_THAT(fake.calls, ElementsAre("GetClockModelEx(7)"));
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

} // namespace
