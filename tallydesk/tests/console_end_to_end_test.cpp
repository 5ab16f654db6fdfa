// The console against the real device library and the terminal emulator,
// over TCP on 127.0.0.1 and over the emulator's serial pseudo-terminal:
// connect, the top row of "基础设置", disconnect; and a terminal that does
// not answer.
#include "end_to_end_test.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace tallydesk;
using tallydesk::testing::EndToEndTest;
using tallydesk::testing::Link;
using tallydesk::testing::linkName;

namespace {

class EndToEnd : public EndToEndTest {
protected:
    void SetUp() override { start({}, "2000"); }
};

TEST_P(EndToEnd, ConnectTopRowAndDisconnect)
{
    aimAtEmulator();
    button("btnConnect")->click();
    ASSERT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 联机成功！")}) << emulator.Output();
    EXPECT_FALSE(button("btnConnect")->isEnabled());
    EXPECT_TRUE(button("btnDisConnect")->isEnabled());

    // Set the terminal to a PC time far from today, then read it back.
    const QDateTime pcTime(QDate(2030, 5, 6), QTime(7, 8, 9, 0));
    setNowSource([pcTime] { return pcTime; });
    button("Button2")->click();
    EXPECT_EQ(lastMessage(), QStringLiteral("写入当前系统时间成功！"));
    button("Button1")->click();
    const QDateTime read = QDateTime::fromString(lastMessage(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(read.isValid()) << lastMessage().toStdString();
    // Read back a moment later: as far on as the calls in between took on a
    // busy machine, far less than any wrong date or hour.
    EXPECT_GE(read.toSecsSinceEpoch(), QDateTime(pcTime.date(), pcTime.time()).toSecsSinceEpoch());
    EXPECT_LE(read.toSecsSinceEpoch(), QDateTime(pcTime.date(), pcTime.time()).toSecsSinceEpoch() + 60);

    button("Button5")->click();
    EXPECT_EQ(lastMessage(),
              QStringLiteral("机型：6\r\n版本：3.5\r\n读头类型：1\r\n是否支持手机刷卡：支持\r\n卡格式：0"));

    find<QLineEdit>("edClockId")->setText(QStringLiteral("25"));
    button("Button8")->click();
    EXPECT_EQ(lastMessage(), QStringLiteral("修改机号成功"));
    EXPECT_TRUE(emulator.Command("status", "device 25,"));
    EXPECT_EQ(find<QLineEdit>("edtClockId")->text(), QStringLiteral("24"));

    button("btnDisConnect")->click();
    EXPECT_EQ(lastMessage(), QStringLiteral("脱机成功！"));
    EXPECT_TRUE(button("btnConnect")->isEnabled());
    EXPECT_FALSE(button("btnDisConnect")->isEnabled());
    EXPECT_EQ(window->link(), 0);
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Links, EndToEnd, ::testing::Values(Link::Tcp, Link::Serial), linkName);

// A terminal that keeps silent: the attempt fails, the port is released, and
// once the terminal answers the same port opens again.
class SilentTerminal : public EndToEndTest {
protected:
    // Waited out once; short, yet far above a round trip on a loaded machine.
    void SetUp() override { start({"--mute"}, "1000"); }
};

TEST_P(SilentTerminal, FailsReleasesAndConnectsLater)
{
    aimAtEmulator();
    button("btnConnect")->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 联机失败！")});
    EXPECT_EQ(window->link(), 0);
    EXPECT_TRUE(button("btnConnect")->isEnabled());
    EXPECT_FALSE(button("btnDisConnect")->isEnabled());

    ASSERT_TRUE(emulator.Command("unmute", "answering"));
    dialogs.clear();
    button("btnConnect")->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 联机成功！")}) << emulator.Output();
    button("btnDisConnect")->click();
    EXPECT_EQ(lastMessage(), QStringLiteral("脱机成功！"));
}

INSTANTIATE_TEST_SUITE_P(Links, SilentTerminal, ::testing::Values(Link::Serial, Link::Tcp), linkName);

} // namespace
