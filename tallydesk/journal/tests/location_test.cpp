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
        {"postgresql://kept@localhost/records", std::nullopt, "不支持的数据库地址：postgresql://kept@localhost/records"},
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

TEST(LocationTest, RefusalNeverRepeatsAPassword)
{
    QString error;
    EXPECT_FALSE(Location::parse(QStringLiteral("postgresql://clerk:s3cret@127.0.0.1/records"), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("不支持的数据库地址："))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("s3cret"))) << error.toStdString();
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
    const Location file{Location::Engine::Sqlite, QStringLiteral("/data/records.sqlite")};
    EXPECT_EQ(file.describe(), QStringLiteral("SQLite 数据库 /data/records.sqlite"));
}

} // namespace
} // namespace tallydesk::journal
