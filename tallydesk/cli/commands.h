// The commands of tallydesk-cli, one function each: a fleet command gives
// the operation the fleet runner performs on every terminal's open link.
#pragma once

#include "fleet.h"

#include "core/sdk.h"

#include <QDateTime>

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tallydesk::cli {

// What the command line chose, set by the callback of the command parsed:
// an operation for every terminal, or an action that needs no terminal.
struct Chosen {
    Operation operation;
    std::function<int()> standalone; // returns the exit code
    // Set by a command whose output depends on how many terminals run:
    // called with the terminals chosen, before any is touched, it fits the
    // output to them or throws TerminalError naming the argument when they
    // do not fit.
    std::function<void(const std::vector<Terminal> &)> terminalsChosen;
};

// Each adds its command (and subcommands) to the program. A malformed
// argument throws CLI::ValidationError naming it, before any terminal is
// touched.
void addInfo(CLI::App &app, Chosen &chosen);
void addClock(CLI::App &app, Chosen &chosen);
void addDeviceNumber(CLI::App &app, Chosen &chosen);
void addSearch(CLI::App &app, Chosen &chosen, const FleetOptions &options);
// records collect / recover / clear (records.cpp).
void addRecords(CLI::App &app, Chosen &chosen, const FleetOptions &options);
// names totals / read / download / delete / clear (names.cpp).
void addNames(CLI::App &app, Chosen &chosen, const FleetOptions &options);
// settings dump / restore (settings.cpp, its sections in settings_*.cpp).
void addSettings(CLI::App &app, Chosen &chosen, const FleetOptions &options);
// qr: the consumption QR code, no terminal needed (qr.cpp).
void addQr(CLI::App &app, Chosen &chosen, const FleetOptions &options);
// export: rows of the journal, no terminal needed (export.cpp).
void addExport(CLI::App &app, Chosen &chosen, const FleetOptions &options);

// The terminal's model (readTerminalModel); nothing when the call failed,
// and `failure` says why.
std::optional<TerminalModel> readModelInfo(Session &session, Outcome &failure);

// info: what GetClockModelEx tells, as the console's "获取设备信息" shows it.
Outcome readInfo(Session &session);
// clock get: the terminal's date and time.
Outcome readClock(Session &session);
// clock set: `when`, or the PC's time at the moment each terminal is set.
Operation setClock(std::optional<QDateTime> when);
// device-number set N.
Operation setDeviceNumber(int32_t number);

// "YYYY-MM-DD HH:MM:SS" as a date and time without zone; nothing when the
// text is not exactly that or names no real date and time.
std::optional<QDateTime> parseClockTime(const std::string &text);

// search: the terminals that answer a LAN search on this machine, one line
// each; returns the exit code.
int searchTerminals(bool json);

} // namespace tallydesk::cli
