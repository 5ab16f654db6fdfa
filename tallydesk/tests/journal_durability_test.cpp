// The journal under a hard kill, end to end: the real console program with
// the real device library, a terminal emulator uploading 5,000 known
// records to the console's listener, and the console killed with SIGKILL at
// several moments of the upload and started again on the same database.
// Once the terminal has every record acknowledged, the journal holds each of
// them exactly once: nothing acknowledged was lost, nothing delivered again
// after a kill between commit and acknowledgement was stored twice. On a
// PostgreSQL database each start is another console (another
// --console-name), as a terminal that moves on to another console after its
// acknowledgements were lost: still one copy of each record.
#include "console_process.h"
#include "emulator_process.h"
#include "journal_rows.h"
#include "pg_cluster.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using tallydesk::testing::ConsoleProcess;
using tallydesk::testing::outputTail;
using tallydesk::testing::uploadPending;
using tallydesk::testing::waitUntil;

constexpr int kRecords = 5000;
constexpr char kSerial[] = "DURABLE-1";

// An uploaded row as stored: its terminal's serial and its bytes.
using Row = std::pair<QString, QByteArray>;

// The terminal uploads every record of `records` while the console is
// killed and started again on `database`; the n-th start (from 0) gets
// `arguments(n)`. Returns once the terminal holds nothing more.
void uploadAcrossHardKills(const QString &database, const std::vector<TConsumeRecord> &records,
                           const std::function<QStringList(int)> &arguments)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString recordsFile = dir.filePath(QStringLiteral("records.bin"));
    ASSERT_TRUE(tallydesk::testing::writeRecordsFile(recordsFile, records));
    const int port = tarnwick::testing::FreeLoopbackTcpPort();
    ASSERT_NE(port, 0);

    tarnwick::testing::EmulatorProcess terminal;
    ASSERT_TRUE(terminal.Start({"--records", recordsFile.toStdString(), "--serial", kSerial, "--upload-to",
                                "127.0.0.1:" + std::to_string(port)}))
        << terminal.Output();

    // Killed before the first acknowledgement can have come, then with most
    // of the records still to go, then near the end; the last start runs
    // until the terminal holds nothing.
    int starts = 0;
    const auto console = [&] {
        const int n = starts++;
        return std::make_unique<ConsoleProcess>(database, port, dir.path(), arguments(n));
    };
    {
        const auto first = console();
        ASSERT_TRUE(first->start());
        ASSERT_TRUE(terminal.Command("upload-store", "upload queued")) << outputTail(terminal.Output());
    }
    for (const int killBelow : {4000, 2000, 300}) {
        const auto next = console();
        ASSERT_TRUE(next->start());
        ASSERT_TRUE(waitUntil([&] {
            const auto left = uploadPending(terminal.Output());
            return left && *left <= killBelow;
        })) << outputTail(terminal.Output());
        ASSERT_TRUE(next->running()) << "the console ended on its own";
    }
    const auto last = console();
    ASSERT_TRUE(last->start());
    ASSERT_TRUE(waitUntil([&] { return uploadPending(terminal.Output()) == 0; })) << outputTail(terminal.Output());
    EXPECT_TRUE(last->running()) << "the console ended on its own";
}

// Every known record is stored exactly once, as the terminal's.
void expectEachStoredOnce(const std::vector<TConsumeRecord> &records, const std::vector<Row> &stored)
{
    EXPECT_EQ(stored.size(), records.size());
    QSet<QByteArray> expected, seen;
    for (const TConsumeRecord &r : records)
        expected.insert(tallydesk::testing::rawBytes(r));
    for (const auto &[serial, raw] : stored) {
        EXPECT_TRUE(expected.contains(raw)) << "a record the terminal never had";
        EXPECT_FALSE(seen.contains(raw)) << "stored twice";
        seen.insert(raw);
        EXPECT_EQ(serial, QString::fromLatin1(kSerial));
    }
    EXPECT_EQ(seen.size(), expected.size());
}

TEST(JournalDurability, EveryAcknowledgedRecordIsStoredOnceAcrossHardKills)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<TConsumeRecord> records = tallydesk::testing::knownRecords(kRecords, 700000, kSerial);
    const QString database = dir.filePath(QStringLiteral("journal.sqlite"));
    uploadAcrossHardKills(database, records, [](int) { return QStringList(); });
    if (HasFatalFailure())
        return;

    std::vector<Row> stored;
    for (const auto &row : tallydesk::testing::storedRecords(database, QStringLiteral("uploaded")))
        stored.emplace_back(row.serial.toString(), row.raw);
    expectEachStoredOnce(records, stored);
}

TEST(JournalDurability, ATerminalMovingBetweenConsolesOfOneServerIsStoredOnceAcrossHardKills)
{
    TALLYDESK_PG_DATABASE(url);
    QString why;
    tallydesk::testing::PgCluster *cluster = tallydesk::testing::sharedPgCluster(&why, nullptr);
    ASSERT_NE(cluster, nullptr) << why.toStdString();
    const std::vector<TConsumeRecord> records = tallydesk::testing::knownRecords(kRecords, 700000, kSerial);
    const auto name = [](int n) { return QStringLiteral("desk-%1").arg(n + 1); };
    uploadAcrossHardKills(url, records,
                          [&](int n) { return QStringList{QStringLiteral("--console-name"), name(n)}; });
    if (HasFatalFailure())
        return;

    const auto uploads = tallydesk::testing::storedUploads(*cluster, url, &why);
    ASSERT_TRUE(uploads) << why.toStdString();
    std::vector<Row> stored;
    QSet<QString> consoles;
    for (const auto &row : *uploads) {
        stored.emplace_back(row.serial, row.raw);
        consoles.insert(row.console);
    }
    expectEachStoredOnce(records, stored);
    // The three starts that ran until the terminal's count fell by well over
    // a frame each stored rows under their own names; no row names another.
    for (const int n : {1, 2, 3})
        EXPECT_TRUE(consoles.contains(name(n))) << name(n).toStdString();
    consoles.subtract(QSet<QString>{name(0), name(1), name(2), name(3), name(4)});
    EXPECT_TRUE(consoles.isEmpty()) << consoles.values().join(QLatin1Char(' ')).toStdString();
}

} // namespace
