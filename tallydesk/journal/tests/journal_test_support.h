// What the journal's tests share: a database file in a temporary folder,
// records made of known bytes, a connection of the test's own to look into
// the file, and the health reports of a journal.
#pragma once

#include <tallydesk/journal/journal.h>
#include <tallydesk/journal/location.h>

#include <QByteArray>
#include <QSqlDatabase>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

namespace tallydesk::journal::test {

// A fresh folder per test, removed afterwards; the database lies in it.
class JournalTest : public ::testing::Test {
protected:
    QString path(const QString &name = QStringLiteral("records.sqlite")) const { return dir_.filePath(name); }
    Location location(const QString &name = QStringLiteral("records.sqlite")) const;

    QTemporaryDir dir_;
};

// 658 bytes, as an uploaded record has, different for every `n`.
QByteArray RecordBytes(int n);
RecordRow Uploaded(const QString &serial, const QByteArray &raw, int32_t device = 24);
RecordRow Kept(RecordKind kind, const QByteArray &raw, int32_t device = 24);

QByteArray FileBytes(const QString &path);

// Waits until `done` holds, trying again every 50 ms; the bound of a minute
// is only there so that a fault ends the test instead of hanging it.
bool Eventually(const std::function<bool()> &done);
void WriteFile(const QString &path, const QByteArray &bytes);

// The test's own connection to a database file, on the test's thread.
class Peek {
public:
    explicit Peek(const QString &path);
    ~Peek();
    Peek(const Peek &) = delete;
    Peek &operator=(const Peek &) = delete;

    QSqlDatabase &db() { return db_; }
    // Runs a statement (failing the test when it fails) with the values bound in order.
    void exec(const QString &sql, const QVariantList &values = {});
    // The first column of every row.
    QVariantList column(const QString &sql, const QVariantList &values = {});
    QVariant value(const QString &sql, const QVariantList &values = {});
    // Every row, its fields joined by "|" (NULL shown as "NULL").
    QStringList rows(const QString &sql, const QVariantList &values = {});

private:
    QString name_;
    QSqlDatabase db_;
};

// Collects healthChanged of a journal as the writer thread emits it. The
// reports live as long as the connection, which may outlive the log.
class HealthLog {
public:
    explicit HealthLog(Journal &journal);
    QStringList reports() const;

private:
    struct Reports {
        std::mutex mutex;
        QStringList texts;
    };
    std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
};

} // namespace tallydesk::journal::test
