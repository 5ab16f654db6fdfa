// A terminal's online-trade settings (work model and trade mode, card-read
// type, QR encryption factor), the LAN search and the content of consumption
// QR codes.

#include "lan/lan_registry.h"
#include "lib/results.h"
#include "link/checksum.h"
#include "link/frame.h"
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
// The QR request: a JSON object. Only its top-level members are kept; nested
// values are checked for their syntax and skipped.

struct JsonValue {
    enum class Kind { Number, String, Other } kind = Kind::Other;
    double number = 0;
    bool integral = false;
    std::string text;
};

class JsonReader {
public:
    explicit JsonReader(std::string_view in) : in_(in) {}

    // The members of the one object the text holds, or nothing when the text
    // is anything else (trailing bytes included).
    std::optional<std::map<std::string, JsonValue>> Object() {
        std::map<std::string, JsonValue> members;
        Blank();
        if (!Eat('{')) return std::nullopt;
        Blank();
        if (!Eat('}')) {
            for (;;) {
                Blank();
                std::string key;
                JsonValue value;
                if (!String(key)) return std::nullopt;
                Blank();
                if (!Eat(':')) return std::nullopt;
                if (!Value(value, 1)) return std::nullopt;
                members[key] = std::move(value);
                Blank();
                if (Eat('}')) break;
                if (!Eat(',')) return std::nullopt;
            }
        }
        Blank();
        if (pos_ != in_.size()) return std::nullopt;
        return members;
    }

private:
    static constexpr int kMaxDepth = 32;

    bool Eat(char c) {
        if (pos_ < in_.size() && in_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void Blank() {
        while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r'))
            ++pos_;
    }
    bool Word(std::string_view w) {
        if (in_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }
    static void Utf8(std::uint32_t cp, std::string &out) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool Hex4(std::uint32_t &v) {
        if (in_.size() - pos_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = in_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }
    // A string; a zero character (escaped) is refused, since the texts end up
    // zero-terminated.
    bool String(std::string &out) {
        if (!Eat('"')) return false;
        while (pos_ < in_.size()) {
            const char c = in_[pos_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= in_.size()) return false;
            switch (in_[pos_++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!Hex4(cp) || cp == 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!Word("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                Utf8(cp, out);
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    bool Number(JsonValue &v) {
        const std::size_t start = pos_;
        Eat('-');
        if (Eat('0')) {
        } else if (pos_ < in_.size() && in_[pos_] >= '1' && in_[pos_] <= '9') {
            while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
        } else {
            return false;
        }
        bool integral = true;
        if (Eat('.')) {
            integral = false;
            if (pos_ >= in_.size() || in_[pos_] < '0' || in_[pos_] > '9') return false;
            while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
        }
        if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (!Eat('+')) Eat('-');
            if (pos_ >= in_.size() || in_[pos_] < '0' || in_[pos_] > '9') return false;
            while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
        }
        const std::string text(in_.substr(start, pos_ - start));
        v.kind = JsonValue::Kind::Number;
        v.number = std::strtod(text.c_str(), nullptr);
        v.integral = integral;
        return true;
    }
    bool Value(JsonValue &v, int depth) {
        if (depth > kMaxDepth) return false;
        Blank();
        if (pos_ >= in_.size()) return false;
        const char c = in_[pos_];
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            return String(v.text);
        }
        if (c == '-' || (c >= '0' && c <= '9')) return Number(v);
        v.kind = JsonValue::Kind::Other;
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++pos_;
            Blank();
            if (Eat(close)) return true;
            for (;;) {
                JsonValue inner;
                if (c == '{') {
                    Blank();
                    std::string key;
                    if (!String(key)) return false;
                    Blank();
                    if (!Eat(':')) return false;
                }
                if (!Value(inner, depth + 1)) return false;
                Blank();
                if (Eat(close)) return true;
                if (!Eat(',')) return false;
            }
        }
        return Word("true") || Word("false") || Word("null");
    }

    std::string_view in_;
    std::size_t pos_ = 0;
};

// The longest request read; a longer text is refused unread.
constexpr std::size_t kQrRequestMax = 65536;
constexpr std::size_t kCardSnMax = 32;

std::optional<std::int32_t> IntegerMember(const std::map<std::string, JsonValue> &members, const char *key) {
    const auto it = members.find(key);
    if (it == members.end() || it->second.kind != JsonValue::Kind::Number || !it->second.integral) return std::nullopt;
    const double v = it->second.number;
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
// CHECK is the CRC-32 of everything before it followed by the DesKey, as
// eight upper-case hex digits: a reader that knows the factor can tell a
// code it issued from a forged or altered one.
std::optional<std::string> QrContent(const char *request) {
    const auto text = CallerText(request, kQrRequestMax);
    if (!text) return std::nullopt;
    const auto members = JsonReader(*text).Object();
    if (!members) return std::nullopt;
    const char *const numbers[] = {"Type", "JudgeType", "AuthType", "ValidTimes", "Des"};
    std::string content = "TQ1";
    for (const char *key : numbers) {
        const auto v = IntegerMember(*members, key);
        if (!v) return std::nullopt;
        content += "|" + std::to_string(*v);
    }
    const std::string *cardSn = StringMember(*members, "CardSn");
    const std::string *desKey = StringMember(*members, "DesKey");
    if (!cardSn || !IsCardSn(*cardSn) || !desKey) return std::nullopt;
    content += "|" + *cardSn;

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "|%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    content += stamp;

    const std::string signedText = content + "|" + *desKey;
    char check[16];
    std::snprintf(check, sizeof check, "|%08X",
                  link::Crc32(reinterpret_cast<const std::uint8_t *>(signedText.data()), signedText.size()));
    return content + check;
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
    return WriteSetting(handle, link::kCmdSetWorkModel, link::WorkModel{workModel, tradeMode});
}

int32_t TARNWICK_API GetCurrentWorkModelSta(int32_t handle, int32_t *workModel, int32_t *tradeMode) {
    if (!workModel || !tradeMode) return kResultBadArgument;
    link::WorkModel answer;
    const int32_t result = ReadSetting(handle, link::kCmdReadWorkModel, answer);
    if (result != kResultOk) return result;
    *workModel = answer.workModel;
    *tradeMode = answer.tradeMode;
    return kResultOk;
}

int32_t TARNWICK_API SetRealTimeCardType(int32_t handle, int32_t cardType) {
    return WriteSetting(handle, link::kCmdSetCardReadType, link::CardReadType{cardType});
}

int32_t TARNWICK_API ReadRealTimeCardType(int32_t handle, int32_t *cardType) {
    return ReadField(handle, link::kCmdReadCardReadType, &link::CardReadType::type, cardType);
}

int32_t TARNWICK_API SetQRCodeKey(int32_t handle, const char *factor) {
    const auto text = CallerText(factor, link::kQrFactorMax);
    if (!text) return kResultBadArgument;
    return WriteSetting(handle, link::kCmdSetQrFactor, link::QrFactor{*text});
}

int32_t TARNWICK_API GetQRCode(const char *request, char **content) {
    if (!content) return kResultBadArgument;
    auto text = QrContent(request);
    if (!text) return kResultBadArgument;
    // Owned here until the next call on this thread.
    thread_local std::string owned;
    owned = std::move(*text);
    *content = owned.data();
    return kResultOk;
}

TBool TARNWICK_API SearchLanDevice(TLanDevice *devices, int32_t *count) {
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
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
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
}

} // extern "C"
