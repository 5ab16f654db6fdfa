// The entries of the terminal's name lists as the console writes and reads
// them: the list codes, the limits of the text fields, the fields of an
// entry to download, and the physical card number of an allowance entry.
#pragma once

#include <tarnwick.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tallydesk::names {

// List type codes: black 0, white 1, attendance and access 2 to 4,
// allowance 12.
inline constexpr int32_t kBlackList = 0;
inline constexpr int32_t kWhiteList = 1;
inline constexpr int32_t kAllowanceList = 12;
// A read of the lists gives up after this many failed calls in a row,
// whatever count the library left.
inline constexpr int kMaxFailedReads = 3;
// And after this many entries: far more than a terminal holds, so only a
// library that keeps answering full pages gets there.
inline constexpr int kMaxRows = 1000000;

// Added by the terminal to the code of an entry deleted by card number.
inline constexpr int32_t kDeletedMark = 16;

// Bytes a card number may take: its 20-byte field keeps a terminator.
inline constexpr qsizetype kCardNoMax = sizeof(TNameListRecord::CardNo) - 1;
// Bytes a name may take: its 16-byte field keeps a terminator, so a name
// read back is never cut.
inline constexpr qsizetype kNameMax = sizeof(TNameListRecord::Name) - 1;

// The code of an entry read back, without the deleted mark. The terminal
// marks a deleted entry by adding 16 to its code, so 16 itself is a deleted
// black-list entry; codes above 28 are left as they are.
struct StoredCode {
    int32_t code = 0;
    bool deleted = false;
};
StoredCode storedCode(int32_t listType);

// The physical card number of an allowance entry as the terminal takes it:
// the low 32 bits of the value with their four bytes reversed, in
// uppercase hexadecimal without leading zeros.
QString physicalCardHex(int64_t value);
// The value back from that text: nothing when it is not 1 to 8
// hexadecimal digits.
std::optional<uint32_t> physicalCardValue(const QString &hex);

// An entry to download, filled as the console fills it for its list: the
// card number and name in code page 936 (at most kCardNoMax and kNameMax
// bytes; longer ones are cut at their field), the sample values the
// console writes for the list, and for the allowance list the physical
// card number (physicalCardHex of `physicalCard`).
TNameListRecord entryToDownload(int32_t code, const QByteArray &card, const QByteArray &name, int64_t physicalCard);

} // namespace tallydesk::names
