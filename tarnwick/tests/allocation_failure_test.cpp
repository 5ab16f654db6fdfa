// No exception leaves the library: with allocations failing inside a call,
// each call returns the failure value of its result convention, leaves its
// outputs alone and closes what it opened, and the library works on
// afterwards. Its own executable, since it replaces operator new for every
// test it holds.

#include "emulator_process.h"
#include "failing_allocations.h"

#include <tarnwick.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using common::testing::FailingAllocations;
using tarnwick::testing::EmulatorProcess;

// Status value the status convention returns on an internal failure; the count convention returns
// it negated, as the table below expects.
constexpr std::int32_t kResultInternal = 8;

// Counts the entries of the process's descriptor directory. The count includes the directory
// stream's own descriptor and the dot entries, so only the difference between two calls means
// anything.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// Record callback for ReadAllRecord that returns 1 for any record; the test looks only at the
// count the call returns.
TBool TARNWICK_API TakeRecord(int32_t, TCollectedRecord *) { return 1; }

// One library call: the result it must give while allocations fail, and a check that its ordinary
// result means success.
struct Call {
    const char *name;
    std::function<std::int64_t()> run;
    std::int64_t failure;                         // with allocations failing
    std::function<bool(std::int64_t)> succeeded;  // without
};

TEST(AllocationFailure, EachConventionReturnsItsFailureValueAndTheLibraryWorksOn) {
    EmulatorProcess emulator;
    ASSERT_TRUE(emulator.Start({"--clock-id", "24"})) << emulator.Output();
    const std::int32_t h = OpenClientSocket("127.0.0.1", emulator.port());
    ASSERT_GT(h, 0);
    ASSERT_TRUE(CallClock(h, 24));

    // Sentinel outputs: each must still hold its value after a failed call, showing that the call
    // left its outputs alone; qr is compared by address.
    double clock = -7.0;
    std::int32_t enterprise = -7;
    char untouched[] = "untouched";
    char *qr = untouched;
    TClockInfo info{};
    const std::string qrRequest =
        R"({"Type":2,"JudgeType":3,"AuthType":1,"ValidTimes":120,"CardSn":"2321523456","DesKey":"86420975","Des":0})";
    const std::vector<Call> calls = {
        {"ReadClockTime (Boolean)", [&] { return std::int64_t{ReadClockTime(h, &clock)}; }, 0,
         [](std::int64_t r) { return r == 1; }},
        {"ReadEnterPriseID (status)", [&] { return std::int64_t{ReadEnterPriseID(h, &enterprise)}; },
         kResultInternal, [](std::int64_t r) { return r == 0; }},
        {"GetQRCode (status)", [&] { return std::int64_t{GetQRCode(qrRequest.c_str(), &qr)}; }, kResultInternal,
         [](std::int64_t r) { return r == 0; }},
        {"OpenClientSocket (handle)",
         [&] {
             // The second handle is closed at once, so each run leaves the descriptor count as it
             // found it and later iterations compare like with like.
             const std::int32_t other = OpenClientSocket("127.0.0.1", emulator.port());
             if (other > 0) CloseClientSocket(other);
             return std::int64_t{other};
         },
         0, [](std::int64_t r) { return r > 0; }},
        {"ReadAllRecord (count)", [&] { return std::int64_t{ReadAllRecord(h, &info, TakeRecord, nullptr)}; },
         -kResultInternal, [](std::int64_t r) { return r >= 0; }},
    };
    for (const Call &call : calls) {
        SCOPED_TRACE(call.name);
        const std::size_t descriptors = OpenDescriptors();
        std::int64_t result = 0;
        std::size_t refused = 0;
        {
            // Allocations are refused only while this object lives. The refused count is read
            // before it is destroyed, and every check comes after the block, so the assertions
            // themselves allocate normally.
            FailingAllocations failing;
            result = call.run();
            refused = failing.refused();
        }
        EXPECT_GT(refused, 0u) << "the call allocated nothing: the test proves nothing";
        EXPECT_EQ(result, call.failure);
        EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor opened by the failed call stayed open";
        EXPECT_EQ(clock, -7.0);
        EXPECT_EQ(enterprise, -7);
        EXPECT_EQ(qr, untouched);
    }
    // The same calls run again with allocations working, on the same handle h, so a pass shows
    // that no failed call left the library or the connection unusable.
    for (const Call &call : calls) {
        SCOPED_TRACE(call.name);
        EXPECT_TRUE(call.succeeded(call.run())) << "the library must work on after a failed allocation";
    }
    // The handle is closed through the status convention, where 0 means success.
    EXPECT_EQ(ClosePortHandle(h), 0);
}

} // namespace
