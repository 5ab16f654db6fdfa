/*
 * Turns terminal specifications of the form HOST:PORT:ID or DEVICE:BAUD:ID into Terminal values,
 * taken from single strings or from a file with one per line. parseEither picks the serial or TCP
 * parser by the shape of the first part, and each parser writes a reason on failure.
 * assignSerialPorts runs over the whole list after parsing. It gives each serial device named by a
 * path a COM number and publishes that number through a TARNWICK_COM<n> environment variable
 * holding the device.
 */
#include "terminals.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>

namespace tallydesk::cli {

namespace {

// A whole decimal number in [low, high]; nothing else may stand in the text.
std::optional<int32_t> number(const std::string &text, int64_t low, int64_t high)
{
    int64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars takes an optional minus but no plus sign or spaces. So "-3" is caught by the
    // range test, and " 3" or "3x" by the end test. Parsing into 64 bits lets values above the
    // int32 range be refused instead of wrapping.
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

// Splits "A:B:C" at its last two colons.
bool splitThree(const std::string &text, std::string &first, std::string &second, std::string &third)
{
    // Splitting from the right lets a host hold colons: "::1:4370:2" gives "::1", "4370" and "2".
    // Refusing a colon at position 0 keeps last - 1 from underflowing.
    const auto last = text.rfind(':');
    if (last == std::string::npos || last == 0)
        return false;
    const auto middle = text.rfind(':', last - 1);
    if (middle == std::string::npos)
        return false;
    first = text.substr(0, middle);
    second = text.substr(middle + 1, last - middle - 1);
    third = text.substr(last + 1);
    return true;
}

std::optional<int32_t> comNumber(const std::string &device)
{
    std::string digits = device;
    // Only an all upper- or all lower-case prefix counts, and only with something after it. "COM7"
    // and "7" both give 7, while "COM" alone or "Com7" is refused.
    if (device.size() > 3 && (device.compare(0, 3, "COM") == 0 || device.compare(0, 3, "com") == 0))
        digits = device.substr(3);
    return number(digits, 1, 255);
}

std::string trimmed(const std::string &text)
{
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto begin = std::find_if_not(text.begin(), text.end(), blank);
    const auto end = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    // For an all-blank text the start lies past the end, so the empty string is returned.
    return begin < end ? std::string(begin, end) : std::string();
}

} // namespace

std::optional<Terminal> parseTcp(const std::string &text, std::string &why)
{
    std::string host, port, id;
    if (!splitThree(text, host, port, id) || host.empty()) {
        why = "expected HOST:PORT:ID";
        return std::nullopt;
    }
    Terminal t;
    t.kind = Terminal::Kind::Tcp;
    t.host = host;
    t.name = text;
    const auto portNumber = number(port, 1, 65535);
    if (!portNumber) {
        why = "port '" + port + "' is not a number from 1 to 65535";
        return std::nullopt;
    }
    const auto idNumber = number(id, 1, INT32_MAX);
    if (!idNumber) {
        why = "device number '" + id + "' is not a positive number";
        return std::nullopt;
    }
    t.port = *portNumber;
    t.id = *idNumber;
    return t;
}

std::optional<Terminal> parseSerial(const std::string &text, std::string &why)
{
    std::string device, baud, id;
    if (!splitThree(text, device, baud, id) || device.empty()) {
        why = "expected DEVICE:BAUD:ID";
        return std::nullopt;
    }
    Terminal t;
    t.kind = Terminal::Kind::Serial;
    t.device = device;
    t.name = text;
    // A device path leaves comPort at 0 for assignSerialPorts to fill; anything else must name a
    // port number.
    if (device.front() != '/') {
        const auto com = comNumber(device);
        if (!com) {
            why = "device '" + device + "' is neither COM1..COM255, a port number nor a device path";
            return std::nullopt;
        }
        t.comPort = *com;
    }
    const auto baudNumber = number(baud, 1, INT32_MAX);
    if (!baudNumber) {
        why = "baud rate '" + baud + "' is not a positive number";
        return std::nullopt;
    }
    const auto idNumber = number(id, 1, INT32_MAX);
    if (!idNumber) {
        why = "device number '" + id + "' is not a positive number";
        return std::nullopt;
    }
    t.baud = *baudNumber;
    t.id = *idNumber;
    return t;
}

std::optional<Terminal> parseEither(const std::string &text, std::string &why)
{
    std::string first, second, third;
    // Anything not starting with '/' or a COM prefix, including a bare number, is read as
    // HOST:PORT:ID.
    if (splitThree(text, first, second, third) &&
        (first.starts_with('/') || (first.size() > 3 && (first.starts_with("COM") || first.starts_with("com")))))
        return parseSerial(text, why);
    return parseTcp(text, why);
}

std::vector<Terminal> readTerminalsFile(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw TerminalError{"--terminals '" + path + "': cannot be read"};
    std::vector<Terminal> terminals;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        // Every line is counted, blank and comment lines included, so the number in an error
        // matches the line in the file.
        ++lineNumber;
        // A '#' anywhere starts a comment, so no host or device on a line can contain one.
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        line = trimmed(line);
        if (line.empty())
            continue;
        std::string why;
        auto terminal = parseEither(line, why);
        if (!terminal)
            throw TerminalError{"--terminals '" + path + "' line " + std::to_string(lineNumber) + ": '" + line +
                                "': " + why};
        terminals.push_back(std::move(*terminal));
    }
    // getline ends the loop both at end of file and on a read error; bad() tells the two apart.
    if (in.bad())
        throw TerminalError{"--terminals '" + path + "': cannot be read"};
    return terminals;
}

void assignSerialPorts(std::vector<Terminal> &terminals)
{
    std::map<std::string, int32_t> assigned;
    int32_t next = 255;
    for (Terminal &t : terminals) {
        if (t.kind != Terminal::Kind::Serial || t.comPort != 0)
            continue;
        // Terminals sharing one device path share one number.
        if (const auto it = assigned.find(t.device); it != assigned.end()) {
            t.comPort = it->second;
            continue;
        }
        // From the top down, skipping numbers a terminal names directly and
        // variables the environment already sets.
        const auto used = [&](int32_t n) {
            if (std::getenv(("TARNWICK_COM" + std::to_string(n)).c_str()))
                return true;
            return std::any_of(terminals.begin(), terminals.end(), [&](const Terminal &o) {
                return o.kind == Terminal::Kind::Serial && o.comPort == n && o.device.front() != '/';
            });
        };
        // Numbers go down from 255. After each assignment, next moves below the number just taken.
        while (next >= 1 && used(next))
            --next;
        if (next < 1)
            throw TerminalError{"--serial '" + t.name + "': no free port number left for the device"};
        ::setenv(("TARNWICK_COM" + std::to_string(next)).c_str(), t.device.c_str(), 1);
        assigned.emplace(t.device, next);
        t.comPort = next--;
    }
}

} // namespace tallydesk::cli
