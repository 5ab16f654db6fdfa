// Card-swipe settings: the eight work-mode words and the least intervals
// between two swipes of the same card and of different cards.

#include "commands.h"
#include "options.h"
#include "terminal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace tarnwick::emulator {
namespace {

// A 32-bit word: a signed decimal, or 0x and up to eight hex digits.
bool ParseWord(const std::string &text, std::int32_t &out) {
    // A 0x or 0X prefix selects hex. strtoull would accept a sign after the prefix, so a sign is
    // refused explicitly. *end rejects trailing text such as "0x1G".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        errno = 0;
        char *end = nullptr;
        const unsigned long long v = std::strtoull(text.c_str() + 2, &end, 16);
        // The cap of 0xFFFFFFFF lets hex spell the full unsigned word. For example, 0xFFFFFFFF
        // passes through uint32_t and is stored as -1.
        if (errno != 0 || *end != '\0' || text[2] == '-' || text[2] == '+' || v > 0xFFFFFFFFull) return false;
        out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        return true;
    }
    // Without the prefix the text must be a signed decimal inside int32. So 4294967295 is refused,
    // even though 0xFFFFFFFF is accepted.
    long v = 0;
    if (!ParseInt(text, INT32_MIN, INT32_MAX, v)) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

// Each word prints as " 0x" and eight uppercase hex digits of its unsigned value, so -1 shows as
// 0xFFFFFFFF, a form ParseWord reads back. The 16-byte buffer holds the 11 characters and the
// terminator.
std::string WorkModesText(const link::WorkModes &w) {
    std::string out = "work modes";
    char buf[16];
    for (const std::int32_t v : w.modes) {
        std::snprintf(buf, sizeof buf, " 0x%08X", static_cast<std::uint32_t>(v));
        out += buf;
    }
    return out;
}

std::string IntervalsText(const link::SwipeIntervals &i) {
    return "intervals same " + std::to_string(i.sameCard) + " different " + std::to_string(i.otherCard);
}

} // namespace

// Both swipe settings use the generic read and set pair with no validator, so a link set stores
// any values it decodes.
void RegisterSwipeHandlers(Terminal &t) {
    constexpr auto group = &TerminalState::swipe;
    RegisterSetting(t, link::kCmdReadWorkModes, link::kCmdSetWorkModes, group, &SwipeSettings::workModes);
    RegisterSetting(t, link::kCmdReadSwipeIntervals, link::kCmdSetSwipeIntervals, group, &SwipeSettings::intervals);
}

void AddSwipeCommands(Console &console, Terminal &terminal) {
    SwipeSettings &s = terminal.state().swipe;
    console.Add("work-mode", "work-mode N VALUE", "set work-mode word N (1..8), decimal or 0x hex",
                [&console, &s](const std::vector<std::string> &args) {
                    long n = 0;
                    std::int32_t v = 0;
                    // Unlike the other commands, this one needs both arguments and has no
                    // show-only form. N is 1-based, and ParseInt bounds it to 1..8, so index n-1
                    // always lies inside the eight words.
                    if (args.size() != 2 || !ParseInt(args[0], 1, 8, n) || !ParseWord(args[1], v))
                        return console.Out("usage: work-mode N VALUE (N 1..8, VALUE decimal or 0x hex)");
                    s.workModes.modes[static_cast<std::size_t>(n - 1)] = v;
                    console.Out(WorkModesText(s.workModes));
                });
    console.Add("work-modes", "work-modes [V1 .. V8]", "show or set all eight work-mode words",
                [&console, &s](const std::vector<std::string> &args) {
                    // The words are parsed into a fresh WorkModes and assigned only when all eight
                    // parse. A bad fifth word therefore leaves all eight old words in place.
                    link::WorkModes w;
                    bool ok = args.size() == w.modes.size();
                    for (std::size_t i = 0; ok && i < args.size(); ++i) ok = ParseWord(args[i], w.modes[i]);
                    if (ok) s.workModes = w;
                    else if (!args.empty())
                        return console.Out("usage: work-modes V1 V2 V3 V4 V5 V6 V7 V8 (decimal or 0x hex)");
                    console.Out(WorkModesText(s.workModes));
                });
    console.Add("intervals", "intervals [SAME DIFF]", "show or set the same-card and different-card intervals",
                [&console, &s](const std::vector<std::string> &args) {
                    std::int32_t same = 0, diff = 0;
                    // Both intervals go through ParseWord, so hex and negative values are accepted
                    // and stored as they are.
                    if (args.size() == 2 && ParseWord(args[0], same) && ParseWord(args[1], diff))
                        s.intervals = link::SwipeIntervals{same, diff};
                    else if (!args.empty())
                        return console.Out("usage: intervals SAME DIFF (32-bit integers)");
                    console.Out(IntervalsText(s.intervals));
                });
    // Work modes and intervals share one status line.
    console.AddStatusLine([&s] { return WorkModesText(s.workModes) + ", " + IntervalsText(s.intervals); });
}

} // namespace tarnwick::emulator
