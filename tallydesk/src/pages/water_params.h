// The water-control parameter block as it travels: one JSON text with 33
// integer members, written by hand in a fixed member order without blanks,
// and read with Qt's JSON reader after conversion from code page 936. The
// page converts between these values and its boxes; this part has no widgets
// so that the text's reading can be exercised on its own.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tallydesk::water {

// How many bits of a member the console carries: 8 and 16 are the low bits
// taken as an unsigned number, 32 the low 32 bits taken as a signed number.
enum class Width { Bits8, Bits16, Bits32 };

int32_t reduce(int64_t value, Width width);

struct Member {
    const char *key;
    Width width;
};

inline constexpr std::size_t kMemberCount = 33;

// The members in the order of the written text. The single-consumption key
// is spelt "SigleConsumeMax", as the terminals expect it.
extern const std::array<Member, kMemberCount> kMembers;

// The index of a member in kMembers, or -1.
int memberIndex(const char *key);

// One value per member, in the order of kMembers, each reduced to its width.
using Values = std::array<int32_t, kMemberCount>;

// The text written to the terminal: {"FixModelTimeBasic":0,...,"Reserve":0}.
QByteArray writeParamText(const Values &values);

struct ReadOutcome {
    std::optional<Values> values; // every member, reduced; nothing on failure
    QString error;                // why the text was not taken (Chinese, for the operator)
};

// Reads the terminal's text (code page 936, `size` bytes, not necessarily
// terminated): a JSON object that holds every member with an integer value
// that fits 64 bits, in any order. Members it does not know are ignored.
// All or nothing: any fault gives no values and its reason.
ReadOutcome readParamText(const char *bytes, std::size_t size);
ReadOutcome readParamText(const QByteArray &bytes);

// Rates travel as hundredths of a yuan. Shown as value / 100, "%.2f".
QString rateText(int32_t hundredths);
// The box text as a decimal number times 100, truncated toward zero, reduced
// to 16 bits. A text that is not a number throws EConvertError. The product
// is taken as the decimal the operator typed (0.29 gives 29, although
// 0.29 * 100 is 28.999... in binary floating point).
int32_t rateHundredths(const QString &text);

// The Reserve bits of the three option boxes.
inline constexpr int kReserveNewRateBit = 2;     // ComboBox6 "新费率"
inline constexpr int kReserveLimitYearsBit = 1;  // ComboBox4 "限制年限"
inline constexpr int kReserveCircularBit = 0;    // ComboBox5 "循环存储"

} // namespace tallydesk::water
