// Reads a journal's SQLite file back, through a connection of the test's
// own, to check what the console stored.
#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <vector>

namespace tallydesk::testing {

// The columns that can be SQL NULL stay QVariants, so a test can tell a null from a zero or an
// empty text.
struct StoredRecord {
    QString kind;
    qint64 device = 0;
    QVariant serial;
    QByteArray raw;
    QVariant card, recordTime, amountCents, balanceCents, subsidyCents, type, cardCount;
};

// The records of `kind` (all kinds when empty), in the order stored.
inline std::vector<StoredRecord> storedRecords(const QString &path, const QString &kind = {})
{
    std::vector<StoredRecord> out;
    // A fresh connection name never collides with the console's connections or those of earlier
    // calls.
    const QString name = QUuid::createUuid().toString();
    {
        // The connection and query live in this inner scope, so both are gone before
        // removeDatabase; otherwise that connection would still be in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Opened read-only, so a check cannot change the journal it reads.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        // A file that fails to open, or a failing query, gives an empty vector rather than an
        // error.
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT kind, device, serial, raw, card, record_time, amount_cents, balance_cents,"
                                     " subsidy_cents, type, card_count FROM records")
                      + (kind.isEmpty() ? QString() : QStringLiteral(" WHERE kind = ?"))
                      + QStringLiteral(" ORDER BY id"));
            // The value is bound only when the WHERE clause added its placeholder.
            if (!kind.isEmpty())
                q.addBindValue(kind);
            q.exec();
            while (q.next()) {
                StoredRecord r;
                r.kind = q.value(0).toString();
                r.device = q.value(1).toLongLong();
                r.serial = q.value(2);
                r.raw = q.value(3).toByteArray();
                r.card = q.value(4);
                r.recordTime = q.value(5);
                r.amountCents = q.value(6);
                r.balanceCents = q.value(7);
                r.subsidyCents = q.value(8);
                r.type = q.value(9);
                r.cardCount = q.value(10);
                out.push_back(r);
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

} // namespace tallydesk::testing
