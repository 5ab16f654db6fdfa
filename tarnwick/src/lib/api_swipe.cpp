// Card-swipe settings: the eight work-mode words and the swipe intervals.

#include "lib/results.h"
#include "link/protocol.h"

#include <tarnwick.h>

using namespace tarnwick;

extern "C" {

// All eight pointers are checked before any request, so a single null output fails with
// kResultBadArgument and nothing is sent or written.
int32_t TARNWICK_API ReadAllDeviceWorkMode(int32_t handle, int32_t *mode1, int32_t *mode2, int32_t *mode3,
                                           int32_t *mode4, int32_t *mode5, int32_t *mode6, int32_t *mode7,
                                           int32_t *mode8) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        int32_t *const out[] = {mode1, mode2, mode3, mode4, mode5, mode6, mode7, mode8};
        for (const int32_t *p : out)
            if (!p) return kResultBadArgument;
        link::WorkModes answer;
        const int32_t result = ReadSetting(handle, link::kCmdReadWorkModes, answer);
        if (result != kResultOk) return result;
        // Outputs are filled only after a successful read, in order: modes[0] goes to *mode1,
        // modes[1] to *mode2, and so on.
        for (std::size_t i = 0; i < answer.modes.size(); ++i) *out[i] = answer.modes[i];
        return kResultOk;
    });
}

// The eight words travel as one WorkModes setting in argument order, mode1 first, with no range
// check here.
int32_t TARNWICK_API SetAllDeviceWorkMode(int32_t handle, int32_t mode1, int32_t mode2, int32_t mode3,
                                          int32_t mode4, int32_t mode5, int32_t mode6, int32_t mode7,
                                          int32_t mode8) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        return WriteSetting(handle, link::kCmdSetWorkModes,
                            link::WorkModes{{mode1, mode2, mode3, mode4, mode5, mode6, mode7, mode8}});
    });
}

// Both outputs are required, and a failed read leaves them as they were.
int32_t TARNWICK_API ReadCardTimeInterval_4G(int32_t handle, int32_t *sameCard, int32_t *otherCard) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        if (!sameCard || !otherCard) return kResultBadArgument;
        link::SwipeIntervals answer;
        const int32_t result = ReadSetting(handle, link::kCmdReadSwipeIntervals, answer);
        if (result != kResultOk) return result;
        *sameCard = answer.sameCard;
        *otherCard = answer.otherCard;
        return kResultOk;
    });
}

// Both intervals go to the terminal unchecked, in a single request.
int32_t TARNWICK_API SetCardTimeInterval_4G(int32_t handle, int32_t sameCard, int32_t otherCard) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        return WriteSetting(handle, link::kCmdSetSwipeIntervals, link::SwipeIntervals{sameCard, otherCard});
    });
}

} // extern "C"
