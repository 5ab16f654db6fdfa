// The card-security groups of "基础设置": manager card, basic sector, user
// password, factory key, enterprise ID and the anti-NFC sector and key,
// against the scripted fake device library.
#include "core/text_codec.h"
#include "console_window_test.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

using namespace tallydesk;
using tallydesk::testing::SdkCall;
using tallydesk::testing::SdkOutput;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class CardSecurityTest : public tallydesk::testing::ConsoleWindowTest {
protected:
    // Every box of the groups holds something, so that a handler that
    // refuses can be seen to leave them alone.
    void fillBoxes()
    {
        edit("TACard")->setText(QStringLiteral("11223344"));
        edit("edtSection")->setText(QStringLiteral("5"));
        edit("edtNewPwd")->setText(QStringLiteral("123456"));
        edit("Edit14")->setText(QStringLiteral("FFFFFFFFFFFF"));
        edit("edtEnterPriseID")->setText(QStringLiteral("99"));
    }
    QStringList boxTexts() const
    {
        QStringList texts;
        for (const char *name : {"TACard", "edtSection", "edtNewPwd", "Edit14", "edtEnterPriseID", "Edit42"})
            texts << edit(name)->text();
        texts << combo("cbSector")->currentText() << QString::number(combo("cbSector")->currentIndex());
        return texts;
    }
    // The texts of the calls as the fake records them: texts in GBK.
    static std::string gbk(const char *utf8) { return toCp936(QString::fromUtf8(utf8)).toStdString(); }
    QStringList expectedMessages(const char *message) const
    {
        return *message ? QStringList{QStringLiteral("message: ") + QString::fromUtf8(message)} : QStringList{};
    }
};

// Each handler checks the link first with the text it names, makes no call
// and changes no box.
struct CheckCase {
    const char *button;
    const char *text;
};

void PrintTo(const CheckCase &c, std::ostream *os)
{
    *os << c.button;
}

class NotConnected : public CardSecurityTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(NotConnected, ShowsTheCheckTextAndCallsNothing)
{
    fillBoxes();
    const QStringList before = boxTexts();
    button(GetParam().button)->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: ") + QString::fromUtf8(GetParam().text)});
    EXPECT_THAT(fake.calls, IsEmpty());
    EXPECT_EQ(boxTexts(), before);
}

INSTANTIATE_TEST_SUITE_P(Handlers, NotConnected,
                         ::testing::Values(CheckCase{"Button6", "请先进行联机！"}, CheckCase{"Button7", "请先进行联机！"},
                                           CheckCase{"btnReadSection", "请先进行联机"},
                                           CheckCase{"btnWriteSection", "请先进行联机"},
                                           CheckCase{"Button9", "请先进行联机"}, CheckCase{"Button24", "请先进行联机！"},
                                           CheckCase{"Button3", "请先进行联机！"}, CheckCase{"Button12", "请先进行联机！"},
                                           CheckCase{"btnGetNFCCodeKey", "请先进行联机"},
                                           CheckCase{"Button47", "请先进行联机"}));

TEST_F(CardSecurityTest, EmptyManagerCardIsRefusedWhileConnected)
{
    connectOk();
    edit("TACard")->clear();
    button("Button6")->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 请输入管理卡")});
    EXPECT_THAT(fake.calls, IsEmpty());
}

// The writing handlers: the box's text as sent (numbers that are not
// integers as 0, passwords and keys trimmed, the manager card as typed), the
// library's status and the message it gives.
struct WriteCase {
    const char *button;
    const char *box;
    const char *text;
    const char *function;
    int32_t status;
    const char *call;    // as recorded by the fake, texts in GBK
    const char *message; // "" for none
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.button << " \"" << c.text << "\" status " << c.status;
}

class WriteSetting : public CardSecurityTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteSetting, SendsTheBoxAndReportsTheStatus)
{
    const WriteCase c = GetParam();
    connectOk();
    edit(c.box)->setText(QString::fromUtf8(c.text));
    fake.answer(c.function, c.status);
    button(c.button)->click();
    EXPECT_THAT(fake.calls, ElementsAre(gbk(c.call)));
    EXPECT_EQ(dialogs.shown, expectedMessages(c.message));
    // Writing leaves the box as typed.
    EXPECT_EQ(edit(c.box)->text(), QString::fromUtf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    ManagerCard, WriteSetting,
    ::testing::Values(
        WriteCase{"Button6", "TACard", "12AB007F", "SetManagerCardEx", 0, "SetManagerCardEx(7,1,128,12AB007F,0)",
                  "设置管理卡成功"},
        WriteCase{"Button6", "TACard", " 12 34 ", "SetManagerCardEx", 0, "SetManagerCardEx(7,1,128, 12 34 ,0)",
                  "设置管理卡成功"},
        WriteCase{"Button6", "TACard", "管理卡", "SetManagerCardEx", 0, "SetManagerCardEx(7,1,128,管理卡,0)",
                  "设置管理卡成功"},
        WriteCase{"Button6", "TACard", "12AB007F", "SetManagerCardEx", 1, "SetManagerCardEx(7,1,128,12AB007F,0)", ""},
        WriteCase{"Button6", "TACard", "12AB007F", "SetManagerCardEx", -1, "SetManagerCardEx(7,1,128,12AB007F,0)",
                  ""}));

INSTANTIATE_TEST_SUITE_P(
    BasicSector, WriteSetting,
    ::testing::Values(
        WriteCase{"btnWriteSection", "edtSection", "3", "SetBasicSector", 0, "SetBasicSector(7,3)", "设置扇区成功"},
        WriteCase{"btnWriteSection", "edtSection", " 15", "SetBasicSector", 0, "SetBasicSector(7,15)", "设置扇区成功"},
        WriteCase{"btnWriteSection", "edtSection", "abc", "SetBasicSector", 0, "SetBasicSector(7,0)", "设置扇区成功"},
        WriteCase{"btnWriteSection", "edtSection", "", "SetBasicSector", 0, "SetBasicSector(7,0)", "设置扇区成功"},
        WriteCase{"btnWriteSection", "edtSection", "4 ", "SetBasicSector", 0, "SetBasicSector(7,0)", "设置扇区成功"},
        WriteCase{"btnWriteSection", "edtSection", "3", "SetBasicSector", 2, "SetBasicSector(7,3)", "设置扇区失败"}));

INSTANTIATE_TEST_SUITE_P(
    Passwords, WriteSetting,
    ::testing::Values(
        WriteCase{"Button9", "edtNewPwd", "  123456  ", "SetUserKey", 0, "SetUserKey(7,123456)", "设置用户密码成功!"},
        WriteCase{"Button9", "edtNewPwd", "", "SetUserKey", 0, "SetUserKey(7,)", "设置用户密码成功!"},
        WriteCase{"Button9", "edtNewPwd", "密 码", "SetUserKey", 0, "SetUserKey(7,密 码)", "设置用户密码成功!"},
        WriteCase{"Button9", "edtNewPwd", "123456", "SetUserKey", 1, "SetUserKey(7,123456)", "设置用户密码失败!"},
        WriteCase{"Button24", "Edit14", " FFFFFFFFFFFF ", "SetUserPasswordNew", 0,
                  "SetUserPasswordNew(7,0,FFFFFFFFFFFF)", "设置出厂密钥成功!"},
        WriteCase{"Button24", "Edit14", "   ", "SetUserPasswordNew", 0, "SetUserPasswordNew(7,0,)",
                  "设置出厂密钥成功!"},
        WriteCase{"Button24", "Edit14", "FFFFFFFFFFFF", "SetUserPasswordNew", 3,
                  "SetUserPasswordNew(7,0,FFFFFFFFFFFF)", "设置出厂密钥失败!"}));

INSTANTIATE_TEST_SUITE_P(
    EnterpriseId, WriteSetting,
    ::testing::Values(
        WriteCase{"Button3", "edtEnterPriseID", "1234", "SetEnterPriseID", 0, "SetEnterPriseID(7,1234)",
                  "设置企业ID成功"},
        WriteCase{"Button3", "edtEnterPriseID", "-5", "SetEnterPriseID", 0, "SetEnterPriseID(7,-5)", "设置企业ID成功"},
        WriteCase{"Button3", "edtEnterPriseID", "12ab", "SetEnterPriseID", 0, "SetEnterPriseID(7,0)",
                  "设置企业ID成功"},
        WriteCase{"Button3", "edtEnterPriseID", "2147483648", "SetEnterPriseID", 0, "SetEnterPriseID(7,0)",
                  "设置企业ID成功"},
        WriteCase{"Button3", "edtEnterPriseID", "1234", "SetEnterPriseID", 1, "SetEnterPriseID(7,1234)",
                  "设置企业ID失败"}));

// The reading handlers: what the library answers, what the box shows
// afterwards and the message.
struct ReadCase {
    const char *button;
    const char *box;
    const char *function;
    int32_t status;
    std::vector<SdkOutput> outputs;
    const char *call;
    const char *shown;   // the box afterwards (it held "OLD" before)
    const char *message; // "" for none
};

void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.button << " status " << c.status << " -> \"" << c.shown << '"';
}

class ReadSetting : public CardSecurityTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadSetting, ShowsWhatTheTerminalAnswered)
{
    const ReadCase &c = GetParam();
    connectOk();
    edit(c.box)->setText(QStringLiteral("OLD"));
    fake.answer(c.function, c.status, c.outputs);
    button(c.button)->click();
    EXPECT_THAT(fake.calls, ElementsAre(c.call));
    EXPECT_EQ(edit(c.box)->text(), QString::fromUtf8(c.shown));
    EXPECT_EQ(dialogs.shown, expectedMessages(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    ManagerCard, ReadSetting,
    ::testing::Values(
        // The first four bytes, two upper-case digits each, a zero byte
        // among them included; what follows them is not shown.
        ReadCase{"Button7", "TACard", "ReadManagerCardEx", 0, {int64_t{5}, std::string("\x12\xAB\x00\x7F\x55", 5)},
                 "ReadManagerCardEx(7,1)", "12AB007F", ""},
        ReadCase{"Button7", "TACard", "ReadManagerCardEx", 0, {{}, std::string("\xFF\x01\x0A\xB0")},
                 "ReadManagerCardEx(7,1)", "FF010AB0", ""},
        // Nothing written: the buffer was zeroed.
        ReadCase{"Button7", "TACard", "ReadManagerCardEx", 0, {}, "ReadManagerCardEx(7,1)", "00000000", ""},
        ReadCase{"Button7", "TACard", "ReadManagerCardEx", 1, {int64_t{5}, std::string("\x12\xAB\x00\x7F", 4)},
                 "ReadManagerCardEx(7,1)", "OLD", ""}));

INSTANTIATE_TEST_SUITE_P(
    BasicSector, ReadSetting,
    ::testing::Values(
        ReadCase{"btnReadSection", "edtSection", "ReadBasicSector", 0, {int64_t{5}}, "ReadBasicSector(7)", "5", ""},
        ReadCase{"btnReadSection", "edtSection", "ReadBasicSector", 0, {int64_t{0}}, "ReadBasicSector(7)", "0", ""},
        // Emptied before the call: a failed read leaves it empty.
        ReadCase{"btnReadSection", "edtSection", "ReadBasicSector", 1, {int64_t{5}}, "ReadBasicSector(7)", "",
                 "获取扇区失败"}));

INSTANTIATE_TEST_SUITE_P(
    EnterpriseId, ReadSetting,
    ::testing::Values(ReadCase{"Button12", "edtEnterPriseID", "ReadEnterPriseID", 0, {int64_t{1234}},
                               "ReadEnterPriseID(7)", "1234", "读取企业ID成功"},
                      ReadCase{"Button12", "edtEnterPriseID", "ReadEnterPriseID", 0, {int64_t{-1}},
                               "ReadEnterPriseID(7)", "-1", "读取企业ID成功"},
                      ReadCase{"Button12", "edtEnterPriseID", "ReadEnterPriseID", 2, {int64_t{1234}},
                               "ReadEnterPriseID(7)", "OLD", "读取企业ID失败"}));

TEST_F(CardSecurityTest, SectorBoxIsEmptiedBeforeTheCall)
{
    connectOk();
    edit("edtSection")->setText(QStringLiteral("9"));
    QString duringCall = QStringLiteral("not called");
    fake.during("ReadBasicSector", [&](const SdkCall &) { duringCall = edit("edtSection")->text(); });
    button("btnReadSection")->click();
    EXPECT_EQ(duringCall, QString());
}

// A library that fills the whole buffer it was given, without a zero byte:
// the page hands over buffers of the sizes the library expects and reads no
// further than they reach.
TEST_F(CardSecurityTest, BuffersFilledToTheLastByteAreReadWithinThemselves)
{
    connectOk();
    fake.during("ReadManagerCardEx", [](const SdkCall &call) {
        std::memset(std::any_cast<char *>(call.args[3]), 0xEE, TARNWICK_TEXT_BUFFER);
    });
    button("Button7")->click();
    EXPECT_EQ(edit("TACard")->text(), QStringLiteral("EEEEEEEE"));

    fake.during("GetNFCCodeKey", [](const SdkCall &call) {
        *std::any_cast<int32_t *>(call.args[1]) = 3;
        std::memset(*std::any_cast<char **>(call.args[2]), 'D', TARNWICK_NFC_KEY_BUFFER);
    });
    button("btnGetNFCCodeKey")->click();
    EXPECT_EQ(edit("Edit42")->text(), QStringLiteral("DDDDDDDDDDDD"));
    EXPECT_EQ(combo("cbSector")->currentIndex(), 3);
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("读取成功")});
}

// Reading the anti-NFC sector and key: 255 selects "关闭", 0 to 15 the item
// of that number; a code the box has no item for is shown as a text with no
// item selected, so that writing it back sends -1 rather than another sector.
struct NfcReadCase {
    int32_t code;
    int index;
    const char *text;
};

void PrintTo(const NfcReadCase &c, std::ostream *os)
{
    *os << "code " << c.code;
}

class ReadNfcSector : public CardSecurityTest, public ::testing::WithParamInterface<NfcReadCase> {};

TEST_P(ReadNfcSector, SelectsTheItemOfTheCode)
{
    const NfcReadCase c = GetParam();
    connectOk();
    fake.answer("GetNFCCodeKey", 0, {int64_t{c.code}, std::string("0123456789AB")});
    button("btnGetNFCCodeKey")->click();
    EXPECT_THAT(fake.calls, ElementsAre("GetNFCCodeKey(7)"));
    QComboBox *sector = combo("cbSector");
    EXPECT_EQ(sector->currentIndex(), c.index);
    EXPECT_EQ(sector->currentText(), QString::fromUtf8(c.text));
    EXPECT_EQ(edit("Edit42")->text(), QStringLiteral("0123456789AB"));
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 读取成功")});

    // Writing straight back sends the code read (or -1 for a text).
    fake.clear();
    button("Button47")->click();
    const int32_t sent = c.index < 0 ? -1 : c.code;
    EXPECT_THAT(fake.calls, ElementsAre("SetNFCCodeKey(7," + std::to_string(sent) + ",0123456789AB)"));
}

INSTANTIATE_TEST_SUITE_P(Codes, ReadNfcSector,
                         ::testing::Values(NfcReadCase{255, 16, "关闭"}, NfcReadCase{14, 14, "14"},
                                           NfcReadCase{0, 0, "0"}, NfcReadCase{15, 15, "15"},
                                           NfcReadCase{16, -1, "16"}, NfcReadCase{-1, -1, "-1"},
                                           NfcReadCase{254, -1, "254"}, NfcReadCase{256, -1, "256"}));

TEST_F(CardSecurityTest, FailedNfcReadChangesNothing)
{
    connectOk();
    combo("cbSector")->setCurrentIndex(3);
    edit("Edit42")->setText(QStringLiteral("ABCDEF"));
    fake.answer("GetNFCCodeKey", 5, {int64_t{255}, std::string("0123456789AB")});
    button("btnGetNFCCodeKey")->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 读取失败")});
    EXPECT_EQ(combo("cbSector")->currentIndex(), 3);
    EXPECT_EQ(edit("Edit42")->text(), QStringLiteral("ABCDEF"));
}

// The item read is selected even when the operator had typed over that
// same item: writing then sends the item, not -1.
TEST_F(CardSecurityTest, NfcReadSelectsTheItemOverTypedText)
{
    connectOk();
    QComboBox *sector = combo("cbSector");
    sector->setCurrentIndex(14);
    sector->lineEdit()->selectAll();
    QTest::keyClicks(sector->lineEdit(), "9");
    ASSERT_EQ(sector->currentText(), QStringLiteral("9"));
    fake.answer("GetNFCCodeKey", 0, {int64_t{14}, std::string("5E71C0D9B346")});
    button("btnGetNFCCodeKey")->click();
    EXPECT_EQ(sector->currentText(), QStringLiteral("14"));
    fake.clear();
    button("Button47")->click();
    EXPECT_THAT(fake.calls, ElementsAre("SetNFCCodeKey(7,14,5E71C0D9B346)"));
}

// Writing the anti-NFC sector and key: the sector code follows the item
// chosen in cbSector (255 for "关闭", -1 when the box only shows a text);
// Edit42 goes untrimmed.
enum class SectorChoice { AsStarted, Picked, Typed };

struct NfcWriteCase {
    SectorChoice choice;
    int item;          // Picked: the item; Typed: the item picked before typing (-1 none)
    const char *typed; // Typed: the keys
    const char *key;   // Edit42
    int32_t status;
    const char *call;
    const char *message;
};

void PrintTo(const NfcWriteCase &c, std::ostream *os)
{
    *os << c.call << " status " << c.status;
}

class WriteNfcSector : public CardSecurityTest, public ::testing::WithParamInterface<NfcWriteCase> {};

TEST_P(WriteNfcSector, SendsTheChosenSector)
{
    const NfcWriteCase c = GetParam();
    connectOk();
    QComboBox *sector = combo("cbSector");
    if (c.choice != SectorChoice::AsStarted && c.item >= 0)
        sector->setCurrentIndex(c.item);
    if (c.choice == SectorChoice::Typed) {
        sector->lineEdit()->selectAll();
        QTest::keyClicks(sector->lineEdit(), c.typed);
        ASSERT_EQ(sector->currentText(), QString::fromLatin1(c.typed));
    }
    edit("Edit42")->setText(QString::fromLatin1(c.key));
    fake.answer("SetNFCCodeKey", c.status);
    button("Button47")->click();
    EXPECT_THAT(fake.calls, ElementsAre(c.call));
    EXPECT_EQ(dialogs.shown, expectedMessages(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Choices, WriteNfcSector,
    ::testing::Values(
        // Right after start the box shows "14" with no item selected.
        NfcWriteCase{SectorChoice::AsStarted, -1, "", "5E71C0D9B346", 0, "SetNFCCodeKey(7,-1,5E71C0D9B346)",
                     "设置成功"},
        NfcWriteCase{SectorChoice::Picked, 16, "", "5E71C0D9B346", 0, "SetNFCCodeKey(7,255,5E71C0D9B346)",
                     "设置成功"},
        NfcWriteCase{SectorChoice::Picked, 15, "", "5E71C0D9B346", 0, "SetNFCCodeKey(7,15,5E71C0D9B346)",
                     "设置成功"},
        NfcWriteCase{SectorChoice::Picked, 0, "", "5E71C0D9B346", 0, "SetNFCCodeKey(7,0,5E71C0D9B346)", "设置成功"},
        // A typed text selects no item, even one equal to an item's text.
        NfcWriteCase{SectorChoice::Typed, -1, "15", "5E71C0D9B346", 0, "SetNFCCodeKey(7,-1,5E71C0D9B346)",
                     "设置成功"},
        NfcWriteCase{SectorChoice::Typed, 3, "3", "5E71C0D9B346", 0, "SetNFCCodeKey(7,-1,5E71C0D9B346)", "设置成功"},
        NfcWriteCase{SectorChoice::Typed, 16, "255", "5E71C0D9B346", 0, "SetNFCCodeKey(7,-1,5E71C0D9B346)",
                     "设置成功"},
        // The key as it stands, blanks and all, and an empty key.
        NfcWriteCase{SectorChoice::Picked, 2, "", " 5E71 ", 0, "SetNFCCodeKey(7,2, 5E71 )", "设置成功"},
        NfcWriteCase{SectorChoice::Picked, 2, "", "", 0, "SetNFCCodeKey(7,2,)", "设置成功"},
        NfcWriteCase{SectorChoice::Picked, 16, "", "5E71C0D9B346", 1, "SetNFCCodeKey(7,255,5E71C0D9B346)",
                     "设置失败"}));

// The key filter of Edit42, with real key events: only 0-9, A-F and
// backspace type, lower-case a-f included among the discarded; at most 12
// characters.
struct KeyCase {
    const char *before;
    const char *typed;
    const char *after;
};

void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << '"' << c.before << "\" + \"" << c.typed << '"';
}

class Edit42Keys : public CardSecurityTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(Edit42Keys, OnlyUpperCaseHexDigitsType)
{
    QLineEdit *key = edit("Edit42");
    key->setText(QString::fromLatin1(GetParam().before));
    QTest::keyClicks(key, GetParam().typed);
    EXPECT_EQ(key->text(), QString::fromLatin1(GetParam().after));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Edit42Keys,
    ::testing::Values(KeyCase{"", "0123456789", "0123456789"}, KeyCase{"", "ABCDEF", "ABCDEF"},
                      KeyCase{"", "abcdef", ""}, KeyCase{"5E71C0D9B346", "a", "5E71C0D9B346"},
                      KeyCase{"", "1a2B3c", "12B3"}, KeyCase{"", "GgZz-+ .,/x!", ""}, KeyCase{"", "G1H2", "12"},
                      KeyCase{"", "0123456789ABCDEF", "0123456789AB"}, KeyCase{"5E71C0D9B346", "0", "5E71C0D9B346"}));

TEST_F(CardSecurityTest, Edit42KeepsItsEditingKeys)
{
    QLineEdit *key = edit("Edit42");
    ASSERT_EQ(key->text(), QStringLiteral("5E71C0D9B346"));
    QTest::keyClick(key, Qt::Key_Backspace);
    EXPECT_EQ(key->text(), QStringLiteral("5E71C0D9B34"));
    QTest::keyClick(key, Qt::Key_Home);
    QTest::keyClick(key, Qt::Key_Delete);
    EXPECT_EQ(key->text(), QStringLiteral("E71C0D9B34"));
    QTest::keyClick(key, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(key, "b");
    EXPECT_EQ(key->text(), QStringLiteral("E71C0D9B34"));
    QTest::keyClicks(key, "F");
    EXPECT_EQ(key->text(), QStringLiteral("F"));
}

// Pasted text goes through the same filter as typed keys, whether by
// Ctrl+V or the box's context menu; it replaces the selection and keeps to
// the box's 12 characters after the filter.
struct PasteCase {
    const char *before;
    bool selectAll;
    const char *clipboard;
    const char *after;
};

void PrintTo(const PasteCase &c, std::ostream *os)
{
    *os << '"' << c.before << "\" + paste \"" << c.clipboard << '"';
}

enum class PasteBy { Keys, ContextMenu };

class Edit42Paste : public CardSecurityTest,
                    public ::testing::WithParamInterface<std::tuple<PasteBy, PasteCase>> {
protected:
    void paste(QLineEdit *key, PasteBy by)
    {
        if (by == PasteBy::Keys) {
            QTest::keyClick(key, Qt::Key_V, Qt::ControlModifier);
            return;
        }
        // The menu is modal: its paste action is chosen once it is open,
        // and the menu closes whatever it holds.
        bool chosen = false;
        QTimer::singleShot(0, [&chosen] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions()) {
                if (action->text().startsWith(QStringLiteral("&Paste")) && action->isEnabled()) {
                    action->trigger();
                    chosen = true;
                }
            }
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), key->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(key, &event);
        EXPECT_TRUE(chosen);
    }
};

TEST_P(Edit42Paste, OnlyUpperCaseHexDigitsArrive)
{
    const auto &[by, c] = GetParam();
    QLineEdit *key = edit("Edit42");
    key->setText(QString::fromLatin1(c.before));
    if (c.selectAll)
        key->selectAll();
    QApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
    paste(key, by);
    EXPECT_EQ(key->text(), QString::fromLatin1(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Edit42Paste,
    ::testing::Combine(::testing::Values(PasteBy::Keys, PasteBy::ContextMenu),
                       ::testing::Values(PasteCase{"", false, "5E71C0D9B346", "5E71C0D9B346"},
                                         PasteCase{"", false, "5e71-c0d9 B346", "57109B346"},
                                         PasteCase{"", false, "12-34-56-78-90-AB-CD", "1234567890AB"},
                                         PasteCase{"12", false, "G汉字\n3", "123"},
                                         PasteCase{"5E71C0D9B346", true, "  ABCDEF\t", "ABCDEF"},
                                         PasteCase{"5E71C0D9B346", false, "1", "5E71C0D9B346"})));

} // namespace
