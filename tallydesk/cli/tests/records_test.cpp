// tallydesk-cli records collect / recover / clear against emulated
// terminals: the records page's lines in a file or on standard output, the
// journal's rows, clearing only with --yes, terminals that fail part of the
// way, and Ctrl+C in the middle of a collection.

#include "cli_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

using namespace tallydesk::cli::testing;

namespace {

// A terminal's 658-byte transaction record, as the emulator's store keeps
// them back to back, with the fields the console reads at their binding
// offsets. The bytes the console does not read are set too, so that a line
// built from a wrong offset shows.
class Record {
public:
    // Length of one record in the emulator's store file; startWith writes records back to back, so
    // the store's size is a multiple of this.
    static constexpr int kSize = 658;
    // The journal test checks that each collected row is this long, while each recovered row
    // equals the whole kSize record.
    static constexpr int kCollectedSize = 465; // what a collection delivers per record

    // Every byte starts as 0x5A, so a field read at the wrong offset gives a non-zero value
    // instead of a plausible zero. The card text goes at 0 (16 bytes) and the time at 58 (19
    // bytes). Then record kind 1, sub-kind 5 and trade type 2 are set, with marker, override kind
    // and subsidy zeroed, so a record is complete before any setter runs.
    Record(const char *card, const char *time) : bytes_(kSize, '\x5A')
    {
        text(0, 16, card);
        text(58, 19, time);
        recordKind(1).subKind(5).tradeType(2).payMarker(0).overrideKind(0).subsidy(0);
    }
    // Each setter writes its 4-byte number at a fixed offset and returns the record, so
    // knownRecords can chain them after the constructor.
    Record &consume(int32_t cents) { return number(77, cents); }
    Record &cashBalance(int32_t cents) { return number(81, cents); }
    Record &kind3Amount(int32_t cents) { return number(85, cents); }
    Record &typeCode(int32_t code) { return number(93, code); }
    Record &cashCardCount(int32_t count) { return number(101, count); }
    Record &balanceValue(int32_t cents) { return number(459, cents); }
    Record &overrideKind(int32_t kind) { return number(463, kind); }
    Record &tradeType(int32_t type) { return number(471, type); }
    Record &subKind(int32_t kind) { return number(507, kind); }
    Record &value511(int32_t value) { return number(511, value); }
    Record &payMarker(int32_t marker) { return number(519, marker); }
    Record &recordKind(int32_t kind) { return number(535, kind); }
    Record &subsidy(int32_t cents) { return number(576, cents); }
    const QByteArray &bytes() const { return bytes_; }

private:
    // leftJustified with truncate set pads with NUL up to width or cuts a longer value, so the
    // field keeps exactly width bytes and replace never changes the record's length. For example
    // "88" becomes "88" followed by 14 NULs.
    void text(int offset, int width, const char *value)
    {
        const QByteArray field = QByteArray(value).leftJustified(width, '\0', true);
        bytes_.replace(offset, width, field);
    }
    // Writes the 32-bit value little-endian through an unsigned cast, so negatives keep their
    // two's-complement bytes. For example -50 becomes 0xFFFFFFCE, written as CE FF FF FF.
    Record &number(int offset, int32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes_[offset + i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
        return *this;
    }

    // Always kSize bytes: the constructor sizes it and text and number only overwrite in place.
    QByteArray bytes_;
};

// Texts that fill their fields, a blank-padded hour, a time that does not
// read, record kind 3 with an overriding kind, and the payment marker that
// makes the consumption 0.
std::vector<Record> knownRecords()
{
    // In the collected lines each record gives its position from 1, card, time as stored, consume,
    // cash balance, device 24, trade type, an empty column, value511 and the cash card count. So
    // record 2 shows trade type 4 and -50, and record 3's unreadable time passes through
    // unchanged.
    return {Record("1234567890123456", "2024-03-07 09:05:03")
                .consume(150)
                .cashBalance(850)
                .balanceValue(1000)
                .cashCardCount(9)
                .subsidy(12345)
                .value511(501)
                .typeCode(15),
            Record("88", "2024-03-07  9:06")
                .consume(200)
                .cashBalance(-50)
                .balanceValue(150)
                .cashCardCount(10)
                .payMarker(17)
                .tradeType(4)
                .value511(502)
                .typeCode(3),
            Record("77", "not a time").consume(1).cashBalance(2).cashCardCount(3).value511(503),
            Record("0000000004", "230115083000")
                .recordKind(3)
                .subKind(1)
                .overrideKind(101)
                .consume(300)
                .cashBalance(4000)
                .balanceValue(4300)
                .kind3Amount(777)
                .cashCardCount(11)
                .subsidy(-150)
                .value511(504)
                .typeCode(4)};
}

// The page's lines for them on a T10 with device number 24.
const QStringList kCollected = {
    QStringLiteral("1,1234567890123456,2024-03-07 09:05:03,150,850,24,2,,501,9"),
    QStringLiteral("2,88,2024-03-07  9:06,200,-50,24,4,,502,10"), QStringLiteral("3,77,not a time,1,2,24,2,,503,3"),
    QStringLiteral("4,0000000004,230115083000,300,4000,24,2,,504,11")};
// Recovered lines print amounts in cents with two decimals, so 150 reads 1.50 and -150 reads
// -1.50. Record 2's consumption shows as 0.00 and its second amount as 1.50, its balance value.
// Record 3 yields a message naming its time instead of a line. Record 4, of kind 3, shows
// kind3Amount 777 as 7.77 and override kind 101 in its last column.
const QStringList kRecovered = {QStringLiteral("2024-03-07 09:05:03,1234567890123456,9,1.50,8.50,123.45,4"),
                                QStringLiteral("2024-03-07  9:06,88,10,0.00,1.50,0.00,4"),
                                QStringLiteral("补采记录时间异常：not a time"),
                                QStringLiteral("230115083000,0000000004,11,3.00,7.77,-1.50,101")};

// Joins the lines as UTF-8, each ended by '\n' and prefixed by column. An empty list gives an
// empty array, which is what an empty output file must equal.
QByteArray linesOf(const QStringList &lines, const QString &column = {})
{
    QByteArray text;
    for (const QString &line : lines)
        text += (column + line).toUtf8() + '\n';
    return text;
}

// A file that cannot be opened reads as empty, so a missing output file fails an equality check
// instead of throwing.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One journal row as read back: the record's kind text, the device number and the raw record
// bytes.
struct StoredRow {
    QString kind;
    qint64 device = 0;
    QByteArray raw;
};

// The journal's records, read through a connection of the test's own.
std::vector<StoredRow> storedRows(const QString &path)
{
    // A fresh UUID names the connection, so it cannot clash with any other connection registered
    // in this process.
    std::vector<StoredRow> rows;
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // If the journal does not open, the vector stays empty and the caller's size assertion
        // fails.
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT kind, device, raw FROM records ORDER BY id"));
            while (q.next())
                rows.push_back({q.value(0).toString(), q.value(1).toLongLong(), q.value(2).toByteArray()});
        }
    }
    // Runs after the inner scope has destroyed the query and the database handle; removing a
    // connection while they still exist leaves it in use.
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// Owns a temporary folder for store files, output files and journals; every emulator gets its own
// numbered store in it.
class RecordsCliTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // An emulated T10 holding `records`, device number 24.
    void startWith(EmulatorProcess &emulator, const std::vector<Record> &records)
    {
        // The counter gives each call its own store file, so several emulators in one test never
        // share or overwrite a store.
        const QString path = dir_.filePath(QStringLiteral("store-%1.bin").arg(++stores_));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (const Record &r : records)
            file.write(r.bytes());
        file.close();
        // Every emulator started here uses clock id 24 and model T10, which is why the tests
        // address device 24 and the collected lines carry 24.
        ASSERT_TRUE(emulator.Start({"--quiet", "--clock-id", "24", "--model", "T10", "--records",
                                    path.toStdString()}));
    }

    // Paths inside the temporary folder, removed with it when the fixture ends.
    QString path(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir_;
    int stores_ = 0;
};

TEST_F(RecordsCliTest, CollectionAndRecoveryGiveThePagesLines)
{
    EmulatorProcess emulator;
    startWith(emulator, knownRecords());
    // The terminal address the CLI takes with --terminal, for device 24 on this emulator.
    const QString terminal = terminalOf(emulator, 24);

    const QString out = path("collected.csv");
    const CliRun collect = runCli({QStringLiteral("--terminal"), terminal, QStringLiteral("records"),
                                   QStringLiteral("collect"), QStringLiteral("--out"), out});
    EXPECT_EQ(collect.exitCode, 0) << collect.err.toStdString();
    // Compared byte for byte, so column order, separators and the final newline all matter.
    EXPECT_EQ(fileBytes(out), linesOf(kCollected));
    // With a file destination, only this result line appears on standard output.
    EXPECT_EQ(collect.out, terminal + QStringLiteral("  ok  collected 4 record(s) into ") + out + '\n');

    // To standard output: the records alone there, the result line on
    // standard error.
    const CliRun recover = runCli({QStringLiteral("--terminal"), terminal, QStringLiteral("records"),
                                   QStringLiteral("recover"), QStringLiteral("--out"), QStringLiteral("-")});
    EXPECT_EQ(recover.exitCode, 0) << recover.err.toStdString();
    // Compared byte for byte, so any result text on standard output would break the match.
    EXPECT_EQ(recover.out.toUtf8(), linesOf(kRecovered));
    EXPECT_TRUE(recover.err.contains(terminal + QStringLiteral("  ok  recovered 4 record(s) into standard output")))
        << recover.err.toStdString();

    // Without --out the records are only counted.
    const CliRun count = runCli({QStringLiteral("--json"), QStringLiteral("--terminal"), terminal,
                                 QStringLiteral("records"), QStringLiteral("collect")});
    EXPECT_EQ(count.exitCode, 0);
    // With --json each terminal gives one JSON line, keyed by its terminal address.
    const auto lines = jsonByTerminal(count);
    ASSERT_EQ(lines.size(), 1u) << count.out.toStdString();
    // No destination was given, yet the count is still the store's 4 records.
    EXPECT_EQ(lines.at(terminal)[QStringLiteral("result")][QStringLiteral("records")].toInt(), 4);

    // The old firmware cannot recover: refused, as the page refuses it.
    ASSERT_TRUE(emulator.Command("model T13", "model T13"));
    const CliRun old = runCli({QStringLiteral("--terminal"), terminal, QStringLiteral("records"),
                               QStringLiteral("recover"), QStringLiteral("--out"), out});
    // Exit code 1 marks a terminal that failed, unlike 2, which these tests use for argument
    // errors.
    EXPECT_EQ(old.exitCode, 1);
    EXPECT_TRUE(old.out.contains(QStringLiteral("old firmware"))) << old.out.toStdString();
}

TEST_F(RecordsCliTest, TheJournalKeepsEveryRecordOncePerRead)
{
    EmulatorProcess emulator;
    const std::vector<Record> records = knownRecords();
    startWith(emulator, records);
    const QString terminal = terminalOf(emulator, 24);
    const QString database = path("records.sqlite");
    // Two collections and one recovery append to the same journal, so the table grows by 4 rows
    // per run.
    for (const char *command : {"collect", "collect", "recover"}) {
        const CliRun run = runCli({QStringLiteral("--terminal"), terminal, QStringLiteral("records"),
                                   QString::fromLatin1(command), QStringLiteral("--database"),
                                   QStringLiteral("sqlite:") + database, QStringLiteral("--console-name"),
                                   QStringLiteral("bench")});
        EXPECT_EQ(run.exitCode, 0) << command << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("stored in ") + database)) << run.out.toStdString();
    }
    // Committed before the program said so: every row is there once it ended.
    const std::vector<StoredRow> rows = storedRows(database);
    // 3 runs times 4 records gives 12 rows, read in id order, which is insertion order.
    ASSERT_EQ(rows.size(), 3 * records.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows 0 to 7 come from the two collections and rows 8 to 11 from the recovery.
        EXPECT_EQ(rows[i].kind, i < 8 ? QStringLiteral("collected") : QStringLiteral("recovered")) << i;
        EXPECT_EQ(rows[i].device, 24) << i;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(rows[i].raw.size(), Record::kCollectedSize);
        // Row i and row i + 4 are the same record from the first and second collection, so a
        // collection does not alter what it delivers.
        EXPECT_EQ(rows[i].raw, rows[i + 4].raw) << "the same record read twice";
        // A recovered row keeps the whole stored record, kSize bytes, with its filler bytes.
        EXPECT_EQ(rows[i + 8].raw, records[i].bytes());
    }

    // A journal that cannot be opened fails the terminal before it reads a
    // record, with the reason.
    const CliRun broken = runCli({QStringLiteral("--terminal"), terminal, QStringLiteral("records"),
                                  QStringLiteral("collect"), QStringLiteral("--database"), dir_.path(),
                                  QStringLiteral("--out"), path("never.csv")});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_TRUE(broken.out.contains(QStringLiteral("failed  the journal ") + dir_.path() +
                                    QStringLiteral(" cannot be opened")))
        << broken.out.toStdString();
    // The output file is never created, so the journal is checked before the terminal is read or
    // the file is opened.
    EXPECT_FALSE(QFile::exists(path("never.csv")));
}

TEST_F(RecordsCliTest, ClearingNeedsYesAndThenEmptiesTheStore)
{
    EmulatorProcess emulator;
    startWith(emulator, knownRecords());
    const QString terminal = terminalOf(emulator, 24);
    const CliRun refused =
        runCli({QStringLiteral("--terminal"), terminal, QStringLiteral("records"), QStringLiteral("clear")});
    // Without --yes the command stops with a usage error and writes nothing to standard output.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("--yes"))) << refused.err.toStdString();
    EXPECT_TRUE(refused.out.isEmpty());
    // The store still holds all 4 records, so the refusal happened before the terminal was
    // touched.
    EXPECT_TRUE(emulator.Command("status", "records 4 stored"));

    const CliRun cleared = runCli({QStringLiteral("--terminal"), terminal, QStringLiteral("records"),
                                   QStringLiteral("clear"), QStringLiteral("--yes")});
    EXPECT_EQ(cleared.exitCode, 0) << cleared.out.toStdString();
    EXPECT_TRUE(cleared.out.contains(QStringLiteral("  ok  record store emptied")));
    EXPECT_TRUE(emulator.Command("status", "records 0 stored"));

    // A terminal with no records still leaves its file, empty: a nightly
    // run finds a file for every night.
    const CliRun empty = runCli({QStringLiteral("--terminal"), terminal, QStringLiteral("records"),
                                 QStringLiteral("collect"), QStringLiteral("--out"), path("empty.csv")});
    EXPECT_EQ(empty.exitCode, 0) << empty.out.toStdString();
    QFile file(path("empty.csv"));
    ASSERT_TRUE(file.exists());
    // Zero bytes, not a missing file: linesOf of no lines is empty too.
    EXPECT_EQ(file.size(), 0);
}

TEST(RecordsCliUsageTest, BadArgumentsAreNamedBeforeAnyTerminalIsTouched)
{
    // Nothing listens at this address. A usage error with empty output shows the arguments were
    // rejected before any connection was tried.
    const QString one = QStringLiteral("127.0.0.1:4001:24");
    const struct {
        QStringList args;
        QString named;
    } cases[] = {
        {{QStringLiteral("records"), QStringLiteral("clear")}, QStringLiteral("--yes")},
        {{QStringLiteral("records"), QStringLiteral("collect"), QStringLiteral("--out"),
          QStringLiteral("/nonexistent-folder/records.csv")},
         QStringLiteral("--out")},
        {{QStringLiteral("records"), QStringLiteral("recover"), QStringLiteral("--database"),
          QStringLiteral("mysql://x/y")},
         QStringLiteral("--database")},
        {{QStringLiteral("records"), QStringLiteral("collect"), QStringLiteral("--console-name"), QStringLiteral(" ")},
         QStringLiteral("--console-name")},
        {{QStringLiteral("records")}, QStringLiteral("records: a command is missing")},
    };
    // The cases cover a missing --yes, an --out whose folder does not exist, a database URL that
    // is not sqlite:, a blank console name and a missing subcommand. Each must be named on
    // standard error with exit code 2.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CliRun run = runCli(QStringList{QStringLiteral("--terminal"), one} + c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(c.named)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
}

// Several terminals into one file: each line names its terminal; a
// terminal that fails keeps the lines it gave and fails alone.
TEST_F(RecordsCliTest, TerminalsThatFailPartOfTheWayKeepTheirLinesAndFailAlone)
{
    // Three emulators, each with its own store: one answers normally, one fails collections and
    // one fails in recovery.
    EmulatorProcess good, refusing, stalling;
    startWith(good, knownRecords());
    startWith(refusing, knownRecords());
    // The next 1000 collect calls fail, more than one collection could retry.
    ASSERT_TRUE(refusing.Command("fail collect 1000", "fail collect next 1000"));
    startWith(stalling, {});
    // The 40 generated records go into an empty store.
    ASSERT_TRUE(stalling.Command("gen-records 40", "records +40"));
    // After the first batch of a recovery every call fails.
    ASSERT_TRUE(stalling.Command("fail recovery 2 1000", "fail recovery phase 2 next 1000"));
    ASSERT_TRUE(stalling.Command("fail recovery 3 1000", "fail recovery phase 3 next 1000"));

    const QString out = path("fleet.csv");
    const CliRun collect =
        runCli({QStringLiteral("--json"), QStringLiteral("--terminal"), terminalOf(good, 24),
                QStringLiteral("--terminal"), terminalOf(refusing, 24), QStringLiteral("records"),
                QStringLiteral("collect"), QStringLiteral("--out"), out});
    // One failing terminal makes the whole run exit with 1, even though the other succeeded.
    EXPECT_EQ(collect.exitCode, 1);
    const auto outcomes = jsonByTerminal(collect);
    ASSERT_EQ(outcomes.size(), 2u) << collect.out.toStdString();
    EXPECT_TRUE(outcomes.at(terminalOf(good, 24))[QStringLiteral("ok")].toBool());
    const QString error = outcomes.at(terminalOf(refusing, 24))[QStringLiteral("error")].toString();
    EXPECT_TRUE(error.contains(QStringLiteral("ReadAllRecord failed"))) << error.toStdString();
    // Only the good terminal's four lines are in the shared file, each prefixed by its terminal
    // and a comma; the refusing terminal adds none.
    EXPECT_EQ(fileBytes(out), linesOf(kCollected, terminalOf(good, 24) + QLatin1Char(',')));

    const QString recovered = path("recovered.csv");
    const CliRun recover = runCli({QStringLiteral("--terminal"), terminalOf(stalling, 24), QStringLiteral("records"),
                                   QStringLiteral("recover"), QStringLiteral("--out"), recovered});
    EXPECT_EQ(recover.exitCode, 1);
    EXPECT_TRUE(recover.out.contains(QStringLiteral("failed  RecoveryRecord failed in phase 2")))
        << recover.out.toStdString();
    // The first batch held 16 of the 40 records; they are counted and written although the
    // recovery then failed.
    EXPECT_TRUE(recover.out.contains(QStringLiteral("recovered 16 record(s), every one of them written")))
        << recover.out.toStdString();
    const QByteArray lines = fileBytes(recovered);
    EXPECT_EQ(lines.count('\n'), 16);
    // The file ends in a newline, so the last of the 16 lines is whole.
    EXPECT_TRUE(lines.endsWith('\n'));
}

// Ctrl+C in the middle of a collection: it stops between two records, says
// how many it had, and the file holds exactly those, each line whole.
TEST_F(RecordsCliTest, CtrlCStopsACollectionWithEveryLineItHadWritten)
{
    EmulatorProcess emulator;
    startWith(emulator, {});
    // 20000 records with 100 ms per page would take far longer than the test waits, so the signal
    // arrives in mid-collection.
    ASSERT_TRUE(emulator.Command("gen-records 20000", "records +20000"));
    // Slow pages, so that the collection is surely under way.
    ASSERT_TRUE(emulator.Command("delay 100", "delay 100 ms"));
    const QString out = path("interrupted.csv");
    QProcess process;
    // Started in the background so the test can watch the file and send the signal; --timeout is
    // 30000.
    ASSERT_TRUE(startCli(process, {QStringLiteral("--json"), QStringLiteral("--timeout"), QStringLiteral("30000"),
                                   QStringLiteral("--terminal"), terminalOf(emulator, 24), QStringLiteral("records"),
                                   QStringLiteral("collect"), QStringLiteral("--out"), out}));
    // Lines reach the file in pieces of whole lines as they come.
    for (int i = 0; i < 3000 && QFileInfo(out).size() == 0; ++i)
        QThread::msleep(20);
    // Polls every 20 ms for up to 3000 tries, about 60 s. A file that is still empty means no line
    // reached it, so sending the signal would prove nothing.
    ASSERT_GT(QFileInfo(out).size(), 0);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    // Waits for the CLI to end and gathers its exit code and output.
    const CliRun run = finishCli(process);
    EXPECT_EQ(run.exitCode, 1);
    const auto lines = jsonByTerminal(run);
    ASSERT_EQ(lines.size(), 1u) << run.out.toStdString();
    const QJsonObject outcome = lines.begin()->second;
    EXPECT_TRUE(outcome[QStringLiteral("interrupted")].toBool());
    const QString error = outcome[QStringLiteral("error")].toString();
    // The count is taken from the message; the file check below must agree with it.
    static const QRegularExpression said(QStringLiteral("collecting (\\d+) record\\(s\\), every one of them written"));
    const QRegularExpressionMatch match = said.match(error);
    ASSERT_TRUE(match.hasMatch()) << error.toStdString();
    const int collected = match.captured(1).toInt();
    EXPECT_GT(collected, 0);
    // Fewer than all 20000, so the collection stopped early rather than finishing before the
    // signal.
    EXPECT_LT(collected, 20000);

    const QByteArray text = fileBytes(out);
    ASSERT_TRUE(text.endsWith('\n'));
    // chopped(1) drops the final '\n', so split yields exactly one element per line, with no
    // trailing empty one.
    const QList<QByteArray> written = text.chopped(1).split('\n');
    EXPECT_EQ(written.size(), collected);
    for (qsizetype i = 0; i < written.size(); ++i) {
        // Nine commas means the ten columns of a collected line, so no line was cut off.
        EXPECT_EQ(written[i].count(','), 9) << written[i].toStdString();
        // Each line starts with its position from 1, so lines are in order with none missing from
        // the start.
        EXPECT_TRUE(written[i].startsWith(QByteArray::number(i + 1) + ',')) << written[i].toStdString();
    }
}

} // namespace

// Runs every test in this file under one QCoreApplication.
int main(int argc, char **argv)
{
    // QProcess wants an application object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
