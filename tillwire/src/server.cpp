#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace tillwire {

namespace {

std::string_view FailureMessage(const std::exception& e) { return e.what(); }

// Bytes of a zero-terminated field, at most size of them.
std::string_view FieldText(const char* field, std::size_t size) {
    return std::string_view(field, strnlen(field, size));
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

TPeer TPeer::From(const sockaddr_in& addr) {
    TPeer peer;
    peer.addr = addr;
    if (inet_ntop(AF_INET, &addr.sin_addr, peer.ip, sizeof peer.ip) == nullptr) peer.ip[0] = 0;
    return peer;
}

TPeer TPeer::Loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return From(addr);
}

// ---------------------------------------------------------------- server object

TTCPOnLineSvr::TTCPOnLineSvr(OnlineLibrary& lib) : library(lib) {
    if (library.options.startWorkers) {
        FClearThread = std::make_unique<TClearThread>(*this, library.options.clearPauseMs);
        FHeartThread = std::make_unique<THeartThread>(*this, library.OnlineClocks, library.options.heartPauseMs);
        FHeartThread->Start();
        FClearThread->Start();
    }
}

TTCPOnLineSvr::~TTCPOnLineSvr() { Shutdown(); }

// The datagrams read with one call and the replies sent with one call.
struct TTCPOnLineSvr::Batch {
    uint8_t in[kBatch][kSlot];
    sockaddr_in from[kBatch];
    iovec inIov[kBatch];
    mmsghdr inMsgs[kBatch];
    uint8_t out[kBatch][kFrameBufferSize];
    sockaddr_in to[kBatch];
    iovec outIov[kBatch];
    mmsghdr outMsgs[kBatch];
    unsigned outCount = 0;
    bool collecting = false;  // replies wait for the end of the batch

    // Points one message of a batch at its address and its one buffer.
    static void Aim(mmsghdr& msg, iovec& iov, sockaddr_in& addr, void* data, std::size_t size) {
        iov.iov_base = data;
        iov.iov_len = size;
        std::memset(&msg, 0, sizeof msg);
        msg.msg_hdr.msg_name = &addr;
        msg.msg_hdr.msg_namelen = sizeof addr;
        msg.msg_hdr.msg_iov = &iov;
        msg.msg_hdr.msg_iovlen = 1;
    }
};

void TTCPOnLineSvr::SetActive(bool value) {
    if (value == FActive) return;
    if (!value) {
        StopListening();
        FActive = false;
        return;
    }
    FSeq = 0;
    if (FPort < 0 || FPort > 65535) return;
    // Every way out before the socket is watched closes what was opened so far.
    common::UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(FPort));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!library.options.listenAddress.empty() &&
        inet_pton(AF_INET, library.options.listenAddress.c_str(), &addr.sin_addr) != 1)
        return;
    // The port is in use: the server stays off, nothing reported.
    if (bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    sockaddr_in bound{};
    socklen_t boundLen = sizeof bound;
    getsockname(sock.get(), reinterpret_cast<sockaddr*>(&bound), &boundLen);
    if (!batch_) batch_ = std::make_unique<Batch>();
    // The loading thread reads the socket itself whenever the host dispatches.
    if (!library.Queue.Watch(sock.get(), [](void* self) { static_cast<TTCPOnLineSvr*>(self)->ReadDatagrams(); },
                             this))
        return;
    boundPort_ = ntohs(bound.sin_port);
    socket_ = std::move(sock);
    accepting_ = true;
    FActive = true;
}

void TTCPOnLineSvr::StopListening() {
    accepting_ = false;
    if (socket_) library.Queue.Unwatch();
    socket_.reset();
}

void TTCPOnLineSvr::ReadDatagrams() {
    if (!accepting_ || !socket_) return;
    Batch& b = *batch_;
    for (unsigned i = 0; i < kBatch; ++i) Batch::Aim(b.inMsgs[i], b.inIov[i], b.from[i], b.in[i], kSlot);
    int n;
    do {
        n = recvmmsg(socket_.get(), b.inMsgs, kBatch, MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return;  // nothing waiting, or a failure the next readiness retries
    b.collecting = true;
    for (int i = 0; i < n && accepting_; ++i) {
        if (b.inMsgs[i].msg_hdr.msg_namelen < sizeof(sockaddr_in) || b.from[i].sin_family != AF_INET) continue;
        TPeer peer;  // the address text is made only for a trade request
        peer.addr = b.from[i];
        OnIdUDPServerRead(b.in[i], b.inMsgs[i].msg_len, peer);
    }
    b.collecting = false;
    FlushReplies();
}

void TTCPOnLineSvr::FlushReplies() {
    Batch& b = *batch_;
    unsigned sent = 0;
    while (sent < b.outCount && socket_) {
        const int n = sendmmsg(socket_.get(), b.outMsgs + sent, b.outCount - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<unsigned>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // The reply that failed is dropped like a failed sendto (the
            // terminal asks again or the trade expires unconfirmed); the
            // rest still go.
            ++sent;
        }
    }
    b.outCount = 0;
}

void TTCPOnLineSvr::Shutdown() {
    if (shutDown_) return;
    SetActive(false);
    MainThreadQueue& queue = library.Queue;
    // Every pending request leaves the list through the clear thread, which
    // reports it to the host on the loading thread; the lock is held only for
    // each look. Without a loading thread to report on, what is pending is
    // dropped below.
    if (FClearThread && queue.OnOwnerThread() && !queue.Closed())
        queue.DispatchUntil([this] { return PendingCount() == 0; });
    for (TWorkerThread* t : {static_cast<TWorkerThread*>(FClearThread.get()),
                             static_cast<TWorkerThread*>(FHeartThread.get())}) {
        if (t == nullptr) continue;
        t->Terminate();
        queue.DispatchUntil([t] { return t->Finished(); });
        t->Join();
    }
    {
        std::lock_guard<std::mutex> lock(library.PendingLock);
        PendingList.clear();
        waiting_.clear();
    }
    shutDown_ = true;
}

void TTCPOnLineSvr::ClearClocks() { library.OnlineClocks.ClearClocks(); }

bool TTCPOnLineSvr::FindClock(uint16_t deviceNo, TTOnlineClock& clock, std::size_t& index) {
    return library.OnlineClocks.FindClock(deviceNo, clock, index);
}

std::size_t TTCPOnLineSvr::PendingCount() {
    std::lock_guard<std::mutex> lock(library.PendingLock);
    return PendingList.size();
}

std::vector<TTradeRequest> TTCPOnLineSvr::PendingSnapshot() {
    std::lock_guard<std::mutex> lock(library.PendingLock);
    std::vector<TTradeRequest> copy;
    copy.reserve(PendingList.size());
    for (const auto& r : PendingList) copy.push_back(*r);
    return copy;
}

void TTCPOnLineSvr::Send(const uint8_t* bytes, std::size_t length, const TPeer& peer) {
    if (length == 0) return;
    if (SendHook) {
        SendHook(bytes, length, peer);
        return;
    }
    if (!socket_) return;
    if (batch_ && batch_->collecting) {
        Batch& b = *batch_;
        if (b.outCount == kBatch) FlushReplies();
        const unsigned i = b.outCount++;
        const std::size_t size = std::min(length, kFrameBufferSize);
        std::memcpy(b.out[i], bytes, size);
        b.to[i] = peer.addr;
        Batch::Aim(b.outMsgs[i], b.outIov[i], b.to[i], b.out[i], size);
        return;
    }
    // A failure to send is absorbed: the terminal asks again or the trade
    // expires unconfirmed.
    sendto(socket_.get(), bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&peer.addr), sizeof peer.addr);
}

// ---------------------------------------------------------------- datagrams

void TTCPOnLineSvr::OnIdUDPServerRead(const uint8_t* datagram, std::size_t length, const TPeer& peer) {
    try {
        uint8_t buffer[kFrameBufferSize] = {};
        const std::size_t size = std::min(length, kFrameBufferSize);
        if (datagram != nullptr && size > 0) std::memcpy(buffer, datagram, size);

        // The device number: the first two address bytes of a terminal's frame.
        const uint16_t deviceNo = static_cast<uint16_t>((buffer[2] << 8) | buffer[3]);
        TTOnlineClock clock;
        std::size_t index = 0;
        if (!FindClock(deviceNo, clock, index)) return;

        // Every datagram from a registered terminal renews its liveness; the
        // host hears when it was offline before.
        if (library.OnlineClocks.MarkHeard(index, library.clock.Now())) {
            if (library.callbacks.OnOnlineState) library.callbacks.OnOnlineState(clock.ClockNo, 0);
        }

        uint8_t data[kFrameBufferSize];
        uint16_t dataLen = 0;
        DecodeFrame(buffer, size, data, dataLen, FAddr, FAddrCode);
        const uint16_t command = static_cast<uint16_t>((data[0] << 8) | data[1]);
        if (command == kCmdTradeRequest) {
            TradeRequest(clock, data, peer);
        } else if (command == kCmdTradeReply) {
            ConfirmPending(clock.ClockNo, ParseConfirm(data));
        }
    } catch (const std::exception& e) {
        library.WriteLog(kLogServerRead, FailureMessage(e));
    } catch (...) {
        library.WriteLog(kLogServerRead, "unknown failure");
    }
}

void TTCPOnLineSvr::TradeRequest(const TTOnlineClock& clock, const uint8_t* data, const TPeer& peer) {
    auto request = std::make_unique<TTradeRequest>();
    std::memset(request.get(), 0, sizeof(TTradeRequest));
    try {
        AnalyzeRequestData(clock, data, *request);
    } catch (const std::exception& e) {
        library.WriteLog(kLogAnalyzeRequest, FailureMessage(e));
    }
    const std::string_view cardNo = FieldText(request->CardNo, sizeof request->CardNo);
    if (cardNo.empty() || cardNo == "0") return;

    if (peer.ip[0] != 0) std::memcpy(request->DeviceIP, peer.ip, sizeof request->DeviceIP);
    else if (inet_ntop(AF_INET, &peer.addr.sin_addr, request->DeviceIP, sizeof request->DeviceIP) == nullptr)
        request->DeviceIP[0] = 0;
    request->DeviceIP[sizeof request->DeviceIP - 1] = 0;
    request->ClockNo = clock.ClockNo;

    const TOnTradeRequest onRequest = library.callbacks.OnTradeRequest;
    if (onRequest == nullptr) return;
    TTradeAnswer answer;
    std::memset(&answer, 0, sizeof answer);
    uint8_t accept = 0;
    onRequest(request.get(), &answer, &accept);
    if (accept == 0) return;

    request->TradeSerial = answer.TradeSerial;
    if (answer.ExtraText[0] != 0) {
        std::memcpy(request->ExtraText, answer.ExtraText, sizeof request->ExtraText);
        request->ExtraText[sizeof request->ExtraText - 1] = 0;
    }
    // The host's text is read up to its first zero, never past its field.
    const std::string_view text = FieldText(answer.Text, sizeof answer.Text);
    char card[sizeof request->CardNo];
    std::memcpy(card, request->CardNo, sizeof card);
    card[sizeof card - 1] = 0;

    uint8_t reply[kFrameBufferSize];
    if (answer.ResultCode != 0) {
        const std::size_t n = BuildReply(card, answer.ResultCode, text, 0, 0, 0, reply);
        Send(reply, n, peer);
        return;  // refused: the request is freed
    }
    AddPending(std::move(request));
    const std::size_t n =
        BuildReply(card, 0, text, answer.ExtraValue, answer.Balance, answer.TradeSerial, reply);
    Send(reply, n, peer);
}

void TTCPOnLineSvr::AnalyzeRequestData(const TTOnlineClock& clock, const uint8_t* data,
                                       TTradeRequest& request) {
    request.MachineNo = data[2];
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        request.CardNo[2 * i] = kHex[data[3 + i] >> 4];
        request.CardNo[2 * i + 1] = kHex[data[3 + i] & 0x0F];
    }
    request.CardNo[16] = 0;
    request.Aux1 = data[11];
    request.Aux2 = data[12];
    request.Aux3 = data[13];
    request.ClockNo = clock.ClockNo;
    request.Amount = BEToDWord(data + 14);
}

void TTCPOnLineSvr::AddPending(std::unique_ptr<TTradeRequest> request) {
    std::lock_guard<std::mutex> lock(library.PendingLock);
    request->QueuedTick = library.clock.Tick();
    request->Confirmed = 0;
    Waiting& w = waiting_[WaitingKey(request->ClockNo, request->TradeSerial)];
    w.only = ++w.count == 1 ? request.get() : nullptr;
    PendingList.push_back(std::move(request));
}

void TTCPOnLineSvr::ConfirmPending(uint32_t clockNo, uint32_t tradeSerial) {
    std::lock_guard<std::mutex> lock(library.PendingLock);
    const auto it = waiting_.find(WaitingKey(clockNo, tradeSerial));
    if (it == waiting_.end()) return;  // nothing of this terminal waits with this serial
    TTradeRequest* match = it->second.only;
    if (match == nullptr) {
        // The first request still waiting: a terminal may hold several trades
        // with one serial, and each confirmation settles one of them.
        for (const auto& r : PendingList) {
            if (r->ClockNo == clockNo && r->TradeSerial == tradeSerial && r->Confirmed == 0) {
                match = r.get();
                break;
            }
        }
        if (match == nullptr) return;
    }
    match->Confirmed = 1;
    if (--it->second.count == 0) waiting_.erase(it);
    else it->second.only = nullptr;  // which one is left is found by walking the list
}

void TTCPOnLineSvr::ForgetLocked(const TTradeRequest& request) {
    if (request.Confirmed != 0) return;
    const auto it = waiting_.find(WaitingKey(request.ClockNo, request.TradeSerial));
    if (it == waiting_.end()) return;
    if (--it->second.count == 0) waiting_.erase(it);
    else it->second.only = nullptr;
}

uint32_t TTCPOnLineSvr::ParseConfirm(const uint8_t* data) {
    if (data[2] != 0) return 0;
    return BEToDWord(data + 3);
}

std::size_t TTCPOnLineSvr::BuildReply(const char* cardNo, int32_t resultCode, std::string_view text,
                                      uint32_t extraValue, uint32_t balance, uint32_t tradeSerial,
                                      uint8_t* out) {
    FSeq = FSeq >= 15 ? 0 : FSeq + 1;
    try {
        uint8_t params[kFrameBufferSize] = {};
        std::size_t count = 0;
        params[0] = static_cast<uint8_t>(resultCode & 0xFF);
        if (resultCode != 0) {
            // Room for the frame around it: at most 1025 - 8 - 8 - 2 text bytes.
            const std::size_t room = kFrameBufferSize - 8 - kAddressSize - 2;
            const std::size_t k = std::min(text.size(), room);
            if (k > 0) std::memcpy(params + 1, text.data(), k);
            params[1 + k] = 0;
            count = k + 2;
        } else {
            // The card number prefixed with sixteen zeros, its last 16 characters.
            char padded[16];
            const std::size_t len = cardNo ? strnlen(cardNo, 21) : 0;
            for (std::size_t i = 0; i < 16; ++i) padded[i] = i + len >= 16 ? cardNo[i + len - 16] : '0';
            for (int i = 0; i < 8; ++i) {
                const int hi = HexDigit(padded[2 * i]);
                const int lo = HexDigit(padded[2 * i + 1]);
                params[1 + i] = (hi < 0 || lo < 0) ? 0 : static_cast<uint8_t>(hi * 16 + lo);
            }
            PutBE32(params + 9, extraValue);
            PutBE32(params + 13, balance);
            PutBE32(params + 17, tradeSerial);
            const bool blank = std::all_of(text.begin(), text.end(),
                                           [](char c) { return static_cast<unsigned char>(c) <= ' '; });
            if (!blank) std::memcpy(params + 21, text.data(), std::min<std::size_t>(text.size(), 16));
            count = 37;
        }
        Record_Command record;
        return EncodeFrame(kCmdTradeReply, params, count, FSeq, FAddrCode, FAddr, record, out);
    } catch (...) {
        std::memset(out, 0, kFrameBufferSize);
        return 0;
    }
}

// ---------------------------------------------------------------- library

OnlineLibrary::OnlineLibrary(LibraryOptions opts)
    : options(std::move(opts)), clock(*options.clock), Log(*options.clock, options.logFolder) {}

OnlineLibrary::~OnlineLibrary() {
    // The host is going away: a thread waiting for the loading thread is
    // released, and nothing more is reported.
    Queue.Close();
    OnlineSvr.reset();
}

void OnlineLibrary::WriteLog(std::string_view fixed, std::string_view message) {
    try {
        std::string line(fixed);
        line += message;
        Log.WriteLog(line);
    } catch (...) {
    }
}

bool OnlineLibrary::Launch(std::vector<TTOnlineClock> table, int32_t port, const Callbacks& cb) {
    if (!Queue.OnOwnerThread()) return false;
    if (OnlineSvr) return OnlineSvr->FActive;  // running: nothing changes
    callbacks = {};  // a launch that fails reports nothing
    auto server = std::make_unique<TTCPOnLineSvr>(*this);
    server->ClearClocks();
    OnlineClocks.Assign(std::move(table));
    server->FPort = port;
    server->SetActive(true);
    if (!server->FActive) {
        // Not listening: leave nothing behind, so that the next launch starts afresh.
        server->Shutdown();
        return false;
    }
    // The workers' calls wait for this thread, so the host hears nothing
    // before the launch returns.
    callbacks = cb;
    OnlineSvr = std::move(server);
    return true;
}

bool OnlineLibrary::LaunchOnline(TTOnlineClock** clocks, int32_t lastIndex, int32_t port, const Callbacks& cb) {
    if (!Queue.OnOwnerThread()) return false;
    if (OnlineSvr) return OnlineSvr->FActive;
    std::vector<TTOnlineClock> table;
    if (clocks != nullptr && lastIndex >= 0) {
        table.resize(static_cast<std::size_t>(lastIndex) + 1);
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (clocks[i] != nullptr) std::memcpy(&table[i], clocks[i], sizeof(TTOnlineClock));
            else std::memset(&table[i], 0, sizeof(TTOnlineClock));
        }
    }
    return Launch(std::move(table), port, cb);
}

bool OnlineLibrary::LaunchOnlineByString(const char* text, int32_t port, const Callbacks& cb) {
    if (!Queue.OnOwnerThread()) return false;
    if (OnlineSvr) return OnlineSvr->FActive;
    return Launch(ParseClockText(text, clock.Now()), port, cb);
}

bool OnlineLibrary::StopOnline() {
    // From inside a callback the wait could never end: the thread that
    // waits for the callback would be waited for.
    if (!Queue.OnOwnerThread() || Queue.Depth() > 0) return false;
    if (!OnlineSvr) return false;
    OnlineSvr->Shutdown();
    OnlineSvr.reset();
    return true;
}

}  // namespace tillwire
