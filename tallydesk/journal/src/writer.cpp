#include "writer.h"

#include "schema.h"
#include "sql_engine.h"
#include "time_text.h"
#include "trade_spill.h"

#include <QCryptographicHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <QtDebug>

namespace tallydesk::journal {

namespace {

// After a failure the next attempt waits, longer each time up to the cap,
// so that a server that went away is not hammered while it comes back.
constexpr auto kFirstPause = std::chrono::milliseconds(250);
constexpr auto kLongestPause = std::chrono::seconds(4);
// Trades read back from the spill file per transaction.
constexpr int kReplayChunk = 2000;

QString Failed(const QString &reason)
{
    return QStringLiteral("记录未能保存：%1").arg(reason);
}

QVariant Optional(const std::optional<int64_t> &value)
{
    return value ? QVariant(qlonglong(*value)) : QVariant();
}

QVariant Optional(const std::optional<int32_t> &value)
{
    return value ? QVariant(int(*value)) : QVariant();
}

// What is bound to a statement is the writer's own copy, not shared with
// the caller's: the driver drops bound values inside Qt, where
// ThreadSanitizer does not see the reference count that a shared copy's
// owner on another thread also changes.
//
// An empty text is still a text: the trades' equality match and the
// uniqueness of uploaded records need values, never NULL.
QString Own(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("") : QString(text.constData(), text.size());
}

// Never a null array either: raw is NOT NULL, an empty record is still one.
QByteArray Own(const QByteArray &bytes)
{
    return QByteArray(bytes.constData(), bytes.size());
}

} // namespace

std::atomic<std::size_t> &TradeBacklogLimit()
{
    static std::atomic<std::size_t> limit{1'000'000};
    return limit;
}

std::atomic<std::size_t> &TradeMemoryLimit()
{
    static std::atomic<std::size_t> limit{100'000};
    return limit;
}

void Journal::Ticket::State::complete(StoreResult result)
{
    {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }
    done_.notify_all();
}

StoreResult Journal::Ticket::State::wait()
{
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return result_.has_value(); });
    return *result_;
}

// The open database with its prepared statements, on the writer thread.
class Journal::Writer::Connection {
public:
    static std::unique_ptr<Connection> open(const Location &location, QString *error)
    {
        auto engine = schema::OpenForWriting(location, error);
        if (!engine)
            return nullptr;
        auto connection = std::unique_ptr<Connection>(new Connection(std::move(engine)));
        if (!connection->prepare(error))
            return nullptr;
        return connection;
    }

    ~Connection()
    {
        // The statements go before the connection they belong to.
        pipeline_.reset();
        statements_.reset();
    }

    // Writes the batches and the trade operations in one transaction.
    // `lost` tells that the connection is of no more use (its file went).
    bool write(const std::vector<Batch> &batches, const std::deque<TradeOp> &trades, const QString &session,
               const QString &console, std::vector<int> *stored, QString *reason, bool *lost)
    {
        QSqlDatabase &db = engine_->database();
        if (!db.transaction())
            return fail(db.lastError(), reason);
        const QString storedAt = UtcText(QDateTime::currentDateTimeUtc());
        if (!writeRecords(batches, storedAt, session, console, stored, reason))
            return false;
        for (const TradeOp &op : trades) {
            QSqlQuery &query = op.outcome ? statements_->settleTrade : statements_->approveTrade;
            bindTrade(query, op);
            if (!query.exec())
                return rollback(query.lastError(), reason);
        }
        // A file removed while open still takes commits, into nowhere.
        if (!engine_->stillInPlace(reason)) {
            db.rollback();
            *lost = true;
            return false;
        }
        if (!db.commit())
            return rollback(db.lastError(), reason);
        return true;
    }

    bool reconnectsAfterFailure() const { return engine_->reconnectsAfterFailure(); }

private:
    struct Statements {
        explicit Statements(QSqlDatabase &db)
            : insertRecord(db), insertUploaded(db), approveTrade(db), settleTrade(db)
        {
        }
        QSqlQuery insertRecord, insertUploaded, approveTrade, settleTrade;
    };

    explicit Connection(std::unique_ptr<SqlEngine> engine)
        : engine_(std::move(engine)), statements_(std::make_unique<Statements>(engine_->database()))
    {
    }

    bool prepare(QString *error)
    {
        const QString insert = QStringLiteral(
            "INSERT INTO records (kind, device, serial, raw, digest, stored_at, session, card, record_time, "
            "amount_cents, balance_cents, subsidy_cents, type, card_count, console) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        const std::pair<QSqlQuery *, QString> statements[] = {
            {&statements_->insertRecord, insert},
            {&statements_->insertUploaded, insert + QLatin1Char(' ') + engine_->uploadedConflictClause()},
            // A trade written again (its first commit's answer lost with the
            // connection, or read back from the spill file) is skipped.
            {&statements_->approveTrade,
             QStringLiteral("INSERT INTO trades (session, console, seq, device, card, amount_cents, balance_cents, "
                            "serial, address, requested_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                            "ON CONFLICT (session, seq) DO NOTHING")},
            {&statements_->settleTrade,
             QStringLiteral("UPDATE trades SET outcome = ?, settled_at = ? WHERE session = ? AND seq = ?")},
        };
        for (const auto &[query, sql] : statements) {
            if (!query->prepare(sql)) {
                *error = QStringLiteral("无法使用数据库 %1：%2")
                             .arg(engine_->location().name(), SqlEngine::errorText(query->lastError()));
                return false;
            }
        }
        // Records in bulk where the engine does that better: 0 inserts a
        // record, 1 an uploaded one.
        error->clear();
        pipeline_ = engine_->pipeline({statements[0].second, statements[1].second}, error);
        return pipeline_ || error->isEmpty();
    }

    // The values of the record insert, in its column order.
    static QVariantList recordValues(const RecordRow &row, const QString &storedAt, const QString &session,
                                     const QString &console)
    {
        const DecodedFields *d = row.decoded ? &*row.decoded : nullptr;
        return {
            KindName(row.kind),
            int(row.device),
            row.kind == RecordKind::Uploaded ? QVariant(Own(row.serial)) : QVariant(),
            Own(row.raw),
            QCryptographicHash::hash(row.raw, QCryptographicHash::Sha256),
            storedAt,
            session,
            d ? QVariant(Own(d->card)) : QVariant(),
            d ? QVariant(Own(d->recordTime)) : QVariant(),
            d ? Optional(d->amountCents) : QVariant(),
            d ? Optional(d->balanceCents) : QVariant(),
            d ? Optional(d->subsidyCents) : QVariant(),
            d ? Optional(d->type) : QVariant(),
            d ? Optional(d->cardCount) : QVariant(),
            console,
        };
    }

    // Every batch's records; `stored` gets each batch's count of rows added
    // (an uploaded record already there is skipped: no row).
    bool writeRecords(const std::vector<Batch> &batches, const QString &storedAt, const QString &session,
                      const QString &console, std::vector<int> *stored, QString *reason)
    {
        if (pipeline_) {
            std::vector<RowPipeline::Row> rows;
            for (const Batch &batch : batches) {
                for (const RecordRow &row : batch.rows)
                    rows.push_back({row.kind == RecordKind::Uploaded ? 1 : 0, recordValues(row, storedAt, session, console)});
            }
            std::vector<int> affected;
            affected.reserve(rows.size());
            QString error;
            if (!pipeline_->run(rows, &affected, &error)) {
                *reason = QStringLiteral("写入数据库 %1 失败：%2").arg(engine_->location().name(), error);
                engine_->database().rollback();
                return false;
            }
            std::size_t next = 0;
            for (const Batch &batch : batches) {
                int added = 0;
                for (std::size_t i = 0; i < batch.rows.size(); ++i)
                    added += affected[next++] > 0 ? 1 : 0;
                stored->push_back(added);
            }
            return true;
        }
        // One prepared statement run per row: Qt's SQLite driver has no
        // array binding (execBatch runs the same loop), and each uploaded
        // row's count of changes tells whether it was new.
        for (const Batch &batch : batches) {
            int added = 0;
            for (const RecordRow &row : batch.rows) {
                QSqlQuery &query = row.kind == RecordKind::Uploaded ? statements_->insertUploaded
                                                                     : statements_->insertRecord;
                const QVariantList values = recordValues(row, storedAt, session, console);
                for (qsizetype i = 0; i < values.size(); ++i)
                    query.bindValue(int(i), values[i]);
                if (!query.exec())
                    return rollback(query.lastError(), reason);
                added += query.numRowsAffected() > 0 ? 1 : 0;
            }
            stored->push_back(added);
        }
        return true;
    }

    static void bindTrade(QSqlQuery &query, const TradeOp &op)
    {
        const TradeRow &t = op.trade;
        if (op.outcome) {
            query.bindValue(0, Own(*op.outcome));
            query.bindValue(1, UtcText(op.settledAt));
            query.bindValue(2, Own(op.session));
            query.bindValue(3, qlonglong(op.seq));
            return;
        }
        query.bindValue(0, Own(op.session));
        query.bindValue(1, Own(op.console));
        query.bindValue(2, qlonglong(op.seq));
        query.bindValue(3, int(t.device));
        query.bindValue(4, Own(t.card));
        query.bindValue(5, qlonglong(t.amountCents));
        query.bindValue(6, qlonglong(t.balanceCents));
        query.bindValue(7, qlonglong(t.serial));
        query.bindValue(8, Own(t.address));
        query.bindValue(9, UtcText(t.requestedAt));
    }

    bool fail(const QSqlError &error, QString *reason)
    {
        *reason = QStringLiteral("写入数据库 %1 失败：%2").arg(engine_->location().name(), SqlEngine::errorText(error));
        return false;
    }

    // SQLite may have rolled back by itself (a full disk), a server may be
    // gone: then ROLLBACK fails, which changes nothing.
    bool rollback(const QSqlError &error, QString *reason)
    {
        fail(error, reason);
        engine_->database().rollback();
        return false;
    }

    std::unique_ptr<SqlEngine> engine_;
    std::unique_ptr<Statements> statements_;
    std::unique_ptr<RowPipeline> pipeline_;
};

Journal::Writer::Writer(Journal &owner, const Location &location, const QString &console, const QString &spillPath)
    : owner_(owner),
      location_(location),
      console_(console),
      session_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      spillPath_(spillPath)
{
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    started_.wait(lock, [this] { return opened_; });
}

Journal::Writer::~Writer()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

QString Journal::Writer::openError() const
{
    std::lock_guard lock(mutex_);
    return openError_;
}

Journal::Counters Journal::Writer::counters() const
{
    std::lock_guard lock(mutex_);
    return counters_;
}

std::shared_ptr<Journal::Ticket::State> Journal::Writer::store(std::vector<RecordRow> rows)
{
    auto ticket = std::make_shared<Ticket::State>();
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            batches_.push_back({std::move(rows), ticket});
            wake_.notify_one();
            return ticket;
        }
    }
    ticket->complete({false, 0, Failed(QStringLiteral("记录库已关闭"))});
    return ticket;
}

void Journal::Writer::approve(TradeRow trade)
{
    if (!trade.requestedAt.isValid())
        trade.requestedAt = QDateTime::currentDateTimeUtc();
    TradeKey key{trade.device, trade.serial, trade.address, trade.card};
    std::lock_guard lock(mutex_);
    if (closed_) {
        qWarning("tallydesk journal: a trade came after the journal closed and is not kept");
        return;
    }
    const int64_t seq = ++nextSeq_;
    openTrades_[std::move(key)].push_back(seq);
    queueTrade({std::move(trade), session_, console_, seq, std::nullopt, {}});
}

void Journal::Writer::settle(TradeRow trade, bool confirmed, QDateTime settledAt)
{
    if (!settledAt.isValid())
        settledAt = QDateTime::currentDateTimeUtc();
    std::lock_guard lock(mutex_);
    if (closed_) {
        qWarning("tallydesk journal: a trade came after the journal closed and is not kept");
        return;
    }
    // The oldest open trade of this run that matches; none: nothing of
    // this run to settle.
    const auto open = openTrades_.find(TradeKey{trade.device, trade.serial, trade.address, trade.card});
    if (open == openTrades_.end())
        return;
    const int64_t seq = open->second.front();
    open->second.pop_front();
    if (open->second.empty())
        openTrades_.erase(open);
    queueTrade({std::move(trade), session_, console_, seq,
                confirmed ? QStringLiteral("交易成功") : QStringLiteral("交易失败"), std::move(settledAt)});
}

void Journal::Writer::queueTrade(TradeOp op)
{
    trades_.push_back(std::move(op));
    trimBacklog();
    wake_.notify_one();
}

void Journal::Writer::trimBacklog()
{
    const std::size_t limit = TradeBacklogLimit().load();
    while (trades_.size() > limit) {
        trades_.pop_front();
        ++counters_.droppedTrades;
        ++droppedUnreported_;
    }
}

void Journal::Writer::openConnection()
{
    QString error;
    connection_ = Connection::open(location_, &error);
    std::lock_guard lock(mutex_);
    openError_ = connection_ ? QString() : error;
}

bool Journal::Writer::writeRound(const std::vector<Batch> &batches, const std::deque<TradeOp> &trades,
                                 std::vector<int> *stored, QString *reason, bool *tried)
{
    // A database that would not open, or a connection that was lost, is
    // tried again once the pause after the last failure is over; meanwhile
    // stores fail at once with the reason.
    if (!connection_) {
        if (Clock::now() < retryAt_) {
            *tried = false;
            *reason = openError();
            return false;
        }
        openConnection();
    }
    *tried = true;
    if (!connection_) {
        *reason = openError();
        return false;
    }
    bool lost = false;
    if (connection_->write(batches, trades, session_, console_, stored, reason, &lost))
        return true;
    if (lost || connection_->reconnectsAfterFailure()) {
        // Opened again for a later transaction: a new file at the place, or
        // a new connection to a server that went away.
        connection_.reset();
        std::lock_guard lock(mutex_);
        openError_ = *reason;
    }
    return false;
}

void Journal::Writer::reportHealth(const QString &error)
{
    const bool failing = !error.isEmpty();
    if (failing == failing_)
        return;
    failing_ = failing;
    emit owner_.healthChanged(error);
}

void Journal::Writer::failedAttempt()
{
    pause_ = pause_ == Clock::duration{} ? Clock::duration(kFirstPause)
                                          : std::min<Clock::duration>(pause_ * 2, kLongestPause);
    std::lock_guard lock(mutex_);
    retryAt_ = Clock::now() + pause_;
}

void Journal::Writer::spillBeyond(std::size_t keep)
{
    if (!spill_)
        return;
    std::deque<TradeOp> moving;
    {
        std::lock_guard lock(mutex_);
        if (trades_.size() <= keep)
            return;
        const auto count = std::ptrdiff_t(trades_.size() - keep);
        moving.assign(std::make_move_iterator(trades_.begin()), std::make_move_iterator(trades_.begin() + count));
        trades_.erase(trades_.begin(), trades_.begin() + count);
    }
    QString error;
    if (spill_->append(moving, &error)) {
        std::lock_guard lock(mutex_);
        counters_.spilledTrades += int64_t(moving.size());
        return;
    }
    qWarning("tallydesk journal: %s", qPrintable(error));
    // They wait in memory again, in front of what came meanwhile.
    std::lock_guard lock(mutex_);
    moving.insert(moving.end(), std::make_move_iterator(trades_.begin()), std::make_move_iterator(trades_.end()));
    trades_.swap(moving);
    trimBacklog();
}

void Journal::Writer::run()
{
    if (!spillPath_.isEmpty()) {
        QString error;
        spill_ = TradeSpill::open(spillPath_, &error);
        if (!spill_)
            qWarning("tallydesk journal: %s", qPrintable(error));
    }
    openConnection();
    failing_ = !openError().isEmpty(); // the constructor's caller reads it from openError()
    if (failing_)
        failedAttempt();
    {
        std::lock_guard lock(mutex_);
        opened_ = true;
    }
    started_.notify_all();

    // Trades that wait: in memory, or in the spill file (which holds the
    // older ones, and is written first).
    const auto spilled = [this] { return spill_ && spill_->size() > 0; };
    const auto overflowing = [this] { return spill_ && trades_.size() > TradeMemoryLimit().load(); };
    for (;;) {
        std::vector<Batch> batches;
        std::deque<TradeOp> trades;
        bool last = false;
        {
            std::unique_lock lock(mutex_);
            const auto tradesWait = [&] { return !trades_.empty() || spilled(); };
            // Records are written at once; trades after a failure wait for
            // the pause unless records come; too many trades in memory wake
            // the writer to spill them.
            while (!stopping_ && batches_.empty() && !overflowing() && (!tradesWait() || Clock::now() < retryAt_)) {
                if (!tradesWait())
                    wake_.wait(lock);
                else
                    wake_.wait_until(lock, retryAt_);
            }
            if (batches_.empty() && !tradesWait())
                break; // stopping, nothing left
            if (!stopping_ && batches_.empty() && Clock::now() < retryAt_) {
                lock.unlock();
                spillBeyond(TradeMemoryLimit().load());
                continue;
            }
            last = stopping_;
            batches.swap(batches_);
            if (!spilled())
                trades.swap(trades_);
        }

        int64_t spillKey = 0;
        const bool fromSpill = spilled();
        if (fromSpill) {
            QString error;
            if (!spill_->oldest(kReplayChunk, &trades, &spillKey, &error)) {
                // A spill file that cannot be read back keeps its trades;
                // the ones in memory go on without it.
                qWarning("tallydesk journal: %s", qPrintable(error));
                spill_.reset();
                trades.clear();
            }
        }

        std::vector<int> stored;
        QString reason;
        bool tried = false;
        const bool ok = writeRound(batches, trades, &stored, &reason, &tried);
        if (ok) {
            pause_ = {};
            QString error;
            if (fromSpill && spill_ && !spill_->removeUpTo(spillKey, &error))
                qWarning("tallydesk journal: %s", qPrintable(error)); // written again later: harmless
        } else if (tried) {
            failedAttempt(); // a refusal while the pause lasts does not lengthen it
        }
        std::size_t dropped = 0;
        {
            std::lock_guard lock(mutex_);
            if (ok) {
                ++counters_.commits;
                retryAt_ = {};
            } else {
                ++counters_.failedRounds;
                if (!fromSpill) {
                    // The trades go back in front of what came meanwhile,
                    // in their order, for the next try.
                    trades.insert(trades.end(), std::make_move_iterator(trades_.begin()),
                                  std::make_move_iterator(trades_.end()));
                    trades_.swap(trades);
                    trimBacklog();
                }
            }
            dropped = std::exchange(droppedUnreported_, 0);
        }
        if (!ok)
            spillBeyond(TradeMemoryLimit().load());
        // The health first: a caller told that its rows are stored finds
        // the journal reported healthy already.
        if (ok) {
            dropReported_ = false;
            reportHealth({});
        } else {
            reportHealth(reason);
        }
        if (dropped > 0 && !dropReported_) {
            dropReported_ = true;
            emit owner_.healthChanged(QStringLiteral("待写入的交易超过%1条，最早的交易已丢弃")
                                          .arg(TradeBacklogLimit().load()));
        }
        for (std::size_t i = 0; i < batches.size(); ++i) {
            batches[i].ticket->complete(ok ? StoreResult{true, stored[i], {}}
                                           : StoreResult{false, 0, Failed(reason)});
        }
        if (last)
            break;
    }

    // Closed: whatever still came fails; trades not written go to the
    // spill file for a later run, or are lost when there is none.
    std::vector<Batch> batches;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        batches.swap(batches_);
    }
    for (Batch &batch : batches)
        batch.ticket->complete({false, 0, Failed(QStringLiteral("记录库已关闭"))});
    spillBeyond(0);
    std::size_t lostTrades = 0;
    {
        std::lock_guard lock(mutex_);
        lostTrades = trades_.size();
        trades_.clear();
    }
    if (lostTrades > 0)
        qWarning("tallydesk journal: %zu trade operations could not be written before closing", lostTrades);
    connection_.reset();
    spill_.reset();
}

} // namespace tallydesk::journal
