// The per-terminal operations of "联机交易", the LAN search and the QR code
// end to end: the real window, the real device library and emulated
// terminals on 127.0.0.1, with the real trade library serving at the same
// time where a trade mode is to take effect.
#include "core/combo_boxes.h"
#include "core/memo_log.h"
#include "core/program_folder.h"
#include "core/sdk.h"
#include "emulator_process.h"
#include "main_window.h"
#include "pages/online_trade_page.h"
#include "recording_dialogs.h"
#include "search_pauses.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include "core/log_view.h"
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace tallydesk;
using tallydesk::testing::ScopedSearchPauses;
using tarnwick::testing::EmulatorProcess;
using ::testing::HasSubstr;

namespace {

// Upper bound in milliseconds for each QTest::qWaitFor poll; the window goes on processing events
// while it waits.
constexpr int kPatienceMs = 30000;

class TradeSettingsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Overwritten (third argument 1) in every SetUp, because the first test lowers it to 300
        // for its silent terminal and does not put it back.
        setenv("TARNWICK_TIMEOUT_MS", "5000", 1);
        setenv("TILLWIRE_LISTEN_ADDRESS", "127.0.0.1", 1);
        // A search folder of the test's own: emulators of other tests are
        // not found.
        ASSERT_TRUE(searchFolder.isValid());
        // The per-test QTemporaryDir path, converted to the local 8-bit encoding that environment
        // variables take; the directory is removed with the fixture.
        setenv("TARNWICK_LAN_DIR", searchFolder.path().toLocal8Bit().constData(), 1);
        // Created last, once the environment above is in place.
        window = std::make_unique<TForm1>();
    }
    void TearDown() override
    {
        // A disabled btnLaunch means the trade server is still running from the test, so it is
        // stopped through the window before the window is destroyed.
        if (window && !button("btnLaunch")->isEnabled())
            button("btnStop")->click();
        // Destroyed before the environment and program folder it was created with are cleared.
        window.reset();
        unsetenv("TARNWICK_LAN_DIR");
        // Clears the program folder that the QR test points at its own temporary directory, which
        // no longer exists after that test.
        setProgramFolder(QString());
    }

    template <typename T> T *find(const char *name) const
    {
        // Searches the whole widget tree under the window by object name; a missing widget is
        // reported as a test failure with the name as the message.
        T *widget = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QPushButton *button(const char *name) const { return find<QPushButton>(name); }
    QLabel *label11() const { return find<QLabel>("Label11"); }

    // The registry's one row: this terminal, selected.
    void registerTerminal(int clockNo, int port)
    {
        // Uses the first row the tree already holds: column 0 takes the clock number, 1 the
        // address, 2 the port, and selecting it makes the page's per-terminal buttons act on it.
        QTreeWidgetItem *row = find<QTreeWidget>("lvClocks")->topLevelItem(0);
        row->setText(0, QString::number(clockNo));
        row->setText(1, QStringLiteral("127.0.0.1"));
        row->setText(2, QString::number(port));
        row->setSelected(true);
    }
    QString memoText() const
    {
        // The trade log hands lines to Memo3 in batches, so it is flushed first and the text
        // includes every line written so far.
        find<OnlineTradePage>("TabSheet7")->tradeLog().flush();
        return find<tallydesk::LogView>("Memo3")->toPlainText();
    }
    static std::string status(EmulatorProcess &terminal)
    {
        // Only output after this mark is returned, so an earlier status reply cannot satisfy the
        // match; waiting for "qr factor", the last field of the status line, means the whole line
        // has arrived.
        const std::size_t mark = terminal.Output().size();
        EXPECT_TRUE(terminal.Command("status", "qr factor"));
        return terminal.Output().substr(mark);
    }

    QTemporaryDir searchFolder;
    // Collects the dialogs the window would show, so tests can assert that none appeared.
    tallydesk::testing::RecordingDialogs dialogs;
    std::unique_ptr<TForm1> window;
};

TEST_F(TradeSettingsEndToEnd, SettingsWrittenFromThePageAreTheTerminalsAndReadBack)
{
    EmulatorProcess terminal;
    ASSERT_TRUE(terminal.Start({"--clock-id", "33"})) << terminal.Output();
    registerTerminal(33, terminal.port());

    // Index 2 of cbsta is the choice the terminal then reports as trade mode 2 (bookkeeping).
    selectItem(find<QComboBox>("cbsta"), 2);
    find<QComboBox>("dbReadCardType")->setCurrentIndex(1);
    find<QLineEdit>("Edit15")->setText(QStringLiteral("1357"));
    // One click writes both the trade mode and the card read type, and Label11 joins the two
    // success messages.
    button("BitBtn2")->click();
    EXPECT_EQ(label11()->text(), QStringLiteral("交易方式设置成功，设置机具读卡方式成功，"));
    button("Button28")->click();
    EXPECT_EQ(label11()->text(), QStringLiteral("二维码加密因子设置成功，"));
    // Work model 0 is the emulator's starting value; the write leaves it unchanged.
    EXPECT_THAT(status(terminal),
                HasSubstr("work model 0, trade mode 2 (bookkeeping), card read type 1, qr factor \"1357\""));

    // Changed at the terminal, read from the page.
    ASSERT_TRUE(terminal.Command("work-model 12", "work model 12"));
    ASSERT_TRUE(terminal.Command("trade-mode 1", "trade mode 1"));
    ASSERT_TRUE(terminal.Command("card-read-type 0", "card read type 0"));
    // BitBtn5 reads trade mode and card read type back: trade mode 1 shows as cbsta index 1 and
    // read type 0 as index 0.
    button("BitBtn5")->click();
    EXPECT_EQ(label11()->text(), QStringLiteral("读取交易方式成功，读取读卡方式成功，"));
    EXPECT_EQ(chosenIndex(find<QComboBox>("cbsta")), 1);
    EXPECT_EQ(find<QComboBox>("dbReadCardType")->currentIndex(), 0);
    // The work model read goes back with the next write.
    selectItem(find<QComboBox>("cbsta"), 0);
    // The write sends back the work model 12 read by BitBtn5, together with the newly chosen trade
    // mode 0.
    button("BitBtn2")->click();
    EXPECT_THAT(status(terminal), HasSubstr("work model 12, trade mode 0 (normal)"));
    EXPECT_THAT(dialogs.shown, ::testing::IsEmpty());

    // A terminal that stops answering.
    setenv("TARNWICK_TIMEOUT_MS", "300", 1);
    // With the 300 ms timeout the read against the muted emulator fails quickly, and the failure
    // shows only in Label11, with no dialog.
    ASSERT_TRUE(terminal.Command("mute", "muted"));
    button("BitBtn5")->click();
    EXPECT_EQ(label11()->text(), QStringLiteral("连机失败"));
    EXPECT_THAT(dialogs.shown, ::testing::IsEmpty());
}

TEST_F(TradeSettingsEndToEnd, TheSearchListsEveryRunningTerminal)
{
    EmulatorProcess a, b, c;
    ASSERT_TRUE(a.Start({"--clock-id", "71", "--model", "T06"}));
    ASSERT_TRUE(b.Start({"--clock-id", "72", "--model", "T10"}));
    ASSERT_TRUE(c.Start({"--clock-id", "73", "--model", "T04"}));
    // While this object lives, both search pauses are zero.
    const ScopedSearchPauses noPauses({0, 0});
    button("Button32")->click();
    // Expected: one count line, then one line per terminal found.
    QStringList lines = memoText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4) << memoText().toStdString();
    EXPECT_EQ(lines.takeFirst(), QStringLiteral("共搜索到 3 台机"));
    // The printed model is the number in the emulator's model name: "T06" gives model:6 and "T10"
    // gives model:10.
    const auto line = [](const EmulatorProcess &e, int id, int model) {
        return QStringLiteral("ip:127.0.0.1 port:%1 id:%2 model:%3").arg(e.port()).arg(id).arg(model);
    };
    // Unordered, since the terminals answer the search in no fixed order.
    EXPECT_THAT(lines, ::testing::UnorderedElementsAre(line(a, 71, 6), line(b, 72, 10), line(c, 73, 4)));
}

// The text the library returned for the last QR code, kept by a wrapper
// around the real call.
std::string g_lastQrText;
// Forwards to the library's own GetQRCode and records what it returned; a nonzero result or a null
// text is recorded as "<failed>", which the expected pattern cannot match.
int32_t TARNWICK_API recordingGetQRCode(const char *request, char **content)
{
    const int32_t result = librarySdk().GetQRCode(request, content);
    // The returned text is read only after a zero result and a non-null pointer.
    g_lastQrText = result == 0 && *content ? *content : "<failed>";
    return result;
}

TEST_F(TradeSettingsEndToEnd, TheQrImageHoldsTheLibrarysText)
{
    ScopedSdk restore;
    // Every QR request that Button25 makes now goes through recordingGetQRCode.
    sdkTable().GetQRCode = &recordingGetQRCode;
    QTemporaryDir folder;
    // A fresh temporary folder, where meal.bmp is later looked for.
    setProgramFolder(folder.path());
    button("Button25")->click();
    ASSERT_THAT(dialogs.shown, ::testing::IsEmpty());
    // Fixed leading fields, then a field of 14 digits and one of 8 uppercase hex digits, all
    // separated by literal bars.
    EXPECT_THAT(g_lastQrText, ::testing::MatchesRegex(R"(TQ1\|2\|3\|1\|120\|0\|2321523456\|[0-9]{14}\|[0-9A-F]{8})"));

    const QString shown = folder.filePath(QStringLiteral("shown.png"));
    // The pixmap the window shows is saved and decoded, so the check covers the rendered image as
    // well as the text.
    ASSERT_TRUE(find<QLabel>("Image1")->pixmap().save(shown));
    QProcess zbar;
    // --raw prints only the decoded text and -q drops the summary, so the trimmed output should
    // equal the recorded text.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), shown});
    ASSERT_TRUE(zbar.waitForFinished(60000));
    EXPECT_EQ(zbar.readAllStandardOutput().trimmed().toStdString(), g_lastQrText);

    // A real bitmap: "BM", one bit per pixel.
    QFile meal(folder.filePath(QStringLiteral("meal.bmp")));
    ASSERT_TRUE(meal.open(QIODevice::ReadOnly));
    // 30 bytes reach bits-per-pixel: with the usual BMP info header that two-byte field starts at
    // offset 28, and its low byte is 1 for a one-bit image.
    const QByteArray head = meal.read(30);
    ASSERT_EQ(head.size(), 30);
    EXPECT_EQ(head.left(2), QByteArray("BM"));
    EXPECT_EQ(static_cast<int>(head[28]), 1);
}

TEST_F(TradeSettingsEndToEnd, ATerminalSetToOnlineTradeFromThePageReachesTheTradeLog)
{
    // A free loopback UDP port for the trade server; zero or less means none was found.
    const int serverPort = tarnwick::testing::FreeLoopbackUdpPort();
    ASSERT_GT(serverPort, 0);
    EmulatorProcess terminal;
    // The terminal starts in trade mode 0 pointed at that port, with a trade timeout long enough
    // not to expire during the wait below.
    ASSERT_TRUE(terminal.Start({"--clock-id", "34", "--trade-mode", "0", "--trade-server",
                                "127.0.0.1:" + std::to_string(serverPort), "--trade-timeout-ms", "600000"}))
        << terminal.Output();
    // The row serves the short link (its TCP port) and the trade server's
    // table (which knows terminals by their device number).
    registerTerminal(34, terminal.port());
    // Edit1 gives the trade server the same port the terminal was told.
    find<QLineEdit>("Edit1")->setText(QString::number(serverPort));
    button("btnLaunch")->click();
    // A disabled launch button means the server started; if not, the recorded dialogs are printed
    // joined by '|'.
    ASSERT_FALSE(button("btnLaunch")->isEnabled()) << dialogs.shown.join(QLatin1Char('|')).toStdString();

    // In normal trade mode a swipe does not go online.
    ASSERT_TRUE(terminal.Command("swipe 0011223344556677 1250", "swipe refused: trade mode is 0"));

    // Index 1 sets trade mode 1, after which the same swipe is sent as a trade.
    selectItem(find<QComboBox>("cbsta"), 1);
    find<QComboBox>("dbReadCardType")->setCurrentIndex(0);
    button("BitBtn2")->click();
    ASSERT_EQ(label11()->text(), QStringLiteral("交易方式设置成功，设置机具读卡方式成功，"));

    const std::size_t mark = terminal.Output().size();
    ASSERT_TRUE(terminal.Command("swipe 0011223344556677 1250", "trade sent"));
    // The outcome line of the trade: "交易" serial "交易成功".
    const QRegularExpression settled(QStringLiteral("交易\\d+交易成功"));
    // Polls Memo3, flushing each time, until a line with digits between the two phrases appears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return memoText().contains(settled); }, kPatienceMs))
        << memoText().toStdString() << terminal.Output().substr(mark);
    // The card line carries two leading spaces.
    EXPECT_THAT(memoText().toStdString(), HasSubstr("  卡号:0011223344556677"));
    EXPECT_THAT(terminal.Output().substr(mark), HasSubstr("trade confirmed"));
}

} // namespace
