/*
 * Checks a consumption QR request, writes it as JSON and turns the library's answer into an image.
 * parse takes only a JSON object with exactly the seven members: whole 32-bit numbers, a CardSn of
 * ASCII letters and digits, and a DesKey that code page 936 holds. json writes the members back in
 * a fixed order, with the texts as code-page-936 bytes. writeConsumptionQrCode hands that JSON to
 * the library's GetQRCode and encodes the text it returns with QREncodeToFile.
 */
#include "core/qr_request.h"

#include "core/qr_code.h"
#include "core/sdk.h"
#include "core/text_codec.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringList>

#include <cmath>
#include <limits>

namespace tallydesk {

namespace {

// The longest factor a terminal keeps, in bytes.
constexpr qsizetype kDesKeyMaxBytes = 64;
// Counted in characters; since isCardSn admits only ASCII letters and digits, that is also the
// byte count.
constexpr qsizetype kCardSnMax = 32;

// The symbol the console draws: the smallest version that holds the text,
// level L, 10 pixels per module.
constexpr int16_t kQrVersion = 0;
// Level 0 is L in QREncodeToFile's numbering.
constexpr int16_t kQrLevel = 0;
constexpr int16_t kQrModulePixels = 10;

// A JSON string of the text's code-page-936 bytes: quotes, backslashes and
// control characters escaped, every other byte as it is.
QByteArray jsonString(const QString &text)
{
    QByteArray out = "\"";
    for (const char c : toCp936(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += QByteArray::number(byte, 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    return out + '"';
}

// The seven members a request must have and may have, in the order a missing one is looked for.
const QStringList &memberNames()
{
    static const QStringList names{QStringLiteral("Type"),   QStringLiteral("JudgeType"),
                                   QStringLiteral("AuthType"), QStringLiteral("ValidTimes"),
                                   QStringLiteral("CardSn"), QStringLiteral("DesKey"),
                                   QStringLiteral("Des")};
    return names;
}

std::optional<int32_t> integerMember(const QJsonObject &object, const QString &name, QString *error)
{
    const QJsonValue value = object.value(name);
    // A JSON number arrives as a double, so 3.0 passes as 3 while 3.5, a text or an absent member
    // fail here.
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || std::trunc(number) != number) {
        *error = name + QStringLiteral(": must be an integer");
        return std::nullopt;
    }
    // Example: 2147483648 is whole but above the int32_t maximum, so it gets the range message,
    // not the integer one.
    if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) {
        *error = name + QStringLiteral(": out of range (a 32-bit integer)");
        return std::nullopt;
    }
    return static_cast<int32_t>(number);
}

std::optional<QString> textMember(const QJsonObject &object, const QString &name, QString *error)
{
    const QJsonValue value = object.value(name);
    if (!value.isString()) {
        *error = name + QStringLiteral(": must be a text");
        return std::nullopt;
    }
    return value.toString();
}

bool isCardSn(const QString &text)
{
    if (text.isEmpty() || text.size() > kCardSnMax)
        return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')))
            return false;
    return true;
}

// A factor the library and a terminal take: no zero character (the texts
// end there), every character in code page 936, at most 64 bytes.
bool isDesKey(const QString &text, QString *why)
{
    if (text.contains(QChar(0))) {
        *why = QStringLiteral("holds a zero character");
        return false;
    }
    // The text is kept only if its bytes decode strictly back to the same text; the byte limit is
    // checked after that.
    const QByteArray bytes = toCp936(text);
    const std::optional<QString> back = fromCp936Strict(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (!back || *back != text) {
        *why = QStringLiteral("holds a character that code page 936 does not have");
        return false;
    }
    // The limit is in encoded bytes: 32 two-byte characters reach 64, and a 33rd is refused.
    if (bytes.size() > kDesKeyMaxBytes) {
        *why = QStringLiteral("out of range (at most %1 bytes in code page 936)").arg(kDesKeyMaxBytes);
        return false;
    }
    return true;
}

} // namespace

QByteArray ConsumptionQrRequest::json() const
{
    // Written by hand so the texts go out as code-page-936 bytes through jsonString, the members
    // always in this order.
    QByteArray out = "{\"Type\":" + QByteArray::number(type);
    out += ",\"JudgeType\":" + QByteArray::number(judgeType);
    out += ",\"AuthType\":" + QByteArray::number(authType);
    out += ",\"ValidTimes\":" + QByteArray::number(validTimes);
    out += ",\"CardSn\":" + jsonString(cardSn);
    out += ",\"DesKey\":" + jsonString(desKey);
    out += ",\"Des\":" + QByteArray::number(des);
    return out + '}';
}

std::optional<ConsumptionQrRequest> ConsumptionQrRequest::parse(const QByteArray &text, QString *error)
{
    QString ignored;
    // why refers to the caller's error, or to a local when none is given, so every check below can
    // write its message.
    QString &why = error ? *error : ignored;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        why = QStringLiteral("not JSON (%1 at offset %2)").arg(parseError.errorString()).arg(parseError.offset);
        return std::nullopt;
    }
    if (!document.isObject()) {
        why = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    // Unknown members are checked before missing ones, so a misspelt member is reported as unknown
    // though its right name is then missing too.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!memberNames().contains(it.key())) {
            why = it.key() + QStringLiteral(": unknown member (the members are %1)")
                                 .arg(memberNames().join(QStringLiteral(", ")));
            return std::nullopt;
        }
    }
    for (const QString &name : memberNames()) {
        if (!object.contains(name)) {
            why = name + QStringLiteral(": missing");
            return std::nullopt;
        }
    }

    ConsumptionQrRequest request;
    // Sets the field only on success; on failure integerMember has already written why.
    const auto number = [&](const char *name, int32_t &into) {
        const std::optional<int32_t> value = integerMember(object, QLatin1String(name), &why);
        if (value)
            into = *value;
        return value.has_value();
    };
    // The || chain stops at the first bad number, so why names that member.
    if (!number("Type", request.type) || !number("JudgeType", request.judgeType)
        || !number("AuthType", request.authType) || !number("ValidTimes", request.validTimes)
        || !number("Des", request.des))
        return std::nullopt;

    const std::optional<QString> cardSn = textMember(object, QStringLiteral("CardSn"), &why);
    if (!cardSn)
        return std::nullopt;
    if (!isCardSn(*cardSn)) {
        why = QStringLiteral("CardSn: out of range (1 to %1 letters or digits)").arg(kCardSnMax);
        return std::nullopt;
    }
    request.cardSn = *cardSn;

    const std::optional<QString> desKey = textMember(object, QStringLiteral("DesKey"), &why);
    if (!desKey)
        return std::nullopt;
    // isDesKey's reason gets the member name in front, like the other messages.
    QString desKeyFault;
    if (!isDesKey(*desKey, &desKeyFault)) {
        why = QStringLiteral("DesKey: ") + desKeyFault;
        return std::nullopt;
    }
    request.desKey = *desKey;
    return request;
}

QrImageResult writeConsumptionQrCode(const ConsumptionQrRequest &request, const QString &fileName,
                                     QByteArray *content)
{
    char *text = nullptr;
    const QByteArray json = request.json();
    // A failed call or no text gives NoContent and leaves both content and the file untouched.
    if (!sdk().GetQRCode(json.constData(), &text).succeeded() || text == nullptr)
        return QrImageResult::NoContent;
    // A copy: the library's text is valid only until its next call.
    const QByteArray copy(text);
    if (content)
        *content = copy;
    // content is already set when the image cannot be written, so a caller can still use the text
    // with NotWritten.
    return QREncodeToFile(copy, kQrVersion, kQrLevel, kQrModulePixels, fileName) ? QrImageResult::Written
                                                                                 : QrImageResult::NotWritten;
}

} // namespace tallydesk
