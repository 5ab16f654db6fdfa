// The trades that wait for a database that cannot be written, beyond what
// memory holds, in a local SQLite file of their own: appended oldest first,
// read back in that order once the database is back (also by a later run)
// and removed once written there.
//
// Used by the writer thread only (a Qt SQL connection belongs to its thread).
#pragma once

#include "trade_op.h"

#include <QSqlDatabase>
#include <QString>

#include <deque>
#include <memory>
#include <vector>

namespace tallydesk::journal {

class TradeSpill {
public:
    // Opens (or makes) the file; null and *error when it cannot.
    static std::unique_ptr<TradeSpill> open(const QString &path, QString *error);
    ~TradeSpill();
    TradeSpill(const TradeSpill &) = delete;
    TradeSpill &operator=(const TradeSpill &) = delete;

    const QString &path() const { return path_; }
    // Trades in the file.
    int64_t size() const { return size_; }

    // Appends `ops`, in their order, in one transaction.
    bool append(const std::deque<TradeOp> &ops, QString *error);
    // The oldest `limit` operations, and the key of the last of them.
    bool oldest(int limit, std::deque<TradeOp> *ops, int64_t *lastKey, QString *error);
    // Removes every operation up to `lastKey`, once they are written.
    bool removeUpTo(int64_t lastKey, QString *error);

private:
    TradeSpill(const QString &path, const QString &connectionName);

    QString path_;
    QString connectionName_;
    QSqlDatabase db_;
    int64_t size_ = 0;
};

} // namespace tallydesk::journal
