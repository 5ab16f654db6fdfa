// Calls this library does not provide yet. Each answers with its failure
// result (false, a nonzero status, no records) and leaves every output
// untouched, except that a returned count is set to 0 so a caller that
// pages until the count runs out stops at once.

#include "lib/results.h"

#include <tarnwick.h>

using tarnwick::kResultNotSupported;

extern "C" {

int32_t TARNWICK_API SetRemoteIP(int32_t /*handle*/, const char * /*ip*/, int32_t /*port*/, int32_t /*mode*/, const char * /*domain*/, int32_t /*reserved*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API ReadRemoteIP(int32_t /*handle*/, char * /*ip*/, int32_t * /*port*/, int32_t * /*mode*/, char * /*domain*/, int32_t * /*reserved*/) {
    return kResultNotSupported;
}

TBool TARNWICK_API StartUpLoad(int32_t /*port*/) {
    return 0;
}

int32_t TARNWICK_API SetUpLoadProc(TOnUploadLogin /*onLogin*/, TOnUploadState /*onState*/, TOnUploadRecords /*onRecords*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API SetUpLoadProcStr(TOnUploadLogin /*onLogin*/, TOnUploadState /*onState*/, TOnUploadText /*onText*/) {
    return kResultNotSupported;
}

int32_t TARNWICK_API StopUpLoad(void) {
    return kResultNotSupported;
}

} // extern "C"
