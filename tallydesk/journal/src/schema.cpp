#include "schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <functional>

namespace tallydesk::journal::schema {

namespace {

using Statements = std::function<QStringList(const SqlEngine &)>;

// Index i holds the statements that take the database from version i to
// version i + 1. Released migrations never change: a new column or table is
// a new entry at the end.
const std::vector<Statements> &Migrations()
{
    static const std::vector<Statements> migrations = {
        // 1: the records. An uploaded record is known by its terminal's
        // serial and the digest of its whole content (card, the card's trade
        // counter and the record time are all in it), so a resend after a
        // lost acknowledgement is recognised and two different records never
        // collide. The other kinds are kept as often as they come.
        [](const SqlEngine &e) {
            const auto t = [&e](ColumnType type) { return e.columnType(type); };
            return QStringList{
                QStringLiteral("CREATE TABLE records ("
                               "id %1, "
                               "kind %2 NOT NULL CHECK (kind IN ('collected', 'recovered', 'uploaded')), "
                               "device %3 NOT NULL, "
                               "serial %2, "
                               "raw %4 NOT NULL, "
                               "digest %4, "
                               "stored_at %5 NOT NULL, "
                               "session %2)")
                    .arg(t(ColumnType::Id), t(ColumnType::Text), t(ColumnType::Integer), t(ColumnType::Blob),
                         t(ColumnType::Time)),
                QStringLiteral("CREATE UNIQUE INDEX records_uploaded ON records (serial, digest) "
                               "WHERE kind = 'uploaded'"),
                QStringLiteral("CREATE INDEX records_stored_at ON records (stored_at)"),
            };
        },
        // 2: the fields the logs show, decoded once when stored.
        [](const SqlEngine &e) {
            const std::pair<const char *, ColumnType> columns[] = {
                {"card", ColumnType::Text},
                {"record_time", ColumnType::Text},
                {"amount_cents", ColumnType::Integer},
                {"balance_cents", ColumnType::Integer},
                {"subsidy_cents", ColumnType::Integer},
                {"type", ColumnType::Integer},
                {"card_count", ColumnType::Integer},
            };
            QStringList statements;
            for (const auto &[name, type] : columns) {
                statements << QStringLiteral("ALTER TABLE records ADD COLUMN %1 %2")
                                  .arg(QLatin1String(name), e.columnType(type));
            }
            return statements;
        },
        // 3: the online trades, open until settled. The partial index finds
        // the open trade a settlement belongs to without scanning the table.
        [](const SqlEngine &e) {
            const auto t = [&e](ColumnType type) { return e.columnType(type); };
            return QStringList{
                QStringLiteral("CREATE TABLE trades ("
                               "id %1, "
                               "session %2 NOT NULL, "
                               "device %3, "
                               "card %2, "
                               "amount_cents %3, "
                               "balance_cents %3, "
                               "serial %3, "
                               "address %2, "
                               "requested_at %4, "
                               "outcome %2, "
                               "settled_at %4)")
                    .arg(t(ColumnType::Id), t(ColumnType::Text), t(ColumnType::Integer), t(ColumnType::Time)),
                QStringLiteral("CREATE INDEX trades_requested_at ON trades (requested_at)"),
                QStringLiteral("CREATE INDEX trades_open ON trades (session, device, serial) "
                               "WHERE outcome IS NULL"),
            };
        },
        // 4: several consoles on one database. Every row says which console
        // stored it. A trade is known by its console run and its number in
        // that run, so that writing it again (after a commit whose answer
        // was lost with the connection) changes nothing.
        [](const SqlEngine &e) {
            const auto t = [&e](ColumnType type) { return e.columnType(type); };
            return QStringList{
                QStringLiteral("ALTER TABLE records ADD COLUMN console %1").arg(t(ColumnType::Text)),
                QStringLiteral("ALTER TABLE trades ADD COLUMN console %1").arg(t(ColumnType::Text)),
                QStringLiteral("ALTER TABLE trades ADD COLUMN seq %1").arg(t(ColumnType::Integer)),
                QStringLiteral("CREATE UNIQUE INDEX trades_session_seq ON trades (session, seq)"),
            };
        },
    };
    return migrations;
}

bool RunMigration(SqlEngine &engine, int version, QString *error)
{
    QSqlDatabase &db = engine.database();
    if (!db.transaction()) {
        *error = SqlEngine::errorText(db.lastError());
        return false;
    }
    bool ok = true;
    for (const QString &sql : Migrations()[version - 1](engine)) {
        QSqlQuery query(db);
        if (!query.exec(sql)) {
            *error = SqlEngine::errorText(query.lastError());
            ok = false;
            break;
        }
    }
    if (ok)
        ok = engine.setSchemaVersion(version, error);
    if (ok && !db.commit()) {
        *error = SqlEngine::errorText(db.lastError());
        ok = false;
    }
    if (!ok)
        db.rollback();
    return ok;
}

QString NewerText(const Location &location, int version)
{
    return QStringLiteral("%1：数据库版本%2比本程序支持的版本%3新")
        .arg(location.name())
        .arg(version)
        .arg(kLatestVersion);
}

} // namespace

bool Migrate(SqlEngine &engine, int target, QString *error)
{
    const std::optional<int> current = engine.schemaVersion(error);
    if (!current)
        return false;
    for (int version = *current + 1; version <= target; ++version) {
        if (!RunMigration(engine, version, error)) {
            *error = QStringLiteral("无法把数据库 %1 升级到版本%2：%3").arg(engine.location().name()).arg(version).arg(*error);
            return false;
        }
    }
    return true;
}

namespace {

// Reads the schema version, refusing a database newer than this program.
// Nothing is written.
bool ReadKnownVersion(SqlEngine &engine, int &version, QString *error)
{
    const std::optional<int> stored = engine.schemaVersion(error);
    if (!stored)
        return false;
    if (*stored > kLatestVersion) {
        *error = NewerText(engine.location(), *stored);
        return false;
    }
    version = *stored;
    return true;
}

} // namespace

std::unique_ptr<SqlEngine> OpenForWriting(const Location &location, QString *error, int target)
{
    // The version is read before anything is set: a database this program
    // must not touch is left as it was, header included (switching to WAL
    // rewrites it).
    auto engine = SqlEngine::open(location, SqlEngine::Use::Write, error);
    if (!engine || !engine->lockSchema(error))
        return nullptr;
    struct Unlock {
        SqlEngine &engine;
        ~Unlock() { engine.unlockSchema(); }
    } unlock{*engine};
    int version = 0;
    if (!ReadKnownVersion(*engine, version, error))
        return nullptr;
    if (version == 0) {
        const std::optional<bool> blank = engine->isBlank(error);
        if (!blank) {
            *error = QStringLiteral("无法读取数据库 %1：%2").arg(location.name(), *error);
            return nullptr;
        }
        if (!*blank) {
            *error = QStringLiteral("%1 不是本程序的数据库（其中已有别的表）").arg(location.name());
            return nullptr;
        }
    }
    if (!engine->prepareForWriting(error) || !Migrate(*engine, target, error))
        return nullptr;
    return engine;
}

std::unique_ptr<SqlEngine> OpenForReading(const Location &location, QString *error)
{
    auto engine = SqlEngine::open(location, SqlEngine::Use::Read, error);
    int version = 0;
    if (!engine || !ReadKnownVersion(*engine, version, error))
        return nullptr;
    if (version < kLatestVersion) {
        *error = QStringLiteral("%1：数据库版本%2比本程序的版本%3旧，由本程序打开一次即可升级")
                     .arg(location.name())
                     .arg(version)
                     .arg(kLatestVersion);
        return nullptr;
    }
    return engine;
}

bool BuildDatabase(const Location &location, int version, QString *error)
{
    return OpenForWriting(location, error, version) != nullptr;
}

} // namespace tallydesk::journal::schema
