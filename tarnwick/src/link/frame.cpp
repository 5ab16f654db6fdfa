#include "link/frame.h"

#include "link/bytes.h"
#include "link/checksum.h"

#include <algorithm>
#include <cstring>

namespace tarnwick::link {
namespace {

bool ValidType(std::uint8_t t) {
    return t == static_cast<std::uint8_t>(FrameType::Request) ||
           t == static_cast<std::uint8_t>(FrameType::Response);
}

} // namespace

bool EncodeFrame(const Frame &frame, std::vector<std::uint8_t> &out) {
    if (frame.payload.size() > kMaxPayload) return false;
    const std::size_t start = out.size();
    // Reserve only for a fresh buffer: reserving the exact size on every
    // append would defeat the vector's growth and copy the buffer each time.
    if (start == 0) out.reserve(kHeaderSize + frame.payload.size() + kTrailerSize);
    ByteWriter w(out);
    w.U8(kStart0);
    w.U8(kStart1);
    w.U8(kVersion);
    w.U8(static_cast<std::uint8_t>(frame.type));
    w.U16(frame.sequence);
    w.U16(frame.command);
    w.U32(frame.device);
    w.U16(frame.status);
    w.U32(static_cast<std::uint32_t>(frame.payload.size()));
    w.U16(Crc16Ccitt(out.data() + start, kHeaderSize - 2));
    w.Bytes(frame.payload.data(), frame.payload.size());
    w.U32(Crc32(out.data() + start, out.size() - start));
    return true;
}

std::vector<std::uint8_t> EncodeFrame(const Frame &frame) {
    std::vector<std::uint8_t> out;
    EncodeFrame(frame, out);
    return out;
}

void FrameDecoder::Feed(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return;
    if (buf_.size() - end_ < size && pos_ > 0) {
        // Move what is buffered to the front before growing the storage.
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    // Room for a few reads: what is left of a frame then moves to the front
    // every few reads, not after each.
    if (buf_.size() - end_ < size) buf_.resize(std::max({end_ + size, 2 * buf_.size(), 4 * size}));
    std::memcpy(buf_.data() + end_, data, size);
    end_ += size;
}

void FrameDecoder::Reset() { pos_ = end_ = 0; }

std::optional<Frame> FrameDecoder::Next() {
    for (;;) {
        const std::uint8_t *base = buf_.data();
        const std::size_t end = end_;
        // Find the next start marker.
        std::size_t p = pos_;
        while (p < end && !(base[p] == kStart0 && (p + 1 == end || base[p + 1] == kStart1)))
            ++p;
        discarded_ += p - pos_;
        pos_ = p;
        if (end - pos_ < kHeaderSize) return std::nullopt;

        const std::uint8_t *h = base + pos_;
        ByteReader header(h + 2, kHeaderSize - 2);  // after the start marker
        const std::uint8_t version = header.U8();
        const std::uint8_t type = header.U8();
        Frame f;
        f.sequence = header.U16();
        f.command = header.U16();
        f.device = header.U32();
        f.status = header.U16();
        const std::uint32_t length = header.U32();
        const std::uint16_t headerCrc = header.U16();
        if (version != kVersion || !ValidType(type) || length > kMaxPayload ||
            Crc16Ccitt(h, kHeaderSize - 2) != headerCrc) {
            ++pos_;  // not a header: resume the search one byte further on
            ++discarded_;
            continue;
        }
        const std::size_t total = kHeaderSize + length + kTrailerSize;
        if (end - pos_ < total) return std::nullopt;
        if (Crc32(h, kHeaderSize + length) != ByteReader(h + kHeaderSize + length, kTrailerSize).U32()) {
            ++badFrames_;
            ++pos_;
            ++discarded_;
            continue;
        }
        f.type = static_cast<FrameType>(type);
        f.payload.assign(h + kHeaderSize, h + kHeaderSize + length);
        // Emptied, the buffer starts over at its front.
        pos_ += total;
        if (pos_ == end_) Reset();
        return f;
    }
}

} // namespace tarnwick::link
