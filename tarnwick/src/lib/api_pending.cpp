// Calls this library does not provide yet. Each answers with its failure
// result (false, a nonzero status, no records) and leaves every output
// untouched, except that a returned count is set to 0 so a caller that
// pages until the count runs out stops at once.

#include "lib/results.h"

#include <tarnwick.h>

using tarnwick::kResultNotSupported;

extern "C" {

TBool TARNWICK_API ReadListCardTotalB(int32_t /*handle*/, int32_t * /*capacity*/, int32_t * /*whiteTotal*/, int32_t * /*blackTotal*/, int32_t * /*otherTotal*/) {
    return 0;
}

int32_t TARNWICK_API ReadNameListFormatEx(int32_t /*handle*/, int32_t * /*format*/, char * /*text*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API DownLoadNameList(int32_t /*handle*/, int32_t /*count*/, TNameListRecord * /*entries*/) {
    return kResultNotSupported;
}

TBool TARNWICK_API DeleteNameList(int32_t /*handle*/, int32_t /*listType*/, int32_t /*reserved*/, const char * /*cardNo*/) {
    return 0;
}

TBool TARNWICK_API ReadDeviceListCard(int32_t /*handle*/, int32_t /*first*/, int32_t * count, TNameListRecord * /*entries*/) {
    if (count) *count = 0;
    return 0;
}

TBool TARNWICK_API ReadDeviceListCardAsString(int32_t /*handle*/, int32_t /*first*/, int32_t * count, char * /*text*/) {
    if (count) *count = 0;
    return 0;
}

int32_t TARNWICK_API ClearAllNamelist(int32_t /*handle*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API SetSpanTimeofPrice(int32_t /*handle*/, const TSpanTimeSlot * /*slots*/, int32_t /*count*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API ReadSpanTimeofPrice(int32_t /*handle*/, TSpanTimeSlot * /*slots*/, int32_t * count) {
    if (count) *count = 0;
    return kResultNotSupported;
}

int32_t TARNWICK_API SetConsumetimeParam(int32_t /*handle*/, int32_t /*runInTimeMode*/, int32_t /*allowOutOfTime*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API GetConsumetimeParam(int32_t /*handle*/, int32_t * /*runInTimeMode*/, int32_t * /*allowOutOfTime*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API SetWorkModelSta(int32_t /*handle*/, int32_t /*workModel*/, int32_t /*tradeMode*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API GetCurrentWorkModelSta(int32_t /*handle*/, int32_t * /*workModel*/, int32_t * /*tradeMode*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API SetRealTimeCardType(int32_t /*handle*/, int32_t /*cardType*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API ReadRealTimeCardType(int32_t /*handle*/, int32_t * /*cardType*/) {
    return kResultNotSupported;
}

TBool TARNWICK_API SearchLanDevice(TLanDevice * /*devices*/, int32_t * count) {
    if (count) *count = 0;
    return 0;
}

int32_t TARNWICK_API GetQRCode(const char * /*request*/, char ** /*content*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API SetQRCodeKey(int32_t /*handle*/, const char * /*factor*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API SetWaterDevSector(int32_t /*handle*/, int32_t /*sector*/, int32_t /*keyType*/, const char * /*key*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API GetWaterDevSector(int32_t /*handle*/, int32_t * /*sector*/, int32_t * /*keyType*/, char ** /*key*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API SetWaterDevTradeModel(int32_t /*handle*/, int32_t /*tradeMode*/, int32_t /*tradeMethod*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API GetWaterDevTradeModel(int32_t /*handle*/, int32_t * /*tradeMode*/, int32_t * /*tradeMethod*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API GetWaterDevParam(int32_t /*handle*/, char ** /*json*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API SetWaterDevParam(int32_t /*handle*/, const char * /*json*/) {
    return kResultNotSupported;
}

} // extern "C"
