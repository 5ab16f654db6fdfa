// The checks that the settings sections make of their members, and the
// failure of a call, in one place: each check appends "member: why" to
// `faults` (with `path` in place of the member's name where one is given,
// e.g. "slots[3].mode") and says whether the member is taken.
#pragma once

#include "fleet.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tallydesk::cli {

// An integer from `min` to `max`. `allowed`, when given, lists the codes
// of a choice for the fault's text.
bool integerMember(const QJsonObject &in, const QString &member, int64_t min, int64_t max, QStringList &faults,
                   const QString &allowed = {}, const QString &path = {});
// An integer of 32 bits.
bool int32Member(const QJsonObject &in, const QString &member, QStringList &faults, const QString &path = {});
bool boolMember(const QJsonObject &in, const QString &member, QStringList &faults, const QString &path = {});
std::optional<QString> textMember(const QJsonObject &in, const QString &member, QStringList &faults,
                                  const QString &path = {});
// Members of another name are faults: a misspelt member would otherwise be
// dropped without a word.
void refuseUnknownMembers(const QJsonObject &in, const QStringList &members, QStringList &faults,
                          const QString &path = {});

// A member that passed integerMember, as the call takes it.
int32_t int32Of(const QJsonObject &in, const QString &member);

// The failure of a call, in the words of the fleet's other commands, in
// `error`; returns false for `return callFailed(...)`.
bool callFailed(Session &session, const char *call, const CallTimer &timer, QString &error);

} // namespace tallydesk::cli
