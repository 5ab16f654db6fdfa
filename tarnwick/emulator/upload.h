// Active upload of the emulated terminal: a TCP connection to the upload
// listener (the address SetRemoteIP stored, or one given on the command line
// or standard input), a login with the serial number, the state, and the
// records, one frame in flight at a time. Records stay queued until the
// listener acknowledges them; what it did not take is sent again, after a
// pause, or after a reconnection when the connection broke.
//
// The connection is part of the emulator's poll loop.
#pragma once

#include "common/unique_fd.h"
#include "link/frame.h"
#include "options.h"
#include "record_store.h"
#include "server.h"

#include <tarnwick.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace tarnwick::emulator {

class Console;
class Terminal;

class Uploader {
public:
    Uploader(Server &server, Terminal &terminal, const Options &options);
    ~Uploader();
    Uploader(const Uploader &) = delete;
    Uploader &operator=(const Uploader &) = delete;

    // upload, upload-store, upload-flood, upload-on, upload-off,
    // upload-state, upload-batch, and a line for "status".
    void AddCommands(Console &console);
    // Starts uploading (connects now and again whenever the connection is
    // lost) to `to`, or to the stored remote address.
    void Enable(std::optional<TradeEndpoint> to);
    std::string Status() const;

private:
    struct Queued {
        std::uint32_t seq = 0;
        TConsumeRecord record{};
    };
    struct Flood {
        SteadyClock::time_point start, end;
        std::uint64_t made = 0, acked = 0;
    };
    enum class Phase { Off, Waiting, LoggingIn, Ready };

    void Connect();
    void Disconnect(const std::string &why);
    void ScheduleReconnect();
    void OnReadable();
    void OnResponse(const link::Frame &frame);
    bool SendRequest(std::uint16_t command, const std::vector<std::uint8_t> &payload);
    // Sends the next frame of records when nothing is in flight.
    void Pump();
    // Makes `count` records as swipes would: into the record store, or
    // during a flood into a scratch store that keeps none; and queues them.
    void Make(std::uint32_t count, bool print);
    void Queue(const RawRecord &raw, bool print);
    void TopUpFlood();
    void FinishFlood();
    void Print(const std::string &line) const;
    std::optional<TradeEndpoint> Target(std::string &error) const;

    Server &server_;
    Terminal &terminal_;
    bool allowLan_ = false;
    Phase phase_ = Phase::Off;
    std::optional<TradeEndpoint> target_;  // nothing: the stored remote address
    common::UniqueFd fd_;
    link::FrameDecoder decoder_;
    std::uint16_t sequence_ = 0;
    std::uint16_t awaiting_ = 0;           // sequence of the request in flight, 0 when none
    std::uint16_t awaitingCommand_ = 0;
    std::uint16_t inFlight_ = 0;           // records in the frame in flight
    std::uint64_t deadlineTimer_ = 0;
    std::uint64_t reconnectTimer_ = 0;     // the next connection attempt
    std::uint64_t resendTimer_ = 0;        // records not taken go again then
    bool failedQuietly_ = false;           // the last connection attempt failed and was printed
    std::uint32_t boot_ = 0;
    std::uint32_t nextSeq_ = 1;
    std::uint16_t batch_ = 16;
    std::int32_t state_ = 1;               // reported after each login
    std::deque<Queued> queue_;
    RecordStore floodRecords_;
    std::optional<Flood> flood_;
    std::uint64_t made_ = 0, acked_ = 0, resent_ = 0;
};

} // namespace tarnwick::emulator
