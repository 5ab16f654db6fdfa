// Log lines written straight in UTF-8, the form a LogView keeps: callbacks
// that log hundreds of thousands of records a second skip every
// intermediate QString. The pieces of a line gather in a small buffer and
// reach the QByteArray in one append, since every separate append runs
// through QByteArray's general insertion.
#pragma once

#include "core/convert.h"
#include "core/text_codec.h"

#include <QByteArray>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace tallydesk {

class LogLine {
public:
    // Appends to `out`; what is written is there at the latest when the
    // line goes out of scope.
    explicit LogLine(QByteArray &out) : out_(out) {}
    LogLine(const LogLine &) = delete;
    LogLine &operator=(const LogLine &) = delete;
    ~LogLine() { flush(); }

    // UTF-8 (or ASCII) text as it is.
    LogLine &text(std::string_view utf8)
    {
        if (utf8.size() > room()) {
            flush();
            if (utf8.size() > buffer_.size()) {
                out_.append(utf8.data(), static_cast<qsizetype>(utf8.size()));
                return *this;
            }
        }
        std::memcpy(buffer_.data() + used_, utf8.data(), utf8.size());
        used_ += utf8.size();
        return *this;
    }
    LogLine &text(char c) { return text(std::string_view(&c, 1)); }

    // A whole number in plain decimal, as QString::number writes it, written
    // in place.
    LogLine &number(int64_t value)
    {
        constexpr std::size_t kLongest = 20; // "-9223372036854775808"
        if (room() < kLongest)
            flush();
        char *const at = buffer_.data() + used_;
        used_ += static_cast<std::size_t>(std::to_chars(at, at + kLongest, value).ptr - at);
        return *this;
    }

    // An amount in cents as "0.00", as formatCents writes it, in place.
    LogLine &cents(int64_t value)
    {
        if (room() < kLongestCents)
            flush();
        used_ = static_cast<std::size_t>(writeCents(value, buffer_.data() + used_) - buffer_.data());
        return *this;
    }

    // A text from a terminal: GBK bytes up to the first zero byte, or all
    // `size` bytes.
    LogLine &cp936(const char *bytes, std::size_t size)
    {
        if (const std::optional<std::string_view> ascii = cp936Ascii(bytes, size))
            return text(*ascii);
        flush();
        appendCp936AsUtf8(out_, bytes, size);
        return *this;
    }
    // A fixed-width text field of a record: as cp936(), with the usual case
    // (ASCII up to a zero byte or the field's end) copied and measured in
    // whole words in place.
    template <std::size_t N> LogLine &cp936Field(const char (&field)[N])
    {
        if constexpr (N <= sizeof(buffer_)) {
            if (room() < N)
                flush();
            if (const std::optional<std::size_t> length = asciiFieldLength(field)) {
                std::memcpy(buffer_.data() + used_, field, N);
                used_ += *length;
                return *this;
            }
        }
        return cp936(field, N);
    }

    // Moves what is gathered into the QByteArray.
    void flush()
    {
        if (used_ > 0)
            out_.append(buffer_.data(), static_cast<qsizetype>(used_));
        used_ = 0;
    }

private:
    std::size_t room() const { return buffer_.size() - used_; }

    // The length of `field` up to its first zero byte (or all of it), or
    // nothing when a byte before that is not ASCII. Eight bytes at a time: a
    // word's zero bytes and high bits are found with a few integer
    // operations. The field is copied into zeroed words first, so a field
    // without a zero of its own meets one right after its end (or ends with
    // its last word).
    template <std::size_t N> static std::optional<std::size_t> asciiFieldLength(const char (&field)[N])
    {
        static_assert(std::endian::native == std::endian::little, "bytes are read in memory order");
        constexpr uint64_t kLow = 0x0101010101010101u;
        constexpr uint64_t kHigh = 0x8080808080808080u;
        std::array<uint64_t, (N + 7) / 8> words{};
        std::memcpy(words.data(), field, N);
        for (std::size_t i = 0; i < words.size(); ++i) {
            const uint64_t w = words[i];
            // The lowest flagged byte is the first zero byte (flags above it
            // may be false); bytes are in memory order, the lowest first.
            const uint64_t zeros = (w - kLow) & ~w & kHigh;
            const uint64_t before = zeros ? (zeros & (~zeros + 1)) - 1 : ~uint64_t{0};
            if (w & kHigh & before)
                return std::nullopt;
            if (zeros)
                return i * 8 + static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
        }
        return N;
    }

    QByteArray &out_;
    std::array<char, 256> buffer_;
    std::size_t used_ = 0;
};

} // namespace tallydesk
