// The tests' PostgreSQL server: reachable through psql and through Qt's
// QPSQL driver with a password or a password file, gone while halted and
// back on the same port with its data after resuming.
#include "pg_cluster.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

namespace tallydesk::testing {
namespace {

// One QPSQL connection of the test's own, closed and removed with it.
class Connection {
public:
    Connection(int port, const QString &database, const std::optional<QString> &password)
        : name_(QStringLiteral("pg_cluster_test_%1").arg(++count_))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(port);
        db.setUserName(QStringLiteral("tallydesk"));
        if (password)
            db.setPassword(*password);
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
        opened_ = db.open();
        if (!opened_)
            error_ = db.lastError().text();
    }
    ~Connection() { QSqlDatabase::removeDatabase(name_); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool opened() const { return opened_; }
    QString error() const { return error_; }
    // The first field of the query's first row; null when the query fails.
    std::optional<QString> value(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(name_, false));
        if (!query.exec(sql) || !query.next()) {
            error_ = query.lastError().text();
            return std::nullopt;
        }
        return query.value(0).toString();
    }

private:
    static inline int count_ = 0;
    QString name_;
    bool opened_ = false;
    QString error_;
};

TEST(PgClusterTest, ServesPsqlAndQtAndComesBackAfterHaltWithItsData)
{
    ASSERT_TRUE(QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        << "Qt's PostgreSQL driver is missing: install the Debian package libqt6sql6-psql";
    QString why;
    bool missing = false;
    std::unique_ptr<PgCluster> cluster = PgCluster::start(&why, &missing);
    if (!cluster && missing)
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(cluster) << why.toStdString();
    const int port = cluster->port();

    ASSERT_TRUE(cluster->createDatabase(QStringLiteral("kept"), &why)) << why.toStdString();
    EXPECT_EQ(cluster->psql(QStringLiteral("kept"), QStringLiteral("SELECT 1"), &why), QStringLiteral("1"))
        << why.toStdString();
    // Rows one per line, fields joined by '|'; a statement that fails is a failure.
    ASSERT_EQ(cluster->psql(QStringLiteral("kept"),
                            QStringLiteral("CREATE TABLE t (n int, s text);"
                                           "INSERT INTO t VALUES (1, 'a'), (2, 'b c');"
                                           "SELECT n, s FROM t ORDER BY n"),
                            &why),
              QStringLiteral("1|a\n2|b c"))
        << why.toStdString();
    EXPECT_FALSE(cluster->psql(QStringLiteral("kept"), QStringLiteral("SELECT * FROM no_such_table")));
    // Created again, the database is empty.
    ASSERT_TRUE(cluster->createDatabase(QStringLiteral("scratch"), &why)) << why.toStdString();
    ASSERT_TRUE(cluster->psql(QStringLiteral("scratch"), QStringLiteral("CREATE TABLE gone (n int)"), &why))
        << why.toStdString();
    ASSERT_TRUE(cluster->createDatabase(QStringLiteral("scratch"), &why)) << why.toStdString();
    EXPECT_EQ(cluster->psql(QStringLiteral("scratch"), QStringLiteral("SELECT count(*) FROM pg_class WHERE relname = 'gone'")),
              QStringLiteral("0"));

    // The URL carries what a connection needs.
    const QUrl url(cluster->url(QStringLiteral("kept")));
    EXPECT_EQ(url.scheme(), QStringLiteral("postgresql"));
    EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(url.port(), port);
    EXPECT_EQ(url.userName(), QStringLiteral("tallydesk"));
    EXPECT_EQ(url.password(), cluster->password());
    EXPECT_EQ(url.path(), QStringLiteral("/kept"));

    {
        Connection wrong(port, QStringLiteral("kept"), QStringLiteral("not-the-password"));
        EXPECT_FALSE(wrong.opened()) << "the server takes any password";
    }
    {
        Connection qt(port, QStringLiteral("kept"), cluster->password());
        ASSERT_TRUE(qt.opened()) << qt.error().toStdString();
        EXPECT_EQ(qt.value(QStringLiteral("SELECT s FROM t WHERE n = 2")), QStringLiteral("b c"));

        // The server goes away under an open connection.
        ASSERT_TRUE(cluster->halt(&why)) << why.toStdString();
        EXPECT_FALSE(qt.value(QStringLiteral("SELECT 1"))) << "a query reached a halted server";
    }
    {
        Connection refused(port, QStringLiteral("kept"), cluster->password());
        EXPECT_FALSE(refused.opened()) << "connected to a halted server";
    }
    EXPECT_FALSE(cluster->psql(QStringLiteral("kept"), QStringLiteral("SELECT 1")));

    // Back on the same port, with what was committed before the halt.
    ASSERT_TRUE(cluster->resume(&why)) << why.toStdString();
    EXPECT_EQ(cluster->port(), port);
    {
        Connection qt(port, QStringLiteral("kept"), cluster->password());
        ASSERT_TRUE(qt.opened()) << qt.error().toStdString();
        EXPECT_EQ(qt.value(QStringLiteral("SELECT string_agg(s, ',' ORDER BY n) FROM t")), QStringLiteral("a,b c"));
    }

    // Stopping removes the cluster and its folder.
    const QString dir = cluster->directory();
    cluster.reset();
    EXPECT_FALSE(QFile::exists(dir)) << dir.toStdString();
    Connection afterwards(port, QStringLiteral("kept"), QStringLiteral("x"));
    EXPECT_FALSE(afterwards.opened()) << "the server still runs after the cluster was stopped";
}

// Sets an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char *name_;
    bool had_;
    QByteArray old_;
};

TEST(PgClusterTest, FreshDatabasesOnTheSharedServerAndAPasswordFile)
{
    QString first;
    TALLYDESK_REQUIRE_PG_DATABASE(first);
    TALLYDESK_PG_DATABASE(second);
    ASSERT_NE(first, second);

    QString why;
    PgCluster *cluster = sharedPgCluster(&why, nullptr);
    ASSERT_TRUE(cluster) << why.toStdString();
    for (const QString &text : {first, second}) {
        const QUrl url(text);
        EXPECT_EQ(url.port(), cluster->port());
        const QString database = url.path().mid(1);
        EXPECT_TRUE(database.contains(QStringLiteral("fresh")));
        EXPECT_EQ(cluster->psql(database, QStringLiteral("SELECT current_database()"), &why), database)
            << why.toStdString();
    }

    const QString database = QUrl(first).path().mid(1);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        // Without a password and without a password file the server refuses.
        ScopedEnv none("PGPASSFILE", dir.filePath(QStringLiteral("absent")).toLocal8Bit());
        Connection qt(cluster->port(), database, std::nullopt);
        EXPECT_FALSE(qt.opened()) << "connected without a password";
    }
    const QString passFile = dir.filePath(QStringLiteral("pgpass"));
    {
        QFile file(passFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("127.0.0.1:%1:*:tallydesk:%2\n").arg(cluster->port()).arg(cluster->password()).toUtf8());
    }
    // libpq ignores a password file that others may read.
    ASSERT_TRUE(QFile::setPermissions(passFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ScopedEnv pass("PGPASSFILE", passFile.toLocal8Bit());
    Connection qt(cluster->port(), database, std::nullopt);
    ASSERT_TRUE(qt.opened()) << qt.error().toStdString();
    EXPECT_EQ(qt.value(QStringLiteral("SELECT current_user")), QStringLiteral("tallydesk"));
}

} // namespace
} // namespace tallydesk::testing

int main(int argc, char **argv)
{
    // Qt SQL's drivers are plugins found through the application.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
