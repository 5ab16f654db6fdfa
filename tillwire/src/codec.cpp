/*
 * Encodes and decodes the frames of the online-trade protocol. ReadFrame checks one frame's bounds
 * and CRC and points FrameParts into the caller's bytes, while WriteFrame lays a frame out in wire
 * order. DecodeFrame finds the first start byte of a datagram, reads the frame there through
 * ReadFrame and copies its address and data into fixed buffers. EncodeFrame fills a
 * Record_Command, writes the frame through WriteFrame and hands it out reversed byte for byte.
 */
#include "codec.h"

#include <algorithm>
#include <cstring>

namespace tillwire {

// Swaps the two bytes: 0x1234 becomes 0x3412.
uint16_t SwapWord(uint16_t value) { return static_cast<uint16_t>((value << 8) | (value >> 8)); }

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
uint32_t SwapDWord(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

// Reads four bytes high byte first with no alignment needed: 01 02 03 04 gives 0x01020304.
uint32_t BEToDWord(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

FrameFault ReadFrame(const uint8_t* frame, std::size_t size, FrameParts& parts) {
    parts = FrameParts{};
    if (size < 2) return FrameFault::Short;
    // The low nibble is the address code, so 1 to 16 address bytes follow.
    parts.addressSize = (frame[1] & 0x0F) + 1u;
    parts.address = frame + 2;
    // Everything read below must lie inside the bytes.
    if (size < parts.addressSize + 6) return FrameFault::Short;
    // Start byte, control byte and address come first, so the length field sits at 2 +
    // addressSize; it counts the command word and parameters.
    parts.dataSize = (std::size_t{frame[2 + parts.addressSize]} << 8) | frame[3 + parts.addressSize];
    parts.data = frame + 4 + parts.addressSize;
    // Adds start, control, two length and two CRC bytes: one address byte and a 2-byte data field
    // make 9.
    parts.size = parts.addressSize + 6 + parts.dataSize;
    if (parts.size > size) return FrameFault::BeyondBytes;
    const std::size_t crcAt = parts.size - 2;
    const uint16_t sent = static_cast<uint16_t>((frame[crcAt] << 8) | frame[crcAt + 1]);
    // The CRC covers every byte before it, the start byte included.
    if (CalcCRC16(frame, crcAt) != sent) return FrameFault::WrongCrc;
    return FrameFault::None;
}

std::size_t WriteFrame(int seq, const uint8_t* address, std::size_t addressSize, uint16_t command,
                       const uint8_t* params, std::size_t count, uint8_t* out) {
    std::size_t pos = 0;
    out[pos++] = kFrameHead;
    // Low nibble addressSize - 1, high nibble the low four bits of seq: 4 address bytes and seq 18
    // give 0x23.
    out[pos++] = static_cast<uint8_t>(((addressSize - 1) & 0x0F) | ((seq & 0x0F) << 4));
    std::memcpy(out + pos, address, addressSize);
    pos += addressSize;
    // The length adds the two command bytes to the parameters: 3 parameters give 00 05, and with 4
    // address bytes the frame is 4 + 8 + 3 = 15 bytes.
    out[pos++] = static_cast<uint8_t>((count + 2) >> 8);
    out[pos++] = static_cast<uint8_t>(count + 2);
    out[pos++] = static_cast<uint8_t>(command >> 8);
    out[pos++] = static_cast<uint8_t>(command);
    if (count > 0) std::memcpy(out + pos, params, count);
    pos += count;
    const uint16_t crc = CalcCRC16(out, pos);
    out[pos++] = static_cast<uint8_t>(crc >> 8);
    out[pos++] = static_cast<uint8_t>(crc);
    return pos;
}

void DecodeFrame(const uint8_t* datagram, std::size_t length, uint8_t* data, uint16_t& dataLen,
                 uint8_t* address, int& addrCode) {
    std::memset(data, 0, kFrameBufferSize);
    std::memset(address, 0, kAddressSize);
    dataLen = 0;
    addrCode = 0;
    if (datagram == nullptr) return;
    // Bytes past 1025 are ignored, so the frame has to end within them.
    length = std::min(length, kFrameBufferSize);

    // Only the first start byte is tried; bytes before it are skipped, and a frame that fails
    // there leaves the outputs zero.
    const uint8_t* start = static_cast<const uint8_t*>(std::memchr(datagram, kFrameHead, length));
    if (start == nullptr) return;
    FrameParts frame;
    if (ReadFrame(start, length - static_cast<std::size_t>(start - datagram), frame) != FrameFault::None) return;
    // The address buffer holds 8 bytes, so address codes 8 to 15 are dropped.
    if (frame.addressSize > kAddressSize) return;

    std::memcpy(address, frame.address, frame.addressSize);
    addrCode = static_cast<int>(frame.addressSize) - 1;
    std::memcpy(data, frame.data, frame.dataSize);  // dataSize <= 1025 - 6 - addressSize: fits
    dataLen = static_cast<uint16_t>(frame.dataSize);
}

std::size_t EncodeFrame(uint16_t command, const uint8_t* params, std::size_t count, int seq,
                        int addrCode, const uint8_t* address, Record_Command& record, uint8_t* out) {
    // out is zeroed first, so every early return leaves it all zero.
    std::memset(out, 0, kFrameBufferSize);
    try {
        // record is reset before any check, so a refused frame leaves it with empty address and
        // data but Head and Control set.
        record.Address.clear();
        record.Data.clear();
        record.Head = kFrameHead;
        record.Control = static_cast<uint8_t>((addrCode & 0x0F) | ((seq & 0x0F) << 4));
        record.DataLen = 0;
        record.Crc = 0;
        if (addrCode < 0 || addrCode >= static_cast<int>(kAddressSize)) return 0;
        if (params == nullptr) count = 0;
        const std::size_t n = static_cast<std::size_t>(addrCode) + 1;
        const std::size_t frameLen = n + 8 + count;
        // Start, control, two length, two command and two CRC bytes add 8: an 8-byte address
        // leaves room for at most 1009 parameter bytes.
        if (frameLen > kFrameBufferSize) return 0;

        record.Address.assign(address, address + n);
        // Stored swapped, as Record_Command holds it: 3 parameters give length 5, held as 0x0500.
        record.DataLen = SwapWord(static_cast<uint16_t>(count + 2));
        record.Data.reserve(count + 2);
        record.Data.push_back(static_cast<uint8_t>(command >> 8));
        record.Data.push_back(static_cast<uint8_t>(command));
        record.Data.insert(record.Data.end(), params, params + count);

        uint8_t frame[kFrameBufferSize];
        const std::size_t size = WriteFrame(seq, address, n, command, params, count, frame);
        // The CRC is read high byte first from the written frame, then swapped like DataLen.
        record.Crc = SwapWord(static_cast<uint16_t>((frame[size - 2] << 8) | frame[size - 1]));

        // out[0] gets the frame's last byte, the low CRC byte, and out[size - 1] the start byte.
        for (std::size_t i = 0; i < size; ++i) out[i] = frame[size - 1 - i];
        return size;
    } catch (...) {
        std::memset(out, 0, kFrameBufferSize);
        return 0;
    }
}

}  // namespace tillwire
