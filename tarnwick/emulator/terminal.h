// One emulated terminal: its state and the table of handlers, one per
// command of the link. Groups of calls register their handlers in
// Register*Handlers (handlers_*.cpp); a setting that the link reads and
// writes whole takes one line there (RegisterSetting).
#pragma once

#include "link/frame.h"
#include "link/payload.h"
#include "terminal_state.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace tarnwick::emulator {

struct Reply {
    std::uint16_t status = link::kStatusOk;
    std::vector<std::uint8_t> payload;

    static Reply Error(std::uint16_t status) { return Reply{status, {}}; }
    // A success answer carrying `value`.
    template <link::Payload T>
    static Reply With(const T &value) {
        auto bytes = link::Encode(value);
        if (!bytes) return Error(link::kStatusBusy);  // a value the wire cannot carry
        return Reply{link::kStatusOk, std::move(*bytes)};
    }
};

class Terminal;
using Handler = std::function<Reply(Terminal &, const link::Frame &request)>;
using LogSink = std::function<void(const std::string &line)>;

class Terminal {
public:
    explicit Terminal(const Identity &identity);

    TerminalState &state() { return state_; }
    const TerminalState &state() const { return state_; }

    void Register(std::uint16_t command, Handler handler);
    // The answer to one request, or nothing when the terminal stays silent
    // (the request is addressed to another device number, or is no request).
    std::optional<link::Frame> Handle(const link::Frame &request, const std::string &peer);

    void SetLog(LogSink sink, bool logRequests) {
        log_ = std::move(sink);
        logRequests_ = logRequests;
    }
    void Log(const std::string &line) const {
        if (log_) log_(line);
    }

private:
    TerminalState state_;
    std::unordered_map<std::uint16_t, Handler> handlers_;
    LogSink log_;
    bool logRequests_ = true;
};

void RegisterLinkHandlers(Terminal &terminal);
void RegisterClockHandlers(Terminal &terminal);
void RegisterSecurityHandlers(Terminal &terminal);
void RegisterPrivilegeHandlers(Terminal &terminal);
void RegisterSwipeHandlers(Terminal &terminal);
void RegisterNameHandlers(Terminal &terminal);
void RegisterWaterHandlers(Terminal &terminal);
void RegisterTimeSlotHandlers(Terminal &terminal);
void RegisterTradeSettingHandlers(Terminal &terminal);
void RegisterUploadHandlers(Terminal &terminal);
void RegisterRecordHandlers(Terminal &terminal);

// What the terminal takes for a value beyond the payload's own ranges.
template <typename T>
using Accept = bool (*)(const T &);

// Decodes the payload of a request: kStatusOk, or the status to answer
// with (bad-payload for a wrong shape, invalid-value for a value out of
// range or not accepted). `out` changes only on success.
template <link::Payload T>
std::uint16_t ParseRequest(const link::Frame &req, T &out, std::type_identity_t<Accept<T>> accept = nullptr) {
    T value;
    switch (link::Parse(req.payload, value)) {
    case link::PayloadError::None: break;
    case link::PayloadError::Shape: return link::kStatusBadPayload;
    case link::PayloadError::Value: return link::kStatusInvalidValue;
    }
    if (accept && !accept(value)) return link::kStatusInvalidValue;
    out = std::move(value);
    return link::kStatusOk;
}

// `command` (empty request) answers with state.*group.*member.
template <typename G, link::Payload T>
void RegisterRead(Terminal &terminal, std::uint16_t command, G TerminalState::*group, T G::*member) {
    terminal.Register(command, [group, member](Terminal &t, const link::Frame &req) {
        if (!req.payload.empty()) return Reply::Error(link::kStatusBadPayload);
        return Reply::With(t.state().*group.*member);
    });
}

// `command` replaces state.*group.*member with the request's value when
// `accept` (if any) takes it, and logs the new value.
template <typename G, link::Payload T>
void RegisterWrite(Terminal &terminal, std::uint16_t command, G TerminalState::*group, T G::*member,
                   std::type_identity_t<Accept<T>> accept = nullptr) {
    terminal.Register(command, [command, group, member, accept](Terminal &t, const link::Frame &req) {
        T &slot = t.state().*group.*member;
        if (const auto status = ParseRequest(req, slot, accept); status != link::kStatusOk)
            return Reply::Error(status);
        t.Log(std::string(link::CommandName(command)) + " " + link::Describe(slot));
        return Reply{};
    });
}

// Both of the above for one setting.
template <typename G, link::Payload T>
void RegisterSetting(Terminal &terminal, std::uint16_t readCommand, std::uint16_t setCommand,
                     G TerminalState::*group, T G::*member, std::type_identity_t<Accept<T>> accept = nullptr) {
    RegisterRead(terminal, readCommand, group, member);
    RegisterWrite(terminal, setCommand, group, member, accept);
}

// Hex digits (either case), `minDigits`..`maxDigits` of them, an even count
// when `whole` bytes are asked for.
bool IsHexText(const std::string &text, std::size_t minDigits, std::size_t maxDigits, bool wholeBytes);
// The bytes of an even-length hex text (checked with IsHexText first).
link::Bytes HexBytes(const std::string &text);
std::string HexText(const link::Bytes &bytes);

std::string FormatClock(const link::ClockFields &c);
// "YYYY-MM-DD HH:MM:SS" (milliseconds optional, after a dot).
std::optional<link::ClockFields> ParseClock(const std::string &text);

} // namespace tarnwick::emulator
