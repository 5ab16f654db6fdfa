#include "link/protocol.h"

#include "link/ole_time.h"

namespace tarnwick::link {

bool ClockFields::Valid(const ClockFields &c) { return c.day <= DaysInMonth(c.year, c.month); }

bool IsValidClock(const ClockFields &c) {
    return Decode<ClockFields>(EncodeClock(c)).has_value();
}

namespace {

struct CommandEntry {
    std::uint16_t code;
    const char *name;
};

constexpr CommandEntry kCommandNames[] = {
    {kCmdCall, "call"},
    {kCmdUncall, "uncall"},
    {kCmdReadClock, "read-clock"},
    {kCmdSetClock, "set-clock"},
    {kCmdSetDeviceId, "set-device-id"},
    {kCmdReadModel, "read-model"},
    {kCmdReadManagerCard, "read-manager-card"},
    {kCmdSetManagerCard, "set-manager-card"},
    {kCmdReadBasicSector, "read-basic-sector"},
    {kCmdSetBasicSector, "set-basic-sector"},
    {kCmdSetUserPassword, "set-user-password"},
    {kCmdSetFactoryKey, "set-factory-key"},
    {kCmdReadEnterpriseId, "read-enterprise-id"},
    {kCmdSetEnterpriseId, "set-enterprise-id"},
    {kCmdReadNfcKey, "read-nfc-key"},
    {kCmdSetNfcKey, "set-nfc-key"},
    {kCmdReadGroups, "read-groups"},
    {kCmdSetGroups, "set-groups"},
    {kCmdReadWorkModes, "read-work-modes"},
    {kCmdSetWorkModes, "set-work-modes"},
    {kCmdReadSwipeIntervals, "read-swipe-intervals"},
    {kCmdSetSwipeIntervals, "set-swipe-intervals"},
    {kCmdReadRemote, "read-remote"},
    {kCmdSetRemote, "set-remote"},
    {kCmdUploadLogin, "upload-login"},
    {kCmdUploadState, "upload-state"},
    {kCmdUploadRecords, "upload-records"},
    {kCmdReadRecords, "read-records"},
    {kCmdClearRecords, "clear-records"},
    {kCmdRecoverRecords, "recover-records"},
};

} // namespace

const char *CommandName(std::uint16_t command) {
    for (const auto &e : kCommandNames)
        if (e.code == command) return e.name;
    return "unknown";
}

const char *StatusName(std::uint16_t status) {
    switch (status) {
    case kStatusOk: return "ok";
    case kStatusUnknownCommand: return "unknown-command";
    case kStatusBadPayload: return "bad-payload";
    case kStatusInvalidValue: return "invalid-value";
    case kStatusBusy: return "busy";
    case kStatusStorageFull: return "storage-full";
    }
    return "error";
}

} // namespace tarnwick::link
