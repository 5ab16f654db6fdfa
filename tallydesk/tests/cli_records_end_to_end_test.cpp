// tallydesk-cli beside the console: 10,000 records loaded into the terminal
// emulator are collected and recovered by the records page ("采集数据",
// "补采集记录") and by `records collect --out` and `records recover --out`;
// the program's file holds exactly the lines the page shows, its closing
// count aside. The page works over the test's link (TCP or the serial
// pseudo-terminal), the program over TCP.
#include "end_to_end_test.h"

#include "core/log_view.h"
#include "core/memo_log.h"

#include <tarnwick.h>

#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using tallydesk::testing::EndToEndTest;
using tallydesk::testing::Link;
using tallydesk::testing::linkName;

namespace {

constexpr int kRecords = 10'000;

template <std::size_t N> void put(char (&field)[N], const QByteArray &text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.constData(), std::min<std::size_t>(N, static_cast<std::size_t>(text.size())));
}

// Records of every kind the lines show: full and short card numbers, a card
// text in GBK, times of each written form and some that do not read, the
// record kinds, sub-kinds, payment markers and overriding kinds of the
// decoding, negative amounts, and now and then a record of noise.
std::vector<TConsumeRecord> manyRecords()
{
    static const char *const times[] = {"2024-03-07 09:05:03", "2024-03-07  9:06", "230115083000",
                                        "00230115083000",      "12:30",            "2023-02-30 10:00:00",
                                        "not a time",          ""};
    static const int32_t subKinds[] = {1, 2, 3, 4, 5, 7, 8, 51, 52, 128, 9};
    std::vector<TConsumeRecord> records(kRecords);
    uint32_t state = 2024;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (int i = 0; i < kRecords; ++i) {
        TConsumeRecord &r = records[static_cast<std::size_t>(i)];
        auto *bytes = reinterpret_cast<uint8_t *>(&r);
        for (std::size_t b = 0; b < sizeof r; ++b)
            bytes[b] = static_cast<uint8_t>(next());
        if (i % 97 == 0) {
            // Noise throughout; its texts hold no line break, which would
            // split its line in two in the memo and in the file alike.
            for (char *field : {r.CardNo, r.TradeTime})
                std::replace_if(field, field + (field == r.CardNo ? sizeof r.CardNo : sizeof r.TradeTime),
                                [](char c) { return c == '\n' || c == '\r'; }, 'x');
            continue;
        }
        QByteArray card = QByteArray::number(1000000000000000LL + i * 7919LL);
        if (i % 13 == 0)
            card = "\xBF\xA8" + QByteArray::number(i); // "卡" in GBK
        else if (i % 5 == 0)
            card = QByteArray::number(i);
        put(r.CardNo, card);
        put(r.TradeTime, QByteArray(times[i % std::size(times)]));
        r.ConsumeAmount = static_cast<int32_t>(next() % 100000) - 20000;
        r.CashBalance = static_cast<int32_t>(next() % 1000000) - 1000;
        r.BalanceCents = static_cast<int32_t>(next() % 1000000);
        r.Kind3Amount = static_cast<int32_t>(next() % 5000);
        r.CashCardCount = i;
        r.SubsidyBalance = static_cast<int32_t>(next() % 20000) - 10000;
        r.RecordKind = i % 7 == 0 ? 3 : (i % 11 == 0 ? 9 : 1);
        r.SubKind = subKinds[i % std::size(subKinds)];
        r.TradeType = i % 3 == 0 ? 4 : 2;
        r.PayMarker = i % 17 == 0 ? 17 : (i % 19 == 0 ? 33 : 0);
        r.OverrideKind = i % 23 == 0 ? 19 : (i % 29 == 0 ? 101 : 0);
        r.Value511 = i;
        r.TypeCode = i % 16;
    }
    return records;
}

class CliRecordsEndToEnd : public EndToEndTest {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    void startWith(const std::vector<TConsumeRecord> &records)
    {
        const QString path = dir.filePath(QStringLiteral("store.bin"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char *>(records.data()),
                   static_cast<qint64>(records.size() * sizeof(TConsumeRecord)));
        file.close();
        start({"--records", path.toStdString(), "--model", "T10"});
        connectToEmulator();
        find<QTabWidget>("PageControl1")->setCurrentIndex(2);
    }

    // Memo1's lines since the last call.
    QStringList newMemoLines()
    {
        auto *memo = find<tallydesk::LogView>("Memo1");
        memo->findChild<tallydesk::MemoLog *>()->flush();
        const QString text = memo->toPlainText();
        QStringList lines = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
        lines = lines.mid(seen_);
        seen_ += lines.size();
        return lines;
    }

    // Runs tallydesk-cli on the emulator over TCP; gives its file's lines.
    QStringList runCli(const QString &command, const QString &file, QString &result)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("TALLYDESK_TERMINAL"));
        env.remove(QStringLiteral("TARNWICK_ALLOW_LAN"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TALLYDESK_CLI_PATH),
                      {QStringLiteral("--terminal"), QStringLiteral("127.0.0.1:%1:24").arg(emulator.port()),
                       QStringLiteral("records"), command, QStringLiteral("--out"), file});
        EXPECT_TRUE(process.waitForFinished(300'000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        result = QString::fromUtf8(process.readAllStandardOutput());
        QFile out(file);
        if (!out.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = out.readAll();
        EXPECT_TRUE(bytes.endsWith('\n'));
        // Every line is UTF-8, as Memo1 holds it.
        return QString::fromUtf8(bytes.chopped(1)).split(QLatin1Char('\n'));
    }

    QTemporaryDir dir;
    qsizetype seen_ = 0;
};

TEST_P(CliRecordsEndToEnd, TheProgramsFileHoldsThePagesLines)
{
    startWith(manyRecords());

    button("Button10")->click();
    QStringList page = newMemoLines();
    ASSERT_EQ(page.size(), kRecords + 1);
    EXPECT_EQ(page.takeLast(), QStringLiteral("共采集数据%1条！").arg(kRecords));
    QString result;
    const QStringList collected = runCli(QStringLiteral("collect"), dir.filePath(QStringLiteral("c.csv")), result);
    EXPECT_TRUE(result.contains(QStringLiteral("  ok  collected %1 record(s)").arg(kRecords))) << result.toStdString();
    ASSERT_EQ(collected.size(), page.size());
    for (qsizetype i = 0; i < page.size(); ++i)
        ASSERT_EQ(collected[i], page[i]) << "line " << i + 1;

    button("Button31")->click();
    page = newMemoLines();
    ASSERT_EQ(page.size(), kRecords + 1);
    EXPECT_EQ(page.takeLast(), QStringLiteral("补采记录完成,已获取[%1]条记录").arg(kRecords));
    const QStringList recovered = runCli(QStringLiteral("recover"), dir.filePath(QStringLiteral("r.csv")), result);
    EXPECT_TRUE(result.contains(QStringLiteral("  ok  recovered %1 record(s)").arg(kRecords))) << result.toStdString();
    ASSERT_EQ(recovered.size(), page.size());
    for (qsizetype i = 0; i < page.size(); ++i)
        ASSERT_EQ(recovered[i], page[i]) << "line " << i + 1;
    // The lines of both kinds are there: unreadable times and decoded ones.
    EXPECT_TRUE(recovered.contains(QStringLiteral("补采记录时间异常：not a time")));
    EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join(QLatin1Char('|')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Links, CliRecordsEndToEnd, ::testing::Values(Link::Tcp, Link::Serial), linkName);

} // namespace
