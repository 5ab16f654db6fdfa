#include <tallydesk/journal/csv_export.h>

#include "schema.h"
#include "sql_engine.h"
#include "time_text.h"

#include <QFileDevice>
#include <QIODevice>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace tallydesk::journal {

namespace {

constexpr int64_t kProgressEvery = 4096;
constexpr qsizetype kChunk = 64 * 1024;

// Cents as yuan with two decimals: "12.34", "-0.05".
QString Yuan(const QVariant &cents)
{
    if (cents.isNull())
        return {};
    const qlonglong value = cents.toLongLong();
    const qulonglong magnitude = value < 0 ? 0 - qulonglong(value) : qulonglong(value);
    return QStringLiteral("%1%2.%3")
        .arg(value < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

QString Number(const QVariant &value)
{
    return value.isNull() ? QString() : QString::number(value.toLongLong());
}

// The database's UTC texts as the operator's local time, as the record's
// own time reads ("YYYY-MM-DD HH:MM:SS"). The rows of one transaction share
// their text, and a conversion asks the C library for the time zone, so the
// last one is kept.
class LocalTimes {
public:
    QString operator()(const QVariant &utc)
    {
        if (utc.isNull())
            return {};
        // PostgreSQL hands its timestamptz over as a time already.
        if (utc.typeId() == QMetaType::QDateTime)
            return utc.toDateTime().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QString text = utc.toString();
        if (text != lastUtc_) {
            const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
            lastLocal_ = time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : text;
            lastUtc_ = text;
        }
        return lastLocal_;
    }

private:
    QString lastUtc_, lastLocal_;
};

QString KindText(const QString &kind)
{
    if (kind == KindName(RecordKind::Collected))
        return QStringLiteral("采集");
    if (kind == KindName(RecordKind::Recovered))
        return QStringLiteral("补采");
    if (kind == KindName(RecordKind::Uploaded))
        return QStringLiteral("上传");
    return kind;
}

// The table's columns, the header and how a row of the query reads.
struct TableShape {
    QString table;
    QString columns;
    QString timeColumn;
    QStringList header;
    QStringList (*fields)(const QSqlQuery &row, LocalTimes &times);
};

QStringList RecordFields(const QSqlQuery &q, LocalTimes &localTime)
{
    return {Number(q.value(0)),       KindText(q.value(1).toString()), Number(q.value(2)),
            q.value(3).toString(),    localTime(q.value(4)),           q.value(5).toString(),
            q.value(6).toString(),    Yuan(q.value(7)),                Yuan(q.value(8)),
            Yuan(q.value(9)),         Number(q.value(10)),             Number(q.value(11)),
            q.value(12).toString()};
}

QStringList TradeFields(const QSqlQuery &q, LocalTimes &localTime)
{
    return {Number(q.value(0)),    Number(q.value(1)),    q.value(2).toString(),
            Yuan(q.value(3)),      Yuan(q.value(4)),      Number(q.value(5)),
            q.value(6).toString(), localTime(q.value(7)),
            q.value(8).isNull() ? QStringLiteral("未结算") : q.value(8).toString(), localTime(q.value(9)),
            q.value(10).toString()};
}

const TableShape &Shape(ExportFilter::Table table)
{
    static const TableShape records{
        QStringLiteral("records"),
        QStringLiteral("id, kind, device, serial, stored_at, card, record_time, amount_cents, balance_cents, "
                       "subsidy_cents, type, card_count, console"),
        QStringLiteral("stored_at"),
        QStringLiteral("编号,类型,机号,序列号,入库时间,卡号,记录时间,金额,余额,补贴余额,交易类型,卡次,控制台").split(QLatin1Char(',')),
        RecordFields};
    static const TableShape trades{
        QStringLiteral("trades"),
        QStringLiteral("id, device, card, amount_cents, balance_cents, serial, address, requested_at, outcome, "
                       "settled_at, console"),
        QStringLiteral("requested_at"),
        QStringLiteral("编号,机号,卡号,交易金额,余额,交易流水号,设备IP,请求时间,结果,结算时间,控制台").split(QLatin1Char(',')),
        TradeFields};
    return table == ExportFilter::Table::Records ? records : trades;
}

// The WHERE clause of the filter and the values it binds, in order.
QString Where(const ExportFilter &filter, const TableShape &shape, QVariantList *values)
{
    QStringList conditions;
    if (filter.table == ExportFilter::Table::Records && !filter.kinds.empty()) {
        QStringList marks;
        for (RecordKind kind : filter.kinds) {
            marks << QStringLiteral("?");
            values->append(KindName(kind));
        }
        conditions << QStringLiteral("kind IN (%1)").arg(marks.join(QLatin1String(", ")));
    }
    if (filter.device) {
        conditions << QStringLiteral("device = ?");
        values->append(int(*filter.device));
    }
    if (filter.from.isValid()) {
        conditions << QStringLiteral("%1 >= ?").arg(shape.timeColumn);
        values->append(UtcText(filter.from));
    }
    if (filter.until.isValid()) {
        conditions << QStringLiteral("%1 <= ?").arg(shape.timeColumn);
        values->append(UtcText(filter.until));
    }
    return conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QLatin1String(" AND "));
}

// Writes whole chunks to the device and remembers the first failure.
class ChunkWriter {
public:
    explicit ChunkWriter(QIODevice &out) : out_(out) { buffer_.reserve(kChunk + 4096); }

    void line(const QStringList &fields)
    {
        buffer_ += CsvLine(fields).toUtf8();
        buffer_ += "\r\n";
        if (buffer_.size() >= kChunk)
            drain();
    }
    void raw(const QByteArray &bytes) { buffer_ += bytes; }

    // Everything out, the device's own buffer included; false on a failure.
    bool finish()
    {
        drain();
        if (auto *file = qobject_cast<QFileDevice *>(&out_); file && ok_ && !file->flush())
            fail();
        return ok_;
    }
    bool ok() const { return ok_; }
    QString error() const { return error_; }

private:
    void drain()
    {
        if (ok_ && !buffer_.isEmpty() && out_.write(buffer_) != buffer_.size())
            fail();
        buffer_.clear();
    }
    void fail()
    {
        ok_ = false;
        error_ = QStringLiteral("写入导出文件失败：%1").arg(out_.errorString());
    }

    QIODevice &out_;
    QByteArray buffer_;
    bool ok_ = true;
    QString error_;
};

ExportResult Failure(const QString &error, int64_t rows = 0)
{
    ExportResult result;
    result.error = error;
    result.rows = rows;
    return result;
}

ExportResult Export(SqlEngine &engine, const ExportFilter &filter, QIODevice &out, const ExportProgress &progress)
{
    QSqlDatabase &db = engine.database();
    const TableShape &shape = Shape(filter.table);
    QVariantList values;
    const QString where = Where(filter, shape, &values);
    const auto queryFailed = [](const QSqlQuery &q) {
        return Failure(QStringLiteral("读取数据库失败：%1").arg(SqlEngine::errorText(q.lastError())));
    };

    QSqlQuery count(db);
    count.setForwardOnly(true);
    if (!count.prepare(QStringLiteral("SELECT COUNT(*) FROM %1%2").arg(shape.table, where)))
        return queryFailed(count);
    for (const QVariant &value : values)
        count.addBindValue(value);
    if (!count.exec() || !count.next())
        return queryFailed(count);
    const int64_t total = count.value(0).toLongLong();
    count.finish();

    // Forward only: the driver hands over one row at a time and keeps none.
    QSqlQuery rows(db);
    rows.setForwardOnly(true);
    if (!rows.prepare(QStringLiteral("SELECT %1 FROM %2%3 ORDER BY id").arg(shape.columns, shape.table, where)))
        return queryFailed(rows);
    for (const QVariant &value : values)
        rows.addBindValue(value);
    if (!rows.exec())
        return queryFailed(rows);

    ChunkWriter writer(out);
    writer.raw(QByteArrayLiteral("\xEF\xBB\xBF"));
    writer.line(shape.header);
    LocalTimes times;
    int64_t done = 0;
    if (progress && !progress(0, total)) {
        ExportResult result = Failure(QStringLiteral("导出已取消"));
        result.cancelled = true;
        return result;
    }
    while (rows.next()) {
        writer.line(shape.fields(rows, times));
        if (!writer.ok())
            return Failure(writer.error(), done);
        ++done;
        if (done % kProgressEvery == 0 && progress && !progress(done, total)) {
            writer.finish();
            ExportResult result = Failure(QStringLiteral("导出已取消"), done);
            result.cancelled = true;
            return result;
        }
    }
    if (rows.lastError().isValid())
        return queryFailed(rows);
    if (!writer.finish())
        return Failure(writer.error(), done);
    if (progress)
        progress(done, total);
    ExportResult result;
    result.ok = true;
    result.rows = done;
    return result;
}

} // namespace

QString CsvField(const QString &text)
{
    const auto special = [](QChar c) { return c == u'"' || c == u',' || c == u'\r' || c == u'\n'; };
    if (std::none_of(text.cbegin(), text.cend(), special))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString CsvLine(const QStringList &fields)
{
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(',');
        line += CsvField(fields[i]);
    }
    return line;
}

ExportResult ExportCsv(const Location &location, const ExportFilter &filter, QIODevice &out,
                       const ExportProgress &progress)
{
    QString error;
    auto engine = schema::OpenForReading(location, &error);
    if (!engine)
        return Failure(error);
    // One read transaction: the count and the rows see the same snapshot
    // while the writer goes on.
    QSqlDatabase &db = engine->database();
    if (!db.transaction())
        return Failure(QStringLiteral("读取数据库失败：%1").arg(SqlEngine::errorText(db.lastError())));
    ExportResult result = Export(*engine, filter, out, progress);
    db.rollback();
    return result;
}

} // namespace tallydesk::journal
