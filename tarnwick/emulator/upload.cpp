/*
 * Connects the terminal to an upload listener over TCP, logs in with its serial and a random boot
 * number, reports an online state, and then sends queued consumption records in batches. The phase
 * moves from Waiting to LoggingIn to Ready as Connect and the login answer succeed. Each request
 * is the only one awaited at a time and must be answered within 5 seconds. Every failure goes
 * through Disconnect, which clears the in-flight request and retries after 200 ms unless upload is
 * off. Console commands add records to queue_ and call Pump, which sends the batch at the front;
 * acknowledgements remove the records taken, and the rest are sent again after a pause. Timers and
 * the socket watch are registered with the server and capture this.
 */
#include "upload.h"

#include "commands.h"
#include "common/send_all.h"
#include "link/protocol.h"
#include "terminal.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::emulator {
namespace {

// This is both the reconnect pause and the pause before records that were not taken are sent
// again.
constexpr auto kRetry = std::chrono::milliseconds(200);
constexpr auto kAnswerDeadline = std::chrono::milliseconds(5000);
// A frame waits for room in the socket at most this long at a time.
constexpr int kSendWaitMs = static_cast<int>(kAnswerDeadline.count());
// During a flood, the queue is refilled to this many records.
constexpr std::size_t kFloodQueue = 64;

// Gives an inclusive range: first 5 and count 3 give "5..7". Callers pass a count of at least 1.
std::string SeqRange(std::uint32_t first, std::uint32_t count) {
    return std::to_string(first) + ".." + std::to_string(first + count - 1);
}

// Fixed-size record fields end at their first NUL, or fill the whole field when they have none.
std::string FieldText(const char *field, std::size_t size) {
    const char *end = static_cast<const char *>(std::memchr(field, 0, size));
    return std::string(field, end ? static_cast<std::size_t>(end - field) : size);
}

} // namespace

void RegisterUploadHandlers(Terminal &t) {
    // A terminal takes a numeric IPv4 address and a port it can connect to.
    RegisterSetting(t, link::kCmdReadRemote, link::kCmdSetRemote, &TerminalState::upload, &UploadSettings::remote,
                    [](const link::RemoteAddress &r) {
                        in_addr a{};
                        // The check passes only for a port of 1 or more and a dotted numeric IPv4
                        // host; host names fail.
                        return r.port >= 1 && inet_pton(AF_INET, r.host.c_str(), &a) == 1;
                    });
}

Uploader::Uploader(Server &server, Terminal &terminal, const Options &options)
    : server_(server), terminal_(terminal), allowLan_(options.allowLan) {
    std::random_device random;
    // The boot number is drawn once per Uploader and sent with every login from it.
    boot_ = random();
    UploadSettings &settings = terminal_.state().upload;
    if (!options.serial.empty()) {
        settings.serial = options.serial;
    } else {
        char buf[32];
        const Identity &id = terminal_.state().identity;
        // With model 6 and device 24, the default serial is "TW0600000024": the model modulo 100
        // in two digits, then the device number modulo 10^8 in eight digits.
        std::snprintf(buf, sizeof buf, "TW%02d%08u", id.model % 100, id.deviceNumber % 100000000u);
        settings.serial = buf;
    }
    if (options.uploadTo) Enable(options.uploadTo);
}

Uploader::~Uploader() {
    // Removes the watch and every pending timer, because each of their callbacks captures this.
    if (fd_) server_.Unwatch(fd_.get());
    if (deadlineTimer_) server_.Cancel(deadlineTimer_);
    if (reconnectTimer_) server_.Cancel(reconnectTimer_);
    if (resendTimer_) server_.Cancel(resendTimer_);
}

void Uploader::Print(const std::string &line) const { server_.Out(line); }

std::optional<TradeEndpoint> Uploader::Target(std::string &error) const {
    // A target given explicitly wins. Otherwise the stored remote address is parsed again on each
    // call, so a later SetRemote applies at the next connect.
    if (target_) return target_;
    const link::RemoteAddress &remote = terminal_.state().upload.remote;
    TradeEndpoint to;
    if (!ParseTradeEndpoint(remote.host + ":" + std::to_string(remote.port), allowLan_, to, error))
        return std::nullopt;
    return to;
}

void Uploader::Enable(std::optional<TradeEndpoint> to) {
    // With no argument, an earlier explicit target stays in force.
    if (to) target_ = to;
    if (phase_ != Phase::Off) Disconnect("reconnecting");
    phase_ = Phase::Waiting;
    failedQuietly_ = false;
    Connect();
}

void Uploader::ScheduleReconnect() {
    // At most one reconnect timer is pending at a time. Its callback checks the phase again, since
    // Enable or upload-off may have run in the meantime.
    if (phase_ == Phase::Off || reconnectTimer_) return;
    reconnectTimer_ = server_.After(kRetry, [this] {
        reconnectTimer_ = 0;
        if (phase_ == Phase::Waiting && !fd_) Connect();
    });
}

void Uploader::Connect() {
    std::string error;
    const auto to = Target(error);
    if (!to) {
        Print("upload target refused: " + error);
        // A refused target turns upload off; no retry is scheduled.
        phase_ = Phase::Off;
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(to->port);
    inet_pton(AF_INET, to->host.c_str(), &addr.sin_addr);
    common::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The connect runs on a blocking socket; non-blocking mode is switched on only after it
    // succeeds.
    if (!fd || connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // Printed once per run of failures: the terminal keeps trying.
        if (!failedQuietly_) Print("upload cannot connect to " + to->Text() + ": " + std::strerror(errno));
        failedQuietly_ = true;
        return ScheduleReconnect();
    }
    failedQuietly_ = false;
    if (reconnectTimer_) server_.Cancel(reconnectTimer_);
    reconnectTimer_ = 0;
    const int one = 1;
    // Small frames go out at once instead of being held back by Nagle's algorithm.
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    fd_ = std::move(fd);
    // Drops any partial frame left over from an earlier connection.
    decoder_.Reset();
    server_.Watch(fd_.get(), [this] { OnReadable(); });
    Print("upload connected " + to->Text());
    phase_ = Phase::LoggingIn;
    const UploadSettings &settings = terminal_.state().upload;
    // The login is the first request on each connection; records wait until the login and state
    // answers have come back.
    SendRequest(link::kCmdUploadLogin, *link::Encode(link::UploadLogin{settings.serial, boot_}));
}

void Uploader::Disconnect(const std::string &why) {
    if (deadlineTimer_) server_.Cancel(deadlineTimer_);
    deadlineTimer_ = 0;
    if (resendTimer_) server_.Cancel(resendTimer_);
    resendTimer_ = 0;
    // Clearing awaiting_ and inFlight_ leaves the unacknowledged records at the front of queue_,
    // so they are sent first after the next login.
    awaiting_ = 0;
    inFlight_ = 0;
    if (fd_) {
        server_.Unwatch(fd_.get());
        fd_ = {};
        Print("upload disconnected (" + why + ") pending=" + std::to_string(queue_.size()));
    }
    // When the phase is Off, no reconnect is scheduled.
    if (phase_ != Phase::Off) {
        phase_ = Phase::Waiting;
        ScheduleReconnect();
    }
}

bool Uploader::SendRequest(std::uint16_t command, const std::vector<std::uint8_t> &payload) {
    link::Frame request;
    request.type = link::FrameType::Request;
    // Sequence 0 is skipped because awaiting_ == 0 means that nothing is awaited.
    request.sequence = ++sequence_ == 0 ? ++sequence_ : sequence_;
    request.command = command;
    request.device = terminal_.state().identity.deviceNumber;
    request.payload = payload;
    std::vector<std::uint8_t> bytes;
    // After a failure, Disconnect has already run and false is returned, so callers must not mark
    // records as in flight.
    if (!link::EncodeFrame(request, bytes) || !common::SendAll(fd_.get(), bytes, kSendWaitMs)) {
        Disconnect("cannot send");
        return false;
    }
    awaiting_ = request.sequence;
    awaitingCommand_ = command;
    deadlineTimer_ = server_.After(kAnswerDeadline, [this] {
        deadlineTimer_ = 0;
        Disconnect("no answer");
    });
    return true;
}

void Uploader::OnReadable() {
    std::uint8_t buf[16384];
    const ssize_t n = read(fd_.get(), buf, sizeof buf);
    // A read of 0 bytes means the listener closed the connection.
    if (n == 0) return Disconnect("closed by the listener");
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
        return Disconnect(std::strerror(errno));
    }
    decoder_.Feed(buf, static_cast<std::size_t>(n));
    // Checking fd_ ends the loop once OnResponse disconnects, so no further frames are read from a
    // dropped connection.
    while (fd_) {
        auto frame = decoder_.Next();
        if (!frame) break;
        OnResponse(*frame);
    }
}

void Uploader::OnResponse(const link::Frame &frame) {
    // Frames that do not answer the one request being awaited are ignored, with sequence and
    // command both checked.
    if (frame.type != link::FrameType::Response || frame.sequence != awaiting_ || frame.command != awaitingCommand_)
        return;
    server_.Cancel(deadlineTimer_);
    deadlineTimer_ = 0;
    awaiting_ = 0;
    if (frame.status != link::kStatusOk)
        return Disconnect(std::string("answered ") + link::StatusName(frame.status));
    switch (frame.command) {
    case link::kCmdUploadLogin: {
        const auto reply = link::Decode<link::UploadLoginReply>(frame.payload);
        if (!reply) return Disconnect("bad login answer");
        Print("upload login serial=" + terminal_.state().upload.serial + " boot=" + std::to_string(boot_) +
              " reply=" + std::to_string(reply->reply));
        phase_ = Phase::Ready;
        // The state is reported right after login. Records start only when that answer arrives,
        // because the state case falls through to Pump.
        SendRequest(link::kCmdUploadState, *link::Encode(link::UploadState{state_}));
        return;
    }
    case link::kCmdUploadState: Print("upload state " + std::to_string(state_) + " reported"); break;
    case link::kCmdUploadRecords: {
        const auto ack = link::Decode<link::UploadAck>(frame.payload);
        // Refuses an acknowledgement when nothing is in flight or when it claims more records than
        // were sent.
        if (!ack || inFlight_ == 0 || ack->taken > inFlight_) return Disconnect("bad acknowledgement");
        const std::uint32_t first = queue_.front().seq;
        const std::uint16_t sent = inFlight_;
        inFlight_ = 0;
        // For example, with 16 sent and 10 taken, records first..first+9 leave the queue, and
        // first+10..first+15 stay at the front and are counted as resent.
        queue_.erase(queue_.begin(), queue_.begin() + ack->taken);
        acked_ += ack->taken;
        if (flood_) flood_->acked += ack->taken;
        if (!flood_ && ack->taken > 0)
            Print("upload acked seq=" + SeqRange(first, ack->taken) + " pending=" + std::to_string(queue_.size()));
        if (ack->taken < sent) {
            // The listener did not take them: again after a pause.
            resent_ += sent - ack->taken;
            if (!flood_)
                Print("upload not taken seq=" + SeqRange(first + ack->taken, sent - ack->taken) + ", again soon");
            if (!resendTimer_)
                resendTimer_ = server_.After(kRetry, [this] {
                    resendTimer_ = 0;
                    Pump();
                });
            return;
        }
        break;
    }
    default: break;
    }
    Pump();
}

void Uploader::Pump() {
    // The flood queue is topped up even when nothing can be sent, so records are ready when the
    // connection is.
    if (flood_) TopUpFlood();
    if (phase_ != Phase::Ready || awaiting_ != 0 || !fd_ || resendTimer_) return;
    if (queue_.empty()) {
        // A flood ends only when its time is over and the queue has drained.
        if (flood_ && SteadyClock::now() >= flood_->end) FinishFlood();
        return;
    }
    // The batch size is never more than the queue length or batch_; records are copied as raw
    // TConsumeRecord bytes.
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(batch_, queue_.size()));
    link::UploadRecords frame;
    frame.first = queue_.front().seq;
    frame.count = n;
    frame.records.resize(std::size_t{n} * sizeof(TConsumeRecord));
    for (std::uint16_t i = 0; i < n; ++i)
        std::memcpy(frame.records.data() + std::size_t{i} * sizeof(TConsumeRecord), &queue_[i].record,
                    sizeof(TConsumeRecord));
    if (!SendRequest(link::kCmdUploadRecords, *link::Encode(frame))) return;
    // The records count as in flight only once the send has succeeded.
    inFlight_ = n;
    if (!flood_) Print("upload sent seq=" + SeqRange(frame.first, n));
}

void Uploader::Make(std::uint32_t count, bool print) {
    const Identity &id = terminal_.state().identity;
    // Flood records come from a separate store and are taken out of it, so the terminal's own
    // record store does not grow. Otherwise the new records are copied from the index where
    // generation began.
    RecordStore &store = flood_ ? floodRecords_ : terminal_.state().records.store;
    const std::size_t first = store.Count();
    store.Generate(count, id.model, id.deviceNumber);
    if (flood_) {
        for (const RawRecord &raw : floodRecords_.Take(count)) Queue(raw, print);
        return;
    }
    for (const RawRecord &raw : store.Copy(first, count)) Queue(raw, print);
}

void Uploader::Queue(const RawRecord &raw, bool print) {
    Queued q;
    // Upload sequence numbers rise by one per queued record and are separate from the link frame
    // sequence.
    q.seq = nextSeq_++;
    std::memcpy(&q.record, raw.data(), sizeof q.record);
    const TConsumeRecord &r = q.record;
    if (print)
        Print("upload record seq=" + std::to_string(q.seq) + " card=" + FieldText(r.CardNo, sizeof r.CardNo) +
              " serial=" + FieldText(r.SerialNo, sizeof r.SerialNo) + " time=" +
              FieldText(r.TradeTime, sizeof r.TradeTime) + " amount=" + std::to_string(r.ConsumeAmount) +
              " balance=" + std::to_string(r.CashBalance) + " count=" + std::to_string(r.CashCardCount) +
              " type=" + std::to_string(r.TradeType) + " subsidy-count=" + std::to_string(r.SubsidyCardCount) +
              " subsidy=" + std::to_string(r.SubsidyBalance));
    queue_.push_back(q);
    ++made_;
    if (flood_) ++flood_->made;
}

void Uploader::TopUpFlood() {
    // Once the flood's time is over, no more records are made, so the queue can drain.
    if (SteadyClock::now() >= flood_->end) return;
    if (queue_.size() < kFloodQueue) Make(static_cast<std::uint32_t>(kFloodQueue - queue_.size()), false);
}

void Uploader::FinishFlood() {
    // flood_ is copied and reset before printing, so Pump stops topping up. For example, 3200
    // records acknowledged in 2 seconds print per_second=1600.0.
    const Flood f = *flood_;
    flood_.reset();
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - f.start).count();
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? static_cast<double>(f.acked) / seconds : 0.0);
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.3f", seconds);
    Print("upload flood done made=" + std::to_string(f.made) + " acked=" + std::to_string(f.acked) +
          " seconds=" + secs + " per_second=" + rate);
}

std::string Uploader::Status() const {
    // Indexed by the integer value of the phase, so the order must follow Phase: Off, Waiting,
    // LoggingIn, Ready.
    static const char *const names[] = {"off", "waiting", "logging-in", "ready"};
    std::string error;
    const auto to = Target(error);
    return "upload " + std::string(names[static_cast<int>(phase_)]) + " to " + (to ? to->Text() : "(" + error + ")") +
           " serial=" + terminal_.state().upload.serial + " pending=" + std::to_string(queue_.size()) +
           " made=" + std::to_string(made_) + " acked=" + std::to_string(acked_) + " resent=" + std::to_string(resent_);
}

void Uploader::AddCommands(Console &console) {
    console.Add("upload", "upload [N]", "swipe N times (default 1): store N records and upload them",
                [this, &console](const std::vector<std::string> &args) {
                    long n = 1;
                    if (args.size() > 1 || (args.size() == 1 && !ParseInt(args[0], 1, 100000, n)))
                        return console.Out("usage: upload [N] (1..100000)");
                    Make(static_cast<std::uint32_t>(n), true);
                    // Records made while upload is off stay in the queue and are sent after the
                    // next upload-on.
                    if (phase_ == Phase::Off) Print("upload is off: the records wait (upload-on)");
                    Pump();
                });
    console.Add("upload-store", "upload-store", "upload every record of the record store (as loaded with --records)",
                [this](const auto &) {
                    const RecordStore &store = terminal_.state().records.store;
                    // Queues copies of the stored records without generating any new ones.
                    for (const RawRecord &raw : store.Copy(0, store.Count())) Queue(raw, true);
                    Print("upload queued " + std::to_string(store.Count()) + " stored records");
                    Pump();
                });
    console.Add("upload-flood", "upload-flood SECONDS", "make records as fast as they are acknowledged",
                [this, &console](const std::vector<std::string> &args) {
                    long s = 0;
                    if (args.size() != 1 || !ParseInt(args[0], 1, 3600, s))
                        return console.Out("usage: upload-flood SECONDS (1..3600)");
                    if (flood_) return console.Out("upload flood already running");
                    const auto now = SteadyClock::now();
                    // The flood starts now and ends after s seconds, with its made and acked
                    // counters at zero.
                    flood_ = Flood{now, now + std::chrono::seconds(s)};
                    // Ends even when nothing is acknowledged any more at the end.
                    server_.After(std::chrono::seconds(s), [this] { Pump(); });
                    Pump();
                });
    console.Add("upload-on", "upload-on [ADDR:PORT]", "upload to the stored remote address or to ADDR:PORT",
                [this, &console](const std::vector<std::string> &args) {
                    std::optional<TradeEndpoint> to;
                    if (args.size() > 1) return console.Out("usage: upload-on [ADDR:PORT]");
                    if (args.size() == 1) {
                        TradeEndpoint e;
                        std::string error;
                        if (!ParseTradeEndpoint(args[0], allowLan_, e, error)) return console.Out("upload-on: " + error);
                        to = e;
                    }
                    Enable(to);
                });
    console.Add("upload-off", "upload-off", "report offline and close the upload connection", [this](const auto &) {
        if (fd_ && phase_ == Phase::Ready) {
            // Sent without waiting for the answer: the listener reads it
            // before it sees the connection close.
            state_ = 0;
            link::Frame request;
            request.type = link::FrameType::Request;
            request.sequence = ++sequence_ == 0 ? ++sequence_ : sequence_;
            request.command = link::kCmdUploadState;
            request.device = terminal_.state().identity.deviceNumber;
            request.payload = *link::Encode(link::UploadState{0});
            common::SendAll(fd_.get(), link::EncodeFrame(request), kSendWaitMs);
            Print("upload state 0 reported");
        }
        // The phase is set to Off before Disconnect, so Disconnect schedules no reconnect.
        phase_ = Phase::Off;
        if (reconnectTimer_) server_.Cancel(reconnectTimer_);
        reconnectTimer_ = 0;
        Disconnect("off");
        // Reset to 1 so that the next login reports the terminal online.
        state_ = 1;
    });
    console.Add("upload-state", "upload-state N", "report state N (0 offline, else online)",
                [this, &console](const std::vector<std::string> &args) {
                    long n = 0;
                    if (args.size() != 1 || !ParseInt(args[0], INT32_MIN, INT32_MAX, n))
                        return console.Out("usage: upload-state N");
                    state_ = static_cast<std::int32_t>(n);
                    // The new state is kept for the login path to report when the state cannot be
                    // sent now.
                    if (phase_ != Phase::Ready || awaiting_ != 0)
                        return console.Out("upload state " + std::to_string(n) + " reported at the next login");
                    SendRequest(link::kCmdUploadState, *link::Encode(link::UploadState{state_}));
                });
    console.Add("upload-batch", "upload-batch N", "records per upload frame, 1..64 (default 16)",
                [this, &console](const std::vector<std::string> &args) {
                    long n = 0;
                    if (args.size() != 1 || !ParseInt(args[0], 1, link::kUploadFrameRecords, n))
                        return console.Out("usage: upload-batch N (1..64)");
                    // The new batch size applies from the next batch that Pump sends.
                    batch_ = static_cast<std::uint16_t>(n);
                    console.Out("upload batch " + std::to_string(batch_));
                });
    console.AddStatusLine([this] { return Status(); });
}

} // namespace tarnwick::emulator
