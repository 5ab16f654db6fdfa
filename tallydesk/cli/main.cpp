// tallydesk-cli: the console's terminal operations from a command line.
// Arguments are parsed with CLI11; each command is one function of
// commands.cpp, run by the fleet runner on every terminal named.

#include "commands.h"
#include "fleet.h"
#include "terminals.h"

#include "common/version.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tallydesk::cli;

namespace {

constexpr char kDescription[] =
    "Runs the Tallydesk console's terminal operations without a window, on one terminal or a whole "
    "fleet: each terminal on its own link, up to --jobs at once. Results come one line per terminal "
    "(with --json one JSON object per line: \"terminal\", \"ok\" and \"result\" or \"error\").";

constexpr char kFooter[] =
    "Commands in full (each has its own --help):\n"
    "  info                                  model, firmware, reader type, phone pay, card format\n"
    "  clock get                             the terminal's date and time\n"
    "  clock set [now|YYYY-MM-DD HH:MM:SS]   sets it; now (the default) is the PC's time\n"
    "  device-number set N                   changes the device number (N from 1)\n"
    "  records collect [--out FILE|-] [--database URL] [--console-name NAME]\n"
    "                                        every record, with the console's lines\n"
    "  records recover [--out FILE|-] [--database URL] [--console-name NAME]\n"
    "                                        the terminal's stored records, in batches\n"
    "  records clear --yes                   empties the terminal's record store\n"
    "  names totals                          how many entries the name lists hold\n"
    "  names read [--out FILE.csv|-]         the name lists, as the CSV that download takes\n"
    "  names download FILE.csv|-             writes entries: list type, card, name, physical card\n"
    "  names delete white|black CARD         removes one card from a list\n"
    "  names clear --yes                     empties the name lists\n"
    "  settings dump [--out FILE.json|-]     every setting that can be read back ({terminal} in\n"
    "                                        FILE gives each terminal its own file)\n"
    "  settings restore FILE.json [--only SECTION,...] [--force]\n"
    "                                        writes them back, the whole file checked first\n"
    "  search                                the terminals that answer a LAN search here\n"
    "  qr --request JSON --out FILE.bmp      the consumption QR code (no terminal needed)\n"
    "  export --database URL --out FILE.csv|- [--kind K] [--since T] [--until T] [--device N]\n"
    "                                        rows of the journal (no terminal needed)\n"
    "\n"
    "Terminals:\n"
    "  --terminal HOST:PORT:ID (TCP) and --serial DEVICE:BAUD:ID may be given several times;\n"
    "  DEVICE is COMn, a port number n or a device path. A --terminals file holds one terminal\n"
    "  per line in either form (serial when DEVICE is a path or COMn); '#' starts a comment.\n"
    "  Without any of them, TALLYDESK_TERMINAL names the terminals (either form, separated by\n"
    "  commas or blanks). The device library reaches loopback addresses only, unless its\n"
    "  TARNWICK_ALLOW_LAN variable is set.\n"
    "\n"
    "Exit status:\n"
    "  0  every terminal succeeded\n"
    "  1  a terminal failed or was not run (the others still ran)\n"
    "  2  usage error: the message names the wrong argument\n"
    "\n"
    "Ctrl+C ends a run: terminals not started are reported as not run, running ones finish the\n"
    "call they are in, and a line on standard error names both.";

int usageError(const std::string &message)
{
    std::fprintf(stderr, "tallydesk-cli: %s\nRun with --help for more information.\n", message.c_str());
    return 2;
}

// The terminals named on the command line, in a file or in TALLYDESK_TERMINAL.
std::vector<Terminal> chooseTerminals(const std::vector<std::string> &tcp, const std::vector<std::string> &serial,
                                      const std::vector<std::string> &files)
{
    std::vector<Terminal> terminals;
    std::string why;
    for (const std::string &text : tcp) {
        auto t = parseTcp(text, why);
        if (!t)
            throw TerminalError{"--terminal '" + text + "': " + why};
        terminals.push_back(std::move(*t));
    }
    for (const std::string &text : serial) {
        auto t = parseSerial(text, why);
        if (!t)
            throw TerminalError{"--serial '" + text + "': " + why};
        terminals.push_back(std::move(*t));
    }
    for (const std::string &file : files) {
        auto fromFile = readTerminalsFile(file);
        terminals.insert(terminals.end(), fromFile.begin(), fromFile.end());
    }
    if (tcp.empty() && serial.empty() && files.empty()) {
        const char *env = std::getenv("TALLYDESK_TERMINAL");
        const std::string list = env ? env : "";
        std::size_t pos = 0;
        while (pos < list.size()) {
            const std::size_t end = list.find_first_of(", \t\n", pos);
            const std::string text = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end == std::string::npos ? list.size() : end + 1;
            if (text.empty())
                continue;
            auto t = parseEither(text, why);
            if (!t)
                throw TerminalError{"TALLYDESK_TERMINAL '" + text + "': " + why};
            terminals.push_back(std::move(*t));
        }
        if (terminals.empty())
            throw TerminalError{"no terminal given: use --terminal, --serial, --terminals or TALLYDESK_TERMINAL"};
    }
    return terminals;
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{kDescription, "tallydesk-cli"};
    app.set_version_flag("--version", std::string("tallydesk-cli ") + common::kVersion,
                         "print the version and exit");
    // Options of the program may also follow the command.
    app.fallthrough();

    std::vector<std::string> tcp, serial, files;
    FleetOptions fleet;
    int timeoutMs = 0;
    app.add_option("--terminal", tcp, "a terminal on TCP (repeatable)")->type_name("HOST:PORT:ID");
    app.add_option("--serial", serial, "a terminal on a serial link (repeatable)")->type_name("DEVICE:BAUD:ID");
    app.add_option("--terminals", files, "a file of terminals, one per line")->type_name("FILE");
    app.add_option("--jobs", fleet.jobs, "terminals worked on at once, 1 to 1024 (default 16)")
        ->type_name("N")
        ->check(CLI::Range(1, 1024).description(""));
    app.add_flag("--json", fleet.json, "one JSON object per terminal per line");
    app.add_option("--timeout", timeoutMs,
                   "how long one call waits for a terminal's answer, in milliseconds, 1 to 600000 (default: "
                   "TARNWICK_TIMEOUT_MS, else 3000)")
        ->type_name("MS")
        ->check(CLI::Range(1, 600000).description(""));

    // The commands, one function each (commands.cpp).
    Chosen chosen;
    addInfo(app, chosen);
    addClock(app, chosen);
    addDeviceNumber(app, chosen);
    addSearch(app, chosen, fleet);
    addRecords(app, chosen, fleet);
    addNames(app, chosen, fleet);
    addSettings(app, chosen, fleet);
    addQr(app, chosen, fleet);
    addExport(app, chosen, fleet);

    // Only on the program's own help: subcommands take over the footer
    // their parent has when they are made.
    app.footer(kFooter);

    // No command is "required" for CLI11, so that a word it does not know
    // is reported by name rather than as a missing command.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help and version are not errors; every parse error is a usage error.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    if (timeoutMs > 0)
        ::setenv("TARNWICK_TIMEOUT_MS", std::to_string(timeoutMs).c_str(), 1);

    if (chosen.standalone)
        return chosen.standalone();
    if (!chosen.operation) {
        // A command group without one of its commands ("clock").
        std::string group;
        for (const CLI::App *sub = &app; !sub->get_subcommands().empty();) {
            sub = sub->get_subcommands().front();
            group += (group.empty() ? "" : " ") + sub->get_name();
        }
        return usageError(group.empty() ? "no command given" : group + ": a command is missing (see its --help)");
    }

    std::vector<Terminal> terminals;
    try {
        terminals = chooseTerminals(tcp, serial, files);
        assignSerialPorts(terminals);
        if (chosen.terminalsChosen)
            chosen.terminalsChosen(terminals);
    } catch (const TerminalError &e) {
        return usageError(e.message);
    }

    installStopHandler();
    return runFleet(terminals, chosen.operation, fleet);
}
