// Online-trade settings: the work model with the trade mode, the card-read
// type and the QR-code encryption factor. The trade mode is the one online
// trading uses (TradeSettings::mode): setting it to 1 over the link lets the
// next swipe go to the trade server, as the "trade-mode" command does.

#include "commands.h"
#include "options.h"
#include "terminal.h"

namespace tarnwick::emulator {
namespace {

// "?" covers values outside the three named modes. These can occur because the set-work-model
// handler casts any int32 into TradeMode.
const char *TradeModeName(TradeMode mode) {
    switch (mode) {
    case TradeMode::Normal: return "normal";
    case TradeMode::Online: return "online";
    case TradeMode::Bookkeeping: return "bookkeeping";
    }
    return "?";
}

// The work model comes from tradeSetup, but the trade mode comes from the separate trade state
// that online trading reads.
std::string WorkModelText(const TerminalState &s) {
    return "work model " + std::to_string(s.tradeSetup.workModel) + ", trade mode " +
           std::to_string(static_cast<int>(s.trade.mode)) + " (" + TradeModeName(s.trade.mode) + ")";
}

std::string CardReadTypeText(const TradeSetup &s) {
    return "card read type " + std::to_string(s.cardReadType.type);
}

std::string QrFactorText(const TradeSetup &s) {
    return "qr factor \"" + link::field::Escaped(s.qrFactor.factor) + "\"";
}

} // namespace

void RegisterTradeSettingHandlers(Terminal &t) {
    // The read joins the work model from tradeSetup and the trade mode from trade into one
    // WorkModel reply. Any payload is refused.
    t.Register(link::kCmdReadWorkModel, [](Terminal &term, const link::Frame &req) {
        if (!req.payload.empty()) return Reply::Error(link::kStatusBadPayload);
        const TerminalState &s = term.state();
        return Reply::With(link::WorkModel{s.tradeSetup.workModel, static_cast<std::int32_t>(s.trade.mode)});
    });
    t.Register(link::kCmdSetWorkModel, [](Terminal &term, const link::Frame &req) {
        link::WorkModel value;
        if (const auto status = ParseRequest(req, value); status != link::kStatusOk) return Reply::Error(status);
        TerminalState &s = term.state();
        s.tradeSetup.workModel = value.workModel;
        // Whatever int32 arrives is stored as the trade mode. A value outside the named modes
        // shows as "?" in WorkModelText.
        s.trade.mode = static_cast<TradeMode>(value.tradeMode);
        // The log line uses the command's name and the decoded value as Describe renders it.
        term.Log(std::string(link::CommandName(link::kCmdSetWorkModel)) + " " + link::Describe(value));
        return Reply{};
    });
    // The card read type gets a generic read and set pair. The QR factor can only be written over
    // the link, and the console shows it.
    constexpr auto group = &TerminalState::tradeSetup;
    RegisterSetting(t, link::kCmdReadCardReadType, link::kCmdSetCardReadType, group, &TradeSetup::cardReadType);
    RegisterWrite(t, link::kCmdSetQrFactor, group, &TradeSetup::qrFactor);
}

void AddTradeSettingCommands(Console &console, Terminal &terminal) {
    TerminalState &state = terminal.state();
    // The console changes only the work model. The trade mode it prints is left as the link or the
    // trade-mode command set it.
    console.Add("work-model", "work-model [N]", "show or set the work model kept for the console (32-bit)",
                [&console, &state](const std::vector<std::string> &args) {
                    long n = 0;
                    if (args.size() == 1 && ParseInt(args[0], INT32_MIN, INT32_MAX, n))
                        state.tradeSetup.workModel = static_cast<std::int32_t>(n);
                    else if (!args.empty())
                        return console.Out("usage: work-model [N] (32-bit integer)");
                    console.Out(WorkModelText(state));
                });
    console.Add("card-read-type", "card-read-type [0|1]", "0 serial number, 1 sector format",
                [&console, &state](const std::vector<std::string> &args) {
                    long n = 0;
                    // Only 0 and 1 are accepted, matching the help text's two card-read methods.
                    if (args.size() == 1 && ParseInt(args[0], 0, 1, n))
                        state.tradeSetup.cardReadType.type = static_cast<std::int32_t>(n);
                    else if (!args.empty())
                        return console.Out("usage: card-read-type [0|1]");
                    console.Out(CardReadTypeText(state.tradeSetup));
                });
    console.Add("qr-factor", "qr-factor [TEXT]", "show or set the QR-code encryption factor",
                [&console, &state](const std::vector<std::string> &args) {
                    // The factor is one console argument, so it can hold no blanks. Its length is
                    // bounded in bytes by kQrFactorMax.
                    if (args.size() == 1 && args[0].size() <= link::kQrFactorMax)
                        state.tradeSetup.qrFactor.factor = args[0];
                    else if (!args.empty())
                        return console.Out("usage: qr-factor [TEXT] (one word, up to 64 bytes)");
                    console.Out(QrFactorText(state.tradeSetup));
                });
    console.AddStatusLine([&state] {
        return WorkModelText(state) + ", " + CardReadTypeText(state.tradeSetup) + ", " + QrFactorText(state.tradeSetup);
    });
}

} // namespace tarnwick::emulator
