/*
 * Converts the water-control parameter block between a Values array and its JSON text, and rate
 * boxes between text and hundredths. The kMembers table drives all of it: the writer emits members
 * in table order, the reader looks each one up by key, and memberIndex maps a key to the slot both
 * share. Reading goes in stages: strict code page 936 decoding, then Qt's JSON parser, then
 * per-member integer checks and width reduction. Any failure returns at once with a reason and no
 * values. rateHundredths checks the text with strToFloat, then does exact decimal arithmetic on
 * its digits instead of using the double.
 */
#include "pages/water_params.h"

#include "core/convert.h"
#include "core/text_codec.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVariant>

#include <cmath>
#include <cstring>

namespace tallydesk::water {

namespace {

constexpr Width W8 = Width::Bits8;
constexpr Width W16 = Width::Bits16;
constexpr Width W32 = Width::Bits32;

ReadOutcome failure(const QString &why)
{
    return ReadOutcome{std::nullopt, why};
}

// 2^63: the first magnitude a 64-bit signed integer cannot hold.
constexpr double kInt64Limit = 9223372036854775808.0;

} // namespace

// The position of each entry is both its place in the written text and its index into Values, so
// reordering changes the text sent and the slot every key maps to.
const std::array<Member, kMemberCount> kMembers = {{
    {"FixModelTimeBasic", W16},
    {"OneLPulse", W16},
    {"TransferBasic", W16},
    {"ByFlowBasic", W16},
    {"ByTimeBasic", W16},
    {"ByCountBasic", W32},
    {"TimeSpan", W16},
    {"ByCountMaxTime", W32},
    {"ByCountMaxFlow", W32},
    {"DayConsumeMaxCount", W8},
    {"SigleConsumeMax", W32},
    {"DayConsumeMaxMoney", W32},
    {"DayConsumeMaxMinute", W16},
    {"Auth1FlowRate", W16},
    {"Auth1TimeRate", W16},
    {"Auth2FlowRate", W16},
    {"Auth2TimeRate", W16},
    {"Auth3FlowRate", W16},
    {"Auth3TimeRate", W16},
    {"Auth4FlowRate", W16},
    {"Auth4TimeRate", W16},
    {"Auth5FlowRate", W16},
    {"Auth5TimeRate", W16},
    {"Auth6FlowRate", W16},
    {"Auth6TimeRate", W16},
    {"Auth7FlowRate", W16},
    {"Auth7TimeRate", W16},
    {"Auth8FlowRate", W16},
    {"Auth8TimeRate", W16},
    {"FlowRate", W16},
    {"TimeRate", W16},
    {"DayConsumeMaxFlow", W16},
    {"Reserve", W32},
}};

// Works on the two's-complement bits. For example, -1 as Bits16 gives 65535, 300 as Bits8 gives
// 44, and 0x100000005 as Bits32 gives 5.
int32_t reduce(int64_t value, Width width)
{
    const auto bits = static_cast<uint64_t>(value);
    switch (width) {
    case Width::Bits8: return static_cast<int32_t>(bits & 0xFFu);
    case Width::Bits16: return static_cast<int32_t>(bits & 0xFFFFu);
    case Width::Bits32: break;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

// A linear scan with exact, case-sensitive strcmp; a key with no entry gives -1.
int memberIndex(const char *key)
{
    for (std::size_t i = 0; i < kMembers.size(); ++i)
        if (std::strcmp(kMembers[i].key, key) == 0)
            return static_cast<int>(i);
    return -1;
}

// Values are written as they stand, in decimal, and are not reduced here.
QByteArray writeParamText(const Values &values)
{
    QByteArray text = "{";
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
        if (i > 0)
            text += ',';
        text += '"';
        text += kMembers[i].key;
        text += "\":";
        text += QByteArray::number(values[i]);
    }
    text += '}';
    return text;
}

ReadOutcome readParamText(const char *bytes, std::size_t size)
{
    // Any byte that is not valid GBK rejects the whole text before JSON parsing starts.
    const std::optional<QString> text = fromCp936Strict(bytes, size);
    if (!text)
        return failure(QStringLiteral("返回的参数文本含有不是GBK编码的字节"));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    // The parser's offset is zero-based; the message shows it one-based.
    if (error.error != QJsonParseError::NoError)
        return failure(QStringLiteral("返回的参数文本不是有效的JSON（第%1个字符：%2）")
                           .arg(error.offset + 1)
                           .arg(error.errorString()));
    if (!document.isObject())
        return failure(QStringLiteral("返回的参数文本不是JSON对象"));
    const QJsonObject object = document.object();

    Values values{};
    // Members are checked in table order, so the error names the first missing or non-numeric one.
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
        const QString key = QString::fromLatin1(kMembers[i].key);
        const auto found = object.constFind(key);
        if (found == object.constEnd())
            return failure(QStringLiteral("返回的参数缺少成员 %1").arg(key));
        const QJsonValue value = *found;
        if (!value.isDouble())
            return failure(QStringLiteral("返回的参数成员 %1 不是数值").arg(key));
        // The reader keeps an integer literal that fits 64 bits as an
        // integer, anything else as a double.
        const QVariant number = value.toVariant();
        int64_t integer = 0;
        // The integer path keeps integers above 2^53 exact, which a double would round.
        if (number.typeId() == QMetaType::LongLong) {
            integer = number.toLongLong();
        } else {
            const double d = value.toDouble();
            // A fraction such as 1.5 is refused, while 2.0 passes as 2.
            if (std::trunc(d) != d)
                return failure(QStringLiteral("返回的参数成员 %1 不是整数").arg(key));
            // The negated test also refuses NaN, and keeps the cast below defined.
            if (!(std::fabs(d) < kInt64Limit))
                return failure(QStringLiteral("返回的参数成员 %1 超出64位整数的范围").arg(key));
            integer = static_cast<int64_t>(d);
        }
        values[i] = reduce(integer, kMembers[i].width);
    }
    return ReadOutcome{values, QString()};
}

ReadOutcome readParamText(const QByteArray &bytes)
{
    return readParamText(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString rateText(int32_t hundredths)
{
    // 29 gives "0.29" and -150 gives "-1.50".
    return QString::asprintf("%.2f", hundredths / 100.0);
}

int32_t rateHundredths(const QString &text)
{
    // The conversion error for anything that is not a number.
    strToFloat(text);

    // The text is a plain decimal (sign, digits, point, exponent): take its
    // digits and move the point, so that the product with 100 is exact and
    // its truncation is that of the number typed.
    const QString t = trimBlanks(text);
    bool negative = false;
    QByteArray digits;
    qsizetype i = 0;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        negative = t[i++] == u'-';
    // Each digit after the point takes one from the shift. "0.29" ends with digits "029" and shift
    // 0; "1.5" ends with digits "15" and shift 1.
    int64_t pointShift = 2; // times 100
    bool afterPoint = false;
    for (; i < t.size() && t[i] != u'e' && t[i] != u'E'; ++i) {
        if (t[i] == u'.') {
            afterPoint = true;
            continue;
        }
        digits += static_cast<char>(t[i].unicode());
        if (afterPoint)
            --pointShift;
    }
    // The exponent adds to the shift, so "12e-3" has digits "12" and shift -1.
    if (i < t.size()) {
        ++i;
        bool exponentNegative = false;
        if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
            exponentNegative = t[i++] == u'-';
        int64_t exponent = 0;
        // Any exponent beyond this range gives an infinite or zero number,
        // which strToFloat refused or which is zero here too.
        for (; i < t.size(); ++i)
            exponent = std::min<int64_t>(exponent * 10 + (t[i].unicode() - u'0'), 1000000);
        pointShift += exponentNegative ? -exponent : exponent;
    }

    // The integer part, modulo 2^16: every digit before the point, then the
    // zeros the point moved past.
    const int64_t kept = static_cast<int64_t>(digits.size()) + std::min<int64_t>(pointShift, 0);
    uint32_t low = 0;
    // Masking after each step gives the same result as masking the full number, because the next
    // value depends only on the current one modulo 2^16.
    for (int64_t k = 0; k < kept; ++k)
        low = (low * 10 + static_cast<uint32_t>(digits[static_cast<qsizetype>(k)] - '0')) & 0xFFFFu;
    // Stopping at zero bounds the loop for huge exponents and changes no result. With "1.5", 15
    // becomes 150.
    for (int64_t k = 0; k < pointShift && low != 0; ++k)
        low = (low * 10) & 0xFFFFu;
    // Sixteen-bit two's complement: "-1" gives 100 here, then 65436.
    if (negative)
        low = (0x10000u - low) & 0xFFFFu;
    return static_cast<int32_t>(low);
}

} // namespace tallydesk::water
