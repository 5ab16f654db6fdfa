// Status results of the library's 32-bit calls (0 is success, every other
// value a failure), and the helpers through which a call exchanges payloads
// with the terminal: a request payload out, an answer payload back, a
// result. The console only tests for 0; the values tell a developer reading
// a log which failure it was.
#pragma once

#include "common/guarded.h"
#include "lib/link.h"
#include "link/payload.h"

#include <tarnwick.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick {

enum Result : std::int32_t {
    kResultOk = 0,
    kResultNoLink = 1,        // the handle names no open link
    kResultNotCalled = 2,     // no terminal addressed on the link (CallClock first)
    kResultLinkFailed = 3,    // no answer within the timeout, or the link broke
    kResultRefused = 4,       // the terminal answered with an error status
    kResultBadAnswer = 5,     // the answer did not have the expected shape, or does not fit the caller's buffer
    kResultBadArgument = 6,   // an argument is out of range, a pointer is missing, or a text too long to send
    kResultNotSupported = 7,  // this library does not provide the call yet
    kResultInternal = 8,      // the library failed inside (it could not allocate, say)
};

// Every export runs through the guard of the C boundary, with its failure
// value: 0 for the one-byte Boolean calls and the handles, kResultInternal
// for the 32-bit status calls, its negative for a count.
using common::Guarded;

// The result of one exchange on a link: kResultOk when the terminal answered
// with success.
std::int32_t ResultOf(const CallResult &r);

// Sends `request` on the link and decodes the answer into `answer`. Any
// failure leaves `answer` as it was: a request too long for the wire
// (kResultBadArgument, nothing sent), no answer or an error status, an
// answer of the wrong shape or with a value out of range (kResultBadAnswer).
// `next`, for reads only, is sent ahead as Link::Call describes.
template <link::Payload Request, link::Payload Answer>
std::int32_t CallTerminal(Link &link, std::uint16_t command, const Request &request, Answer &answer,
                          std::span<const Request> next = {}) {
    const auto bytes = link::Encode(request);
    if (!bytes) return kResultBadArgument;
    std::vector<link::Bytes> nextBytes;
    for (const Request &n : next) {
        auto encoded = link::Encode(n);
        if (!encoded) break;
        nextBytes.push_back(std::move(*encoded));
    }
    const CallResult r = link.Call(command, *bytes, 0, nextBytes);
    if (const std::int32_t result = ResultOf(r); result != kResultOk) return result;
    return link::Parse(r.response.payload, answer) == link::PayloadError::None ? kResultOk : kResultBadAnswer;
}

template <link::Payload Request, link::Payload Answer>
std::int32_t CallTerminal(std::int32_t handle, std::uint16_t command, const Request &request, Answer &answer) {
    const auto link = LinkTable::Instance().Find(handle);
    if (!link) return kResultNoLink;
    return CallTerminal(*link, command, request, answer);
}

// A read: empty request, the answer decoded into `answer`.
template <link::Payload Answer>
std::int32_t ReadSetting(std::int32_t handle, std::uint16_t command, Answer &answer) {
    return CallTerminal(handle, command, link::Empty{}, answer);
}

// A read of one field of the answer into a caller's output; a null output
// fails before anything is sent.
template <link::Payload Answer, typename V>
std::int32_t ReadField(std::int32_t handle, std::uint16_t command, V Answer::*member, V *out) {
    if (!out) return kResultBadArgument;
    Answer answer;
    const std::int32_t result = ReadSetting(handle, command, answer);
    if (result == kResultOk) *out = answer.*member;
    return result;
}

// A write: `request` out, an empty answer expected.
template <link::Payload Request>
std::int32_t WriteSetting(std::int32_t handle, std::uint16_t command, const Request &request) {
    link::Empty none;
    return CallTerminal(handle, command, request, none);
}

// For the calls whose result is a one-byte Boolean.
inline TBool AsBool(std::int32_t result) { return result == kResultOk ? 1 : 0; }

// A caller's zero-terminated text, read up to its terminator but never more
// than `max` bytes; nothing when the pointer is null or the text is longer.
inline std::optional<std::string> CallerText(const char *text, std::size_t max) {
    if (!text) return std::nullopt;
    const std::size_t n = strnlen(text, max + 1);
    if (n > max) return std::nullopt;
    return std::string(text, n);
}

// Copies `text` with its terminator into a caller's buffer of `size` bytes.
// False, and nothing written, when the buffer is missing or too small.
inline bool CopyText(const std::string &text, char *buffer, std::size_t size) {
    if (!buffer || text.size() + 1 > size) return false;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return true;
}

} // namespace tarnwick
