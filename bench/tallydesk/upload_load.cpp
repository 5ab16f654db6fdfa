// Records uploaded per second. Emulated terminals flood the device library's
// upload listener (each sends the next frame of records as soon as the last
// one is acknowledged), first with a minimal host of the library behind it
// (callbacks that set the reply and drop what they got), then with the
// console behind it: the real main window, shown, its page "主动上传"
// started with btnStart, every record becoming a line of Memo4. Same
// terminals, same run. Prints records per second of both and their ratio,
// the console's rate in each 5-second interval (a growing backlog would show
// as a falling rate), whether Memo4 holds every acknowledged record exactly
// once and in each terminal's order, and the resident memory per line.
//
//   upload_load [--seconds N] [--terminals N] [--rounds N]  (default 30 s, 4, 1)
//
// Everything runs on 127.0.0.1.

#include "common/guard.h"
#include "common/terminal_flood.h"
#include "core/log_view.h"
#include "core/memo_log.h"
#include "emulator_process.h"
#include "main_window.h"
#include "pages/upload_page.h"

#include <tarnwick.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using tarnwick::testing::EmulatorProcess;

namespace {

int FreeTcpPort()
{
    int port = 0;
    const int fd = tarnwick::testing::ListenOnLoopbackTcp(&port);
    if (fd >= 0)
        close(fd);
    return port;
}

// The minimal host: takes every record and keeps nothing.
std::atomic<long> g_minimalRecords{0};
void TARNWICK_API MinimalLogin(int32_t, const char *, const char *, int32_t, int32_t *reply)
{
    *reply = 2;
}
void TARNWICK_API MinimalState(int32_t, const char *, int32_t, int32_t) {}
void TARNWICK_API MinimalRecords(int32_t, const char *, int32_t, int32_t count, TConsumeRecord *, uint8_t *reply)
{
    g_minimalRecords += count;
    *reply = 1;
}

struct LoadResult {
    double seconds = 0;
    long made = 0, acked = 0;
    std::vector<long> ackedPerTerminal;
    bool finished = true;
    double perSecond() const { return seconds > 0 ? acked / seconds : 0; }
};

// Points every terminal at `port` and starts a flood of `seconds` on each,
// served as `serving` says.
LoadResult Flood(std::vector<std::unique_ptr<EmulatorProcess>> &terminals, int port, int seconds,
                 bench::Serving serving)
{
    for (auto &t : terminals)
        t->Command("upload-on 127.0.0.1:" + std::to_string(port), "upload state 1 reported");
    const bench::FloodRun run = bench::RunFlood(terminals, "upload-flood " + std::to_string(seconds),
                                                "upload flood done", seconds + 60, serving);
    LoadResult r;
    r.seconds = run.seconds;
    r.finished = run.finished;
    for (const std::string &line : run.doneLines) {
        r.made += bench::LineNumber(line, "made");
        r.acked += bench::LineNumber(line, "acked");
        r.ackedPerTerminal.push_back(bench::LineNumber(line, "acked"));
    }
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 30, terminalCount = 4, rounds = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--terminals") == 0)
            terminalCount = std::clamp(std::atoi(argv[i + 1]), 1, 64);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::clamp(std::atoi(argv[i + 1]), 1, 10);
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::vector<std::unique_ptr<EmulatorProcess>> terminals;
    for (int i = 0; i < terminalCount; ++i) {
        auto t = std::make_unique<EmulatorProcess>();
        if (!t->Start({"--clock-id", std::to_string(71 + i), "--quiet"})) {
            std::fprintf(stderr, "cannot start terminal %d\n", 71 + i);
            return 1;
        }
        terminals.push_back(std::move(t));
    }

    TForm1 window;
    window.show();
    auto *pages = window.findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    auto *page = window.findChild<UploadPage *>();
    pages->setCurrentWidget(page);
    auto *memo = window.findChild<tallydesk::LogView *>(QStringLiteral("Memo4"));

    std::vector<LoadResult> minimalRuns, consoleRuns;
    std::vector<std::vector<long>> intervalRates;
    long rssBefore = 0, rssAfter = 0;
    bool exactlyOnce = true, inOrder = true;
    long memoLines = 0, expectedLines = 0;

    for (int round = 0; round < rounds; ++round) {
        // The minimal host: the library's listener and nothing else.
        const int minimalPort = FreeTcpPort();
        if (!StartUpLoad(minimalPort)) {
            std::fprintf(stderr, "the listener did not start for the minimal host\n");
            return 1;
        }
        SetUpLoadProc(&MinimalLogin, &MinimalState, &MinimalRecords);
        minimalRuns.push_back(Flood(terminals, minimalPort, seconds, bench::Serving::AnotherProcess));
        StopUpLoad();

        // The console.
        page->clearLogs();
        const int consolePort = FreeTcpPort();
        window.findChild<QLineEdit *>(QStringLiteral("Edit6"))->setText(QString::number(consolePort));
        auto *start = window.findChild<QPushButton *>(QStringLiteral("btnStart"));
        start->click();
        if (start->isEnabled()) {
            std::fprintf(stderr, "the console's listener did not start\n");
            return 1;
        }
        bench::RateSampler lineRate(5000, [&] {
            page->uploadLog().flush();
            return static_cast<long>(memo->lineCount());
        });
        rssBefore = bench::ResidentKiB();
        lineRate.start();
        consoleRuns.push_back(Flood(terminals, consolePort, seconds, bench::Serving::ConsoleEvents));
        lineRate.stop();
        // What is still queued for the window reaches it.
        QApplication::processEvents();
        page->uploadLog().flush();
        rssAfter = bench::ResidentKiB();
        window.findChild<QPushButton *>(QStringLiteral("BitBtn3"))->click();
        intervalRates.push_back(lineRate.perSecond());

        // Every acknowledged record once, and each terminal's records in
        // the order of their times, which go forward from record to record.
        std::map<QString, long> perTerminal;
        std::map<QString, QString> lastTime;
        memoLines = 0;
        QStringList all;
        for (qsizetype i = 0; i < memo->lineCount(); ++i)
            all += memo->line(i);
        for (const QString &text : all) {
            ++memoLines;
            const QString terminal = text.section(QLatin1Char(';'), 0, 0);
            const QString time = text.section(QStringLiteral(",时间:"), 1).left(19);
            ++perTerminal[terminal];
            if (lastTime.count(terminal) && !(lastTime[terminal] < time))
                inOrder = false;
            lastTime[terminal] = time;
        }
        const LoadResult &c = consoleRuns.back();
        expectedLines = c.acked;
        for (int i = 0; i < terminalCount; ++i) {
            const QString key = QStringLiteral("机号：%1").arg(71 + i);
            if (perTerminal[key] != c.ackedPerTerminal[static_cast<std::size_t>(i)])
                exactlyOnce = false;
        }
        if (c.made != c.acked || memoLines != c.acked)
            exactlyOnce = false;
    }

    auto best = [](const std::vector<LoadResult> &runs) {
        double r = 0;
        for (const LoadResult &x : runs)
            r = std::max(r, x.perSecond());
        return r;
    };
    const double minimal = best(minimalRuns);
    const double console = best(consoleRuns);
    std::printf("terminals %d, %d s each, %d round(s), 127.0.0.1\n", terminalCount, seconds, rounds);
    for (int i = 0; i < rounds; ++i)
        std::printf("round %d: minimal host %.0f records/s (%ld), console %.0f records/s (%ld)\n", i + 1,
                    minimalRuns[i].perSecond(), minimalRuns[i].acked, consoleRuns[i].perSecond(),
                    consoleRuns[i].acked);
    std::printf("records per second: console %.0f, minimal host %.0f, ratio %.2f\n", console,
                minimal, minimal > 0 ? console / minimal : 0.0);
    std::printf("console lines per second in each 5 s (last round):");
    for (long r : intervalRates.back())
        std::printf(" %ld", r);
    std::printf("\n");
    std::printf("Memo4: %ld lines for %ld acknowledged records: %s, %s\n", memoLines, expectedLines,
                exactlyOnce ? "each exactly once" : "MISSING OR REPEATED", inOrder ? "in each terminal's order" : "OUT OF ORDER");
    std::printf("resident memory: +%.1f MiB during the last console round, %.0f bytes per Memo4 line\n",
                (rssAfter - rssBefore) / 1024.0, memoLines ? (rssAfter - rssBefore) * 1024.0 / memoLines : 0.0);
    for (auto &t : terminals)
        t->Stop();
    bench::Guard guard;
    guard.rateAtLeast("uploads into the console", minimal > 0 ? console / minimal : 0.0, 0.4);
    guard.holds("each record shown once, in order", exactlyOnce && inOrder);
    guard.holds("every run finished", minimalRuns.back().finished && consoleRuns.back().finished);
    return guard.exitCode();
}
