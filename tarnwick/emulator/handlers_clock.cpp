// Clock, device number and device information.

#include "terminal.h"

#include <climits>

namespace tarnwick::emulator {
namespace {

Reply ReadClock(Terminal &t, const link::Frame &req) {
    // A read request carries no payload; any bytes make it bad.
    if (!req.payload.empty()) return Reply::Error(link::kStatusBadPayload);
    const auto now = t.state().clock.Now();
    // An out-of-range clock is answered as busy rather than with a time.
    if (!now) return Reply::Error(link::kStatusBusy);
    return Reply::With(*now);
}

Reply SetClock(Terminal &t, const link::Frame &req) {
    link::ClockFields value;
    if (const auto status = ParseRequest(req, value); status != link::kStatusOk) return Reply::Error(status);
    t.state().clock.Set(value);
    t.Log("clock set to " + FormatClock(value));
    return Reply{};
}

Reply SetDeviceId(Terminal &t, const link::Frame &req) {
    link::U32Value id;
    const auto status = ParseRequest(req, id, [](const link::U32Value &v) {
        // Accepts 1..INT32_MAX, the same range as the console's id command; zero and larger values
        // are refused.
        return v.value > 0 && v.value <= static_cast<std::uint32_t>(INT32_MAX);
    });
    if (status != link::kStatusOk) return Reply::Error(status);
    // Logged before the assignment so the line shows the old number beside the new one.
    t.Log("device number " + std::to_string(t.state().identity.deviceNumber) + " -> " + std::to_string(id.value));
    t.state().identity.deviceNumber = id.value;
    return Reply{};
}

Reply ReadModel(Terminal &t, const link::Frame &req) {
    if (!req.payload.empty()) return Reply::Error(link::kStatusBadPayload);
    const Identity &id = t.state().identity;
    // The payload is built from the identity that the console's status, model and firmware
    // commands show and change.
    return Reply::With(link::ModelInfo{id.model, id.firmware, id.readerType, id.phonePay, id.cardFormat});
}

} // namespace

void RegisterClockHandlers(Terminal &terminal) {
    terminal.Register(link::kCmdReadClock, ReadClock);
    terminal.Register(link::kCmdSetClock, SetClock);
    terminal.Register(link::kCmdSetDeviceId, SetDeviceId);
    terminal.Register(link::kCmdReadModel, ReadModel);
}

} // namespace tarnwick::emulator
