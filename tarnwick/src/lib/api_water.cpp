// Water-control terminals: the card-reading parameters (sector, key type,
// key), the trade mode and method, and the parameter block with its rates as
// one JSON text.

#include "lib/results.h"
#include "link/protocol.h"

#include <tarnwick.h>

using namespace tarnwick;

extern "C" {

int32_t TARNWICK_API SetWaterDevSector(int32_t handle, int32_t sector, int32_t keyType, const char *key) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        const auto text = CallerText(key, link::kKeyTextMax);
        if (!text) return kResultBadArgument;
        return WriteSetting(handle, link::kCmdSetWaterSector, link::WaterSector{sector, keyType, *text});
    });
}

// *key points to the caller's buffer of TARNWICK_SHORT_TEXT_BUFFER bytes; a
// key that would not fit it fails the call and no output is written.
int32_t TARNWICK_API GetWaterDevSector(int32_t handle, int32_t *sector, int32_t *keyType, char **key) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        if (!sector || !keyType || !key || !*key) return kResultBadArgument;
        link::WaterSector answer;
        const int32_t result = ReadSetting(handle, link::kCmdReadWaterSector, answer);
        if (result != kResultOk) return result;
        if (!CopyText(answer.key, *key, TARNWICK_SHORT_TEXT_BUFFER)) return kResultBadAnswer;
        *sector = answer.sector;
        *keyType = answer.keyType;
        return kResultOk;
    });
}

int32_t TARNWICK_API SetWaterDevTradeModel(int32_t handle, int32_t tradeMode, int32_t tradeMethod) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        return WriteSetting(handle, link::kCmdSetWaterTrade, link::WaterTrade{tradeMode, tradeMethod});
    });
}

int32_t TARNWICK_API GetWaterDevTradeModel(int32_t handle, int32_t *tradeMode, int32_t *tradeMethod) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        if (!tradeMode || !tradeMethod) return kResultBadArgument;
        link::WaterTrade answer;
        const int32_t result = ReadSetting(handle, link::kCmdReadWaterTrade, answer);
        if (result != kResultOk) return result;
        *tradeMode = answer.mode;
        *tradeMethod = answer.method;
        return kResultOk;
    });
}

// The text comes from the terminal as it was sent: the library does not
// check that it is JSON. It is kept by the link (terminated by a zero) and
// *json points to it until the next such call on the handle or until the
// link is closed. On failure *json is left as it was.
int32_t TARNWICK_API GetWaterDevParam(int32_t handle, char **json) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        if (!json) return kResultBadArgument;
        const auto link = LinkTable::Instance().Find(handle);
        if (!link) return kResultNoLink;
        link::WaterParamText answer;
        const int32_t result = CallTerminal(*link, link::kCmdReadWaterParams, link::Empty{}, answer);
        if (result != kResultOk) return result;
        *json = const_cast<char *>(link->KeepText(std::move(answer.json)));
        return kResultOk;
    });
}

int32_t TARNWICK_API SetWaterDevParam(int32_t handle, const char *json) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        const auto text = CallerText(json, link::kWaterParamTextMax);
        if (!text) return kResultBadArgument;
        return WriteSetting(handle, link::kCmdSetWaterParams, link::WaterParamText{*text});
    });
}

} // extern "C"
