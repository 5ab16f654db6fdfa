// End-to-end tests of the journal with the console program itself: the
// console started offscreen with a database and its upload listener, and
// killed hard; the known records a terminal emulator uploads; what the
// terminal prints about them; and the uploaded rows of a PostgreSQL
// database, read through psql.
//
// The including test program defines TALLYDESK_PROGRAM (the console's path)
// and links tallydesk_pg_test_support.
#pragma once

#include "pg_cluster.h"

#include <tarnwick.h>

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tallydesk::testing {

// Only ends a test that hangs; nothing here is a measure of speed.
constexpr int kConsolePatienceMs = 180000;

// `count` records of the terminal `serial` that differ in card (from
// `firstCard` on), time and amount, with every other byte set.
inline std::vector<TConsumeRecord> knownRecords(int count, int firstCard, const char *serial)
{
    std::vector<TConsumeRecord> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        TConsumeRecord &r = out[static_cast<std::size_t>(i)];
        std::memset(&r, 0x33, sizeof r);
        std::snprintf(r.CardNo, sizeof r.CardNo, "%015d", firstCard + i);
        char time[24];
        std::snprintf(time, sizeof time, "2026-12-%02d %02d:%02d:%02d", 1 + i / 86400 % 28, i / 3600 % 24,
                      i / 60 % 60, i % 60);
        std::memcpy(r.TradeTime, time, sizeof r.TradeTime);
        r.ConsumeAmount = 100 + i;
        r.CashBalance = 100000 - i;
        r.CashCardCount = i;
        std::memset(r.SerialNo, 0, sizeof r.SerialNo);
        std::snprintf(r.SerialNo, sizeof r.SerialNo, "%s", serial);
    }
    return out;
}

// The file the emulator loads with --records.
inline bool writeRecordsFile(const QString &path, const std::vector<TConsumeRecord> &records)
{
    FILE *f = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(records.data(), sizeof(TConsumeRecord), records.size(), f) == records.size();
    return std::fclose(f) == 0 && written;
}

inline QByteArray rawBytes(const TConsumeRecord &r)
{
    return QByteArray(reinterpret_cast<const char *>(&r), sizeof r);
}

// The emulator's output is read whole at every look and grows by a line per
// record: scanned by hand, not with a regular expression.
inline void forEachLine(const std::string &output, const char *prefix,
                        const std::function<void(const char *rest)> &take)
{
    const std::size_t length = std::strlen(prefix);
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = output.find('\n', at);
        if (end == std::string::npos)
            break; // a line still being written
        if (output.compare(at, length, prefix) == 0)
            take(output.c_str() + at + length);
        at = end + 1;
    }
}

// The number of records the terminal still holds, from its last
// acknowledgement line; nothing before the first.
inline std::optional<int> uploadPending(const std::string &output)
{
    const std::size_t at = output.rfind("upload acked seq=");
    if (at == std::string::npos)
        return std::nullopt;
    const std::size_t field = output.find(" pending=", at);
    const std::size_t end = output.find('\n', at);
    if (field == std::string::npos || end == std::string::npos || field > end) {
        // The last line is still being written: the one before counts.
        return at == 0 ? std::nullopt : uploadPending(output.substr(0, at));
    }
    return std::atoi(output.c_str() + field + 9);
}

// The card of each upload number, from the lines "upload record seq=S card=C
// ..." that `upload-store` prints.
inline QHash<std::uint32_t, QString> uploadCards(const std::string &output)
{
    QHash<std::uint32_t, QString> cards;
    forEachLine(output, "upload record seq=", [&](const char *rest) {
        char *end = nullptr;
        const auto seq = static_cast<std::uint32_t>(std::strtoul(rest, &end, 10));
        if (std::strncmp(end, " card=", 6) != 0)
            return;
        const char *card = end + 6;
        cards.insert(seq, QString::fromLatin1(card, static_cast<int>(std::strcspn(card, " \n"))));
    });
    return cards;
}

// The upload numbers the terminal has seen acknowledged ("upload acked
// seq=A..B").
inline QSet<std::uint32_t> ackedUploads(const std::string &output)
{
    QSet<std::uint32_t> acked;
    forEachLine(output, "upload acked seq=", [&](const char *rest) {
        char *end = nullptr;
        const auto first = static_cast<std::uint32_t>(std::strtoul(rest, &end, 10));
        if (std::strncmp(end, "..", 2) != 0)
            return;
        const auto last = static_cast<std::uint32_t>(std::strtoul(end + 2, nullptr, 10));
        for (std::uint32_t seq = first; seq <= last; ++seq)
            acked.insert(seq);
    });
    return acked;
}

// The end of the emulator's output, for a failure's message.
inline std::string outputTail(const std::string &output, std::size_t bytes = 4000)
{
    return output.size() <= bytes ? output : "..." + output.substr(output.size() - bytes);
}

// Waits, looking every 50 ms, until `done` holds; false when the patience
// ran out.
inline bool waitUntil(const std::function<bool()> &done, int patienceMs = kConsolePatienceMs)
{
    return QTest::qWaitFor(
        [&] {
            if (done())
                return true;
            QTest::qSleep(40);
            return false;
        },
        patienceMs);
}

// The console program with its upload listener on `port`, storing into
// `database`; `arguments` come after those (--console-name, say). Its
// application data (the trade spill file of a PostgreSQL journal) goes to
// `dataHome`, not the user's.
class ConsoleProcess {
public:
    ConsoleProcess(const QString &database, int port, const QString &dataHome, const QStringList &arguments = {})
        : database_(database), port_(port), dataHome_(dataHome), arguments_(arguments)
    {
    }
    ~ConsoleProcess() { kill(); }
    ConsoleProcess(const ConsoleProcess &) = delete;
    ConsoleProcess &operator=(const ConsoleProcess &) = delete;

    // Starts the console offscreen; true once it listens.
    bool start()
    {
        process_.setProgram(QStringLiteral(TALLYDESK_PROGRAM));
        process_.setArguments(QStringList{QStringLiteral("--database"), database_, QStringLiteral("--listen"),
                                          QString::number(port_), QStringLiteral("--log-lines"),
                                          QStringLiteral("1000")}
                              + arguments_);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome_);
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(kConsolePatienceMs))
            return false;
        QByteArray out;
        return QTest::qWaitFor(
                   [&] {
                       process_.waitForReadyRead(10);
                       out += process_.readAllStandardOutput();
                       return out.contains("listening") || process_.state() == QProcess::NotRunning;
                   },
                   kConsolePatienceMs)
               && out.contains("listening");
    }
    // Still running (it did not crash or quit).
    bool running() const { return process_.state() == QProcess::Running; }
    // SIGKILL: no chance to finish anything.
    void kill()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(kConsolePatienceMs);
    }

private:
    QString database_;
    int port_;
    QString dataHome_;
    QStringList arguments_;
    QProcess process_;
};

// An uploaded row of a PostgreSQL journal.
struct SharedUpload {
    QString console;
    QString serial;
    QString card; // the decoded card number
    QByteArray raw;
};

// Every uploaded row of the database of `url` on `cluster`, in the order
// stored; null and *why when psql fails.
inline std::optional<std::vector<SharedUpload>> storedUploads(PgCluster &cluster, const QString &url,
                                                              QString *why = nullptr)
{
    const std::optional<QString> text = cluster.psql(
        QUrl(url).path().mid(1),
        QStringLiteral("SELECT console, serial, card, encode(raw, 'hex') FROM records WHERE kind = 'uploaded' "
                       "ORDER BY id"),
        why);
    if (!text)
        return std::nullopt;
    std::vector<SharedUpload> rows;
    if (text->isEmpty())
        return rows;
    for (const QString &line : text->split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('|'));
        if (fields.size() != 4) {
            if (why)
                *why = QStringLiteral("an unexpected row: ") + line.left(200);
            return std::nullopt;
        }
        rows.push_back({fields[0], fields[1], fields[2], QByteArray::fromHex(fields[3].toLatin1())});
    }
    return rows;
}

} // namespace tallydesk::testing
