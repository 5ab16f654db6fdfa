// "刷卡设置" against the real device library and the terminal emulator, over
// TCP on 127.0.0.1 and over the emulator's serial pseudo-terminal: the
// switches and intervals written and read back, values changed on the
// terminal shown after a read, and the work-mode bits the page does not show
// kept as the terminal held them.
#include "end_to_end_test.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace tallydesk;
using tallydesk::testing::EndToEndTest;
using tallydesk::testing::Link;
using tallydesk::testing::linkName;

namespace {

using Boxes = std::vector<std::string>;

// The eleven switch boxes in a fixed order; ticked() reports in this order, so every expected list
// must follow it.
const Boxes kAllBoxes = {"cbCheckWhite",      "cbCheckBlack",  "cbSaveRecordInCircle", "cbSaveTimeOutRecord",
                         "cbSaveBlackRecord", "cbSaveGrayRecord", "cbUseExternalAlarm", "cbWarnBlack",
                         "cbWarnGray",        "cbWarnTimeOut",  "cbBeepNormal"};

class SwipeEndToEnd : public EndToEndTest {
protected:
    // Opens the link to the emulator and shows the page.
    void SetUp() override
    {
        start();
        connectToEmulator();
        // The link is opened before the tab changes, so every button below acts on a connected
        // page.
        find<QTabWidget>("PageControl1")->setCurrentIndex(1);
    }

    QSpinBox *spin(const char *name) const { return find<QSpinBox>(name); }

    // Unticks each box not named; names outside kAllBoxes have no effect.
    void tickOnly(const Boxes &ticked) const
    {
        for (const std::string &name : kAllBoxes)
            find<QCheckBox>(name.c_str())
                ->setChecked(std::find(ticked.begin(), ticked.end(), name) != ticked.end());
    }
    Boxes ticked() const
    {
        Boxes result;
        for (const std::string &name : kAllBoxes)
            if (find<QCheckBox>(name.c_str())->isChecked())
                result.push_back(name);
        return result;
    }
};

TEST_P(SwipeEndToEnd, WrittenSwitchesAndIntervalsReadBack)
{
    // All eight values start at zero, so the status line below shows only what btnSet put there.
    ASSERT_TRUE(emulator.Command("work-modes 0 0 0 0 0 0 0 0", "work modes 0x00000000"));
    const Boxes chosen = {"cbCheckWhite", "cbSaveTimeOutRecord", "cbSaveGrayRecord", "cbWarnBlack",
                          "cbWarnTimeOut"};
    tickOnly(chosen);
    button("btnSet")->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 设置成功")}) << emulator.Output();
    // Value 2 = 0x02 (time-out record) | 0x10 (gray record) | forced 0x04 = 0x16; value 4 = 0x04
    // (warn black) | 0x02 (warn time-out) | forced 0x80 = 0x86; value 8 = 0x02 (check white).
    EXPECT_TRUE(emulator.Command("status", "work modes 0x00000000 0x00000016 0x00000000 0x00000086 0x00000000 "
                                           "0x00000000 0x00000000 0x00000002"))
        << emulator.Output();

    // Ticking every box first shows that btnGet unticks those whose bits are clear.
    tickOnly(kAllBoxes);
    button("btnGet")->click();
    EXPECT_EQ(ticked(), chosen);

    spin("seSameCard")->setValue(250);
    // -250 reaches the terminal rounded toward zero in whole hundreds, as -200, while the box
    // keeps -250.
    spin("seDiffCard")->setValue(-250);
    button("Button34")->click();
    EXPECT_EQ(dialogs.messages.last(), QStringLiteral("设置成功"));
    EXPECT_TRUE(emulator.Command("intervals", "intervals same 250 different -200")) << emulator.Output();
    EXPECT_EQ(spin("seDiffCard")->value(), -250);

    spin("seSameCard")->setValue(0);
    spin("seDiffCard")->setValue(0);
    button("Button33")->click();
    EXPECT_EQ(spin("seSameCard")->value(), 250);
    EXPECT_EQ(spin("seDiffCard")->value(), -200);
    // Only the two write confirmations appear; both reads are silent.
    EXPECT_EQ(dialogs.shown.size(), 2);
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_P(SwipeEndToEnd, ValuesChangedOnTheTerminalShowAfterARead)
{
    // 0x1F, 0xCF and 0x06 together hold every bit the eleven boxes read.
    ASSERT_TRUE(emulator.Command("work-modes 0 0x1F 0 0xCF 0 0 0 0x06", "work modes"));
    button("btnGet")->click();
    EXPECT_EQ(ticked(), kAllBoxes);

    // After these writes, value 2 has only bit 3 (black record); value 4 has every bit but bit 0,
    // dropping cbBeepNormal; value 8 has only bit 0, which no box reads.
    ASSERT_TRUE(emulator.Command("work-mode 2 0x08", "work modes"));
    ASSERT_TRUE(emulator.Command("work-mode 4 0xFFFFFFFE", "work modes"));
    ASSERT_TRUE(emulator.Command("work-mode 8 0x01", "work modes"));
    button("btnGet")->click();
    EXPECT_EQ(ticked(), (Boxes{"cbSaveBlackRecord", "cbUseExternalAlarm", "cbWarnBlack", "cbWarnGray",
                               "cbWarnTimeOut"}));

    ASSERT_TRUE(emulator.Command("intervals 7 -300", "intervals same 7 different -300"));
    button("Button33")->click();
    EXPECT_EQ(spin("seSameCard")->value(), 7);
    EXPECT_EQ(spin("seDiffCard")->value(), -300);
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_P(SwipeEndToEnd, BitsThePageDoesNotShowKeepTheTerminalsValues)
{
    // Bits outside the page's table are set in every value, so the status shows they survive the
    // write.
    ASSERT_TRUE(emulator.Command("work-modes 0x11111111 0xFFFFFF20 0x33333333 0x10 0x55555555 0x66666666 "
                                 "0x77777777 0xFFFFFFF9",
                                 "work modes 0x11111111"));
    tickOnly({"cbSaveRecordInCircle", "cbSaveBlackRecord", "cbWarnGray", "cbUseExternalAlarm", "cbCheckWhite"});
    button("btnSet")->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 设置成功")}) << emulator.Output();
    // Value 2: 0xFFFFFF20 plus bits 0 and 3 and forced bit 2 = 0xFFFFFF2D; value 4: 0x10 plus bits
    // 3 and 6 and forced bit 7 = 0xD8; value 8: bit 0 of 0xFFFFFFF9 is cleared and bit 1 set =
    // 0xFFFFFFFA.
    EXPECT_TRUE(emulator.Command("status", "work modes 0x11111111 0xFFFFFF2D 0x33333333 0x000000D8 0x55555555 "
                                           "0x66666666 0x77777777 0xFFFFFFFA"))
        << emulator.Output();
}

// Each test runs once over TCP and once over the serial link; linkName names the two instances.
INSTANTIATE_TEST_SUITE_P(Links, SwipeEndToEnd, ::testing::Values(Link::Tcp, Link::Serial), linkName);

} // namespace
