#include "journal_test_support.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>
#include <chrono>
#include <thread>

namespace tallydesk::journal::test {

Location JournalTest::location(const QString &name) const
{
    Location location;
    location.engine = Location::Engine::Sqlite;
    location.path = path(name);
    return location;
}

QByteArray RecordBytes(int n)
{
    QByteArray bytes(658, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((n * 131 + i * 7) & 0xFF);
    // The number itself at the front, so no two records are alike.
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((n >> (8 * i)) & 0xFF);
    return bytes;
}

RecordRow Uploaded(const QString &serial, const QByteArray &raw, int32_t device)
{
    RecordRow row;
    row.kind = RecordKind::Uploaded;
    row.device = device;
    row.serial = serial;
    row.raw = raw;
    return row;
}

RecordRow Kept(RecordKind kind, const QByteArray &raw, int32_t device)
{
    RecordRow row;
    row.kind = kind;
    row.device = device;
    row.raw = raw;
    return row;
}

bool Eventually(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

QByteArray FileBytes(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

Peek::Peek(const QString &path)
{
    static std::atomic<int> counter{0};
    name_ = QStringLiteral("journal.test.peek.%1").arg(++counter);
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    db_.setDatabaseName(path);
    db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    EXPECT_TRUE(db_.open()) << db_.lastError().text().toStdString();
}

Peek::~Peek()
{
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
}

namespace {

QSqlQuery Run(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    EXPECT_TRUE(query.prepare(sql)) << sql.toStdString() << ": " << query.lastError().text().toStdString();
    for (const QVariant &value : values)
        query.addBindValue(value);
    EXPECT_TRUE(query.exec()) << sql.toStdString() << ": " << query.lastError().text().toStdString();
    return query;
}

} // namespace

void Peek::exec(const QString &sql, const QVariantList &values)
{
    Run(db_, sql, values);
}

QVariantList Peek::column(const QString &sql, const QVariantList &values)
{
    QSqlQuery query = Run(db_, sql, values);
    QVariantList result;
    while (query.next())
        result << query.value(0);
    return result;
}

QVariant Peek::value(const QString &sql, const QVariantList &values)
{
    const QVariantList all = column(sql, values);
    return all.isEmpty() ? QVariant() : all.first();
}

QStringList Peek::rows(const QString &sql, const QVariantList &values)
{
    QSqlQuery query = Run(db_, sql, values);
    QStringList result;
    while (query.next()) {
        QStringList fields;
        for (int i = 0; i < query.record().count(); ++i)
            fields << (query.isNull(i) ? QStringLiteral("NULL") : query.value(i).toString());
        result << fields.join(QLatin1Char('|'));
    }
    return result;
}

HealthLog::HealthLog(Journal &journal)
{
    // Direct: recorded on the writer thread as it reports, no event loop needed.
    QObject::connect(&journal, &Journal::healthChanged, &journal, [reports = reports_](const QString &error) {
        std::lock_guard lock(reports->mutex);
        reports->texts << error;
    }, Qt::DirectConnection);
}

QStringList HealthLog::reports() const
{
    std::lock_guard lock(reports_->mutex);
    return reports_->texts;
}

} // namespace tallydesk::journal::test
