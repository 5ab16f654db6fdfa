// Runs one operation on every terminal of a fleet: up to `jobs` at once,
// each terminal on its own link (open, address, operate, close), so a
// terminal that does not answer costs its own timeout only; terminals on
// one serial line take turns on it. SIGINT stops the run: terminals not
// started are not run, running ones finish the call they are in and stop
// there.
#pragma once

#include "terminals.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace tallydesk::cli {

// What an operation gives back for one terminal.
struct Outcome {
    bool ok = false;
    // Set when the operation stopped on SIGINT before it was complete.
    bool interrupted = false;
    QString error;      // failure or interruption: what happened
    QString text;       // success: the human-readable result
    QJsonObject result; // success: the same as JSON

    static Outcome success(QString text, QJsonObject result = {});
    static Outcome failure(QString error);
};

// The open link an operation works on.
class Session {
public:
    Session(int32_t handle, const Terminal &terminal) : handle_(handle), terminal_(terminal) {}
    int32_t handle() const { return handle_; }
    const Terminal &terminal() const { return terminal_; }
    // True once SIGINT asked the run to stop: an operation of several calls
    // checks it between them and returns interruptedAfter(...).
    bool stopping() const;
    Outcome interruptedAfter(const QString &done) const;
    // The failure of a call: says when it ran into the library's timeout.
    Outcome callFailed(const char *call, int64_t elapsedMs) const;

private:
    int32_t handle_;
    const Terminal &terminal_;
};

using Operation = std::function<Outcome(Session &)>;

struct FleetOptions {
    int jobs = 16;
    bool json = false;
};

// Runs the operation, prints one line per terminal as each ends (and a
// line on standard error naming the interrupted and not-run terminals when
// SIGINT stopped the run). Returns the exit code: 0 when every terminal
// succeeded, 1 otherwise.
int runFleet(const std::vector<Terminal> &terminals, const Operation &operation, const FleetOptions &options);

// Times a call of the device library, for Session::callFailed.
class CallTimer {
public:
    CallTimer();
    int64_t elapsedMs() const;

private:
    int64_t start_;
};

// The library's call timeout in milliseconds (TARNWICK_TIMEOUT_MS, else 3000).
int callTimeoutMs();

// Installs the SIGINT handler that stops runs; true once it fired.
void installStopHandler();
bool stopRequested();

// One line of output: the terminal's JSON object, or "NAME  ok  TEXT" /
// "NAME  failed  ERROR". On standard output, unless a command keeps that for
// its data.
void printLine(const QString &line);

// A command whose data goes to standard output (--out -) calls this before
// the run starts: from then on standard output carries the data alone and
// the result lines go to standard error.
void resultLinesToStandardError();

// Writes a command's whole output: to standard output for "-", else to the
// file, which is replaced only once all of it is written (never left half
// written). False, and the reason in `error`, when it could not be.
bool writeWholeOutput(const QString &path, const QByteArray &bytes, QString &error);

} // namespace tallydesk::cli
