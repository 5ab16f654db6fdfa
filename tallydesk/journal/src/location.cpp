#include <tallydesk/journal/location.h>

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

namespace tallydesk::journal {

namespace {

std::optional<Location> Refuse(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return std::nullopt;
}

// The libpq keywords a URL may carry. Others are refused rather than
// ignored: a misspelt sslmode must not silently mean no TLS.
const QStringList &PassedThrough()
{
    static const QStringList keywords = {
        QStringLiteral("sslmode"),        QStringLiteral("sslrootcert"),     QStringLiteral("sslcert"),
        QStringLiteral("sslkey"),         QStringLiteral("sslcrl"),          QStringLiteral("sslcompression"),
        QStringLiteral("connect_timeout"), QStringLiteral("target_session_attrs"), QStringLiteral("application_name"),
    };
    return keywords;
}

// A value goes into libpq's "key=value key=value" text as it stands, so it
// may not carry what would end it or start another keyword there.
bool PlainValue(const QString &value)
{
    static const QRegularExpression unsafe(QStringLiteral("[\\s'\"\\\\;]"));
    return !value.isEmpty() && !unsafe.match(value).hasMatch();
}

std::optional<Location> ParsePostgres(const QString &text, QString *error)
{
    const QUrl url(text, QUrl::StrictMode);
    // Never repeat a password in a message.
    const QString shown = url.isValid() ? url.toDisplayString(QUrl::RemovePassword) : QStringLiteral("postgresql://…");
    const auto refuse = [&](const QString &why) {
        return Refuse(error, QStringLiteral("数据库地址 %1 有误：%2").arg(shown, why));
    };
    if (!url.isValid())
        return refuse(QStringLiteral("不是有效的URL"));
    Location location;
    location.engine = Location::Engine::Postgres;
    Location::Server &server = location.server;
    server.host = url.host(QUrl::FullyDecoded);
    if (server.host.isEmpty())
        return refuse(QStringLiteral("缺少服务器地址"));
    if (url.port() == 0)
        return refuse(QStringLiteral("端口无效"));
    server.port = url.port(5432);
    server.user = url.userName(QUrl::FullyDecoded);
    if (server.user.isEmpty())
        return refuse(QStringLiteral("缺少用户名"));
    server.password = url.password(QUrl::FullyDecoded);
    server.database = url.path(QUrl::FullyDecoded).mid(1);
    if (server.database.isEmpty() || server.database.contains(QLatin1Char('/')))
        return refuse(QStringLiteral("缺少数据库名"));
    if (!url.fragment().isEmpty())
        return refuse(QStringLiteral("不能带“#”"));
    const QUrlQuery query(url);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (!PassedThrough().contains(key))
            return refuse(QStringLiteral("不认识的参数“%1”（可用：%2）").arg(key, PassedThrough().join(QLatin1String(", "))));
        if (!PlainValue(value))
            return refuse(QStringLiteral("参数“%1”的值无效").arg(key));
        server.options.append({key, value});
    }
    return location;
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
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    if (value.startsWith(sqlitePrefix, Qt::CaseInsensitive)) {
        path = value.mid(sqlitePrefix.size());
        if (path.trimmed().isEmpty())
            return Refuse(error, QStringLiteral("数据库地址“%1”缺少文件路径").arg(value));
    } else if (const QRegularExpressionMatch match = scheme.match(value); match.hasMatch()) {
        const QString name = match.captured(1).toLower();
        if (name == QLatin1String("postgresql") || name == QLatin1String("postgres"))
            return ParsePostgres(value, error);
        const QString shown = QUrl(value).toDisplayString(QUrl::RemovePassword);
        return Refuse(error, QStringLiteral("不支持的数据库地址：%1").arg(shown.isEmpty() ? name : shown));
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

QString Location::name() const
{
    switch (engine) {
    case Engine::None:
        return {};
    case Engine::Sqlite:
        return path;
    case Engine::Postgres: {
        QUrl url;
        url.setScheme(QStringLiteral("postgresql"));
        url.setUserName(server.user);
        url.setHost(server.host);
        url.setPort(server.port);
        url.setPath(QLatin1Char('/') + server.database);
        if (!server.options.isEmpty()) {
            QUrlQuery query;
            query.setQueryItems(server.options);
            url.setQuery(query);
        }
        return url.toDisplayString();
    }
    }
    return {};
}

QString Location::describe() const
{
    switch (engine) {
    case Engine::None:
        return QStringLiteral("不记录");
    case Engine::Sqlite:
        return QStringLiteral("SQLite 数据库 %1").arg(path);
    case Engine::Postgres:
        return QStringLiteral("PostgreSQL 数据库 %1").arg(name());
    }
    return {};
}

} // namespace tallydesk::journal
