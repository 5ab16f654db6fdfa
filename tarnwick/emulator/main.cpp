// tarnwick-terminal: emulates a card terminal on the terminal link.

#include "commands.h"
#include "lan_answer.h"
#include "online_trade.h"
#include "options.h"
#include "server.h"
#include "terminal.h"
#include "upload.h"

#include "common/version.h"

#include <cstdio>
#include <string>

using namespace tarnwick::emulator;

// Builds the emulated terminal from the command-line options, then opens the link server, the
// trade socket and the LAN search answer. It wires the console commands into the server and runs
// the server's loop until it returns. Exits with 2 for bad options or an unreadable records file,
// 1 when a socket cannot be opened, 0 after help or version, and otherwise with Run's result.
int main(int argc, char **argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "tarnwick-terminal: %s\n(see tarnwick-terminal --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(HelpText(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("tarnwick-terminal %s\n", common::kVersion);
        return 0;
    }
    // Line buffering makes each output line flush at once, even when stdout is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    Identity identity;
    identity.deviceNumber = static_cast<std::uint32_t>(options.clockId);
    identity.model = options.model;
    identity.firmware = options.firmware;
    identity.readerType = options.readerType;
    identity.phonePay = options.phonePay;
    identity.cardFormat = options.cardFormat;
    Terminal terminal(identity);
    terminal.state().names.capacity = options.listCapacity;
    terminal.state().names.formatText = options.listFormat;
    if (!options.recordsFile.empty()) {
        std::size_t added = 0;
        if (!terminal.state().records.store.AppendFile(options.recordsFile, added, error)) {
            std::fprintf(stderr, "tarnwick-terminal: --records: %s\n", error.c_str());
            return 2;
        }
    }

    Server server(terminal, options);
    // When pty is set and OpenPty fails, Listen is never attempted; both failures report through
    // the same error text.
    if ((options.pty && !server.OpenPty(error)) || !server.Listen(error)) {
        std::fprintf(stderr, "tarnwick-terminal: %s\n", error.c_str());
        return 1;
    }
    OnlineTrade trade(server, terminal, options);
    if (!trade.Open(error)) {
        std::fprintf(stderr, "tarnwick-terminal: %s\n", error.c_str());
        return 1;
    }
    // Built after server and destroyed before it, as trade is, so these destructors can still
    // Unwatch and Cancel on a live server.
    LanAnswer lanAnswer(server, terminal, options);
    if (!lanAnswer.Open(error)) {
        std::fprintf(stderr, "tarnwick-terminal: %s\n", error.c_str());
        return 1;
    }
    Uploader upload(server, terminal, options);
    Console console(server, terminal);
    trade.AddCommands(console);
    upload.AddCommands(console);
    // The lambda holds console by reference, which stays valid because console lives in main's
    // scope until Run returns.
    server.SetCommandHandler([&console](const std::string &line) { console.Execute(line); });
    return server.Run();
}
