// The rules by which the console takes and shows the terminal's card-side
// settings, without widgets: the privilege-group text, the anti-NFC sector
// and key, the swipe switches inside the work-mode values, and the time
// slots. The pages and the command line's settings backup both use them.
#pragma once

#include <QChar>
#include <QString>

#include <array>
#include <cstdint>

namespace tallydesk {

// ---- Privilege groups: 256 groups as 32 bytes of 64 hexadecimal digits;
// byte k holds groups 8k (bit 0) to 8k+7 (bit 7), most significant digit
// first.
inline constexpr int kGroupBytes = 32;
inline constexpr int kGroupCount = kGroupBytes * 8;
inline constexpr int kGroupTextLength = kGroupBytes * 2;
using GroupSet = std::array<bool, kGroupCount>;

// The group text of a set, upper-case digits.
QString groupsToHex(const GroupSet &ticked);
// The set a group text names, read as the console reads a terminal's text:
// each pair as a hexadecimal number (either case; a single last character
// is one digit), characters after the 64th ignored. Throws EConvertError
// when a pair is missing or not hexadecimal.
GroupSet groupsFromHex(const QString &text);
// A group text as the console writes one: exactly 64 hexadecimal digits.
bool isGroupText(const QString &text);

// ---- Anti-NFC sector and key. Sectors 0 to 15; code 255 switches the
// protection off.
inline constexpr int32_t kNfcSectorLast = 15;
inline constexpr int32_t kNfcSectorOffCode = 255;
// The key: up to 12 characters, each a digit or an upper-case A to F.
inline constexpr int kNfcKeyMaxLength = 12;
bool isNfcKeyDigit(QChar c);
bool isNfcSectorCode(int32_t code);

// ---- Swipe switches: bits of the eight work-mode values (numbered 1 to 8).
struct SwipeSwitch {
    const char *name; // the switch, as the backup names it
    int value;        // 1 to 8
    int bit;          // 0 = least significant
};
// List checks (value 8), record storage (value 2), buzzer (value 4).
inline constexpr std::array<SwipeSwitch, 11> kSwipeSwitches{{
    {"checkWhite", 8, 1},
    {"checkBlack", 8, 2},
    {"saveRecordInCircle", 2, 0},
    {"saveTimeOutRecord", 2, 1},
    {"saveBlackRecord", 2, 3},
    {"saveGrayRecord", 2, 4},
    {"warnBlack", 4, 2},
    {"warnGray", 4, 3},
    {"warnTimeOut", 4, 1},
    {"beepNormal", 4, 0},
    {"useExternalAlarm", 4, 6},
}};
// Bits the console's page does not show and always writes the same way.
struct ForcedBit {
    int value;
    int bit;
    bool set;
};
inline constexpr std::array<ForcedBit, 3> kForcedWorkModeBits{{
    {8, 0, false},
    {2, 2, true},
    {4, 7, true},
}};
using WorkModes = std::array<int32_t, 8>;
int32_t &workModeValue(WorkModes &modes, int value);
int32_t workModeValue(const WorkModes &modes, int value);
void putBit(int32_t &word, int bit, bool set);
bool bitOf(int32_t word, int bit);
// The different-card interval goes to the terminal in whole hundreds,
// rounded toward zero.
int32_t wholeHundreds(int32_t interval);

// ---- Time slots.
// Work modes of a slot: 0 to 7 as the editor lists them, -1 when none was
// chosen.
inline constexpr int32_t kSlotModeNone = -1;
inline constexpr int32_t kSlotModeLast = 7;
// A slot's time as the table shows it: "%.2d:%.2d".
QString slotTimeText(uint8_t hour, uint8_t minute);
// Hour (from 0) or minute (from 3) of a cell "HH:MM": two characters as an
// integer, 0 when not a number, kept to the low 8 bits.
uint8_t slotTimePart(const QString &cell, int from);
// A time as the editor's mask takes it: five characters HH:MM, the first
// hour digit may be a blank.
bool isSlotTime(const QString &text);

} // namespace tallydesk
