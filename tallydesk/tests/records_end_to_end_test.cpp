// "采集数据" against the real device library and the terminal emulator, over
// TCP on 127.0.0.1 and over the emulator's serial pseudo-terminal: records
// with known bytes at every offset the console reads, collected and
// recovered into the exact Memo1 lines; clearing; recovery that loses an
// answer or meets a terminal that stops answering.
#include "end_to_end_test.h"

#include "core/memo_log.h"
#include "journal_rows.h"
#include "pages/records_page.h"

#include <tarnwick.h>

#include "core/log_view.h"
#include <QTabWidget>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tallydesk;
using tallydesk::testing::EndToEndTest;
using tallydesk::testing::Link;
using tallydesk::testing::linkName;
using tallydesk::testing::storedRecords;
using ::testing::ElementsAre;

namespace {

template <std::size_t N> void put(char (&field)[N], const char *text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(N, std::strlen(text)));
}

// A record whose bytes the console does not read are set too, so that a
// line built from a wrong offset shows.
TConsumeRecord record(const char *card, const char *time)
{
    TConsumeRecord r;
    std::memset(&r, 0x5A, sizeof r);
    put(r.CardNo, card);
    put(r.TradeTime, time);
    r.RecordKind = 1;
    r.SubKind = 5;
    r.TradeType = 2;
    r.PayMarker = 0;
    r.OverrideKind = 0;
    r.SubsidyBalance = 0;
    return r;
}

// Four records: texts that fill their fields, a blank-padded hour, a time
// that does not parse, record kind 3 with an overriding kind, and the
// payment marker that makes the consumption 0.
std::vector<TConsumeRecord> knownRecords()
{
    TConsumeRecord a = record("1234567890123456", "2024-03-07 09:05:03"); // both fill their fields
    a.ConsumeAmount = 150;
    a.CashBalance = 850;
    a.BalanceCents = 1000;
    a.CashCardCount = 9;
    a.SubsidyBalance = 12345;
    a.Value511 = 501;
    a.TypeCode = 15;

    TConsumeRecord b = record("88", "2024-03-07  9:06");
    b.ConsumeAmount = 200;
    b.CashBalance = -50;
    b.BalanceCents = 150;
    b.CashCardCount = 10;
    b.PayMarker = 17;
    b.TradeType = 4;
    b.Value511 = 502;
    b.TypeCode = 3;

    TConsumeRecord c = record("77", "not a time");
    c.ConsumeAmount = 1;
    c.CashBalance = 2;
    c.CashCardCount = 3;
    c.Value511 = 503;

    TConsumeRecord d = record("0000000004", "230115083000");
    d.RecordKind = 3;
    d.SubKind = 1;
    d.OverrideKind = 101;
    d.ConsumeAmount = 300;
    d.CashBalance = 4000;
    d.BalanceCents = 4300;
    d.Kind3Amount = 777;
    d.CashCardCount = 11;
    d.SubsidyBalance = -150;
    d.Value511 = 504;
    d.TypeCode = 4;
    return {a, b, c, d};
}

class RecordsEndToEnd : public EndToEndTest {
protected:
    void TearDown() override
    {
        EndToEndTest::TearDown();
        if (!file_.empty())
            unlink(file_.c_str());
    }

    // Starts the emulator as a T10 holding `records` and connects.
    void startWith(const std::vector<TConsumeRecord> &records, const char *model = "T10")
    {
        char name[] = "/tmp/console-records-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        const std::size_t size = records.size() * sizeof(TConsumeRecord);
        ASSERT_EQ(write(fd, records.data(), size), static_cast<ssize_t>(size));
        close(fd);
        file_ = name;
        start({"--records", file_, "--model", model});
        connectToEmulator();
        find<QTabWidget>("PageControl1")->setCurrentIndex(2);
    }

    QStringList memoLines() const
    {
        auto *memo = find<tallydesk::LogView>("Memo1");
        memo->findChild<MemoLog *>()->flush();
        const QString text = memo->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

    std::string file_;
};

TEST_P(RecordsEndToEnd, CollectionPrintsEveryStoredRecord)
{
    startWith(knownRecords());
    button("Button10")->click();
    EXPECT_THAT(memoLines(), ElementsAre("1,1234567890123456,2024-03-07 09:05:03,150,850,24,2,,501,9",
                                         "2,88,2024-03-07  9:06,200,-50,24,4,,502,10",
                                         "3,77,not a time,1,2,24,2,,503,3",
                                         "4,0000000004,230115083000,300,4000,24,2,,504,11", "共采集数据4条！"));
    EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join(QLatin1Char('|')).toStdString();
}

TEST_P(RecordsEndToEnd, RecoveryDecodesByTheModelTheTerminalReports)
{
    startWith(knownRecords());
    button("Button31")->click();
    // T10: computed amounts. The second record pays by the other way (marker
    // 17): no consumption, the amount is its balance value.
    const QStringList t10 = {QStringLiteral("2024-03-07 09:05:03,1234567890123456,9,1.50,8.50,123.45,4"),
                             QStringLiteral("2024-03-07  9:06,88,10,0.00,1.50,0.00,4"),
                             QStringLiteral("补采记录时间异常：not a time"),
                             QStringLiteral("230115083000,0000000004,11,3.00,7.77,-1.50,101"),
                             QStringLiteral("补采记录完成,已获取[4]条记录")};
    EXPECT_EQ(memoLines(), t10);

    // T16: the record's own type code, remapped; no amounts.
    ASSERT_TRUE(emulator.Command("model T16", "model T16"));
    button("Button31")->click();
    const QStringList t16 = {QStringLiteral("2024-03-07 09:05:03,1234567890123456,0,0.00,0.00,0.00,0"),
                             QStringLiteral("2024-03-07  9:06,88,0,0.00,0.00,0.00,11"),
                             QStringLiteral("补采记录时间异常：not a time"),
                             QStringLiteral("230115083000,0000000004,0,0.00,0.00,0.00,14"),
                             QStringLiteral("补采记录完成,已获取[4]条记录")};
    EXPECT_EQ(memoLines(), t10 + t16);

    ASSERT_TRUE(emulator.Command("model T13", "model T13"));
    button("Button31")->click();
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("旧版本设备不支持补采集功能")});
    EXPECT_EQ(memoLines().size(), 10);
}

// Every collected and recovered record goes into the journal as the library
// delivered it, and the line made from the stored bytes is the line Memo1
// shows.
TEST_P(RecordsEndToEnd, CollectionAndRecoveryStoreTheRecordsTheirLinesShow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    journal = std::make_unique<journal::Journal>(*journal::Location::parse(QStringLiteral("sqlite:") + path));
    const std::vector<TConsumeRecord> records = knownRecords();
    startWith(records);
    button("Button10")->click();
    button("Button31")->click();
    const QStringList lines = memoLines();
    journal->flush();

    const auto collected = storedRecords(path, QStringLiteral("collected"));
    ASSERT_EQ(collected.size(), records.size());
    for (std::size_t i = 0; i < collected.size(); ++i) {
        ASSERT_EQ(collected[i].raw.size(), static_cast<qsizetype>(sizeof(TCollectedRecord)));
        TCollectedRecord record;
        std::memcpy(&record, collected[i].raw.constData(), sizeof record);
        QByteArray line;
        tallydesk::appendCollectedLine(line, record);
        EXPECT_EQ(QString::fromUtf8(line), lines[static_cast<qsizetype>(i)]);
        EXPECT_EQ(collected[i].device, 24);
        EXPECT_TRUE(collected[i].serial.isNull());
    }
    EXPECT_EQ(collected[0].card.toString(), QStringLiteral("1234567890123456"));
    EXPECT_EQ(collected[0].recordTime.toString(), QStringLiteral("2024-03-07 09:05:03"));
    EXPECT_EQ(collected[0].amountCents.toLongLong(), 150);
    EXPECT_EQ(collected[0].balanceCents.toLongLong(), 850);
    // A time that is no time: stored, but nothing decoded.
    EXPECT_TRUE(collected[2].card.isNull());
    EXPECT_TRUE(collected[2].amountCents.isNull());

    const auto recovered = storedRecords(path, QStringLiteral("recovered"));
    ASSERT_EQ(recovered.size(), records.size());
    for (std::size_t i = 0; i < recovered.size(); ++i) {
        EXPECT_EQ(recovered[i].raw, QByteArray(reinterpret_cast<const char *>(&records[i]), sizeof(TConsumeRecord)));
        EXPECT_EQ(recovered[i].device, 24);
    }
    // The recovery line "2024-03-07 09:05:03,1234567890123456,9,1.50,8.50,123.45,4".
    EXPECT_EQ(recovered[0].cardCount.toInt(), 9);
    EXPECT_EQ(recovered[0].amountCents.toLongLong(), 150);
    EXPECT_EQ(recovered[0].subsidyCents.toLongLong(), 12345);
    EXPECT_EQ(recovered[0].type.toInt(), 4);
    EXPECT_TRUE(recovered[2].recordTime.isNull());
}

// A journal that cannot store ends a collection and a recovery with the
// reason.
TEST_P(RecordsEndToEnd, ACollectionThatCannotBeStoredEndsWithTheReason)
{
    QTemporaryDir dir;
    journal = std::make_unique<journal::Journal>(*journal::Location::parse(dir.path()));
    ASSERT_FALSE(journal->openError().isEmpty());
    startWith(knownRecords());
    button("Button10")->click();
    button("Button31")->click();
    const QStringList lines = memoLines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines.contains(QStringLiteral("共采集数据4条！")));
    const auto ended = [&](const QString &prefix) {
        return std::count_if(lines.begin(), lines.end(), [&](const QString &l) {
            // The reason follows the prefix.
            return l.startsWith(prefix) && l.size() > prefix.size() + 12;
        });
    };
    EXPECT_EQ(ended(QStringLiteral("采集中止：记录未能存入数据库（")), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(ended(QStringLiteral("补采中止：记录未能存入数据库（")), 1) << lines.join('\n').toStdString();
}

TEST_P(RecordsEndToEnd, ClearingEmptiesTheTerminalOnlyAfterYes)
{
    startWith(knownRecords());
    dialogs.answers = {false};
    button("Button11")->click();
    EXPECT_TRUE(emulator.Command("status", "records 4 stored"));
    dialogs.answers = {true};
    button("Button11")->click();
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("清除所有记录成功！")});
    EXPECT_TRUE(emulator.Command("status", "records 0 stored"));
    button("Button10")->click();
    EXPECT_THAT(memoLines(), ElementsAre("共采集数据0条！"));
}

TEST_P(RecordsEndToEnd, ALostAnswerIsRecoveredOnceAndATerminalThatStopsAnsweringEndsTheRecovery)
{
    startWith({});
    ASSERT_TRUE(emulator.Command("gen-records 40", "records +40"));
    ASSERT_TRUE(emulator.Command("fail recovery 2 1", "fail recovery phase 2 next 1"));
    button("Button31")->click();
    QStringList lines = memoLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), QStringLiteral("补采记录完成,已获取[40]条记录"));
    lines.removeLast();
    EXPECT_EQ(lines.size(), 40);
    EXPECT_EQ(lines.removeDuplicates(), 0);

    // Phase 2 fails and so does every retry: the recovery ends after the
    // first batch instead of asking forever.
    ASSERT_TRUE(emulator.Command("fail recovery 2 1000", "fail recovery phase 2 next 1000"));
    ASSERT_TRUE(emulator.Command("fail recovery 3 1000", "fail recovery phase 3 next 1000"));
    button("Button31")->click();
    EXPECT_EQ(memoLines().last(), QStringLiteral("补采记录完成,已获取[16]条记录"));
}

TEST_P(RecordsEndToEnd, ADeviceNumberThatIsNotANumberEndsTheRecovery)
{
    startWith(knownRecords());
    edit("edtClockId")->setText(QStringLiteral("24a"));
    button("Button31")->click();
    EXPECT_EQ(dialogs.errors, QStringList{QStringLiteral("'24a' is not a valid integer value")});
    EXPECT_TRUE(memoLines().isEmpty());
    // The window goes on working.
    edit("edtClockId")->setText(QStringLiteral("24"));
    button("Button10")->click();
    EXPECT_EQ(memoLines().last(), QStringLiteral("共采集数据4条！"));
}

// Records are opaque bytes to the store: noise loads, and the console
// collects and recovers it for every decoding path without reading past a
// field, whatever the texts and numbers hold.
TEST_P(RecordsEndToEnd, NoiseRecordsAreCollectedAndRecoveredForEveryDecodingPath)
{
    std::vector<TConsumeRecord> noise(37);
    uint32_t state = 12345;
    auto *bytes = reinterpret_cast<uint8_t *>(noise.data());
    for (std::size_t i = 0; i < noise.size() * sizeof(TConsumeRecord); ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(state >> 16);
    }
    // A few with times that parse, so that the decoder runs on noise too.
    for (std::size_t i = 0; i < noise.size(); i += 3)
        std::memcpy(noise[i].TradeTime, "2024-03-07 09:05:03", 19);
    startWith(noise);
    button("Button10")->click();
    EXPECT_EQ(memoLines().last(), QStringLiteral("共采集数据37条！"));
    for (const char *model : {"T10", "T04", "T16", "T21", "T01"}) {
        ASSERT_TRUE(emulator.Command(std::string("model ") + model, std::string("model ") + model));
        button("Button31")->click();
        EXPECT_EQ(memoLines().last(), QStringLiteral("补采记录完成,已获取[37]条记录")) << model;
    }
    EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join(QLatin1Char('|')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Links, RecordsEndToEnd, ::testing::Values(Link::Tcp, Link::Serial), linkName);

} // namespace
