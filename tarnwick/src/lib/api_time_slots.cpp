// Time-slot consumption: the table of daily slots and the two switches of
// the time-slot mode.

#include "lib/results.h"
#include "link/protocol.h"

#include <tarnwick.h>

#include <vector>

using namespace tarnwick;

static_assert(link::kTimeSlotsMax == MaxSpanTimeSlots);
static_assert(link::kTimeSlotSize == sizeof(TSpanTimeSlot));

extern "C" {

// Sends the first `count` records of `slots` (0 to MaxSpanTimeSlots; a
// caller's buffer holds no more). Anything else fails before sending, so no
// record beyond the buffer is ever read.
int32_t TARNWICK_API SetSpanTimeofPrice(int32_t handle, const TSpanTimeSlot *slots, int32_t count) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        if (count < 0 || count > MaxSpanTimeSlots || (count > 0 && !slots)) return kResultBadArgument;
        std::vector<link::TimeSlot> table;
        for (int32_t i = 0; i < count; ++i) {
            const TSpanTimeSlot &s = slots[i];
            table.push_back(link::TimeSlot{s.ConsumeMode, s.FixedAmount, s.LimitCount, s.BegHour, s.BegMinute,
                                           s.EndHour, s.EndMinute});
        }
        return WriteSetting(handle, link::kCmdSetTimeSlots, link::TableOf(table));
    });
}

// Fills the first *count records of the caller's buffer of MaxSpanTimeSlots
// records; the answer cannot hold more (a longer one fails the call), and
// the records after them are left as they were. A failed call writes no
// record and reports a count of 0, like every call that hands back a count.
int32_t TARNWICK_API ReadSpanTimeofPrice(int32_t handle, TSpanTimeSlot *slots, int32_t *count) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        if (count) *count = 0;
        if (!slots || !count) return kResultBadArgument;
        link::TimeSlotTable answer;
        const int32_t result = ReadSetting(handle, link::kCmdReadTimeSlots, answer);
        if (result != kResultOk) return result;
        const std::vector<link::TimeSlot> table = link::SlotsOf(answer);
        if (table.size() > MaxSpanTimeSlots) return kResultBadAnswer;
        for (std::size_t i = 0; i < table.size(); ++i) {
            const link::TimeSlot &s = table[i];
            slots[i] = TSpanTimeSlot{s.mode, s.fixedAmount, s.limitCount, s.begHour, s.begMinute, s.endHour,
                                     s.endMinute};
        }
        *count = static_cast<int32_t>(table.size());
        return kResultOk;
    });
}

int32_t TARNWICK_API SetConsumetimeParam(int32_t handle, int32_t runInTimeMode, int32_t allowOutOfTime) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        return WriteSetting(handle, link::kCmdSetSlotSwitches, link::SlotSwitches{runInTimeMode, allowOutOfTime});
    });
}

int32_t TARNWICK_API GetConsumetimeParam(int32_t handle, int32_t *runInTimeMode, int32_t *allowOutOfTime) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        if (!runInTimeMode || !allowOutOfTime) return kResultBadArgument;
        link::SlotSwitches answer;
        const int32_t result = ReadSetting(handle, link::kCmdReadSlotSwitches, answer);
        if (result != kResultOk) return result;
        *runInTimeMode = answer.runInTimeMode;
        *allowOutOfTime = answer.allowOutOfTime;
        return kResultOk;
    });
}

} // extern "C"
