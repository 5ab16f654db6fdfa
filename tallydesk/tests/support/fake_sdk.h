// A scripted stand-in for the device library. While a FakeSdk lives, every
// entry of the console's library table is replaced by one generic function
// that records the call with its arguments and answers from a script; no
// function needs code of its own here.
//
// Unscripted calls succeed by their convention (a Boolean 1, a status 0, a
// handle 7 from the open calls, a count 0) and write nothing. A script gives
// the result and, in order, what to write into the function's output
// arguments (every pointer to non-const data):
//   fake.answer("ReadEnterPriseID", 0, {1234});            // int32_t* <- 1234
//   fake.answer("GetNFCCodeKey", 0, {255, "5E71C0D9B346"}); // code, key text
//   fake.answer("ReadClockTime", 0);                       // fails, writes nothing
// Integers go into integer outputs, doubles into double outputs, texts into
// char buffers (with a terminating zero), into the buffer a char** points to
// (or, when it points to nothing, to a text the fake owns), and byte strings
// into records. Skip an output with `{}`.
#pragma once

#include "core/sdk.h"

#include <any>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace tallydesk::testing {

using SdkOutput = std::variant<std::monostate, int64_t, double, std::string>;

// One call as the console made it.
struct SdkCall {
    std::string name;
    // Every argument with its exact type (std::any_cast<int32_t>(args[0])).
    std::vector<std::any> args;
    // "SetBasicSector(7,3)": the name and the inputs that are numbers or
    // texts; pointers to anything else are left out.
    std::string text;
};

class FakeSdk {
public:
    FakeSdk();
    ~FakeSdk();
    FakeSdk(const FakeSdk &) = delete;
    FakeSdk &operator=(const FakeSdk &) = delete;

    // The calls in order, as SdkCall::text.
    std::vector<std::string> calls;
    std::vector<SdkCall> history;

    // Every later call of the function answers so.
    void answer(const std::string &function, int64_t result, std::vector<SdkOutput> outputs = {});
    // The next call only; later calls answer as before.
    void answerOnce(const std::string &function, int64_t result, std::vector<SdkOutput> outputs = {});
    // Runs inside every call of the function, before it answers (to look at
    // the cursor or the arguments, or to throw).
    void during(const std::string &function, std::function<void(const SdkCall &)> hook);

    void clear()
    {
        calls.clear();
        history.clear();
    }

    // Used by the generic functions.
    struct Answer {
        int64_t result = 0;
        std::vector<SdkOutput> outputs;
    };
    static FakeSdk &current();
    Answer take(const std::string &function, int64_t fallback);
    void record(SdkCall call);
    char *ownText(const std::string &bytes);

private:
    void requireKnown(const std::string &function) const;

    std::map<std::string, Answer> standing_;
    std::map<std::string, std::deque<Answer>> once_;
    std::map<std::string, std::function<void(const SdkCall &)>> hooks_;
    std::deque<std::string> ownedTexts_;
    ScopedSdk restore_;
};

} // namespace tallydesk::testing
