// The terminals a command runs on, as the operator names them: TCP as
// HOST:PORT:ID, serial as DEVICE:BAUD:ID, several in a file one per line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallydesk::cli {

struct Terminal {
    enum class Kind { Tcp, Serial };
    Kind kind = Kind::Tcp;
    std::string host;    // TCP: the address as given (numeric; the library asks no name server)
    int32_t port = 0;    // TCP port
    std::string device;  // serial: "COMn", "n" or a device path, as given
    int32_t comPort = 0; // serial: the library's port number (1..255) once assigned
    int32_t baud = 0;    // serial baud rate
    int32_t id = 0;      // device number the terminal answers to
    // The name it was given by, which every result line starts with.
    std::string name;
};

// A malformed terminal or terminals file; the message names the argument.
struct TerminalError {
    std::string message;
};

// "HOST:PORT:ID". Split from the right, so a host with colons stays whole.
std::optional<Terminal> parseTcp(const std::string &text, std::string &why);
// "DEVICE:BAUD:ID": DEVICE is COMn, a port number n, or a device path.
std::optional<Terminal> parseSerial(const std::string &text, std::string &why);
// One terminal in either form: serial when DEVICE is a path (/...) or COMn,
// TCP otherwise.
std::optional<Terminal> parseEither(const std::string &text, std::string &why);
// A terminals file: one per line in either form; '#' starts a comment, blank
// lines are skipped. Throws TerminalError naming the file and line.
std::vector<Terminal> readTerminalsFile(const std::string &path);

// Serial terminals named by a device path are reached through the library's
// TARNWICK_COMn variables: gives each distinct path a free port number and
// sets the variable. Call before any thread starts. Throws TerminalError
// when the numbers run out.
void assignSerialPorts(std::vector<Terminal> &terminals);

} // namespace tallydesk::cli
