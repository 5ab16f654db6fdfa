// Water-control terminals: the card-reading parameters (sector, key type,
// key), the trade mode and method, and the parameter block with its rates,
// exchanged as one JSON text. The terminal takes a text only when it is a
// JSON object whose members are its own parameters with integer values; any
// other text is refused and changes nothing.

#include "commands.h"
#include "options.h"
#include "terminal.h"

#include "link/json_object.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace tarnwick::emulator {
namespace {

using link::field::Escaped;

// The members of the parameter text, in the order the terminal writes them.
constexpr std::array<const char *, WaterSettings::kParamCount> kParamNames = {
    "FixModelTimeBasic", "OneLPulse",          "TransferBasic",     "ByFlowBasic",    "ByTimeBasic",
    "ByCountBasic",      "TimeSpan",           "ByCountMaxTime",    "ByCountMaxFlow", "DayConsumeMaxCount",
    "SigleConsumeMax",   "DayConsumeMaxMoney", "DayConsumeMaxMinute", "Auth1FlowRate", "Auth1TimeRate",
    "Auth2FlowRate",     "Auth2TimeRate",      "Auth3FlowRate",     "Auth3TimeRate",  "Auth4FlowRate",
    "Auth4TimeRate",     "Auth5FlowRate",      "Auth5TimeRate",     "Auth6FlowRate",  "Auth6TimeRate",
    "Auth7FlowRate",     "Auth7TimeRate",      "Auth8FlowRate",     "Auth8TimeRate",  "FlowRate",
    "TimeRate",          "DayConsumeMaxFlow",  "Reserve"};

// A linear, exact, case-sensitive search. It returns -1 for any unknown name, and that value is
// the refusal signal in both ApplyParamText and the water-param command.
int ParamIndex(std::string_view name) {
    for (std::size_t i = 0; i < kParamNames.size(); ++i)
        if (name == kParamNames[i]) return static_cast<int>(i);
    return -1;
}

using Params = std::array<std::int64_t, WaterSettings::kParamCount>;

// Writes every parameter in kParamNames order with no spaces, e.g.
// {"FixModelTimeBasic":0,"OneLPulse":0,...}. All members are always written, so a read after a
// partial set still returns the full set.
std::string ParamsJson(const Params &params) {
    std::string out = "{";
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i) out += ',';
        out += '"';
        out += kParamNames[i];
        out += "\":" + std::to_string(params[i]);
    }
    return out + "}";
}

// The parameters with the members of a JSON object text applied (RFC 8259
// grammar, no trailing text). Every member must be one of the terminal's
// parameters, named once, with an integer value (no fraction, no exponent)
// that fits 64 bits; members not named keep their values. Nothing, and why
// in `error`, when the text is not taken.
std::optional<Params> ApplyParamText(std::string_view text, const Params &current, std::string &error) {
    // ReadJsonObject yields nothing for text that is not a single JSON object. The function then
    // reports "not a JSON object".
    const auto members = link::ReadJsonObject(text);
    if (!members) return error = "not a JSON object", std::nullopt;
    // Members are applied to a copy, so a failure at a later member leaves no earlier member
    // applied. For example, {"TimeSpan":5,"Foo":1} is refused as a whole.
    Params out = current;
    std::array<bool, WaterSettings::kParamCount> seen{};
    for (const auto &[name, value] : *members) {
        const int index = ParamIndex(name);
        if (index < 0) return error = "unknown member \"" + Escaped(name) + "\"", std::nullopt;
        // seen records names already applied, so {"TimeSpan":1,"TimeSpan":2} is refused instead of
        // keeping the last value.
        if (seen[static_cast<std::size_t>(index)]) return error = "member " + name + " given twice", std::nullopt;
        seen[static_cast<std::size_t>(index)] = true;
        // Strings, booleans and other non-numbers are refused first. Then value.integral rejects
        // numbers such as 5.5 or 1e3.
        if (value.kind != link::JsonValue::Kind::Number) return error = "a member is not a number", std::nullopt;
        if (!value.integral) return error = "a member is not an integer", std::nullopt;
        errno = 0;
        char *end = nullptr;
        // strtoll reads the number's own text. ERANGE flags values beyond int64, e.g.
        // 9223372036854775808. *end rejects any text strtoll leaves unread.
        const long long v = std::strtoll(value.text.c_str(), &end, 10);
        if (errno == ERANGE || *end != '\0') return error = "a member is out of the 64-bit range", std::nullopt;
        out[static_cast<std::size_t>(index)] = v;
    }
    return out;
}

// The water sector's key type must be 1 or 2.
bool IsKeyType(std::int32_t type) { return type == 1 || type == 2; }

// What the terminal takes: a sector of a 1K card, key A or B, a key of
// twelve hex digits.
bool TakesSector(const link::WaterSector &s) {
    return s.sector >= 0 && s.sector <= 15 && IsKeyType(s.keyType) && IsHexText(s.key, 12, 12, false);
}

// The link accepts a water trade mode of 0 or 1 and a method of 0 through 4.
bool TakesTrade(const link::WaterTrade &t) { return t.mode >= 0 && t.mode <= 1 && t.method >= 0 && t.method <= 4; }

std::string SectorText(const link::WaterSector &s) {
    return "water sector " + std::to_string(s.sector) + " key type " + std::to_string(s.keyType) + " key \"" +
           Escaped(s.key) + "\"";
}

std::string TradeText(const link::WaterTrade &t) {
    return "water trade mode " + std::to_string(t.mode) + " method " + std::to_string(t.method);
}

// When a raw reply is pending, it is used once: it is moved out and reset, and later reads return
// ParamsJson again. Any request payload is refused.
Reply ReadParams(Terminal &t, const link::Frame &req) {
    if (!req.payload.empty()) return Reply::Error(link::kStatusBadPayload);
    WaterSettings &w = t.state().water;
    if (w.rawParamReply) {
        link::WaterParamText raw{std::move(*w.rawParamReply)};
        // Moving out of the optional leaves it holding a value. Without the reset, the emptied
        // text would answer every later read.
        w.rawParamReply.reset();
        t.Log("water params answered with the raw text \"" + Escaped(raw.json) + "\"");
        return Reply::With(raw);
    }
    return Reply::With(link::WaterParamText{ParamsJson(w.params)});
}

// The frame is decoded first. The JSON text is then applied to the current parameters. A refusal
// logs the reason with the text and answers kStatusInvalidValue, leaving the parameters unchanged.
Reply SetParams(Terminal &t, const link::Frame &req) {
    link::WaterParamText value;
    if (const auto status = ParseRequest(req, value); status != link::kStatusOk) return Reply::Error(status);
    WaterSettings &w = t.state().water;
    std::string why;
    const auto params = ApplyParamText(value.json, w.params, why);
    if (!params) {
        t.Log("water params refused (" + why + "): \"" + Escaped(value.json) + "\"");
        return Reply::Error(link::kStatusInvalidValue);
    }
    w.params = *params;
    t.Log("set-water-params " + ParamsJson(w.params));
    return Reply{};
}

// A 64-bit signed decimal.
bool ParseInt64(const std::string &text, std::int64_t &out) {
    // An empty text is refused up front. A leading blank is refused explicitly because strtoll
    // would skip it. *end rejects trailing text such as "12a".
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == ' ') return false;
    out = v;
    return true;
}

// A thin wrapper that bounds ParseInt to int32 and narrows the result, for fields declared as
// std::int32_t.
bool ParseInt32(const std::string &text, std::int32_t &out) {
    long v = 0;
    if (!ParseInt(text, INT32_MIN, INT32_MAX, v)) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

} // namespace

// Sector and trade use generic read and set pairs with the Takes validators. The parameter block
// has its own handlers because it travels as JSON text.
void RegisterWaterHandlers(Terminal &t) {
    constexpr auto group = &TerminalState::water;
    RegisterSetting(t, link::kCmdReadWaterSector, link::kCmdSetWaterSector, group, &WaterSettings::sector,
                    TakesSector);
    RegisterSetting(t, link::kCmdReadWaterTrade, link::kCmdSetWaterTrade, group, &WaterSettings::trade, TakesTrade);
    t.Register(link::kCmdReadWaterParams, ReadParams);
    t.Register(link::kCmdSetWaterParams, SetParams);
}

// These commands skip TakesSector and TakesTrade, so the console can store values a link set would
// refuse.
void AddWaterCommands(Console &console, Terminal &terminal) {
    WaterSettings &w = terminal.state().water;
    console.Add("water-sector", "water-sector [SECTOR KEYTYPE KEY]",
                "show or set the water-control card sector, key type and key (any values, for tests)",
                [&console, &w](const std::vector<std::string> &args) {
                    // Parsing goes into a local WaterSector, and w.sector changes only when all
                    // three arguments pass.
                    link::WaterSector s;
                    if (args.size() == 3 && ParseInt32(args[0], s.sector) && ParseInt32(args[1], s.keyType) &&
                        args[2].size() <= link::kKeyTextMax) {
                        s.key = args[2];
                        w.sector = s;
                    } else if (!args.empty()) {
                        return console.Out("usage: water-sector SECTOR KEYTYPE KEY (32-bit integers, a key of up "
                                           "to 64 bytes)");
                    }
                    console.Out(SectorText(w.sector));
                });
    console.Add("water-trade", "water-trade [MODE METHOD]",
                "show or set the water-control trade mode and method (any values, for tests)",
                [&console, &w](const std::vector<std::string> &args) {
                    link::WaterTrade tr;
                    if (args.size() == 2 && ParseInt32(args[0], tr.mode) && ParseInt32(args[1], tr.method))
                        w.trade = tr;
                    else if (!args.empty())
                        return console.Out("usage: water-trade MODE METHOD (32-bit integers)");
                    console.Out(TradeText(w.trade));
                });
    console.Add("water-param", "water-param [NAME VALUE ..]",
                "show the water-control parameter text, or set members of it (64-bit integers)",
                [&console, &w](const std::vector<std::string> &args) {
                    // The pairs are applied to a copy, and w.params changes only if every pair is
                    // valid. An odd count, an unknown name or a bad value gives the usage line.
                    // With no arguments the loop does not run, ok stays true and the current text
                    // is printed.
                    Params next = w.params;
                    bool ok = args.size() % 2 == 0;
                    for (std::size_t i = 0; ok && i < args.size(); i += 2) {
                        const int index = ParamIndex(args[i]);
                        ok = index >= 0 && ParseInt64(args[i + 1], next[static_cast<std::size_t>(index)]);
                    }
                    if (!ok)
                        return console.Out("usage: water-param NAME VALUE [NAME VALUE ..] (a member of the "
                                           "parameter text, a 64-bit integer)");
                    w.params = next;
                    console.Out("water params " + ParamsJson(w.params));
                });
    console.Add("water-raw", "water-raw hex HEX | text TEXT.. | off",
                "answer the next parameter read with exactly these bytes (text: the words joined by one blank)",
                [&console, &w](const std::vector<std::string> &args) {
                    // "off" drops a pending raw reply, so the next read returns the normal
                    // parameter text.
                    if (args.size() == 1 && args[0] == "off") {
                        w.rawParamReply.reset();
                        return console.Out("water raw reply off");
                    }
                    std::string bytes;
                    // The hex form is limited by IsHexText to 2 * kWaterParamTextMax digits. The
                    // text form joins the words with single blanks, so the original spacing is not
                    // kept.
                    if (args.size() == 2 && args[0] == "hex" && IsHexText(args[1], 2, 2 * link::kWaterParamTextMax, true)) {
                        const link::Bytes b = HexBytes(args[1]);
                        bytes.assign(b.begin(), b.end());
                    } else if (args.size() >= 2 && args[0] == "text") {
                        for (std::size_t i = 1; i < args.size(); ++i) bytes += (i > 1 ? " " : "") + args[i];
                    } else {
                        return console.Out("usage: water-raw hex HEX | text TEXT.. | off");
                    }
                    // This limit matters mainly for the text form, since the hex form is already
                    // bounded by its digit count.
                    if (bytes.size() > link::kWaterParamTextMax)
                        return console.Out("water-raw: at most " + std::to_string(link::kWaterParamTextMax) +
                                           " bytes");
                    // The pending bytes answer only the next parameter read, which then clears
                    // them.
                    w.rawParamReply = bytes;
                    console.Out("water raw reply set, " + std::to_string(bytes.size()) + " bytes");
                });
    console.AddStatusLine([&w] { return SectorText(w.sector) + ", " + TradeText(w.trade); });
    // A pending raw reply is flagged here, because it changes what the next read will return.
    console.AddStatusLine([&w] {
        return "water params " + ParamsJson(w.params) + (w.rawParamReply ? " (raw reply pending)" : "");
    });
}

} // namespace tarnwick::emulator
