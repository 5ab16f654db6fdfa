// Everything one emulated terminal remembers. Each group of calls keeps its
// part here; the handlers of that group read and change it.
#pragma once

#include "link/protocol.h"
#include "record_store.h"

#include <tarnwick.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::emulator {

struct Identity {
    std::uint32_t deviceNumber = 24;
    std::int32_t model = 6;
    double firmware = 3.5;
    std::int32_t readerType = 1;
    std::uint8_t phonePay = 1;
    std::int32_t cardFormat = 0;
};

// The terminal's clock runs with the host's and differs from it by a fixed
// offset, which setting the clock changes.
class TerminalClock {
public:
    // Nothing when the offset carries the clock out of the years 1900..9999.
    std::optional<link::ClockFields> Now() const;
    void Set(const link::ClockFields &value);
    void Sync() { offsetMs_ = 0; }
    std::int64_t OffsetMs() const { return offsetMs_; }

private:
    std::int64_t offsetMs_ = 0;
};

// How the terminal settles a card transaction.
enum class TradeMode : std::uint8_t {
    Normal = 0,       // on its own, against the balance on the card
    Online = 1,       // asks the trade server over UDP for every transaction
    Bookkeeping = 2,  // records only
};
constexpr std::uint8_t kTradeModeLast = 2;

// Where an online terminal sends its trade requests: a numeric IPv4
// address and a UDP port.
struct TradeEndpoint {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8002;

    std::string Text() const { return host + ":" + std::to_string(port); }
};

struct TradeSettings {
    TradeMode mode = TradeMode::Normal;
    // The machine number sent in each trade request; unset, it follows the
    // low byte of the device number.
    std::optional<std::uint8_t> machineNo;
    TradeEndpoint server;

    std::uint8_t MachineNo(std::uint32_t deviceNumber) const {
        return machineNo ? *machineNo : static_cast<std::uint8_t>(deviceNumber & 0xFF);
    }
};

// Card security: the manager card, the "3.0" card format's basic sector,
// user password and factory key, the enterprise ID and the anti-NFC sector
// and key.
struct CardSecurity {
    link::ManagerCard managerCard;  // no card until one is set
    std::int32_t managerCardKind = 0;  // as the last set-manager-card gave them
    std::int32_t managerCardFlags = 0;
    link::BasicSector basicSector{1};
    link::UserPassword userPassword{"FFFFFFFFFFFF"};
    link::FactoryKey factoryKey{0, "FFFFFFFFFFFF"};
    link::EnterpriseId enterprise{0};
    link::NfcKey nfc{14, "5E71C0D9B346"};

    bool operator==(const CardSecurity &) const = default;
};

// The 256 privilege groups: off, none ticked.
struct PrivilegeSettings {
    link::PrivilegeGroups groups{0, std::string(64, '0')};

    bool operator==(const PrivilegeSettings &) const = default;
};

// Card-swipe behaviour. Work-mode word 2 stores records when the store is
// full by overwriting the oldest (bit 0) and always keeps bit 2; word 4
// beeps on a normal swipe (bit 0) with bit 7 set; word 8 checks the black
// list (bit 2).
struct SwipeSettings {
    link::WorkModes workModes{{0, 0x05, 0, 0x81, 0, 0, 0, 0x04}};
    link::SwipeIntervals intervals{0, 0};

    bool operator==(const SwipeSettings &) const = default;
};

// The name lists: every entry in the order it was stored, each a
// TNameListRecord as the link carries it. An entry deleted by card number
// stays, with 16 added to its list type code, until the lists are cleared.
struct NameLists {
    static constexpr std::size_t kDefaultCapacity = 100000;
    static constexpr std::int32_t kDefaultFormat = 1;
    static constexpr const char *kDefaultFormatText = "ListType,CardNo,PersonNo,Name,PhysicalCardNo";

    std::size_t capacity = kDefaultCapacity;  // entries, deleted ones included
    std::int32_t format = kDefaultFormat;
    std::string formatText = kDefaultFormatText;
    std::vector<TNameListRecord> entries;
    std::uint64_t generated = 0;  // entries made by gen-names so far, for their card numbers
};

// A water-control terminal's settings: the card-reading parameters, the
// trade mode and method, and the parameter block with its rate table, kept
// as the 33 integers of its JSON text in the order the text lists them
// (WaterParamNames, handlers_water.cpp). Rates are in hundredths of a yuan.
struct WaterSettings {
    static constexpr std::size_t kParamCount = 33;

    link::WaterSector sector{1, 1, "FFFFFFFFFFFF"};
    link::WaterTrade trade{0, 0};
    std::array<std::int64_t, kParamCount> params{
        60, 450, 0, 1, 10, 100, 3, 0, 0, 0, 0, 0, 0,  // FixModelTimeBasic .. DayConsumeMaxMinute
        1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8,  // Auth1FlowRate .. Auth8TimeRate
        1, 1, 0, 0};  // FlowRate, TimeRate, DayConsumeMaxFlow, Reserve
    // Set from the standard input: the next read of the parameters is
    // answered with exactly these bytes, once, whatever they are.
    std::optional<std::string> rawParamReply;

    bool operator==(const WaterSettings &) const = default;
};

// The daily time-slot table (at most 12 slots, in the order the console
// gave them; empty at start) and the two switches of the time-slot mode,
// both off.
struct TimeSlotSettings {
    std::vector<link::TimeSlot> slots;
    link::SlotSwitches switches{0, 0};

    bool operator==(const TimeSlotSettings &) const = default;
};

// Online-trade settings kept beside the trade mode (TradeSettings::mode,
// which the work-model commands read and write with the work model): the
// work model, which the terminal keeps for the console without using it, the
// card-read type and the QR-code encryption factor.
struct TradeSetup {
    std::int32_t workModel = 0;
    link::CardReadType cardReadType{0};
    link::QrFactor qrFactor{"86420975"};

    bool operator==(const TradeSetup &) const = default;
};

// Active upload: the serial number the terminal logs in with and where it
// uploads to (the console's SetRemoteIP/ReadRemoteIP).
struct UploadSettings {
    std::string serial;
    link::RemoteAddress remote{"127.0.0.1", 8001, 3, "", 0};

    bool operator==(const UploadSettings &) const = default;
};

// The record store and the state of a record recovery. A recovery reads
// the store from the oldest record on, one batch of up to 16 per call, and
// leaves the store as it is; only clearing empties it.
struct RecordSettings {
    RecordStore store;
    bool recovering = false;          // a phase 1 has started a recovery
    std::size_t recoveryNext = 0;     // index of the first record of the next batch
    std::size_t lastBatchFirst = 0;   // the batch that phase 3 repeats
    std::size_t lastBatchCount = 0;
    // Calls of recovery phase 1, 2 and 3 still to fail on purpose ("fail").
    std::array<unsigned, 3> failRecovery{};
    unsigned failCollect = 0;  // collection pages still to fail on purpose
};

struct TerminalState {
    Identity identity;
    TerminalClock clock;
    TradeSettings trade;
    CardSecurity security;
    PrivilegeSettings privileges;
    SwipeSettings swipe;
    NameLists names;
    WaterSettings water;
    TimeSlotSettings timeSlots;
    TradeSetup tradeSetup;
    UploadSettings upload;
    RecordSettings records;
};

} // namespace tarnwick::emulator
