// The journal's writer thread: it owns the database connection and writes
// whatever callers queued since its last transaction in one transaction.
#pragma once

#include "trade_op.h"

#include <tallydesk/journal/journal.h>

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

namespace tallydesk::journal {

class TradeSpill;

// How many trade operations wait at most while writing fails; beyond that
// the oldest are dropped (and the drop is reported once). Tests lower it.
std::atomic<std::size_t> &TradeBacklogLimit();
// With a spill file: how many wait in memory; beyond that the oldest move
// to the file. Tests lower it.
std::atomic<std::size_t> &TradeMemoryLimit();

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
    Writer(Journal &owner, const Location &location, const QString &console, const QString &spillPath);
    // One last transaction for everything queued, then every ticket still
    // open fails, trades that could not be written go to the spill file,
    // and the thread ends.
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
    // What a settlement is matched by: the oldest open trade of this run
    // with the same terminal, serial, address and card.
    using TradeKey = std::tuple<int32_t, uint32_t, QString, QString>;
    class Connection;

    void run();
    void queueTrade(TradeOp op); // with mutex_ held
    void trimBacklog();          // with mutex_ held
    // One transaction; false and `reason` when it failed or could not start.
    // `tried`: whether the database was tried (not while a pause lasts).
    bool writeRound(const std::vector<Batch> &batches, const std::deque<TradeOp> &trades,
                    std::vector<int> *stored, QString *reason, bool *tried);
    void openConnection();
    void reportHealth(const QString &error);
    // The pause before the next attempt after a failure: growing, capped.
    void failedAttempt();
    // Moves the oldest waiting trades to the spill file while more wait in
    // memory than `keep`.
    void spillBeyond(std::size_t keep);

    Journal &owner_;
    const Location location_;
    const QString console_;
    const QString session_; // this console run
    const QString spillPath_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;    // the writer waits for work here
    std::condition_variable started_; // the constructor waits for the first opening
    bool opened_ = false;
    bool stopping_ = false;
    bool closed_ = false;
    std::vector<Batch> batches_;
    std::deque<TradeOp> trades_;
    int64_t nextSeq_ = 0;
    std::map<TradeKey, std::deque<int64_t>> openTrades_;
    Clock::time_point retryAt_{}; // the next attempt after a failure, not before
    std::size_t droppedUnreported_ = 0;
    QString openError_;
    Counters counters_;

    // The writer thread's own.
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<TradeSpill> spill_;
    Clock::duration pause_{};
    bool failing_ = false;
    bool dropReported_ = false;

    std::thread thread_;
};

} // namespace tallydesk::journal
