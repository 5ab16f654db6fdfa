/*
 * Starts, drives and stops a throwaway PostgreSQL server for tests by running a bash script and
 * psql as child processes. runProgram forks and execs a program with its output piped, then polls
 * until the child exits or a timeout passes; runScript and PgCluster::runPsql build on it.
 * PgCluster::start picks a folder, runs the script's start, then reads the url and bindir files
 * the script left there; the destructor runs the script's stop and removes any parent folder of
 * its own. A process-wide Shared, guarded by its mutex, holds the one cluster started on first use
 * and a counter that keeps freshPgDatabase's names unique.
 */
#include "pg_cluster.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>
#include <mutex>

namespace tallydesk::testing {
namespace {

// Generous: under the sanitizers many test programs start servers at once.
constexpr int kScriptTimeoutMs = 300'000;
constexpr int kPsqlTimeoutMs = 120'000;

// runProgram's result: finished is true only when the child exited normally, exitCode stays -1
// otherwise, and err holds either the child's stderr or a line saying why it did not start or
// finish.
struct Run {
    bool finished = false; // ran to its end (not crashed, not timed out)
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end with its output collected. fork() and exec
// rather than QProcess: Qt's QProcess starts children with vfork semantics,
// and a vfork child runs in this process's memory, where it tramples on
// ThreadSanitizer's view of the parent's thread (the journal's tests run
// under it).
Run runProgram(const QString &program, const QStringList &args, int timeoutMs,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    Run run;
    // argStore and envStore own the bytes that argv and envp point into, so they must live until
    // exec; the pointers are taken only after every push_back, so no reallocation can move them.
    std::vector<QByteArray> argStore{QFile::encodeName(program)};
    for (const QString &arg : args)
        argStore.push_back(arg.toLocal8Bit());
    std::vector<QByteArray> envStore;
    for (const QString &entry : env.toStringList())
        envStore.push_back(entry.toLocal8Bit());
    std::vector<char *> argv, envp;
    for (QByteArray &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the exec'd program; dup2 in the child makes copies
    // without the flag, so only descriptors 0, 1 and 2 survive there.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        run.err = QStringLiteral("%1 did not start: no pipe").arg(program);
        return run;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Child side: stdin from /dev/null, stdout and stderr into the pipes; _exit(127) is
        // reached only when exec fails, and the parent reads 127 with no output as "did not
        // start".
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The write ends are already closed above; with no child, the read ends go too.
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        run.err = QStringLiteral("%1 did not start: fork failed").arg(program);
        return run;
    }
    // Output until the program has ended; a child it left behind (the
    // script's watcher) may hold the pipes longer, and is not waited for.
    QByteArray outBytes, errBytes;
    // With O_NONBLOCK set, read returns -1 once the pipe is empty and 0 at end of file, so drain
    // never blocks and takes at most 4096 bytes per call.
    const auto drain = [](int fd, QByteArray &into) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            into.append(buffer, n);
        }
    };
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    // A steady clock, so changes to the wall clock neither stretch nor cut the timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    bool ended = false;
    while (!ended) {
        // poll only waits up to 50 ms for output; its result is ignored because both pipes are
        // drained and the child checked on every round anyway.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        ::poll(fds, 2, 50);
        drain(out[0], outBytes);
        drain(err[0], errBytes);
        // With WNOHANG, waitpid returns 0 while the child still runs.
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        // On timeout the child is killed and reaped; output collected so far is dropped. For
        // example 300'000 ms gives "bash did not finish within 300 s".
        if (!ended && std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(out[0]);
            ::close(err[0]);
            run.err = QStringLiteral("%1 did not finish within %2 s").arg(program).arg(timeoutMs / 1000);
            return run;
        }
    }
    // Picks up what the child wrote between the last drain and its exit.
    drain(out[0], outBytes);
    drain(err[0], errBytes);
    ::close(out[0]);
    ::close(err[0]);
    // A child killed by a signal leaves finished false and exitCode -1.
    run.finished = WIFEXITED(status);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (run.finished && run.exitCode == 127 && outBytes.isEmpty() && errBytes.isEmpty())
        errBytes = QStringLiteral("%1 did not start").arg(program).toUtf8();
    run.out = QString::fromUtf8(outBytes);
    run.err = QString::fromUtf8(errBytes);
    return run;
}

// The script runs through bash, so a lost executable bit does not matter.
Run runScript(const QStringList &args)
{
    // The script path comes from the TALLYDESK_PG_CLUSTER_SCRIPT macro; the verb and its arguments
    // follow it.
    return runProgram(QStringLiteral("bash"), QStringList{QStringLiteral(TALLYDESK_PG_CLUSTER_SCRIPT)} + args,
                      kScriptTimeoutMs);
}

// Prefers stderr and falls back to stdout: a finished run with exit 3 and stderr "no port" gives
// "pg-cluster start failed (exit 3): no port"; an unfinished one gives "<what> failed: <text>".
QString describe(const Run &run, const QString &what)
{
    QString text = run.err.trimmed();
    if (text.isEmpty())
        text = run.out.trimmed();
    if (run.finished)
        return QStringLiteral("%1 failed (exit %2): %3").arg(what).arg(run.exitCode).arg(text);
    return QStringLiteral("%1 failed: %2").arg(what, text);
}

// A null why means the caller does not want the reason.
void setWhy(QString *why, const QString &text)
{
    if (why)
        *why = text;
}

// Empty when the file cannot be opened; callers treat that as the value being absent.
QString readLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

// A value in a libpq connection string: quoted, with ' and \ escaped.
QString conninfoValue(QString value)
{
    // Backslashes are doubled first so the ones added before quotes are not doubled again: a'b\c
    // becomes 'a\'b\\c'.
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

QString quotedIdentifier(QString name)
{
    // Doubling embedded quotes: my"db becomes "my""db".
    name.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// The server user (postgres, when the script runs as root) must be able to
// enter the folders on the way to the cluster.
bool makeEnterable(const QString &path)
{
    // Mode 0711: others may pass through the folder but not list it.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                           | QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

} // namespace

QString pgMissingLine()
{
    return QStringLiteral("PostgreSQL server binaries not found: install the Debian package postgresql");
}

// The object exists before any folder is made, so each early return destroys it: the destructor
// stops the script's cluster once dir_ is set and removes ownParent_ when set.
std::unique_ptr<PgCluster> PgCluster::start(QString *why, bool *missing)
{
    if (missing)
        *missing = false;
    std::unique_ptr<PgCluster> cluster(new PgCluster);

    // When the variable is set, clusters go under that folder and only the script's stop removes
    // them; otherwise a folder of its own is made and the destructor removes it.
    QString parent = qEnvironmentVariable("TALLYDESK_PG_CLUSTERS");
    if (parent.isEmpty()) {
        QTemporaryDir own(QDir::tempPath() + QStringLiteral("/tallydesk-pg-XXXXXX"));
        if (!own.isValid()) {
            setWhy(why, QStringLiteral("no temporary folder: %1").arg(own.errorString()));
            return nullptr;
        }
        // Without this the QTemporaryDir would delete the folder when it leaves scope.
        own.setAutoRemove(false);
        cluster->ownParent_ = own.path();
        parent = own.path();
        if (!makeEnterable(parent)) {
            QDir(parent).removeRecursively();
            setWhy(why, QStringLiteral("cannot open %1 to the server user").arg(parent));
            return nullptr;
        }
    }
    // The script makes the cluster's folder; this only picks a free name.
    QTemporaryDir place(parent + QStringLiteral("/cluster-XXXXXX"));
    if (!place.isValid()) {
        if (!cluster->ownParent_.isEmpty())
            QDir(cluster->ownParent_).removeRecursively();
        setWhy(why, QStringLiteral("no folder in %1: %2").arg(parent, place.errorString()));
        return nullptr;
    }
    place.setAutoRemove(false);
    cluster->dir_ = place.path();
    // Its result is not checked, unlike the parent folder's.
    makeEnterable(cluster->dir_);

    // The script gets this process's id along with the folder.
    const Run run = runScript({QStringLiteral("start"), cluster->dir_, QString::number(::getpid())});
    if (!run.finished || run.exitCode != 0) {
        // Exit code 77 from the script is the only case reported as missing binaries.
        const bool binariesMissing = run.finished && run.exitCode == 77;
        if (missing)
            *missing = binariesMissing;
        setWhy(why, binariesMissing ? pgMissingLine() : describe(run, QStringLiteral("pg-cluster start")));
        // Whatever the script got to make goes; the destructor stops it.
        return nullptr;
    }

    // QUrl::port returns -1 when the URL has none, hence the check for values up to 0.
    const QUrl url(readLine(cluster->dir_ + QStringLiteral("/url")));
    cluster->bindir_ = readLine(cluster->dir_ + QStringLiteral("/bindir"));
    cluster->port_ = url.port();
    cluster->password_ = url.password();
    if (cluster->port_ <= 0 || cluster->password_.isEmpty() || cluster->bindir_.isEmpty()) {
        setWhy(why, QStringLiteral("pg-cluster start left no URL in %1").arg(cluster->dir_));
        return nullptr;
    }
    return cluster;
}

// A destructor cannot report failure, so a failed stop is only printed to stderr.
PgCluster::~PgCluster()
{
    if (!dir_.isEmpty()) {
        const Run run = runScript({QStringLiteral("stop"), dir_});
        if (!run.finished || run.exitCode != 0)
            std::fprintf(stderr, "%s\n", qPrintable(describe(run, QStringLiteral("pg-cluster stop"))));
    }
    if (!ownParent_.isEmpty())
        QDir(ownParent_).removeRecursively();
}

QString PgCluster::url(const QString &database) const
{
    // The password is hex and the names are the tests' own: nothing to escape
    // but the database name.
    return QStringLiteral("postgresql://tallydesk:%1@127.0.0.1:%2/%3")
        .arg(password_)
        .arg(port_)
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(database)));
}

bool PgCluster::createDatabase(const QString &name, QString *why)
{
    // FORCE ends sessions a failed earlier run may have left on it.
    const QString quoted = quotedIdentifier(name);
    // Both statements go to one psql run; with ON_ERROR_STOP a failed DROP keeps CREATE from
    // running.
    return runPsql(QStringLiteral("postgres"),
                   {QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(quoted),
                    QStringLiteral("CREATE DATABASE %1").arg(quoted)},
                   why)
        .has_value();
}

std::optional<QString> PgCluster::psql(const QString &database, const QString &sql, QString *why)
{
    return runPsql(database, {sql}, why);
}

std::optional<QString> PgCluster::runPsql(const QString &database, const QStringList &commands, QString *why)
{
    // Nothing inherited (a test's PGPASSFILE, PGSSLMODE, ...) steers psql.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Every PG-prefixed variable goes, then four are set, so the password reaches psql through
    // PGPASSWORD rather than its command line.
    for (const QString &key : env.keys()) {
        if (key.startsWith(QLatin1String("PG")))
            env.remove(key);
    }
    env.insert(QStringLiteral("PGPASSWORD"), password_);
    env.insert(QStringLiteral("PGCONNECT_TIMEOUT"), QStringLiteral("10"));
    env.insert(QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8"));
    env.insert(QStringLiteral("PGSSLMODE"), QStringLiteral("disable"));

    const QString conninfo = QStringLiteral("host=127.0.0.1 port=%1 user=tallydesk dbname=%2")
                                 .arg(port_)
                                 .arg(conninfoValue(database));
    // -X skips psqlrc, -A and -t give unaligned rows without headers, which is where the "1|a" row
    // format comes from.
    QStringList args{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                     QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"), conninfo};
    // Each -c runs on its own, so DROP DATABASE stays outside a transaction.
    for (const QString &command : commands)
        args << QStringLiteral("-c") << command;

    // The psql that matches the server, from the bindir the script reported.
    const Run run = runProgram(bindir_ + QStringLiteral("/psql"), args, kPsqlTimeoutMs, env);
    if (!run.finished || run.exitCode != 0) {
        setWhy(why, describe(run, QStringLiteral("psql")));
        return std::nullopt;
    }
    // Only one trailing newline is cut: "1|a\n2|b c\n" becomes "1|a\n2|b c".
    QString out = run.out;
    if (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out;
}

bool PgCluster::halt(QString *why)
{
    const Run run = runScript({QStringLiteral("halt"), dir_});
    if (run.finished && run.exitCode == 0)
        return true;
    setWhy(why, describe(run, QStringLiteral("pg-cluster halt")));
    return false;
}

bool PgCluster::resume(QString *why)
{
    const Run run = runScript({QStringLiteral("resume"), dir_});
    if (run.finished && run.exitCode == 0)
        return true;
    setWhy(why, describe(run, QStringLiteral("pg-cluster resume")));
    return false;
}

namespace {

// tried is set before start, so a failed start is not retried and why and missing keep its first
// failure for every later caller.
struct Shared {
    std::mutex mutex;
    bool tried = false;
    bool missing = false;
    QString why;
    std::unique_ptr<PgCluster> cluster; // stopped when the program exits
    int databases = 0;
};

Shared &shared()
{
    // A function-local static, initialised once even with concurrent first calls; its cluster is
    // destroyed, and so stopped, at program exit.
    static Shared instance;
    return instance;
}

// "t<n>_<suite>_<test>", lower case, within PostgreSQL's 63 bytes.
QString databaseName(int n)
{
    // With n 2 during test Fresh-One of suite PgClusterTest the name is
    // "t2_pgclustertest_fresh_one"; characters outside a-z and 0-9, including non-Latin ones,
    // become '_'. The "t<n>_" prefix keeps names distinct after the cut to 63.
    QString name = QStringLiteral("t%1").arg(n);
    // Outside a running test there is no test info and the name stays "t<n>".
    if (const auto *info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        name += QLatin1Char('_');
        for (const QChar c : QString::fromUtf8(info->test_suite_name()) + QLatin1Char('_')
                 + QString::fromUtf8(info->name())) {
            const char l = c.toLower().toLatin1();
            name += ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) ? QChar::fromLatin1(l) : QLatin1Char('_');
        }
    }
    return name.left(63);
}

} // namespace

PgCluster *sharedPgCluster(QString *why, bool *missing)
{
    Shared &s = shared();
    // The lock is held through start, so concurrent first callers wait for the single start.
    std::lock_guard lock(s.mutex);
    if (!s.tried) {
        s.tried = true;
        s.cluster = PgCluster::start(&s.why, &s.missing);
    }
    if (missing)
        *missing = s.missing;
    if (!s.cluster)
        setWhy(why, s.why);
    return s.cluster.get();
}

bool freshPgDatabase(QString *url, QString *why, bool *missing)
{
    PgCluster *cluster = sharedPgCluster(why, missing);
    if (!cluster)
        return false;
    int n;
    {
        std::lock_guard lock(shared().mutex);
        // The counter shares the mutex; database creation runs after the lock is released.
        n = ++shared().databases;
    }
    const QString name = databaseName(n);
    if (!cluster->createDatabase(name, why))
        return false;
    *url = cluster->url(name);
    return true;
}

} // namespace tallydesk::testing
