#include "lib/upload_listener.h"

#include "common/guarded.h"
#include "common/send_all.h"
#include "lib/channel.h"
#include "link/frame.h"
#include "link/protocol.h"

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kMaxPeers = 256;

std::string PeerAddress(const sockaddr_storage &ss, int &port) {
    char text[INET6_ADDRSTRLEN] = {};
    port = 0;
    if (ss.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&ss);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    return text;
}

// The 17-byte serial block of the callbacks: the serial number, then zeros.
struct SerialBlock {
    char bytes[link::kUploadSerialMax] = {};
    explicit SerialBlock(const std::string &serial) {
        std::memcpy(bytes, serial.data(), serial.size() < sizeof bytes ? serial.size() : sizeof bytes);
    }
};

// A text of a record field: up to its first zero byte or its end, with
// quotes and control bytes escaped so the text stays one JSON string.
std::string FieldText(const char *field, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size && field[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The text the text callback receives for one record: a JSON object of
// the fields a host shows.
std::string RecordText(std::int32_t clockId, const TConsumeRecord &r) {
    const auto num = [](std::int32_t v) { return std::to_string(v); };
    return "{\"ClockId\":" + num(clockId) + ",\"CardNo\":\"" + FieldText(r.CardNo, sizeof r.CardNo) +
           "\",\"SerialNo\":\"" + FieldText(r.SerialNo, sizeof r.SerialNo) + "\",\"TradeTime\":\"" +
           FieldText(r.TradeTime, sizeof r.TradeTime) + "\",\"ConsumeAmount\":" + num(r.ConsumeAmount) +
           ",\"CashBalance\":" + num(r.CashBalance) + ",\"CashCardCount\":" + num(r.CashCardCount) +
           ",\"TradeType\":" + num(r.TradeType) + ",\"SubsidyCardCount\":" + num(r.SubsidyCardCount) +
           ",\"SubsidyBalance\":" + num(r.SubsidyBalance) + "}";
}

} // namespace

int UploadSilenceMs() {
    constexpr int kDefault = 10'000;
    const char *env = std::getenv("TARNWICK_UPLOAD_SILENCE_MS");
    if (!env || !*env) return kDefault;
    char *end = nullptr;
    const long v = std::strtol(env, &end, 10);
    if (*end != '\0' || v < 1 || v > 600'000) return kDefault;
    return static_cast<int>(v);
}

struct UploadListener::Peer {
    common::UniqueFd fd;
    std::uint64_t id = 0;  // one number per connection accepted
    std::string ip;
    int port = 0;
    std::thread thread;
    std::atomic<bool> finished{false};
};

// What one connection knows: who logged in on it, and the last state it
// reported.
class UploadSession {
public:
    UploadSession(UploadListener &listener, UploadListener::Peer &peer, int wakeFd)
        : listener_(listener), peer_(peer), wakeFd_(wakeFd) {}

    // The answer to one frame, or nothing when the peer must be closed.
    std::optional<link::Frame> Handle(const link::Frame &request);
    // The connection is dropped: the terminal that logged in on it is
    // reported offline, unless it said so itself or has logged in on a
    // newer connection since.
    void Dropped();

private:
    std::optional<link::Bytes> Login(const link::Frame &request);
    std::optional<link::Bytes> State(const link::Frame &request);
    std::optional<link::Bytes> Records(const link::Frame &request);
    // Hands records [from, count) of the frame to the host, at most a page
    // per call; the number handed over and taken.
    std::uint16_t Deliver(std::int32_t clockId, const link::UploadRecords &frame, std::uint16_t from);

    UploadListener &listener_;
    UploadListener::Peer &peer_;
    int wakeFd_;
    std::optional<std::string> serial_;
    std::uint32_t boot_ = 0;
    std::int32_t device_ = 0;  // the device number of the login
    std::optional<std::int32_t> state_;  // the last state reported since the login
};

std::optional<link::Frame> UploadSession::Handle(const link::Frame &request) {
    if (request.type != link::FrameType::Request) return std::nullopt;
    std::optional<link::Bytes> payload;
    switch (request.command) {
    case link::kCmdUploadLogin: payload = Login(request); break;
    case link::kCmdUploadState: payload = State(request); break;
    case link::kCmdUploadRecords: payload = Records(request); break;
    default: return std::nullopt;
    }
    if (!payload) return std::nullopt;
    link::Frame response;
    response.type = link::FrameType::Response;
    response.sequence = request.sequence;
    response.command = request.command;
    response.device = request.device;
    response.status = link::kStatusOk;
    response.payload = std::move(*payload);
    return response;
}

std::optional<link::Bytes> UploadSession::Login(const link::Frame &request) {
    link::UploadLogin login;
    if (link::Parse(request.payload, login) != link::PayloadError::None) return std::nullopt;
    serial_ = login.serial;
    boot_ = login.boot;
    device_ = static_cast<std::int32_t>(request.device);
    state_.reset();
    {
        // From now on this connection speaks for the serial number; an older
        // one that is dropped now reports nothing.
        const auto serial = listener_.SerialState(login.serial);
        std::lock_guard lock(serial->presence);
        serial->connection = peer_.id;
    }
    link::UploadLoginReply reply;
    if (const auto cb = listener_.Callbacks(); cb.login) {
        const SerialBlock block(login.serial);
        std::int32_t value = 0;
        cb.login(static_cast<std::int32_t>(request.device), block.bytes, peer_.ip.c_str(), peer_.port, &value);
        reply.reply = value;
    }
    return link::Encode(reply);
}

std::optional<link::Bytes> UploadSession::State(const link::Frame &request) {
    link::UploadState state;
    if (!serial_ || link::Parse(request.payload, state) != link::PayloadError::None) return std::nullopt;
    if (const auto cb = listener_.Callbacks(); cb.state) {
        const SerialBlock block(*serial_);
        cb.state(static_cast<std::int32_t>(request.device), block.bytes, state.state, 0);
    }
    state_ = state.state;
    return link::Encode(link::Empty{});
}

void UploadSession::Dropped() {
    if (!serial_ || state_ == 0) return;
    const auto serial = listener_.SerialState(*serial_);
    // Under the lock a newer connection's login waits for the report, so
    // the host sees the offline state before the login, never after it.
    std::lock_guard lock(serial->presence);
    if (serial->connection != peer_.id) return;
    if (const auto cb = listener_.Callbacks(); cb.state) {
        const SerialBlock block(*serial_);
        cb.state(device_, block.bytes, 0, 0);
    }
}

std::optional<link::Bytes> UploadSession::Records(const link::Frame &request) {
    link::UploadRecords frame;
    if (!serial_ || link::Parse(request.payload, frame) != link::PayloadError::None) return std::nullopt;
    const auto serial = listener_.SerialState(*serial_);
    std::lock_guard lock(serial->delivering);
    if (!serial->known || serial->boot != boot_) {
        serial->known = true;
        serial->boot = boot_;
        serial->next = frame.first;
    }
    // Records before `next` were taken already, on this connection or an
    // earlier one whose acknowledgement was lost: acknowledge them again
    // without handing them over twice. A frame that starts after `next`
    // follows records the terminal will not send any more.
    std::uint16_t skip = 0;
    if (serial->next > frame.first)
        skip = static_cast<std::uint16_t>(std::min<std::uint32_t>(frame.count, serial->next - frame.first));
    const std::uint16_t taken = Deliver(static_cast<std::int32_t>(request.device), frame, skip);
    serial->next = frame.first + taken;
    return link::Encode(link::UploadAck{taken});
}

std::uint16_t UploadSession::Deliver(std::int32_t clockId, const link::UploadRecords &frame, std::uint16_t from) {
    const auto cb = listener_.Callbacks();
    const SerialBlock block(*serial_);
    std::uint16_t taken = from;
    std::vector<TConsumeRecord> page(link::kPageRecords);
    while (taken < frame.count) {
        // Without a callback nothing is taken: the terminal keeps its
        // records and sends them again.
        const std::uint16_t n =
            static_cast<std::uint16_t>(std::min<std::size_t>(link::kPageRecords, frame.count - taken));
        std::memcpy(page.data(), frame.records.data() + std::size_t{taken} * link::kUploadRecordSize,
                    std::size_t{n} * link::kUploadRecordSize);
        if (cb.records) {
            std::uint8_t reply = 0;
            cb.records(clockId, block.bytes, 0, n, page.data(), &reply);
            if (reply == 0) break;
            taken = static_cast<std::uint16_t>(taken + n);
        } else if (cb.text) {
            // One text per record; the first one not taken ends the frame.
            std::uint16_t i = 0;
            for (; i < n; ++i) {
                const std::string text = RecordText(clockId, page[i]);
                std::uint8_t reply = 0;
                cb.text(0, block.bytes, 0, 0, text.c_str(), &reply);
                if (reply == 0) break;
            }
            taken = static_cast<std::uint16_t>(taken + i);
            if (i < n) break;
        } else {
            break;
        }
    }
    return taken;
}

UploadListener &UploadListener::Instance() {
    // Never destroyed: a host may still be called back while the process
    // exits; the threads are ended by StopUpLoad.
    static auto *listener = new UploadListener;
    return *listener;
}

UploadListener::~UploadListener() { Stop(); }

bool UploadListener::Start(int port) {
    if (port < 1 || port > 65535) return false;
    Stop();
    std::lock_guard lock(lifecycle_);
    common::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    const int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(LanAllowed() ? INADDR_ANY : INADDR_LOOPBACK);
    if (bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return false;
    if (listen(fd.get(), 64) != 0) return false;
    common::UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return false;
    try {
        listenFd_ = std::move(fd);
        wakeFd_ = std::move(wake);
        acceptThread_ = std::thread([this] { AcceptLoop(); });
    } catch (const std::exception &) {
        listenFd_ = {};
        wakeFd_ = {};
        return false;
    }
    port_ = port;
    return true;
}

void UploadListener::Stop() {
    std::lock_guard lock(lifecycle_);
    if (!acceptThread_.joinable()) return;
    const std::uint64_t one = 1;
    // The descriptor stays readable from now on: every thread sees it.
    [[maybe_unused]] const ssize_t n = write(wakeFd_.get(), &one, sizeof one);
    acceptThread_.join();
    std::vector<std::unique_ptr<Peer>> peers;
    {
        std::lock_guard peersLock(peersMutex_);
        peers.swap(peers_);
    }
    for (auto &peer : peers) shutdown(peer->fd.get(), SHUT_RDWR);
    for (auto &peer : peers)
        if (peer->thread.joinable()) peer->thread.join();
    peers.clear();
    listenFd_ = {};
    wakeFd_ = {};
    port_ = 0;
}

void UploadListener::SetCallbacks(const UploadCallbacks &callbacks) {
    std::lock_guard lock(callbacksMutex_);
    callbacks_ = callbacks;
}

UploadCallbacks UploadListener::Callbacks() {
    std::lock_guard lock(callbacksMutex_);
    return callbacks_;
}

std::shared_ptr<UploadListener::Serial> UploadListener::SerialState(const std::string &serial) {
    std::lock_guard lock(serialsMutex_);
    auto &slot = serials_[serial];
    if (!slot) slot = std::make_shared<Serial>();
    return slot;
}

void UploadListener::ReapFinished() {
    std::vector<std::unique_ptr<Peer>> done;
    {
        std::lock_guard lock(peersMutex_);
        for (auto it = peers_.begin(); it != peers_.end();) {
            if ((*it)->finished.load()) {
                done.push_back(std::move(*it));
                it = peers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &peer : done) peer->thread.join();
}

void UploadListener::AcceptLoop() {
    const int listenFd = listenFd_.get();
    const int wakeFd = wakeFd_.get();
    for (;;) {
        pollfd p[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // Wakes now and then to join the threads of closed connections.
        const int r = poll(p, 2, 1000);
        if (r < 0 && errno != EINTR) return;
        if (p[1].revents) return;
        ReapFinished();
        if (r <= 0 || !(p[0].revents & POLLIN)) continue;
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        common::UniqueFd fd(accept4(listenFd, reinterpret_cast<sockaddr *>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) continue;
        std::lock_guard lock(peersMutex_);
        // Beyond the limit a connection is closed at once; the terminal
        // tries again later.
        if (peers_.size() >= kMaxPeers) continue;
        const int one = 1;
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto peer = std::make_unique<Peer>();
        peer->fd = std::move(fd);
        peer->id = ++lastPeerId_;
        peer->ip = PeerAddress(ss, peer->port);
        Peer &ref = *peer;
        try {
            peer->thread = std::thread([this, &ref] {
                UploadSession session(*this, ref, wakeFd_.get());
                // Nothing thrown here may end the process: the connection is
                // dropped instead.
                common::Guarded([&] { Serve(ref, session); });
                // The peer learns at once; the descriptor closes when the
                // accepting thread joins this one.
                shutdown(ref.fd.get(), SHUT_RDWR);
                common::Guarded([&] { session.Dropped(); });
                ref.finished = true;
            });
        } catch (const std::exception &) {
            continue;
        }
        peers_.push_back(std::move(peer));
    }
}

void UploadListener::Serve(Peer &peer, UploadSession &session) {
    const int fd = peer.fd.get();
    const int wakeFd = wakeFd_.get();
    const auto silence = std::chrono::milliseconds(UploadSilenceMs());
    link::FrameDecoder decoder;
    bool loggedIn = false;
    auto lastFrame = SteadyClock::now();
    std::vector<std::uint8_t> buf(64 * 1024);
    std::vector<std::uint8_t> out;
    for (;;) {
        // Silent peers are given the limit only before their login and
        // while a frame is cut in the middle; a logged-in terminal may idle.
        const bool timed = !loggedIn || decoder.Buffered() > 0;
        int waitMs = -1;
        if (timed) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(lastFrame + silence - SteadyClock::now());
            if (left.count() <= 0) return;
            waitMs = static_cast<int>(left.count());
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int r = poll(p, 2, waitMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        if (r == 0) continue;
        const ssize_t n = read(fd, buf.data(), buf.size());
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return;
        }
        // The silence limit of a cut frame counts from its first byte.
        if (decoder.Buffered() == 0) lastFrame = SteadyClock::now();
        decoder.Feed(buf.data(), static_cast<std::size_t>(n));
        while (auto frame = decoder.Next()) {
            lastFrame = SteadyClock::now();
            auto response = session.Handle(*frame);
            if (!response) return;
            if (frame->command == link::kCmdUploadLogin) loggedIn = true;
            out.clear();
            if (!link::EncodeFrame(*response, out) || !common::SendAll(fd, out, UploadSilenceMs(), wakeFd)) return;
        }
        // On a TCP connection every byte belongs to a frame: noise or a
        // damaged frame means the peer does not speak the protocol.
        if (decoder.DiscardedBytes() > 0 || decoder.BadFrames() > 0) return;
    }
}

} // namespace tarnwick
