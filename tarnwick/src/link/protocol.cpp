/*
 * Holds the link's out-of-line protocol helpers: the day-of-month rule for clocks, conversion of a
 * time-slot table between its packed bytes and TimeSlot structs, and the names of command and
 * status codes for logs. SlotsOf reads each slot's fields in the same order and widths TableOf
 * writes them, so a table of whole slots round-trips unchanged.
 */
#include "link/protocol.h"

#include "link/ole_time.h"

namespace tarnwick::link {

// Parse calls this only after every field check passed, so month is already 1..12 here; it refuses
// a day beyond DaysInMonth for that year and month, which the plain 1..31 range lets through.
bool ClockFields::Valid(const ClockFields &c) { return c.day <= DaysInMonth(c.year, c.month); }

bool IsValidClock(const ClockFields &c) {
    // Encoding a ClockFields cannot fail, since it has no text or blob, and decoding applies the
    // same field ranges and Valid a receiver uses, so this accepts exactly what a receiver's
    // Decode would.
    return Decode<ClockFields>(EncodeClock(c)).has_value();
}

std::vector<TimeSlot> SlotsOf(const TimeSlotTable &table) {
    std::vector<TimeSlot> slots;
    ByteReader r(table.slots);
    // Integer division drops a trailing partial slot: 40 bytes give two slots and the last 8 bytes
    // are ignored.
    for (std::size_t n = table.slots.size() / kTimeSlotSize; n > 0; --n) {
        TimeSlot s;
        s.mode = r.I32();
        s.fixedAmount = r.I32();
        s.limitCount = r.I32();
        s.begHour = r.U8();
        s.begMinute = r.U8();
        s.endHour = r.U8();
        s.endMinute = r.U8();
        slots.push_back(s);
    }
    return slots;
}

TimeSlotTable TableOf(const std::vector<TimeSlot> &slots) {
    TimeSlotTable table;
    ByteWriter w(table.slots);
    // Slots past the twelfth are dropped, keeping the table within its 192-byte Blob bound so that
    // Encode does not refuse it.
    for (std::size_t i = 0; i < slots.size() && i < kTimeSlotsMax; ++i) {
        const TimeSlot &s = slots[i];
        w.I32(s.mode);
        w.I32(s.fixedAmount);
        w.I32(s.limitCount);
        w.U8(s.begHour);
        w.U8(s.begMinute);
        w.U8(s.endHour);
        w.U8(s.endMinute);
    }
    return table;
}

namespace {

struct CommandEntry {
    std::uint16_t code;
    const char *name;
};

// Searched linearly by CommandName; the first entry with a matching code gives the name.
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
    {kCmdReadListTotals, "read-list-totals"},
    {kCmdDownloadNames, "download-names"},
    {kCmdDeleteName, "delete-name"},
    {kCmdReadNames, "read-names"},
    {kCmdReadListFormat, "read-list-format"},
    {kCmdClearNames, "clear-names"},
    {kCmdReadWaterSector, "read-water-sector"},
    {kCmdSetWaterSector, "set-water-sector"},
    {kCmdReadWaterTrade, "read-water-trade"},
    {kCmdSetWaterTrade, "set-water-trade"},
    {kCmdReadWaterParams, "read-water-params"},
    {kCmdSetWaterParams, "set-water-params"},
    {kCmdReadTimeSlots, "read-time-slots"},
    {kCmdSetTimeSlots, "set-time-slots"},
    {kCmdReadSlotSwitches, "read-slot-switches"},
    {kCmdSetSlotSwitches, "set-slot-switches"},
    {kCmdReadWorkModel, "read-work-model"},
    {kCmdSetWorkModel, "set-work-model"},
    {kCmdReadCardReadType, "read-card-read-type"},
    {kCmdSetCardReadType, "set-card-read-type"},
    {kCmdSetQrFactor, "set-qr-factor"},
    {kCmdLanSearch, "lan-search"},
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
    // A code missing from the table, including a valid one left out, is logged as "unknown".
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
    // Any status outside the six defined codes is logged as "error".
    return "error";
}

} // namespace tarnwick::link
