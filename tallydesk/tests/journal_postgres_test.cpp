// Consoles sharing one PostgreSQL database, end to end: the real console
// program, real terminal emulators uploading known records to it, and a
// real server. Two consoles flooding one database at once each store their
// terminal's records exactly once under their own names; a server that goes
// away in the middle of a flood loses nothing the terminal was told is
// taken, and the same console carries on by itself once the server is back.
#include "console_process.h"
#include "emulator_process.h"
#include "pg_cluster.h"

#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using tallydesk::testing::ConsoleProcess;
using tallydesk::testing::outputTail;
using tallydesk::testing::PgCluster;
using tallydesk::testing::SharedUpload;
using tallydesk::testing::uploadPending;
using tallydesk::testing::waitUntil;

constexpr int kRecords = 3000;

// A terminal of known records, uploading to a console of its own.
struct Desk {
    QString console; // --console-name
    const char *serial;
    std::vector<TConsumeRecord> records;
    int port = 0;
    std::unique_ptr<ConsoleProcess> process;
    tarnwick::testing::EmulatorProcess terminal;

    Desk(const QString &name, const char *terminalSerial, int firstCard)
        : console(name), serial(terminalSerial),
          records(tallydesk::testing::knownRecords(kRecords, firstCard, terminalSerial))
    {
    }

    // The console on `url`, then its terminal, connected and waiting.
    void start(const QString &url, const QTemporaryDir &dir)
    {
        const QString recordsFile = dir.filePath(console + QStringLiteral(".records"));
        ASSERT_TRUE(tallydesk::testing::writeRecordsFile(recordsFile, records));
        port = tarnwick::testing::FreeLoopbackTcpPort();
        ASSERT_NE(port, 0);
        // Application data of its own, as a console on a machine of its own.
        process = std::make_unique<ConsoleProcess>(url, port, dir.filePath(console),
                                                   QStringList{QStringLiteral("--console-name"), console});
        ASSERT_TRUE(process->start()) << console.toStdString();
        ASSERT_TRUE(terminal.Start({"--records", recordsFile.toStdString(), "--serial", serial, "--upload-to",
                                    "127.0.0.1:" + std::to_string(port)}))
            << outputTail(terminal.Output());
    }

    bool done() const { return uploadPending(terminal.Output()) == 0; }
};

// The rows of `desk`'s terminal in `stored` are exactly its records, each
// once, stored by its console.
void expectDeskStoredOnce(const Desk &desk, const std::vector<SharedUpload> &stored)
{
    QSet<QByteArray> expected, seen;
    for (const TConsumeRecord &r : desk.records)
        expected.insert(tallydesk::testing::rawBytes(r));
    int wrongConsole = 0;
    for (const SharedUpload &row : stored) {
        if (row.serial != QLatin1String(desk.serial))
            continue;
        EXPECT_TRUE(expected.contains(row.raw)) << "a record " << desk.serial << " never had";
        EXPECT_FALSE(seen.contains(row.raw)) << desk.serial << ": stored twice, card " << row.card.toStdString();
        seen.insert(row.raw);
        wrongConsole += row.console != desk.console;
    }
    EXPECT_EQ(seen.size(), expected.size()) << desk.serial;
    EXPECT_EQ(wrongConsole, 0) << desk.serial << ": rows not named " << desk.console.toStdString();
}

std::vector<SharedUpload> uploadsIn(PgCluster &cluster, const QString &url)
{
    QString why;
    auto rows = tallydesk::testing::storedUploads(cluster, url, &why);
    EXPECT_TRUE(rows) << why.toStdString();
    return rows.value_or(std::vector<SharedUpload>{});
}

TEST(JournalPostgres, TwoConsolesFloodingOneDatabaseAtOnceStoreEveryRecordOnceUnderTheirNames)
{
    TALLYDESK_PG_DATABASE(url);
    QString why;
    PgCluster *cluster = tallydesk::testing::sharedPgCluster(&why, nullptr);
    ASSERT_NE(cluster, nullptr) << why.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    Desk a(QStringLiteral("desk-a"), "FLOOD-A", 100000);
    Desk b(QStringLiteral("desk-b"), "FLOOD-B", 200000);
    for (Desk *desk : {&a, &b}) {
        desk->start(url, dir);
        if (HasFatalFailure())
            return;
    }
    // Both terminals start their whole store together.
    for (Desk *desk : {&a, &b})
        ASSERT_TRUE(desk->terminal.Command("upload-store", "upload queued")) << outputTail(desk->terminal.Output());
    ASSERT_TRUE(waitUntil([&] { return a.done() && b.done(); }))
        << "desk-a:\n" << outputTail(a.terminal.Output()) << "\ndesk-b:\n" << outputTail(b.terminal.Output());
    EXPECT_TRUE(a.process->running());
    EXPECT_TRUE(b.process->running());

    const std::vector<SharedUpload> stored = uploadsIn(*cluster, url);
    EXPECT_EQ(stored.size(), a.records.size() + b.records.size());
    expectDeskStoredOnce(a, stored);
    expectDeskStoredOnce(b, stored);
}

// A server of the test's own, halted and resumed.
class JournalPostgresOutage : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        bool missing = false;
        cluster_ = PgCluster::start(&why, &missing);
        if (!cluster_) {
            if (missing)
                GTEST_SKIP() << why.toStdString();
            FAIL() << why.toStdString();
        }
    }

    std::unique_ptr<PgCluster> cluster_;
};

TEST_F(JournalPostgresOutage, AServerHaltedInTheMiddleOfAFloodLosesNothingAcknowledgedAndTheConsoleCarriesOn)
{
    QString why;
    ASSERT_TRUE(cluster_->createDatabase(QStringLiteral("flood"), &why)) << why.toStdString();
    const QString url = cluster_->url(QStringLiteral("flood"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    Desk desk(QStringLiteral("desk-a"), "OUTAGE-1", 300000);
    desk.start(url, dir);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(desk.terminal.Command("upload-store", "upload queued")) << outputTail(desk.terminal.Output());

    // Halted (an immediate stop, as a crash) as soon as the flood is under
    // way: the records go on flowing while the halt takes its time.
    ASSERT_TRUE(waitUntil([&] { return uploadPending(desk.terminal.Output()).has_value(); }))
        << outputTail(desk.terminal.Output());
    ASSERT_TRUE(cluster_->halt(&why)) << why.toStdString();
    const std::size_t haltedAt = desk.terminal.Output().size();

    // Meanwhile the console takes nothing: the terminal keeps its records
    // and offers them again (or, taken without a database, they all go).
    ASSERT_TRUE(waitUntil([&] {
        const std::string output = desk.terminal.Output();
        return output.find("upload not taken", haltedAt) != std::string::npos || uploadPending(output) == 0;
    })) << outputTail(desk.terminal.Output().substr(haltedAt));
    QTest::qWait(3000);
    ASSERT_TRUE(desk.process->running()) << "the console ended while the server was away";
    const std::string beforeResume = desk.terminal.Output();
    EXPECT_GT(uploadPending(beforeResume).value_or(0), 0)
        << "the flood ended before the server came back: taken while it was away, or done before the halt";

    ASSERT_TRUE(cluster_->resume(&why)) << why.toStdString();
    // Every record the terminal was told was taken before the server came
    // back had been committed before it went away.
    {
        const QHash<std::uint32_t, QString> cards = tallydesk::testing::uploadCards(beforeResume);
        QSet<QString> storedCards;
        for (const SharedUpload &row : uploadsIn(*cluster_, url))
            storedCards.insert(row.card);
        int acked = 0;
        QStringList lost;
        for (const std::uint32_t seq : tallydesk::testing::ackedUploads(beforeResume)) {
            ++acked;
            ASSERT_TRUE(cards.contains(seq)) << "upload number " << seq << " without its record line";
            if (!storedCards.contains(cards.value(seq)))
                lost << cards.value(seq);
        }
        EXPECT_GT(acked, 0);
        EXPECT_TRUE(lost.isEmpty()) << lost.size() << " of " << acked
                                    << " acknowledged records not stored, cards: "
                                    << lost.mid(0, 5).join(QLatin1Char(' ')).toStdString();
    }

    // The same console reconnects by itself and takes the rest.
    ASSERT_TRUE(waitUntil([&] { return desk.done(); })) << outputTail(desk.terminal.Output().substr(haltedAt));
    EXPECT_TRUE(desk.process->running());
    const std::vector<SharedUpload> stored = uploadsIn(*cluster_, url);
    EXPECT_EQ(stored.size(), desk.records.size());
    expectDeskStoredOnce(desk, stored);
}

} // namespace
