// Pieces of log lines written straight in UTF-8, the form a LogView keeps:
// callbacks that log hundreds of thousands of records a second skip every
// intermediate QString. Texts from the terminals come through
// appendCp936AsUtf8 (core/text_codec.h).
#pragma once

#include "core/convert.h"

#include <QByteArray>
#include <charconv>
#include <cstdint>

namespace tallydesk {

// A whole number in plain decimal, as QString::number writes it.
inline void appendNumber(QByteArray &out, int64_t value)
{
    char digits[24];
    const char *end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end - digits);
}

// An amount in cents as "0.00", as formatCents writes it.
inline void appendCents(QByteArray &out, int64_t cents)
{
    std::array<char, 24> buffer;
    const std::string_view text = centsText(cents, buffer);
    out.append(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace tallydesk
