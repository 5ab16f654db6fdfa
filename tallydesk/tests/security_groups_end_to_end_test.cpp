// The card-security groups and the privilege groups of "基础设置" against the
// real device library and the terminal emulator, over TCP on 127.0.0.1 and
// over the emulator's serial pseudo-terminal: every setting written and read
// back, settings changed on the terminal shown after a read, and a group
// text from the terminal that is not one.
#include "check_lists.h"
#include "end_to_end_test.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tallydesk;
using tallydesk::testing::EndToEndTest;
using tallydesk::testing::Link;
using tallydesk::testing::linkName;

namespace {

std::string zeros(int n)
{
    return std::string(static_cast<std::size_t>(n), '0');
}

class SecurityGroupsEndToEnd : public EndToEndTest {
protected:
    void SetUp() override
    {
        start();
        connectToEmulator();
    }

    QComboBox *sector() const { return find<QComboBox>("cbSector"); }
    QListWidget *groups() const { return find<QListWidget>("lstGroups"); }
    QCheckBox *enabled() const { return find<QCheckBox>("CheckBox1"); }
    QLabel *current() const { return find<QLabel>("lblGroup"); }

    // Presses the button and returns the boxes it showed.
    QStringList press(const char *name)
    {
        dialogs.clear();
        button(name)->click();
        return dialogs.shown;
    }
    static QStringList message(const char *text) { return {QStringLiteral("message: ") + QString::fromUtf8(text)}; }

    std::vector<int> ticked() const { return tallydesk::testing::tickedRows(groups()); }
    void tick(const std::vector<int> &list) { tallydesk::testing::tickOnly(groups(), list); }
};

// A fresh terminal has no manager card: an empty answer, the zeroed buffer
// shown.
TEST_P(SecurityGroupsEndToEnd, NoManagerCardReadsAsZeros)
{
    edit("TACard")->setText(QStringLiteral("old"));
    EXPECT_TRUE(press("Button7").isEmpty());
    EXPECT_EQ(edit("TACard")->text(), QStringLiteral("00000000"));
}

TEST_P(SecurityGroupsEndToEnd, ManagerCardWrittenAndReadBack)
{
    edit("TACard")->setText(QStringLiteral("12AB007F"));
    EXPECT_EQ(press("Button6"), message("设置管理卡成功"));
    EXPECT_TRUE(emulator.Command("manager-card", "manager card 12AB007F")) << emulator.Output();
    EXPECT_TRUE(emulator.WaitForOutput("(kind 1, flags 0)")) << emulator.Output();
    edit("TACard")->clear();
    EXPECT_TRUE(press("Button7").isEmpty());
    EXPECT_EQ(edit("TACard")->text(), QStringLiteral("12AB007F"));

    // Longer and shorter cards: the first four bytes, zeros after a short one.
    edit("TACard")->setText(QStringLiteral("0102030405"));
    EXPECT_EQ(press("Button6"), message("设置管理卡成功"));
    EXPECT_TRUE(press("Button7").isEmpty());
    EXPECT_EQ(edit("TACard")->text(), QStringLiteral("01020304"));
    edit("TACard")->setText(QStringLiteral("ab"));
    EXPECT_EQ(press("Button6"), message("设置管理卡成功"));
    EXPECT_TRUE(press("Button7").isEmpty());
    EXPECT_EQ(edit("TACard")->text(), QStringLiteral("AB000000"));

    // A card the terminal refuses: no message, the card it had stays.
    edit("TACard")->setText(QStringLiteral("not hex"));
    EXPECT_TRUE(press("Button6").isEmpty());
    EXPECT_TRUE(emulator.Command("manager-card", "manager card AB\n")) << emulator.Output();
}

TEST_P(SecurityGroupsEndToEnd, SectorPasswordsAndEnterpriseIdWrittenAndReadBack)
{
    edit("edtSection")->setText(QStringLiteral("7"));
    EXPECT_EQ(press("btnWriteSection"), message("设置扇区成功"));
    EXPECT_TRUE(emulator.Command("sector", "basic sector 7")) << emulator.Output();
    edit("edtSection")->setText(QStringLiteral("x"));
    EXPECT_TRUE(press("btnReadSection").isEmpty());
    EXPECT_EQ(edit("edtSection")->text(), QStringLiteral("7"));
    // A sector the terminal does not have.
    edit("edtSection")->setText(QStringLiteral("16"));
    EXPECT_EQ(press("btnWriteSection"), message("设置扇区失败"));
    EXPECT_TRUE(emulator.Command("sector", "basic sector 7")) << emulator.Output();

    // Password and factory key go trimmed; neither can be read back.
    edit("edtNewPwd")->setText(QStringLiteral(" 654321 "));
    EXPECT_EQ(press("Button9"), message("设置用户密码成功!"));
    EXPECT_TRUE(emulator.Command("user-password", "user password 654321\n")) << emulator.Output();
    edit("Edit14")->setText(QStringLiteral(" A1B2C3D4E5F6 "));
    EXPECT_EQ(press("Button24"), message("设置出厂密钥成功!"));
    EXPECT_TRUE(emulator.Command("factory-key", "factory key A1B2C3D4E5F6\n")) << emulator.Output();

    edit("edtEnterPriseID")->setText(QStringLiteral("123456"));
    EXPECT_EQ(press("Button3"), message("设置企业ID成功"));
    EXPECT_TRUE(emulator.Command("enterprise", "enterprise ID 123456")) << emulator.Output();
    edit("edtEnterPriseID")->setText(QStringLiteral("0"));
    EXPECT_EQ(press("Button12"), message("读取企业ID成功"));
    EXPECT_EQ(edit("edtEnterPriseID")->text(), QStringLiteral("123456"));
}

TEST_P(SecurityGroupsEndToEnd, NfcSectorAndKeyWrittenAndReadBack)
{
    // As started the box shows "14" with no item selected: -1 goes, which
    // the terminal refuses.
    EXPECT_EQ(press("Button47"), message("设置失败"));
    EXPECT_TRUE(emulator.Command("nfc", "nfc sector 14 key 5E71C0D9B346")) << emulator.Output();

    sector()->setCurrentIndex(3);
    edit("Edit42")->setText(QStringLiteral("A1B2C3D4E5F6"));
    EXPECT_EQ(press("Button47"), message("设置成功"));
    EXPECT_TRUE(emulator.Command("nfc", "nfc sector 3 key A1B2C3D4E5F6")) << emulator.Output();
    sector()->setCurrentIndex(16);
    edit("Edit42")->setText(QStringLiteral("000000000000"));
    EXPECT_EQ(press("btnGetNFCCodeKey"), message("读取成功"));
    EXPECT_EQ(sector()->currentIndex(), 3);
    EXPECT_EQ(edit("Edit42")->text(), QStringLiteral("A1B2C3D4E5F6"));

    sector()->setCurrentIndex(16);
    EXPECT_EQ(press("Button47"), message("设置成功"));
    EXPECT_TRUE(emulator.Command("nfc", "nfc sector off key A1B2C3D4E5F6")) << emulator.Output();
    sector()->setCurrentIndex(0);
    EXPECT_EQ(press("btnGetNFCCodeKey"), message("读取成功"));
    EXPECT_EQ(sector()->currentIndex(), 16);
    EXPECT_EQ(sector()->currentText(), QStringLiteral("关闭"));
}

TEST_P(SecurityGroupsEndToEnd, PrivilegeGroupsWrittenAndReadBack)
{
    const std::string text = "0102" + zeros(58) + "80";
    tick({0, 9, 255});
    enabled()->setChecked(true);
    EXPECT_EQ(press("Button13"), message("设置权限组成功"));
    EXPECT_TRUE(emulator.Command("groups", "groups on " + text)) << emulator.Output();

    window->findChild<QAction *>(QStringLiteral("N1"))->trigger();
    enabled()->setChecked(false);
    EXPECT_EQ(press("Button14"), message("读取权限组成功"));
    EXPECT_EQ(ticked(), (std::vector<int>{0, 9, 255}));
    EXPECT_TRUE(enabled()->isChecked());
    EXPECT_EQ(current()->text(), QString::fromStdString(text));

    // Not enabled, no group.
    tick({});
    enabled()->setChecked(false);
    EXPECT_EQ(press("Button13"), message("设置权限组成功"));
    EXPECT_TRUE(emulator.Command("groups", "groups off " + zeros(64))) << emulator.Output();
}

// Settings changed on the terminal itself show up after a read.
TEST_P(SecurityGroupsEndToEnd, TerminalChangesShowAfterARead)
{
    ASSERT_TRUE(emulator.Command("manager-card 0A0B0C0D0E", "manager card 0A0B0C0D0E"));
    ASSERT_TRUE(emulator.Command("sector 12", "basic sector 12"));
    ASSERT_TRUE(emulator.Command("enterprise -42", "enterprise ID -42"));
    ASSERT_TRUE(emulator.Command("nfc 9 FEDCBA987654", "nfc sector 9 key FEDCBA987654"));
    ASSERT_TRUE(emulator.Command("groups 2 FF" + zeros(62), "groups flag 2 FF"));

    EXPECT_TRUE(press("Button7").isEmpty());
    EXPECT_EQ(edit("TACard")->text(), QStringLiteral("0A0B0C0D"));
    EXPECT_TRUE(press("btnReadSection").isEmpty());
    EXPECT_EQ(edit("edtSection")->text(), QStringLiteral("12"));
    EXPECT_EQ(press("Button12"), message("读取企业ID成功"));
    EXPECT_EQ(edit("edtEnterPriseID")->text(), QStringLiteral("-42"));
    EXPECT_EQ(press("btnGetNFCCodeKey"), message("读取成功"));
    EXPECT_EQ(sector()->currentIndex(), 9);
    EXPECT_EQ(edit("Edit42")->text(), QStringLiteral("FEDCBA987654"));

    // A flag byte of 2 is not "enabled".
    enabled()->setChecked(true);
    tick({100});
    EXPECT_EQ(press("Button14"), message("读取权限组成功"));
    EXPECT_FALSE(enabled()->isChecked());
    EXPECT_EQ(ticked(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// A group text from the terminal that is none: the conversion error, no
// mark changed, lblGroup showing the text, no success message.
TEST_P(SecurityGroupsEndToEnd, MalformedGroupTextFromTheTerminal)
{
    struct Case {
        std::string text;
        const char *error;
    };
    for (const Case &c : {Case{"0G" + zeros(62), "'$0G' is not a valid integer value"},
                          Case{"0102", "'$' is not a valid integer value"}}) {
        ASSERT_TRUE(emulator.Command("groups on " + c.text, "groups on " + c.text)) << emulator.Output();
        tick({3, 100});
        EXPECT_EQ(press("Button14"), QStringList{QStringLiteral("error: ") + QString::fromUtf8(c.error)})
            << c.text;
        EXPECT_EQ(ticked(), (std::vector<int>{3, 100})) << c.text;
        EXPECT_EQ(current()->text(), QString::fromStdString(c.text));
    }
}

INSTANTIATE_TEST_SUITE_P(Links, SecurityGroupsEndToEnd, ::testing::Values(Link::Tcp, Link::Serial), linkName);

} // namespace
