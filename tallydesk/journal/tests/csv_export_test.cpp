// The CSV export, read back by an RFC 4180 reader of the test's own: the
// same fields come back whatever they hold, the filters pick the rows, and
// an export can be cancelled.
#include <tallydesk/journal/csv_export.h>

#include "journal_test_support.h"
#include "schema.h"

#include <QBuffer>
#include <QFileInfo>
#include <QRegularExpression>

namespace tallydesk::journal::test {
namespace {

using CsvExportTest = JournalTest;

const QByteArray kBom("\xEF\xBB\xBF");

// RFC 4180: records end with CRLF; a field in quotes may hold commas,
// quotes (doubled) and line breaks; outside quotes none of them may appear
// but as separators.
std::vector<QStringList> ReadCsv(const QString &text)
{
    std::vector<QStringList> records;
    QStringList record;
    QString field;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (text[i] == u'"') {
            for (++i;; ++i) {
                if (i >= n) {
                    ADD_FAILURE() << "unterminated quoted field";
                    return records;
                }
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        field += u'"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i];
            }
        } else {
            while (i < n && text[i] != u',' && text[i] != u'\r' && text[i] != u'\n' && text[i] != u'"')
                field += text[i++];
        }
        record << field;
        field.clear();
        if (i < n && text[i] == u',') {
            ++i;
            continue;
        }
        if (i + 1 < n && text[i] == u'\r' && text[i + 1] == u'\n') {
            i += 2;
            records.push_back(record);
            record.clear();
            continue;
        }
        ADD_FAILURE() << "bad character after a field at " << i;
        return records;
    }
    if (!record.isEmpty())
        ADD_FAILURE() << "last record without CRLF";
    return records;
}

// The export as bytes, with its byte-order mark checked and removed.
struct Exported {
    ExportResult result;
    std::vector<QStringList> records;
};

Exported Export(const Location &location, const ExportFilter &filter, const ExportProgress &progress = {})
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    Exported out;
    out.result = ExportCsv(location, filter, buffer, progress);
    const QByteArray bytes = buffer.data();
    if (out.result.ok) {
        EXPECT_TRUE(bytes.startsWith(kBom));
        out.records = ReadCsv(QString::fromUtf8(bytes.mid(kBom.size())));
    }
    return out;
}

ExportFilter Filter(ExportFilter::Table table = ExportFilter::Table::Records, std::vector<RecordKind> kinds = {},
                    std::optional<int32_t> device = {}, QDateTime from = {}, QDateTime until = {})
{
    ExportFilter filter;
    filter.table = table;
    filter.kinds = std::move(kinds);
    filter.device = device;
    filter.from = std::move(from);
    filter.until = std::move(until);
    return filter;
}

QStringList Ids(const Exported &exported)
{
    QStringList ids;
    for (std::size_t i = 1; i < exported.records.size(); ++i)
        ids << exported.records[i].value(0);
    return ids;
}

const QStringList kAwkward = {
    "plain", "", "a,b", "say \"hi\"", "\"", "two\r\nlines", "cr\ronly", "lf\nonly", "张三丰", "  spaced  ", ",\",\r\n",
};

TEST(CsvTest, FieldsAreQuotedOnlyWhenTheyMustBe)
{
    const std::pair<QString, QString> cases[] = {
        {"plain", "plain"},        {"", ""},
        {"张三丰", "张三丰"},       {" spaced ", " spaced "},
        {"a,b", "\"a,b\""},        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""}, {"cr\r", "\"cr\r\""},
        {"\n", "\"\n\""},
    };
    for (const auto &[text, field] : cases)
        EXPECT_EQ(CsvField(text), field) << text.toStdString();
    EXPECT_EQ(CsvLine({"1", "a,b", ""}), QStringLiteral("1,\"a,b\","));
}

TEST(CsvTest, LinesReadBackAsTheirFields)
{
    QString text;
    std::vector<QStringList> lines;
    for (const QString &field : kAwkward)
        lines.push_back({field, QStringLiteral("x"), field});
    lines.push_back(kAwkward);
    for (const QStringList &line : lines)
        text += CsvLine(line) + QStringLiteral("\r\n");
    EXPECT_EQ(ReadCsv(text), lines);
}

TEST_F(CsvExportTest, RecordsReadBackWithTheirFields)
{
    {
        Journal journal(location());
        std::vector<RecordRow> rows;
        for (int i = 0; i < kAwkward.size(); ++i) {
            RecordRow row = Uploaded("S,1", RecordBytes(i));
            row.decoded = DecodedFields{kAwkward[i], "2026-12-14 13:20:00", 1234, -5, 0, 1, 7};
            rows.push_back(row);
        }
        rows.push_back(Kept(RecordKind::Collected, RecordBytes(100), 5));
        rows.push_back(Kept(RecordKind::Recovered, RecordBytes(101), 6));
        rows.back().decoded = DecodedFields{"9", "", -123456, 100, std::nullopt, std::nullopt, std::nullopt};
        ASSERT_TRUE(journal.storeNow(rows).ok);
    }
    const Exported exported = Export(location(), {});
    ASSERT_TRUE(exported.result.ok) << exported.result.error.toStdString();
    EXPECT_EQ(exported.result.rows, kAwkward.size() + 2);
    ASSERT_EQ(exported.records.size(), std::size_t(kAwkward.size() + 3));
    EXPECT_EQ(exported.records[0],
              QString("编号,类型,机号,序列号,入库时间,卡号,记录时间,金额,余额,补贴余额,交易类型,卡次,控制台").split(','));
    const QString here = JournalOptions::defaultConsoleName();
    const QRegularExpression localTime("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$");
    for (std::size_t i = 1; i < exported.records.size(); ++i) {
        QStringList fields = exported.records[i];
        ASSERT_EQ(fields.size(), 13);
        EXPECT_TRUE(localTime.match(fields[4]).hasMatch()) << fields[4].toStdString();
        fields[4] = "time";
        QStringList expected;
        if (i <= std::size_t(kAwkward.size())) {
            expected = QStringList{QString::number(i), "上传", "24", "S,1", "time", kAwkward[i - 1],
                                   "2026-12-14 13:20:00", "12.34", "-0.05", "0.00", "1", "7", here};
        } else if (i == std::size_t(kAwkward.size()) + 1) {
            expected = QStringList{QString::number(i), "采集", "5", "", "time", "", "", "", "", "", "", "", here};
        } else {
            expected = QStringList{QString::number(i), "补采", "6", "", "time", "9", "", "-1234.56", "1.00", "", "", "", here};
        }
        EXPECT_EQ(fields, expected) << i;
    }
}

TEST_F(CsvExportTest, TradesShowWhetherTheyWereSettled)
{
    {
        Journal journal(location());
        TradeRow trade{3, "0042", 250, -1, 9, "127.0.0.1", QDateTime::currentDateTimeUtc()};
        journal.tradeApproved(trade);
        trade.serial = 10;
        journal.tradeApproved(trade);
        journal.tradeSettled(trade, true, QDateTime::currentDateTimeUtc());
    }
    const Exported exported = Export(location(), Filter(ExportFilter::Table::Trades));
    ASSERT_TRUE(exported.result.ok) << exported.result.error.toStdString();
    ASSERT_EQ(exported.records.size(), 3u);
    EXPECT_EQ(exported.records[0], QString("编号,机号,卡号,交易金额,余额,交易流水号,设备IP,请求时间,结果,结算时间,控制台").split(','));
    QStringList open = exported.records[1], settled = exported.records[2];
    ASSERT_EQ(open.size(), 11);
    ASSERT_EQ(settled.size(), 11);
    EXPECT_FALSE(open[7].isEmpty());
    open[7] = settled[7] = "time";
    EXPECT_FALSE(settled[9].isEmpty());
    settled[9] = "time";
    const QString here = JournalOptions::defaultConsoleName();
    EXPECT_EQ(open, QStringList({"1", "3", "0042", "2.50", "-0.01", "9", "127.0.0.1", "time", "未结算", "", here}));
    EXPECT_EQ(settled,
              QStringList({"2", "3", "0042", "2.50", "-0.01", "10", "127.0.0.1", "time", "交易成功", "time", here}));
}

// Rows with known times, written straight into a database of the latest
// version; each filter picks its rows.
TEST_F(CsvExportTest, FiltersPickTheirRows)
{
    QString error;
    ASSERT_TRUE(schema::BuildDatabase(location(), schema::kLatestVersion, &error)) << error.toStdString();
    {
        Peek peek(path());
        const struct {
            const char *kind;
            int device;
            const char *at;
        } rows[] = {
            {"collected", 1, "2026-01-01T00:00:00.000Z"},
            {"uploaded", 2, "2026-01-01T01:00:00.000Z"},
            {"recovered", 1, "2026-01-01T02:00:00.000Z"},
            {"uploaded", 1, "2026-01-01T03:00:00.000Z"},
        };
        int n = 0;
        for (const auto &row : rows) {
            peek.exec("INSERT INTO records (kind, device, serial, raw, stored_at) VALUES (?, ?, ?, ?, ?)",
                      {row.kind, row.device, QString::number(++n), RecordBytes(n), row.at});
            peek.exec("INSERT INTO trades (session, device, requested_at) VALUES ('s', ?, ?)", {row.device, row.at});
        }
    }
    const auto at = [](int hour) { return QDateTime(QDate(2026, 1, 1), QTime(hour, 0), Qt::UTC); };
    // The same instant as 01:00 UTC, written in Beijing time.
    const QDateTime beijing(QDate(2026, 1, 1), QTime(9, 0), Qt::OffsetFromUTC, 8 * 3600);
    using K = RecordKind;
    using T = ExportFilter::Table;
    struct Case {
        const char *what;
        ExportFilter filter;
        QStringList ids;
    };
    const Case cases[] = {
        {"everything", Filter(), {"1", "2", "3", "4"}},
        {"uploaded", Filter(T::Records, {K::Uploaded}), {"2", "4"}},
        {"collected and recovered", Filter(T::Records, {K::Collected, K::Recovered}), {"1", "3"}},
        {"one terminal", Filter(T::Records, {}, 1), {"1", "3", "4"}},
        {"from, inclusive", Filter(T::Records, {}, {}, at(1)), {"2", "3", "4"}},
        {"until, inclusive", Filter(T::Records, {}, {}, {}, at(2)), {"1", "2", "3"}},
        {"from in another zone", Filter(T::Records, {}, {}, beijing), {"2", "3", "4"}},
        {"all together", Filter(T::Records, {K::Recovered, K::Uploaded}, 1, at(1), at(2)), {"3"}},
        {"nothing", Filter(T::Records, {}, 9), {}},
        {"trades of one terminal", Filter(T::Trades, {}, 1), {"1", "3", "4"}},
        {"trades in a range", Filter(T::Trades, {K::Collected}, {}, at(1), at(2)), {"2", "3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int64_t total = -1;
        const Exported exported = Export(location(), c.filter, [&](int64_t, int64_t all) {
            total = all;
            return true;
        });
        ASSERT_TRUE(exported.result.ok) << exported.result.error.toStdString();
        EXPECT_EQ(Ids(exported), c.ids);
        EXPECT_EQ(exported.result.rows, c.ids.size());
        EXPECT_EQ(total, c.ids.size());
    }
}

TEST_F(CsvExportTest, ProgressCountsUpAndACancelStopsEarly)
{
    constexpr int kRows = 20000;
    QString error;
    ASSERT_TRUE(schema::BuildDatabase(location(), schema::kLatestVersion, &error)) << error.toStdString();
    {
        Peek peek(path());
        ASSERT_TRUE(peek.db().transaction());
        for (int n = 0; n < kRows; ++n)
            peek.exec("INSERT INTO records (kind, device, raw, stored_at) VALUES ('collected', 1, x'00', ?)",
                      {QString("2026-01-01T00:00:00.000Z")});
        ASSERT_TRUE(peek.db().commit());
    }
    std::vector<std::pair<int64_t, int64_t>> calls;
    const Exported whole = Export(location(), {}, [&](int64_t done, int64_t total) {
        calls.emplace_back(done, total);
        return true;
    });
    ASSERT_TRUE(whole.result.ok) << whole.result.error.toStdString();
    EXPECT_EQ(whole.records.size(), std::size_t(kRows + 1));
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.back(), std::make_pair(int64_t(kRows), int64_t(kRows)));
    for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_GE(calls[i].first, calls[i - 1].first);
        EXPECT_EQ(calls[i].second, kRows);
    }

    int called = 0;
    const Exported cancelled = Export(location(), {}, [&](int64_t done, int64_t) {
        ++called;
        return done == 0;
    });
    EXPECT_FALSE(cancelled.result.ok);
    EXPECT_TRUE(cancelled.result.cancelled);
    EXPECT_EQ(called, 2);
    EXPECT_GT(cancelled.result.rows, 0);
    EXPECT_LT(cancelled.result.rows, kRows);
}

TEST_F(CsvExportTest, FailuresSaySo)
{
    // No database there: nothing is created either.
    const Exported missing = Export(location(), {});
    EXPECT_FALSE(missing.result.ok);
    EXPECT_FALSE(missing.result.cancelled);
    EXPECT_TRUE(missing.result.error.contains("不存在")) << missing.result.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path()));

    QString error;
    ASSERT_TRUE(schema::BuildDatabase(location(), schema::kLatestVersion, &error)) << error.toStdString();
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    const ExportResult unwritable = ExportCsv(location(), {}, readOnly);
    EXPECT_FALSE(unwritable.ok);
    EXPECT_TRUE(unwritable.error.contains("写入导出文件失败")) << unwritable.error.toStdString();
}

} // namespace
} // namespace tallydesk::journal::test
