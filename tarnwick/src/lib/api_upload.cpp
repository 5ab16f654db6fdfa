// Upload: where the connected terminal uploads its records to, and the
// listener that receives them (lib/upload_listener.h).

#include "lib/results.h"
#include "lib/upload_listener.h"
#include "link/protocol.h"

#include <tarnwick.h>

using namespace tarnwick;

extern "C" {

// ip is required and bounded by kRemoteHostMax, and port must lie in 0 to 65535, while mode and
// reserved pass through unchecked.
int32_t TARNWICK_API SetRemoteIP(int32_t handle, const char *ip, int32_t port, int32_t mode, const char *domain,
                                 int32_t reserved) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        const auto host = CallerText(ip, link::kRemoteHostMax);
        // No domain is the empty one.
        const auto domainText = domain ? CallerText(domain, link::kRemoteDomainMax) : std::optional<std::string>("");
        // A null or too long ip, a too long domain or an out-of-range port fails with
        // kResultBadArgument before anything is sent.
        if (!host || !domainText || port < 0 || port > 65535) return kResultBadArgument;
        return WriteSetting(handle, link::kCmdSetRemote, link::RemoteAddress{*host, port, mode, *domainText, reserved});
    });
}

// Only ip is required, and domain, port, mode and reserved are skipped when null. ip is filled
// before domain is copied, so a domain that fails can leave ip already written.
int32_t TARNWICK_API ReadRemoteIP(int32_t handle, char *ip, int32_t *port, int32_t *mode, char *domain,
                                  int32_t *reserved) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        if (!ip) return kResultBadArgument;
        link::RemoteAddress answer;
        const int32_t result = ReadSetting(handle, link::kCmdReadRemote, answer);
        if (result != kResultOk) return result;
        // Both texts are bounded well below the caller's buffers by the payload.
        if (!CopyText(answer.host, ip, TARNWICK_TEXT_BUFFER)) return kResultBadAnswer;
        if (domain && !CopyText(answer.domain, domain, TARNWICK_TEXT_BUFFER)) return kResultBadAnswer;
        if (port) *port = answer.port;
        if (mode) *mode = answer.mode;
        if (reserved) *reserved = answer.reserved;
        return kResultOk;
    });
}

// Returns 1 only when Start on the shared listener reports success, otherwise 0.
TBool TARNWICK_API StartUpLoad(int32_t port) {
    return Guarded(0, [&]() -> TBool { return UploadListener::Instance().Start(port) ? 1 : 0; });
}

// This fills the records callback and leaves the text slot null, while SetUpLoadProcStr does the
// reverse.
int32_t TARNWICK_API SetUpLoadProc(TOnUploadLogin onLogin, TOnUploadState onState, TOnUploadRecords onRecords) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        UploadListener::Instance().SetCallbacks(UploadCallbacks{onLogin, onState, onRecords, nullptr});
        return kResultOk;
    });
}

int32_t TARNWICK_API SetUpLoadProcStr(TOnUploadLogin onLogin, TOnUploadState onState, TOnUploadText onText) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        UploadListener::Instance().SetCallbacks(UploadCallbacks{onLogin, onState, nullptr, onText});
        return kResultOk;
    });
}

// Stop acts on the same shared instance that StartUpLoad started, and the call reports kResultOk
// whenever Stop returns.
int32_t TARNWICK_API StopUpLoad(void) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        UploadListener::Instance().Stop();
        return kResultOk;
    });
}

} // extern "C"
