// The journal under a hard kill, end to end: the real console program with
// the real device library, a terminal emulator uploading 5,000 known
// records to the console's listener, and the console killed with SIGKILL at
// several moments of the upload and started again on the same database.
// Once the terminal has every record acknowledged, the journal holds each of
// them exactly once: nothing acknowledged was lost, nothing delivered again
// after a kill between commit and acknowledgement was stored twice.
#include "emulator_process.h"
#include "journal_rows.h"

#include <tarnwick.h>

#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRecords = 5000;
constexpr int kPatienceMs = 120000;

// Records that differ in card, time and amount, with every other byte set.
std::vector<TConsumeRecord> knownRecords()
{
    std::vector<TConsumeRecord> out(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        TConsumeRecord &r = out[static_cast<std::size_t>(i)];
        std::memset(&r, 0x33, sizeof r);
        std::snprintf(r.CardNo, sizeof r.CardNo, "%015d", 700000 + i);
        char time[24];
        std::snprintf(time, sizeof time, "2026-12-%02d %02d:%02d:%02d", 1 + i / 3600 % 28, i / 60 % 60, i % 60,
                      i % 60);
        std::memcpy(r.TradeTime, time, sizeof r.TradeTime);
        r.ConsumeAmount = 100 + i;
        r.CashBalance = 100000 - i;
        r.CashCardCount = i;
        std::memset(r.SerialNo, 0, sizeof r.SerialNo);
        std::snprintf(r.SerialNo, sizeof r.SerialNo, "DURABLE-1");
    }
    return out;
}

// The number of records the terminal still holds, from its last
// acknowledgement line; nothing before the first.
std::optional<int> pending(const std::string &output)
{
    static const std::regex acked(R"(upload acked seq=\S+ pending=(\d+))");
    std::optional<int> last;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), acked); it != std::sregex_iterator(); ++it)
        last = std::stoi((*it)[1]);
    return last;
}

class Console {
public:
    Console(const QString &database, int port) : database_(database), port_(port) {}
    ~Console() { kill(); }

    // Starts the console offscreen, listening; true once it is.
    bool start()
    {
        process_.setProgram(QStringLiteral(TALLYDESK_PROGRAM));
        process_.setArguments({QStringLiteral("--database"), database_, QStringLiteral("--listen"),
                               QString::number(port_), QStringLiteral("--log-lines"), QStringLiteral("1000")});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(kPatienceMs))
            return false;
        QByteArray out;
        return QTest::qWaitFor(
            [&] {
                process_.waitForReadyRead(10);
                out += process_.readAllStandardOutput();
                return out.contains("listening") || process_.state() == QProcess::NotRunning;
            },
            kPatienceMs)
               && out.contains("listening");
    }
    // SIGKILL: no chance to finish anything.
    void kill()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(kPatienceMs);
    }

private:
    QString database_;
    int port_;
    QProcess process_;
};

TEST(JournalDurability, EveryAcknowledgedRecordIsStoredOnceAcrossHardKills)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<TConsumeRecord> records = knownRecords();
    const QString recordsFile = dir.filePath(QStringLiteral("records.bin"));
    {
        FILE *f = std::fopen(recordsFile.toLocal8Bit().constData(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(records.data(), sizeof(TConsumeRecord), records.size(), f), records.size());
        std::fclose(f);
    }
    const QString database = dir.filePath(QStringLiteral("journal.sqlite"));
    const int port = tarnwick::testing::FreeLoopbackTcpPort();
    ASSERT_NE(port, 0);

    tarnwick::testing::EmulatorProcess terminal;
    ASSERT_TRUE(terminal.Start({"--records", recordsFile.toStdString(), "--serial", "DURABLE-1", "--upload-to",
                                "127.0.0.1:" + std::to_string(port)}))
        << terminal.Output();

    // Killed before the first acknowledgement can have come, then with most
    // of the records still to go, then near the end; the last start runs
    // until the terminal holds nothing.
    Console first(database, port);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(terminal.Command("upload-store", "upload queued")) << terminal.Output();
    first.kill();
    for (const int killBelow : {4000, 2000, 300}) {
        Console console(database, port);
        ASSERT_TRUE(console.start());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto left = pending(terminal.Output());
                return left && *left <= killBelow;
            },
            kPatienceMs))
            << terminal.Output();
        console.kill();
    }
    Console last(database, port);
    ASSERT_TRUE(last.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pending(terminal.Output()) == 0; }, kPatienceMs)) << terminal.Output();
    last.kill();

    const auto stored = tallydesk::testing::storedRecords(database, QStringLiteral("uploaded"));
    EXPECT_EQ(stored.size(), records.size());
    QSet<QByteArray> expected, seen;
    for (const TConsumeRecord &r : records)
        expected.insert(QByteArray(reinterpret_cast<const char *>(&r), sizeof r));
    for (const auto &row : stored) {
        EXPECT_TRUE(expected.contains(row.raw)) << "a record the terminal never had";
        EXPECT_FALSE(seen.contains(row.raw)) << "stored twice";
        seen.insert(row.raw);
        EXPECT_EQ(row.serial.toString(), QStringLiteral("DURABLE-1"));
    }
    EXPECT_EQ(seen.size(), expected.size());
}

} // namespace
