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
    // A fixed-width text field of a record: its bytes up to the first zero
    // byte, or all of them.
    template <std::size_t N> LogLine &cp936Field(const char (&field)[N]) { return cp936(field, N); }

    // Moves what is gathered into the QByteArray.
    void flush()
    {
        if (used_ > 0)
            out_.append(buffer_.data(), static_cast<qsizetype>(used_));
        used_ = 0;
    }

private:
    std::size_t room() const { return buffer_.size() - used_; }

    QByteArray &out_;
    std::array<char, 256> buffer_;
    std::size_t used_ = 0;
};

} // namespace tallydesk
