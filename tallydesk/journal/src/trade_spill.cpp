/*
 * Keeps trade operations in a SQLite file of their own, so they outlive the process until written
 * elsewhere. open registers a uniquely named Qt connection, switches the file to WAL with full
 * sync, makes the table if needed and counts its rows into size_. append adds operations in one
 * transaction. oldest reads them back in key order and reports the last key read, which removeUpTo
 * then takes to delete exactly those rows. size_ is a running count that only those calls adjust,
 * not a fresh count of the file.
 */
#include "trade_spill.h"

#include "sql_engine.h"
#include "time_text.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace tallydesk::journal {

namespace {

QString NextConnectionName()
{
    // Qt keys its connections by name, so the counter gives every spill opened in this process a
    // name of its own, even across threads.
    static std::atomic<quint64> counter{0};
    return QStringLiteral("tallydesk.trade-spill.%1").arg(++counter);
}

// Always returns false so that callers can return its result directly; `out` must not be null.
bool Fail(const QString &path, const QSqlError &error, QString *out)
{
    *out = QStringLiteral("交易暂存文件 %1：%2").arg(path, SqlEngine::errorText(error));
    return false;
}

} // namespace

TradeSpill::TradeSpill(const QString &path, const QString &connectionName)
    : path_(path), connectionName_(connectionName)
{
}

TradeSpill::~TradeSpill()
{
    db_.close();
    // The handle is dropped before removeDatabase, which expects no copy of the connection still
    // in use.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
}

std::unique_ptr<TradeSpill> TradeSpill::open(const QString &path, QString *error)
{
    // The constructor is private, hence new wrapped in unique_ptr; on any early return this object
    // is destroyed, which unregisters the connection again.
    auto spill = std::unique_ptr<TradeSpill>(new TradeSpill(path, NextConnectionName()));
    spill->db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), spill->connectionName_);
    spill->db_.setDatabaseName(path);
    if (!spill->db_.open()) {
        Fail(path, spill->db_.lastError(), error);
        return nullptr;
    }
    QSqlQuery query(spill->db_);
    // A trade here exists nowhere else: a commit survives a power loss.
    // Keys are never used twice, so that removing what was read back never
    // takes a row added since by another console sharing the file.
    for (const char *sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                            "CREATE TABLE IF NOT EXISTS spill ("
                            "id INTEGER PRIMARY KEY AUTOINCREMENT, session TEXT NOT NULL, console TEXT, seq INTEGER NOT NULL, "
                            "outcome TEXT, settled_at TEXT, device INTEGER, card TEXT, amount_cents INTEGER, "
                            "balance_cents INTEGER, serial INTEGER, address TEXT, requested_at TEXT)",
                            "SELECT COUNT(*) FROM spill"}) {
        // All four statements run on one query; the last, the row count, stays on it for the read
        // below.
        if (!query.exec(QString::fromLatin1(sql))) {
            Fail(path, query.lastError(), error);
            return nullptr;
        }
    }
    // No row from COUNT leaves size_ at 0.
    if (query.next())
        spill->size_ = query.value(0).toLongLong();
    return spill;
}

bool TradeSpill::append(const std::deque<TradeOp> &ops, QString *error)
{
    if (!db_.transaction())
        return Fail(path_, db_.lastError(), error);
    QSqlQuery insert(db_);
    bool ok = insert.prepare(QStringLiteral(
        "INSERT INTO spill (session, console, seq, outcome, settled_at, device, card, amount_cents, balance_cents, "
        "serial, address, requested_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // A failed prepare skips every insert; otherwise the loop stops at the first failed one, and
    // the rollback below undoes those already made.
    for (const TradeOp &op : ops) {
        if (!ok)
            break;
        const TradeRow &t = op.trade;
        insert.bindValue(0, op.session);
        insert.bindValue(1, op.console);
        insert.bindValue(2, qlonglong(op.seq));
        // An approval has no outcome: outcome and settled_at both stay NULL, which is how oldest
        // tells it from a settlement.
        insert.bindValue(3, op.outcome ? QVariant(*op.outcome) : QVariant());
        insert.bindValue(4, op.outcome ? QVariant(UtcText(op.settledAt)) : QVariant());
        insert.bindValue(5, int(t.device));
        insert.bindValue(6, t.card);
        insert.bindValue(7, qlonglong(t.amountCents));
        insert.bindValue(8, qlonglong(t.balanceCents));
        insert.bindValue(9, qlonglong(t.serial));
        insert.bindValue(10, t.address);
        insert.bindValue(11, UtcText(t.requestedAt));
        ok = insert.exec();
    }
    if (!ok) {
        Fail(path_, insert.lastError(), error);
        db_.rollback();
        return false;
    }
    if (!db_.commit()) {
        Fail(path_, db_.lastError(), error);
        db_.rollback();
        return false;
    }
    // The count grows only once the commit succeeded.
    size_ += int64_t(ops.size());
    return true;
}

bool TradeSpill::oldest(int limit, std::deque<TradeOp> *ops, int64_t *lastKey, QString *error)
{
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT id, session, console, seq, outcome, settled_at, device, card, "
                                      "amount_cents, balance_cents, serial, address, requested_at "
                                      "FROM spill ORDER BY id LIMIT ?")))
        return Fail(path_, query.lastError(), error);
    // Rows are appended to *ops without clearing it; with ids 5, 6 and 9 and limit 2, ops gains 5
    // and 6 and lastKey becomes 6. With no rows, lastKey is left as it was.
    query.bindValue(0, limit);
    if (!query.exec())
        return Fail(path_, query.lastError(), error);
    while (query.next()) {
        TradeOp op;
        *lastKey = query.value(0).toLongLong();
        op.session = query.value(1).toString();
        op.console = query.value(2).toString();
        op.seq = query.value(3).toLongLong();
        if (!query.value(4).isNull()) {
            op.outcome = query.value(4).toString();
            op.settledAt = QDateTime::fromString(query.value(5).toString(), Qt::ISODateWithMs);
        }
        TradeRow &t = op.trade;
        t.device = query.value(6).toInt();
        t.card = query.value(7).toString();
        t.amountCents = query.value(8).toLongLong();
        t.balanceCents = query.value(9).toLongLong();
        // The serial is kept as a 64-bit integer and narrowed back to 32 bits here.
        t.serial = uint32_t(query.value(10).toLongLong());
        t.address = query.value(11).toString();
        t.requestedAt = QDateTime::fromString(query.value(12).toString(), Qt::ISODateWithMs);
        ops->push_back(std::move(op));
    }
    // next() also returns false on an error, so the error is checked apart from the end of rows.
    if (query.lastError().isValid())
        return Fail(path_, query.lastError(), error);
    return true;
}

bool TradeSpill::removeUpTo(int64_t lastKey, QString *error)
{
    QSqlQuery query(db_);
    if (!query.prepare(QStringLiteral("DELETE FROM spill WHERE id <= ?")))
        return Fail(path_, query.lastError(), error);
    query.bindValue(0, qlonglong(lastKey));
    if (!query.exec())
        return Fail(path_, query.lastError(), error);
    // Other consoles sharing the file may have added rows this count never saw, so the deleted
    // count can exceed it; hence the floor at 0.
    size_ -= query.numRowsAffected();
    if (size_ < 0)
        size_ = 0;
    return true;
}

} // namespace tallydesk::journal
