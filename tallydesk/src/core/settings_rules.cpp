#include "core/settings_rules.h"

#include "core/convert.h"

#include <QRegularExpression>

namespace tallydesk {

QString groupsToHex(const GroupSet &ticked)
{
    QString text;
    text.reserve(kGroupTextLength);
    for (int k = 0; k < kGroupBytes; ++k) {
        unsigned byte = 0;
        for (int j = 0; j < 8; ++j)
            if (ticked[static_cast<std::size_t>(8 * k + j)])
                byte |= 1u << j;
        text += QString::asprintf("%.2X", byte);
    }
    return text;
}

GroupSet groupsFromHex(const QString &text)
{
    GroupSet ticked{};
    for (int k = 0; k < kGroupBytes; ++k) {
        const int32_t byte = strToInt(QStringLiteral("$") + text.mid(2 * k, 2));
        for (int j = 0; j < 8; ++j)
            ticked[static_cast<std::size_t>(8 * k + j)] = (byte >> j) & 1;
    }
    return ticked;
}

bool isGroupText(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    return shape.match(text).hasMatch();
}

bool isNfcKeyDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F');
}

bool isNfcSectorCode(int32_t code)
{
    return (code >= 0 && code <= kNfcSectorLast) || code == kNfcSectorOffCode;
}

int32_t &workModeValue(WorkModes &modes, int value)
{
    return modes[static_cast<std::size_t>(value - 1)];
}

int32_t workModeValue(const WorkModes &modes, int value)
{
    return modes[static_cast<std::size_t>(value - 1)];
}

void putBit(int32_t &word, int bit, bool set)
{
    const auto mask = static_cast<uint32_t>(1) << bit;
    auto bits = static_cast<uint32_t>(word);
    bits = set ? (bits | mask) : (bits & ~mask);
    word = static_cast<int32_t>(bits);
}

bool bitOf(int32_t word, int bit)
{
    return ((static_cast<uint32_t>(word) >> bit) & 1u) != 0;
}

int32_t wholeHundreds(int32_t interval)
{
    return interval / 100 * 100;
}

QString slotTimeText(uint8_t hour, uint8_t minute)
{
    return QString::asprintf("%.2d:%.2d", hour, minute);
}

uint8_t slotTimePart(const QString &cell, int from)
{
    return static_cast<uint8_t>(strToIntDef(cell.mid(from, 2), 0));
}

bool isSlotTime(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^[ 0-9][0-9]:[0-9]{2}$"));
    return shape.match(text).hasMatch();
}

} // namespace tallydesk
