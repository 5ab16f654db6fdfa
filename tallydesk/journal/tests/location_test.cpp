#include <tallydesk/journal/location.h>

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tallydesk::journal {
namespace {

TEST(LocationTest, ParsesTheForms)
{
    const QString here = QDir::currentPath();
    struct Case {
        QString text;
        std::optional<Location::Engine> engine; // none: refused
        QString path;                           // or a piece of the error
    };
    const Case cases[] = {
        {"none", Location::Engine::None, ""},
        {" NONE ", Location::Engine::None, ""},
        {"/var/data/records.sqlite", Location::Engine::Sqlite, "/var/data/records.sqlite"},
        {"sqlite:/var/data/a.sqlite", Location::Engine::Sqlite, "/var/data/a.sqlite"},
        {"  /var/data/../b.sqlite  ", Location::Engine::Sqlite, "/var/b.sqlite"},
        {"records.sqlite", Location::Engine::Sqlite, here + "/records.sqlite"},
        {"sqlite:data/c.sqlite", Location::Engine::Sqlite, here + "/data/c.sqlite"},
        {"记录/数据.sqlite", Location::Engine::Sqlite, here + "/记录/数据.sqlite"},
        // A colon alone makes no scheme: a file may be called so.
        {"a:b.sqlite", Location::Engine::Sqlite, here + "/a:b.sqlite"},
        {"", std::nullopt, "空"},
        {"   ", std::nullopt, "空"},
        {"sqlite:", std::nullopt, "缺少文件路径"},
        {"sqlite:  ", std::nullopt, "缺少文件路径"},
        {"mysql://db", std::nullopt, "不支持的数据库地址：mysql://db"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QString error;
        const std::optional<Location> location = Location::parse(c.text, &error);
        if (!c.engine) {
            EXPECT_FALSE(location);
            EXPECT_TRUE(error.contains(c.path)) << error.toStdString();
            continue;
        }
        ASSERT_TRUE(location) << error.toStdString();
        EXPECT_EQ(location->engine, *c.engine);
        EXPECT_EQ(location->path, c.path);
        EXPECT_EQ(location->enabled(), *c.engine != Location::Engine::None);
    }
}

TEST(LocationTest, ParsesPostgresUrls)
{
    struct Case {
        QString text;
        QString host;
        int port;
        QString user, password, database;
        QString options; // key=value, joined by "&"
        QString name;    // as messages show it
    };
    const Case cases[] = {
        {"postgresql://clerk:s3cret@127.0.0.1:5433/records", "127.0.0.1", 5433, "clerk", "s3cret", "records", "",
         "postgresql://clerk@127.0.0.1:5433/records"},
        {"postgres://clerk@127.0.0.1/records", "127.0.0.1", 5432, "clerk", "", "records", "",
         "postgresql://clerk@127.0.0.1:5432/records"},
        // Percent-encoded user and password come through decoded.
        {"postgresql://desk%201:p%40ss%3Aw%2Fd@[::1]/site_records", "::1", 5432, "desk 1", "p@ss:w/d", "site_records",
         "", "postgresql://desk 1@[::1]:5432/site_records"},
        {"postgresql://clerk@127.0.0.1/records?sslmode=verify-full&sslrootcert=/etc/ssl/site.pem", "127.0.0.1", 5432,
         "clerk", "", "records", "sslmode=verify-full&sslrootcert=/etc/ssl/site.pem",
         "postgresql://clerk@127.0.0.1:5432/records?sslmode=verify-full&sslrootcert=/etc/ssl/site.pem"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QString error;
        const std::optional<Location> location = Location::parse(c.text, &error);
        ASSERT_TRUE(location) << error.toStdString();
        EXPECT_EQ(location->engine, Location::Engine::Postgres);
        EXPECT_EQ(location->server.host, c.host);
        EXPECT_EQ(location->server.port, c.port);
        EXPECT_EQ(location->server.user, c.user);
        EXPECT_EQ(location->server.password, c.password);
        EXPECT_EQ(location->server.database, c.database);
        QStringList options;
        for (const auto &[key, value] : location->server.options)
            options << key + "=" + value;
        EXPECT_EQ(options.join("&"), c.options);
        EXPECT_EQ(location->name(), c.name);
        EXPECT_EQ(location->describe(), "PostgreSQL 数据库 " + c.name);
    }
}

TEST(LocationTest, RefusesPostgresUrlsThatLackOrSmuggleSomething)
{
    const std::pair<const char *, const char *> cases[] = {
        {"postgresql://127.0.0.1/records", "缺少用户名"},
        {"postgresql://clerk@127.0.0.1", "缺少数据库名"},
        {"postgresql://clerk@127.0.0.1/", "缺少数据库名"},
        {"postgresql://clerk@/records", "缺少服务器地址"},
        {"postgresql://clerk@127.0.0.1:0/records", "端口无效"},
        {"postgresql://clerk@127.0.0.1:99999/records", "不是有效的URL"},
        // A misspelt TLS mode must not quietly mean no TLS.
        {"postgresql://clerk@127.0.0.1/records?ssl_mode=require", "不认识的参数“ssl_mode”"},
        // Values go into libpq's key=value text: nothing that starts another key.
        {"postgresql://clerk@127.0.0.1/records?sslmode=require%20host=127.0.0.2", "参数“sslmode”的值无效"},
        {"postgresql://clerk@127.0.0.1/records?sslmode=", "参数“sslmode”的值无效"},
        {"postgresql://clerk@127.0.0.1/records#x", "不能带"},
    };
    for (const auto &[text, why] : cases) {
        SCOPED_TRACE(text);
        QString error;
        EXPECT_FALSE(Location::parse(QString::fromUtf8(text), &error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(why))) << error.toStdString();
    }
}

TEST(LocationTest, NoMessageRepeatsAPassword)
{
    QString error;
    EXPECT_FALSE(Location::parse(QStringLiteral("postgresql://clerk:s3cret@127.0.0.1/records?bad=1"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.contains(QStringLiteral("s3cret"))) << error.toStdString();
    EXPECT_FALSE(Location::parse(QStringLiteral("mysql://clerk:s3cret@db/x"), &error));
    EXPECT_FALSE(error.contains(QStringLiteral("s3cret"))) << error.toStdString();
    const auto location = Location::parse(QStringLiteral("postgresql://clerk:s3cret@127.0.0.1/records"));
    ASSERT_TRUE(location);
    EXPECT_FALSE(location->name().contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(location->describe().contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(Location::parse(QStringLiteral("sqlite:"))); // no error text asked for
}

TEST(LocationTest, DefaultIsInTheApplicationDataFolder)
{
    const Location location = Location::defaultLocation();
    EXPECT_EQ(location.engine, Location::Engine::Sqlite);
    const QFileInfo file(location.path);
    EXPECT_EQ(file.fileName(), QStringLiteral("records.sqlite"));
    EXPECT_TRUE(file.isAbsolute());
    EXPECT_TRUE(file.dir().exists()) << location.path.toStdString();
}

TEST(LocationTest, Describes)
{
    EXPECT_EQ(Location{}.describe(), QStringLiteral("不记录"));
    Location file;
    file.engine = Location::Engine::Sqlite;
    file.path = QStringLiteral("/data/records.sqlite");
    EXPECT_EQ(file.describe(), QStringLiteral("SQLite 数据库 /data/records.sqlite"));
}

} // namespace
} // namespace tallydesk::journal
