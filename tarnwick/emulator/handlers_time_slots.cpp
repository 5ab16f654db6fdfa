// Time-slot consumption: the table of up to 12 daily slots (begin, end,
// work mode, fixed amount, limited count) and the two switches of the
// time-slot mode.

#include "commands.h"
#include "options.h"
#include "terminal.h"

#include <climits>
#include <cstdio>

namespace tarnwick::emulator {
namespace {

// %02u pads to at least two digits. Hours or minutes above 99 print three digits, e.g. "255:07",
// and the 16-byte buffer fits the widest form "255:255".
std::string TimeText(std::uint8_t hour, std::uint8_t minute) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u:%02u", static_cast<unsigned>(hour), static_cast<unsigned>(minute));
    return buf;
}

// "H:MM" or "HH:MM"; hour and minute 0..255 each, since a terminal keeps
// the bytes it is given without checking them.
bool ParseTime(const std::string &text, std::uint8_t &hour, std::uint8_t &minute) {
    // The text is split at the first colon and each side goes to ParseInt. A text without a colon
    // is refused. An hour of 24 or a minute of 75 is accepted because the only bound is one byte.
    const std::size_t colon = text.find(':');
    long h = 0, m = 0;
    if (colon == std::string::npos || !ParseInt(text.substr(0, colon), 0, 255, h) ||
        !ParseInt(text.substr(colon + 1), 0, 255, m))
        return false;
    hour = static_cast<std::uint8_t>(h);
    minute = static_cast<std::uint8_t>(m);
    return true;
}

std::string SlotText(const link::TimeSlot &s) {
    return TimeText(s.begHour, s.begMinute) + "-" + TimeText(s.endHour, s.endMinute) + " mode " +
           std::to_string(s.mode) + " amount " + std::to_string(s.fixedAmount) + " limit " +
           std::to_string(s.limitCount);
}

// The count comes first, then each slot, joined by "; " after a leading ": ". An empty table
// prints only "time slots 0".
std::string TableText(const std::vector<link::TimeSlot> &slots) {
    std::string out = "time slots " + std::to_string(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) out += (i == 0 ? ": " : "; ") + SlotText(slots[i]);
    return out;
}

std::string SwitchesText(const link::SlotSwitches &s) {
    return "slot switches run-in-time-mode " + std::to_string(s.runInTimeMode) + " allow-out-of-time " +
           std::to_string(s.allowOutOfTime);
}

// Why a set-time-slots payload is refused, for the log.
std::string RefusalText(const link::Frame &req, std::uint16_t status) {
    // Only an invalid-value status with at least two payload bytes gets a detailed reason. The
    // first two bytes are read as a little-endian length. For example, 0x28 0x00 gives 40, and 40
    // % 16 = 8, so the message says the length is not whole slots.
    if (status == link::kStatusInvalidValue && req.payload.size() >= 2) {
        const std::size_t length = req.payload[0] | (req.payload[1] << 8);
        if (length % link::kTimeSlotSize != 0) return "not whole slots of 16 bytes (" + std::to_string(length) + " bytes)";
        // A length that is a whole number of slots but still invalid is reported as too many. For
        // example, 208 bytes is reported as 13 slots against the limit.
        return std::to_string(length / link::kTimeSlotSize) + " slots, a terminal keeps at most " +
               std::to_string(link::kTimeSlotsMax);
    }
    // Every other status, and any payload shorter than two bytes, is reported only by its size.
    return "malformed payload of " + std::to_string(req.payload.size()) + " bytes";
}

} // namespace

void RegisterTimeSlotHandlers(Terminal &t) {
    constexpr auto group = &TerminalState::timeSlots;
    RegisterSetting(t, link::kCmdReadSlotSwitches, link::kCmdSetSlotSwitches, group, &TimeSlotSettings::switches);
    // The read takes no payload and returns the whole current table through TableOf, whatever its
    // length.
    t.Register(link::kCmdReadTimeSlots, [](Terminal &terminal, const link::Frame &req) {
        if (!req.payload.empty()) return Reply::Error(link::kStatusBadPayload);
        return Reply::With(link::TableOf(terminal.state().timeSlots.slots));
    });
    // A set replaces the entire table in one step. On refusal it logs why and returns the status,
    // and the old table stays as it was.
    t.Register(link::kCmdSetTimeSlots, [](Terminal &terminal, const link::Frame &req) {
        link::TimeSlotTable table;
        if (const auto status = ParseRequest(req, table); status != link::kStatusOk) {
            terminal.Log("set-time-slots refused: " + RefusalText(req, status));
            return Reply::Error(status);
        }
        terminal.state().timeSlots.slots = link::SlotsOf(table);
        terminal.Log("set-time-slots " + TableText(terminal.state().timeSlots.slots));
        return Reply{};
    });
}

void AddTimeSlotCommands(Console &console, Terminal &terminal) {
    TimeSlotSettings &s = terminal.state().timeSlots;
    console.Add("slots", "slots [clear]", "show the time-slot table, or empty it",
                [&console, &s](const std::vector<std::string> &args) {
                    // "slots clear" is the only way to remove slots. The slot command can
                    // overwrite or append, but never shorten the table.
                    if (args.size() == 1 && args[0] == "clear") s.slots.clear();
                    else if (!args.empty()) return console.Out("usage: slots [clear]");
                    console.Out(TableText(s.slots));
                });
    console.Add("slot", "slot N BEGIN END MODE AMOUNT LIMIT",
                "set time slot N (1..12, at most one past the last), times HH:MM, amount in cents",
                [&console, &s](const std::vector<std::string> &args) {
                    long n = 0, mode = 0, amount = 0, limit = 0;
                    link::TimeSlot slot;
                    // N has only a lower bound here, so a large N reaches the specific refusals
                    // below instead of the usage line.
                    if (args.size() != 6 || !ParseInt(args[0], 1, LONG_MAX, n) ||
                        !ParseTime(args[1], slot.begHour, slot.begMinute) ||
                        !ParseTime(args[2], slot.endHour, slot.endMinute) ||
                        !ParseInt(args[3], INT32_MIN, INT32_MAX, mode) ||
                        !ParseInt(args[4], INT32_MIN, INT32_MAX, amount) ||
                        !ParseInt(args[5], INT32_MIN, INT32_MAX, limit))
                        return console.Out("usage: slot N BEGIN END MODE AMOUNT LIMIT (N from 1, times HH:MM "
                                           "with bytes 0..255, the rest 32-bit integers)");
                    // The table limit is checked before contiguity. With a full table, an N beyond
                    // it reports the limit, not the next free number.
                    if (n > static_cast<long>(link::kTimeSlotsMax))
                        return console.Out("slot refused: a terminal keeps at most " +
                                           std::to_string(link::kTimeSlotsMax) + " time slots");
                    // The table stays contiguous: N overwrites slots 1..size or appends at size+1.
                    // For example, with 3 slots, N=4 appends and N=5 is refused, naming 4 as the
                    // next slot.
                    if (n > static_cast<long>(s.slots.size()) + 1)
                        return console.Out("slot refused: the table has " + std::to_string(s.slots.size()) +
                                           " slots, so the next one is " + std::to_string(s.slots.size() + 1));
                    slot.mode = static_cast<std::int32_t>(mode);
                    slot.fixedAmount = static_cast<std::int32_t>(amount);
                    slot.limitCount = static_cast<std::int32_t>(limit);
                    // The slot is built in full before this branch, so append and overwrite store
                    // the same values.
                    if (n == static_cast<long>(s.slots.size()) + 1) s.slots.push_back(slot);
                    else s.slots[static_cast<std::size_t>(n - 1)] = slot;
                    console.Out(TableText(s.slots));
                });
    console.Add("slot-switches", "slot-switches [RUN ALLOW]",
                "show or set the time-slot switches (run in time-slot mode, allow out of time), 32-bit integers",
                [&console, &s](const std::vector<std::string> &args) {
                    // Both switches take any int32, not just 0 and 1. Only both together change
                    // the state.
                    long run = 0, allow = 0;
                    if (args.size() == 2 && ParseInt(args[0], INT32_MIN, INT32_MAX, run) &&
                        ParseInt(args[1], INT32_MIN, INT32_MAX, allow))
                        s.switches = link::SlotSwitches{static_cast<std::int32_t>(run), static_cast<std::int32_t>(allow)};
                    else if (!args.empty())
                        return console.Out("usage: slot-switches RUN ALLOW (32-bit integers, 1 = on)");
                    console.Out(SwitchesText(s.switches));
                });
    console.AddStatusLine([&s] { return TableText(s.slots) + ", " + SwitchesText(s.switches); });
}

} // namespace tarnwick::emulator
