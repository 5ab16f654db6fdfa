/*
 * Checks the members of a settings section taken from JSON. Each check appends one "name: reason"
 * line to a shared fault list and returns whether the member was taken, so a caller can run every
 * check and report all faults together before anything is written. When a caller gives a path, it
 * stands in for the member's name in the fault. Once the checks pass, int32Of reads a checked
 * integer and callFailed turns a failed call into the error text.
 */
#include "settings_members.h"

#include <QJsonValue>
#include <QVariant>

#include <cmath>
#include <limits>

namespace tallydesk::cli {

namespace {

QString where(const QString &member, const QString &path)
{
    return path.isEmpty() ? member : path;
}

} // namespace

bool integerMember(const QJsonObject &in, const QString &member, int64_t min, int64_t max, QStringList &faults,
                   const QString &allowed, const QString &path)
{
    const QString key = where(member, path);
    const auto found = in.constFind(member);
    if (found == in.constEnd()) {
        faults << QStringLiteral("%1: missing").arg(key);
        return false;
    }
    // isDouble holds for every JSON number, integer or not; the integer test comes next.
    if (!found->isDouble()) {
        faults << QStringLiteral("%1: not a number").arg(key);
        return false;
    }
    // The JSON reader keeps an integer literal that fits 64 bits as an
    // integer, anything else (a fraction, an exponent) as a double.
    const QVariant number = found->toVariant();
    const bool integer = number.typeId() == QMetaType::LongLong;
    const double d = found->toDouble();
    // A fraction such as 2.5 fails here, because trunc gives 2. A double with no fraction, such as
    // 3.0, goes on to the range test.
    if (!integer && std::trunc(d) != d) {
        faults << QStringLiteral("%1: %2 is not an integer").arg(key).arg(d);
        return false;
    }
    // An integer beyond 64 bits arrives as a double; it is out of any range.
    const bool inRange = integer ? number.toLongLong() >= min && number.toLongLong() <= max
                                 : d >= double(min) && d <= double(max);
    // With a choice list, the fault names the allowed codes instead of the bounds.
    if (!inRange) {
        if (allowed.isEmpty())
            faults << QStringLiteral("%1: %2 is out of range (%3 to %4)").arg(key, number.toString()).arg(min).arg(max);
        else
            faults << QStringLiteral("%1: %2 is not one of %3").arg(key, number.toString(), allowed);
        return false;
    }
    return true;
}

bool int32Member(const QJsonObject &in, const QString &member, QStringList &faults, const QString &path)
{
    return integerMember(in, member, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                         faults, {}, path);
}

bool boolMember(const QJsonObject &in, const QString &member, QStringList &faults, const QString &path)
{
    const QJsonValue value = in.value(member);
    // value() on an absent key gives an undefined value. That tells a missing member apart from a
    // wrong type such as null.
    if (value.isUndefined())
        faults << where(member, path) + QStringLiteral(": missing");
    else if (!value.isBool())
        faults << where(member, path) + QStringLiteral(": not true or false");
    else
        return true;
    return false;
}

std::optional<QString> textMember(const QJsonObject &in, const QString &member, QStringList &faults,
                                  const QString &path)
{
    const QJsonValue value = in.value(member);
    if (value.isUndefined())
        faults << where(member, path) + QStringLiteral(": missing");
    else if (!value.isString())
        faults << where(member, path) + QStringLiteral(": not a text");
    else
        return value.toString();
    return std::nullopt;
}

void refuseUnknownMembers(const QJsonObject &in, const QStringList &members, QStringList &faults, const QString &path)
{
    // Here the path is a prefix rather than a replacement: path "slots[3]" and key "mdoe" give
    // "slots[3].mdoe". Every unknown key is reported, each with the full list of accepted names.
    for (auto it = in.begin(); it != in.end(); ++it)
        if (!members.contains(it.key()))
            faults << (path.isEmpty() ? QString() : path + QLatin1Char('.')) + it.key() +
                          QStringLiteral(": not a member (members: %1)").arg(members.join(QStringLiteral(", ")));
}

int32_t int32Of(const QJsonObject &in, const QString &member)
{
    return static_cast<int32_t>(in.value(member).toInteger());
}

bool callFailed(Session &session, const char *call, const CallTimer &timer, QString &error)
{
    // The timer's elapsed time goes into the session's failure text. The result is always false,
    // so a caller can return it directly.
    error = session.callFailed(call, timer.elapsedMs()).error;
    return false;
}

} // namespace tallydesk::cli
