// "时段消费模式" against the real device library and the terminal emulator,
// over TCP on 127.0.0.1 and over the emulator's serial pseudo-terminal: a
// table and both switches written, one slot changed on the terminal, and
// every cell and box read back; without a link both calls fail cleanly.
#include "end_to_end_test.h"
#include "tree_rows.h"

#include <QCheckBox>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <vector>

using namespace tallydesk;
using tallydesk::testing::EndToEndTest;
using tallydesk::testing::Link;
using tallydesk::testing::linkName;

namespace {

using Row = QStringList; // begin, end, mode, amount, count

class TimeSlotEndToEnd : public EndToEndTest {
protected:
    void showPage() const { find<QTabWidget>("PageControl1")->setCurrentIndex(4); }
    QTreeWidget *table() const { return find<QTreeWidget>("lv1"); }
    QCheckBox *box(const char *name) const { return find<QCheckBox>(name); }

    std::vector<Row> rows() const { return tallydesk::testing::treeRows(table(), 5); }
    void setRows(const std::vector<Row> &wanted) const { tallydesk::testing::setTreeRows(table(), wanted); }
};

TEST_P(TimeSlotEndToEnd, WrittenTableChangedOnTheTerminalReadsBack)
{
    start();
    connectToEmulator();
    showPage();
    ASSERT_TRUE(emulator.Command("slots clear", "time slots 0"));
    setRows({{"08:30", "12:45", "2", "3.5", "0"}, {" 7:05", "09:00", "1", "2.50", "3"}, {"99:99", "23:59", "-1", "0", "1"}});
    box("cbRunInTimeMode")->setChecked(true);
    box("cbAllowOutOfTime")->setChecked(true);
    button("Button29")->click();
    EXPECT_EQ(dialogs.shown, (QStringList{QStringLiteral("message: 设置消费机127.0.0.1时段消费模式成功"),
                                          QStringLiteral("message: 设置消费机127.0.0.1时间段控制参数成功")}))
        << emulator.Output();
    EXPECT_TRUE(emulator.Command("slots", "time slots 3: 08:30-12:45 mode 2 amount 0 limit 0; 07:05-09:00 mode 1 "
                                          "amount 250 limit 3; 99:99-23:59 mode -1 amount 0 limit 1"))
        << emulator.Output();
    EXPECT_TRUE(emulator.Command("slot-switches", "slot switches run-in-time-mode 1 allow-out-of-time 1"));

    ASSERT_TRUE(emulator.Command("slot 2 6:00 7:30 5 199 4", "time slots 3"));
    ASSERT_TRUE(emulator.Command("slot-switches 0 1", "run-in-time-mode 0"));
    dialogs.clear();
    setRows({{"00:00", "00:00", "0", "0", "0"}});
    button("Button30")->click();
    EXPECT_EQ(rows(), (std::vector<Row>{{"08:30", "12:45", "2", "0", "0"},
                                         {"06:00", "07:30", "5", "1.99", "4"},
                                         {"99:99", "23:59", "-1", "0", "1"}}));
    EXPECT_FALSE(box("cbRunInTimeMode")->isChecked());
    EXPECT_TRUE(box("cbAllowOutOfTime")->isChecked());
    EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join(u'|').toStdString();
}

// Without a link the page hands the library the zero handle; the library
// refuses it at once and the page shows its failure texts.
TEST_P(TimeSlotEndToEnd, WithoutALinkWriteAndReadFailCleanly)
{
    start();
    aimAtEmulator();
    showPage();
    box("cbRunInTimeMode")->setChecked(true);
    button("Button29")->click();
    EXPECT_EQ(dialogs.shown, (QStringList{QStringLiteral("message: 设置消费机127.0.0.1时段消费模式失败"),
                                          QStringLiteral("message: 设置消费机127.0.0.1时间段控制参数失败")}));
    dialogs.clear();
    button("Button30")->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 读取消费机127.0.0.1时段消费模式失败")});
    EXPECT_EQ(rows(), (std::vector<Row>{{"08:00", "12:00", "0", "0", "0"}}));
    EXPECT_TRUE(box("cbRunInTimeMode")->isChecked());
    EXPECT_TRUE(emulator.Command("slots", "time slots 0"));
}

INSTANTIATE_TEST_SUITE_P(Links, TimeSlotEndToEnd, ::testing::Values(Link::Tcp, Link::Serial), linkName);

} // namespace
