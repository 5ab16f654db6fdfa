// The lines the records page ("采集数据") writes for the records it collects
// and recovers, and the recovery's calls in batches, without a window: the
// page and the command-line program make the same lines from the same
// records through this one piece of code. Lines are UTF-8, without their
// line end.
#pragma once

#include <tallydesk/device/trade_record.h>
#include <tallydesk/journal/journal.h>
#include <tarnwick.h>

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tallydesk {

// The TClockInfo a collection hands to the library, owning the counted
// texts its reference fields point to. The library may keep the pointer
// after the call, so its owner keeps it as long as the program runs; each
// set...() overwrites it, releasing the texts it held.
class CollectionClockInfo {
public:
    CollectionClockInfo() = default;
    ~CollectionClockInfo() { release(); }
    CollectionClockInfo(const CollectionClockInfo &) = delete;
    CollectionClockInfo &operator=(const CollectionClockInfo &) = delete;

    // A serial link: `comPort` is the port number (1 for COM1).
    TClockInfo *setSerial(int32_t clockId, int32_t comPort, int32_t baudRate);
    // A network link: the address text in code page 936, as typed.
    TClockInfo *setNetwork(int32_t clockId, const QByteArray &ip, int32_t port);

private:
    void release();

    TClockInfo info_{};
};

// A collected record: "%d,%s,%s,%d,%d,%d,%d,,%d,%d" from record number,
// card, time, amount, balance, device number, trade type, trade serial and
// card serial.
void appendCollectedLine(QByteArray &out, const TCollectedRecord &record);
// "共采集数据N条！": the end of a collection, with the library's count.
QString collectedSummary(int32_t collected);

// Whether a recovered record's time text reads as a time; only those are
// decoded.
bool recoveredTimeReads(const TConsumeRecord &record);
// A recovered record whose time does not read: "补采记录时间异常：" and the text.
void appendUnreadableTimeLine(QByteArray &out, const TConsumeRecord &record);
// A recovered record whose time reads, decoded for the terminal's model into
// `decoded` (kept by the caller, reused from record to record):
// time text, card, card count, consumption, trade amount, subsidy balance
// (two decimals each) and type code.
void appendRecoveredLine(QByteArray &out, int32_t model, int32_t deviceNumber, const TConsumeRecord &record,
                         device::TTradeRecord &decoded);
// "补采记录完成,已获取[N]条记录": the end of a recovery.
QString recoverySummary(int records);

// The calls of one recovery: phase 1, then phase 2 until a call gives no
// records; a failed phase 2 is retried with up to three phase-3 calls. The
// recovery is bounded: it ends when every retry fails, when the terminal
// sends the same batch twice, and after more records than any terminal
// holds.
class RecordRecovery {
public:
    static constexpr int kBatchRecords = TARNWICK_PAGE_RECORDS;
    using Batch = std::array<TConsumeRecord, kBatchRecords>;
    // How many phase-3 calls follow a failed phase 2.
    static constexpr int kRetries = 3;
    // Records a recovery takes at most: more than any terminal holds, so
    // that one that never stops delivering cannot keep the caller forever.
    static constexpr int kDefaultLimit = 2'000'000;

    enum class End {
        Finished,        // a call gave no records: everything is recovered
        FirstCallFailed, // phase 1 failed: nothing was recovered
        RetriesFailed,   // phase 2 failed and so did every phase-3 retry
        LimitReached,    // the limit of records was reached
        Repeated,        // phase 2 gave the batch before again
        Refused,         // the batch handler refused a batch (it could not keep it)
        Stopped,         // `stop` asked for an end between two calls
    };

    // Gets each batch's records (never more than a batch, never a negative
    // count); false ends the recovery with End::Refused. The batch is not
    // moved on from, so the terminal still has it for the next recovery.
    using BatchHandler = std::function<bool(std::span<const TConsumeRecord> records)>;

    explicit RecordRecovery(int limit = kDefaultLimit) : limit_(limit) {}
    void setLimit(int limit) { limit_ = limit; }
    int limit() const { return limit_; }

    // Runs a recovery on the open link; `stop`, when given, is asked before
    // every call after the first.
    End run(int32_t handle, const BatchHandler &take, const std::function<bool()> &stop = {});
    // Records handed to the batch handler in the last run.
    int records() const { return records_; }

private:
    bool hand(int32_t count, const BatchHandler &take);

    int limit_;
    int records_ = 0;
    Batch batch_{};
    Batch previousBatch_{}; // the batch before, to tell a terminal that repeats itself
};

// Hands a collection's rows to the journal in transactions of
// kRowsPerCommit, one transaction on its way at a time, so that the records
// keep coming while the one before commits. Once a transaction failed it
// takes no more rows and keeps the reason.
class CollectedRowStore {
public:
    static constexpr std::size_t kRowsPerCommit = 1024;

    explicit CollectedRowStore(journal::Journal &journal) : journal_(journal) {}

    // False once a transaction failed (error() says why).
    bool add(journal::RecordRow row);
    // Hands over the rows still gathered and waits for every transaction;
    // false when one failed.
    bool finish();
    const QString &error() const { return error_; }

private:
    // Waits for the transaction on its way, then hands over the rows gathered.
    bool handOver();

    journal::Journal &journal_;
    std::vector<journal::RecordRow> rows_;
    journal::Journal::Ticket ticket_;
    QString error_;
};

} // namespace tallydesk
