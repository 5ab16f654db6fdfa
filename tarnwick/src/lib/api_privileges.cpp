// Privilege groups.

#include "lib/results.h"
#include "link/protocol.h"

#include <tarnwick.h>

using namespace tarnwick;

extern "C" {

// *groups points to the caller's buffer of TARNWICK_SHORT_TEXT_BUFFER bytes;
// a group text that would not fit it fails the call and nothing is written.
int32_t TARNWICK_API ReadPrivillege(int32_t handle, uint8_t *enabled, char **groups) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        if (!enabled || !groups || !*groups) return kResultBadArgument;
        link::PrivilegeGroups answer;
        const int32_t result = ReadSetting(handle, link::kCmdReadGroups, answer);
        if (result != kResultOk) return result;
        if (!CopyText(answer.groups, *groups, TARNWICK_SHORT_TEXT_BUFFER)) return kResultBadAnswer;
        *enabled = answer.enabled;
        return kResultOk;
    });
}

int32_t TARNWICK_API SetPrivillege(int32_t handle, uint8_t enabled, const char *groups) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        const auto text = CallerText(groups, link::kGroupsTextMax);
        if (!text) return kResultBadArgument;
        return WriteSetting(handle, link::kCmdSetGroups, link::PrivilegeGroups{enabled, *text});
    });
}

} // extern "C"
