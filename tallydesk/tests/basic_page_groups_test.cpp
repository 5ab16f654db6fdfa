// The privilege groups of "基础设置": the group-set text both ways, writing
// and reading it with the enabled flag, and the conversion error of a
// malformed text, against the scripted fake device library.
#include "check_lists.h"
#include "console_window_test.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

using namespace tallydesk;
using tallydesk::testing::SdkCall;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

std::string zeros(int n)
{
    return std::string(static_cast<std::size_t>(n), '0');
}

std::vector<int> allGroups()
{
    std::vector<int> groups(256);
    std::iota(groups.begin(), groups.end(), 0);
    return groups;
}

class PrivilegeGroupsTest : public tallydesk::testing::ConsoleWindowTest {
protected:
    QListWidget *groups() const { return find<QListWidget>("lstGroups"); }
    QCheckBox *enabled() const { return find<QCheckBox>("CheckBox1"); }
    QLabel *current() const { return find<QLabel>("lblGroup"); }

    std::vector<int> ticked() const { return tallydesk::testing::tickedRows(groups()); }
    void tick(const std::vector<int> &list) { tallydesk::testing::tickOnly(groups(), list); }
    // Reads the text (and flag) through Button14.
    void read(const std::string &text, int64_t flag = 1)
    {
        fake.answer("ReadPrivillege", 0, {flag, text});
        button("Button14")->click();
    }
};

TEST_F(PrivilegeGroupsTest, NotConnectedRefusesBothWithoutACall)
{
    tick({3, 100});
    enabled()->setChecked(true);
    for (const char *name : {"Button13", "Button14"}) {
        dialogs.clear();
        button(name)->click();
        EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 请先进行联机！")}) << name;
    }
    EXPECT_THAT(fake.calls, IsEmpty());
    EXPECT_EQ(ticked(), (std::vector<int>{3, 100}));
    EXPECT_TRUE(enabled()->isChecked());
    EXPECT_EQ(current()->text(), QStringLiteral("当前权限组："));
}

// The group-set text of a set of ticked groups, written with the enabled
// flag, and read back into the same marks.
struct GroupSetCase {
    std::vector<int> groups;
    std::string text;
};

void PrintTo(const GroupSetCase &c, std::ostream *os)
{
    *os << c.text;
}

class GroupSetText : public PrivilegeGroupsTest, public ::testing::WithParamInterface<GroupSetCase> {};

TEST_P(GroupSetText, WrittenAndReadBack)
{
    const GroupSetCase &c = GetParam();
    ASSERT_EQ(c.text.size(), 64u);
    connectOk();
    tick(c.groups);
    for (const bool flag : {true, false}) {
        fake.clear();
        dialogs.clear();
        enabled()->setChecked(flag);
        button("Button13")->click();
        EXPECT_THAT(fake.calls, ElementsAre("SetPrivillege(7," + std::string(flag ? "1" : "0") + "," + c.text + ")"));
        EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 设置权限组成功")});
    }

    // Read back over marks that are all the other way round.
    window->findChild<QAction *>(QStringLiteral("N2"))->trigger();
    dialogs.clear();
    read(c.text);
    EXPECT_EQ(ticked(), c.groups);
    EXPECT_EQ(current()->text(), QString::fromStdString(c.text));
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 读取权限组成功")});
}

INSTANTIATE_TEST_SUITE_P(
    Table, GroupSetText,
    ::testing::Values(GroupSetCase{{}, zeros(64)}, GroupSetCase{{0}, "01" + zeros(62)},
                      GroupSetCase{{7}, "80" + zeros(62)}, GroupSetCase{{0, 9}, "0102" + zeros(60)},
                      GroupSetCase{{255}, zeros(62) + "80"}, GroupSetCase{{0, 1, 2, 3, 4, 5, 6, 7}, "FF" + zeros(62)},
                      GroupSetCase{{4, 8, 131, 248}, "1001" + zeros(28) + "08" + zeros(28) + "01"},
                      GroupSetCase{allGroups(), std::string(64, 'F')}));

// Texts read from the terminal that the marks take although they are not
// the console's own form.
struct ReadTextCase {
    std::string text;
    std::vector<int> groups;
};

void PrintTo(const ReadTextCase &c, std::ostream *os)
{
    *os << c.text;
}

class ReadGroupText : public PrivilegeGroupsTest, public ::testing::WithParamInterface<ReadTextCase> {};

TEST_P(ReadGroupText, SetsTheMarks)
{
    connectOk();
    tick({20, 200});
    read(GetParam().text);
    EXPECT_EQ(ticked(), GetParam().groups);
    EXPECT_EQ(current()->text(), QString::fromStdString(GetParam().text));
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 读取权限组成功")});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadGroupText,
    ::testing::Values(
        // Groups 0 to 7 ticked, every other unticked.
        ReadTextCase{"FF" + zeros(62), {0, 1, 2, 3, 4, 5, 6, 7}},
        // Lower-case digits.
        ReadTextCase{"ff" + zeros(60) + "0a", {0, 1, 2, 3, 4, 5, 6, 7, 249, 251}},
        // 63 characters: the last one is a digit of its own.
        ReadTextCase{zeros(62) + "3", {248, 249}},
        // Past the 64th character nothing is looked at.
        ReadTextCase{"01" + zeros(62) + "ZZ not hex", {0}}));

// A text the marks cannot take: the conversion error in the error box, the
// marks as they were, lblGroup showing the text, no success message.
struct MalformedCase {
    std::string text;
    const char *error;
};

void PrintTo(const MalformedCase &c, std::ostream *os)
{
    *os << c.text;
}

class MalformedGroupText : public PrivilegeGroupsTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedGroupText, RaisesTheConversionErrorAndKeepsTheMarks)
{
    connectOk();
    tick({3, 100});
    enabled()->setChecked(false);
    read(GetParam().text);
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("error: ") + QString::fromUtf8(GetParam().error)});
    EXPECT_EQ(ticked(), (std::vector<int>{3, 100}));
    EXPECT_EQ(current()->text(), QString::fromStdString(GetParam().text));
    // The flag was taken before the text.
    EXPECT_TRUE(enabled()->isChecked());
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedGroupText,
    ::testing::Values(MalformedCase{zeros(62), "'$' is not a valid integer value"},
                      MalformedCase{"FF", "'$' is not a valid integer value"},
                      MalformedCase{"0G" + zeros(62), "'$0G' is not a valid integer value"},
                      MalformedCase{zeros(40) + "x1" + zeros(22), "'$x1' is not a valid integer value"},
                      MalformedCase{" 1" + zeros(62), "'$ 1' is not a valid integer value"},
                      MalformedCase{"-1" + zeros(62), "'$-1' is not a valid integer value"},
                      MalformedCase{zeros(62) + "F ", "'$F ' is not a valid integer value"}));

TEST_F(PrivilegeGroupsTest, EmptyTextEmptiesTheLabelAndKeepsTheMarks)
{
    connectOk();
    tick({3, 100});
    read("");
    EXPECT_EQ(ticked(), (std::vector<int>{3, 100}));
    EXPECT_TRUE(current()->text().isEmpty());
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 读取权限组成功")});
}

// Only a flag byte of 1 ticks "启用".
class EnabledFlag : public PrivilegeGroupsTest, public ::testing::WithParamInterface<std::pair<int64_t, bool>> {};

TEST_P(EnabledFlag, OnlyOneTicks)
{
    connectOk();
    enabled()->setChecked(!GetParam().second);
    read("01" + zeros(62), GetParam().first);
    EXPECT_EQ(enabled()->isChecked(), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Table, EnabledFlag,
                         ::testing::Values(std::pair<int64_t, bool>{1, true}, std::pair<int64_t, bool>{0, false},
                                           std::pair<int64_t, bool>{2, false},
                                           std::pair<int64_t, bool>{255, false}));

TEST_F(PrivilegeGroupsTest, FailuresReportAndChangeNothing)
{
    connectOk();
    tick({3, 100});
    enabled()->setChecked(true);
    current()->setText(QStringLiteral("before"));

    fake.answer("ReadPrivillege", 1, {int64_t{0}, "FF" + zeros(62)});
    button("Button14")->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 读取权限组失败")});
    EXPECT_EQ(ticked(), (std::vector<int>{3, 100}));
    EXPECT_TRUE(enabled()->isChecked());
    EXPECT_EQ(current()->text(), QStringLiteral("before"));

    dialogs.clear();
    fake.answer("SetPrivillege", 2);
    button("Button13")->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 设置权限组失败")});
}

// A library that fills the 200-byte buffer to its last byte without a zero:
// the text ends with the buffer.
TEST_F(PrivilegeGroupsTest, UnterminatedTextEndsWithTheBuffer)
{
    connectOk();
    fake.during("ReadPrivillege", [](const SdkCall &call) {
        *std::any_cast<uint8_t *>(call.args[1]) = 1;
        std::memset(*std::any_cast<char **>(call.args[2]), 'F', TARNWICK_SHORT_TEXT_BUFFER);
    });
    button("Button14")->click();
    EXPECT_EQ(current()->text(), QString(TARNWICK_SHORT_TEXT_BUFFER, u'F'));
    EXPECT_EQ(ticked(), allGroups());
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 读取权限组成功")});
}

} // namespace
