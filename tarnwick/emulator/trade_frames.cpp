/*
 * Builds the frames a terminal sends to the trade server, reads the server's byte-reversed
 * replies, and converts card numbers, amounts and GBK text to and from their console forms.
 * EncodeTradeRequest and EncodeConfirmation lay out their parameters big-endian and pass them to
 * EncodeTerminalFrame, which leaves framing and CRC to the tillwire codec. DecodeReply reverses
 * the datagram into wire order, has the codec check it, then checks the address, command and
 * result byte in that order before taking fields out. The functions keep no state between calls.
 */
#include "trade_frames.h"

#include "codec.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iconv.h>

namespace tarnwick::emulator::trade {
namespace {

// Compilation fails if the datagram limit and the codec's frame buffer size ever differ.
static_assert(kMaxDatagram == tillwire::kFrameBufferSize);

// Appends the highest byte first: 0x01020304 becomes 01 02 03 04.
void PutBE32(std::vector<std::uint8_t> &out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A frame addressed with a two-byte device number, in wire order (not
// reversed), as a terminal sends it.
std::vector<std::uint8_t> EncodeTerminalFrame(std::uint16_t address, std::uint8_t sequence, std::uint16_t command,
                                              const std::vector<std::uint8_t> &params) {
    const std::uint8_t addressBytes[2] = {static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    // The 8 covers the start byte, the control byte, two length bytes, the two-byte command word
    // and two CRC bytes. For a trade request's 16 parameter bytes that is 2 + 8 + 16 = 26 bytes.
    std::vector<std::uint8_t> frame(sizeof addressBytes + 8 + params.size());
    tillwire::WriteFrame(sequence, addressBytes, sizeof addressBytes, command, params.data(), params.size(),
                         frame.data());
    return frame;
}

// Returns -1 for any character that is not a hexadecimal digit, which ParseCard uses to refuse the
// whole text.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes four characters in uppercase, such as \x0A; the 8-byte buffer leaves room for the
// terminating NUL.
void AppendEscaped(std::string &out, std::uint8_t byte) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", byte);
    out += buf;
}

// Appends UTF-8 text, escaping what would break or forge an output line.
void AppendLineSafe(std::string &out, const char *text, std::size_t size) {
    // Bytes of 0x80 and above pass unchanged, so multibyte UTF-8 stays intact. The backslash is
    // doubled so that a literal "\x0A" in the text cannot be mistaken for an escaped byte.
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            AppendEscaped(out, byte);
        else if (byte == '\\')
            out += "\\\\";
        else
            out += static_cast<char>(byte);
    }
}

} // namespace

std::vector<std::uint8_t> EncodeTradeRequest(const TradeRequest &request, std::uint8_t sequence) {
    // The parameters are the machine number, 8 card bytes, 3 aux bytes and the amount in 4
    // big-endian bytes, 16 bytes in all.
    std::vector<std::uint8_t> params;
    params.push_back(request.machineNo);
    params.insert(params.end(), request.card.begin(), request.card.end());
    params.insert(params.end(), request.aux.begin(), request.aux.end());
    PutBE32(params, request.amount);
    return EncodeTerminalFrame(request.address, sequence, tillwire::kCmdTradeRequest, params);
}

std::vector<std::uint8_t> EncodeConfirmation(std::uint16_t address, std::uint32_t serial, std::uint8_t sequence) {
    // Five parameter bytes: the status 0 and the serial. The confirmation goes out under the
    // reply's own command word.
    std::vector<std::uint8_t> params{0x00};
    PutBE32(params, serial);
    return EncodeTerminalFrame(address, sequence, tillwire::kCmdTradeReply, params);
}

std::optional<TradeReply> DecodeReply(const std::uint8_t *datagram, std::size_t size, std::string &why) {
    // Smallest frame: start, control, one address byte, length, command, CRC.
    if (size < 8) {
        why = "short datagram";
        return std::nullopt;
    }
    if (size > kMaxDatagram) {
        why = "datagram longer than " + std::to_string(kMaxDatagram) + " bytes";
        return std::nullopt;
    }
    // Works on a copy, so the caller's buffer stays untouched. After reversal, the last byte of
    // the datagram must be the frame start.
    std::vector<std::uint8_t> frame(datagram, datagram + size);
    std::reverse(frame.begin(), frame.end());
    if (frame[0] != tillwire::kFrameHead) {
        why = "no frame start at the end of the datagram";
        return std::nullopt;
    }
    tillwire::FrameParts parts;
    const tillwire::FrameFault fault = tillwire::ReadFrame(frame.data(), size, parts);
    if (fault == tillwire::FrameFault::Short) {
        why = "short frame";
        return std::nullopt;
    }
    // The frame must fill the datagram exactly, so trailing bytes after a valid frame also lead to
    // a refusal.
    if (fault == tillwire::FrameFault::BeyondBytes || parts.size != size) {
        why = "frame length " + std::to_string(parts.size) + " in a datagram of " + std::to_string(size) + " bytes";
        return std::nullopt;
    }
    if (fault == tillwire::FrameFault::WrongCrc) {
        why = "wrong CRC";
        return std::nullopt;
    }
    // Only the first two address bytes are read, as the device number, so any longer address is
    // accepted.
    if (parts.addressSize < 2) {
        why = "address shorter than a device number";
        return std::nullopt;
    }
    if (parts.dataSize < 2) {
        why = "no command word";
        return std::nullopt;
    }
    // The command word is the first two data bytes, high byte first.
    const std::uint16_t command = static_cast<std::uint16_t>((parts.data[0] << 8) | parts.data[1]);
    if (command != tillwire::kCmdTradeReply) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "command %04X is not a trade reply", command);
        why = buf;
        return std::nullopt;
    }
    if (parts.dataSize < 3) {
        why = "reply without a result byte";
        return std::nullopt;
    }
    const std::uint8_t *params = parts.data + 2;
    const std::size_t paramCount = parts.dataSize - 2;

    TradeReply reply;
    reply.address = static_cast<std::uint16_t>((parts.address[0] << 8) | parts.address[1]);
    reply.result = params[0];
    const std::uint8_t *text = params + 1;
    std::size_t textSize = paramCount - 1;
    // The parameters are laid out as result at 0, card at 1..8, extra value at 9..12, balance at
    // 13..16, serial at 17..20 and name at 21..36; 21 + 16 = 37. With any other count, everything
    // after the result byte is taken as the message.
    if (reply.result == 0 && paramCount == kAcceptedParams) {
        reply.accepted = true;
        std::copy(params + 1, params + 9, reply.card.begin());
        reply.extraValue = tillwire::BEToDWord(params + 9);
        reply.balance = tillwire::BEToDWord(params + 13);
        reply.serial = tillwire::BEToDWord(params + 17);
        text = params + 21;
        textSize = kNameBytes;
    }
    // When the text has no zero byte, all of it is kept.
    const std::uint8_t *end = std::find(text, text + textSize, 0);
    reply.text.assign(text, end);
    return reply;
}

std::optional<Card> ParseCard(const std::string &text) {
    if (text.empty() || text.size() > 16) return std::nullopt;
    for (char c : text)
        if (HexValue(c) < 0) return std::nullopt;
    // For example, "1A2" is padded to "00000000000001A2", which gives the bytes 00 00 00 00 00 00
    // 01 A2. Uppercase and lowercase digits give the same bytes.
    const std::string padded = std::string(16 - text.size(), '0') + text;
    Card card{};
    for (std::size_t i = 0; i < card.size(); ++i)
        card[i] = static_cast<std::uint8_t>(HexValue(padded[2 * i]) * 16 + HexValue(padded[2 * i + 1]));
    return card;
}

std::string CardText(const Card &card) {
    std::string text;
    char buf[4];
    for (std::uint8_t b : card) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        text += buf;
    }
    return text;
}

// The digits before and after the point are read as one number, so "1.5" reads as 15 and is scaled
// to 150, and "12.50" reads as 1250. Text with a sign, ".5", "1.2.3" or an empty string is
// refused. At most 10 whole digits keeps the running value within 64 bits before the 32-bit check.
std::optional<std::uint32_t> ParseAmount(const std::string &text) {
    const auto dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if (whole.empty() || whole.size() > 10 || fraction.size() > 2) return std::nullopt;
    if (dot != std::string::npos && fraction.empty()) return std::nullopt;  // "12."
    std::uint64_t value = 0;
    for (char c : whole + fraction) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (dot != std::string::npos && fraction.size() == 1) value *= 10;
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::string MoneyText(std::uint32_t cents) {
    char buf[24];
    // 150 gives "1.50", and the largest value gives "42949672.95", which fits the 24-byte buffer.
    std::snprintf(buf, sizeof buf, "%u.%02u", cents / 100, cents % 100);
    return buf;
}

std::string DecodeGbkLine(const std::vector<std::uint8_t> &bytes) {
    std::string out;
    // A converter is opened on each call and closed before the function returns.
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // No converter on this system: keep ASCII, show the rest as bytes.
        for (std::uint8_t b : bytes) {
            // Control bytes in the ASCII part are still escaped, one byte at a time.
            if (b >= 0x80)
                AppendEscaped(out, b);
            else
                AppendLineSafe(out, reinterpret_cast<const char *>(&b), 1);
        }
        return out;
    }
    // iconv takes a non-const input pointer, so the bytes are copied into a char buffer.
    std::vector<char> input(bytes.begin(), bytes.end());
    char *in = input.data();
    std::size_t inLeft = input.size();
    char buffer[256];
    while (inLeft > 0) {
        char *outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        // Output is collected in 256-byte rounds; after an E2BIG the loop converts the rest in a
        // fresh round.
        const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        AppendLineSafe(out, buffer, sizeof buffer - outLeft);
        // A result other than -1 means all the input was converted.
        if (rc != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ (not GBK) or EINVAL (a lead byte at the end, as when a name
        // is cut in the middle of a character): show the byte, go on after it.
        AppendEscaped(out, static_cast<std::uint8_t>(*in));
        ++in;
        --inLeft;
        // Returns the converter to its initial state before the rest of the input is converted.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

} // namespace tarnwick::emulator::trade
