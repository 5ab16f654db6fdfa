// The journal's writer thread: it owns the database connection and writes
// whatever callers queued since its last transaction in one transaction.
#pragma once

#include <tallydesk/journal/journal.h>

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tallydesk::journal {

// How many trade operations wait at most while writing fails; beyond that
// the oldest are dropped (and the drop is reported once). Tests lower it.
std::atomic<std::size_t> &TradeBacklogLimit();

struct Journal::Ticket::State {
    void complete(StoreResult result);
    StoreResult wait();

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<StoreResult> result_;
};

class Journal::Writer {
public:
    Writer(Journal &owner, const Location &location);
    // One last transaction for everything queued, then every ticket still
    // open fails and the thread ends.
    ~Writer();

    QString openError() const;
    Counters counters() const;

    std::shared_ptr<Ticket::State> store(std::vector<RecordRow> rows);
    void approve(TradeRow trade);
    void settle(TradeRow trade, bool confirmed, QDateTime settledAt);

private:
    using Clock = std::chrono::steady_clock;
    struct Batch {
        std::vector<RecordRow> rows;
        std::shared_ptr<Ticket::State> ticket;
    };
    struct TradeOp {
        TradeRow trade;
        std::optional<QString> outcome; // a settlement; none: the approval
        QDateTime settledAt;
    };
    class Connection;

    void run();
    void queueTrade(TradeOp op);
    void trimBacklog(); // with mutex_ held
    // One transaction; false and `reason` when it failed or could not start.
    bool writeRound(const std::vector<Batch> &batches, const std::deque<TradeOp> &trades,
                    std::vector<int> *stored, QString *reason);
    void openConnection();
    void reportHealth(const QString &error);

    Journal &owner_;
    const Location location_;
    const QString session_; // this console run

    mutable std::mutex mutex_;
    std::condition_variable wake_;    // the writer waits for work here
    std::condition_variable started_; // the constructor waits for the first opening
    bool opened_ = false;
    bool stopping_ = false;
    bool closed_ = false;
    std::vector<Batch> batches_;
    std::deque<TradeOp> trades_;
    Clock::time_point retryAt_{}; // trades left by a failed transaction wait until then
    std::size_t droppedUnreported_ = 0;
    QString openError_;
    Counters counters_;

    // The writer thread's own.
    std::unique_ptr<Connection> connection_;
    std::optional<Clock::time_point> lastOpenAttempt_;
    QString health_;
    bool dropReported_ = false;

    std::thread thread_;
};

} // namespace tallydesk::journal
