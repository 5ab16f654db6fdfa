// Commands, answer statuses and payloads of the terminal link
// (docs/terminal-link.md). The library and the emulator share these; each
// payload is described once (payload.h) and that description both encodes
// and decodes it.
#pragma once

#include "link/payload.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tarnwick::link {

// Command codes, grouped by the high byte so each family of calls has room:
//   0x00xx link and addressing        0x01xx clock and identity
//   0x02xx card security              0x03xx privilege groups
//   0x04xx card-swipe settings        0x05xx records (paged)
//   0x06xx name lists (paged)         0x07xx upload address
//   0x08xx time-slot table            0x09xx water control
//   0x0Axx online trade and QR
// Beside each: request payload -> answer payload (nothing: empty).
enum Command : std::uint16_t {
    kCmdCall = 0x0001,                // ->
    kCmdUncall = 0x0002,              // ->
    kCmdReadClock = 0x0101,           // -> ClockFields
    kCmdSetClock = 0x0102,            // ClockFields ->
    kCmdSetDeviceId = 0x0103,         // U32Value (new device number) ->
    kCmdReadModel = 0x0104,           // -> ModelInfo
    kCmdReadManagerCard = 0x0201,     // -> ManagerCard
    kCmdSetManagerCard = 0x0202,      // ManagerCardText ->
    kCmdReadBasicSector = 0x0203,     // -> BasicSector
    kCmdSetBasicSector = 0x0204,      // BasicSector ->
    kCmdSetUserPassword = 0x0205,     // UserPassword ->
    kCmdSetFactoryKey = 0x0206,       // FactoryKey ->
    kCmdReadEnterpriseId = 0x0207,    // -> EnterpriseId
    kCmdSetEnterpriseId = 0x0208,     // EnterpriseId ->
    kCmdReadNfcKey = 0x0209,          // -> NfcKey
    kCmdSetNfcKey = 0x020A,           // NfcKey ->
    kCmdReadGroups = 0x0301,          // -> PrivilegeGroups
    kCmdSetGroups = 0x0302,           // PrivilegeGroups ->
    kCmdReadWorkModes = 0x0401,       // -> WorkModes
    kCmdSetWorkModes = 0x0402,        // WorkModes ->
    kCmdReadSwipeIntervals = 0x0403,  // -> SwipeIntervals
    kCmdSetSwipeIntervals = 0x0404,   // SwipeIntervals ->
    kCmdReadListTotals = 0x0601,      // -> ListTotals
    kCmdDownloadNames = 0x0602,       // NameEntries ->
    kCmdDeleteName = 0x0603,          // DeleteName ->
    kCmdReadNames = 0x0604,           // PageRequest -> NamePage
    kCmdReadListFormat = 0x0605,      // -> ListFormat
    kCmdClearNames = 0x0606,          // ->
    kCmdReadWaterSector = 0x0901,     // -> WaterSector
    kCmdSetWaterSector = 0x0902,      // WaterSector ->
    kCmdReadWaterTrade = 0x0903,      // -> WaterTrade
    kCmdSetWaterTrade = 0x0904,       // WaterTrade ->
    kCmdReadWaterParams = 0x0905,     // -> WaterParamText
    kCmdSetWaterParams = 0x0906,      // WaterParamText ->
    kCmdReadTimeSlots = 0x0801,       // -> TimeSlotTable
    kCmdSetTimeSlots = 0x0802,        // TimeSlotTable ->
    kCmdReadSlotSwitches = 0x0803,    // -> SlotSwitches
    kCmdSetSlotSwitches = 0x0804,     // SlotSwitches ->
    kCmdReadWorkModel = 0x0A01,       // -> WorkModel
    kCmdSetWorkModel = 0x0A02,        // WorkModel ->
    kCmdReadCardReadType = 0x0A03,    // -> CardReadType
    kCmdSetCardReadType = 0x0A04,     // CardReadType ->
    kCmdSetQrFactor = 0x0A05,         // QrFactor ->
    kCmdLanSearch = 0x0A06,           // LanProbe -> LanDevice, one UDP datagram each way
    kCmdReadRemote = 0x0701,          // -> RemoteAddress
    kCmdSetRemote = 0x0702,           // RemoteAddress ->
    // Sent by a terminal to the upload listener, on its own connection.
    kCmdUploadLogin = 0x0710,         // UploadLogin -> UploadLoginReply
    kCmdUploadState = 0x0711,         // UploadState ->
    kCmdUploadRecords = 0x0712,       // UploadRecords -> UploadAck
    kCmdReadRecords = 0x0501,         // RecordPageRequest -> RecordPage
    kCmdClearRecords = 0x0502,        // ->
    kCmdRecoverRecords = 0x0503,      // RecoveryRequest -> RecoveryBatch
};

// Status of a response frame.
enum Status : std::uint16_t {
    kStatusOk = 0,
    kStatusUnknownCommand = 1,  // the terminal does not implement the command
    kStatusBadPayload = 2,      // the request payload has the wrong size or shape
    kStatusInvalidValue = 3,    // a value is out of the terminal's range
    kStatusBusy = 4,            // the terminal cannot do it now
    kStatusStorageFull = 5,     // no room left (records, name lists)
};

// ---------------------------------------------------------------------------
// Link, paging, clock and identity

// Bulk data travels in pages of this many records, like the terminal's own buffers.
inline constexpr std::uint32_t kPageRecords = 16;

// Request of one page: index of the first record and how many (1..kPageRecords).
struct PageRequest {
    std::uint32_t first = 0;
    std::uint16_t count = 0;

    static constexpr auto Fields() {
        return std::tuple{Num("first", &PageRequest::first),
                          Num("count", &PageRequest::count, 1, static_cast<std::uint16_t>(kPageRecords))};
    }
    bool operator==(const PageRequest &) const = default;
};
// Head of a page answer, followed by `count` records of the command's record size.
struct PageHeader {
    std::uint32_t first = 0;
    std::uint16_t count = 0;
    std::uint8_t more = 0;  // nonzero when records follow this page
};

// A terminal's clock as broken-down local time.
struct ClockFields {
    std::uint16_t year = 0;         // 1900..9999
    std::uint8_t month = 0;         // 1..12
    std::uint8_t day = 0;           // 1..days of the month
    std::uint8_t hour = 0;          // 0..23
    std::uint8_t minute = 0;        // 0..59
    std::uint8_t second = 0;        // 0..59
    std::uint16_t millisecond = 0;  // 0..999

    static constexpr auto Fields() {
        return std::tuple{Num("year", &ClockFields::year, 1900, 9999),   Num("month", &ClockFields::month, 1, 12),
                          Num("day", &ClockFields::day, 1, 31),          Num("hour", &ClockFields::hour, 0, 23),
                          Num("minute", &ClockFields::minute, 0, 59),    Num("second", &ClockFields::second, 0, 59),
                          Num("millisecond", &ClockFields::millisecond, 0, 999)};
    }
    // The day exists in that month of that year.
    static bool Valid(const ClockFields &c);
    bool operator==(const ClockFields &) const = default;
};
inline constexpr std::size_t kClockFieldsSize = 9;

// True when every field is in range and the day exists in that month of a
// year between 1900 and 9999.
bool IsValidClock(const ClockFields &c);

struct ModelInfo {
    std::int32_t model = 0;
    double firmware = 0;
    std::int32_t readerType = 0;
    std::uint8_t phonePay = 0;
    std::int32_t cardFormat = 0;

    static constexpr auto Fields() {
        return std::tuple{Num("model", &ModelInfo::model), Num("firmware", &ModelInfo::firmware),
                          Num("readerType", &ModelInfo::readerType), Num("phonePay", &ModelInfo::phonePay),
                          Num("cardFormat", &ModelInfo::cardFormat)};
    }
    bool operator==(const ModelInfo &) const = default;
};
inline constexpr std::size_t kModelInfoSize = 21;

struct U32Value {
    std::uint32_t value = 0;

    static constexpr auto Fields() { return std::tuple{Num("value", &U32Value::value)}; }
    bool operator==(const U32Value &) const = default;
};

// ---------------------------------------------------------------------------
// Card security (0x02xx)

inline constexpr std::size_t kManagerCardTextMax = 1023;  // hex digits as the caller gave them
inline constexpr std::size_t kManagerCardMaxBytes = 16;   // what a terminal keeps
inline constexpr std::size_t kKeyTextMax = 64;            // passwords and keys

// Setting the manager card: the card as a text of hex digits, with the two
// numbers the caller passed beside it (kind and flags), which the terminal
// records but does not interpret.
struct ManagerCardText {
    std::int32_t kind = 0;
    std::int32_t flags = 0;
    std::string card;

    static constexpr auto Fields() {
        return std::tuple{Num("kind", &ManagerCardText::kind), Num("flags", &ManagerCardText::flags),
                          Text("card", &ManagerCardText::card, kManagerCardTextMax)};
    }
    bool operator==(const ManagerCardText &) const = default;
};

// The manager card as the terminal keeps it: its bytes (none when unset).
struct ManagerCard {
    Bytes bytes;

    static constexpr auto Fields() { return std::tuple{Blob("bytes", &ManagerCard::bytes, kManagerCardMaxBytes)}; }
    bool operator==(const ManagerCard &) const = default;
};

// Sector of the card that holds the "3.0" card data, 0..15.
struct BasicSector {
    std::int32_t sector = 0;

    static constexpr auto Fields() { return std::tuple{Num("sector", &BasicSector::sector, 0, 15)}; }
    bool operator==(const BasicSector &) const = default;
};

struct UserPassword {
    std::string text;

    static constexpr auto Fields() { return std::tuple{Text("text", &UserPassword::text, kKeyTextMax)}; }
    bool operator==(const UserPassword &) const = default;
};

// The factory key with the number the caller passed beside it (kind).
struct FactoryKey {
    std::int32_t kind = 0;
    std::string key;

    static constexpr auto Fields() {
        return std::tuple{Num("kind", &FactoryKey::kind), Text("key", &FactoryKey::key, kKeyTextMax)};
    }
    bool operator==(const FactoryKey &) const = default;
};

struct EnterpriseId {
    std::int32_t id = 0;

    static constexpr auto Fields() { return std::tuple{Num("id", &EnterpriseId::id)}; }
    bool operator==(const EnterpriseId &) const = default;
};

// Sector and key that protect cards against phone (NFC) emulation.
inline constexpr std::int32_t kNfcSectorOff = 255;
struct NfcKey {
    std::int32_t sector = 0;  // 0..15, or kNfcSectorOff
    std::string key;          // hex digits; a terminal takes exactly 12

    static constexpr auto Fields() {
        return std::tuple{Num("sector", &NfcKey::sector), Text("key", &NfcKey::key, kKeyTextMax)};
    }
    static bool Valid(const NfcKey &k) { return (k.sector >= 0 && k.sector <= 15) || k.sector == kNfcSectorOff; }
    bool operator==(const NfcKey &) const = default;
};

// ---------------------------------------------------------------------------
// Privilege groups (0x03xx)

inline constexpr std::size_t kGroupsTextMax = 1024;

// The enabled flag (1 = on; any other byte is kept as it is) and the group
// set as a text; a terminal takes 64 hex digits, one bit per group.
struct PrivilegeGroups {
    std::uint8_t enabled = 0;
    std::string groups;

    static constexpr auto Fields() {
        return std::tuple{Num("enabled", &PrivilegeGroups::enabled),
                          Text("groups", &PrivilegeGroups::groups, kGroupsTextMax)};
    }
    bool operator==(const PrivilegeGroups &) const = default;
};

// ---------------------------------------------------------------------------
// Card-swipe settings (0x04xx)

// The eight work-mode words, always read and written together, word 1 first.
struct WorkModes {
    std::array<std::int32_t, 8> modes{};

    static constexpr auto Fields() { return std::tuple{NumArray("modes", &WorkModes::modes)}; }
    bool operator==(const WorkModes &) const = default;
};

// Least time between two swipes of the same card and of different cards.
struct SwipeIntervals {
    std::int32_t sameCard = 0;
    std::int32_t otherCard = 0;

    static constexpr auto Fields() {
        return std::tuple{Num("sameCard", &SwipeIntervals::sameCard), Num("otherCard", &SwipeIntervals::otherCard)};
    }
    bool operator==(const SwipeIntervals &) const = default;
};

// ---------------------------------------------------------------------------
// Name lists (0x06xx)

// One entry is a TNameListRecord as it lies in memory (tarnwick.h), 356 bytes.
inline constexpr std::size_t kNameEntrySize = 356;
inline constexpr std::size_t kListCardNoMax = 20;     // the card number field
inline constexpr std::size_t kListFormatTextMax = 1023;  // fits the caller's 1024 bytes with its zero

namespace field {

// The rest of the payload as raw bytes: the items of a page, back to back.
// The count field before it says how many; Valid() of the payload checks
// that the bytes are exactly that many items.
template <typename S>
struct Items {
    const char *name;
    Bytes S::*member;

    bool Write(ByteWriter &w, const S &s) const {
        const Bytes &v = s.*member;
        w.Bytes(v.data(), v.size());
        return true;
    }
    bool Read(ByteReader &r, S &s) const {
        Bytes v(r.remaining());
        r.Bytes(v.data(), v.size());
        s.*member = std::move(v);
        return r.ok();
    }
    bool Check(const S &) const { return true; }
    std::string Text(const S &s) const { return std::to_string((s.*member).size()) + " bytes"; }
};

} // namespace field

template <typename S>
constexpr field::Items<S> ItemBytes(const char *name, Bytes S::*member) {
    return {name, member};
}

// Capacity and totals: the white list (code 1), the black list (code 0) and
// every other list, entries marked deleted not counted.
struct ListTotals {
    std::int32_t capacity = 0;
    std::int32_t white = 0;
    std::int32_t black = 0;
    std::int32_t other = 0;

    static constexpr auto Fields() {
        return std::tuple{Num("capacity", &ListTotals::capacity, 0, INT32_MAX),
                          Num("white", &ListTotals::white, 0, INT32_MAX),
                          Num("black", &ListTotals::black, 0, INT32_MAX),
                          Num("other", &ListTotals::other, 0, INT32_MAX)};
    }
    bool operator==(const ListTotals &) const = default;
};

// Entries to store: a count (1..16), then that many 356-byte entries.
struct NameEntries {
    std::uint16_t count = 0;
    Bytes entries;

    static constexpr auto Fields() {
        return std::tuple{Num("count", &NameEntries::count, 1, static_cast<std::uint16_t>(kPageRecords)),
                          ItemBytes("entries", &NameEntries::entries)};
    }
    static bool Valid(const NameEntries &e) { return e.entries.size() == e.count * kNameEntrySize; }
    bool operator==(const NameEntries &) const = default;
};

// Marks the entries of one list with this card number deleted.
struct DeleteName {
    std::int32_t listType = 0;
    std::int32_t reserved = 0;  // passed on as the caller gave it
    std::string cardNo;

    static constexpr auto Fields() {
        return std::tuple{Num("listType", &DeleteName::listType), Num("reserved", &DeleteName::reserved),
                          Text("cardNo", &DeleteName::cardNo, kListCardNoMax)};
    }
    bool operator==(const DeleteName &) const = default;
};

// One page of stored entries: the index of the first, how many (0 past the
// end), whether more follow, and the entries back to back.
struct NamePage {
    std::uint32_t first = 0;
    std::uint16_t count = 0;
    std::uint8_t more = 0;
    Bytes entries;

    static constexpr auto Fields() {
        return std::tuple{Num("first", &NamePage::first),
                          Num("count", &NamePage::count, 0, static_cast<std::uint16_t>(kPageRecords)),
                          Num("more", &NamePage::more), ItemBytes("entries", &NamePage::entries)};
    }
    static bool Valid(const NamePage &p) { return p.entries.size() == p.count * kNameEntrySize; }
    bool operator==(const NamePage &) const = default;
};

// The terminal's list format: a number and a text.
struct ListFormat {
    std::int32_t format = 0;
    std::string text;

    static constexpr auto Fields() {
        return std::tuple{Num("format", &ListFormat::format), Text("text", &ListFormat::text, kListFormatTextMax)};
    }
    bool operator==(const ListFormat &) const = default;
};

// Water control (0x09xx)

// The card-reading parameters of a water-control terminal: the sector its
// cards keep their data in, the key type (1 = key A, 2 = key B) and the key.
// The wire carries any numbers; the terminal decides what it takes.
struct WaterSector {
    std::int32_t sector = 0;
    std::int32_t keyType = 0;
    std::string key;

    static constexpr auto Fields() {
        return std::tuple{Num("sector", &WaterSector::sector), Num("keyType", &WaterSector::keyType),
                          Text("key", &WaterSector::key, kKeyTextMax)};
    }
    bool operator==(const WaterSector &) const = default;
};

// Trade mode (0 normal, 1 online) and method (0 by volume, 1 by time,
// 2 mixed, 3 by charge, 4 by count).
struct WaterTrade {
    std::int32_t mode = 0;
    std::int32_t method = 0;

    static constexpr auto Fields() {
        return std::tuple{Num("mode", &WaterTrade::mode), Num("method", &WaterTrade::method)};
    }
    bool operator==(const WaterTrade &) const = default;
};

// The parameter block and rate table as one JSON text (code page 936 bytes,
// no terminating zero on the wire).
inline constexpr std::size_t kWaterParamTextMax = 8192;
struct WaterParamText {
    std::string json;

    static constexpr auto Fields() { return std::tuple{Text("json", &WaterParamText::json, kWaterParamTextMax)}; }
    bool operator==(const WaterParamText &) const = default;
};

// Time-slot table (0x08xx)

inline constexpr std::size_t kTimeSlotsMax = 12;  // slots a terminal keeps
inline constexpr std::size_t kTimeSlotSize = 16;  // bytes of one slot on the wire

// One daily slot: the consumption work mode, the fixed amount in cents, the
// transactions allowed, and the begin and end time. Hours and minutes are
// bytes and unchecked; a terminal keeps whatever it is given.
struct TimeSlot {
    std::int32_t mode = 0;
    std::int32_t fixedAmount = 0;
    std::int32_t limitCount = 0;
    std::uint8_t begHour = 0;
    std::uint8_t begMinute = 0;
    std::uint8_t endHour = 0;
    std::uint8_t endMinute = 0;

    bool operator==(const TimeSlot &) const = default;
};

// The whole table, its slots back to back in the order of TSpanTimeSlot
// (three i32, then four bytes), 16 bytes each, at most 12 slots.
struct TimeSlotTable {
    Bytes slots;

    static constexpr auto Fields() {
        return std::tuple{Blob("slots", &TimeSlotTable::slots, kTimeSlotsMax * kTimeSlotSize)};
    }
    static bool Valid(const TimeSlotTable &t) { return t.slots.size() % kTimeSlotSize == 0; }
    bool operator==(const TimeSlotTable &) const = default;
};

// The slots of a table (only whole slots are read), and the table of slots
// (only the first kTimeSlotsMax are taken).
std::vector<TimeSlot> SlotsOf(const TimeSlotTable &table);
TimeSlotTable TableOf(const std::vector<TimeSlot> &slots);

// The two terminal-wide switches of the time-slot mode (1 = on): switch the
// work mode by the table, and allow transactions outside every slot.
struct SlotSwitches {
    std::int32_t runInTimeMode = 0;
    std::int32_t allowOutOfTime = 0;

    static constexpr auto Fields() {
        return std::tuple{Num("runInTimeMode", &SlotSwitches::runInTimeMode),
                          Num("allowOutOfTime", &SlotSwitches::allowOutOfTime)};
    }
    bool operator==(const SlotSwitches &) const = default;
};

// Online trade settings, QR factor and LAN search (0x0Axx)

// The work model, which the terminal keeps for the caller and does not
// interpret, and the trade mode: 0 normal, 1 online trade, 2 bookkeeping.
struct WorkModel {
    std::int32_t workModel = 0;
    std::int32_t tradeMode = 0;

    static constexpr auto Fields() {
        return std::tuple{Num("workModel", &WorkModel::workModel), Num("tradeMode", &WorkModel::tradeMode, 0, 2)};
    }
    bool operator==(const WorkModel &) const = default;
};

// How the terminal reads a card while trading online: 0 the card's serial
// number, 1 the maker's own sector format.
struct CardReadType {
    std::int32_t type = 0;

    static constexpr auto Fields() { return std::tuple{Num("type", &CardReadType::type, 0, 1)}; }
    bool operator==(const CardReadType &) const = default;
};

// The encryption factor of consumption QR codes, as the caller typed it.
inline constexpr std::size_t kQrFactorMax = 64;
struct QrFactor {
    std::string factor;

    static constexpr auto Fields() { return std::tuple{Text("factor", &QrFactor::factor, kQrFactorMax)}; }
    bool operator==(const QrFactor &) const = default;
};

// LAN search: a probe datagram carries a token that the answer echoes, so
// an answer to another search (or a forged one) is not taken.
struct LanProbe {
    std::uint32_t token = 0;

    static constexpr auto Fields() { return std::tuple{Num("token", &LanProbe::token)}; }
    bool operator==(const LanProbe &) const = default;
};

// One terminal answering a search. The texts are bounded so that each fits
// its TLanDevice field with the terminating zero.
struct LanDevice {
    std::uint32_t token = 0;
    std::int32_t model = 0;
    std::uint32_t deviceNumber = 0;
    std::string ip;    // numeric address of its link
    std::uint16_t port = 0;  // TCP port of its link
    std::string mac;   // "AA-BB-CC-DD-EE-FF"
    std::string name;

    static constexpr auto Fields() {
        return std::tuple{Num("token", &LanDevice::token),         Num("model", &LanDevice::model),
                          Num("deviceNumber", &LanDevice::deviceNumber), Text("ip", &LanDevice::ip, 15),
                          Num("port", &LanDevice::port),           Text("mac", &LanDevice::mac, 17),
                          Text("name", &LanDevice::name, 31)};
    }
    bool operator==(const LanDevice &) const = default;
};

// Upload (0x07xx): where the terminal uploads to, and what it sends there

inline constexpr std::size_t kRemoteHostMax = 255;     // address text of the upload target
inline constexpr std::size_t kRemoteDomainMax = 255;   // domain text beside it
inline constexpr std::size_t kUploadSerialMax = 17;    // the serial block of the upload callbacks
inline constexpr std::size_t kUploadRecordSize = 658;  // one TConsumeRecord
// Records one upload frame may carry. The listener hands them to the host
// in calls of at most kPageRecords.
inline constexpr std::uint16_t kUploadFrameRecords = 64;

// The upload target as the terminal keeps it: address and port, with the
// mode, domain and reserved value the caller passed beside them, which the
// terminal records but does not interpret.
struct RemoteAddress {
    std::string host;
    std::int32_t port = 0;
    std::int32_t mode = 0;
    std::string domain;
    std::int32_t reserved = 0;

    static constexpr auto Fields() {
        return std::tuple{Text("host", &RemoteAddress::host, kRemoteHostMax),
                          Num("port", &RemoteAddress::port, 0, 65535), Num("mode", &RemoteAddress::mode),
                          Text("domain", &RemoteAddress::domain, kRemoteDomainMax),
                          Num("reserved", &RemoteAddress::reserved)};
    }
    bool operator==(const RemoteAddress &) const = default;
};

// First frame of an upload connection. The serial number names the
// terminal (1..17 bytes); boot changes whenever the terminal restarts its
// record numbering, so a listener can tell a resent record from a new one.
struct UploadLogin {
    std::string serial;
    std::uint32_t boot = 0;

    static constexpr auto Fields() {
        return std::tuple{Text("serial", &UploadLogin::serial, kUploadSerialMax), Num("boot", &UploadLogin::boot)};
    }
    static bool Valid(const UploadLogin &l) { return !l.serial.empty(); }
    bool operator==(const UploadLogin &) const = default;
};

// The reply value the host gave to the login.
struct UploadLoginReply {
    std::int32_t reply = 0;

    static constexpr auto Fields() { return std::tuple{Num("reply", &UploadLoginReply::reply)}; }
    bool operator==(const UploadLoginReply &) const = default;
};

// The terminal's state: 0 offline, anything else online.
struct UploadState {
    std::int32_t state = 0;

    static constexpr auto Fields() { return std::tuple{Num("state", &UploadState::state)}; }
    bool operator==(const UploadState &) const = default;
};

// `count` records (kUploadRecordSize bytes each, back to back), numbered
// from `first` on in the terminal's upload order.
struct UploadRecords {
    std::uint32_t first = 0;
    std::uint16_t count = 0;
    Bytes records;

    static constexpr auto Fields() {
        return std::tuple{Num("first", &UploadRecords::first),
                          Num("count", &UploadRecords::count, 1, kUploadFrameRecords),
                          Blob("records", &UploadRecords::records, kUploadFrameRecords * kUploadRecordSize)};
    }
    static bool Valid(const UploadRecords &r) { return r.records.size() == std::size_t{r.count} * kUploadRecordSize; }
    bool operator==(const UploadRecords &) const = default;
};

// How many of the frame's records, from the first on, the host took; the
// terminal keeps the rest and sends them again.
struct UploadAck {
    std::uint16_t taken = 0;

    static constexpr auto Fields() { return std::tuple{Num("taken", &UploadAck::taken)}; }
    bool operator==(const UploadAck &) const = default;
};

// ---------------------------------------------------------------------------
// Records (0x05xx)

// A stored record travels as the 658 bytes of TConsumeRecord, unchanged.
inline constexpr std::size_t kRecordBytes = 658;
// Collection reads the store in pages of up to this many records: as many
// as one frame carries, so that moving the records costs few round trips.
inline constexpr std::uint16_t kCollectPageRecords = 96;
// A recovery batch holds at most this many records (the caller's buffer).
inline constexpr std::uint16_t kRecoveryBatchRecords = 16;

// Collection: the records from index `first` (0 = oldest), at most `count`.
struct RecordPageRequest {
    std::uint32_t first = 0;
    std::uint16_t count = 0;

    static constexpr auto Fields() {
        return std::tuple{Num("first", &RecordPageRequest::first),
                          Num("count", &RecordPageRequest::count, 1, kCollectPageRecords)};
    }
    bool operator==(const RecordPageRequest &) const = default;
};

// A page of stored records: how many the store holds now, the index of the
// first record of the page, and the records back to back.
struct RecordPage {
    std::uint32_t total = 0;
    std::uint32_t first = 0;
    Bytes records;

    static constexpr auto Fields() {
        return std::tuple{Num("total", &RecordPage::total), Num("first", &RecordPage::first),
                          Blob("records", &RecordPage::records, kCollectPageRecords * kRecordBytes)};
    }
    static bool Valid(const RecordPage &p) { return p.records.size() % kRecordBytes == 0; }
    bool operator==(const RecordPage &) const = default;
};

// Recovery: phase 1 starts, 2 goes on, 3 repeats the batch of the last
// call; `room` is how many records the caller can take.
struct RecoveryRequest {
    std::uint8_t phase = 0;
    std::uint16_t room = 0;

    static constexpr auto Fields() {
        return std::tuple{Num("phase", &RecoveryRequest::phase, 1, 3),
                          Num("room", &RecoveryRequest::room, 1, kRecoveryBatchRecords)};
    }
    bool operator==(const RecoveryRequest &) const = default;
};

// A recovery batch: the number of records it says it holds and the records
// back to back. The receiver checks that the two agree.
struct RecoveryBatch {
    std::uint32_t count = 0;
    Bytes records;

    static constexpr auto Fields() {
        return std::tuple{Num("count", &RecoveryBatch::count),
                          Blob("records", &RecoveryBatch::records, kRecoveryBatchRecords * kRecordBytes)};
    }
    bool operator==(const RecoveryBatch &) const = default;
};

// Every payload above, for code that treats them alike.
using AllPayloads = PayloadList<Empty, PageRequest, ClockFields, ModelInfo, U32Value, ManagerCardText, ManagerCard,
                                BasicSector, UserPassword, FactoryKey, EnterpriseId, NfcKey, PrivilegeGroups,
                                WorkModes, SwipeIntervals, ListTotals, NameEntries, DeleteName, NamePage, ListFormat,
                                WaterSector, WaterTrade, WaterParamText, TimeSlotTable, SlotSwitches, WorkModel,
                                CardReadType, QrFactor, LanProbe, LanDevice, RecordPageRequest, RecordPage,
                                RecoveryRequest, RecoveryBatch, RemoteAddress, UploadLogin, UploadLoginReply,
                                UploadState, UploadRecords, UploadAck>;

// Shorthands kept for the payloads whose encoding cannot fail.
inline Bytes EncodePageRequest(const PageRequest &req) { return *Encode(req); }
inline std::optional<PageRequest> DecodePageRequest(const Bytes &payload) { return Decode<PageRequest>(payload); }
inline Bytes EncodeClock(const ClockFields &c) { return *Encode(c); }
inline std::optional<ClockFields> DecodeClock(const Bytes &payload) { return Decode<ClockFields>(payload); }
inline Bytes EncodeModelInfo(const ModelInfo &m) { return *Encode(m); }
inline std::optional<ModelInfo> DecodeModelInfo(const Bytes &payload) { return Decode<ModelInfo>(payload); }
inline Bytes EncodeU32(std::uint32_t v) { return *Encode(U32Value{v}); }
inline std::optional<std::uint32_t> DecodeU32(const Bytes &payload) {
    const auto v = Decode<U32Value>(payload);
    return v ? std::optional<std::uint32_t>(v->value) : std::nullopt;
}

// "read-clock"; "unknown" for a code the link does not define.
const char *CommandName(std::uint16_t command);
const char *StatusName(std::uint16_t status);

} // namespace tarnwick::link
