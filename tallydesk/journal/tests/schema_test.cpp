// Opening: what is refused (and left untouched), and older databases
// brought forward with their rows.
#include "journal_test_support.h"
#include "schema.h"

#include <QDir>
#include <QRandomGenerator>

namespace tallydesk::journal::test {
namespace {

using SchemaTest = JournalTest;

// Each case makes something at the journal's path that the journal must not adopt. The test then
// checks that both the open error and every store error carry the case's reason and the path. It
// also checks that the bytes on disk and the absence of SQLite's side files show nothing was
// written.
TEST_F(SchemaTest, RefusesWhatIsNoDatabaseOfItsOwnAndLeavesItAsItWas)
{
    // name serves both as the trace label and as the file name under the fixture's folder; make
    // creates the thing at that path; reason is the text that both errors must contain.
    struct Case {
        const char *name;
        std::function<void(const QString &path)> make;
        QString reason;
    };
    const Case cases[] = {
        {"a folder", [](const QString &path) { ASSERT_TRUE(QDir().mkpath(path)); }, "是文件夹"},
        {"random bytes",
         [](const QString &path) {
             // The generator is seeded with 7, so every run writes the same 8192 bytes and a
             // failure can be reproduced.
             QByteArray bytes(8192, '\0');
             QRandomGenerator generator(7);
             for (char &byte : bytes)
                 byte = char(generator.bounded(256));
             WriteFile(path, bytes);
         },
         "不是SQLite数据库文件"},
        {"a few bytes", [](const QString &path) { WriteFile(path, "SQLite"); }, "不是SQLite数据库文件"},
        {"a newer version",
         [](const QString &path) {
             QString error;
             // A real journal database is built first, at version 2, so the only thing that makes
             // it unacceptable is the user_version set one past kLatestVersion. The dereference
             // relies on parse accepting the plain path.
             ASSERT_TRUE(schema::BuildDatabase(*Location::parse(path), 2, &error))
                 << error.toStdString();
             Peek(path).exec(QStringLiteral("PRAGMA user_version = %1").arg(schema::kLatestVersion + 1));
         },
         QStringLiteral("数据库版本%1比本程序支持的版本%2新").arg(schema::kLatestVersion + 1).arg(schema::kLatestVersion)},
        {"another program's database",
         [](const QString &path) { Peek(path).exec(QStringLiteral("CREATE TABLE accounts (name TEXT)")); },
         "不是本程序的数据库"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, named after the case, so one case's leftovers cannot change
        // the outcome of the next.
        const QString file = path(QString::fromUtf8(c.name));
        c.make(file);
        // The folder case has no bytes to compare, so before stays empty and the byte check
        // further down is skipped for it.
        const bool isFile = QFileInfo(file).isFile();
        const QByteArray before = isFile ? FileBytes(file) : QByteArray();
        {
            Journal journal(*Location::parse(file));
            EXPECT_TRUE(journal.openError().contains(c.reason)) << journal.openError().toStdString();
            EXPECT_TRUE(journal.openError().contains(file)) << journal.openError().toStdString();
            // Stores fail with the reason; nothing is written anywhere.
            const StoreResult result = journal.storeNow({Uploaded(QStringLiteral("S1"), RecordBytes(1))});
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.stored, 0);
            EXPECT_TRUE(result.error.startsWith(QStringLiteral("记录未能保存："))) << result.error.toStdString();
            EXPECT_TRUE(result.error.contains(c.reason)) << result.error.toStdString();
        }
        if (isFile) {
            EXPECT_EQ(FileBytes(file), before);
        }
        // The -wal and -journal files appear once SQLite writes to a database in WAL or rollback
        // mode, so their absence shows the refused path was never written to.
        EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral("-wal")));
        EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral("-journal")));
    }
}

TEST_F(SchemaTest, RefusesAMissingFolder)
{
    // The parent folder missing does not exist, and the journal must refuse rather than create it;
    // the check after this one shows the folder is still absent.
    Journal journal(location(QStringLiteral("missing/records.sqlite")));
    EXPECT_TRUE(journal.openError().contains(QStringLiteral("文件夹不存在"))) << journal.openError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("missing"))));
}

// A database of every earlier version, with a row of what that version
// held, is brought to the latest one; its rows stay, new rows go in.
TEST_F(SchemaTest, MigratesOlderDatabasesForward)
{
    // Version 0 builds nothing, so that run covers a journal creating a brand-new file. Every
    // later version gets a database built at exactly that version plus one old row.
    for (int version = 0; version < schema::kLatestVersion; ++version) {
        SCOPED_TRACE(version);
        const QString file = path(QStringLiteral("v%1.sqlite").arg(version));
        const Location where{Location::Engine::Sqlite, file};
        if (version > 0) {
            QString error;
            ASSERT_TRUE(schema::BuildDatabase(where, version, &error)) << error.toStdString();
            Peek peek(file);
            EXPECT_EQ(peek.value(QStringLiteral("PRAGMA user_version")).toInt(), version);
            // The old row is inserted with raw SQL, using only columns that version 1 already has.
            // Its time is fixed text, so the comparison further down can match it exactly.
            peek.exec(QStringLiteral("INSERT INTO records (kind, device, serial, raw, digest, stored_at, session) "
                                     "VALUES ('uploaded', 7, 'OLD', ?, x'00', '2025-01-02T03:04:05.006Z', 'old')"),
                      {RecordBytes(1)});
            // card and amount_cents exist only from version 2 on. Older files get no values for
            // them, and after migration those columns read back as NULL, as the expected row
            // shows.
            if (version >= 2)
                peek.exec(QStringLiteral("UPDATE records SET card = '0099', amount_cents = 150"));
        }
        {
            Journal journal(where);
            ASSERT_EQ(journal.openError(), QString());
            const StoreResult result = journal.storeNow({Uploaded(QStringLiteral("NEW"), RecordBytes(2))});
            EXPECT_TRUE(result.ok) << result.error.toStdString();
            EXPECT_EQ(result.stored, 1);
            // Storing a trade needs the trades table, which migration 3 creates (see the
            // failed-migration test below). The trade count checked after the run proves that
            // table is usable after every upgrade.
            journal.tradeApproved({5, QStringLiteral("0001"), 100, 50, 9, QStringLiteral("127.0.0.1"),
                                   QDateTime::currentDateTimeUtc()});
        }
        Peek peek(file);
        EXPECT_EQ(peek.value(QStringLiteral("PRAGMA user_version")).toInt(), schema::kLatestVersion);
        EXPECT_EQ(peek.value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        QStringList expected;
        if (version > 0) {
            expected << QStringLiteral("OLD|7|2025-01-02T03:04:05.006Z|%1|%2")
                            .arg(version >= 2 ? "0099" : "NULL", version >= 2 ? "150" : "NULL");
        }
        expected << QStringLiteral("NEW|24");
        QStringList rows = peek.rows(QStringLiteral("SELECT serial, device, stored_at, card, amount_cents FROM records "
                                                    "ORDER BY id"));
        // The new row's stored_at is the time of the run, so only its first two fields are kept.
        // For example, a row starting NEW|24 followed by a timestamp and two more fields is cut
        // down to NEW|24.
        if (!rows.isEmpty())
            rows.last() = rows.last().section(QLatin1Char('|'), 0, 1); // the new row's time is now
        EXPECT_EQ(rows, expected);
        if (version > 0) {
            EXPECT_EQ(peek.value(QStringLiteral("SELECT raw FROM records WHERE serial = 'OLD'")).toByteArray(),
                      RecordBytes(1));
        }
        EXPECT_EQ(peek.value(QStringLiteral("SELECT COUNT(*) FROM trades")).toInt(), 1);
    }
}

// Each migration is a transaction of its own: one that fails keeps the
// database at the version before it, with the earlier ones done.
TEST_F(SchemaTest, AFailedMigrationLeavesTheVersionBeforeIt)
{
    // Called without an argument, path() and location() name the fixture's default file; the
    // database starts at version 1, so migrations 2 and up still have to run.
    const QString file = path();
    QString error;
    ASSERT_TRUE(schema::BuildDatabase(location(), 1, &error)) << error.toStdString();
    // A table in the way of version 3.
    Peek(file).exec(QStringLiteral("CREATE TABLE trades (x TEXT)"));
    {
        Journal journal(location());
        EXPECT_TRUE(journal.openError().contains(QStringLiteral("升级到版本3"))) << journal.openError().toStdString();
    }
    Peek peek(file);
    // Version 2 and the card column show that migration 2 stayed committed. The missing
    // trades_requested_at index shows that migration 3's work was rolled back.
    EXPECT_EQ(peek.value(QStringLiteral("PRAGMA user_version")).toInt(), 2);
    EXPECT_EQ(peek.value(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('records') WHERE name = 'card'")).toInt(), 1);
    EXPECT_EQ(peek.value(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'trades_requested_at'")).toInt(), 0);
}

TEST_F(SchemaTest, ExportRefusesAnOlderDatabaseWithoutTouchingIt)
{
    QString error;
    ASSERT_TRUE(schema::BuildDatabase(location(), 1, &error)) << error.toStdString();
    // OpenForReading, the path the export takes, refuses an out-of-date database instead of
    // migrating it; the user_version read afterwards confirms the file is still at 1.
    EXPECT_FALSE(schema::OpenForReading(location(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("数据库版本1"))) << error.toStdString();
    EXPECT_EQ(Peek(path()).value(QStringLiteral("PRAGMA user_version")).toInt(), 1);
}

} // namespace
} // namespace tallydesk::journal::test
