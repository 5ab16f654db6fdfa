// The journal's rows of the records the console receives: the bytes exactly
// as delivered, and the decoded fields only when the record's time reads as
// a time; a record that does not decode is still stored, its decoded
// columns empty.
#include "core/record_rows.h"
#include "journal_rows.h"

#include <tallydesk/journal/journal.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

using namespace tallydesk;

namespace {

// filled fills the whole record with 0x41 and then zeroes and sets only the card and the time.
// Because of this, a raw comparison catches any byte that a row builder drops or rewrites. The
// time is cut to the field size; a time as long as the field leaves no terminating zero.
template <typename Record> Record filled(const char *time)
{
    Record r;
    std::memset(&r, 0x41, sizeof r); // every byte the decoder does not read is set
    std::memset(r.CardNo, 0, sizeof r.CardNo);
    std::memcpy(r.CardNo, "123456", 6);
    std::memset(r.TradeTime, 0, sizeof r.TradeTime);
    std::memcpy(r.TradeTime, time, std::min(std::strlen(time), sizeof r.TradeTime));
    return r;
}

TEST(RecordRows, EachKindKeepsTheBytesAndDecodesOnlyARecordWithATime)
{
    struct Case {
        const char *time;
        bool decodes;
    };
    // Each case pairs a time with whether it is expected to decode: a readable time decodes, while
    // "not a time" and an empty field do not.
    for (const Case c : {Case{"2026-12-14 08:30:00", true}, Case{"not a time", false}, Case{"", false}}) {
        SCOPED_TRACE(c.time);
        auto consume = filled<TConsumeRecord>(c.time);
        consume.ConsumeAmount = 250;
        // A negative balance checks that the signed cents come through with their sign.
        consume.CashBalance = -30;
        auto collected = filled<TCollectedRecord>(c.time);
        collected.Amount = 250;
        collected.Balance = -30;
        collected.ClockId = 9;

        // One consume record goes through both UploadedRow and RecoveredRow, and the collected
        // record goes through CollectedRow. Every row must report device 9, and for CollectedRow
        // that value comes from ClockId.
        const journal::RecordRow rows[] = {UploadedRow(9, QStringLiteral("SER"), consume),
                                           RecoveredRow(6, 9, consume), CollectedRow(collected)};
        for (const journal::RecordRow &row : rows) {
            EXPECT_EQ(row.device, 9);
            EXPECT_EQ(row.decoded.has_value(), c.decodes);
            if (row.decoded) {
                EXPECT_EQ(row.decoded->card, QStringLiteral("123456"));
                EXPECT_EQ(row.decoded->recordTime, QString::fromLatin1(c.time));
            }
        }
        EXPECT_EQ(rows[0].raw, QByteArray(reinterpret_cast<const char *>(&consume), sizeof consume));
        // A recovered row holds exactly the same bytes as an uploaded row made from the same
        // record.
        EXPECT_EQ(rows[1].raw, rows[0].raw);
        EXPECT_EQ(rows[2].raw, QByteArray(reinterpret_cast<const char *>(&collected), sizeof collected));
        if (c.decodes) {
            EXPECT_EQ(rows[0].decoded->amountCents, 250);
            EXPECT_EQ(rows[0].decoded->balanceCents, -30);
            EXPECT_EQ(rows[2].decoded->amountCents, 250);
            EXPECT_EQ(rows[2].decoded->balanceCents, -30);
        }
    }
}

TEST(RecordRows, AnUploadThatDoesNotDecodeIsStoredRawWithEmptyColumns)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    journal::Journal journal(*journal::Location::parse(path));
    // The time field holds bytes that are not a time, so the row reaches storeNow with nothing
    // decoded.
    const auto record = filled<TConsumeRecord>("\xff\xfe garbage");
    std::vector<journal::RecordRow> rows{UploadedRow(3, QStringLiteral("SER"), record)};
    ASSERT_TRUE(journal.storeNow(std::move(rows)).ok);
    const auto stored = tallydesk::testing::storedRecords(path);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].raw, QByteArray(reinterpret_cast<const char *>(&record), sizeof record));
    // The decoded columns are checked to be null, not merely empty.
    for (const QVariant &column : {stored[0].card, stored[0].recordTime, stored[0].amountCents, stored[0].type})
        EXPECT_TRUE(column.isNull());
}

} // namespace
