#include "sql_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <libpq-fe.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>

namespace tallydesk::journal {

namespace {

QString NextConnectionName()
{
    static std::atomic<quint64> counter{0};
    return QStringLiteral("tallydesk.journal.%1").arg(++counter);
}

// Runs one statement that needs no parameters; the first value of its
// first row, if any, goes to `value`.
bool Exec(QSqlDatabase &db, const QString &sql, QString *error, QVariant *value = nullptr)
{
    QSqlQuery query(db);
    if (!query.exec(sql)) {
        *error = SqlEngine::errorText(query.lastError());
        return false;
    }
    if (value && query.next())
        *value = query.value(0);
    return true;
}

// An SQLite file. The checks before opening keep SQLite from ever writing
// to something that is not a database (it would happily add a journal to a
// random file, or fail half-way); the file's identity is kept so that a
// file removed or replaced while open is noticed before a commit.
class SqliteEngine final : public SqlEngine {
public:
    explicit SqliteEngine(const Location &location) : SqlEngine(location, NextConnectionName()) {}

    bool open(Use use, QString *error)
    {
        const QString &path = location_.path;
        if (!checkFile(use, error))
            return false;
        if (!addConnection(QStringLiteral("QSQLITE"))) {
            *error = QStringLiteral("无法使用SQLite驱动（%1）：%2").arg(path, errorText(db_.lastError()));
            return false;
        }
        db_.setDatabaseName(path);
        // A writer waits this long for another connection's lock before a
        // statement fails as "database is locked".
        db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
        if (!db_.open()) {
            *error = QStringLiteral("无法打开数据库 %1：%2").arg(path, errorText(db_.lastError()));
            return false;
        }
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            *error = QStringLiteral("无法打开数据库 %1：文件不见了").arg(path);
            return false;
        }
        device_ = st.st_dev;
        inode_ = st.st_ino;
        return true;
    }

    std::optional<int> schemaVersion(QString *error) override
    {
        QVariant value;
        if (!Exec(db_, QStringLiteral("PRAGMA user_version"), error, &value)) {
            *error = QStringLiteral("无法读取数据库 %1：%2").arg(location_.name(), *error);
            return std::nullopt;
        }
        return value.toInt();
    }

    bool setSchemaVersion(int version, QString *error) override
    {
        // user_version is part of the file's header page, written with the
        // transaction that sets it.
        return Exec(db_, QStringLiteral("PRAGMA user_version = %1").arg(version), error);
    }

    std::optional<bool> isBlank(QString *error) override
    {
        QVariant value;
        if (!Exec(db_, QStringLiteral("SELECT COUNT(*) FROM sqlite_master"), error, &value))
            return std::nullopt;
        return value.toLongLong() == 0;
    }

    bool prepareForWriting(QString *error) override
    {
        // WAL: the export reads while the writer writes. synchronous=FULL:
        // an acknowledged upload survives a power loss, not only a crash of
        // the program (NORMAL may lose the last commits in WAL mode).
        if (!Exec(db_, QStringLiteral("PRAGMA journal_mode=WAL"), error)
            || !Exec(db_, QStringLiteral("PRAGMA synchronous=FULL"), error)) {
            *error = QStringLiteral("无法设置数据库 %1：%2").arg(location_.name(), *error);
            return false;
        }
        return true;
    }

    bool stillInPlace(QString *error) override
    {
        struct stat st {};
        if (::stat(QFile::encodeName(location_.path).constData(), &st) != 0 || st.st_dev != device_
            || st.st_ino != inode_) {
            *error = QStringLiteral("数据库文件 %1 已被删除或替换").arg(location_.path);
            return false;
        }
        return true;
    }

    bool reconnectsAfterFailure() const override { return false; }

    // One writer per file; a second console on the same file waits on
    // SQLite's own lock for each transaction.
    bool lockSchema(QString *) override { return true; }
    void unlockSchema() override {}

    QString columnType(ColumnType type) const override
    {
        switch (type) {
        case ColumnType::Id:
            return QStringLiteral("INTEGER PRIMARY KEY");
        case ColumnType::Text:
        case ColumnType::Time:
            return QStringLiteral("TEXT");
        case ColumnType::Integer:
            return QStringLiteral("INTEGER");
        case ColumnType::Blob:
            return QStringLiteral("BLOB");
        }
        return {};
    }

    QString uploadedConflictClause() const override
    {
        // SQLite 3.24 and later; PostgreSQL reads the same clause.
        return QStringLiteral("ON CONFLICT (serial, digest) WHERE kind = 'uploaded' DO NOTHING");
    }

private:
    // The path is a regular file that starts as an SQLite database does
    // (or is empty: SQLite makes an empty file a database), or it is
    // missing and may be created.
    bool checkFile(Use use, QString *error) const
    {
        const QString &path = location_.path;
        const QFileInfo info(path);
        if (!info.exists()) {
            if (use == Use::Read) {
                *error = QStringLiteral("数据库文件 %1 不存在").arg(path);
                return false;
            }
            if (!info.dir().exists()) {
                *error = QStringLiteral("无法创建数据库 %1：文件夹不存在").arg(path);
                return false;
            }
            return true;
        }
        if (info.isDir()) {
            *error = QStringLiteral("%1 是文件夹，不是数据库文件").arg(path);
            return false;
        }
        if (!info.isFile()) {
            *error = QStringLiteral("%1 不是普通文件，不能作数据库").arg(path);
            return false;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("无法读取数据库文件 %1：%2").arg(path, file.errorString());
            return false;
        }
        static constexpr char kHeader[] = "SQLite format 3"; // and its zero byte: 16 bytes
        const QByteArray head = file.read(sizeof kHeader);
        if (!head.isEmpty() && head != QByteArray(kHeader, sizeof kHeader)) {
            *error = QStringLiteral("%1 不是SQLite数据库文件").arg(path);
            return false;
        }
        if (use == Use::Write && !info.isWritable()) {
            *error = QStringLiteral("数据库文件 %1 不可写").arg(path);
            return false;
        }
        return true;
    }

    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The rows of a transaction through libpq on the driver's own connection:
// statements prepared once, values sent as parameters (byte arrays in
// binary, the rest as text for the server to take as its columns' types),
// and a chunk of rows sent before their answers are read. Qt's driver
// would send each row as the text of an EXECUTE, wait for its answer, and
// the server would parse the text, escaped record bytes and all.
class PgRowPipeline final : public RowPipeline {
public:
    PgRowPipeline(PGconn *connection, int statements) : connection_(connection), statements_(statements) {}

    static QString Name(int statement) { return QStringLiteral("tallydesk_rows_%1").arg(statement); }

    bool run(const std::vector<Row> &rows, std::vector<int> *affected, QString *error) override
    {
        // Chunks keep what waits in either direction within the sockets'
        // buffers: a blocking send never waits for answers left unread.
        constexpr std::size_t kChunk = 256;
        for (std::size_t first = 0; first < rows.size(); first += kChunk) {
            if (!runChunk(rows, first, std::min(rows.size(), first + kChunk), affected, error))
                return false;
        }
        return true;
    }

private:
    bool runChunk(const std::vector<Row> &rows, std::size_t first, std::size_t end, std::vector<int> *affected,
                  QString *error)
    {
        if (PQenterPipelineMode(connection_) != 1)
            return fail(error);
        std::vector<QByteArray> texts;
        std::vector<const char *> values;
        std::vector<int> lengths, formats;
        std::size_t sent = 0;
        bool ok = true;
        for (std::size_t i = first; ok && i < end; ++i) {
            const Row &row = rows[i];
            texts.clear();
            texts.reserve(std::size_t(row.values.size()));
            values.assign(std::size_t(row.values.size()), nullptr);
            lengths.assign(std::size_t(row.values.size()), 0);
            formats.assign(std::size_t(row.values.size()), 0);
            for (qsizetype k = 0; k < row.values.size(); ++k) {
                const QVariant &value = row.values[k];
                if (value.isNull())
                    continue;
                if (value.typeId() == QMetaType::QByteArray) {
                    const QByteArray &bytes = *static_cast<const QByteArray *>(value.constData());
                    values[std::size_t(k)] = bytes.constData();
                    lengths[std::size_t(k)] = int(bytes.size());
                    formats[std::size_t(k)] = 1;
                } else {
                    texts.push_back(value.toString().toUtf8());
                    values[std::size_t(k)] = texts.back().constData();
                }
            }
            ok = row.statement >= 0 && row.statement < statements_
                 && PQsendQueryPrepared(connection_, Name(row.statement).toUtf8().constData(),
                                        int(row.values.size()), values.data(), lengths.data(), formats.data(), 0)
                        == 1;
            sent += ok ? 1 : 0;
        }
        QString firstError;
        if (!ok)
            firstError = QString::fromUtf8(PQerrorMessage(connection_)).trimmed();
        if (PQpipelineSync(connection_) != 1) {
            // The link is gone: nothing more will come back.
            *error = firstError.isEmpty() ? QString::fromUtf8(PQerrorMessage(connection_)).trimmed() : firstError;
            PQexitPipelineMode(connection_);
            return false;
        }
        // One result per row sent (a row after a failed one is answered
        // "aborted"), each followed by an end, then the sync's own.
        for (std::size_t i = 0; i < sent; ++i) {
            PGresult *result = PQgetResult(connection_);
            if (!result) {
                ok = false;
                if (firstError.isEmpty())
                    firstError = QString::fromUtf8(PQerrorMessage(connection_)).trimmed();
                break;
            }
            if (PQresultStatus(result) == PGRES_COMMAND_OK) {
                affected->push_back(std::atoi(PQcmdTuples(result)));
            } else {
                ok = false;
                if (firstError.isEmpty())
                    firstError = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
            }
            PQclear(result);
            while (PGresult *end = PQgetResult(connection_))
                PQclear(end);
        }
        while (PGresult *result = PQgetResult(connection_)) {
            const bool synced = PQresultStatus(result) == PGRES_PIPELINE_SYNC;
            PQclear(result);
            if (synced)
                break;
        }
        if (PQexitPipelineMode(connection_) != 1 && ok) {
            ok = false;
            firstError = QString::fromUtf8(PQerrorMessage(connection_)).trimmed();
        }
        if (!ok)
            *error = firstError.isEmpty() ? QStringLiteral("未知错误") : firstError.section(QLatin1Char('\n'), 0, 0);
        return ok;
    }

    bool fail(QString *error)
    {
        *error = QString::fromUtf8(PQerrorMessage(connection_)).trimmed().section(QLatin1Char('\n'), 0, 0);
        if (error->isEmpty())
            *error = QStringLiteral("未知错误");
        return false;
    }

    PGconn *connection_;
    int statements_;
};

// A PostgreSQL database through libpq (Qt's QPSQL driver), shared by
// several consoles. Its schema version is the newest row of a table of
// migrations; a session-level advisory lock serialises migrations.
class PostgresEngine final : public SqlEngine {
public:
    explicit PostgresEngine(const Location &location) : SqlEngine(location, NextConnectionName()) {}

    bool open(Use, QString *error)
    {
        const Location::Server &server = location_.server;
        if (!addConnection(QStringLiteral("QPSQL"))) {
            *error = QStringLiteral("无法使用PostgreSQL驱动（需要Qt的QPSQL驱动）：%1").arg(errorText(db_.lastError()));
            return false;
        }
        db_.setHostName(server.host);
        db_.setPort(server.port);
        db_.setUserName(server.user);
        if (!server.password.isEmpty())
            db_.setPassword(server.password);
        db_.setDatabaseName(server.database);
        db_.setConnectOptions(connectOptions());
        if (!db_.open()) {
            *error = QStringLiteral("无法连接数据库 %1：%2").arg(location_.name(), errorText(db_.lastError()));
            return false;
        }
        return true;
    }

    std::optional<int> schemaVersion(QString *error) override
    {
        QVariant exists;
        if (!Exec(db_, QStringLiteral("SELECT to_regclass('journal_migrations') IS NOT NULL"), error, &exists)) {
            *error = QStringLiteral("无法读取数据库 %1：%2").arg(location_.name(), *error);
            return std::nullopt;
        }
        if (!exists.toBool())
            return 0;
        QVariant version;
        if (!Exec(db_, QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM journal_migrations"), error, &version)) {
            *error = QStringLiteral("无法读取数据库 %1：%2").arg(location_.name(), *error);
            return std::nullopt;
        }
        return version.toInt();
    }

    bool setSchemaVersion(int version, QString *error) override
    {
        // One row per migration, with when and from where: a migration run
        // twice would fail on the key instead of going unnoticed.
        // The table comes with the first migration, in its transaction.
        return (version != 1
                || Exec(db_,
                        QStringLiteral("CREATE TABLE journal_migrations ("
                                       "version integer PRIMARY KEY, "
                                       "migrated_at timestamptz NOT NULL DEFAULT now())"),
                        error))
               && Exec(db_, QStringLiteral("INSERT INTO journal_migrations (version) VALUES (%1)").arg(version), error);
    }

    std::optional<bool> isBlank(QString *error) override
    {
        QVariant value;
        if (!Exec(db_,
                  QStringLiteral("SELECT COUNT(*) FROM information_schema.tables "
                                 "WHERE table_schema = current_schema()"),
                  error, &value))
            return std::nullopt;
        return value.toLongLong() == 0;
    }

    // Durability is the server's: a commit returns once it is flushed
    // (synchronous_commit as the server sets it).
    bool prepareForWriting(QString *) override { return true; }
    bool stillInPlace(QString *) override { return true; }
    bool reconnectsAfterFailure() const override { return true; }

    bool lockSchema(QString *error) override
    {
        if (!Exec(db_, QStringLiteral("SELECT pg_advisory_lock(%1)").arg(kSchemaLock), error)) {
            *error = QStringLiteral("无法锁定数据库 %1 的表结构：%2").arg(location_.name(), *error);
            return false;
        }
        return true;
    }

    void unlockSchema() override
    {
        QString ignored;
        Exec(db_, QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(kSchemaLock), &ignored);
    }

    QString columnType(ColumnType type) const override
    {
        switch (type) {
        case ColumnType::Id:
            return QStringLiteral("bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
        case ColumnType::Text:
            return QStringLiteral("text");
        case ColumnType::Integer:
            return QStringLiteral("bigint");
        case ColumnType::Blob:
            return QStringLiteral("bytea");
        case ColumnType::Time:
            return QStringLiteral("timestamptz");
        }
        return {};
    }

    QString uploadedConflictClause() const override
    {
        return QStringLiteral("ON CONFLICT (serial, digest) WHERE kind = 'uploaded' DO NOTHING");
    }

    std::unique_ptr<RowPipeline> pipeline(const QStringList &statements, QString *error) override
    {
        // Qt's driver hands out libpq's connection as its handle.
        const QVariant handle = db_.driver()->handle();
        if (!handle.isValid() || !(qstrcmp(handle.typeName(), "PGconn*") == 0
                                   || qstrcmp(handle.typeName(), "pg_conn*") == 0))
            return nullptr;
        PGconn *connection = *static_cast<PGconn *const *>(handle.constData());
        for (int i = 0; i < statements.size(); ++i) {
            // libpq numbers its placeholders.
            QString sql;
            int number = 0;
            for (const QChar c : statements[i])
                sql += c == QLatin1Char('?') ? QStringLiteral("$%1").arg(++number) : QString(c);
            PGresult *result = PQprepare(connection, PgRowPipeline::Name(i).toUtf8().constData(),
                                         sql.toUtf8().constData(), 0, nullptr);
            const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
            if (!ok) {
                *error = QStringLiteral("无法使用数据库 %1：%2")
                             .arg(location_.name(), QString::fromUtf8(PQresultErrorMessage(result)).trimmed());
            }
            PQclear(result);
            if (!ok)
                return nullptr;
        }
        return std::make_unique<PgRowPipeline>(connection, int(statements.size()));
    }

private:
    // Any number, the same in every console: the key of the advisory lock.
    static constexpr qint64 kSchemaLock = 0x7461'6c6c'7964;

    // The URL's own keywords first; the rest keep a stalled link from
    // holding the writer (and every upload waiting on it) for the minutes
    // that TCP would otherwise wait.
    QString connectOptions() const
    {
        QStringList options;
        QStringList given;
        for (const auto &[key, value] : location_.server.options) {
            options << key + QLatin1Char('=') + value;
            given << key;
        }
        const std::pair<const char *, const char *> defaults[] = {
            {"connect_timeout", "5"},   {"keepalives_idle", "5"},  {"keepalives_interval", "2"},
            {"keepalives_count", "3"},  {"tcp_user_timeout", "10000"}, {"application_name", "Tallydesk"},
        };
        for (const auto &[key, value] : defaults) {
            if (!given.contains(QLatin1String(key)))
                options << QLatin1String(key) + QLatin1Char('=') + QLatin1String(value);
        }
        return options.join(QLatin1Char(';'));
    }
};

} // namespace

SqlEngine::SqlEngine(const Location &location, const QString &connectionName)
    : location_(location), connectionName_(connectionName)
{
}

SqlEngine::~SqlEngine()
{
    if (!added_)
        return;
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
}

std::unique_ptr<RowPipeline> SqlEngine::pipeline(const QStringList &, QString *)
{
    return nullptr;
}

bool SqlEngine::addConnection(const QString &driver)
{
    db_ = QSqlDatabase::addDatabase(driver, connectionName_);
    added_ = true; // listed even when the driver is missing
    return db_.isValid();
}

QString SqlEngine::errorText(const QSqlError &error)
{
    // libpq adds lines of advice after the reason; the first line is it.
    QString text = error.databaseText().trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    return text.isEmpty() ? QStringLiteral("未知错误") : text;
}

std::unique_ptr<SqlEngine> SqlEngine::open(const Location &location, Use use, QString *error)
{
    switch (location.engine) {
    case Location::Engine::None:
        *error = QStringLiteral("未设置数据库（不记录）");
        return nullptr;
    case Location::Engine::Sqlite: {
        auto engine = std::make_unique<SqliteEngine>(location);
        if (!engine->open(use, error))
            return nullptr;
        return engine;
    }
    case Location::Engine::Postgres: {
        auto engine = std::make_unique<PostgresEngine>(location);
        if (!engine->open(use, error))
            return nullptr;
        return engine;
    }
    }
    *error = QStringLiteral("不支持的数据库");
    return nullptr;
}

} // namespace tallydesk::journal
