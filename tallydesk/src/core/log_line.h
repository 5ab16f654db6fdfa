// Log lines written straight in UTF-8, the form a LogView keeps: callbacks
// that log a record each skip every intermediate QString.
#pragma once

#include "core/convert.h"
#include "core/text_codec.h"

#include <QByteArray>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallydesk {

class LogLine {
public:
    // Appends to `out`.
    explicit LogLine(QByteArray &out) : out_(out) {}
    LogLine(const LogLine &) = delete;
    LogLine &operator=(const LogLine &) = delete;

    // UTF-8 (or ASCII) text as it is.
    LogLine &text(std::string_view utf8)
    {
        out_.append(utf8.data(), static_cast<qsizetype>(utf8.size()));
        return *this;
    }
    LogLine &text(char c)
    {
        out_.append(c);
        return *this;
    }

    // A whole number in plain decimal, as QString::number writes it.
    LogLine &number(int64_t value)
    {
        std::array<char, 20> digits; // "-9223372036854775808"
        const char *end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
        return text(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
    }

    // An amount in cents as "0.00", as formatCents writes it.
    LogLine &cents(int64_t value)
    {
        std::array<char, 24> buffer;
        return text(centsText(value, buffer));
    }

    // A text from a terminal: GBK bytes up to the first zero byte, or all
    // `size` bytes.
    LogLine &cp936(const char *bytes, std::size_t size)
    {
        if (const std::optional<std::string_view> ascii = cp936Ascii(bytes, size))
            return text(*ascii);
        appendCp936AsUtf8(out_, bytes, size);
        return *this;
    }
    // A fixed-width text field of a record: its bytes up to the first zero
    // byte, or all of them.
    template <std::size_t N> LogLine &cp936Field(const char (&field)[N]) { return cp936(field, N); }

private:
    QByteArray &out_;
};

} // namespace tallydesk
