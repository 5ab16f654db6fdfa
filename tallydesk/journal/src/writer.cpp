#include "writer.h"

#include "schema.h"
#include "sql_engine.h"
#include "time_text.h"

#include <QCryptographicHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <QtDebug>

namespace tallydesk::journal {

namespace {

constexpr auto kRetryInterval = std::chrono::seconds(1);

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
        statements_.reset();
    }

    // Writes the batches and the trade operations in one transaction.
    // `lost` tells that the connection is of no more use (its file went).
    bool write(const std::vector<Batch> &batches, const std::deque<TradeOp> &trades, const QString &session,
               std::vector<int> *stored, QString *reason, bool *lost)
    {
        QSqlDatabase &db = engine_->database();
        if (!db.transaction())
            return fail(db.lastError(), reason);
        const QString storedAt = UtcText(QDateTime::currentDateTimeUtc());
        // One prepared statement run per row: Qt's SQLite driver has no
        // array binding (execBatch runs the same loop), and each uploaded
        // row's count of changes tells whether it was new.
        for (const Batch &batch : batches) {
            int added = 0;
            for (const RecordRow &row : batch.rows) {
                QSqlQuery &query = row.kind == RecordKind::Uploaded ? statements_->insertUploaded
                                                                     : statements_->insertRecord;
                bindRecord(query, row, storedAt, session);
                if (!query.exec())
                    return rollback(query.lastError(), reason);
                // An uploaded record already stored is skipped: no row.
                added += query.numRowsAffected() > 0 ? 1 : 0;
            }
            stored->push_back(added);
        }
        for (const TradeOp &op : trades) {
            QSqlQuery &query = op.outcome ? statements_->settleTrade : statements_->approveTrade;
            bindTrade(query, op, session);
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
            "amount_cents, balance_cents, subsidy_cents, type, card_count) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        const std::pair<QSqlQuery *, QString> statements[] = {
            {&statements_->insertRecord, insert},
            {&statements_->insertUploaded, insert + QLatin1Char(' ') + engine_->uploadedConflictClause()},
            {&statements_->approveTrade,
             QStringLiteral("INSERT INTO trades (session, device, card, amount_cents, balance_cents, serial, "
                            "address, requested_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")},
            // The oldest open trade of this run that matches: open trades
            // of earlier runs are never settled by this one.
            {&statements_->settleTrade,
             QStringLiteral("UPDATE trades SET outcome = ?, settled_at = ? WHERE id = ("
                            "SELECT MIN(id) FROM trades WHERE outcome IS NULL AND session = ? AND device = ? "
                            "AND serial = ? AND address = ? AND card = ?)")},
        };
        for (const auto &[query, sql] : statements) {
            if (!query->prepare(sql)) {
                *error = QStringLiteral("无法使用数据库 %1：%2")
                             .arg(engine_->location().path, SqlEngine::errorText(query->lastError()));
                return false;
            }
        }
        return true;
    }

    static void bindRecord(QSqlQuery &query, const RecordRow &row, const QString &storedAt, const QString &session)
    {
        query.bindValue(0, KindName(row.kind));
        query.bindValue(1, int(row.device));
        query.bindValue(2, row.kind == RecordKind::Uploaded ? QVariant(Own(row.serial)) : QVariant());
        query.bindValue(3, Own(row.raw));
        query.bindValue(4, QCryptographicHash::hash(row.raw, QCryptographicHash::Sha256));
        query.bindValue(5, storedAt);
        query.bindValue(6, session);
        const DecodedFields *d = row.decoded ? &*row.decoded : nullptr;
        query.bindValue(7, d ? QVariant(Own(d->card)) : QVariant());
        query.bindValue(8, d ? QVariant(Own(d->recordTime)) : QVariant());
        query.bindValue(9, d ? Optional(d->amountCents) : QVariant());
        query.bindValue(10, d ? Optional(d->balanceCents) : QVariant());
        query.bindValue(11, d ? Optional(d->subsidyCents) : QVariant());
        query.bindValue(12, d ? Optional(d->type) : QVariant());
        query.bindValue(13, d ? Optional(d->cardCount) : QVariant());
    }

    static void bindTrade(QSqlQuery &query, const TradeOp &op, const QString &session)
    {
        const TradeRow &t = op.trade;
        if (op.outcome) {
            query.bindValue(0, *op.outcome);
            query.bindValue(1, UtcText(op.settledAt));
            query.bindValue(2, session);
            query.bindValue(3, int(t.device));
            query.bindValue(4, qlonglong(t.serial));
            query.bindValue(5, Own(t.address));
            query.bindValue(6, Own(t.card));
            return;
        }
        query.bindValue(0, session);
        query.bindValue(1, int(t.device));
        query.bindValue(2, Own(t.card));
        query.bindValue(3, qlonglong(t.amountCents));
        query.bindValue(4, qlonglong(t.balanceCents));
        query.bindValue(5, qlonglong(t.serial));
        query.bindValue(6, Own(t.address));
        query.bindValue(7, UtcText(t.requestedAt));
    }

    bool fail(const QSqlError &error, QString *reason)
    {
        *reason = QStringLiteral("写入数据库 %1 失败：%2").arg(engine_->location().path, SqlEngine::errorText(error));
        return false;
    }

    // SQLite may have rolled back by itself (a full disk): then ROLLBACK
    // fails, which changes nothing.
    bool rollback(const QSqlError &error, QString *reason)
    {
        fail(error, reason);
        engine_->database().rollback();
        return false;
    }

    std::unique_ptr<SqlEngine> engine_;
    std::unique_ptr<Statements> statements_;
};

Journal::Writer::Writer(Journal &owner, const Location &location)
    : owner_(owner), location_(location), session_(QUuid::createUuid().toString(QUuid::WithoutBraces))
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
    queueTrade({std::move(trade), std::nullopt, {}});
}

void Journal::Writer::settle(TradeRow trade, bool confirmed, QDateTime settledAt)
{
    if (!settledAt.isValid())
        settledAt = QDateTime::currentDateTimeUtc();
    queueTrade({std::move(trade), confirmed ? QStringLiteral("交易成功") : QStringLiteral("交易失败"),
                std::move(settledAt)});
}

void Journal::Writer::queueTrade(TradeOp op)
{
    std::lock_guard lock(mutex_);
    if (closed_) {
        qWarning("tallydesk journal: a trade came after the journal closed and is not kept");
        return;
    }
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
    lastOpenAttempt_ = Clock::now();
    QString error;
    connection_ = Connection::open(location_, &error);
    std::lock_guard lock(mutex_);
    openError_ = connection_ ? QString() : error;
}

bool Journal::Writer::writeRound(const std::vector<Batch> &batches, const std::deque<TradeOp> &trades,
                                 std::vector<int> *stored, QString *reason)
{
    // A database that would not open is tried again at most once a second;
    // meanwhile stores fail at once with the reason.
    if (!connection_ && (!lastOpenAttempt_ || Clock::now() - *lastOpenAttempt_ >= kRetryInterval))
        openConnection();
    if (!connection_) {
        *reason = openError();
        return false;
    }
    bool lost = false;
    if (connection_->write(batches, trades, session_, stored, reason, &lost))
        return true;
    if (lost) {
        // Opened again with the next transaction: a new file at the place.
        connection_.reset();
        std::lock_guard lock(mutex_);
        openError_ = *reason;
    }
    return false;
}

void Journal::Writer::reportHealth(const QString &error)
{
    if (error == health_)
        return;
    health_ = error;
    emit owner_.healthChanged(error);
}

void Journal::Writer::run()
{
    openConnection();
    health_ = openError(); // the constructor's caller reads it from openError()
    {
        std::lock_guard lock(mutex_);
        opened_ = true;
    }
    started_.notify_all();

    for (;;) {
        std::vector<Batch> batches;
        std::deque<TradeOp> trades;
        bool last = false;
        {
            std::unique_lock lock(mutex_);
            // Records are written at once; trades left by a failed
            // transaction wait for the retry time unless records come.
            while (!stopping_ && batches_.empty() && (trades_.empty() || Clock::now() < retryAt_)) {
                if (trades_.empty())
                    wake_.wait(lock);
                else
                    wake_.wait_until(lock, retryAt_);
            }
            if (batches_.empty() && trades_.empty())
                break; // stopping, nothing left
            last = stopping_;
            batches.swap(batches_);
            trades.swap(trades_);
        }

        std::vector<int> stored;
        QString reason;
        const bool ok = writeRound(batches, trades, &stored, &reason);
        std::size_t dropped = 0;
        {
            std::lock_guard lock(mutex_);
            if (ok) {
                ++counters_.commits;
                retryAt_ = {};
            } else {
                // The trades go back in front of what came meanwhile, in
                // their order, for the next try.
                ++counters_.failedRounds;
                trades.insert(trades.end(), std::make_move_iterator(trades_.begin()),
                              std::make_move_iterator(trades_.end()));
                trades_.swap(trades);
                trimBacklog();
                retryAt_ = Clock::now() + kRetryInterval;
            }
            dropped = std::exchange(droppedUnreported_, 0);
        }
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

    // Closed: whatever still came fails, and no trade is kept any more.
    std::vector<Batch> batches;
    std::size_t lostTrades = 0;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        batches.swap(batches_);
        lostTrades = trades_.size();
        trades_.clear();
    }
    for (Batch &batch : batches)
        batch.ticket->complete({false, 0, Failed(QStringLiteral("记录库已关闭"))});
    if (lostTrades > 0)
        qWarning("tallydesk journal: %zu trade operations could not be written before closing", lostTrades);
    connection_.reset();
}

} // namespace tallydesk::journal
