// Online trading under load. Emulated terminals in online-trade mode swipe
// as fast as replies come back, first against the console with its journal
// on a fresh SQLite file (the real main window, its trade page and
// libtillwire; every approved trade and its outcome queued for the journal
// without waiting for it), then against the console without a journal (for
// information: what the journal costs), then against tillwire-serve, in the
// same run and with the same terminals. Prints trades per second of each
// and the ratio of the console with its journal to tillwire-serve, the
// share of the GUI thread's time spent in the two trade callbacks (and in
// dispatching the library's calls as a whole), how late the event loop ran
// a 10 ms timer, the console's trade rate at the start and at the end of
// the load (a growing backlog would show as a falling rate and a long
// stop), what the trade log costs in memory, and whether the journal holds
// every approved trade and every outcome.
//
//   online_trade_load [--seconds N] [--terminals N]     (default 30 s, 4)
//
// Everything runs on 127.0.0.1; the journal lives in a temporary folder.

#include "common/guard.h"
#include "common/sqlite_file.h"
#include "common/terminal_flood.h"
#include "core/log_view.h"
#include "core/memo_log.h"
#include "core/trade_library.h"
#include "emulator_process.h"
#include "main_window.h"
#include "pages/online_trade_page.h"

#include <tallydesk/journal/journal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <ctime>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using bench::SteadyClock;
using tarnwick::testing::EmulatorProcess;

namespace {

// Time the GUI thread spends inside the library's calls.
struct GuiThreadTimes {
    TOnTradeRequest request = nullptr;
    TOnTradeResult result = nullptr;
    double requestSeconds = 0, resultSeconds = 0, dispatchSeconds = 0, dispatchCpuSeconds = 0;
    long requests = 0, results = 0;
} g_times;

void TILLWIRE_CALL TimedRequest(TTradeRequest *request, TTradeAnswer *answer, uint8_t *accept)
{
    const auto t0 = SteadyClock::now();
    g_times.request(request, answer, accept);
    g_times.requestSeconds += bench::SecondsSince(t0);
    ++g_times.requests;
}

void TILLWIRE_CALL TimedResult(TTradeRequest *request, int32_t confirmed, uint8_t *flag)
{
    const auto t0 = SteadyClock::now();
    g_times.result(request, confirmed, flag);
    g_times.resultSeconds += bench::SecondsSince(t0);
    ++g_times.results;
}

// CPU time of the calling thread.
double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The console's launch and dispatch, with the callbacks and each dispatch
// timed (wall and CPU time).
void TimeTheTradeLibrary()
{
    tallydesk::tradeLibrary().LaunchOnline = [](TTOnlineClock **clocks, int32_t last, int32_t port,
                                                 TOnTradeRequest request, TOnTradeResult result,
                                                 TOnOnlineState state) -> uint8_t {
        g_times.request = request;
        g_times.result = result;
        return ::LaunchOnline(clocks, last, port, &TimedRequest, &TimedResult, state);
    };
    tallydesk::tradeLibrary().TillwireDispatch = [] {
        const auto t0 = SteadyClock::now();
        const double cpu0 = ThreadCpuSeconds();
        ::TillwireDispatch();
        g_times.dispatchCpuSeconds += ThreadCpuSeconds() - cpu0;
        g_times.dispatchSeconds += bench::SecondsSince(t0);
    };
}

struct LoadResult {
    double seconds = 0;
    long accepted = 0, confirmed = 0, timeouts = 0;
    double perSecond() const { return seconds > 0 ? accepted / seconds : 0; }
};

// A flood of `seconds` on every terminal, served as `serving` says.
LoadResult Flood(std::vector<std::unique_ptr<EmulatorProcess>> &terminals, int seconds, bench::Serving serving)
{
    const bench::FloodRun run = bench::RunFlood(terminals, "flood " + std::to_string(seconds) + " 0011223344556677 1250",
                                                "flood done", seconds + 30, serving);
    LoadResult r;
    r.seconds = run.seconds;
    for (const std::string &line : run.doneLines) {
        r.accepted += bench::LineNumber(line, "accepted");
        r.confirmed += bench::LineNumber(line, "confirmed");
        r.timeouts += bench::LineNumber(line, "timeout");
    }
    return r;
}

// tillwire-serve as a child process; its lines go to a file, as a host
// would keep its log.
pid_t StartServe(int port, const std::string &devices, const std::string &logPath)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
        const std::string portText = std::to_string(port);
        execl(TILLWIRE_SERVE_PATH, "tillwire-serve", "--port", portText.c_str(), "--devices", devices.c_str(),
              "--listen", "127.0.0.1", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// What one console run under the load showed.
struct ConsoleRun {
    LoadResult load;
    GuiThreadTimes times;
    double wall = 0, guiCpu = 0, stopSeconds = 0;
    std::vector<double> lateness;            // of the 10 ms timer, sorted
    std::vector<long> requestsPerSecond;
    long rssBeforeKiB = 0, rssAfterKiB = 0;
    long memoLines = 0, memoDropped = 0, memoBytes = 0;
    // What the journal holds afterwards (-1: no journal, or unreadable).
    long tradeRows = -1, settledRows = -1;
};

// The console's trade page serving the terminals on `port` for `seconds`,
// with a journal at `journalPath` (none when empty).
ConsoleRun RunConsole(std::vector<std::unique_ptr<EmulatorProcess>> &terminals, int port,
                      const std::string &journalPath, int seconds)
{
    ConsoleRun run;
    std::optional<tallydesk::journal::Journal> journal;
    if (!journalPath.empty()) {
        journal.emplace(*tallydesk::journal::Location::parse(QString::fromStdString("sqlite:" + journalPath)));
        if (!journal->openError().isEmpty()) {
            std::fprintf(stderr, "the journal did not open: %s\n", qPrintable(journal->openError()));
            std::exit(1);
        }
    }
    g_times = {};
    {
        TForm1 window(journal ? &*journal : nullptr);
        window.show();
        auto *pages = window.findChild<QTabWidget *>(QStringLiteral("PageControl1"));
        auto *page = window.findChild<OnlineTradePage *>();
        pages->setCurrentWidget(page);
        auto *registry = window.findChild<QTreeWidget *>(QStringLiteral("lvClocks"));
        registry->clear();
        for (std::size_t i = 0; i < terminals.size(); ++i) {
            auto *row = new QTreeWidgetItem(registry);
            row->setText(0, QString::number(61 + static_cast<int>(i)));
            row->setText(1, QStringLiteral("127.0.0.1"));
            row->setText(2, QString::number(terminals[i]->tradePort()));
        }
        window.findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QString::number(port));
        auto *launch = window.findChild<QPushButton *>(QStringLiteral("btnLaunch"));
        launch->click();
        if (launch->isEnabled()) {
            std::fprintf(stderr, "the console's trade server did not start\n");
            std::exit(1);
        }
        auto *memo = window.findChild<tallydesk::LogView *>(QStringLiteral("Memo3"));

        // How late a 10 ms timer fires while the console serves, and the
        // trade rate per second.
        QElapsedTimer probeClock;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(10);
        qint64 lastTick = 0;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = probeClock.nsecsElapsed();
            run.lateness.push_back(std::max(0.0, (now - lastTick) / 1e6 - 10.0));
            lastTick = now;
        });
        bench::RateSampler requestRate(1000, [] { return g_times.requests; });

        run.rssBeforeKiB = bench::ResidentKiB();
        const double cpuBefore = ThreadCpuSeconds();
        probeClock.start();
        probe.start();
        requestRate.start();
        run.load = Flood(terminals, seconds, bench::Serving::ConsoleEvents);
        probe.stop();
        requestRate.stop();
        run.requestsPerSecond = requestRate.perSecond();
        run.wall = probeClock.nsecsElapsed() / 1e9;
        run.guiCpu = ThreadCpuSeconds() - cpuBefore;
        const auto stopStart = SteadyClock::now();
        window.findChild<QPushButton *>(QStringLiteral("btnStop"))->click();
        run.stopSeconds = bench::SecondsSince(stopStart);
        // The journal's share of the trades still on their way to it.
        QApplication::processEvents();
        page->tradeLog().flush();
        run.rssAfterKiB = bench::ResidentKiB();
        run.memoLines = static_cast<long>(memo->lineCount());
        run.memoDropped = static_cast<long>(memo->droppedLines());
        run.memoBytes = static_cast<long>(memo->memoryBytes());
    }
    run.times = g_times;
    std::sort(run.lateness.begin(), run.lateness.end());
    if (journal) {
        journal->flush();
        bench::SqliteFile file(journalPath, false);
        run.tradeRows = file.integer("SELECT COUNT(*) FROM trades");
        run.settledRows = file.integer("SELECT COUNT(*) FROM trades WHERE outcome IS NOT NULL");
        if (!file.ok())
            std::fprintf(stderr, "cannot read the journal: %s\n", file.error().c_str());
    }
    return run;
}

void PrintGuiThread(const char *name, const ConsoleRun &run)
{
    const GuiThreadTimes &t = run.times;
    const double wall = run.wall > 0 ? run.wall : 1;
    auto pct = [&](double p) {
        return run.lateness.empty() ? 0.0
                                    : run.lateness[std::min(run.lateness.size() - 1, std::size_t(p * run.lateness.size()))];
    };
    const std::vector<long> &perSecond = run.requestsPerSecond;
    auto rateOf = [&](std::size_t from, std::size_t count) {
        if (count == 0 || perSecond.size() < from + count)
            return 0.0;
        double sum = 0;
        for (std::size_t i = from; i < from + count; ++i)
            sum += perSecond[i];
        return sum / count;
    };
    const std::size_t window5 = std::min<std::size_t>(5, perSecond.size() / 2);
    std::printf("GUI thread of the console %s over %.1f s of load:\n", name, run.wall);
    std::printf("  busy (its CPU time): %5.1f%%; outside the library's dispatch (Memo3 appends, repaints, the "
                "journal's queue): %.1f%%\n",
                100 * run.guiCpu / wall, 100 * (run.guiCpu - t.dispatchCpuSeconds) / wall);
    std::printf("  in the trade callbacks (Memo3 texts): %5.1f%%  (request %.1f%%, result %.1f%%)\n",
                100 * (t.requestSeconds + t.resultSeconds) / wall, 100 * t.requestSeconds / wall,
                100 * t.resultSeconds / wall);
    std::printf("  in the library's dispatch as a whole: %5.1f%%\n", 100 * t.dispatchSeconds / wall);
    std::printf("  10 ms timer late by: median %.1f ms, p99 %.1f ms, max %.1f ms\n", pct(0.5), pct(0.99),
                run.lateness.empty() ? 0.0 : run.lateness.back());
    std::printf("  requests per second, first %zu s: %.0f, last %zu s: %.0f\n", window5, rateOf(0, window5), window5,
                rateOf(perSecond.size() - window5, window5));
    std::printf("  stop after the load (settling what was pending): %.3f s\n", run.stopSeconds);
    std::printf("  Memo3: %ld lines kept, %ld dropped (%.1f MiB held by the view); resident memory grew by %.1f MiB "
                "(%.0f bytes per trade)\n",
                run.memoLines, run.memoDropped, run.memoBytes / 1048576.0, (run.rssAfterKiB - run.rssBeforeKiB) / 1024.0,
                t.requests ? (run.rssAfterKiB - run.rssBeforeKiB) * 1024.0 / t.requests : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 30, terminalCount = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--terminals") == 0)
            terminalCount = std::clamp(std::atoi(argv[i + 1]), 1, 64);
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("TILLWIRE_LISTEN_ADDRESS", "127.0.0.1", 1);
    QApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }

    // The terminals, first pointed at the console's server.
    const int consolePort = tarnwick::testing::FreeLoopbackUdpPort();
    std::vector<std::unique_ptr<EmulatorProcess>> terminals;
    std::string devices;
    for (int i = 0; i < terminalCount; ++i) {
        auto t = std::make_unique<EmulatorProcess>();
        const int deviceNo = 61 + i;
        if (!t->Start({"--clock-id", std::to_string(deviceNo), "--trade-mode", "1", "--trade-server",
                       "127.0.0.1:" + std::to_string(consolePort), "--trade-port", "0", "--trade-timeout-ms",
                       "1000"})
            || t->tradePort() <= 0) {
            std::fprintf(stderr, "cannot start terminal %d\n", deviceNo);
            return 1;
        }
        if (!devices.empty())
            devices += '|';
        devices += std::to_string(deviceNo);
        devices += ",127.0.0.1,";
        devices += std::to_string(t->tradePort());
        terminals.push_back(std::move(t));
    }

    // The console serving, its trade page on screen: with its journal, then
    // without.
    TimeTheTradeLibrary();
    const std::string journalPath = folder.path().toStdString() + "/journal.sqlite";
    const ConsoleRun withJournal = RunConsole(terminals, consolePort, journalPath, seconds);
    const ConsoleRun without = RunConsole(terminals, consolePort, std::string(), seconds);

    // The same terminals against tillwire-serve.
    const int servePort = tarnwick::testing::FreeLoopbackUdpPort();
    const std::string serveLog = "/tmp/online_trade_load_serve." + std::to_string(getpid()) + ".log";
    const pid_t serve = StartServe(servePort, devices, serveLog);
    for (auto &t : terminals)
        t->Command("trade-server 127.0.0.1:" + std::to_string(servePort), "trade server");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const LoadResult served = Flood(terminals, seconds, bench::Serving::AnotherProcess);
    kill(serve, SIGTERM);
    int status = 0;
    waitpid(serve, &status, 0);
    unlink(serveLog.c_str());
    for (auto &t : terminals)
        t->Stop();

    const double ratio = served.perSecond() > 0 ? withJournal.load.perSecond() / served.perSecond() : 0.0;
    std::printf("online trade load: %d terminals swiping as fast as replies come back, %d s per server\n",
                terminalCount, seconds);
    std::printf("  %-34s %12s %12s %10s\n", "", "trades/s", "confirmed", "timeouts");
    std::printf("  %-34s %12.0f %12ld %10ld\n", "console with journal", withJournal.load.perSecond(),
                withJournal.load.confirmed, withJournal.load.timeouts);
    std::printf("  %-34s %12.0f %12ld %10ld\n", "console without journal (info)", without.load.perSecond(),
                without.load.confirmed, without.load.timeouts);
    std::printf("  %-34s %12.0f %12ld %10ld\n", "tillwire-serve (baseline)", served.perSecond(), served.confirmed,
                served.timeouts);
    std::printf("  ratio console with journal / tillwire-serve: %.2f (without journal: %.2f)\n", ratio,
                served.perSecond() > 0 ? without.load.perSecond() / served.perSecond() : 0.0);
    PrintGuiThread("with journal", withJournal);
    PrintGuiThread("without journal", without);
    // Every request the console approved is a row, and every outcome it
    // reported settled one.
    const bool journalHoldsAll = withJournal.tradeRows == withJournal.times.requests
                                 && withJournal.settledRows == withJournal.times.results;
    std::printf("journal: %ld trades for %ld approved requests, %ld settled for %ld outcomes: %s\n",
                withJournal.tradeRows, withJournal.times.requests, withJournal.settledRows, withJournal.times.results,
                journalHoldsAll ? "each kept" : "MISSING OR EXTRA");
    bench::Guard guard;
    guard.rateAtLeast("console trade load with journal", ratio, 0.6);
    guard.holds("journal holds every trade and outcome", journalHoldsAll);
    return guard.exitCode();
}
