// Card security: the manager card, the basic sector, user password and
// factory key of the "3.0" card format, the enterprise ID, and the sector and
// key that protect cards against phone (NFC) emulation.

#include "commands.h"
#include "options.h"
#include "terminal.h"

#include <climits>

namespace tarnwick::emulator {
namespace {

using link::field::Escaped;

// A manager card is 1 to 16 bytes, given as their hex digits.
bool IsCardText(const std::string &text) { return IsHexText(text, 2, 2 * link::kManagerCardMaxBytes, true); }

// Accepts an anti-NFC key only when it is exactly twelve hex digits, the same test TakesSector
// applies to water keys. The console's nfc command does not call it and stores any key up to
// kKeyTextMax bytes.
bool IsNfcKey(const link::NfcKey &k) { return IsHexText(k.key, 12, 12, false); }

// An empty byte list prints as "none", the same word "manager-card none" uses to clear the card,
// so the printed value can be typed back.
std::string CardText(const CardSecurity &s) {
    return s.managerCard.bytes.empty() ? "none" : HexText(s.managerCard.bytes);
}

// kNfcSectorOff prints as "off" instead of its number, matching what the nfc command accepts. The
// key is escaped because the console stores it exactly as typed.
std::string NfcText(const link::NfcKey &k) {
    return "nfc sector " + (k.sector == link::kNfcSectorOff ? std::string("off") : std::to_string(k.sector)) +
           " key " + Escaped(k.key);
}

// Link handler for set-manager-card. The lambda given to ParseRequest refuses card text that is
// not 1 to 16 bytes of hex. On success the text becomes bytes, e.g. "0A1B" gives 0x0A 0x1B, and
// kind and flags are stored with it.
Reply SetManagerCard(Terminal &t, const link::Frame &req) {
    link::ManagerCardText value;
    const auto status =
        ParseRequest(req, value, [](const link::ManagerCardText &v) { return IsCardText(v.card); });
    // Any status other than OK returns before the state is touched, so a refused frame leaves the
    // card, kind and flags as they were.
    if (status != link::kStatusOk) return Reply::Error(status);
    CardSecurity &s = t.state().security;
    s.managerCard.bytes = HexBytes(value.card);
    s.managerCardKind = value.kind;
    s.managerCardFlags = value.flags;
    t.Log("manager card set to " + CardText(s) + " (kind " + std::to_string(value.kind) + ", flags " +
          std::to_string(value.flags) + ")");
    return Reply{};
}

} // namespace

// Binds security commands to fields of TerminalState::security. The manager card gets only a
// generic read here because its set goes through SetManagerCard. User password and factory key get
// only a set command. Basic sector, enterprise ID and the NFC key each get a read and set pair.
void RegisterSecurityHandlers(Terminal &t) {
    constexpr auto group = &TerminalState::security;
    RegisterRead(t, link::kCmdReadManagerCard, group, &CardSecurity::managerCard);
    t.Register(link::kCmdSetManagerCard, SetManagerCard);
    RegisterSetting(t, link::kCmdReadBasicSector, link::kCmdSetBasicSector, group, &CardSecurity::basicSector);
    RegisterWrite(t, link::kCmdSetUserPassword, group, &CardSecurity::userPassword);
    RegisterWrite(t, link::kCmdSetFactoryKey, group, &CardSecurity::factoryKey);
    RegisterSetting(t, link::kCmdReadEnterpriseId, link::kCmdSetEnterpriseId, group, &CardSecurity::enterprise);
    // Only the NFC setting is given a validator here, so a link set whose key is not twelve hex
    // digits is refused. The other settings pass none.
    RegisterSetting(t, link::kCmdReadNfcKey, link::kCmdSetNfcKey, group, &CardSecurity::nfc, IsNfcKey);
}

// Each command captures the CardSecurity object used by the link handlers by reference, so a
// change from either side shows in the other and in the status line. With no arguments a command
// only prints the current value.
void AddSecurityCommands(Console &console, Terminal &terminal) {
    CardSecurity &s = terminal.state().security;
    console.Add("manager-card", "manager-card [HEX | none]", "show or set the manager card (1 to 16 bytes in hex)",
                [&console, &s](const std::vector<std::string> &args) {
                    // Clearing the bytes leaves managerCardKind and managerCardFlags unchanged.
                    // Only SetManagerCard writes those two fields.
                    if (args.size() == 1 && args[0] == "none") {
                        s.managerCard.bytes.clear();
                    } else if (args.size() == 1 && IsCardText(args[0])) {
                        s.managerCard.bytes = HexBytes(args[0]);
                    } else if (!args.empty()) {
                        // Returning here skips the final print, so a bad argument produces only
                        // the usage line.
                        return console.Out("usage: manager-card HEX (2 to 32 hex digits, an even count) | none");
                    }
                    console.Out("manager card " + CardText(s));
                });
    console.Add("sector", "sector [N]", "show or set the basic sector (0..15)",
                [&console, &s](const std::vector<std::string> &args) {
                    long n = 0;
                    // ParseInt enforces 0..15. A single argument that fails to parse falls through
                    // to the usage line because args is not empty.
                    if (args.size() == 1 && ParseInt(args[0], 0, 15, n))
                        s.basicSector.sector = static_cast<std::int32_t>(n);
                    else if (!args.empty())
                        return console.Out("usage: sector N (0..15)");
                    console.Out("basic sector " + std::to_string(s.basicSector.sector));
                });
    console.Add("user-password", "user-password [TEXT]", "show or set the user password",
                [&console, &s](const std::vector<std::string> &args) {
                    // The limit counts bytes, not characters. A text longer than kKeyTextMax gets
                    // the usage line and the old password stays.
                    if (args.size() == 1 && args[0].size() <= link::kKeyTextMax)
                        s.userPassword.text = args[0];
                    else if (!args.empty())
                        return console.Out("usage: user-password TEXT (up to 64 bytes)");
                    console.Out("user password " + Escaped(s.userPassword.text));
                });
    console.Add("factory-key", "factory-key [TEXT]", "show or set the factory key",
                [&console, &s](const std::vector<std::string> &args) {
                    // Only the key text changes. factoryKey.kind, shown in the status line, is
                    // left as the link last set it.
                    if (args.size() == 1 && args[0].size() <= link::kKeyTextMax)
                        s.factoryKey.key = args[0];
                    else if (!args.empty())
                        return console.Out("usage: factory-key TEXT (up to 64 bytes)");
                    console.Out("factory key " + Escaped(s.factoryKey.key));
                });
    console.Add("enterprise", "enterprise [N]", "show or set the enterprise ID",
                [&console, &s](const std::vector<std::string> &args) {
                    long n = 0;
                    // The full int32 range is accepted, so -1 is stored as -1 and printed back the
                    // same way.
                    if (args.size() == 1 && ParseInt(args[0], INT32_MIN, INT32_MAX, n))
                        s.enterprise.id = static_cast<std::int32_t>(n);
                    else if (!args.empty())
                        return console.Out("usage: enterprise N (a 32-bit integer)");
                    console.Out("enterprise ID " + std::to_string(s.enterprise.id));
                });
    console.Add("nfc", "nfc [SECTOR|off KEY]",
                "show or set the anti-NFC sector (0..15, off) and key (taken as typed, up to 64 bytes)",
                [&console, &s](const std::vector<std::string> &args) {
                    long n = 0;
                    // Sector and key must be given together. "off" is tested before ParseInt, so
                    // it maps to kNfcSectorOff, and n stays 0 and is not used in that case.
                    if (args.size() == 2 && (args[0] == "off" || ParseInt(args[0], 0, 15, n)) &&
                        args[1].size() <= link::kKeyTextMax) {
                        s.nfc.sector = args[0] == "off" ? link::kNfcSectorOff : static_cast<std::int32_t>(n);
                        // The key is stored without the twelve-hex-digit test that IsNfcKey
                        // applies on the link, so the console can set keys that a link request
                        // would be refused for.
                        s.nfc.key = args[1];
                    } else if (!args.empty()) {
                        return console.Out("usage: nfc SECTOR|off KEY (sector 0..15, key up to 64 bytes)");
                    }
                    console.Out(NfcText(s.nfc));
                });
    // One line joins every security field, including the manager card's kind and flags and the
    // factory key's kind, which no console command changes.
    console.AddStatusLine([&s] {
        return "manager card " + CardText(s) + " (kind " + std::to_string(s.managerCardKind) + ", flags " +
               std::to_string(s.managerCardFlags) + "), basic sector " + std::to_string(s.basicSector.sector) +
               ", user password " + Escaped(s.userPassword.text) + ", factory key " + Escaped(s.factoryKey.key) +
               " (kind " + std::to_string(s.factoryKey.kind) + "), enterprise ID " + std::to_string(s.enterprise.id) +
               ", " + NfcText(s.nfc);
    });
}

} // namespace tarnwick::emulator
