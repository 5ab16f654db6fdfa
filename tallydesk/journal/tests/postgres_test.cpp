// The journal on a real PostgreSQL server: the same rules as on a file,
// several consoles on one database, migrations by one of them, passwords
// from libpq's password file, and a server that goes away and comes back
// while uploads wait and trades go on.
#include "journal_test_support.h"
#include "pg_cluster.h"
#include "writer.h"

#include <tallydesk/journal/csv_export.h>

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QUrl>

#include <barrier>
#include <thread>

namespace tallydesk::journal::test {
namespace {

using tallydesk::testing::PgCluster;

// psql on the database of `url`, on the program's cluster or the given one.
QString Sql(const QString &url, const QString &sql, PgCluster *cluster = nullptr)
{
    QString why;
    bool missing = false;
    if (!cluster)
        cluster = tallydesk::testing::sharedPgCluster(&why, &missing);
    if (!cluster) {
        ADD_FAILURE() << why.toStdString();
        return {};
    }
    const std::optional<QString> out = cluster->psql(QUrl(url).path().mid(1), sql, &why);
    EXPECT_TRUE(out) << sql.toStdString() << ": " << why.toStdString();
    return out.value_or(QString());
}

Location At(const QString &url)
{
    QString error;
    const std::optional<Location> location = Location::parse(url, &error);
    EXPECT_TRUE(location) << error.toStdString();
    return location.value_or(Location{});
}

JournalOptions Named(const QString &console, const QString &spill = {})
{
    JournalOptions options;
    options.consoleName = console;
    options.tradeSpillPath = spill;
    return options;
}

TradeRow Trade(uint32_t serial)
{
    return {3, QStringLiteral("0042"), 250, 1000, serial, QStringLiteral("127.0.0.1"), QDateTime::currentDateTimeUtc()};
}

struct LimitGuard {
    std::atomic<std::size_t> &limit;
    std::size_t saved;
    LimitGuard(std::atomic<std::size_t> &l, std::size_t value) : limit(l), saved(l.exchange(value)) {}
    ~LimitGuard() { limit = saved; }
};

TEST(PostgresJournalTest, TwoConsolesKeepOneCopyOfEachUploadAndSayWhoStoredWhat)
{
    TALLYDESK_PG_DATABASE(url);
    {
        Journal a(At(url), Named("desk-a"));
        Journal b(At(url), Named("desk-b"));
        ASSERT_EQ(a.openError(), QString());
        ASSERT_EQ(b.openError(), QString());
        const StoreResult first = a.storeNow({Uploaded("S1", RecordBytes(1)), Uploaded("S1", RecordBytes(2)),
                                              Kept(RecordKind::Collected, RecordBytes(9), 7)});
        EXPECT_TRUE(first.ok) << first.error.toStdString();
        EXPECT_EQ(first.stored, 3);
        // The terminal moved to desk-b after a lost acknowledgement: record
        // 2 again is skipped, 3 is new; the same bytes from another
        // terminal are another record.
        const StoreResult moved = b.storeNow(
            {Uploaded("S1", RecordBytes(2)), Uploaded("S1", RecordBytes(3)), Uploaded("S2", RecordBytes(2))});
        EXPECT_TRUE(moved.ok) << moved.error.toStdString();
        EXPECT_EQ(moved.stored, 2);

        a.tradeApproved(Trade(11));
        a.tradeApproved(Trade(12));
        a.tradeSettled(Trade(12), true, QDateTime::currentDateTimeUtc());
        b.tradeApproved(Trade(11)); // the same trade fields at another desk: its own row
        b.tradeSettled(Trade(11), false, QDateTime::currentDateTimeUtc());
        a.flush();
        b.flush();
    }
    EXPECT_EQ(Sql(url, "SELECT console, kind, serial, get_byte(raw, 0), length(raw), device FROM records ORDER BY id"),
              "desk-a|uploaded|S1|1|658|24\n"
              "desk-a|uploaded|S1|2|658|24\n"
              "desk-a|collected||9|658|7\n"
              "desk-b|uploaded|S1|3|658|24\n"
              "desk-b|uploaded|S2|2|658|24");
    EXPECT_EQ(Sql(url, "SELECT count(*) FROM records WHERE raw = decode('" + QString::fromLatin1(RecordBytes(3).toHex())
                           + "', 'hex')"),
              "1");
    EXPECT_EQ(Sql(url, "SELECT console, serial, amount_cents, coalesce(outcome, 'open'), settled_at IS NOT NULL "
                       "FROM trades ORDER BY console, serial"),
              "desk-a|11|250|open|f\n"
              "desk-a|12|250|交易成功|t\n"
              "desk-b|11|250|交易失败|t");
    // PostgreSQL's own types for the same schema.
    EXPECT_EQ(Sql(url, "SELECT column_name, data_type FROM information_schema.columns WHERE table_name = 'records' "
                       "AND column_name IN ('raw', 'stored_at', 'amount_cents') ORDER BY column_name"),
              "amount_cents|bigint\nraw|bytea\nstored_at|timestamp with time zone");

    // The export reads the server's times as local times, as from a file.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ExportFilter filter;
    filter.kinds = {RecordKind::Uploaded};
    filter.from = QDateTime::currentDateTimeUtc().addSecs(-600);
    const ExportResult result = ExportCsv(At(url), filter, buffer);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.rows, 4);
    const QStringList lines = QString::fromUtf8(buffer.data()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[4].endsWith(",desk-b")) << lines[4].toStdString();
    EXPECT_TRUE(QRegularExpression(",\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,").match(lines[1]).hasMatch())
        << lines[1].toStdString();
}

TEST(PostgresJournalTest, ConsolesStartingTogetherOnAnEmptyDatabaseMigrateItOnce)
{
    TALLYDESK_PG_DATABASE(url);
    // Qt loads its driver plugin once per process, under locks of its own
    // that ThreadSanitizer cannot see; loaded here, the consoles below
    // still connect and migrate at the same moment.
    {
        QSqlDatabase warmUp = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("warm-up"));
        ASSERT_TRUE(warmUp.isValid());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("warm-up"));
    constexpr int kConsoles = 4;
    std::barrier start(kConsoles);
    QString errors[kConsoles];
    std::vector<std::thread> consoles;
    for (int i = 0; i < kConsoles; ++i) {
        consoles.emplace_back([&, i] {
            start.arrive_and_wait();
            Journal journal(At(url), Named(QStringLiteral("desk-%1").arg(i)));
            errors[i] = journal.openError();
            if (errors[i].isEmpty()) {
                const StoreResult stored = journal.storeNow({Uploaded(QStringLiteral("S%1").arg(i), RecordBytes(i))});
                errors[i] = stored.ok ? QString() : stored.error;
            }
        });
    }
    for (std::thread &console : consoles)
        console.join();
    for (int i = 0; i < kConsoles; ++i)
        EXPECT_EQ(errors[i], QString()) << i;
    EXPECT_EQ(Sql(url, "SELECT version FROM journal_migrations ORDER BY version"), "1\n2\n3\n4");
    EXPECT_EQ(Sql(url, "SELECT count(DISTINCT console) FROM records"), QString::number(kConsoles));
}

TEST(PostgresJournalTest, APasswordComesFromThePasswordFileAndNeverIntoAMessage)
{
    TALLYDESK_PG_DATABASE(url);
    QUrl bare(url);
    const QString password = bare.password();
    bare.setPassword(QString());

    QTemporaryDir dir;
    const QString passFile = dir.filePath("pgpass");
    WriteFile(passFile, QStringLiteral("127.0.0.1:%1:*:%2:%3\n").arg(bare.port()).arg(bare.userName(), password).toUtf8());
    QFile(passFile).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray saved = qgetenv("PGPASSFILE");
    qputenv("PGPASSFILE", passFile.toUtf8());
    {
        Journal journal(At(bare.toString()));
        EXPECT_EQ(journal.openError(), QString());
        EXPECT_TRUE(journal.storeNow({Uploaded("S1", RecordBytes(1))}).ok);
    }
    // A wrong password is refused, and neither password is repeated.
    QUrl wrong(url);
    wrong.setPassword(QStringLiteral("not-the-pw-4711"));
    {
        Journal journal(At(wrong.toString()));
        const QString error = journal.openError();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(error.contains("not-the-pw-4711")) << error.toStdString();
        EXPECT_FALSE(error.contains(password)) << error.toStdString();
        EXPECT_TRUE(error.contains(bare.host())) << error.toStdString();
    }
    if (saved.isNull())
        qunsetenv("PGPASSFILE");
    else
        qputenv("PGPASSFILE", saved);
}

// A transaction's records go to the server many at a time; one that the
// server refuses in the middle fails them all, and the next transaction
// works again.
TEST(PostgresJournalTest, ARowRefusedAmongManyFailsItsWholeTransaction)
{
    TALLYDESK_PG_DATABASE(url);
    Journal journal(At(url), Named("desk-a"));
    ASSERT_EQ(journal.openError(), QString());
    Sql(url, "CREATE FUNCTION refuse_boom() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
             "IF NEW.card = 'boom' THEN RAISE EXCEPTION 'card boom refused'; END IF; RETURN NEW; END $$; "
             "CREATE TRIGGER refuse_boom BEFORE INSERT ON records FOR EACH ROW EXECUTE FUNCTION refuse_boom()");
    const auto rows = [](int count, int boomAt) {
        std::vector<RecordRow> out;
        for (int n = 0; n < count; ++n) {
            RecordRow row = n % 2 ? Uploaded("S1", RecordBytes(n)) : Kept(RecordKind::Collected, RecordBytes(n));
            row.decoded = DecodedFields{n == boomAt ? "boom" : QString::number(n), "2026-12-14 10:00:00", n, -n, 0, 1, n};
            out.push_back(row);
        }
        return out;
    };
    const StoreResult refused = journal.storeNow(rows(700, 555));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.contains("card boom refused")) << refused.error.toStdString();
    EXPECT_EQ(Sql(url, "SELECT count(*) FROM records"), "0");

    StoreResult stored;
    ASSERT_TRUE(Eventually([&] { return (stored = journal.storeNow(rows(700, -1))).ok; })) << stored.error.toStdString();
    EXPECT_EQ(stored.stored, 700);
    EXPECT_EQ(Sql(url, "SELECT count(*), count(DISTINCT card), sum(amount_cents), min(balance_cents) FROM records"),
              "700|700|244650|-699");
}

// The URL's TLS mode reaches libpq: the test server speaks no TLS, so a
// console that insists on it is refused, and says why.
TEST(PostgresJournalTest, TheTlsModeOfTheUrlIsLibpqs)
{
    TALLYDESK_PG_DATABASE(url);
    Journal insisting(At(url + "?sslmode=require"));
    EXPECT_TRUE(insisting.openError().contains("SSL")) << insisting.openError().toStdString();
    Journal plain(At(url + "?sslmode=disable"));
    EXPECT_EQ(plain.openError(), QString());
}

// A server of the test's own, halted and resumed.
class PostgresOutageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        bool missing = false;
        cluster_ = PgCluster::start(&why, &missing);
        if (!cluster_ && missing)
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(cluster_) << why.toStdString();
        ASSERT_TRUE(cluster_->createDatabase("site", &why)) << why.toStdString();
        url_ = cluster_->url("site");
    }

    QString sql(const QString &text) { return Sql(url_, text, cluster_.get()); }

    std::unique_ptr<PgCluster> cluster_;
    QString url_;
    QTemporaryDir dir_;
};

TEST_F(PostgresOutageTest, UploadsWaitAndTradesAreKeptUntilTheServerIsBack)
{
    LimitGuard memory(TradeMemoryLimit(), 20); // most of the outage's trades go to the spill file
    Journal journal(At(url_), Named("desk-a", dir_.filePath("spill.sqlite")));
    HealthLog health(journal);
    ASSERT_TRUE(journal.storeNow({Uploaded("S1", RecordBytes(1))}).ok);

    ASSERT_TRUE(cluster_->halt());
    for (int n = 2; n <= 6; ++n) {
        const StoreResult refused = journal.storeNow({Uploaded("S1", RecordBytes(n))});
        EXPECT_FALSE(refused.ok) << n;
        EXPECT_EQ(refused.stored, 0);
    }
    // Payments go on: 100 approved, 60 confirmed, 20 not, 20 still open.
    for (uint32_t serial = 1; serial <= 100; ++serial)
        journal.tradeApproved(Trade(serial));
    for (uint32_t serial = 1; serial <= 80; ++serial)
        journal.tradeSettled(Trade(serial), serial <= 60, QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(Eventually([&] {
        journal.flush();
        return journal.counters().spilledTrades >= 100;
    })) << journal.counters().spilledTrades;
    EXPECT_EQ(health.reports().size(), 1) << health.reports().join(" / ").toStdString();

    ASSERT_TRUE(cluster_->resume());
    // Reconnected by itself: the terminal's next resend is stored.
    ASSERT_TRUE(Eventually([&] { return journal.storeNow({Uploaded("S1", RecordBytes(2))}).ok; }));
    ASSERT_TRUE(Eventually([&] {
        journal.flush();
        return sql("SELECT count(*) FROM trades") == "100" && sql("SELECT count(outcome) FROM trades") == "80";
    })) << sql("SELECT count(*), count(outcome) FROM trades").toStdString();
    EXPECT_EQ(sql("SELECT count(DISTINCT serial) FROM trades"), "100");
    EXPECT_EQ(sql("SELECT min(serial), max(serial) FROM trades WHERE outcome = '交易成功'"), "1|60");
    EXPECT_EQ(sql("SELECT min(serial), max(serial) FROM trades WHERE outcome = '交易失败'"), "61|80");
    EXPECT_EQ(sql("SELECT get_byte(raw, 0) FROM records ORDER BY id"), "1\n2");
    const QStringList reports = health.reports();
    ASSERT_EQ(reports.size(), 2) << reports.join(" / ").toStdString();
    EXPECT_FALSE(reports[0].contains(cluster_->password()));
    EXPECT_EQ(reports[1], QString());
}

TEST_F(PostgresOutageTest, TradesStillWaitingWhenTheConsoleClosesAreWrittenByItsNextRun)
{
    const QString spill = dir_.filePath("spill.sqlite");
    {
        Journal journal(At(url_), Named("desk-a", spill));
        ASSERT_EQ(journal.openError(), QString());
        ASSERT_TRUE(cluster_->halt());
        for (uint32_t serial = 1; serial <= 50; ++serial) {
            journal.tradeApproved(Trade(serial));
            journal.tradeSettled(Trade(serial), true, QDateTime::currentDateTimeUtc());
        }
    } // closed while the server is away: the trades go to the spill file
    ASSERT_TRUE(cluster_->resume());
    Journal next(At(url_), Named("desk-a", spill));
    ASSERT_EQ(next.openError(), QString());
    ASSERT_TRUE(Eventually([&] {
        next.flush();
        return sql("SELECT count(*) FROM trades WHERE outcome = '交易成功'") == "50";
    })) << sql("SELECT count(*), count(outcome) FROM trades").toStdString();
    EXPECT_EQ(sql("SELECT count(DISTINCT serial), count(DISTINCT session) FROM trades"), "50|1");
    // Read back once: written and gone from the file.
    next.flush();
    EXPECT_EQ(sql("SELECT count(*) FROM trades"), "50");
}

} // namespace
} // namespace tallydesk::journal::test
