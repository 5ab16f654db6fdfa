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
                                WorkModes, SwipeIntervals, RemoteAddress, UploadLogin, UploadLoginReply, UploadState,
                                UploadRecords, UploadAck, RecordPageRequest, RecordPage,
                                RecoveryRequest, RecoveryBatch>;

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
