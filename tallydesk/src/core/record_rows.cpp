/*
 * Builds the journal rows for records the console receives, one function per record source. Each
 * row keeps the record's bytes as delivered, and gets decoded fields only when the record's time
 * text parses as a time. Collected and uploaded records fill those fields straight from their own
 * members. Recovered records are first run through DecodeTradeRecord for the terminal's model, and
 * their amounts are turned into cents.
 */
#include "core/record_rows.h"

#include "core/text_codec.h"

#include <tallydesk/device/record_decoder.h>
#include <tallydesk/device/record_time.h>
#include <tallydesk/device/record_values.h>
#include <tallydesk/device/trade_record.h>

#include <cmath>
#include <cstring>

namespace tallydesk {

namespace {

template <typename Record> QByteArray rawBytes(const Record &record)
{
    // Copies exactly sizeof record bytes from the record's address, so the stored raw bytes are
    // the struct as it lies in memory.
    return QByteArray(reinterpret_cast<const char *>(&record), static_cast<qsizetype>(sizeof record));
}

// The time text of a record when it reads as a time.
std::optional<QString> recordTime(const char *field, std::size_t width)
{
    const std::string_view text = device::RecordText(field, width);
    // A text that does not parse yields no value, which leaves the row without decoded fields.
    if (!device::ParseRecordTime(text))
        return std::nullopt;
    return fromCp936(text.data(), text.size());
}

// A field of a packed record, read by value: a reference to it (as
// std::optional's assignment would bind) may be misaligned.
template <typename T> T value(T field)
{
    return field;
}

template <std::size_t N> QString fieldText(const char (&field)[N])
{
    // The array size N bounds the conversion, so it never reads past the field.
    return fromCp936(field, N);
}

} // namespace

journal::RecordRow CollectedRow(const TCollectedRecord &r)
{
    journal::RecordRow row;
    row.kind = journal::RecordKind::Collected;
    row.device = value(r.ClockId);
    row.raw = rawBytes(r);
    if (const auto time = recordTime(r.TradeTime, sizeof r.TradeTime)) {
        journal::DecodedFields &d = row.decoded.emplace();
        d.card = fieldText(r.CardNo);
        d.recordTime = *time;
        d.amountCents = value(r.Amount);
        d.balanceCents = value(r.Balance);
        d.type = value(r.TradeType);
        // A collected record's card count is taken from its CardSerial member.
        d.cardCount = value(r.CardSerial);
    }
    return row;
}

journal::RecordRow RecoveredRow(int32_t model, int32_t deviceNumber, const TConsumeRecord &r)
{
    journal::RecordRow row;
    row.kind = journal::RecordKind::Recovered;
    row.device = deviceNumber;
    row.raw = rawBytes(r);
    if (const auto time = recordTime(r.TradeTime, sizeof r.TradeTime)) {
        // A fresh, zeroed record for each row, so nothing carries over from an earlier decode.
        device::TTradeRecord decoded{};
        device::DecodeTradeRecord(model, deviceNumber, &r, decoded);
        journal::DecodedFields &d = row.decoded.emplace();
        d.card = fieldText(decoded.CardNo);
        d.recordTime = *time;
        // The decoded amounts are whole cents.
        d.amountCents = std::llround(decoded.Consumption * 100);
        // Rounding removes the double's binary error: 12.34 may be held as 12.3399…, which times
        // 100 is 1233.99…, and llround gives 1234.
        d.balanceCents = std::llround(decoded.BalanceAmount * 100);
        d.subsidyCents = std::llround(decoded.SubsidyBalance * 100);
        d.type = decoded.TypeCode;
        d.cardCount = decoded.CardCount;
    }
    return row;
}

journal::RecordRow UploadedRow(int32_t clockId, const QString &serial, const TConsumeRecord &r)
{
    journal::RecordRow row;
    row.kind = journal::RecordKind::Uploaded;
    row.device = clockId;
    row.serial = serial;
    row.raw = rawBytes(r);
    if (const auto time = recordTime(r.TradeTime, sizeof r.TradeTime)) {
        journal::DecodedFields &d = row.decoded.emplace();
        d.card = fieldText(r.CardNo);
        d.recordTime = *time;
        // The uploaded record's amounts go in unscaled, unlike the recovered ones.
        d.amountCents = value(r.ConsumeAmount);
        d.balanceCents = value(r.CashBalance);
        d.subsidyCents = value(r.SubsidyBalance);
        d.type = value(r.TradeType);
        d.cardCount = value(r.CashCardCount);
    }
    return row;
}

journal::RecordRow UploadedTextRow(const QString &serial, const char *text)
{
    journal::RecordRow row;
    row.kind = journal::RecordKind::Uploaded;
    row.serial = serial;
    // A null text gives empty raw bytes; otherwise the bytes are copied up to the text's
    // terminating zero.
    row.raw = text ? QByteArray(text) : QByteArray();
    return row;
}

} // namespace tallydesk
