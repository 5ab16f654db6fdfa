// Texts towards the device library and the trade library travel as
// zero-terminated code-page-936 (GBK) bytes, either as strings or in fixed
// fields of records; this is the one place that converts them.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tallydesk {

// GBK bytes of the text, without a terminating zero (QByteArray::constData()
// adds one).
QByteArray toCp936(const QString &text);
// Decodes the bytes up to the first zero byte, or all `size` bytes when none.
QString fromCp936(const char *bytes, std::size_t size);
// Decodes a zero-terminated text; a null pointer gives an empty text.
QString fromCp936(const char *text);
QString fromCp936(const QByteArray &bytes);
// Decodes like fromCp936, but gives nothing when the bytes are not code page
// 936 text (a byte sequence with no character, a lead byte without its
// second byte), where fromCp936 would put replacement characters.
std::optional<QString> fromCp936Strict(const char *bytes, std::size_t size);

// Writes the text's GBK bytes into a fixed field of `size` bytes: cut at the
// field, never inside a double-byte character, and zero-filled after the
// text, so it is terminated wherever the field has room. Returns false when
// the text had to be cut.
bool toCp936Field(const QString &text, char *field, std::size_t size);
template <std::size_t N> bool toCp936Field(const QString &text, char (&field)[N])
{
    return toCp936Field(text, field, N);
}
// The text of a fixed field: up to its first zero byte, or the whole field.
template <std::size_t N> QString fromCp936Field(const char (&field)[N])
{
    return fromCp936(field, N);
}
// The bytes up to the first zero byte (or all `size`) when they are all
// ASCII, which reads the same in GBK and UTF-8; nothing otherwise.
std::optional<std::string_view> cp936Ascii(const char *bytes, std::size_t size);
// Appends the text of the bytes (up to the first zero byte, or all `size`)
// to `out` in UTF-8, for texts that go to a log view without a QString.
void appendCp936AsUtf8(QByteArray &out, const char *bytes, std::size_t size);

// A text that a library call hands back through a pointer, which the
// caller points at a buffer of its own first; the call may write into the
// buffer or point elsewhere. The buffer lives as long as this object.
class TextPointer {
public:
    explicit TextPointer(std::size_t bufferSize) : buffer_(bufferSize, '\0'), text_(buffer_.data()) {}
    TextPointer(const TextPointer &) = delete;
    TextPointer &operator=(const TextPointer &) = delete;

    // The pointer variable handed to the call.
    char **pointer() { return &text_; }
    // The text it points at: up to its zero byte, and never past the end of
    // the buffer when it points into it, nor more than the buffer's size
    // when it points elsewhere, even when no zero byte was written.
    QString text() const;

private:
    std::vector<char> buffer_;
    char *text_;
};

} // namespace tallydesk
