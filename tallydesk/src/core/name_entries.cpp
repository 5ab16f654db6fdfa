/*
 * Builds the name-list entries the console downloads to the terminal and reads values back from
 * it. entryToDownload zero-fills a TNameListRecord and copies texts into its fixed char fields
 * with putText and putTerminated. storedCode splits the deleted mark off a code read back.
 * physicalCardHex and physicalCardValue share reversedBytes, so a value turned into text by one
 * comes back as its low 32 bits through the other.
 */
#include "core/name_entries.h"

#include <algorithm>
#include <cstring>

namespace tallydesk::names {

namespace {

// The sample values the console writes into an entry (the terminal's
// firmware gives them their meaning).
constexpr char kSamplePin[4] = {'1', '2', '3', '4'};

// Copies the text without its terminator, cut at N bytes; a text of exactly N bytes or more fills
// the field with no zero after it, and a shorter one leaves the rest as entryToDownload zeroed it.
template <std::size_t N> void putText(char (&field)[N], const char *text)
{
    std::memcpy(field, text, std::min(std::strlen(text), N));
}

// Leaves the field's last byte zero, so the text stays terminated.
template <std::size_t N> void putTerminated(char (&field)[N], const QByteArray &bytes)
{
    // Example: a 25-byte card number in CardNo keeps only its first kCardNoMax bytes.
    std::memcpy(field, bytes.constData(), std::min<std::size_t>(static_cast<std::size_t>(bytes.size()), N - 1));
}

// Swaps the byte order of a 32-bit value: 0x12345678 becomes 0x78563412, and swapping twice gives
// the value back.
uint32_t reversedBytes(uint32_t value)
{
    return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}

} // namespace

// Example: 28 is 16 + 12, a deleted allowance entry, giving {12, true}; 29 is past that range and
// stays {29, false}; 15 is below the mark and stays {15, false}.
StoredCode storedCode(int32_t listType)
{
    if (listType >= kDeletedMark && listType - kDeletedMark <= kAllowanceList)
        return {listType - kDeletedMark, true};
    return {listType, false};
}

QString physicalCardHex(int64_t value)
{
    // Only the low 32 bits count; the cast through uint64_t keeps them for a negative value too,
    // so -1 gives FFFFFFFF, and 1 gives 1000000.
    const auto low = static_cast<uint32_t>(static_cast<uint64_t>(value));
    return QString::number(reversedBytes(low), 16).toUpper();
}

std::optional<uint32_t> physicalCardValue(const QString &hex)
{
    if (hex.isEmpty() || hex.size() > 8)
        return std::nullopt;
    // Digits only: toUInt would also take a sign or blanks.
    const bool digitsOnly = std::all_of(hex.begin(), hex.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    });
    if (!digitsOnly)
        return std::nullopt;
    // toUInt cannot overflow here: at most eight hexadecimal digits fit 32 bits.
    return reversedBytes(hex.toUInt(nullptr, 16));
}

TNameListRecord entryToDownload(int32_t code, const QByteArray &card, const QByteArray &name, int64_t physicalCard)
{
    TNameListRecord entry;
    // Zeroes the whole record first, so shorter texts end in zeros and every field a list does not
    // set reads zero.
    std::memset(&entry, 0, sizeof entry);
    entry.ListType = code;
    putTerminated(entry.CardNo, card);
    putTerminated(entry.Name, name);
    // Any code other than black and allowance, white included, takes the last branch and its
    // sample values.
    if (code == kBlackList) {
        entry.Value220 = 16;
        entry.Value236 = 199;
    } else if (code == kAllowanceList) {
        putText(entry.PersonNo, "000001");
        entry.AllowanceAmount = 100;
        entry.AllowanceKind = 2;
        entry.AllowanceFlag = 0;
        putText(entry.StartDate, "20210201");
        putText(entry.EndDate, "20991231");
        // Cut one byte short of its field, unlike the fixed texts beside it, so the hex text keeps
        // a terminator.
        putTerminated(entry.PhysicalCardNo, physicalCardHex(physicalCard).toLatin1());
        putText(entry.ExpiryDate, "20991231");
    } else {
        putText(entry.PersonNo, "TEST");
        std::memcpy(entry.Pin, kSamplePin, sizeof entry.Pin);
        entry.Value220 = 16;
        putText(entry.PhysicalCardNo, "ABCDEF12");
    }
    return entry;
}

} // namespace tallydesk::names
