// Privilege groups: the enabled flag and the set of the 256 groups as a text
// of 64 hex digits, one bit per group.

#include "commands.h"
#include "options.h"
#include "terminal.h"

namespace tarnwick::emulator {
namespace {

bool IsGroupSet(const link::PrivilegeGroups &g) { return IsHexText(g.groups, 64, 64, false); }

std::string FlagText(std::uint8_t enabled) {
    if (enabled == 1) return "on";
    if (enabled == 0) return "off";
    return "flag " + std::to_string(enabled);
}

} // namespace

void RegisterPrivilegeHandlers(Terminal &t) {
    RegisterSetting(t, link::kCmdReadGroups, link::kCmdSetGroups, &TerminalState::privileges,
                    &PrivilegeSettings::groups, IsGroupSet);
}

void AddPrivilegeCommands(Console &console, Terminal &terminal) {
    link::PrivilegeGroups &g = terminal.state().privileges.groups;
    // The text is stored as typed, whatever it is, so that a test can make
    // the terminal send a group set that is no group set.
    console.Add("groups", "groups [on|off|FLAG] [TEXT]",
                "show or set the privilege groups: the flag (0..255) and the group text, taken as typed",
                [&console, &g](const std::vector<std::string> &args) {
                    long flag = g.enabled;
                    const auto parseFlag = [&flag](const std::string &word) {
                        if (word == "on" || word == "off") {
                            flag = word == "on" ? 1 : 0;
                            return true;
                        }
                        return ParseInt(word, 0, 255, flag);
                    };
                    // With one word, on and off are the flag and anything else the text.
                    const bool flagFirst = args.size() == 2 || (args.size() == 1 && (args[0] == "on" || args[0] == "off"));
                    const bool withText = !args.empty() && !(args.size() == 1 && flagFirst);
                    if (args.size() > 2 || (flagFirst && !parseFlag(args[0])) ||
                        (withText && args.back().size() > link::kGroupsTextMax))
                        return console.Out("usage: groups [on|off|FLAG] [TEXT] (FLAG 0..255, text up to 1024 bytes)");
                    g.enabled = static_cast<std::uint8_t>(flag);
                    if (withText) g.groups = args.back();
                    console.Out("groups " + FlagText(g.enabled) + " " + link::field::Escaped(g.groups));
                });
    console.AddStatusLine([&g] { return "privilege groups " + FlagText(g.enabled) + " " + link::field::Escaped(g.groups); });
}

} // namespace tarnwick::emulator
