// The card-side sections of a settings dump: card security (the fields a
// terminal gives back), privilege groups, swipe switches and work modes,
// swipe intervals, time slots with their switches. Values are checked by
// the rules the console applies (core/settings_rules.h) and written back as
// they were read, so that a restored terminal gives the same dump.

#include "settings_sections.h"
#include "settings_members.h"

#include "core/convert.h"
#include "core/sdk.h"
#include "core/settings_rules.h"
#include "core/text_codec.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace tallydesk::cli {

namespace {

// ---- card security: the manager card (as the console shows it: the
// first four bytes), the basic sector, the enterprise ID, the anti-NFC sector
// and key. The user password and the factory key cannot be read back.

const QString kManagerCard = QStringLiteral("managerCard");
const QString kBasicSector = QStringLiteral("basicSector");
const QString kEnterpriseId = QStringLiteral("enterpriseId");
const QString kNfcSector = QStringLiteral("nfcSector");
const QString kNfcKey = QStringLiteral("nfcKey");

// Four SDK calls in a row, each filling members of out. The first failure ends the read with
// callFailed's result and leaves out partly filled; dumpSettings then drops the whole dump.
bool readCardSecurity(Session &session, QJsonObject &out, QString &error)
{
    const int32_t link = session.handle();
    CallTimer timer;
    int32_t cardBytes = 0;
    // Zero-filled, so bytes that the call does not set read as 00.
    std::vector<char> card(TARNWICK_TEXT_BUFFER, '\0');
    if (!sdk().ReadManagerCardEx(link, 1, &cardBytes, card.data()).succeeded()) {
        return callFailed(session, "ReadManagerCardEx", timer, error);
    }
    // Going through unsigned char keeps a byte above 0x7F from sign-extending: a char of -1 gives
    // 255 and prints "FF".
    const auto byte = [&card](int i) { return static_cast<unsigned>(static_cast<unsigned char>(card[i])); };
    // Four bytes, each padded to two digits, e.g. "0A1B2C3D".
    out.insert(kManagerCard, QString::asprintf("%.2X%.2X%.2X%.2X", byte(0), byte(1), byte(2), byte(3)));

    // A fresh timer for each call, so callFailed gets the time of that call alone.
    timer = CallTimer();
    int32_t sector = 0;
    if (!sdk().ReadBasicSector(link, &sector).succeeded()) {
        return callFailed(session, "ReadBasicSector", timer, error);
    }
    out.insert(kBasicSector, sector);

    timer = CallTimer();
    int32_t enterpriseId = 0;
    if (!sdk().ReadEnterPriseID(link, &enterpriseId).succeeded()) {
        return callFailed(session, "ReadEnterPriseID", timer, error);
    }
    out.insert(kEnterpriseId, enterpriseId);

    timer = CallTimer();
    TextPointer key(TARNWICK_NFC_KEY_BUFFER);
    int32_t sectorCode = 0;
    if (!sdk().GetNFCCodeKey(link, &sectorCode, key.pointer()).succeeded()) {
        return callFailed(session, "GetNFCCodeKey", timer, error);
    }
    // The sector code as the terminal gives it, including its off value; checkCardSecurity accepts
    // both forms.
    out.insert(kNfcSector, sectorCode);
    out.insert(kNfcKey, key.text());
    return true;
}

// Checks the five members that readCardSecurity writes. Unknown members are faults, as are wrong
// types and values out of range.
void checkCardSecurity(const QJsonObject &in, QStringList &faults)
{
    refuseUnknownMembers(in, {kManagerCard, kBasicSector, kEnterpriseId, kNfcSector, kNfcKey}, faults);
    // The text is examined only once textMember has accepted the member.
    if (textMember(in, kManagerCard, faults)) {
        // The console refuses an empty card; the terminal takes whole bytes
        // in hexadecimal digits.
        static const QRegularExpression hexBytes(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
        // Needs one or more pairs of hex digits: "0A1B2C3D" passes, while "ABC" and "" fail.
        if (!hexBytes.match(in.value(kManagerCard).toString()).hasMatch())
            faults << kManagerCard + QStringLiteral(": not a card number in hexadecimal digits, two per byte");
    }
    int32Member(in, kBasicSector, faults);
    int32Member(in, kEnterpriseId, faults);
    // The range test runs only after int32Member accepted the member, so int32Of reads a valid
    // number.
    if (int32Member(in, kNfcSector, faults) && !isNfcSectorCode(int32Of(in, kNfcSector)))
        faults << QStringLiteral("%1: %2 is out of range: a sector 0 to %3, or %4 for off")
                      .arg(kNfcSector)
                      .arg(int32Of(in, kNfcSector))
                      .arg(kNfcSectorLast)
                      .arg(kNfcSectorOffCode);
    if (textMember(in, kNfcKey, faults)) {
        // The key must have exactly kNfcKeyMaxLength characters, not merely at most that many, and
        // every character must pass isNfcKeyDigit.
        const QString key = in.value(kNfcKey).toString();
        // The console's box takes up to 12 of these digits; a sector key is
        // six bytes, and a terminal refuses a shorter one.
        if (key.size() != kNfcKeyMaxLength || !std::all_of(key.begin(), key.end(), isNfcKeyDigit))
            faults << QStringLiteral("%1: not %2 digits 0-9 and A-F").arg(kNfcKey).arg(kNfcKeyMaxLength);
    }
}

// Writes in the order of reading, using values that checkDump already accepted. When a call after
// the first fails, the earlier settings stay written.
bool writeCardSecurity(Session &session, const QJsonObject &in, QString &error)
{
    const int32_t link = session.handle();
    CallTimer timer;
    // The checked hex text is turned into CP936 bytes for the SDK.
    const QByteArray card = toCp936(in.value(kManagerCard).toString());
    // The arguments the console passes with the card.
    if (!sdk().SetManagerCardEx(link, 1, 128, card.constData(), 0).succeeded()) {
        return callFailed(session, "SetManagerCardEx", timer, error);
    }
    timer = CallTimer();
    if (!sdk().SetBasicSector(link, int32Of(in, kBasicSector)).succeeded()) {
        return callFailed(session, "SetBasicSector", timer, error);
    }
    timer = CallTimer();
    if (!sdk().SetEnterPriseID(link, int32Of(in, kEnterpriseId)).succeeded()) {
        return callFailed(session, "SetEnterPriseID", timer, error);
    }
    timer = CallTimer();
    const QByteArray key = toCp936(in.value(kNfcKey).toString());
    // Sector and key go together in one call, as GetNFCCodeKey reads them.
    if (!sdk().SetNFCCodeKey(link, int32Of(in, kNfcSector), key.constData()).succeeded()) {
        return callFailed(session, "SetNFCCodeKey", timer, error);
    }
    return true;
}

// ---- privilege groups: the enabled flag and the group text.

const QString kEnabled = QStringLiteral("enabled");
const QString kGroups = QStringLiteral("groups");

bool readPrivilegeGroups(Session &session, QJsonObject &out, QString &error)
{
    const CallTimer timer;
    TextPointer groups(TARNWICK_SHORT_TEXT_BUFFER);
    uint8_t enabled = 0;
    // ReadPrivillege gives a flag byte and the group text in one call.
    if (!sdk().ReadPrivillege(session.handle(), &enabled, groups.pointer()).succeeded()) {
        return callFailed(session, "ReadPrivillege", timer, error);
    }
    // Read as the console reads it, written as the console writes it.
    try {
        // The round trip through groupsFromHex and groupsToHex puts the text in the console's
        // form. Text that cannot be parsed throws EConvertError, which becomes this section's read
        // error.
        out.insert(kGroups, groupsToHex(groupsFromHex(groups.text())));
    } catch (const EConvertError &) {
        error = QStringLiteral("ReadPrivillege gave '%1', which is no group text of %2 hexadecimal digits")
                    .arg(groups.text())
                    .arg(kGroupTextLength);
        return false;
    }
    // Only the value 1 means enabled.
    out.insert(kEnabled, enabled == 1);
    return true;
}

void checkPrivilegeGroups(const QJsonObject &in, QStringList &faults)
{
    refuseUnknownMembers(in, {kEnabled, kGroups}, faults);
    boolMember(in, kEnabled, faults);
    // isGroupText runs only on a member that textMember accepted as text.
    if (textMember(in, kGroups, faults) && !isGroupText(in.value(kGroups).toString()))
        faults << QStringLiteral("%1: not %2 hexadecimal digits (it has %3 characters)")
                      .arg(kGroups)
                      .arg(kGroupTextLength)
                      .arg(in.value(kGroups).toString().size());
}

bool writePrivilegeGroups(Session &session, const QJsonObject &in, QString &error)
{
    const CallTimer timer;
    // Normalised the same way before writing; checkPrivilegeGroups has already accepted the text
    // with isGroupText.
    const QByteArray groups = toCp936(groupsToHex(groupsFromHex(in.value(kGroups).toString())));
    if (!sdk().SetPrivillege(session.handle(), in.value(kEnabled).toBool() ? 1 : 0, groups.constData())
             .succeeded()) {
        return callFailed(session, "SetPrivillege", timer, error);
    }
    return true;
}

// ---- swipe switches and work modes: the eight work-mode values as the
// terminal keeps them, and the switches the console shows, by name. On
// writing, each switch sets its bit in the values.

const QString kWorkModes = QStringLiteral("workModes");

QString wordText(int32_t word)
{
    // The cast to unsigned shows negative words in two's complement: -1 gives "0xFFFFFFFF" and 5
    // gives "0x00000005".
    return QString::asprintf("0x%08X", static_cast<uint32_t>(word));
}

// "0x" and 1 to 8 hexadecimal digits.
bool parseWord(const QJsonValue &value, int32_t &word)
{
    // At most 8 digits fit in 32 bits. The cast back to signed undoes wordText: "0xFFFFFFFF" gives
    // -1.
    static const QRegularExpression shape(QStringLiteral("^0[xX][0-9A-Fa-f]{1,8}$"));
    const QString text = value.toString();
    // isString is tested, so a JSON number is refused even when its text would fit the pattern.
    if (!value.isString() || !shape.match(text).hasMatch())
        return false;
    word = static_cast<int32_t>(text.mid(2).toUInt(nullptr, 16));
    return true;
}

bool readWorkModes(Session &session, WorkModes &modes, QString &error)
{
    const CallTimer timer;
    // Zeroed before the call, so a value the call leaves alone reads as 0.
    modes.fill(0);
    if (!sdk()
             .ReadAllDeviceWorkMode(session.handle(), &modes[0], &modes[1], &modes[2], &modes[3], &modes[4],
                                    &modes[5], &modes[6], &modes[7])
             .succeeded()) {
        return callFailed(session, "ReadAllDeviceWorkMode", timer, error);
    }
    return true;
}

// Stores the eight words as hex text, then each switch as a boolean taken from its bit of the
// words.
bool readSwipeSwitches(Session &session, QJsonObject &out, QString &error)
{
    WorkModes modes{};
    if (!readWorkModes(session, modes, error))
        return false;
    QJsonArray words;
    for (const int32_t word : modes)
        words.append(wordText(word));
    out.insert(kWorkModes, words);
    for (const SwipeSwitch &s : kSwipeSwitches)
        out.insert(QLatin1String(s.name), bitOf(workModeValue(modes, s.value), s.bit));
    return true;
}

void checkSwipeSwitches(const QJsonObject &in, QStringList &faults)
{
    QStringList members{kWorkModes};
    for (const SwipeSwitch &s : kSwipeSwitches)
        members << QLatin1String(s.name);
    refuseUnknownMembers(in, members, faults);
    const QJsonValue words = in.value(kWorkModes);
    if (words.isUndefined()) {
        faults << kWorkModes + QStringLiteral(": missing");
    } else if (!words.isArray() || words.toArray().size() != static_cast<qsizetype>(WorkModes().size())) {
        faults << QStringLiteral("%1: not a list of %2 values").arg(kWorkModes).arg(WorkModes().size());
    } else {
        const QJsonArray list = words.toArray();
        // Each entry is parsed on its own, and the fault names its index, e.g. workModes[3].
        for (qsizetype i = 0; i < list.size(); ++i) {
            int32_t word = 0;
            if (!parseWord(list.at(i), word))
                faults << QStringLiteral("%1[%2]: not a 32-bit value 0x followed by 1 to 8 hexadecimal digits")
                              .arg(kWorkModes)
                              .arg(i);
        }
    }
    for (const SwipeSwitch &s : kSwipeSwitches)
        boolMember(in, QLatin1String(s.name), faults);
}

// The words are parsed first, then the switches are put over them. A switch member therefore
// decides its bit, whatever the word says. parseWord's result is not tested, because
// checkSwipeSwitches accepted every word.
bool writeSwipeSwitches(Session &session, const QJsonObject &in, QString &error)
{
    WorkModes modes{};
    const QJsonArray words = in.value(kWorkModes).toArray();
    for (std::size_t i = 0; i < modes.size(); ++i)
        parseWord(words.at(static_cast<qsizetype>(i)), modes[i]);
    for (const SwipeSwitch &s : kSwipeSwitches)
        putBit(workModeValue(modes, s.value), s.bit, in.value(QLatin1String(s.name)).toBool());
    const CallTimer timer;
    if (!sdk()
             .SetAllDeviceWorkMode(session.handle(), modes[0], modes[1], modes[2], modes[3], modes[4], modes[5],
                                   modes[6], modes[7])
             .succeeded()) {
        return callFailed(session, "SetAllDeviceWorkMode", timer, error);
    }
    return true;
}

// ---- swipe intervals.

const QString kSameCard = QStringLiteral("sameCard");
const QString kDifferentCard = QStringLiteral("differentCard");

bool readSwipeIntervals(Session &session, QJsonObject &out, QString &error)
{
    const CallTimer timer;
    int32_t sameCard = 0, differentCard = 0;
    if (!sdk().ReadCardTimeInterval_4G(session.handle(), &sameCard, &differentCard).succeeded()) {
        return callFailed(session, "ReadCardTimeInterval_4G", timer, error);
    }
    out.insert(kSameCard, sameCard);
    out.insert(kDifferentCard, differentCard);
    return true;
}

void checkSwipeIntervals(const QJsonObject &in, QStringList &faults)
{
    // Only the types are checked: any 32-bit integer is accepted for either interval.
    refuseUnknownMembers(in, {kSameCard, kDifferentCard}, faults);
    int32Member(in, kSameCard, faults);
    int32Member(in, kDifferentCard, faults);
}

bool writeSwipeIntervals(Session &session, const QJsonObject &in, QString &error)
{
    const CallTimer timer;
    if (!sdk().SetCardTimeInterval_4G(session.handle(), int32Of(in, kSameCard), int32Of(in, kDifferentCard)).succeeded()) {
        return callFailed(session, "SetCardTimeInterval_4G", timer, error);
    }
    return true;
}

// ---- time slots: the table of up to 12 slots (times as the table shows
// them, the fixed amount in cents as the terminal keeps it) and the two
// switches of the time-slot mode.

const QString kRunInTimeMode = QStringLiteral("runInTimeMode");
const QString kAllowOutOfTime = QStringLiteral("allowOutOfTime");
const QString kSlots = QStringLiteral("slots");
const QString kBegin = QStringLiteral("begin");
const QString kEnd = QStringLiteral("end");
const QString kMode = QStringLiteral("mode");
const QString kFixedAmount = QStringLiteral("fixedAmount");
const QString kLimitCount = QStringLiteral("limitCount");

using SlotBuffer = std::array<TSpanTimeSlot, MaxSpanTimeSlots>;

// Reads the slot table, then the two switches of the time-slot mode. The first failed call ends
// the read.
bool readTimeSlots(Session &session, QJsonObject &out, QString &error)
{
    CallTimer timer;
    // A zeroed buffer as large as the largest table, for the SDK to fill.
    SlotBuffer buffer{};
    int32_t count = 0;
    if (!sdk().ReadSpanTimeofPrice(session.handle(), buffer.data(), &count).succeeded()) {
        return callFailed(session, "ReadSpanTimeofPrice", timer, error);
    }
    // A count outside 0 to MaxSpanTimeSlots is refused before the buffer is indexed with it.
    if (count < 0 || count > MaxSpanTimeSlots) {
        error = QStringLiteral("ReadSpanTimeofPrice reported %1 slots, a table holds 0 to %2")
                    .arg(count)
                    .arg(MaxSpanTimeSlots);
        return false;
    }
    QJsonArray table;
    for (int i = 0; i < count; ++i) {
        const TSpanTimeSlot &slot = buffer[static_cast<std::size_t>(i)];
        // Times go through slotTimeText as the table shows them. Mode, fixed amount and limit
        // count stay as the terminal keeps them.
        table.append(QJsonObject{{kBegin, slotTimeText(slot.BegHour, slot.BegMinute)},
                                 {kEnd, slotTimeText(slot.EndHour, slot.EndMinute)},
                                 {kMode, slot.ConsumeMode},
                                 {kFixedAmount, slot.FixedAmount},
                                 {kLimitCount, slot.LimitCount}});
    }
    out.insert(kSlots, table);

    timer = CallTimer();
    int32_t runInTimeMode = 0, allowOutOfTime = 0;
    if (!sdk().GetConsumetimeParam(session.handle(), &runInTimeMode, &allowOutOfTime).succeeded()) {
        return callFailed(session, "GetConsumetimeParam", timer, error);
    }
    // A switch is on when the terminal says 1, as the console ticks its box.
    out.insert(kRunInTimeMode, runInTimeMode == 1);
    out.insert(kAllowOutOfTime, allowOutOfTime == 1);
    return true;
}

// A missing table, or one that is not a list, ends the slot checks. Otherwise every slot is
// checked on its own, with faults prefixed by its path, e.g. slots[2].end.
void checkTimeSlots(const QJsonObject &in, QStringList &faults)
{
    refuseUnknownMembers(in, {kRunInTimeMode, kAllowOutOfTime, kSlots}, faults);
    boolMember(in, kRunInTimeMode, faults);
    boolMember(in, kAllowOutOfTime, faults);
    const QJsonValue table = in.value(kSlots);
    if (table.isUndefined()) {
        faults << kSlots + QStringLiteral(": missing");
        return;
    }
    if (!table.isArray()) {
        faults << kSlots + QStringLiteral(": not a list");
        return;
    }
    const QJsonArray list = table.toArray();
    // A table that is too long is a fault, but its slots are still checked, so all faults are
    // listed.
    if (list.size() > MaxSpanTimeSlots)
        faults << QStringLiteral("%1: %2 slots, a terminal holds at most %3").arg(kSlots).arg(list.size()).arg(MaxSpanTimeSlots);
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString path = QStringLiteral("%1[%2]").arg(kSlots).arg(i);
        if (!list.at(i).isObject()) {
            faults << path + QStringLiteral(": not an object");
            continue;
        }
        const QJsonObject slot = list.at(i).toObject();
        refuseUnknownMembers(slot, {kBegin, kEnd, kMode, kFixedAmount, kLimitCount}, faults, path);
        for (const QString &time : {kBegin, kEnd}) {
            const QString where = path + QLatin1Char('.') + time;
            if (textMember(slot, time, faults, where) && !isSlotTime(slot.value(time).toString()))
                faults << QStringLiteral("%1: '%2' is not a time HH:MM").arg(where, slot.value(time).toString());
        }
        // The mode must be a whole number from kSlotModeNone to kSlotModeLast.
        integerMember(slot, kMode, kSlotModeNone, kSlotModeLast, faults, {}, path + QLatin1Char('.') + kMode);
        int32Member(slot, kFixedAmount, faults, path + QLatin1Char('.') + kFixedAmount);
        int32Member(slot, kLimitCount, faults, path + QLatin1Char('.') + kLimitCount);
    }
}

bool writeTimeSlots(Session &session, const QJsonObject &in, QString &error)
{
    SlotBuffer buffer{};
    const QJsonArray rows = in.value(kSlots).toArray();
    // Clamped to MaxSpanTimeSlots so the fixed buffer is never overrun; rows past the count stay
    // zeroed.
    const int count = static_cast<int>(std::min<qsizetype>(rows.size(), MaxSpanTimeSlots));
    for (int i = 0; i < count; ++i) {
        const QJsonObject row = rows.at(i).toObject();
        TSpanTimeSlot &slot = buffer[static_cast<std::size_t>(i)];
        slot.ConsumeMode = int32Of(row, kMode);
        slot.FixedAmount = int32Of(row, kFixedAmount);
        slot.LimitCount = int32Of(row, kLimitCount);
        const QString begin = row.value(kBegin).toString();
        const QString end = row.value(kEnd).toString();
        // Offsets 0 and 3 of an HH:MM text that isSlotTime accepted: in "07:30", 07 starts at 0
        // and 30 starts at 3.
        slot.BegHour = slotTimePart(begin, 0);
        slot.BegMinute = slotTimePart(begin, 3);
        slot.EndHour = slotTimePart(end, 0);
        slot.EndMinute = slotTimePart(end, 3);
    }
    CallTimer timer;
    // An empty table is written too: the terminal then holds no slot, as
    // the dump says.
    if (!sdk().SetSpanTimeofPrice(session.handle(), buffer.data(), count).succeeded()) {
        return callFailed(session, "SetSpanTimeofPrice", timer, error);
    }
    timer = CallTimer();
    // The two switches go in as 1 or 0, the values readTimeSlots treats as on and off.
    if (!sdk()
             .SetConsumetimeParam(session.handle(), in.value(kRunInTimeMode).toBool() ? 1 : 0,
                                  in.value(kAllowOutOfTime).toBool() ? 1 : 0)
             .succeeded()) {
        return callFailed(session, "SetConsumetimeParam", timer, error);
    }
    return true;
}

} // namespace

// applies is nullptr in all five entries, so every model has these sections. Their order here is
// the order of the card part in a dump and a restore.
std::vector<SettingsSection> cardSections()
{
    return {
        {"cardSecurity",
         "manager card (first four bytes), basic sector, enterprise ID, anti-NFC sector (255 = off) and key",
         nullptr, readCardSecurity, checkCardSecurity, writeCardSecurity},
        {"privilegeGroups", "enabled flag and the 256 groups as 64 hexadecimal digits", nullptr,
         readPrivilegeGroups, checkPrivilegeGroups, writePrivilegeGroups},
        {"swipeSwitches", "the eight work-mode values and the list, record and buzzer switches in them", nullptr,
         readSwipeSwitches, checkSwipeSwitches, writeSwipeSwitches},
        {"swipeIntervals", "same-card and different-card intervals", nullptr, readSwipeIntervals,
         checkSwipeIntervals, writeSwipeIntervals},
        {"timeSlots", "up to 12 time slots (fixed amount in cents) and the two time-slot switches", nullptr,
         readTimeSlots, checkTimeSlots, writeTimeSlots},
    };
}

} // namespace tallydesk::cli
