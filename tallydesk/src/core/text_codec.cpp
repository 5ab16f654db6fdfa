#include "core/text_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace tallydesk {

namespace {

// Opening a converter costs more than most conversions, so each thread keeps
// one of each; being stateless, no call leaves anything for the next.
QStringEncoder &gbkEncoder()
{
    thread_local QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    return encoder;
}

QStringDecoder &gbkDecoder()
{
    thread_local QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    return decoder;
}

// Code page 936 keeps the ASCII range as it is, and most texts on the wire
// (card numbers, addresses, digits) are ASCII: those skip the converter.
bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool isAscii(const char *bytes, std::size_t size)
{
    return std::all_of(bytes, bytes + size, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

QByteArray toCp936(const QString &text)
{
    if (isAscii(text))
        return text.toLatin1();
    QStringEncoder &encoder = gbkEncoder();
    if (!encoder.isValid())
        return text.toLocal8Bit();
    QByteArray bytes = encoder.encode(text);
    return bytes;
}

QString fromCp936(const char *bytes, std::size_t size)
{
    if (bytes == nullptr)
        return {};
    const void *zero = std::memchr(bytes, 0, size);
    const std::size_t length = zero ? static_cast<const char *>(zero) - bytes : size;
    if (isAscii(bytes, length))
        return QString::fromLatin1(bytes, static_cast<qsizetype>(length));
    QStringDecoder &decoder = gbkDecoder();
    if (!decoder.isValid())
        return QString::fromLocal8Bit(bytes, static_cast<qsizetype>(length));
    return decoder.decode(QByteArrayView(bytes, static_cast<qsizetype>(length)));
}

std::optional<std::string_view> cp936Ascii(const char *bytes, std::size_t size)
{
    if (bytes == nullptr)
        return std::string_view();
    const void *zero = std::memchr(bytes, 0, size);
    const std::size_t length = zero ? static_cast<const char *>(zero) - bytes : size;
    if (!isAscii(bytes, length))
        return std::nullopt;
    return std::string_view(bytes, length);
}

void appendCp936AsUtf8(QByteArray &out, const char *bytes, std::size_t size)
{
    if (const std::optional<std::string_view> ascii = cp936Ascii(bytes, size))
        out.append(ascii->data(), static_cast<qsizetype>(ascii->size()));
    else
        out += fromCp936(bytes, size).toUtf8();
}

QString fromCp936(const char *text)
{
    return text ? fromCp936(text, std::strlen(text)) : QString();
}

QString fromCp936(const QByteArray &bytes)
{
    return fromCp936(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::optional<QString> fromCp936Strict(const char *bytes, std::size_t size)
{
    if (bytes == nullptr)
        return QString();
    const void *zero = std::memchr(bytes, 0, size);
    const std::size_t length = zero ? static_cast<const char *>(zero) - bytes : size;
    const QString text = fromCp936(bytes, length);
    // Valid text decodes without replacement characters and encodes back to
    // the very same bytes.
    if (text.contains(QChar::ReplacementCharacter)
        || toCp936(text) != QByteArrayView(bytes, static_cast<qsizetype>(length)))
        return std::nullopt;
    return text;
}

bool toCp936Field(const QString &text, char *field, std::size_t size)
{
    const QByteArray bytes = toCp936(text);
    const auto length = static_cast<std::size_t>(bytes.size());
    std::size_t kept = 0;
    // A byte from 0x81 on leads a two-byte character: keep it only with its
    // second byte.
    while (kept < length && kept < size) {
        const std::size_t width = static_cast<unsigned char>(bytes[kept]) >= 0x81 ? std::min<std::size_t>(2, length - kept) : 1;
        if (kept + width > size)
            break;
        kept += width;
    }
    std::memcpy(field, bytes.constData(), kept);
    std::memset(field + kept, 0, size - kept);
    return kept == length;
}

QString TextPointer::text() const
{
    const char *begin = buffer_.data();
    const char *end = begin + buffer_.size();
    const std::less<const char *> before;
    if (text_ != nullptr && !before(text_, begin) && before(text_, end))
        return fromCp936(text_, static_cast<std::size_t>(end - text_));
    return fromCp936(text_, buffer_.size());
}

} // namespace tallydesk
