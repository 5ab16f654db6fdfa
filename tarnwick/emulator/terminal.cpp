/*
 * Keeps the emulated terminal's clock as an offset from host local time, builds the command
 * handler table at construction, and turns each request frame into a response frame through that
 * table. Frames that are not requests, or are addressed to another device number, get no answer. A
 * command with no handler gets the unknown-command status. Text helpers for hex and clock values,
 * used by handlers and commands, follow.
 */
#include "terminal.h"

#include "link/ole_time.h"

#include <cctype>
#include <cstdio>

namespace tarnwick::emulator {

std::optional<link::ClockFields> TerminalClock::Now() const {
    // The terminal's time is host local time plus the offset stored by Set. Any empty result comes
    // from ClockFromMillis.
    return link::ClockFromMillis(link::MillisFromClock(link::HostLocalNow()) + offsetMs_);
}

void TerminalClock::Set(const link::ClockFields &value) {
    // Only the difference is stored, so the set clock keeps running with the host: a clock set 90
    // seconds ahead stores 90000.
    offsetMs_ = link::MillisFromClock(value) - link::MillisFromClock(link::HostLocalNow());
}

Terminal::Terminal(const Identity &identity) {
    state_.identity = identity;
    RegisterLinkHandlers(*this);
    RegisterClockHandlers(*this);
    RegisterSecurityHandlers(*this);
    RegisterPrivilegeHandlers(*this);
    RegisterSwipeHandlers(*this);
    RegisterNameHandlers(*this);
    RegisterWaterHandlers(*this);
    RegisterTimeSlotHandlers(*this);
    RegisterTradeSettingHandlers(*this);
    RegisterUploadHandlers(*this);
    RegisterRecordHandlers(*this);
}

// A second registration for the same command replaces the first, so the group registered last in
// the constructor wins.
void Terminal::Register(std::uint16_t command, Handler handler) { handlers_[command] = std::move(handler); }

std::optional<link::Frame> Terminal::Handle(const link::Frame &request, const std::string &peer) {
    if (request.type != link::FrameType::Request) return std::nullopt;
    const char *name = link::CommandName(request.command);
    if (request.device != state_.identity.deviceNumber) {
        if (logRequests_)
            Log(peer + " " + name + " for device " + std::to_string(request.device) + ": not this terminal (" +
                std::to_string(state_.identity.deviceNumber) + "), no answer");
        return std::nullopt;
    }
    Reply reply;
    // The handler supplies both the status and the payload.
    if (const auto it = handlers_.find(request.command); it != handlers_.end())
        reply = it->second(*this, request);
    else
        reply = Reply::Error(link::kStatusUnknownCommand);

    if (logRequests_) {
        char code[8];
        // Four uppercase hex digits, so command 0x1A2 prints as "01A2". Eight bytes fit them and
        // the terminator.
        std::snprintf(code, sizeof code, "%04X", request.command);
        Log(peer + " " + name + " (" + code + ") device " + std::to_string(request.device) + " -> " +
            link::StatusName(reply.status));
    }
    link::Frame response;
    response.type = link::FrameType::Response;
    // The sequence, command and device are echoed so the peer can match the answer to its request.
    response.sequence = request.sequence;
    response.command = request.command;
    response.device = request.device;
    response.status = reply.status;
    response.payload = std::move(reply.payload);
    return response;
}

bool IsHexText(const std::string &text, std::size_t minDigits, std::size_t maxDigits, bool wholeBytes) {
    // Length is checked before the digits. For example, "ABC" fails when wholeBytes is set,
    // because its count is odd.
    if (text.size() < minDigits || text.size() > maxDigits || (wholeBytes && text.size() % 2 != 0)) return false;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

link::Bytes HexBytes(const std::string &text) {
    link::Bytes out;
    // Takes two digits at a time, so "0A1F" gives {0x0A, 0x1F}.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string HexText(const link::Bytes &bytes) { return link::field::HexDigits(bytes); }

std::string FormatClock(const link::ClockFields &c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    return buf;
}

std::optional<link::ClockFields> ParseClock(const std::string &text) {
    unsigned y, mo, d, h, mi, s, ms = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%n", &y, &mo, &d, &h, &mi, &s, &used) != 6)
        return std::nullopt;
    // When nothing follows the seconds, `used` equals the size and this reads std::string's
    // terminator, not past the end.
    if (text[static_cast<std::size_t>(used)] == '.') {
        int more = 0;
        // Up to three digits are read as a plain number, so ".5" gives 5 ms, not 500.
        if (std::sscanf(text.c_str() + used, ".%3u%n", &ms, &more) != 1) return std::nullopt;
        used += more;
    }
    // Any text left after the seconds or the milliseconds rejects the whole string.
    if (static_cast<std::size_t>(used) != text.size()) return std::nullopt;
    link::ClockFields c;
    // These bounds only keep the casts below from truncating. IsValidClock then judges the real
    // ranges.
    if (y > 9999 || mo > 12 || d > 31 || h > 99 || mi > 99 || s > 99) return std::nullopt;
    c.year = static_cast<std::uint16_t>(y);
    c.month = static_cast<std::uint8_t>(mo);
    c.day = static_cast<std::uint8_t>(d);
    c.hour = static_cast<std::uint8_t>(h);
    c.minute = static_cast<std::uint8_t>(mi);
    c.second = static_cast<std::uint8_t>(s);
    c.millisecond = static_cast<std::uint16_t>(ms > 999 ? 1000 : ms);
    if (!link::IsValidClock(c)) return std::nullopt;
    return c;
}

} // namespace tarnwick::emulator
