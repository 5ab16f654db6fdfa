// The per-terminal operations of "联机交易" (trade mode and card-read type,
// the QR factor, the trade server's address), the LAN search and the
// consumption QR code, against the scripted fake device library.
#include "console_window_test.h"
#include "core/combo_boxes.h"
#include "core/memo_log.h"
#include "core/program_folder.h"
#include "core/text_codec.h"
#include "pages/online_trade_page.h"
#include "search_pauses.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include "core/log_view.h"
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tallydesk;
using tallydesk::testing::ScopedSearchPauses;
using tallydesk::testing::SdkOutput;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

class TradeSettingsPage : public tallydesk::testing::ConsoleWindowTest {
protected:
    QTreeWidget *registry() const { return find<QTreeWidget>("lvClocks"); }
    QLabel *label11() const { return find<QLabel>("Label11"); }
    QComboBox *tradeModes() const { return combo("cbsta"); }
    QComboBox *cardTypes() const { return combo("dbReadCardType"); }

    // Points the sample row at loopback and selects it (or not).
    void useRow(const QString &clockNo = QStringLiteral("60"), const QString &port = QStringLiteral("4001"),
                bool select = true)
    {
        // Row 0's cells are overwritten and the selection is cleared. With select false, no row is
        // left selected, even though row 0 exists.
        QTreeWidgetItem *row = registry()->topLevelItem(0);
        row->setText(0, clockNo);
        row->setText(1, QStringLiteral("127.0.0.1"));
        row->setText(2, port);
        registry()->clearSelection();
        if (select)
            row->setSelected(true);
    }
    // The log is flushed first, because texts reach Memo3 later than the call that writes them.
    QString memoText() const
    {
        find<OnlineTradePage>("TabSheet7")->tradeLog().flush();
        return find<tallydesk::LogView>("Memo3")->toPlainText();
    }
};

// These are the calls of a link that opens: the fake's OpenClientSocket answers 7 in these tests,
// and that handle is then passed to CallClock and ReadClockTime.
const std::vector<std::string> kOpened = {"OpenClientSocket(127.0.0.1,4001)", "CallClock(7,60)", "ReadClockTime(7)"};

// This builds the full call list: the link's three opening calls, then the button's own calls,
// then CloseClientSocket(7) unless closed is false.
std::vector<std::string> opened(std::vector<std::string> middle, bool closed = true)
{
    std::vector<std::string> all = kOpened;
    all.insert(all.end(), middle.begin(), middle.end());
    if (closed)
        all.push_back("CloseClientSocket(7)");
    return all;
}

// ---------------------------------------------------------------------------
// The short link of the four per-terminal buttons

struct LinkCase {
    const char *name;
    std::function<void(tallydesk::testing::FakeSdk &)> script;
    QString clockNo, port;
    bool select;
    std::vector<std::string> calls;  // the link calls only
    bool reportsFailure;             // "连机失败" in Label11 (except btnSetOnlineIP)
    bool conversionError;
};

// The socket is closed only once it has been opened. A refused OpenClientSocket leaves a single
// call. A port that is not a number stops before any call. "6O" (with the letter O) lets the port
// through, so the link opens and is then closed when the terminal number fails to convert.
const LinkCase kLinkCases[] = {
    {"NoRowSelected", [](auto &) {}, "60", "4001", false, {}, false, false},
    {"LinkNotOpened", [](auto &f) { f.answer("OpenClientSocket", 0); }, "60", "4001", true,
     {"OpenClientSocket(127.0.0.1,4001)"}, false, false},
    {"TerminalNotAddressed", [](auto &f) { f.answer("CallClock", 0); }, "60", "4001", true,
     {"OpenClientSocket(127.0.0.1,4001)", "CallClock(7,60)", "CloseClientSocket(7)"}, true, false},
    {"TerminalSilent", [](auto &f) { f.answer("ReadClockTime", 0); }, "60", "4001", true,
     {"OpenClientSocket(127.0.0.1,4001)", "CallClock(7,60)", "ReadClockTime(7)", "CloseClientSocket(7)"}, true,
     false},
    {"PortNotANumber", [](auto &) {}, "60", "40x1", true, {}, false, true},
    {"DeviceNumberNotANumber", [](auto &) {}, "6O", "4001", true,
     {"OpenClientSocket(127.0.0.1,4001)", "CloseClientSocket(7)"}, false, true},
};

// showsState is false for btnSetOnlineIP, which leaves Label11 untouched even when the terminal
// does not answer.
struct Handler {
    const char *button;
    bool showsState;
};

class ShortLink : public TradeSettingsPage, public ::testing::WithParamInterface<Handler> {};

TEST_P(ShortLink, FailuresEndSilentlyOrWithTheStateAndTheLinkIsAlwaysClosed)
{
    // Whatever the boxes hold, a failed link writes nothing.
    selectItem(tradeModes(), 1);
    cardTypes()->setCurrentIndex(1);
    for (const LinkCase &c : kLinkCases) {
        SCOPED_TRACE(c.name);
        // Calls, boxes and label are reset for each case. "123" marks a label that no handler has
        // written.
        fake.clear();
        dialogs.clear();
        label11()->setText(QStringLiteral("123"));
        // The link as it opens when nothing fails, then the case's failure.
        fake.answer("OpenClientSocket", 7);
        fake.answer("CallClock", 1);
        fake.answer("ReadClockTime", 1);
        c.script(fake);
        useRow(c.clockNo, c.port, c.select);
        button(GetParam().button)->click();
        EXPECT_THAT(fake.calls, ElementsAreArray(c.calls));
        EXPECT_EQ(label11()->text(), c.reportsFailure && GetParam().showsState ? QStringLiteral("连机失败")
                                                                               : QStringLiteral("123"));
        if (c.conversionError) {
            ASSERT_EQ(dialogs.shown.size(), 1);
            EXPECT_TRUE(dialogs.shown[0].startsWith(QStringLiteral("error: "))) << dialogs.shown[0].toStdString();
        } else {
            EXPECT_THAT(dialogs.shown, IsEmpty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PerTerminalButtons, ShortLink,
                         ::testing::Values(Handler{"BitBtn2", true}, Handler{"BitBtn5", true},
                                           Handler{"Button28", true}, Handler{"btnSetOnlineIP", false}),
                         [](const auto &info) { return std::string(info.param.button); });

// ---------------------------------------------------------------------------
// Writing the trade settings

struct WriteCase {
    const char *name;
    // -2 types an item's text into the box without choosing that item.
    int tradeMode;    // item to select, -1 none, -2 an item's text typed
    int cardType;     // -1 none
    int setMode, setCard;  // results of the two calls
    std::vector<std::string> middle;
    QStringList shown;
    QString label;
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.name;
}

class WriteTradeSettings : public TradeSettingsPage, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteTradeSettings, WritesWhatIsChosenAndReportsBothOutcomes)
{
    const WriteCase &c = GetParam();
    useRow();
    if (c.tradeMode >= 0) {
        selectItem(tradeModes(), c.tradeMode);
    } else if (c.tradeMode == -2) {
        selectItem(tradeModes(), 1);
        tradeModes()->lineEdit()->clear();
        // Typed through the input method, as Chinese text is.
        QInputMethodEvent typed;
        typed.setCommitString(QStringLiteral("联机交易"));
        QApplication::sendEvent(tradeModes()->lineEdit(), &typed);
        ASSERT_EQ(tradeModes()->currentText(), QStringLiteral("联机交易"));
    }
    // cardType -1 clears the choice in dbReadCardType.
    cardTypes()->setCurrentIndex(c.cardType);
    // Only 0 counts as success: the failures below use 4, 3 and 1.
    fake.answer("SetWorkModelSta", c.setMode);
    fake.answer("SetRealTimeCardType", c.setCard);
    button("BitBtn2")->click();
    // SetWorkModelSta carries the handle, the work model and then the chosen trade-mode index. A
    // missing card type stops the write after the trade mode, and a missing trade mode stops it
    // before any write.
    EXPECT_THAT(fake.calls, ElementsAreArray(opened(c.middle)));
    EXPECT_EQ(dialogs.shown, c.shown);
    EXPECT_EQ(label11()->text(), c.label);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteTradeSettings,
    ::testing::Values(
        WriteCase{"NoTradeMode", -1, 1, 0, 0, {}, {QStringLiteral("message: 请选择交易方式")}, QString()},
        WriteCase{"TradeModeOnlyTyped", -2, 1, 0, 0, {}, {QStringLiteral("message: 请选择交易方式")}, QString()},
        WriteCase{"NoCardTypeAfterTheModeIsWritten", 1, -1, 0, 0, {"SetWorkModelSta(7,0,1)"},
                  {QStringLiteral("message: 请选择读卡方式")}, QString()},
        WriteCase{"BothWritten", 2, 1, 0, 0, {"SetWorkModelSta(7,0,2)", "SetRealTimeCardType(7,1)"}, {},
                  QStringLiteral("交易方式设置成功，设置机具读卡方式成功，")},
        WriteCase{"ModeRefused", 0, 0, 4, 0, {"SetWorkModelSta(7,0,0)", "SetRealTimeCardType(7,0)"}, {},
                  QStringLiteral("交易方式设置失败，设置机具读卡方式成功，")},
        WriteCase{"CardTypeRefused", 1, 0, 0, 3, {"SetWorkModelSta(7,0,1)", "SetRealTimeCardType(7,0)"}, {},
                  QStringLiteral("交易方式设置成功，设置机具读卡方式失败，")},
        WriteCase{"BothRefused", 1, 1, 1, 1, {"SetWorkModelSta(7,0,1)", "SetRealTimeCardType(7,1)"}, {},
                  QStringLiteral("交易方式设置失败，设置机具读卡方式失败，")}),
    [](const auto &info) { return std::string(info.param.name); });

// The work model is kept for the whole page, not per terminal. A read from terminal 61 that
// returns 9 changes what the next write to terminal 60 sends back.
TEST_F(TradeSettingsPage, AWriteSendsBackTheWorkModelLastReadFromAnyTerminal)
{
    useRow();
    selectItem(tradeModes(), 1);
    cardTypes()->setCurrentIndex(0);
    // Before any read: work model 0.
    button("BitBtn2")->click();
    // A read of another terminal that says work model 9, trade mode 2.
    useRow(QStringLiteral("61"));
    fake.answerOnce("GetCurrentWorkModelSta", 0, {9, 2});
    button("BitBtn5")->click();
    useRow();
    selectItem(tradeModes(), 1);
    button("BitBtn2")->click();
    std::vector<std::string> writes;
    for (const std::string &call : fake.calls)
        if (call.rfind("SetWorkModelSta", 0) == 0)
            writes.push_back(call);
    EXPECT_THAT(writes, ElementsAre("SetWorkModelSta(7,0,1)", "SetWorkModelSta(7,9,1)"));
}

// ---------------------------------------------------------------------------
// Reading them

struct ReadCase {
    const char *name;
    int getResult;
    std::vector<SdkOutput> getOutputs;  // work model, trade mode
    int readResult;
    std::vector<SdkOutput> readOutputs;  // card-read type
    // -1 means no item is chosen afterwards. A failed read, or a value that no box item lists,
    // such as trade mode 7 or card type 5, clears the earlier choice instead of keeping it.
    int tradeIndex, cardIndex;
    QString label;
};

void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReadTradeSettings : public TradeSettingsPage, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTradeSettings, SelectsWhatTheTerminalHoldsAndReportsBothOutcomes)
{
    const ReadCase &c = GetParam();
    useRow();
    // What the boxes showed before: a read replaces it either way.
    selectItem(tradeModes(), 2);
    cardTypes()->setCurrentIndex(0);
    fake.answer("GetCurrentWorkModelSta", c.getResult, c.getOutputs);
    fake.answer("ReadRealTimeCardType", c.readResult, c.readOutputs);
    bool hourglass = false;
    // This runs while ReadRealTimeCardType is answered and records whether the wait cursor was up
    // at that moment. The check after the click shows that the cursor has been taken down again.
    fake.during("ReadRealTimeCardType", [&](const auto &) {
        hourglass = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    });
    button("BitBtn5")->click();
    EXPECT_THAT(fake.calls, ElementsAreArray(opened({"GetCurrentWorkModelSta(7)", "ReadRealTimeCardType(7)"})));
    EXPECT_EQ(chosenIndex(tradeModes()), c.tradeIndex);
    EXPECT_EQ(cardTypes()->currentIndex(), c.cardIndex);
    EXPECT_EQ(label11()->text(), c.label);
    EXPECT_THAT(dialogs.shown, IsEmpty());
    EXPECT_TRUE(hourglass);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTradeSettings,
    ::testing::Values(
        ReadCase{"BothRead", 0, {5, 1}, 0, {1}, 1, 1, QStringLiteral("读取交易方式成功，读取读卡方式成功，")},
        ReadCase{"CardTypeFails", 0, {0, 0}, 3, {}, 0, -1, QStringLiteral("读取交易方式成功，读取读卡方式失败，")},
        ReadCase{"ModeFails", 3, {}, 0, {0}, -1, 0, QStringLiteral("读取交易方式失败，读取读卡方式成功，")},
        ReadCase{"BothFail", 3, {}, 3, {}, -1, -1, QStringLiteral("读取交易方式失败，读取读卡方式失败，")},
        ReadCase{"ValuesTheBoxesDoNotList", 0, {0, 7}, 0, {5}, -1, -1,
                 QStringLiteral("读取交易方式成功，读取读卡方式成功，")}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The QR factor and the trade server's address

TEST_F(TradeSettingsPage, TheFactorIsSentAsTyped)
{
    useRow();
    QLineEdit *factor = edit("Edit15");
    factor->clear();
    QTest::keyClicks(factor, QStringLiteral("123456789"));
    // Edit15 keeps at most 8 characters: of nine typed digits, the ninth is dropped.
    EXPECT_EQ(factor->text(), QStringLiteral("12345678"));

    // The texts cover an empty one, one with spaces, one in Chinese, and one with a quote and a
    // backslash. Each is sent exactly as typed, encoded as CP936.
    const QString texts[] = {QStringLiteral("86420975"), QString(), QStringLiteral(" 1 "), QStringLiteral("二维码因子"),
                             QStringLiteral("a\"b\\c")};
    for (const QString &text : texts) {
        fake.clear();
        factor->setText(text);
        fake.answer("SetQRCodeKey", 0);
        button("Button28")->click();
        EXPECT_THAT(fake.calls, ElementsAreArray(opened({"SetQRCodeKey(7," + toCp936(text).toStdString() + ")"})));
        EXPECT_EQ(label11()->text(), QStringLiteral("二维码加密因子设置成功，"));
    }
    fake.answer("SetQRCodeKey", 4);
    button("Button28")->click();
    EXPECT_EQ(label11()->text(), QStringLiteral("二维码加密因子设置失败，"));
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

TEST_F(TradeSettingsPage, SettingTheTradeServerAddressSaysThatNothingWasWritten)
{
    useRow();
    edit("Edit1")->setText(QStringLiteral("8012"));
    button("btnSetOnlineIP")->click();
    // Only the link: no call writes anything.
    EXPECT_THAT(fake.calls, ElementsAreArray(opened({})));
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_TRUE(dialogs.shown[0].startsWith(QStringLiteral("warning: 未写入设备："))) << dialogs.shown[0].toStdString();
    EXPECT_TRUE(dialogs.shown[0].endsWith(QStringLiteral("，端口 8012"))) << dialogs.shown[0].toStdString();
    EXPECT_EQ(label11()->text(), QStringLiteral("123"));
}

// ---------------------------------------------------------------------------
// The LAN search

std::string lanRecord(const char *ip, int32_t port, int32_t clockNo, int32_t model)
{
    TLanDevice d;
    // The 0xAB filler remains in every field that is not set below. The listed lines show that
    // only Model, ClockNo, IP and Port are read.
    std::memset(&d, 0xAB, sizeof d);  // the bytes the console does not read
    d.Model = model;
    d.ClockNo = clockNo;
    // The IP field is zeroed before the text is copied in, so any address shorter than the field
    // ends with a zero byte.
    std::memset(d.IP, 0, sizeof d.IP);
    std::memcpy(d.IP, ip, std::strlen(ip));
    d.Port = port;
    return std::string(reinterpret_cast<const char *>(&d), sizeof d);
}

TEST_F(TradeSettingsPage, FoundTerminalsAreListedWhileTheWindowStaysLive)
{
    find<OnlineTradePage>("TabSheet7")->tradeLog().clear();
    fake.answer("SearchLanDevice", 1,
                {lanRecord("127.0.0.1", 4001, 24, 6) + lanRecord("127.0.0.12", 4011, 25, 10), 2});
    // The pause after each terminal counts here, not the one after the list.
    const ScopedSearchPauses pauses({100, 0});
    // Seen from inside the search: the first line is there before the second.
    QString seenDuring;
    // The pause after each terminal lets queued events run, so this timer fires after the first
    // device line and before the second.
    QTimer::singleShot(0, [&] { seenDuring = memoText(); });
    button("Button32")->click();
    EXPECT_EQ(seenDuring, QStringLiteral("共搜索到 2 台机\nip:127.0.0.1 port:4001 id:24 model:6"));
    EXPECT_EQ(memoText(), QStringLiteral("共搜索到 2 台机\nip:127.0.0.1 port:4001 id:24 model:6\n"
                                         "ip:127.0.0.12 port:4011 id:25 model:10"));
    EXPECT_THAT(fake.calls, ElementsAre("SearchLanDevice()"));
    // No registry row is added.
    EXPECT_EQ(registry()->topLevelItemCount(), 1);
}

TEST_F(TradeSettingsPage, AFailedSearchWritesNothingButStillPauses)
{
    find<OnlineTradePage>("TabSheet7")->tradeLog().clear();
    // On failure, the count of 3 is ignored and nothing is listed.
    fake.answer("SearchLanDevice", 0, {{}, 3});
    bool timerRan = false;
    // timerRan shows that events went on being processed for at least 500 ms before the click
    // returned.
    QTimer::singleShot(500, [&] { timerRan = true; });
    button("Button32")->click();
    EXPECT_TRUE(timerRan);
    EXPECT_EQ(memoText(), QString());
}

TEST_F(TradeSettingsPage, ACountBeyondTheBufferListsOnlyWhatTheBufferHolds)
{
    find<OnlineTradePage>("TabSheet7")->tradeLog().clear();
    // What is listed counts here, not the pauses (other tests have them).
    const ScopedSearchPauses noPauses({0, 0});
    std::string records;
    for (int i = 0; i < TARNWICK_MAX_LAN_DEVICES; ++i)
        records += lanRecord("127.0.0.1", 5000 + i, i + 1, 6);
    // The reported count is printed as given, but only the records in the buffer are listed. The
    // last one, at index i, has port 5000 + i and id i + 1, and the expected "port:5255 id:256"
    // matches the 256th record.
    fake.answer("SearchLanDevice", 1, {records, 100000});
    button("Button32")->click();
    const QStringList lines = memoText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1 + TARNWICK_MAX_LAN_DEVICES);
    EXPECT_EQ(lines.first(), QStringLiteral("共搜索到 100000 台机"));
    EXPECT_EQ(lines.last(), QStringLiteral("ip:127.0.0.1 port:5255 id:256 model:6"));
}

// ---------------------------------------------------------------------------
// The consumption QR code

// The text of the QR code in an image file, read by zbarimg.
QString decodeQr(const QString &imageFile)
{
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), imageFile});
    // On a timeout or a non-zero exit, the result is a text that cannot equal an expected QR text,
    // so the comparison fails and shows zbarimg's error output.
    if (!zbar.waitForFinished(60000) || zbar.exitCode() != 0)
        return QStringLiteral("<zbarimg failed: %1>").arg(QString::fromLocal8Bit(zbar.readAllStandardError()));
    QByteArray out = zbar.readAllStandardOutput();
    // zbarimg ends its output with a line break, which is removed here before comparing.
    if (out.endsWith('\n'))
        out.chop(1);
    return QString::fromLatin1(out);
}

class ConsumptionQrCode : public TradeSettingsPage {
protected:
    void SetUp() override
    {
        // The fixture needs zbarimg and a temporary folder to use as the program folder. TearDown
        // resets the program folder to an empty path.
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
            << "zbarimg (zbar-tools) is needed";
        ASSERT_TRUE(folder.isValid());
        setProgramFolder(folder.path());
    }
    void TearDown() override { setProgramFolder(QString()); }

    QLabel *image() const { return find<QLabel>("Image1"); }
    // What Image1 shows, as a file zbarimg can read.
    QString shownImage() const
    {
        // The pixmap is saved as a PNG so that zbarimg reads exactly what Image1 shows.
        const QString file = folder.filePath(QStringLiteral("shown.png"));
        EXPECT_TRUE(image()->pixmap().save(file));
        return file;
    }

    QTemporaryDir folder;
};

TEST_F(ConsumptionQrCode, TheShownImageHoldsTheLibrarysTextAndIsReplacedEachTime)
{
    const std::string first = "TQ1|2|3|1|120|0|2321523456|20261212093000|0A1B2C3D";
    const std::string second = "TQ1|2|3|1|120|0|2321523456|20261212093100|99887766";
    fake.answerOnce("GetQRCode", 0, {first});
    button("Button25")->click();
    ASSERT_THAT(dialogs.shown, IsEmpty());
    // The request names Type, JudgeType, AuthType, ValidTimes, CardSn and DesKey, with Des set to
    // 0.
    EXPECT_THAT(fake.calls, ElementsAre(R"(GetQRCode({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":120,)"
                                        R"("CardSn":"2321523456","DesKey":"86420975","Des":0}))"));
    // The code is written as meal.bmp in the program folder and shown scaled into a 137 × 137
    // Image1.
    const QString meal = folder.filePath(QStringLiteral("meal.bmp"));
    ASSERT_TRUE(QFile::exists(meal));
    EXPECT_TRUE(image()->hasScaledContents());
    EXPECT_EQ(image()->size(), QSize(137, 137));
    EXPECT_EQ(decodeQr(shownImage()), QString::fromStdString(first));

    fake.answerOnce("GetQRCode", 0, {second});
    button("Button25")->click();
    ASSERT_THAT(dialogs.shown, IsEmpty());
    // The second text replaces both the file and the shown image.
    EXPECT_EQ(decodeQr(meal), QString::fromStdString(second));
    EXPECT_EQ(decodeQr(shownImage()), QString::fromStdString(second));
    // No file is left beside it.
    EXPECT_THAT(QDir(folder.path()).entryList(QDir::Files),
                ElementsAre(QStringLiteral("meal.bmp"), QStringLiteral("shown.png")));
}

TEST_F(ConsumptionQrCode, FailuresAreReportedAndKeepThePreviousImage)
{
    fake.answerOnce("GetQRCode", 0, {std::string("TQ1|first")});
    button("Button25")->click();
    ASSERT_THAT(dialogs.shown, IsEmpty());
    const QImage before = image()->pixmap().toImage();
    ASSERT_FALSE(before.isNull());

    // A file where the folder should be: nothing can be written below it.
    const QString notAFolder = folder.filePath(QStringLiteral("file"));
    // An ordinary file is created here, so the paths below it cannot be created.
    QFile(notAFolder).open(QIODevice::WriteOnly);
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString shown;
    };
    const QString encodingFailed = QStringLiteral("message: 生成消费二维码失败");
    std::vector<Case> cases = {
        {"refused", [&] { fake.answerOnce("GetQRCode", 5); }, QStringLiteral("message: 获取消费二维码失败")},
        {"success without a text", [&] { fake.answerOnce("GetQRCode", 0, {}); },
         QStringLiteral("message: 获取消费二维码失败")},
        {"empty text", [&] { fake.answerOnce("GetQRCode", 0, {std::string()}); }, encodingFailed},
        {"text too long for any symbol", [&] { fake.answerOnce("GetQRCode", 0, {std::string(8000, 'x')}); },
         encodingFailed},
        {"folder missing", [&] {
             fake.answerOnce("GetQRCode", 0, {std::string("TQ1|x")});
             setProgramFolder(folder.filePath(QStringLiteral("missing")));
         }, encodingFailed},
        {"folder is a file", [&] {
             fake.answerOnce("GetQRCode", 0, {std::string("TQ1|x")});
             setProgramFolder(notAFolder + QStringLiteral("/below"));
         }, encodingFailed},
    };
    // The superuser passes permission checks, so the unwritable-folder case is added only for
    // other users.
    if (geteuid() != 0) {
        // Permissions hold for anyone but the superuser.
        const QString locked = folder.filePath(QStringLiteral("locked"));
        QDir().mkdir(locked);
        // Mode 0500 allows reading and entering the folder but not creating files in it.
        chmod(locked.toLocal8Bit().constData(), 0500);
        cases.push_back({"folder not writable", [&, locked] {
                             fake.answerOnce("GetQRCode", 0, {std::string("TQ1|x")});
                             setProgramFolder(locked);
                         }, encodingFailed});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        // The program folder is reset before each case, because some arrange steps change it.
        setProgramFolder(folder.path());
        c.arrange();
        button("Button25")->click();
        EXPECT_THAT(dialogs.shown, ElementsAre(c.shown));
        // After every failure, Image1 must still show the first code.
        EXPECT_EQ(image()->pixmap().toImage(), before);
    }
}

} // namespace
