/*
 * Answers LAN search probes on a UDP socket bound to a kernel-chosen port on IPv4 loopback, after
 * announcing that port through lan::Announcement. Open binds the socket, reads back the port,
 * registers OnReadable with the server's loop and then publishes. OnReadable drains the
 * nonblocking socket and decodes each datagram as a link frame. It replies to the sender with a
 * LanDevice built from the terminal's current identity and the server's listen endpoint.
 */
#include "lan_answer.h"

#include "common/loopback.h"
#include "link/frame.h"
#include "link/protocol.h"
#include "server.h"
#include "terminal.h"

#include <tarnwick.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tarnwick::emulator {
namespace {

// The largest probe taken; anything longer is no probe.
constexpr std::size_t kMaxProbe = 256;

} // namespace

LanAnswer::LanAnswer(Server &server, Terminal &terminal, const Options &options)
    : server_(server), terminal_(terminal), allowLan_(options.allowLan) {}

// Unwatch runs here because fd_ is destroyed only after this body, so the loop never keeps a
// descriptor that is already closed.
LanAnswer::~LanAnswer() {
    if (fd_) server_.Unwatch(fd_.get());
}

bool LanAnswer::Open(std::string &error) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // sin_port stays zero from value-initialisation, so bind lets the kernel pick the port, which
    // getsockname then reads back.
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    common::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return error = std::string("search socket: ") + std::strerror(errno), false;
    if (bind(fd.get(), reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
        return error = std::string("cannot bind the search socket: ") + std::strerror(errno), false;
    socklen_t len = sizeof local;
    getsockname(fd.get(), reinterpret_cast<sockaddr *>(&local), &len);
    port_ = ntohs(local.sin_port);
    fd_ = std::move(fd);
    server_.Watch(fd_.get(), [this] { OnReadable(); });
    std::string why;
    // A failed announcement only changes the ready line; Open still returns true.
    if (announcement_.Publish(port_, why))
        server_.AddReadyLine("lan search udp 127.0.0.1:" + std::to_string(port_) + " in " + lan::RegistryFolder());
    else
        server_.AddReadyLine("lan search not announced: " + why);
    return true;
}

void LanAnswer::OnReadable() {
    // The buffer is one byte longer than kMaxProbe, so a longer datagram is truncated to kMaxProbe
    // + 1 bytes, n exceeds kMaxProbe and the datagram is dropped.
    std::uint8_t buffer[kMaxProbe + 1];
    for (;;) {
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n =
            recvfrom(fd_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (n < 0) return;  // drained (or failed: the next datagram wakes the loop again)
        if (static_cast<std::size_t>(n) > kMaxProbe || (!allowLan_ && !common::IsLoopback(from))) continue;

        link::FrameDecoder decoder;
        decoder.Feed(buffer, static_cast<std::size_t>(n));
        const auto frame = decoder.Next();
        // Only the first frame in the datagram is examined, and it must be a LAN search request.
        if (!frame || frame->type != link::FrameType::Request || frame->command != link::kCmdLanSearch) continue;
        const auto probe = link::Decode<link::LanProbe>(frame->payload);
        if (!probe) continue;

        const TerminalState &s = terminal_.state();
        link::LanDevice device;
        device.token = probe->token;
        device.model = s.identity.model;
        device.deviceNumber = s.identity.deviceNumber;
        // The link's own address and port, as "listening" shows them.
        const std::string endpoint = server_.ListenEndpoint();
        const auto colon = endpoint.rfind(':');
        if (colon != std::string::npos) {
            std::string host = endpoint.substr(0, colon);
            // Strips IPv6 brackets: "[::1]:5000" gives host "::1" and port 5000, because rfind
            // leaves the IPv6 colons in the host. A host longer than 15 characters, the longest
            // dotted IPv4 text, leaves ip empty.
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
            device.ip = host.size() <= 15 ? host : std::string();
            device.port = static_cast<std::uint16_t>(std::strtoul(endpoint.c_str() + colon + 1, nullptr, 10));
        }
        char mac[18];
        const std::uint32_t id = s.identity.deviceNumber;
        // Device number 0x01020304 gives "02-00-01-02-03-04", which is 17 characters plus the
        // terminating NUL.
        std::snprintf(mac, sizeof mac, "02-00-%02X-%02X-%02X-%02X", (id >> 24) & 0xFF, (id >> 16) & 0xFF,
                      (id >> 8) & 0xFF, id & 0xFF);
        device.mac = mac;
        const char *designation = TarnwickModelDesignation(s.identity.model);
        device.name = designation ? designation : "";

        link::Frame answer;
        answer.type = link::FrameType::Response;
        // Echoing the probe's sequence, with its token in the payload, lets the searcher pair this
        // answer with its probe.
        answer.sequence = frame->sequence;
        answer.command = link::kCmdLanSearch;
        answer.device = s.identity.deviceNumber;
        answer.payload = *link::Encode(device);
        const auto bytes = link::EncodeFrame(answer);
        sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&from), fromLen);
    }
}

} // namespace tarnwick::emulator
