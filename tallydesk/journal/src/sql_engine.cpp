#include "sql_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sys/stat.h>

#include <atomic>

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
            *error = QStringLiteral("无法读取数据库 %1：%2").arg(location_.path, *error);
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
            *error = QStringLiteral("无法设置数据库 %1：%2").arg(location_.path, *error);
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

    QString columnType(ColumnType type) const override
    {
        switch (type) {
        case ColumnType::Id:
            return QStringLiteral("INTEGER PRIMARY KEY");
        case ColumnType::Text:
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

bool SqlEngine::addConnection(const QString &driver)
{
    db_ = QSqlDatabase::addDatabase(driver, connectionName_);
    added_ = true; // listed even when the driver is missing
    return db_.isValid();
}

QString SqlEngine::errorText(const QSqlError &error)
{
    QString text = error.databaseText().trimmed();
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
    }
    *error = QStringLiteral("不支持的数据库");
    return nullptr;
}

} // namespace tallydesk::journal
