#include <tallydesk/journal/location.h>

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

namespace tallydesk::journal {

namespace {

std::optional<Location> Refuse(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return std::nullopt;
}

} // namespace

std::optional<Location> Location::parse(const QString &text, QString *error)
{
    const QString value = text.trimmed();
    if (value.isEmpty())
        return Refuse(error, QStringLiteral("数据库地址是空的"));
    if (value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return Location{};

    QString path = value;
    static const QString sqlitePrefix = QStringLiteral("sqlite:");
    if (value.startsWith(sqlitePrefix, Qt::CaseInsensitive)) {
        path = value.mid(sqlitePrefix.size());
        if (path.trimmed().isEmpty())
            return Refuse(error, QStringLiteral("数据库地址“%1”缺少文件路径").arg(value));
    } else {
        // Other engines come as URLs (postgresql://…); none is known yet.
        static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
        if (scheme.match(value).hasMatch()) {
            // Never repeat a password in a message.
            const QString shown = QUrl(value).toDisplayString(QUrl::RemovePassword);
            return Refuse(error, QStringLiteral("不支持的数据库地址：%1").arg(shown.isEmpty() ? value.section(QLatin1Char(':'), 0, 0) : shown));
        }
    }
    Location location;
    location.engine = Engine::Sqlite;
    location.path = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    return location;
}

Location Location::defaultLocation()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    Location location;
    location.engine = Engine::Sqlite;
    location.path = QDir(folder).absoluteFilePath(QStringLiteral("records.sqlite"));
    return location;
}

QString Location::describe() const
{
    switch (engine) {
    case Engine::None:
        return QStringLiteral("不记录");
    case Engine::Sqlite:
        return QStringLiteral("SQLite 数据库 %1").arg(path);
    }
    return {};
}

} // namespace tallydesk::journal
