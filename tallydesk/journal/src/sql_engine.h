// One connection to the journal's database and everything that differs
// between database engines: the Qt driver and its options, the checks before
// a file is opened, the pragmas, where the schema version is kept, column
// types and the clause that skips an uploaded record already stored. The
// schema, the writer and the export speak only through this.
//
// A connection belongs to the thread that opened it (Qt SQL connections are
// per thread); it is closed and removed from Qt's list when destroyed.
#pragma once

#include <tallydesk/journal/location.h>

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

class QSqlError;

namespace tallydesk::journal {

// Time: an instant in UTC (SQLite keeps it as ISO 8601 text, see time_text.h).
enum class ColumnType { Id, Text, Integer, Blob, Time };

// Many rows of a few prepared statements in one go, where the engine can do
// better than a round trip per row (PostgreSQL: libpq's pipeline). Runs
// inside the transaction the connection has open; used on the connection's
// thread only.
class RowPipeline {
public:
    struct Row {
        int statement = 0;   // index into the statements it was made with
        QVariantList values; // bound in order: texts, integers, byte arrays, null
    };
    virtual ~RowPipeline() = default;
    // Runs every row in order; `affected` gets each row's count of changed
    // rows. False and `error` (the database's words) when any failed: the
    // transaction is then spoilt and must be rolled back.
    virtual bool run(const std::vector<Row> &rows, std::vector<int> *affected, QString *error) = 0;
};

class SqlEngine {
public:
    enum class Use {
        Write, // the writer and the schema: a missing database is created
        Read,  // the export: the database must be there already
    };

    virtual ~SqlEngine();
    SqlEngine(const SqlEngine &) = delete;
    SqlEngine &operator=(const SqlEngine &) = delete;

    // Opens a connection on the calling thread, or says why not (naming
    // where). Nothing is written to the database here: a file that is no
    // database of any kind is left exactly as it was.
    static std::unique_ptr<SqlEngine> open(const Location &location, Use use, QString *error);

    QSqlDatabase &database() { return db_; }
    const Location &location() const { return location_; }

    // The schema version stored in the database (0 when never set).
    virtual std::optional<int> schemaVersion(QString *error) = 0;
    // Sets it inside the running transaction of a migration.
    virtual bool setSchemaVersion(int version, QString *error) = 0;
    // True when the database holds no table, index or view yet.
    virtual std::optional<bool> isBlank(QString *error) = 0;
    // The settings a writer needs (durability, concurrency); run once the
    // schema version is known to be one this program may touch.
    virtual bool prepareForWriting(QString *error) = 0;
    // False (and why) when the database the connection writes to is no
    // longer the one at its location (an SQLite file removed or replaced
    // while open), so that a commit would land where nobody finds it.
    virtual bool stillInPlace(QString *error) = 0;
    // True when a failed statement may mean that the connection itself is
    // gone (a server that stopped or a network that dropped): the writer
    // then opens a new one before it tries again.
    virtual bool reconnectsAfterFailure() const = 0;

    // Held while the schema is checked and migrated, so that consoles that
    // start together on one shared database migrate it once. Released by
    // unlockSchema, or with the connection.
    virtual bool lockSchema(QString *error) = 0;
    virtual void unlockSchema() = 0;

    virtual QString columnType(ColumnType type) const = 0;
    // Appended to the insert of an uploaded record: a record already there
    // with the same serial and digest is skipped, not an error.
    virtual QString uploadedConflictClause() const = 0;

    // The statements (with "?" placeholders) prepared for a RowPipeline;
    // none where a prepared QSqlQuery per row is as good (SQLite: in the
    // same process, a row costs no round trip).
    virtual std::unique_ptr<RowPipeline> pipeline(const QStringList &statements, QString *error);

    // "text of the driver" for messages: the database's own words first.
    static QString errorText(const QSqlError &error);

protected:
    SqlEngine(const Location &location, const QString &connectionName);
    // Adds the connection to Qt's list with the given driver.
    bool addConnection(const QString &driver);

    Location location_;
    QString connectionName_;
    QSqlDatabase db_;
    bool added_ = false;
};

} // namespace tallydesk::journal
