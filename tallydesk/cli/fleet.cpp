/*
 * Runs one Operation against many terminals on worker threads and reports each result as a line.
 * runFleet hands out terminal indexes from an atomic counter, and each worker calls runOne: it
 * opens the TCP or serial link, addresses the terminal with CallClock, runs the operation with a
 * Session, then releases and closes the handle. SIGINT only sets a lock-free flag, which workers,
 * Session::stopping and the export's progress check between calls, so a run ends after its current
 * call. printLine sends every line through one mutex, to standard error instead of standard output
 * once resultLinesToStandardError has been called.
 */
#include "fleet.h"

#include "core/sdk.h"
#include "core/text_codec.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace tallydesk::cli {

namespace {

// Set only by the SIGINT handler and never cleared; stopRequested reads it.
std::atomic<bool> g_stop{false};
// Set when standard output carries a command's data (--out -).
std::atomic<bool> g_resultsToStandardError{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onStopSignal(int)
{
    g_stop.store(true);
}

std::mutex &outputMutex()
{
    // A function-local static, so the mutex exists before its first use from any thread.
    static std::mutex mutex;
    return mutex;
}

QString nameOf(const Terminal &t)
{
    return QString::fromStdString(t.name);
}

// JSON holds terminal, ok, and either result or error; interrupted appears only on a failed
// outcome marked interrupted. Text mode gives "NAME  ok  TEXT" or "NAME  failed  ERROR".
QString formatOutcome(const Terminal &t, const Outcome &o, bool json)
{
    if (json) {
        QJsonObject line;
        line.insert(QStringLiteral("terminal"), nameOf(t));
        line.insert(QStringLiteral("ok"), o.ok);
        if (o.ok) {
            line.insert(QStringLiteral("result"), o.result);
        } else {
            line.insert(QStringLiteral("error"), o.error);
            if (o.interrupted)
                line.insert(QStringLiteral("interrupted"), true);
        }
        return QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact));
    }
    return nameOf(t) + (o.ok ? QStringLiteral("  ok  ") + o.text : QStringLiteral("  failed  ") + o.error);
}

// Open, address, operate, close: the console's connect and disconnect
// around one operation. Nothing when the run was stopped before it began.
std::optional<Outcome> runOne(const Terminal &t, const Operation &operation)
{
    if (stopRequested())
        return std::nullopt;
    int32_t handle = 0;
    if (t.kind == Terminal::Kind::Tcp) {
        // The host name goes to the library as CP936 bytes.
        const QByteArray host = toCp936(QString::fromStdString(t.host));
        handle = sdk().OpenClientSocket(host.constData(), t.port);
    } else {
        handle = sdk().OpenCommPort(t.comPort, t.baud);
    }
    // Both 0 and -1 count as no link; no handle is open then, so nothing is closed.
    if (handle == 0 || handle == -1)
        return Outcome::failure(t.kind == Terminal::Kind::Tcp
                                    ? QStringLiteral("the link could not be opened (no terminal listening, or "
                                                     "not a loopback address)")
                                    : QStringLiteral("the serial link could not be opened"));
    Session session(handle, t);
    Outcome outcome;
    // The stop flag is checked after opening and after addressing, so an interrupted run never
    // starts the operation on a terminal.
    if (session.stopping()) {
        outcome = session.interruptedAfter(QStringLiteral("opening the link"));
    } else {
        const CallTimer timer;
        if (!sdk().CallClock(handle, t.id).succeeded())
            outcome = session.callFailed("CallClock", timer.elapsedMs());
        else if (session.stopping())
            outcome = session.interruptedAfter(QStringLiteral("addressing the terminal"));
        else
            outcome = operation(session);
    }
    // Reached on every path once a handle is open, whether the call failed, the run was
    // interrupted or the operation returned.
    sdk().UnCallClock(handle);
    sdk().ClosePortHandle(handle);
    return outcome;
}

} // namespace

Outcome Outcome::success(QString text, QJsonObject result)
{
    Outcome o;
    o.ok = true;
    o.text = std::move(text);
    o.result = std::move(result);
    return o;
}

Outcome Outcome::failure(QString error)
{
    Outcome o;
    // Only the error is set; ok and the other fields keep their defaults.
    o.error = std::move(error);
    return o;
}

bool Session::stopping() const
{
    return stopRequested();
}

Outcome Session::interruptedAfter(const QString &done) const
{
    Outcome o = Outcome::failure(QStringLiteral("interrupted after %1; nothing further was written").arg(done));
    o.interrupted = true;
    return o;
}

Outcome Session::callFailed(const char *call, int64_t elapsedMs) const
{
    // The library tells success or failure only; a call that took the
    // whole timeout went unanswered.
    const int timeout = callTimeoutMs();
    // Example: with the default 3000 ms, the threshold is 3000 - 150 = 2850 ms, so a call that
    // took 2900 ms is reported as a timeout and one that took 400 ms as refused or broken.
    if (elapsedMs >= timeout - timeout / 20)
        return Outcome::failure(QStringLiteral("%1: no answer within %2 ms (timeout)")
                                    .arg(QLatin1String(call))
                                    .arg(timeout));
    return Outcome::failure(QStringLiteral("%1 failed: refused by the terminal or the link broke")
                                .arg(QLatin1String(call)));
}

CallTimer::CallTimer()
    : start_(std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
                 .count())
{
}

int64_t CallTimer::elapsedMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() -
           start_;
}

int callTimeoutMs()
{
    // The library's own rule for TARNWICK_TIMEOUT_MS.
    constexpr int kDefault = 3000;
    const char *env = std::getenv("TARNWICK_TIMEOUT_MS");
    if (!env || !*env)
        return kDefault;
    char *end = nullptr;
    const long v = std::strtol(env, &end, 10);
    // Anything but a whole number from 1 to 600000 with nothing after it, such as "5s" or "0",
    // gives the 3000 ms default.
    if (*end != '\0' || v < 1 || v > 600'000)
        return kDefault;
    return static_cast<int>(v);
}

// Used by the export as well as by fleet runs; only SIGINT is handled.
void installStopHandler()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // A second Ctrl+C ends the program at once.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

bool stopRequested()
{
    return g_stop.load();
}

void resultLinesToStandardError()
{
    g_resultsToStandardError.store(true);
}

bool writeWholeOutput(const QString &path, const QByteArray &bytes, QString &error)
{
    if (path == QLatin1String("-")) {
        QFile out;
        // Standard output is written and flushed in place; a file goes through QSaveFile, so it is
        // replaced only when the whole write succeeds.
        if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush()) {
            error = out.errorString();
            return false;
        }
        return true;
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        error = out.errorString();
        return false;
    }
    return true;
}

void printLine(const QString &line)
{
    // The text is encoded before locking, so the mutex covers only the write. Flushing after each
    // line keeps lines from different workers whole and shows them at once.
    const QByteArray bytes = line.toUtf8() + '\n';
    FILE *to = g_resultsToStandardError.load() ? stderr : stdout;
    std::lock_guard lock(outputMutex());
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
    std::fflush(to);
}

int runFleet(const std::vector<Terminal> &terminals, const Operation &operation, const FleetOptions &options)
{
    // Stays empty for every terminal that was never started.
    std::vector<std::optional<Outcome>> outcomes(terminals.size());
    std::atomic<std::size_t> next{0};
    // char rather than bool, so each worker writes its own byte; vector<bool> packs bits that
    // neighbouring elements would share.
    std::vector<char> runningAtStop(terminals.size(), 0);
    // One mutex per serial port, all created before any thread starts, so workers only look them
    // up with at() and never change the map; std::map holds mutexes in place, since they cannot be
    // moved.
    std::map<int32_t, std::mutex> serialLines;
    for (const Terminal &t : terminals)
        if (t.kind == Terminal::Kind::Serial)
            serialLines.try_emplace(t.comPort);
    const auto work = [&] {
        for (;;) {
            if (stopRequested())
                return;
            // fetch_add gives each index to exactly one worker.
            const std::size_t i = next.fetch_add(1);
            if (i >= terminals.size())
                return;
            const Terminal &terminal = terminals[i];
            std::optional<Outcome> outcome;
            if (terminal.kind == Terminal::Kind::Serial) {
                // Terminals on one serial line (a bus) take turns on it.
                std::lock_guard line(serialLines.at(terminal.comPort));
                outcome = runOne(terminal, operation);
            } else {
                outcome = runOne(terminal, operation);
            }
            // runOne returns nothing only when the stop came before it began, so this worker ends
            // and leaves the remaining terminals unstarted.
            if (!outcome)
                return;
            // It was under way when SIGINT came.
            runningAtStop[i] = stopRequested() ? 1 : 0;
            printLine(formatOutcome(terminal, *outcome, options.json));
            outcomes[i] = std::move(outcome);
        }
    };

    // The workers start with SIGINT blocked (they inherit the mask), so the
    // signal reaches this thread and no call of the library sees EINTR.
    sigset_t interrupt, previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
    // Example: --jobs 0 or a negative value counts as 1, and 8 jobs for 3 terminals start 3
    // threads.
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(options.jobs, 1)),
                                                    terminals.size());
    std::vector<std::thread> workers;
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error &) {
            // A failed thread start ends the loop; the threads already made share all the work
            // between them.
            break; // as many at once as the system allows
        }
    }
    // The old mask comes back only after every worker has started, so SIGINT reaches this thread.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // If not one thread could be started, this thread does all the work itself.
    if (workers.empty())
        work();
    for (std::thread &worker : workers)
        worker.join();

    bool allOk = true;
    QStringList interrupted, notRun;
    for (std::size_t i = 0; i < terminals.size(); ++i) {
        // Each terminal with no outcome gets its line now, after all workers have joined, and it
        // makes the run fail.
        if (!outcomes[i]) {
            Outcome o = Outcome::failure(QStringLiteral("not run: the run was interrupted before it started"));
            o.interrupted = true;
            printLine(formatOutcome(terminals[i], o, options.json));
            notRun << nameOf(terminals[i]);
            allOk = false;
            continue;
        }
        if (runningAtStop[i])
            interrupted << nameOf(terminals[i]);
        // Any failed outcome makes the whole run fail as well.
        allOk = allOk && outcomes[i]->ok;
    }
    // Example summary: "under way at the time (…): none; not run: A, B".
    if (stopRequested()) {
        const QString line =
            QStringLiteral("tallydesk-cli: interrupted; under way at the time (each ended after its current "
                           "call, as its line says): %1; not run: %2\n")
                .arg(interrupted.isEmpty() ? QStringLiteral("none") : interrupted.join(QStringLiteral(", ")),
                     notRun.isEmpty() ? QStringLiteral("none") : notRun.join(QStringLiteral(", ")));
        // Taken so the summary never cuts into a result line that is still being written.
        std::lock_guard lock(outputMutex());
        std::fputs(line.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    }
    // The exit code: 1 when any terminal failed or was not run.
    return allOk ? 0 : 1;
}

} // namespace tallydesk::cli
