// A link of the stand-in library: one channel, the device number it
// addresses, and request/response exchange with a per-call deadline.
#pragma once

#include "lib/channel.h"
#include "link/frame.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick {

enum class CallOutcome {
    Answered,    // a response arrived; its status says how the terminal took it
    NotCalled,   // no terminal addressed on this link (CallClock first)
    Timeout,     // no matching response before the deadline
    LinkClosed,  // the peer went away or the link failed
};

struct CallResult {
    CallOutcome outcome = CallOutcome::LinkClosed;
    link::Frame response;

    bool Ok() const { return outcome == CallOutcome::Answered && response.status == 0; }
};

class Link {
public:
    // The link owns fd from now on.
    Link(common::UniqueFd fd, Channel::Kind kind, int timeoutMs) : channel_(std::move(fd), kind), timeoutMs_(timeoutMs) {}

    // Sends one request to `device` (the addressed terminal when 0) and waits
    // for its response. Frames that do not answer this request (stale answers
    // to calls that timed out, noise) are skipped; the call ends at its
    // deadline however much of them keeps arriving.
    //
    // With `next`, reads of the same command that the caller will most
    // likely ask for next, in that order (the following pages of a
    // collection), those requests are on their way as soon as this answer
    // is in, so the terminal prepares them while the caller handles this
    // one; the ones already on their way are not sent again. A later call
    // with exactly the first of them takes its answer without sending it;
    // any other call leaves them behind, and their answers are skipped as
    // stale. Only for reads that change nothing on the terminal.
    CallResult Call(std::uint16_t command, const std::vector<std::uint8_t> &payload, std::uint32_t device = 0,
                    std::span<const std::vector<std::uint8_t>> next = {});

    std::uint32_t Addressed();
    void SetAddressed(std::uint32_t device);
    void Shutdown() { channel_.Shutdown(); }
    Channel::Kind kind() const { return channel_.kind(); }
    // Keeps a text that the library hands to its caller through a pointer and
    // returns that pointer. It stays valid until the next text is kept on
    // this link, or until the link is closed and its last user lets go.
    const char *KeepText(std::string text) {
        std::lock_guard lock(textMutex_);
        keptText_ = std::move(text);
        return keptText_.c_str();
    }

private:
    // A request sent ahead of its call.
    struct SentAhead {
        std::uint16_t sequence = 0;
        std::uint16_t command = 0;
        std::uint32_t device = 0;
        std::vector<std::uint8_t> payload;
    };

    // Writes one request frame; on a broken link marks it so.
    IoStatus Send(std::uint16_t sequence, std::uint16_t command, std::uint32_t device,
                  const std::vector<std::uint8_t> &payload, Clock::time_point deadline);

    std::mutex mutex_;  // one call at a time per link
    Channel channel_;
    link::FrameDecoder decoder_;
    std::vector<std::uint8_t> received_;  // what the last read brought, on its way into the decoder
    int timeoutMs_;
    std::uint16_t sequence_ = 0;
    std::uint32_t addressed_ = 0;
    bool broken_ = false;
    std::vector<SentAhead> ahead_;  // in the order they were sent
    std::mutex textMutex_;
    std::string keptText_;
};

// The default per-call timeout, or TARNWICK_TIMEOUT_MS when it holds a number
// of milliseconds between 1 and 600000.
int CallTimeoutMs();

// The table of open links. Handles are small positive integers, never 0 or -1.
class LinkTable {
public:
    static LinkTable &Instance();

    std::int32_t Add(std::shared_ptr<Link> link);
    std::shared_ptr<Link> Find(std::int32_t handle);
    std::shared_ptr<Link> Remove(std::int32_t handle);

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Link>> slots_;  // handle h lives in slots_[h - 1]
    std::size_t next_ = 0;
};

} // namespace tarnwick
