// What the load benchmarks of the console share: a flood started on every
// emulated terminal and waited for until each says it is done, waiting
// either in the console's event loop (the console serves the terminals from
// it) or asleep (a server process serves them), and the figures taken
// around it and during it.
#pragma once

#include "emulator_process.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

using SteadyClock = std::chrono::steady_clock;

inline double SecondsSince(SteadyClock::time_point t0)
{
    return std::chrono::duration<double>(SteadyClock::now() - t0).count();
}

// The resident memory of this process.
inline long ResidentKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 7);
    return 0;
}

// The number N of " name=N" in a line, 0 when the line has none.
inline long LineNumber(const std::string &line, const char *name)
{
    const std::size_t at = line.find(std::string(" ") + name + "=");
    return at == std::string::npos ? 0 : std::atol(line.c_str() + at + std::strlen(name) + 2);
}

// Who serves the terminals while the benchmark waits.
enum class Serving { ConsoleEvents, AnotherProcess };

// Checks `done` every 50 ms until it holds or `limitSeconds` have passed.
inline void WaitUntil(const std::function<bool()> &done, int limitSeconds, Serving serving)
{
    QElapsedTimer clock;
    clock.start();
    auto over = [&] { return done() || clock.elapsed() > limitSeconds * 1000LL; };
    if (serving == Serving::AnotherProcess) {
        while (!over())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
    }
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (over())
            loop.quit();
    });
    poll.start(50);
    loop.exec();
}

// While it runs, takes `count()` every `intervalMs` and keeps how much it
// grew per second in each interval: a growing backlog shows as a falling
// rate.
class RateSampler {
public:
    RateSampler(int intervalMs, std::function<long()> count) : intervalMs_(intervalMs), count_(std::move(count))
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const long now = count_();
            perSecond_.push_back((now - last_) * 1000 / intervalMs_);
            last_ = now;
        });
    }

    void start()
    {
        last_ = count_();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    const std::vector<long> &perSecond() const { return perSecond_; }

private:
    int intervalMs_;
    std::function<long()> count_;
    QTimer timer_;
    long last_ = 0;
    std::vector<long> perSecond_;
};

struct FloodRun {
    double seconds = 0;
    // Each terminal's line saying it is done; empty for one that did not.
    std::vector<std::string> doneLines;
    bool finished = true;
};

// Sends `command` to every terminal and waits until each prints a line
// starting with `doneText` after it, at most `limitSeconds`.
inline FloodRun RunFlood(std::vector<std::unique_ptr<tarnwick::testing::EmulatorProcess>> &terminals,
                         const std::string &command, const std::string &doneText, int limitSeconds, Serving serving)
{
    std::vector<std::size_t> marks;
    for (auto &t : terminals) {
        marks.push_back(t->Output().size());
        t->Command(command);
    }
    auto doneLine = [&](std::size_t i) {
        const std::string out = terminals[i]->Output();
        const std::size_t at = out.find(doneText, marks[i]);
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    const auto t0 = SteadyClock::now();
    WaitUntil(
        [&] {
            for (std::size_t i = 0; i < terminals.size(); ++i)
                if (doneLine(i).empty())
                    return false;
            return true;
        },
        limitSeconds, serving);
    FloodRun run;
    run.seconds = SecondsSince(t0);
    for (std::size_t i = 0; i < terminals.size(); ++i) {
        run.doneLines.push_back(doneLine(i));
        if (run.doneLines.back().empty()) {
            std::fprintf(stderr, "terminal %zu did not finish its flood\n", i);
            run.finished = false;
        }
    }
    return run;
}

} // namespace bench
