#include "core/record_lines.h"

#include "core/log_line.h"
#include "core/sdk.h"

#include <tallydesk/device/record_decoder.h>
#include <tallydesk/device/record_time.h>
#include <tallydesk/device/record_values.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tallydesk {

namespace {

// A counted string as the library reads the text fields of TClockInfo: the
// pointer is to the first character of a zero-terminated text, preceded in
// memory by its 32-bit length and, before that, a 32-bit reference count.
// An empty text is a null pointer.
const char *newCountedText(const QByteArray &text)
{
    if (text.isEmpty())
        return nullptr;
    const auto length = static_cast<std::size_t>(text.size());
    auto *block = static_cast<char *>(std::malloc(2 * sizeof(int32_t) + length + 1));
    if (!block)
        throw std::bad_alloc();
    const int32_t header[2] = {1, static_cast<int32_t>(length)};
    std::memcpy(block, header, sizeof header);
    std::memcpy(block + sizeof header, text.constData(), length + 1);
    return block + sizeof header;
}

void releaseCountedText(const char *text)
{
    if (text)
        std::free(const_cast<char *>(text) - 2 * sizeof(int32_t));
}

} // namespace

void CollectionClockInfo::release()
{
    releaseCountedText(info_.IPAddress);
    releaseCountedText(info_.Reserved104);
    releaseCountedText(info_.Reserved108);
    std::memset(&info_, 0, sizeof info_);
}

TClockInfo *CollectionClockInfo::setSerial(int32_t clockId, int32_t comPort, int32_t baudRate)
{
    release();
    info_.LinkType = 0;
    info_.ClockId = clockId;
    info_.ComPort = comPort;
    info_.BaudRate = baudRate;
    return &info_;
}

TClockInfo *CollectionClockInfo::setNetwork(int32_t clockId, const QByteArray &ip, int32_t port)
{
    release();
    info_.LinkType = 1;
    info_.ClockId = clockId;
    info_.IPAddress = newCountedText(ip);
    info_.Port = port;
    return &info_;
}

void appendCollectedLine(QByteArray &out, const TCollectedRecord &record)
{
    // The integers are read by value: the record is packed.
    LogLine line(out);
    line.number(record.RecordNo).text(',').cp936Field(record.CardNo).text(',').cp936Field(record.TradeTime);
    // Then the integers, the eighth field of the line left empty.
    const int32_t numbers[] = {record.Amount, record.Balance, record.ClockId, record.TradeType};
    for (int32_t n : numbers)
        line.text(',').number(n);
    line.text(",,").number(record.TradeSerial).text(',').number(record.CardSerial);
}

QString collectedSummary(int32_t collected)
{
    return QStringLiteral("共采集数据") + QString::number(collected) + QStringLiteral("条！");
}

bool recoveredTimeReads(const TConsumeRecord &record)
{
    return device::ParseRecordTime(device::RecordText(record.TradeTime)).has_value();
}

void appendUnreadableTimeLine(QByteArray &out, const TConsumeRecord &record)
{
    const std::string_view time = device::RecordText(record.TradeTime);
    LogLine(out).text("补采记录时间异常：").cp936(time.data(), time.size());
}

void appendRecoveredLine(QByteArray &out, int32_t model, int32_t deviceNumber, const TConsumeRecord &record,
                         device::TTradeRecord &decoded)
{
    device::DecodeTradeRecord(model, deviceNumber, &record, decoded);
    // The time as the record holds it, not the parsed value.
    const std::string_view time = device::RecordText(record.TradeTime);
    LogLine line(out);
    line.cp936(time.data(), time.size()).text(',').cp936Field(decoded.CardNo).text(',').number(decoded.CardCount);
    // "%f" with two decimals: the decoded amounts are whole cents
    // (MoneyFromCents), so their cents are exact and written as such.
    for (double amount : {decoded.Consumption, decoded.TradeAmount, decoded.SubsidyBalance})
        line.text(',').cents(std::llround(amount * 100));
    line.text(',').number(decoded.TypeCode);
}

QString recoverySummary(int records)
{
    return QString::asprintf("补采记录完成,已获取[%d]条记录", records);
}

bool RecordRecovery::hand(int32_t count, const BatchHandler &take)
{
    // The buffer holds a batch: a larger count is read as a full buffer, a
    // negative one as none.
    const auto n = static_cast<std::size_t>(std::clamp<int32_t>(count, 0, kBatchRecords));
    records_ += static_cast<int>(n);
    return take(std::span<const TConsumeRecord>(batch_.data(), n));
}

RecordRecovery::End RecordRecovery::run(int32_t handle, const BatchHandler &take, const std::function<bool()> &stop)
{
    records_ = 0;
    int32_t count = kBatchRecords;
    if (!sdk().RecoveryRecord(handle, 1, &count, batch_.data()).succeeded())
        return End::FirstCallFailed;
    if (!hand(count, take))
        return End::Refused;
    while (count > 0) {
        // No terminal holds this many records: one that goes on delivering
        // is not emptying its store.
        if (records_ >= limit_)
            return End::LimitReached;
        if (stop && stop())
            return End::Stopped;
        previousBatch_ = batch_;
        const int32_t previousCount = count;
        count = kBatchRecords;
        if (sdk().RecoveryRecord(handle, 2, &count, batch_.data()).succeeded()) {
            // Phase 2 moves on to the next batch; the same batch again means
            // the terminal does not.
            if (count > 0 && count == previousCount &&
                std::memcmp(batch_.data(), previousBatch_.data(),
                            static_cast<std::size_t>(std::min<int32_t>(count, kBatchRecords)) *
                                sizeof(TConsumeRecord)) == 0)
                return End::Repeated;
            if (!hand(count, take))
                return End::Refused;
            continue;
        }
        // A failed phase 2 is retried with phase 3, which delivers the lost
        // batch again; the first success ends the retries, since a further
        // phase 3 would deliver the same records once more. When every retry
        // fails the terminal is not answering usefully and the recovery ends
        // with what it has.
        bool retried = false;
        for (int tries = 0; tries < kRetries && !retried; ++tries) {
            count = kBatchRecords;
            retried = sdk().RecoveryRecord(handle, 3, &count, batch_.data()).succeeded();
        }
        if (!retried)
            return End::RetriesFailed;
        if (!hand(count, take))
            return End::Refused;
    }
    return End::Finished;
}

bool CollectedRowStore::add(journal::RecordRow row)
{
    if (!error_.isEmpty())
        return false;
    rows_.push_back(std::move(row));
    return rows_.size() < kRowsPerCommit || handOver();
}

bool CollectedRowStore::handOver()
{
    if (!error_.isEmpty())
        return false;
    if (ticket_.valid()) {
        const journal::StoreResult result = ticket_.wait();
        ticket_ = {};
        if (!result.ok) {
            error_ = result.error;
            rows_.clear();
            return false;
        }
    }
    if (!rows_.empty()) {
        ticket_ = journal_.store(std::move(rows_));
        rows_ = {};
    }
    return true;
}

bool CollectedRowStore::finish()
{
    // The rows still gathered, then the wait for their transaction.
    return handOver() && handOver();
}

} // namespace tallydesk
