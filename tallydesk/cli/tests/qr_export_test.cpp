// tallydesk-cli's commands that need no terminal: qr writes the consumption
// QR code that the console's page makes for the same request (read back
// with zbarimg), and export writes the journal's rows as the journal's own
// CSV export does, picking rows by kind, terminal and local time.

#include "cli_process.h"

#include <tallydesk/journal/csv_export.h>
#include <tallydesk/journal/journal.h>
#include <tallydesk/journal/location.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <csignal>
#include <ctime>
#include <vector>

using namespace tallydesk::cli::testing;
namespace journal = tallydesk::journal;

namespace {

// ---------------------------------------------------------------------------
// qr

QString decodeQr(const QString &imageFile)
{
    // Runs zbarimg on the image, where --raw prints only the decoded data and -q keeps it quiet,
    // and allows up to sixty seconds for it to finish.
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), imageFile});
    // On a timeout or a nonzero exit, a marker string holding zbarimg's error output is returned
    // instead of content. The caller's prefix check then fails and shows that message, rather than
    // testing an empty string.
    if (!zbar.waitForFinished(60000) || zbar.exitCode() != 0)
        return QStringLiteral("<zbarimg failed: %1>").arg(QString::fromLocal8Bit(zbar.readAllStandardError()));
    // Read as Latin-1 and trimmed, because zbarimg ends its output with a newline. Every content
    // the cases expect (digits, ASCII letters, pipes and hex) is plain ASCII.
    return QString::fromLatin1(zbar.readAllStandardOutput()).trimmed();
}

// Gives the factor's code-page-936 bytes, which key the HMAC. A character such as 0x98DF takes two
// bytes here, so 32 of them make exactly 64 bytes, the limit tested further down.
QByteArray gbk(const QString &text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

// One request for the qr command, with the fixed part of the content it must produce and the
// factor used to recompute the check.
struct QrRequestCase {
    const char *what;
    QString json;     // the request given to --request
    QString prefix;   // what the content begins with: TQ1 and the members the code carries
    QString desKey;   // the factor that keys its check
};

// Each test gets a fresh temporary folder for its images. SetUp stops the test before its body
// when zbarimg cannot be found, since every check decodes the image with it.
class QrCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
            << "zbarimg (zbar-tools) is needed";
        ASSERT_TRUE(dir_.isValid());
    }
    // Every image the tests write lives inside dir_, which QTemporaryDir removes together with its
    // files when the fixture is destroyed.
    QString file(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir_;
};

// The content is TQ1|Type|JudgeType|AuthType|ValidTimes|Des|CardSn|time|CHECK,
// the time the local second of the call and CHECK the first four bytes of
// the HMAC-SHA-256 of the rest under the factor's code-page-936 bytes: the
// check shows that the request reached the library exactly as given.
TEST_F(QrCommandTest, TheImageHoldsTheContentTheConsoleMakesForTheRequest)
{
    // The cases cover the sample request, the extreme values of each 32-bit member together with a
    // 32-character card number, and a factor whose JSON escapes must reach the GBK key unchanged.
    const QrRequestCase cases[] = {
        {"the console's sample request",
         QStringLiteral(R"({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":120,"CardSn":"2321523456",)"
                        R"("DesKey":"86420975","Des":0})"),
         QStringLiteral("TQ1|2|3|1|120|0|2321523456|"), QStringLiteral("86420975")},
        {"members in another order, the limits of their ranges",
         QStringLiteral(R"({"Des":-2147483648,"CardSn":"AbCdEfGhIjKlMnOpQrStUvWxYz012345","ValidTimes":2147483647,)"
                        R"("AuthType":0,"JudgeType":-1,"Type":7,"DesKey":""})"),
         QStringLiteral("TQ1|7|-1|0|2147483647|-2147483648|AbCdEfGhIjKlMnOpQrStUvWxYz012345|"), QString()},
        {"a factor with Chinese, a quote, a backslash and a tab",
         QStringLiteral(R"({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":60,"CardSn":"77",)"
                        R"("DesKey":"食堂\"\\\t钥","Des":1})"),
         QStringLiteral("TQ1|2|3|1|60|1|77|"), QStringLiteral("食堂\"\\\t钥")},
    };
    for (const QrRequestCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The earlier case's image is removed first. Otherwise, a run that wrote nothing would
        // still leave the previous code.bmp to be decoded.
        const QString out = file("code.bmp");
        QFile::remove(out);
        // The lower bound is moved back one second because the stamp only has whole seconds. For
        // example, with before at 12:00:00.500 and the stamp 120000, the stamp would fall outside
        // an unshifted range; with the shift, before is 11:59:59.500 and the stamp fits.
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
        const CliRun run = runCli({QStringLiteral("qr"), QStringLiteral("--request"), c.json, QStringLiteral("--out"),
                                   out});
        const QDateTime after = QDateTime::currentDateTime();
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

        // Everything the test checks comes from the decoded image, not from the program's output.
        // This proves the picture itself carries the content.
        const QString content = decodeQr(out);
        ASSERT_TRUE(content.startsWith(c.prefix)) << content.toStdString();
        // After the fixed prefix, exactly two fields must remain, the time and CHECK. For example,
        // "20260101080000|1A2B3C4D" splits into two parts, and any extra pipe would make three.
        const QStringList rest = content.mid(c.prefix.size()).split(QLatin1Char('|'));
        ASSERT_EQ(rest.size(), 2) << content.toStdString();
        // The stamp is read as local time and compared against local clock readings taken around
        // the run.
        const QDateTime stamp = QDateTime::fromString(rest[0], QStringLiteral("yyyyMMddHHmmss"));
        EXPECT_TRUE(stamp >= before && stamp <= after) << rest[0].toStdString();
        // The check is recomputed over the prefix plus the time, both ASCII so Latin-1 is exact,
        // using the factor's GBK bytes as the key.
        const QByteArray mac = QMessageAuthenticationCode::hash((c.prefix + rest[0]).toLatin1(), gbk(c.desKey),
                                                                QCryptographicHash::Sha256);
        // The first four MAC bytes become eight uppercase hex digits, which must equal the last
        // field.
        EXPECT_EQ(rest[1], QString::fromLatin1(mac.left(4).toHex().toUpper()));
        // The line says what the code holds.
        EXPECT_EQ(run.lines(), QStringList{out + QStringLiteral("  ok  ") + content});
    }

    // With --json the same as one object.
    const QString out = file("json.bmp");
    // --json is given before the subcommand, so it is an option of the program as a whole rather
    // than of qr.
    const CliRun run = runCli({QStringLiteral("--json"), QStringLiteral("qr"), QStringLiteral("--request"),
                               cases[0].json, QStringLiteral("--out"), out});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // In JSON mode the whole answer is a single line: an object with ok and a result whose content
    // matches what the image decodes to.
    ASSERT_EQ(run.lines().size(), 1);
    const QJsonObject line = QJsonDocument::fromJson(run.lines()[0].toUtf8()).object();
    EXPECT_TRUE(line.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(line.value(QStringLiteral("result")).toObject().value(QStringLiteral("content")).toString(),
              decodeQr(out));
}

// Each bad request must end with exit code 2 and a message naming both --request and the offending
// member, and must leave no image behind.
TEST_F(QrCommandTest, BadRequestsAreRefusedNamingTheMemberAndWriteNothing)
{
    // The console's sample with one member replaced (or added, or left out).
    const auto sample = [](const QString &type, const QString &cardSn, const QString &desKey,
                           const QString &extra = QString()) {
        // A null QString leaves its member out. Any other value is pasted in as raw JSON, so
        // callers supply the quotes of strings themselves, and extra is inserted just before the
        // closing brace.
        QString json = QStringLiteral(R"({"JudgeType":3,"AuthType":1,"ValidTimes":120,"Des":0)");
        if (!type.isNull())
            json += QStringLiteral(R"(,"Type":)") + type;
        if (!cardSn.isNull())
            json += QStringLiteral(R"(,"CardSn":)") + cardSn;
        if (!desKey.isNull())
            json += QStringLiteral(R"(,"DesKey":)") + desKey;
        return json + extra + QLatin1Char('}');
    };
    // These are raw JSON tokens for the sample's values. A case replaces one of them, and the rest
    // stay valid.
    const QString two = QStringLiteral("2"), card = QStringLiteral("\"2321523456\""),
                  key = QStringLiteral("\"86420975\"");
    // The cases cover: text that is not JSON, or not an object; unknown or wrongly cased members;
    // missing members; numbers that are fractional, quoted or outside 32 bits; card numbers of the
    // wrong type, empty, too long or containing a blank; and factors that are too long, contain a
    // zero character or fall outside code page 936.
    const struct {
        const char *what;
        QString request;
        QString named; // what the message names
    } cases[] = {
        {"not JSON", QStringLiteral("{Type:2}"), QStringLiteral("--request")},
        {"not an object", QStringLiteral("[2,3]"), QStringLiteral("--request")},
        {"an unknown member", sample(two, card, key, QStringLiteral(R"(,"Amount":5)")), QStringLiteral("Amount")},
        {"a member of the wrong case", sample(two, card, key, QStringLiteral(R"(,"des":0)")), QStringLiteral("des")},
        {"Type missing", sample(QString(), card, key), QStringLiteral("Type")},
        {"CardSn missing", sample(two, QString(), key), QStringLiteral("CardSn")},
        {"DesKey missing", sample(two, card, QString()), QStringLiteral("DesKey")},
        {"a fraction", sample(QStringLiteral("2.5"), card, key), QStringLiteral("Type")},
        {"a number as a text", sample(QStringLiteral("\"2\""), card, key), QStringLiteral("Type")},
        {"beyond 32 bits", sample(QStringLiteral("2147483648"), card, key), QStringLiteral("Type")},
        {"below 32 bits", sample(QStringLiteral("-2147483649"), card, key), QStringLiteral("Type")},
        {"a card number as a number", sample(two, QStringLiteral("2321523456"), key), QStringLiteral("CardSn")},
        {"an empty card number", sample(two, QStringLiteral("\"\""), key), QStringLiteral("CardSn")},
        {"33 characters of card number", sample(two, QLatin1Char('"') + QString(33, u'1') + QLatin1Char('"'), key),
         QStringLiteral("CardSn")},
        {"a card number with a blank", sample(two, QStringLiteral("\"12 34\""), key), QStringLiteral("CardSn")},
        {"a factor of 65 bytes", sample(two, card, QLatin1Char('"') + QString(65, u'k') + QLatin1Char('"')),
         QStringLiteral("DesKey")},
        {"a factor of 33 Chinese characters (66 bytes)",
         sample(two, card, QLatin1Char('"') + QString(33, QChar(0x98DF)) + QLatin1Char('"')), QStringLiteral("DesKey")},
        {"a factor with a zero character", sample(two, card, QStringLiteral(R"("86\u0000")")),
         QStringLiteral("DesKey")},
        {"a factor outside code page 936", sample(two, card, QStringLiteral("\"\u00e9\u263a\"")),
         QStringLiteral("DesKey")},
    };
    // All cases share one output path. The existence check after each run therefore shows that no
    // case wrote it.
    const QString out = file("bad.bmp");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun run =
            runCli({QStringLiteral("qr"), QStringLiteral("--request"), c.request, QStringLiteral("--out"), out});
        // Exit code 2 marks a refused request, as opposed to the 1 seen below when the file cannot
        // be written.
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("--request"))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.named)) << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }

    // The 64-byte limit itself is a factor.
    const CliRun longest = runCli({QStringLiteral("qr"), QStringLiteral("--request"),
                                   sample(two, card, QLatin1Char('"') + QString(32, QChar(0x98DF)) + QLatin1Char('"')),
                                   QStringLiteral("--out"), out});
    // 32 two-byte characters make 64 GBK bytes and are accepted, while the 33 (66 bytes) above are
    // refused, so the limit is inclusive.
    EXPECT_EQ(longest.exitCode, 0) << longest.err.toStdString();

    // Without --request or --out: usage errors naming them.
    for (const QString &missing : {QStringLiteral("--request"), QStringLiteral("--out")}) {
        // Builds the qr arguments with every option except the one under test, so the only error
        // left is the missing option.
        QStringList args{QStringLiteral("qr")};
        if (missing != QStringLiteral("--request"))
            args << QStringLiteral("--request") << sample(two, card, key);
        if (missing != QStringLiteral("--out"))
            args << QStringLiteral("--out") << file("missing.bmp");
        const CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(missing)) << run.err.toStdString();
    }
}

// Failures of the output file are runtime errors with exit code 1, not usage errors, and they must
// not disturb what already exists at the path.
TEST_F(QrCommandTest, AFileThatCannotBeWrittenFailsAndKeepsWhatWasThere)
{
    const QString request =
        QStringLiteral(R"({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":120,"CardSn":"1","DesKey":"k","Des":0})");
    // The folder of the output path does not exist, and the message must say so.
    const CliRun noFolder = runCli({QStringLiteral("qr"), QStringLiteral("--request"), request,
                                    QStringLiteral("--out"), file("missing/code.bmp")});
    EXPECT_EQ(noFolder.exitCode, 1);
    EXPECT_TRUE(noFolder.err.contains(QStringLiteral("folder does not exist"))) << noFolder.err.toStdString();

    // A folder where the file should be stays a folder.
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("taken.bmp")));
    // The target path is a folder. The run must fail, and the folder must remain a folder.
    const CliRun taken = runCli(
        {QStringLiteral("qr"), QStringLiteral("--request"), request, QStringLiteral("--out"), file("taken.bmp")});
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_TRUE(QFileInfo(file("taken.bmp")).isDir());
    // Listing only files shows that the run left no temporary or partial file beside the folder.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList());
}

// ---------------------------------------------------------------------------
// export

// Times in the journal, as instants: the test runs the program in a zone
// of its own, eight hours east of UTC, so local times differ from UTC.
QDateTime utc(int hour, int minute = 0)
{
    // All instants fall on the same UTC day. With the zone eight hours east, utc(0) is 08:00 local
    // and utc(4) is 12:00 local.
    return QDateTime(QDate(2026, 1, 1), QTime(hour, minute), Qt::UTC);
}

class ExportCommandTest : public ::testing::Test {
protected:
    // Runs once before this suite's first test. In the POSIX TZ form, CST-8 means eight hours
    // ahead of UTC, and tzset makes this process's C library read the variable again.
    static void SetUpTestSuite()
    {
        // The program inherits the zone; this process reads its rows in it.
        qputenv("TZ", "CST-8");
        tzset();
    }

    // Each test starts with its own journal file in a fresh folder, filled with the same five
    // records and three trades.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        database_ = dir_.filePath(QStringLiteral("journal.sqlite"));
        // location_ is what both Journal and ExportCsv take, so the test's reference export reads
        // the same file the program does.
        location_ = *journal::Location::parse(database_);
        fill();
    }

    // Records 1 to 5 and trades 1 to 3, each with a time of its own.
    void fill()
    {
        {
            // The journal lives only in this block, so it has been destroyed before the raw SQL
            // connection below opens the same file.
            journal::Journal keeper(location_);
            ASSERT_TRUE(keeper.openError().isEmpty()) << keeper.openError().toStdString();
            // Builds one record row. Only Uploaded rows get a serial of "SN" plus the device. Each
            // row carries the same record time, an amount of 250 cents and a balance of -1 cent,
            // which the CSV shows as 2.50 and -0.01.
            const auto record = [](journal::RecordKind kind, int32_t device, const QString &card) {
                journal::RecordRow row;
                row.kind = kind;
                row.device = device;
                row.serial = kind == journal::RecordKind::Uploaded ? QStringLiteral("SN%1").arg(device) : QString();
                row.raw = card.toUtf8();
                journal::DecodedFields fields;
                fields.card = card;
                fields.recordTime = QStringLiteral("2026-01-01 08:00:00");
                fields.amountCents = 250;
                fields.balanceCents = -1;
                row.decoded = fields;
                return row;
            };
            using K = journal::RecordKind;
            // The rows are stored in one call and in this order. The cases below expect ids 1 to 5
            // to follow the order: 1 and 2 on device 1, 3 and 4 on device 2, and 5 on device 1,
            // with 3 and 5 uploaded.
            const journal::StoreResult stored = keeper.storeNow(
                {record(K::Collected, 1, QStringLiteral("1001")), record(K::Recovered, 1, QStringLiteral("1002")),
                 record(K::Uploaded, 2, QStringLiteral("12\"3,4")), record(K::Collected, 2, QStringLiteral("食堂")),
                 record(K::Uploaded, 1, QStringLiteral("1005"))});
            ASSERT_TRUE(stored.ok) << stored.error.toStdString();
            // This gives trade 1 on device 1 at 01:00 UTC, trade 2 on device 2 at 02:00 UTC and
            // trade 3 on device 1 at 03:00 UTC, with amounts of 100, 200 and 300 cents.
            for (int i = 0; i < 3; ++i) {
                journal::TradeRow trade;
                trade.device = i == 1 ? 2 : 1;
                // Pads the card to four digits: i = 0 gives "0042".
                trade.card = QStringLiteral("%1").arg(42 + i, 4, 10, QLatin1Char('0'));
                trade.amountCents = 100 * (i + 1);
                trade.balanceCents = 5000;
                trade.serial = uint32_t(9 + i);
                trade.address = QStringLiteral("127.0.0.1");
                trade.requestedAt = utc(i + 1);
                keeper.tradeApproved(trade);
                if (i == 0)
                    keeper.tradeSettled(trade, true, utc(1, 1));
            }
            // flush comes before the journal is destroyed, so the raw connection below and the
            // program both see every trade.
            keeper.flush();
        }
        // The records' times are those of their commit: set known ones.
        const QString connection = QStringLiteral("export-test-fill");
        {
            // A named connection keeps this access apart from Qt's default connection. It is
            // removed only after the QSqlDatabase object has left scope, which Qt requires before
            // removeDatabase.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(database_);
            ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
            for (int id = 1; id <= 5; ++id) {
                QSqlQuery update(db);
                update.prepare(QStringLiteral("UPDATE records SET stored_at = ? WHERE id = ?"));
                // Record n gets utc(n - 1). So record 1 is 08:00 local and record 5 is 12:00
                // local, which sets the ids each time filter must return.
                update.addBindValue(utc(id - 1).toString(Qt::ISODateWithMs));
                update.addBindValue(id);
                ASSERT_TRUE(update.exec()) << update.lastError().text().toStdString();
            }
        }
        QSqlDatabase::removeDatabase(connection);
    }

    // What the journal's own export writes for the filter: the console's file.
    QByteArray journalExport(const journal::ExportFilter &filter) const
    {
        // ExportCsv writes into memory, so the reference bytes need no file. A failure is
        // recorded, but the bytes are still returned so the comparison shows what differs.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        const journal::ExportResult result = journal::ExportCsv(location_, filter, buffer);
        EXPECT_TRUE(result.ok) << result.error.toStdString();
        return buffer.data();
    }

    QStringList exportArgs(const QStringList &filter, const QString &out) const
    {
        // Builds the export arguments: database, the case's filter options, then the output path.
        return QStringList{QStringLiteral("export"), QStringLiteral("--database"), database_} + filter +
               QStringList{QStringLiteral("--out"), out};
    }

    QString file(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir_;
    QString database_;
    journal::Location location_;
};

// The first field of every row after the header.
QStringList ids(const QByteArray &csv)
{
    // The input is split on LF, the header line is skipped, and each id is taken as the bytes
    // before the first comma. The CR of a CRLF line lies after that comma, and the empty piece
    // after the last line break is ignored.
    QStringList result;
    const QList<QByteArray> lines = csv.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            result << QString::fromUtf8(lines[i].left(lines[i].indexOf(',')));
    return result;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // An unreadable file yields a marker, which cannot equal any expected export.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<not readable>");
}

TEST_F(ExportCommandTest, KindsTerminalAndLocalTimesPickTheRowsOfTheJournalsOwnFile)
{
    using K = journal::RecordKind;
    using T = journal::ExportFilter::Table;
    // Builds the filter the journal's own export is given for each case. The "every record" case
    // passes an empty kinds list and expects ids 1 to 5.
    const auto filter = [](T table, std::vector<K> kinds, std::optional<int32_t> device = {}, QDateTime from = {},
                           QDateTime until = {}) {
        journal::ExportFilter f;
        f.table = table;
        f.kinds = std::move(kinds);
        f.device = device;
        f.from = std::move(from);
        f.until = std::move(until);
        return f;
    };
    // Turns UTF-8 literals into the argument list of one case.
    const auto args = [](std::initializer_list<const char *> words) {
        QStringList list;
        for (const char *word : words)
            list << QString::fromUtf8(word);
        return list;
    };
    // Local times in the arguments are converted to UTC in the expected filters by subtracting
    // eight hours. For example, 2027-01-01 00:00:00 local becomes 2026-12-31 16:00 UTC, and 10:00
    // local for trades becomes utc(2), which leaves only trade 3 on device 1.
    const struct {
        const char *what;
        QStringList args;
        journal::ExportFilter filter;
        QStringList ids;
    } cases[] = {
        {"every record", {}, filter(T::Records, {}), {"1", "2", "3", "4", "5"}},
        {"uploaded", args({"--kind", "uploaded"}), filter(T::Records, {K::Uploaded}), {"3", "5"}},
        {"two kinds in one option", args({"--kind", "collected,recovered"}),
         filter(T::Records, {K::Collected, K::Recovered}), {"1", "2", "4"}},
        {"two kinds in two options", args({"--kind", "recovered", "--kind", "uploaded"}),
         filter(T::Records, {K::Recovered, K::Uploaded}), {"2", "3", "5"}},
        {"one terminal", args({"--device", "2"}), filter(T::Records, {}, 2), {"3", "4"}},
        // 09:00 here is 01:00 UTC; both ends count.
        {"since, local time", args({"--since", "2026-01-01 09:00:00"}), filter(T::Records, {}, {}, utc(1)),
         {"2", "3", "4", "5"}},
        {"until, local time", args({"--until", "2026-01-01 10:00:00"}), filter(T::Records, {}, {}, {}, utc(2)),
         {"1", "2", "3"}},
        {"all together",
         args({"--kind", "collected,uploaded", "--device", "1", "--since", "2026-01-01 08:00:00", "--until",
               "2026-01-01 12:00:00"}),
         filter(T::Records, {K::Collected, K::Uploaded}, 1, utc(0), utc(4)), {"1", "5"}},
        {"no row", args({"--since", "2027-01-01 00:00:00"}), filter(T::Records, {}, {}, QDateTime(QDate(2026, 12, 31), QTime(16, 0), Qt::UTC)), {}},
        {"trades", args({"--kind", "trades"}), filter(T::Trades, {}), {"1", "2", "3"}},
        {"trades of a terminal since a time", args({"--kind", "trades", "--device", "1", "--since", "2026-01-01 10:00:00"}),
         filter(T::Trades, {}, 1, utc(2)), {"3"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = file("rows.csv");
        // The same output file is written by every case. The program must replace it each time, or
        // the byte comparison fails.
        const CliRun run = runCli(exportArgs(c.args, out));
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QByteArray written = readAll(out);
        // The file must match, byte for byte, what the journal's own export produces for the
        // equivalent filter. The id list then pins down which rows that filter picked.
        EXPECT_EQ(written, journalExport(c.filter));
        EXPECT_EQ(ids(written), c.ids);
        // The output begins with the row count, which for the empty case is "0 row(s)".
        EXPECT_TRUE(run.out.startsWith(QStringLiteral("%1 row(s)").arg(c.ids.size()))) << run.out.toStdString();
    }

    // The file is the console's: byte-order mark, Chinese header, CRLF, local
    // times, a field with a quote and a comma quoted.
    const CliRun run = runCli(exportArgs(args({"--kind", "uploaded", "--device", "2"}), file("one.csv")));
    // Only record 3 matches. It was stored at utc(2), which is written as 10:00:00 local; its card
    // 12"3,4 is quoted with its quote doubled; and the last field is the default console name.
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(readAll(file("one.csv")),
              QStringLiteral("\uFEFF编号,类型,机号,序列号,入库时间,卡号,记录时间,金额,余额,补贴余额,交易类型,卡次,控制台\r\n"
                             "3,上传,2,SN2,2026-01-01 10:00:00,\"12\"\"3,4\",2026-01-01 08:00:00,2.50,-0.01,,,,%1\r\n")
                  .arg(journal::JournalOptions::defaultConsoleName())
                  .toUtf8());
}

TEST_F(ExportCommandTest, StandardOutputTakesTheRowsAndTheSummaryGoesToStandardError)
{
    QProcess process;
    // An --out of "-" sends the rows to standard output, which is read here as raw bytes.
    ASSERT_TRUE(startCli(process, exportArgs({QStringLiteral("--kind"), QStringLiteral("trades")}, QStringLiteral("-"))));
    // The rows as bytes: the file is UTF-8 with a byte-order mark.
    ASSERT_TRUE(process.waitForFinished(kRunLimitMs));
    EXPECT_EQ(process.exitCode(), 0);
    journal::ExportFilter trades;
    trades.table = journal::ExportFilter::Table::Trades;
    // The bytes on standard output must equal the reference export of all trades, including its
    // byte-order mark.
    EXPECT_EQ(process.readAllStandardOutput(), journalExport(trades));
    EXPECT_TRUE(process.readAllStandardError().contains("3 row(s)"));
    // "-" must never be taken as a file name in the current folder.
    EXPECT_FALSE(QFile::exists(file("-")));
}

TEST_F(ExportCommandTest, ADatabaseThatCannotBeReadFailsAndNothingIsCreated)
{
    // A file that exists but is not SQLite, and an earlier export whose content must survive a
    // failed run.
    QFile garbage(file("garbage.sqlite"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a database at all, just text");
    garbage.close();
    QFile kept(file("kept.csv"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("the previous export");
    kept.close();

    const struct {
        const char *what;
        QString database;
        QString out;
        QString reason; // part of the message
    } cases[] = {
        {"no such file", file("missing.sqlite"), file("new.csv"), QStringLiteral("missing.sqlite")},
        {"no such folder", file("nowhere/journal.sqlite"), file("new.csv"), QStringLiteral("journal.sqlite")},
        {"not a database", file("garbage.sqlite"), file("new.csv"), QStringLiteral("garbage.sqlite")},
        {"an export already there", file("missing.sqlite"), file("kept.csv"), QStringLiteral("missing.sqlite")},
        {"standard output", file("missing.sqlite"), QStringLiteral("-"), QStringLiteral("missing.sqlite")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is listed before each run, so that anything the run creates, such as a new
        // database, a journal sidecar or an output file, shows up as a difference.
        const QStringList before = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const CliRun run = runCli({QStringLiteral("export"), QStringLiteral("--database"), c.database,
                                   QStringLiteral("--out"), c.out});
        // A journal that cannot be read is a runtime failure (exit 1). The message names the
        // database path, and nothing is printed on standard output, even when the output is "-".
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.reason)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        // Neither the database nor the export (nor a file of its making) appears.
        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }
    // The earlier export and the garbage file must be left exactly as they were.
    EXPECT_EQ(readAll(file("kept.csv")), QByteArray("the previous export"));
    EXPECT_EQ(readAll(file("garbage.sqlite")), QByteArray("not a database at all, just text"));
}

// Ctrl+C in the middle of a long export: the file is complete or absent,
// never half written, and nothing else is left beside it.
TEST_F(ExportCommandTest, CtrlCLeavesNoHalfFile)
{
    // Enough rows that the export usually takes longer than the 300 ms before the interrupt is
    // sent.
    constexpr int kRows = 200'000;
    const QString connection = QStringLiteral("export-test-many");
    {
        // All inserts run in one transaction, so the 200,000 rows are committed at once. Each has
        // a one-byte raw blob, device 3 and stored_at utc(5).
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(database_);
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        ASSERT_TRUE(db.transaction());
        QSqlQuery insert(db);
        ASSERT_TRUE(insert.prepare(QStringLiteral(
            "INSERT INTO records (kind, device, raw, stored_at) VALUES ('collected', 3, x'00', ?)")));
        // The value is bound once, and each exec reuses it.
        insert.addBindValue(utc(5).toString(Qt::ISODateWithMs));
        for (int n = 0; n < kRows; ++n)
            ASSERT_TRUE(insert.exec()) << insert.lastError().text().toStdString();
        ASSERT_TRUE(db.commit());
    }
    QSqlDatabase::removeDatabase(connection);

    const QString out = file("many.csv");
    // This listing includes the journal and anything beside it, and the final listing must equal
    // it.
    const QStringList before = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QProcess process;
    ASSERT_TRUE(startCli(process, exportArgs({}, out)));
    // Usually while the rows are being written; the outcome must be sound
    // whenever it comes.
    if (!process.waitForFinished(300) && process.processId() > 0)
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    // The run is accepted in any of three ways. It finished with 0, and the file must equal the
    // full export. It exited with another code, which must be 1 with "interrupted" on standard
    // error. Or it was ended by the signal. In the last two cases no output file may exist.
    ASSERT_TRUE(process.waitForFinished(kRunLimitMs));
    const QByteArray err = process.readAllStandardError();
    QStringList after = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        EXPECT_EQ(readAll(out), journalExport({}));
        // The finished export is the only entry allowed to be added to the folder.
        after.removeOne(QStringLiteral("many.csv"));
    } else {
        EXPECT_FALSE(QFile::exists(out)) << err.toStdString();
        if (process.exitStatus() == QProcess::NormalExit) {
            EXPECT_EQ(process.exitCode(), 1);
            EXPECT_TRUE(err.contains("interrupted")) << err.toStdString();
        }
    }
    // No temporary or partial file may remain next to the output, whatever the outcome.
    EXPECT_EQ(after, before);
}

// Each malformed option must give exit code 2 and a message naming it, and must create no output
// file.
TEST_F(ExportCommandTest, BadArgumentsAreUsageErrorsNamingTheArgument)
{
    const struct {
        const char *what;
        QStringList args;
        QString named;
    } cases[] = {
        {"an unknown kind", {QStringLiteral("--kind"), QStringLiteral("collected,sold")}, QStringLiteral("--kind")},
        {"trades and records", {QStringLiteral("--kind"), QStringLiteral("trades,uploaded")}, QStringLiteral("--kind")},
        {"a date that does not exist", {QStringLiteral("--since"), QStringLiteral("2026-02-30 00:00:00")},
         QStringLiteral("--since")},
        {"a date without its time", {QStringLiteral("--until"), QStringLiteral("2026-02-01")},
         QStringLiteral("--until")},
        {"a range that ends before it begins",
         {QStringLiteral("--since"), QStringLiteral("2026-02-02 00:00:00"), QStringLiteral("--until"),
          QStringLiteral("2026-02-01 23:59:59")},
         QStringLiteral("--until")},
        {"a negative device number", {QStringLiteral("--device"), QStringLiteral("-1")}, QStringLiteral("--device")},
        {"a device number that is no number", {QStringLiteral("--device"), QStringLiteral("two")},
         QStringLiteral("--device")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case writes to the same path. The existence check after each run therefore shows
        // that no case wrote it.
        const CliRun run = runCli(exportArgs(c.args, file("bad.csv")));
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.named)) << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(file("bad.csv")));
    }

    // The journal named as none, no journal named, no output named.
    const CliRun none = runCli({QStringLiteral("export"), QStringLiteral("--database"), QStringLiteral("none"),
                                QStringLiteral("--out"), file("bad.csv")});
    // Naming the journal "none" is refused as a usage error of --database.
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(none.err.contains(QStringLiteral("--database"))) << none.err.toStdString();
    const CliRun noDatabase = runCli({QStringLiteral("export"), QStringLiteral("--out"), file("bad.csv")});
    EXPECT_EQ(noDatabase.exitCode, 2);
    EXPECT_TRUE(noDatabase.err.contains(QStringLiteral("--database"))) << noDatabase.err.toStdString();
    // With the output missing, the message must name --out, and the database given must be left
    // unused.
    const CliRun noOut = runCli({QStringLiteral("export"), QStringLiteral("--database"), database_});
    EXPECT_EQ(noOut.exitCode, 2);
    EXPECT_TRUE(noOut.err.contains(QStringLiteral("--out"))) << noOut.err.toStdString();
    EXPECT_FALSE(QFile::exists(file("bad.csv")));
}

} // namespace

// A QCoreApplication is created before googletest starts, and RUN_ALL_TESTS returns nonzero if any
// test failed.
int main(int argc, char **argv)
{
    // QProcess and the journal want an application object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
