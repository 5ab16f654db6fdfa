// The device library as the console calls it: one table of function
// pointers, one entry per function of tarnwick.h, bound to libTarnwick.so
// when the program is loaded. Tests replace entries with a scripted fake
// (ScopedSdk, FakeSdk).
//
// Pages call the library through sdk(), which gives every result a type
// of its convention: a one-byte Boolean (Flag, nonzero = success) or a
// 32-bit status (Status, 0 = success). Neither converts to bool, so a result
// can only be tested with succeeded(), never by a plain `if (call(...))`
// that would read one convention as the other.
#pragma once

#include <tarnwick.h>

#include <type_traits>

namespace tallydesk {

// X(name, kind) for each of the library's 59 functions. kind is the result
// convention: Flag (one-byte Boolean, true = success), Status (32-bit,
// 0 = success), Value (a handle or a count) or Ignored (called for its
// effect; the result is dropped).
#define TALLYDESK_SDK_FUNCTIONS(X) \
    X(OpenCommPort, Value) \
    X(OpenClientSocket, Value) \
    X(CallClock, Flag) \
    X(UnCallClock, Ignored) \
    X(ClosePortHandle, Ignored) \
    X(CloseClientSocket, Ignored) \
    X(ReadClockTime, Flag) \
    X(SetClockTime, Flag) \
    X(SetClockID, Flag) \
    X(GetClockModelEx, Flag) \
    X(SetManagerCardEx, Status) \
    X(ReadManagerCardEx, Status) \
    X(ReadBasicSector, Status) \
    X(SetBasicSector, Status) \
    X(SetUserKey, Status) \
    X(SetUserPasswordNew, Status) \
    X(SetEnterPriseID, Status) \
    X(ReadEnterPriseID, Status) \
    X(GetNFCCodeKey, Status) \
    X(SetNFCCodeKey, Status) \
    X(ReadPrivillege, Status) \
    X(SetPrivillege, Status) \
    X(ReadAllDeviceWorkMode, Status) \
    X(SetAllDeviceWorkMode, Status) \
    X(ReadCardTimeInterval_4G, Status) \
    X(SetCardTimeInterval_4G, Status) \
    X(ReadAllRecord, Value) \
    X(ClearAllReadCard, Flag) \
    X(RecoveryRecord, Status) \
    X(ReadListCardTotalB, Flag) \
    X(ReadNameListFormatEx, Status) \
    X(DownLoadNameList, Status) \
    X(DeleteNameList, Flag) \
    X(ReadDeviceListCard, Flag) \
    X(ReadDeviceListCardAsString, Flag) \
    X(ClearAllNamelist, Status) \
    X(SetRemoteIP, Status) \
    X(ReadRemoteIP, Status) \
    X(StartUpLoad, Flag) \
    X(SetUpLoadProc, Ignored) \
    X(SetUpLoadProcStr, Ignored) \
    X(StopUpLoad, Ignored) \
    X(SetSpanTimeofPrice, Status) \
    X(ReadSpanTimeofPrice, Status) \
    X(SetConsumetimeParam, Status) \
    X(GetConsumetimeParam, Status) \
    X(SetWorkModelSta, Status) \
    X(GetCurrentWorkModelSta, Status) \
    X(SetRealTimeCardType, Status) \
    X(ReadRealTimeCardType, Status) \
    X(SearchLanDevice, Flag) \
    X(GetQRCode, Status) \
    X(SetQRCodeKey, Status) \
    X(SetWaterDevSector, Status) \
    X(GetWaterDevSector, Status) \
    X(SetWaterDevTradeModel, Status) \
    X(GetWaterDevTradeModel, Status) \
    X(GetWaterDevParam, Status) \
    X(SetWaterDevParam, Status) \

struct SdkTable {
#define TALLYDESK_SDK_ENTRY(name, kind) decltype(&::name) name = nullptr;
    TALLYDESK_SDK_FUNCTIONS(TALLYDESK_SDK_ENTRY)
#undef TALLYDESK_SDK_ENTRY
};

// The library's own functions.
const SdkTable &librarySdk();
// The table in use (the library's unless a test replaced entries).
SdkTable &sdkTable();

// Restores the table in use when it goes out of scope; a test changes
// entries of sdkTable() while it lives.
class ScopedSdk {
public:
    ScopedSdk();
    ~ScopedSdk();
    ScopedSdk(const ScopedSdk &) = delete;
    ScopedSdk &operator=(const ScopedSdk &) = delete;

private:
    SdkTable saved_;
};

// A one-byte Boolean result: nonzero is success.
class [[nodiscard]] Flag {
public:
    explicit Flag(TBool raw) : raw_(raw) {}
    bool succeeded() const { return raw_ != 0; }
    TBool raw() const { return raw_; }
    explicit operator bool() const = delete;

private:
    TBool raw_;
};

// A 32-bit status result: 0 is success, any other value a failure.
class [[nodiscard]] Status {
public:
    explicit Status(int32_t raw) : raw_(raw) {}
    bool succeeded() const { return raw_ == 0; }
    int32_t raw() const { return raw_; }
    explicit operator bool() const = delete;

private:
    int32_t raw_;
};

namespace sdk_detail {

using tallydesk::Flag;
using tallydesk::Status;
struct Value;
struct Ignored;

template <typename Kind, typename R> struct Result;
template <> struct Result<Flag, TBool> {
    static Flag from(TBool raw) { return Flag(raw); }
};
template <> struct Result<Status, int32_t> {
    static Status from(int32_t raw) { return Status(raw); }
};
template <typename R> struct Result<Value, R> {
    static R from(R raw) { return raw; }
};
template <typename R> struct Result<Ignored, R> {
    static void from(R) {}
};

// One function of the table, called with its exact parameter types; the
// result comes back in the type of its convention.
template <typename Kind, typename Fn> class Call;
template <typename Kind, typename R, typename... Args> class Call<Kind, R(TARNWICK_API *)(Args...)> {
public:
    using Entry = R(TARNWICK_API *SdkTable::*)(Args...);
    explicit constexpr Call(Entry entry) : entry_(entry) {}
    auto operator()(Args... args) const { return Result<Kind, R>::from((sdkTable().*entry_)(args...)); }

private:
    Entry entry_;
};

} // namespace sdk_detail

// The calls as pages make them: sdk().SetBasicSector(link, 3).succeeded().
struct SdkCalls {
#define TALLYDESK_SDK_CALL(name, kind) \
    sdk_detail::Call<sdk_detail::kind, decltype(&::name)> name{&SdkTable::name};
    TALLYDESK_SDK_FUNCTIONS(TALLYDESK_SDK_CALL)
#undef TALLYDESK_SDK_CALL
};

const SdkCalls &sdk();

// What GetClockModelEx tells of a terminal.
struct TerminalModel {
    int32_t model = 0;
    double version = 0;
    int32_t readerType = 0;
    uint8_t phonePay = 0;
    int32_t cardFormat = 0;
};
// Reads the model of the terminal on the link; false when the call fails,
// `out` then holding what the library left in it.
bool readTerminalModel(int32_t link, TerminalModel &out);

} // namespace tallydesk
