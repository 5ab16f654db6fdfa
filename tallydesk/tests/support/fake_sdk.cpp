/*
 * Stands in for the device library by filling the library table with one Scripted::call per
 * function that TALLYDESK_SDK_FUNCTIONS lists, so the console's calls land here. Each call records
 * its name, typed arguments and readable text, runs any hook, then takes an answer: a queued
 * once-answer first, else the standing answer, else the function's conventional success. The
 * answer's outputs are written in order into the call's non-const pointer arguments, and its
 * result is returned. The plain function pointers reach the fake through one file-level pointer,
 * so only one FakeSdk can be active at a time.
 */
#include "fake_sdk.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <type_traits>

namespace tallydesk::testing {

namespace {

// Set by the constructor and cleared by the destructor; current() dereferences it, so a generic
// function called with no live FakeSdk has nothing to answer from.
FakeSdk *active = nullptr;

// Lets a function's name be a template argument, so each library function gets its own Scripted
// instantiation; N includes the terminating zero.
template <std::size_t N> struct Name {
    char text[N];
    constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// The text of one input argument, or nothing for arguments left out.
template <typename T> void describe(std::string &text, bool &first, T value)
{
    // A null text shows as "<null>", a float as its shortest round-trip digits, and any other
    // number as an int64 (a bool true shows 1); pointers return early and add no comma, so (7,
    // ptr, 3) gives "7,3".
    std::string shown;
    if constexpr (std::is_same_v<T, const char *>) {
        shown = value ? std::string(value) : std::string("<null>");
    } else if constexpr (std::is_floating_point_v<T>) {
        char buffer[32];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        shown.assign(buffer, end);
    } else if constexpr (std::is_arithmetic_v<T>) {
        shown = std::to_string(static_cast<int64_t>(value));
    } else {
        return;
    }
    if (!first)
        text += ',';
    text += shown;
    first = false;
}

// A non-fatal failure: the call still goes on and returns its result.
void mismatch(const std::string &function, const char *what)
{
    ADD_FAILURE() << "script of " << function << ": " << what;
}

// Writes the next scripted output into an output argument.
template <typename T>
void writeOutput(const std::string &function, const std::vector<SdkOutput> &outputs, std::size_t &next, T argument)
{
    // Only pointers to non-const objects take an output slot; inputs and callback pointers take
    // none, so outputs pair with the output arguments in their order.
    if constexpr (std::is_pointer_v<T> && !std::is_const_v<std::remove_pointer_t<T>> &&
                  !std::is_function_v<std::remove_pointer_t<T>>) {
        using Target = std::remove_pointer_t<T>;
        // With fewer outputs than output arguments, the rest are left as the caller set them.
        if (next >= outputs.size())
            return;
        const SdkOutput &output = outputs[next++];
        // A `{}` slot, or a null argument, still uses up its output, so later outputs keep their
        // positions.
        if (std::holds_alternative<std::monostate>(output) || argument == nullptr)
            return;
        if constexpr (std::is_same_v<Target, char *>) {
            const auto *text = std::get_if<std::string>(&output);
            if (!text)
                return mismatch(function, "a char** output takes a text");
            // A char** that points nowhere gets a text the fake owns; otherwise the text and a
            // zero are copied into the caller's buffer, which must hold size()+1 bytes.
            if (*argument == nullptr) {
                *argument = FakeSdk::current().ownText(*text);
            } else {
                std::memcpy(*argument, text->data(), text->size());
                (*argument)[text->size()] = '\0';
            }
        } else if constexpr (std::is_same_v<Target, char>) {
            const auto *text = std::get_if<std::string>(&output);
            if (!text)
                return mismatch(function, "a char buffer takes a text");
            std::memcpy(argument, text->data(), text->size());
            argument[text->size()] = '\0';
        } else if constexpr (std::is_floating_point_v<Target>) {
            // Integers are accepted too, so {1234} can fill a double output.
            if (const auto *value = std::get_if<double>(&output))
                *argument = static_cast<Target>(*value);
            else if (const auto *integer = std::get_if<int64_t>(&output))
                *argument = static_cast<Target>(*integer);
            else
                mismatch(function, "a number output takes a number");
        } else if constexpr (std::is_arithmetic_v<Target>) {
            const auto *value = std::get_if<int64_t>(&output);
            if (!value)
                return mismatch(function, "an integer output takes an integer");
            *argument = static_cast<Target>(*value);
        } else {
            // A record (or records): the bytes as given.
            const auto *bytes = std::get_if<std::string>(&output);
            if (!bytes)
                return mismatch(function, "a record output takes bytes");
            // Copies exactly the scripted bytes: less than one record, one record or several in a
            // row.
            std::memcpy(static_cast<void *>(argument), bytes->data(), bytes->size());
        }
    }
}

// The answer of an unscripted call: success by the function's convention.
template <typename Kind> constexpr int64_t successOf(const char *name)
{
    // Flag functions succeed with 1 and Status functions with 0; the two open calls return handle
    // 7 and every other function returns 0.
    if constexpr (std::is_same_v<Kind, Flag>)
        return 1;
    else if constexpr (std::is_same_v<Kind, Status>)
        return 0;
    else
        return (std::string_view(name) == "OpenCommPort" || std::string_view(name) == "OpenClientSocket") ? 7 : 0;
}

template <typename Kind, typename Fn, Name name> struct Scripted;
template <typename Kind, typename R, typename... Args, Name name>
struct Scripted<Kind, R(TARNWICK_API *)(Args...), name> {
    static R TARNWICK_API call(Args... args)
    {
        FakeSdk &fake = FakeSdk::current();
        // Each argument is kept in a std::any of its exact parameter type.
        SdkCall call{name.text, {std::any(args)...}, {}};
        [[maybe_unused]] bool first = true;
        std::string inputs;
        (describe(inputs, first, args), ...);
        call.text = std::string(name.text) + "(" + inputs + ")";
        // Recording runs the hook before take(), so a hook that calls answerOnce decides this same
        // call's answer.
        fake.record(call);
        const FakeSdk::Answer answer = fake.take(name.text, successOf<Kind>(name.text));
        std::size_t next = 0;
        (writeOutput(name.text, answer.outputs, next, args), ...);
        if (next < answer.outputs.size())
            mismatch(name.text, "more outputs than the function has");
        // Void functions drop the result; others cast the int64 result to their return type.
        if constexpr (!std::is_void_v<R>)
            return static_cast<R>(answer.result);
    }
};

// Built once from the same function list as the table; requireKnown uses it so a misspelled name
// in a script fails the test.
const std::set<std::string> &knownFunctions()
{
    static const std::set<std::string> names = {
#define TALLYDESK_FAKE_NAME(fn, kind) #fn,
        TALLYDESK_SDK_FUNCTIONS(TALLYDESK_FAKE_NAME)
#undef TALLYDESK_FAKE_NAME
    };
    return names;
}

} // namespace

FakeSdk::FakeSdk()
{
    active = this;
    SdkTable &table = sdkTable();
// decltype(&::fn) gives the real signature, so the partial specialisation's call has exactly the
// library function's parameters and return type.
#define TALLYDESK_FAKE_ENTRY(fn, kind) \
    table.fn = &Scripted<sdk_detail::kind, decltype(&::fn), Name(#fn)>::call;
    TALLYDESK_SDK_FUNCTIONS(TALLYDESK_FAKE_ENTRY)
#undef TALLYDESK_FAKE_ENTRY
}

FakeSdk::~FakeSdk()
{
    active = nullptr;
}

FakeSdk &FakeSdk::current()
{
    return *active;
}

void FakeSdk::requireKnown(const std::string &function) const
{
    if (!knownFunctions().count(function))
        ADD_FAILURE() << "the device library has no function " << function;
}

// Replaces any earlier standing answer of the function.
void FakeSdk::answer(const std::string &function, int64_t result, std::vector<SdkOutput> outputs)
{
    requireKnown(function);
    standing_[function] = Answer{result, std::move(outputs)};
}

// Once-answers queue first-in first-out, ahead of the standing answer.
void FakeSdk::answerOnce(const std::string &function, int64_t result, std::vector<SdkOutput> outputs)
{
    requireKnown(function);
    once_[function].push_back(Answer{result, std::move(outputs)});
}

// One hook per function: a later call replaces the earlier hook.
void FakeSdk::during(const std::string &function, std::function<void(const SdkCall &)> hook)
{
    requireKnown(function);
    hooks_[function] = std::move(hook);
}

FakeSdk::Answer FakeSdk::take(const std::string &function, int64_t fallback)
{
    // After answer("X", 0) and answerOnce("X", 5), the first call gets 5 and every later one gets
    // 0.
    if (auto queued = once_.find(function); queued != once_.end() && !queued->second.empty()) {
        Answer next = std::move(queued->second.front());
        queued->second.pop_front();
        return next;
    }
    if (auto standing = standing_.find(function); standing != standing_.end())
        return standing->second;
    return Answer{fallback, {}};
}

void FakeSdk::record(SdkCall call)
{
    // The call is in history before the hook runs, so it stays recorded even when the hook throws.
    calls.push_back(call.text);
    history.push_back(call);
    // The hook runs last: it may throw out of the call.
    if (auto hook = hooks_.find(call.name); hook != hooks_.end() && hook->second)
        hook->second(history.back());
}

char *FakeSdk::ownText(const std::string &bytes)
{
    // A deque keeps earlier elements in place on push_back, so every text handed out stays valid
    // while the fake lives.
    ownedTexts_.push_back(bytes);
    return ownedTexts_.back().data();
}

} // namespace tallydesk::testing
