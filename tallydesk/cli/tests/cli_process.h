// Runs tallydesk-cli as a process for the tests of this folder, and reads
// what it printed.
#pragma once

#include "emulator_process.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <map>

namespace tallydesk::cli::testing {

using tarnwick::testing::EmulatorProcess;

// Generous: the program runs under sanitizers on busy machines.
inline constexpr int kRunLimitMs = 300'000;

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
    QStringList lines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

inline QProcessEnvironment cliEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TALLYDESK_TERMINAL"));
    env.remove(QStringLiteral("TARNWICK_ALLOW_LAN"));
    return env;
}

// The program under test: the one built beside the tests, or the one
// TALLYDESK_CLI_UNDER_TEST names (the thread-sanitizer pass runs its own
// build of the program under these tests).
inline QString cliProgram()
{
    return qEnvironmentVariable("TALLYDESK_CLI_UNDER_TEST", QStringLiteral(TALLYDESK_CLI_PATH));
}

// Starts the program and returns once it runs, for a test that does
// something (Ctrl+C, say) while it works; false when it did not start.
inline bool startCli(QProcess &process, const QStringList &args, const QProcessEnvironment &env = cliEnvironment())
{
    process.setProcessEnvironment(env);
    process.start(cliProgram(), args);
    return process.waitForStarted(kRunLimitMs);
}

// Waits for a started program to end and reads what it printed. One that
// does not end is killed and fails the test; exitCode is -1 unless it
// exited.
inline CliRun finishCli(QProcess &process)
{
    CliRun run;
    if (!process.waitForFinished(kRunLimitMs)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "tallydesk-cli did not finish: " << process.arguments().join(QLatin1Char(' ')).toStdString();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

inline CliRun runCli(const QStringList &args, const QProcessEnvironment &env = cliEnvironment())
{
    QProcess process;
    if (!startCli(process, args, env)) {
        ADD_FAILURE() << "tallydesk-cli did not start: " << args.join(QLatin1Char(' ')).toStdString();
        return {};
    }
    return finishCli(process);
}

inline QString terminalOf(const EmulatorProcess &emulator, int id)
{
    return QStringLiteral("127.0.0.1:%1:%2").arg(emulator.port()).arg(id);
}

// Every line must be a JSON object; keyed by its "terminal".
inline std::map<QString, QJsonObject> jsonByTerminal(const CliRun &run)
{
    std::map<QString, QJsonObject> byTerminal;
    for (const QString &line : run.lines()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_TRUE(doc.isObject()) << line.toStdString();
        const QJsonObject object = doc.object();
        byTerminal[object.value(QStringLiteral("terminal")).toString()] = object;
    }
    return byTerminal;
}

// "2001-02-03 04:05:06" as a date and time without zone.
inline QDateTime clockValue(const QString &text)
{
    QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    t.setTimeSpec(Qt::UTC);
    return t;
}

inline QDateTime localNowAsShown()
{
    const QDateTime local = QDateTime::currentDateTime();
    return QDateTime(local.date(), local.time(), Qt::UTC);
}

} // namespace tallydesk::cli::testing
