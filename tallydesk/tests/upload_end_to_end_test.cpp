// "主动上传" against the real device library and terminal emulators: the
// remote address written and read back over TCP and over the serial
// pseudo-terminal, and terminals uploading to the library's listener into
// the window, logging in, going offline and coming back, one that vanishes
// shown offline, and a listener stopped while a terminal floods it.
#include "end_to_end_test.h"
#include "core/memo_log.h"
#include "pages/upload_page.h"

#include "core/log_view.h"
#include "journal_rows.h"

#include <QLabel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUuid>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tallydesk;
using tallydesk::testing::EndToEndTest;
using tallydesk::testing::Link;
using tallydesk::testing::linkName;
using tallydesk::testing::storedRecords;

namespace {

constexpr int kPatienceMs = 60000;

// The Memo4 lines of the records an emulator printed ("upload record ..."),
// in its order.
QStringList expectedLines(const std::string &output, int clockId)
{
    static const std::regex line(R"(upload record seq=\d+ card=(\S*) serial=(\S*) time=(.{19}) amount=(-?\d+) )"
                                 R"(balance=(-?\d+) count=(-?\d+) type=(-?\d+) subsidy-count=(-?\d+) subsidy=(-?\d+))");
    QStringList out;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
        const std::smatch &m = *it;
        const auto f = [&m](int i) { return QString::fromStdString(m[i]); };
        out << QStringLiteral("机号：%1;收到记录,卡号:%2,序列号:%3,时间:%4,消费:%5,现金余额:%6,现金卡次:%7,交易类型:%8,"
                              "补贴卡次:%9,")
                       .arg(clockId)
                       .arg(f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8))
                   + QStringLiteral("补贴余额:") + f(9);
    }
    return out;
}

class UploadEndToEnd : public EndToEndTest {
protected:
    void SetUp() override
    {
        start();
        connectToEmulator();
    }

    UploadPage *page() const { return window->findChild<UploadPage *>(); }
    QTreeWidget *lvClock() const { return find<QTreeWidget>("lvClock"); }
    QStringList memoLines() const
    {
        page()->uploadLog().flush();
        const QString text = find<tallydesk::LogView>("Memo4")->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    QStringList linesOf(int clockId) const
    {
        const QString prefix = QStringLiteral("机号：%1;").arg(clockId);
        QStringList out;
        for (const QString &l : memoLines())
            if (l.startsWith(prefix))
                out << l;
        return out;
    }
    // The state cell of the terminal's row, empty while it has none.
    QString stateOf(const QString &serial) const
    {
        for (int i = 0; i < lvClock()->topLevelItemCount(); ++i)
            if (lvClock()->topLevelItem(i)->text(1) == serial)
                return lvClock()->topLevelItem(i)->text(4);
        return {};
    }
    bool waitForState(const QString &serial, const QString &state)
    {
        return QTest::qWaitFor([&] { return stateOf(serial) == state; }, kPatienceMs);
    }
    bool waitForLines(int clockId, int count)
    {
        return QTest::qWaitFor([&] { return linesOf(clockId).size() >= count; }, kPatienceMs);
    }
    // Starts the listener on a free port with the record callback.
    int startListener()
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            const int port = tarnwick::testing::FreeLoopbackTcpPort();
            edit("Edit6")->setText(QString::number(port));
            button("btnStart")->click();
            if (!button("btnStart")->isEnabled())
                return port;
        }
        return 0;
    }
    void setRemote(int port)
    {
        edit("Edit2")->setText(QStringLiteral("127.0.0.1"));
        edit("Edit3")->setText(QString::number(port));
        button("Button17")->click();
    }
    QString label() const { return find<QLabel>("Label15")->text(); }
    // Waits for the emulator's line while the window goes on taking records.
    bool waitForOutput(const std::string &text)
    {
        return QTest::qWaitFor([&] { return emulator.Output().find(text) != std::string::npos; }, kPatienceMs);
    }
};

using UploadRemoteEndToEnd = UploadEndToEnd;

TEST_P(UploadRemoteEndToEnd, RemoteAddressIsWrittenAndReadBack)
{
    setRemote(9123);
    EXPECT_EQ(label(), QStringLiteral("设置成功"));
    edit("Edit2")->clear();
    edit("Edit3")->clear();
    button("Button18")->click();
    EXPECT_EQ(label(), QStringLiteral("读取成功"));
    EXPECT_EQ(edit("Edit2")->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(edit("Edit3")->text(), QStringLiteral("9123"));

    // The terminal takes no address it could not upload to.
    edit("Edit2")->setText(QStringLiteral("not an address"));
    button("Button17")->click();
    EXPECT_EQ(label(), QStringLiteral("设置失败"));
    button("Button18")->click();
    EXPECT_EQ(edit("Edit2")->text(), QStringLiteral("127.0.0.1"));
    EXPECT_THAT(dialogs.shown, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Links, UploadRemoteEndToEnd, ::testing::Values(Link::Tcp, Link::Serial), linkName);

TEST_P(UploadEndToEnd, TwoTerminalsLogInUploadGoOfflineAndComeBack)
{
    const int port = startListener();
    ASSERT_NE(port, 0);
    // The connected terminal uploads where the console told it to; the
    // second one was given the address on its command line.
    setRemote(port);
    ASSERT_EQ(label(), QStringLiteral("设置成功"));
    ASSERT_TRUE(emulator.Command("upload-on", "upload login")) << emulator.Output();
    tarnwick::testing::EmulatorProcess second;
    ASSERT_TRUE(second.Start({"--clock-id", "31", "--serial", "SECOND-TERMINAL", "--upload-to",
                              "127.0.0.1:" + std::to_string(port)}))
        << second.Output();
    ASSERT_TRUE(second.WaitForOutput("upload login", std::chrono::milliseconds(kPatienceMs))) << second.Output();

    const QString first = QStringLiteral("TW0600000024");
    const QString other = QStringLiteral("SECOND-TERMINAL");
    ASSERT_TRUE(waitForState(first, QStringLiteral("联机")));
    ASSERT_TRUE(waitForState(other, QStringLiteral("联机")));

    ASSERT_TRUE(emulator.Command("upload 5", "upload acked seq=1..5")) << emulator.Output();
    ASSERT_TRUE(second.Command("upload 40", "upload acked seq=33..40")) << second.Output();
    ASSERT_TRUE(waitForLines(24, 5));
    ASSERT_TRUE(waitForLines(31, 40));

    // Offline and back: the row follows, and records go on where they were.
    ASSERT_TRUE(emulator.Command("upload-off", "upload disconnected")) << emulator.Output();
    ASSERT_TRUE(waitForState(first, QStringLiteral("脱机")));
    ASSERT_TRUE(emulator.Command("upload 3", "upload record seq=8")) << emulator.Output();
    ASSERT_TRUE(emulator.Command("upload-on", "upload acked seq=6..8")) << emulator.Output();
    ASSERT_TRUE(waitForState(first, QStringLiteral("联机")));
    ASSERT_TRUE(waitForLines(24, 8));

    EXPECT_EQ(linesOf(24), expectedLines(emulator.Output(), 24));
    EXPECT_EQ(linesOf(31), expectedLines(second.Output(), 31));
    EXPECT_EQ(expectedLines(emulator.Output(), 24).size(), 8);
    EXPECT_EQ(lvClock()->topLevelItemCount(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(lvClock()->topLevelItem(i)->text(2), QStringLiteral("127.0.0.1"));
}

// A terminal that vanishes without a word (its emulator killed, as when it
// loses power: its connection just closes) is shown offline, not online
// for ever.
TEST_P(UploadEndToEnd, ATerminalThatVanishesIsShownOffline)
{
    const int port = startListener();
    ASSERT_NE(port, 0);
    tarnwick::testing::EmulatorProcess vanishing;
    ASSERT_TRUE(vanishing.Start({"--clock-id", "31", "--serial", "VANISHING", "--upload-to",
                                 "127.0.0.1:" + std::to_string(port)}))
        << vanishing.Output();
    const QString serial = QStringLiteral("VANISHING");
    ASSERT_TRUE(waitForState(serial, QStringLiteral("联机")));
    vanishing.Kill();
    EXPECT_TRUE(waitForState(serial, QStringLiteral("脱机")));
}

// The listener stops while a terminal floods it and starts again: what was
// acknowledged is in Memo4, what was not comes again, and no record shows
// twice.
TEST_P(UploadEndToEnd, ListenerStoppedWhileATerminalFloodsLosesAndRepeatsNothing)
{
    const int port = startListener();
    ASSERT_NE(port, 0);
    setRemote(port);
    ASSERT_TRUE(emulator.Command("upload-on", "upload login")) << emulator.Output();
    ASSERT_TRUE(emulator.Command("upload-flood 2"));
    ASSERT_TRUE(waitForLines(24, 200));
    button("BitBtn3")->click();
    ASSERT_TRUE(waitForOutput("upload disconnected")) << emulator.Output();
    button("btnStart")->click();
    ASSERT_FALSE(button("btnStart")->isEnabled());
    ASSERT_TRUE(waitForOutput("upload flood done")) << emulator.Output();
    // The match points into the text it was found in: keep the text.
    const std::string output = emulator.Output();
    static const std::regex done(R"(upload flood done made=(\d+) acked=(\d+))");
    std::smatch made;
    ASSERT_TRUE(std::regex_search(output, made, done)) << output;
    const int count = std::stoi(made[1]);
    // Memo4 keeps the newest of them within its bound and counts the rest
    // as dropped.
    auto *memo = find<tallydesk::LogView>("Memo4");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            page()->uploadLog().flush();
            return memo->droppedLines() + memo->lineCount() >= count;
        },
        kPatienceMs));
    const QStringList lines = linesOf(24);
    ASSERT_EQ(memo->droppedLines() + lines.size(), count);
    // The terminal's record times go forward from record to record: in
    // order and none twice.
    const auto timeOf = [](const QString &l) { return l.section(QStringLiteral(",时间:"), 1).left(19); };
    for (int i = 1; i < lines.size(); ++i)
        ASSERT_LT(timeOf(lines[i - 1]), timeOf(lines[i])) << i;
}

INSTANTIATE_TEST_SUITE_P(Links, UploadEndToEnd, ::testing::Values(Link::Tcp), linkName);

// The listener with the journal behind it: a record is acknowledged only
// once it is stored, and what the journal cannot store stays with the
// terminal and comes again.
class UploadJournalEndToEnd : public UploadEndToEnd {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("records.sqlite"));
        openJournal(QStringLiteral("sqlite:") + path);
        UploadEndToEnd::SetUp();
    }
    void openJournal(const QString &location)
    {
        const auto parsed = journal::Location::parse(location);
        ASSERT_TRUE(parsed);
        journal = std::make_unique<journal::Journal>(*parsed);
    }
    // Starts the listener and has the connected terminal upload to it.
    void uploadToListener()
    {
        const int port = startListener();
        ASSERT_NE(port, 0);
        setRemote(port);
        ASSERT_EQ(label(), QStringLiteral("设置成功"));
        ASSERT_TRUE(emulator.Command("upload-on", "upload login")) << emulator.Output();
    }
    int linesStartingWith(const QString &prefix) const
    {
        int n = 0;
        for (const QString &line : memoLines())
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

    QTemporaryDir dir;
    QString path;
};

TEST_P(UploadJournalEndToEnd, ALockedDatabaseAcknowledgesNothingUntilItIsFreeAndThenStoresEachRecordOnce)
{
    // Another connection holds the write lock past the journal's patience.
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        other.setDatabaseName(path);
        ASSERT_TRUE(other.open());
        QSqlQuery lock(other);
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        uploadToListener();
        ASSERT_TRUE(emulator.Command("upload 20", "upload record seq=20")) << emulator.Output();
        // Refused twice: the terminal keeps its records and tries again.
        ASSERT_TRUE(waitForOutput("upload not taken seq=1..")) << emulator.Output();
        const std::size_t first = emulator.Output().find("upload not taken");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return emulator.Output().find("upload not taken", first + 1) != std::string::npos; }, kPatienceMs))
            << emulator.Output();
        EXPECT_EQ(emulator.Output().find("upload acked"), std::string::npos) << emulator.Output();
        EXPECT_EQ(linesOf(24).size(), 0);
        EXPECT_EQ(linesStartingWith(QStringLiteral("记录数据库无法写入：")), 1) << memoLines().join('\n').toStdString();
        EXPECT_TRUE(storedRecords(path, QStringLiteral("uploaded")).empty());

        ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
        other.close();
    }
    QSqlDatabase::removeDatabase(name);

    ASSERT_TRUE(waitForOutput("upload acked seq=")) << emulator.Output();
    ASSERT_TRUE(QTest::qWaitFor([&] { return linesOf(24).size() == 20; }, kPatienceMs)) << emulator.Output();
    EXPECT_EQ(linesOf(24), expectedLines(emulator.Output(), 24));
    EXPECT_EQ(linesStartingWith(QStringLiteral("记录数据库恢复写入")), 1);
    journal->flush();
    const auto stored = storedRecords(path, QStringLiteral("uploaded"));
    ASSERT_EQ(stored.size(), 20u);
    QSet<QByteArray> distinct;
    for (const auto &r : stored) {
        distinct.insert(r.raw);
        EXPECT_EQ(r.serial.toString(), QStringLiteral("TW0600000024"));
        EXPECT_EQ(r.device, 24);
        EXPECT_EQ(r.raw.size(), static_cast<qsizetype>(sizeof(TConsumeRecord)));
    }
    EXPECT_EQ(distinct.size(), 20);
    // The decoded columns are the fields of the record's line.
    const QStringList lines = linesOf(24);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        TConsumeRecord record;
        std::memcpy(&record, stored[i].raw.constData(), sizeof record);
        QByteArray line;
        AppendUploadRecordLine(line, 24, record);
        EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << line.toStdString();
        EXPECT_EQ(stored[i].amountCents.toLongLong(), int64_t{record.ConsumeAmount});
        EXPECT_EQ(stored[i].balanceCents.toLongLong(), int64_t{record.CashBalance});
    }
}

TEST_P(UploadJournalEndToEnd, ADatabaseThatCannotBeOpenedIsSaidOnceAndTakesNoRecord)
{
    // A journal on a folder: the window says so in Memo4 at once, and the
    // records stay with the terminal.
    window.reset();
    openJournal(dir.path());
    window = std::make_unique<TForm1>(journal.get());
    connectToEmulator();
    EXPECT_EQ(linesStartingWith(QStringLiteral("记录数据库无法打开：")), 1)
        << memoLines().join('\n').toStdString() << "|" << journal->openError().toStdString();
    uploadToListener();
    ASSERT_TRUE(emulator.Command("upload 3", "upload record seq=3")) << emulator.Output();
    ASSERT_TRUE(waitForOutput("upload not taken seq=1..")) << emulator.Output();
    EXPECT_EQ(emulator.Output().find("upload acked"), std::string::npos) << emulator.Output();
    EXPECT_EQ(linesOf(24).size(), 0);
}

INSTANTIATE_TEST_SUITE_P(Links, UploadJournalEndToEnd, ::testing::Values(Link::Tcp), linkName);

} // namespace
