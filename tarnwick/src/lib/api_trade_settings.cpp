// A terminal's online-trade settings (work model and trade mode, card-read
// type, QR encryption factor), the LAN search and the content of consumption
// QR codes.

#include "lan/lan_registry.h"
#include "lib/qr_check.h"
#include "lib/results.h"
#include "link/frame.h"
#include "link/json_object.h"
#include "link/protocol.h"

#include "common/unique_fd.h"

#include <tarnwick.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <sys/socket.h>

using namespace tarnwick;

namespace {

// ---------------------------------------------------------------------------
// The QR request: a JSON object; only its top-level members count.

using link::JsonValue;

// The longest request read; a longer text is refused unread.
constexpr std::size_t kQrRequestMax = 65536;
constexpr std::size_t kCardSnMax = 32;

std::optional<std::int32_t> IntegerMember(const std::map<std::string, JsonValue> &members, const char *key) {
    const auto it = members.find(key);
    if (it == members.end() || it->second.kind != JsonValue::Kind::Number || !it->second.integral) return std::nullopt;
    const double v = std::strtod(it->second.text.c_str(), nullptr);
    if (v < -2147483648.0 || v > 2147483647.0) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

const std::string *StringMember(const std::map<std::string, JsonValue> &members, const char *key) {
    const auto it = members.find(key);
    return it == members.end() || it->second.kind != JsonValue::Kind::String ? nullptr : &it->second.text;
}

bool IsCardSn(const std::string &sn) {
    if (sn.empty() || sn.size() > kCardSnMax) return false;
    for (const char c : sn)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

// The content of a consumption QR code (docs/terminal-link.md):
//   TQ1|Type|JudgeType|AuthType|ValidTimes|Des|CardSn|YYYYMMDDhhmmss|CHECK
// CHECK is the HMAC-SHA-256 of everything before it keyed with the DesKey,
// its first four bytes as eight upper-case hex digits (QrCheck): a reader
// that knows the factor can tell a code it issued from a forged or altered
// one, and a genuine code tells nothing about the check of another.
std::optional<std::string> QrContent(const char *request) {
    const auto text = CallerText(request, kQrRequestMax);
    if (!text) return std::nullopt;
    const auto read = link::ReadJsonObject(*text);
    if (!read) return std::nullopt;
    // A repeated name counts with its last value.
    std::map<std::string, JsonValue> members;
    for (const auto &member : *read)
        members[member.name] = member.value;
    const char *const numbers[] = {"Type", "JudgeType", "AuthType", "ValidTimes", "Des"};
    std::string content = "TQ1";
    for (const char *key : numbers) {
        const auto v = IntegerMember(members, key);
        if (!v) return std::nullopt;
        content += "|" + std::to_string(*v);
    }
    const std::string *cardSn = StringMember(members, "CardSn");
    const std::string *desKey = StringMember(members, "DesKey");
    if (!cardSn || !IsCardSn(*cardSn) || !desKey) return std::nullopt;
    content += "|" + *cardSn;

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "|%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    content += stamp;

    return content + "|" + QrCheck(*desKey, content);
}

// ---------------------------------------------------------------------------
// LAN search

// How long a search waits for the answers, in milliseconds: 1500, or
// TARNWICK_SEARCH_MS when it holds a number from 1 to 600000. A search ends
// earlier once every announced terminal has answered.
int SearchTimeoutMs() {
    if (const char *v = std::getenv("TARNWICK_SEARCH_MS")) {
        char *end = nullptr;
        const long ms = std::strtol(v, &end, 10);
        if (end != v && *end == '\0' && ms >= 1 && ms <= 600000) return static_cast<int>(ms);
    }
    return 1500;
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

void CopyField(const std::string &text, char *field, std::size_t size) {
    const std::size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
}

// The answer in one datagram, when it is exactly one well-formed answer to
// this search.
std::optional<link::LanDevice> ParseAnswer(const std::uint8_t *data, std::size_t size, std::uint32_t token) {
    link::FrameDecoder decoder;
    decoder.Feed(data, size);
    const auto frame = decoder.Next();
    if (!frame || size != link::kHeaderSize + frame->payload.size() + link::kTrailerSize) return std::nullopt;
    if (frame->type != link::FrameType::Response || frame->command != link::kCmdLanSearch ||
        frame->status != link::kStatusOk || frame->sequence != static_cast<std::uint16_t>(token))
        return std::nullopt;
    auto device = link::Decode<link::LanDevice>(frame->payload);
    if (!device || device->token != token) return std::nullopt;
    return device;
}

} // namespace

extern "C" {

int32_t TARNWICK_API SetWorkModelSta(int32_t handle, int32_t workModel, int32_t tradeMode) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        return WriteSetting(handle, link::kCmdSetWorkModel, link::WorkModel{workModel, tradeMode});
    });
}

int32_t TARNWICK_API GetCurrentWorkModelSta(int32_t handle, int32_t *workModel, int32_t *tradeMode) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        if (!workModel || !tradeMode) return kResultBadArgument;
        link::WorkModel answer;
        const int32_t result = ReadSetting(handle, link::kCmdReadWorkModel, answer);
        if (result != kResultOk) return result;
        *workModel = answer.workModel;
        *tradeMode = answer.tradeMode;
        return kResultOk;
    });
}

int32_t TARNWICK_API SetRealTimeCardType(int32_t handle, int32_t cardType) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        return WriteSetting(handle, link::kCmdSetCardReadType, link::CardReadType{cardType});
    });
}

int32_t TARNWICK_API ReadRealTimeCardType(int32_t handle, int32_t *cardType) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        return ReadField(handle, link::kCmdReadCardReadType, &link::CardReadType::type, cardType);
    });
}

int32_t TARNWICK_API SetQRCodeKey(int32_t handle, const char *factor) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        const auto text = CallerText(factor, link::kQrFactorMax);
        if (!text) return kResultBadArgument;
        return WriteSetting(handle, link::kCmdSetQrFactor, link::QrFactor{*text});
    });
}

int32_t TARNWICK_API GetQRCode(const char *request, char **content) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        if (!content) return kResultBadArgument;
        auto text = QrContent(request);
        if (!text) return kResultBadArgument;
        // Owned here until the next call on this thread.
        thread_local std::string owned;
        owned = std::move(*text);
        *content = owned.data();
        return kResultOk;
    });
}

TBool TARNWICK_API SearchLanDevice(TLanDevice *devices, int32_t *count) {
    return Guarded(0, [&]() -> TBool {
        if (count) *count = 0;
        if (!devices || !count) return 0;

        common::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) return 0;
        const sockaddr_in local = Loopback(0);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) return 0;

        std::random_device random;
        const std::uint32_t token = random();
        link::Frame probe;
        probe.type = link::FrameType::Request;
        probe.sequence = static_cast<std::uint16_t>(token);
        probe.command = link::kCmdLanSearch;
        probe.payload = *link::Encode(link::LanProbe{token});
        const std::vector<std::uint8_t> probeBytes = link::EncodeFrame(probe);

        // Every probe goes to 127.0.0.1, whatever the folder holds.
        std::set<std::uint16_t> waiting;
        for (const std::uint16_t port : lan::AnnouncedPorts()) {
            const sockaddr_in to = Loopback(port);
            if (::sendto(fd.get(), probeBytes.data(), probeBytes.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                         sizeof to) == static_cast<ssize_t>(probeBytes.size()))
                waiting.insert(port);
        }

        std::int32_t found = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SearchTimeoutMs());
        std::uint8_t buffer[1024];
        while (!waiting.empty() && found < TARNWICK_MAX_LAN_DEVICES) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            pollfd p{fd.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
            // Every datagram waiting, as long as the time lasts: a peer that
            // floods cannot hold the search beyond its deadline.
            while (found < TARNWICK_MAX_LAN_DEVICES && std::chrono::steady_clock::now() < deadline) {
                sockaddr_in from{};
                socklen_t fromLen = sizeof from;
                const ssize_t n = ::recvfrom(fd.get(), buffer, sizeof buffer, MSG_TRUNC,
                                             reinterpret_cast<sockaddr *>(&from), &fromLen);
                if (n < 0) break;
                // Longer than any answer (cut by the buffer), from anywhere but
                // an announced port on 127.0.0.1, or a second answer: ignored.
                if (static_cast<std::size_t>(n) > sizeof buffer || from.sin_family != AF_INET ||
                    from.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
                    continue;
                const auto it = waiting.find(ntohs(from.sin_port));
                if (it == waiting.end()) continue;
                const auto answer = ParseAnswer(buffer, static_cast<std::size_t>(n), token);
                if (!answer) continue;
                waiting.erase(it);
                TLanDevice &record = devices[found++];
                std::memset(&record, 0, sizeof record);
                record.Model = answer->model;
                record.ClockNo = static_cast<int32_t>(answer->deviceNumber);
                record.Port = answer->port;
                CopyField(answer->ip, record.IP, sizeof record.IP);
                CopyField(answer->mac, record.Mac, sizeof record.Mac);
                CopyField(answer->name, record.Name, sizeof record.Name);
            }
        }
        *count = found;
        return 1;
    });
}

} // extern "C"
