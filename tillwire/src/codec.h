// Frame codec of the online-trade protocol: CRC, byte order, decoding a
// received datagram and encoding a reply.
#pragma once

#include "common/crc16.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tillwire {

// Received datagrams are taken up to this many bytes; decoded data fields and
// encoded replies live in buffers of this size.
inline constexpr std::size_t kFrameBufferSize = 1025;
// The return address store: address codes 0 to 7 (1 to 8 address bytes).
inline constexpr std::size_t kAddressSize = 8;
inline constexpr uint8_t kFrameHead = 0xAE;

inline constexpr uint16_t kCmdTradeRequest = 0x0B01;
inline constexpr uint16_t kCmdTradeReply = 0x0B02;  // also the terminal's confirmation

// The in-memory form of a frame as the encoder builds it. DataLen and Crc are
// held in wire (big-endian) byte order.
struct Record_Command {
    uint8_t Head = 0;
    uint8_t Control = 0;
    std::vector<uint8_t> Address;
    uint16_t DataLen = 0;
    std::vector<uint8_t> Data;
    uint16_t Crc = 0;
};

// CRC-16, polynomial 0x1021, not reflected, initial value 0xA1EC.
inline uint16_t CalcCRC16(const uint8_t* bytes, std::size_t count) { return common::Crc16(bytes, count, 0xA1EC); }

uint16_t SwapWord(uint16_t value);
uint32_t SwapDWord(uint32_t value);
uint32_t BEToDWord(const uint8_t* bytes);

// The parts of one frame in wire order: start byte, control byte (address
// code in the low nibble, sequence number in the high nibble), 1 to 16
// address bytes, data length (16 bits, high byte first), the data (command
// word and parameters) and the CRC of everything before it, high byte first.
// The terminals' side, tarnwick-terminal, reads and writes its frames here
// too.
struct FrameParts {
    const uint8_t* address = nullptr;
    std::size_t addressSize = 0;
    const uint8_t* data = nullptr;
    std::size_t dataSize = 0;
    std::size_t size = 0;  // of the whole frame, as its length field gives it
};

enum class FrameFault {
    None,
    Short,        // fewer bytes than a frame with this address and no data
    BeyondBytes,  // the length field claims more bytes than there are
    WrongCrc,
};

// Reads the frame that starts at frame[0] (the start byte is not looked at)
// within `size` bytes; bytes after the frame are left alone. Whatever the
// fault, parts.addressSize is set once the control byte is there, and
// parts.size once the length field is.
FrameFault ReadFrame(const uint8_t* frame, std::size_t size, FrameParts& parts);

// Writes the frame of command word and count parameter bytes (params may be
// null when count is 0) in wire order to out, which has room for
// addressSize + 8 + count bytes (addressSize 1 to 16). Returns its length.
std::size_t WriteFrame(int seq, const uint8_t* address, std::size_t addressSize, uint16_t command,
                       const uint8_t* params, std::size_t count, uint8_t* out);

// Decodes the first frame of a datagram (only its first 1025 bytes count).
// data (1025 bytes) and address (8 bytes) are zero-filled first; on success
// data holds the data field, dataLen its length, address the frame's address
// and addrCode its code (address length - 1). A datagram without start byte,
// with a wrong CRC, with a frame that does not fit in the datagram or with an
// address longer than 8 bytes leaves data zero and dataLen 0.
void DecodeFrame(const uint8_t* datagram, std::size_t length, uint8_t* data, uint16_t& dataLen,
                 uint8_t* address, int& addrCode);

// Builds the frame of command word and count parameter bytes (params may be
// null when count is 0) into record, and the datagram to send, the frame in
// reverse byte order, into out (1025 bytes, zero-filled first). Returns the
// datagram length (address length + 8 + count), or 0 when the frame cannot be
// built (address code above 7, frame longer than 1025 bytes).
std::size_t EncodeFrame(uint16_t command, const uint8_t* params, std::size_t count, int seq,
                        int addrCode, const uint8_t* address, Record_Command& record, uint8_t* out);

}  // namespace tillwire
