// Conversions, the text codec, log lines and the handler wrapper shared by
// every page.
#include "core/clock.h"
#include "core/convert.h"
#include "core/handler.h"
#include "core/log_line.h"
#include "core/text_codec.h"
#include "recording_dialogs.h"

#include <QStringDecoder>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace tallydesk;
using tallydesk::testing::RecordingDialogs;

namespace {

// One row of the integer table: the text, whether it must parse, and the value it must give; value
// is ignored for rows that must fail.
struct IntCase {
    const char *text;
    bool valid;
    int32_t value;
};

// Lets gtest name a failing row by its quoted text rather than by the struct's raw bytes.
void PrintTo(const IntCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class IntegerText : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntegerText, ParsesLikeTheRuntime)
{
    const IntCase c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    // Invalid text must give the default, -777, which no valid row expects, so a wrong fallback
    // cannot pass by accident.
    EXPECT_EQ(strToIntDef(text, -777), c.valid ? c.value : -777);
    if (c.valid) {
        EXPECT_EQ(strToInt(text), c.value);
    } else {
        // The strict form must throw EConvertError, and its message must quote the text exactly as
        // given, blanks included.
        try {
            strToInt(text);
            ADD_FAILURE() << "no conversion error for '" << c.text << "'";
        } catch (const EConvertError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
        }
    }
}

// Hex rows wrap into 32 bits: "$FFFFFFFF" is 4294967295 and reads as -1. Decimal "2147483648" is
// one past the maximum and is rejected rather than wrapped.
INSTANTIATE_TEST_SUITE_P(Table, IntegerText,
                         ::testing::Values(IntCase{"24", true, 24}, IntCase{"0", true, 0},
                                           IntCase{"-1", true, -1}, IntCase{"+7", true, 7},
                                           IntCase{"  12", true, 12}, // leading blanks are allowed
                                           IntCase{"12 ", false, 0},  // trailing ones are not
                                           IntCase{"", false, 0}, IntCase{" ", false, 0},
                                           IntCase{"-", false, 0}, IntCase{"abc", false, 0},
                                           IntCase{"1a", false, 0}, IntCase{"1.5", false, 0},
                                           IntCase{"$FF", true, 255}, IntCase{"$ff", true, 255},
                                           IntCase{"0x10", true, 16}, IntCase{"$FFFFFFFF", true, -1},
                                           IntCase{"$", false, 0}, IntCase{"$1G", false, 0},
                                           IntCase{"2147483647", true, 2147483647},
                                           IntCase{"2147483648", false, 0},
                                           IntCase{"-2147483648", true, std::numeric_limits<int32_t>::min()},
                                           IntCase{"-2147483649", false, 0},
                                           IntCase{"99999999999999999999", false, 0},
                                           IntCase{"１２", false, 0})); // full-width digits are no number

// Blanks on both sides are accepted (" -1e3 " gives -1000). A comma decimal, nan, inf and hex text
// all throw, and the message names the text.
TEST(FloatText, StrictConversionNamesTheText)
{
    EXPECT_DOUBLE_EQ(strToFloat(QStringLiteral("2.5")), 2.5);
    EXPECT_DOUBLE_EQ(strToFloat(QStringLiteral(" -1e3 ")), -1000.0);
    for (const char *bad : {"", "abc", "1,5", "nan", "inf", "0x10"}) {
        try {
            strToFloat(QString::fromLatin1(bad));
            ADD_FAILURE() << "no conversion error for '" << bad << "'";
        } catch (const EConvertError &error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("'%1' is not a valid floating point value").arg(QLatin1String(bad)));
        }
    }
}

// One value with its expected floatToStr text (general) and its expected formatFixed text with two
// decimals (money).
struct FloatCase {
    double value;
    const char *general;
    const char *money;
};

void PrintTo(const FloatCase &c, std::ostream *os)
{
    *os << c.general;
}

class FloatFormats : public ::testing::TestWithParam<FloatCase> {};

// The same value goes through both formats, so each row ties the general text and the money text
// to one double.
TEST_P(FloatFormats, GeneralAndMoney)
{
    const FloatCase c = GetParam();
    EXPECT_EQ(floatToStr(c.value), QString::fromLatin1(c.general)) << c.value;
    EXPECT_EQ(formatFixed(c.value, 2), QString::fromLatin1(c.money)) << c.value;
}

// 1.005 is stored just below itself, so it rounds down to 1.00, while 0.125 is exact and its half
// rounds away to 0.13. -0.001 gives 0.00, not -0.00. Fifteen digits stay plain, but 1e15 switches
// to "1E15".
INSTANTIATE_TEST_SUITE_P(
    Table, FloatFormats,
    ::testing::Values(FloatCase{0.0, "0", "0.00"}, FloatCase{-0.0, "0", "0.00"}, FloatCase{3.0, "3", "3.00"},
                      FloatCase{2.5, "2.5", "2.50"}, FloatCase{12.5, "12.5", "12.50"},
                      FloatCase{1.5, "1.5", "1.50"}, FloatCase{0.1, "0.1", "0.10"},
                      FloatCase{0.125, "0.125", "0.13"},    // halves round away from zero
                      FloatCase{-0.125, "-0.125", "-0.13"}, FloatCase{1.005, "1.005", "1.00"}, // 1.00499999...
                      FloatCase{-0.001, "-0.001", "0.00"},  // no "-0.00"
                      FloatCase{99.995, "99.995", "100.00"}, FloatCase{1.0 / 3.0, "0.333333333333333", "0.33"},
                      FloatCase{123456789012345.0, "123456789012345", "123456789012345.00"},
                      FloatCase{1e15, "1E15", "1000000000000000.00"}, FloatCase{0.00001, "1E-5", "0.00"},
                      FloatCase{0.0001, "0.0001", "0.00"}, FloatCase{-2.75e-7, "-2.75E-7", "0.00"},
                      FloatCase{1250 / 100.0, "12.5", "12.50"}));

// formatCents works on whole cents, so even INT64_MIN gives its exact text "-92233720368547758.08"
// with no overflow from negating it.
TEST(FloatFormats, CentsGiveTheMoneyTextOfTheirAmount)
{
    const struct {
        int64_t cents;
        const char *text;
    } cases[] = {{0, "0.00"}, {1, "0.01"}, {10, "0.10"}, {150, "1.50"}, {1250, "12.50"}, {65535, "655.35"},
                 {-5, "-0.05"}, {-100, "-1.00"}, {4294967295LL, "42949672.95"},
                 {INT64_MIN, "-92233720368547758.08"}};
    // The second loop checks that formatCents agrees with formatFixed of cents/100.0, only for
    // amounts whose double rounds back to the same cent.
    for (const auto &c : cases)
        EXPECT_EQ(formatCents(c.cents), QString::fromLatin1(c.text)) << c.cents;
    // The same text as the money format of the amount, for amounts a double
    // holds exactly to the cent.
    for (int64_t cents : {3LL, 99LL, 101LL, 12345LL, 999999LL, 1000005LL, 4294967295LL, -7LL, -123456LL})
        EXPECT_EQ(formatCents(cents), formatFixed(cents / 100.0, 2)) << cents;
}

// NaN and negative infinity come out as upper-case words rather than digits.
TEST(FloatFormats, NotANumber)
{
    EXPECT_EQ(floatToStr(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("NAN"));
    EXPECT_EQ(floatToStr(-std::numeric_limits<double>::infinity()), QStringLiteral("-INF"));
}

// trimBlanks strips spaces, tabs, CR and LF at both ends and keeps inner blanks. Text that is all
// blanks gives an empty string.
TEST(Trim, BlanksAndControlCharacters)
{
    EXPECT_EQ(trimBlanks(QStringLiteral(" \t 127.0.0.1 \r\n")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(trimBlanks(QStringLiteral("   ")), QString());
    EXPECT_EQ(trimBlanks(QStringLiteral("a b")), QStringLiteral("a b"));
}

// A day count from 1899-12-30, where the fraction is the time of day, paired with its expected
// text.
struct DayCase {
    double days;
    const char *text;
};

void PrintTo(const DayCase &c, std::ostream *os)
{
    *os << c.text;
}

class DayCounts : public ::testing::TestWithParam<DayCase> {};

// Each row must format to its text, then parse back to within half a millisecond; the extra 1e-9
// allows for floating error.
TEST_P(DayCounts, FormatAndRoundTrip)
{
    const DayCase c = GetParam();
    EXPECT_EQ(formatDateTime(c.days), QString::fromLatin1(c.text));
    const QDateTime parsed = QDateTime::fromString(QString::fromLatin1(c.text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_NEAR(dateTimeToDays(parsed), c.days, 0.5 / 86400000.0 + 1e-9);
}

// 2.75 is two days on plus 0.75 × 24 = 18 hours. For -1.25 the whole part is the day before, and
// its 0.25 fraction runs forward from that day's midnight to 06:00. 36526 days lands on
// 2000-01-01.
INSTANTIATE_TEST_SUITE_P(Table, DayCounts,
                         ::testing::Values(DayCase{0.0, "1899-12-30 00:00:00"},
                                           DayCase{2.75, "1900-01-01 18:00:00"},
                                           DayCase{-1.25, "1899-12-29 06:00:00"},
                                           DayCase{36526.0, "2000-01-01 00:00:00"},
                                           // 7 March 2024, 09:05:03
                                           DayCase{45358.0 + (9 * 3600 + 5 * 60 + 3) / 86400.0,
                                                   "2024-03-07 09:05:03"},
                                           DayCase{45291.0 + 86399.0 / 86400.0, "2023-12-31 23:59:59"}));

TEST(DayCounts, RoundsToTheMillisecondBeforeFormatting)
{
    // Just below a whole second, the stored value still reads that second.
    const double justBelow = 45358.0 + (9 * 3600 + 5 * 60 + 3) / 86400.0 - 1e-10;
    // Without rounding to the millisecond first, a value 1e-10 days short would read 09:05:02.
    EXPECT_EQ(formatDateTime(justBelow), QStringLiteral("2024-03-07 09:05:03"));
    // Just below midnight rounds into the next day.
    EXPECT_EQ(formatDateTime(45358.0 - 1e-10), QStringLiteral("2024-03-07 00:00:00"));
    // Milliseconds survive the round trip.
    const QDateTime withMs(QDate(2024, 3, 7), QTime(9, 5, 3, 456));
    EXPECT_EQ(daysToDateTime(dateTimeToDays(withMs)).time().msec(), 456);
    EXPECT_EQ(formatTime(withMs), QStringLiteral("09:05:03"));
    // formatTime drops milliseconds rather than rounding them, so 23:59:59.999 stays on the same
    // second and the same day.
    EXPECT_EQ(formatTime(QDateTime(QDate(2024, 3, 7), QTime(23, 59, 59, 999))), QStringLiteral("23:59:59"));
    // An invalid QDateTime formats to an empty string.
    EXPECT_EQ(formatTime(QDateTime()), QString());
}

TEST(DayCounts, NowIsThePcsLocalTime)
{
    // Taken between two readings of the system's local time, to the second.
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime at = now();
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_LE(before.toMSecsSinceEpoch(), at.toMSecsSinceEpoch());
    EXPECT_LE(at.toMSecsSinceEpoch(), after.toMSecsSinceEpoch());
    // now() must carry the local offset and the same wall-clock date and time as its local form,
    // not a UTC value.
    EXPECT_EQ(at.offsetFromUtc(), at.toLocalTime().offsetFromUtc());
    const QDateTime local = at.toLocalTime();
    EXPECT_EQ(at.date(), local.date());
    EXPECT_EQ(at.time(), local.time());
}

// Each of the four characters becomes two bytes, eight in all, while ASCII text passes through
// byte for byte.
TEST(TextCodec, Cp936BytesBothWays)
{
    const QByteArray bytes = toCp936(QStringLiteral("联机成功"));
    EXPECT_EQ(bytes.toHex(), QByteArray("c1aabbfab3c9b9a6"));
    EXPECT_EQ(fromCp936(bytes), QStringLiteral("联机成功"));
    EXPECT_EQ(toCp936(QStringLiteral(" 127.0.0.1 ")), QByteArray(" 127.0.0.1 "));
    EXPECT_EQ(fromCp936(QByteArray("IP 127.0.0.1")), QStringLiteral("IP 127.0.0.1"));
    // ASCII next to a double-byte character, and a lone high byte.
    EXPECT_EQ(fromCp936(QByteArray("No.\xc1\xaa")), QStringLiteral("No.联"));
    // Encoding the mixed text gives back the same bytes that decode to it, so ASCII and
    // double-byte characters sit side by side in both directions.
    EXPECT_EQ(toCp936(QStringLiteral("No.联")), QByteArray("No.\xc1\xaa"));
}

// Bytes after the first zero never reach the text, however many remain in the field.
TEST(TextCodec, FixedFieldsEndAtTheFirstZero)
{
    const char field[8] = {'\xc1', '\xaa', 0, 'x', 'y', 'z', 'w', 'v'};
    EXPECT_EQ(fromCp936(field, sizeof field), QStringLiteral("联"));
    // A full field without a zero is read to its end and no further.
    const char full[4] = {'A', 'B', 'C', 'D'};
    EXPECT_EQ(fromCp936(full, sizeof full), QStringLiteral("ABCD"));
    // A null pointer decodes to an empty string instead of being read.
    EXPECT_EQ(fromCp936(static_cast<const char *>(nullptr)), QString());
}

// A label for the row, the text to store, the field size in bytes, the whole field as it must end
// up, and whether the text fits entirely.
struct FieldCase {
    const char *what;
    QString text;
    std::size_t size;
    QByteArray expected; // the whole field
    bool whole;
};

void PrintTo(const FieldCase &c, std::ostream *os)
{
    *os << c.what;
}

class TextIntoField : public ::testing::TestWithParam<FieldCase> {};

// Filling the buffer with the guard value before the call also shows which field bytes the call
// zero-fills.
TEST_P(TextIntoField, CutAtTheFieldNeverInsideACharacterAndZeroFilled)
{
    const FieldCase c = GetParam();
    // One guard byte after the field shows that nothing is written past it.
    QByteArray buffer(static_cast<qsizetype>(c.size) + 1, '\x5a');
    // A text that exactly fills the field still counts as whole, even though no terminating zero
    // follows it.
    EXPECT_EQ(toCp936Field(c.text, buffer.data(), c.size), c.whole);
    EXPECT_EQ(buffer.left(static_cast<qsizetype>(c.size)).toHex(), c.expected.toHex());
    EXPECT_EQ(buffer.back(), '\x5a');
}

// gtest parameter names may hold only letters, digits and underscores, so rows are named by index
// instead of by their descriptions. In the "a联" row with size 2, 'a' takes byte 0, and the
// character would need bytes 1 and 2, so it is dropped, byte 1 is zero and the call returns false.
INSTANTIATE_TEST_SUITE_P(
    Table, TextIntoField,
    ::testing::Values(
        FieldCase{"short text is terminated and zero-filled", QStringLiteral("ab"), 4, QByteArray("ab\0\0", 4), true},
        FieldCase{"text filling the field has no room for a zero", QStringLiteral("abcd"), 4, QByteArray("abcd"), true},
        FieldCase{"longer text is cut at the field", QStringLiteral("abcdef"), 4, QByteArray("abcd"), false},
        FieldCase{"a double-byte character that does not fit is left out", QStringLiteral("a联"), 2,
                  QByteArray("a\0", 2), false},
        FieldCase{"double-byte characters that fit are kept", QStringLiteral("联机"), 4,
                  QByteArray::fromHex("c1aabbfa"), true},
        FieldCase{"empty text gives a zero field", QString(), 3, QByteArray(3, '\0'), true}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

// Overloads given only the array take its size from the array type. Four double-byte characters
// use 8 of its 16 bytes.
TEST(TextCodec, FixedFieldRoundTrip)
{
    char field[16];
    EXPECT_TRUE(toCp936Field(QStringLiteral("卡户姓名"), field));
    EXPECT_EQ(fromCp936Field(field), QStringLiteral("卡户姓名"));
}

// A field of N bytes through LogLine against Qt's decoding of its bytes, for
// every place of the first zero (or none); with an ASCII byte, a double-byte
// character or a lone high byte at the field's start or right before the
// zero; with 0x01 or 0xff bytes after the zero, which must not show; and
// after enough text that the field does or does not fit the line's buffer.
template <std::size_t N> void CheckFieldsOfWidth()
{
    // Qt's GBK decoder serves as the reference, and the stateless flag makes each decode start
    // fresh.
    QStringDecoder gbk("GBK", QStringConverter::Flag::Stateless);
    // The expected text is the lead dashes plus the decoding of the bytes before the first zero;
    // strnlen stops at N when the field has no zero.
    const auto check = [&](const char (&field)[N], std::size_t lead, const std::string &what) {
        const QString decoded = gbk.decode(QByteArrayView(field, static_cast<qsizetype>(strnlen(field, N))));
        const QByteArray expected = QByteArray(static_cast<qsizetype>(lead), '-') + decoded.toUtf8();
        QByteArray line;
        {
            // The inner block ends the LogLine's life before the comparison, so whatever it writes
            // is in line by then.
            LogLine out(line);
            out.text(std::string(lead, '-')).cp936Field(field);
        }
        ASSERT_EQ(line.toHex(), expected.toHex()) << "width " << N << ", " << what << ", lead " << lead;
    };
    // A zero at N means the field has no zero at all. Each width checks (N+1) × 4 × 2 × 2 fields
    // at two leads, for N = 8 that is 144 fields and 288 checks.
    for (std::size_t zero = 0; zero <= N; ++zero)
        for (const char *mark : {"", "\xc1\xaa", "\x80", "\x7f"})
            for (const bool atStart : {false, true})
                for (const char after : {'\x01', '\xff'}) {
                    char field[N];
                    for (std::size_t i = 0; i < N; ++i)
                        field[i] = i < zero ? static_cast<char>('A' + i % 26) : after;
                    if (zero < N)
                        field[zero] = 0;
                    // The mark is cut to the bytes before the zero, so it never overwrites the
                    // zero. At zero 1, only the first byte of the double-byte mark is written,
                    // leaving a lone high byte.
                    const std::size_t marked = std::min(std::strlen(mark), zero);
                    // When atStart is false, the mark ends right before the zero at offset zero -
                    // marked.
                    std::memcpy(field + (atStart ? 0 : zero - marked), mark, marked);
                    const std::string what = "zero at " + std::to_string(zero) + ", mark " +
                                             QByteArray(mark).toHex().toStdString() + (atStart ? " at the start" : "") +
                                             ", after it " + std::to_string(static_cast<unsigned char>(after));
                    for (const std::size_t lead : {std::size_t{0}, std::size_t{250}})
                        check(field, lead, what);
                }
}

// The widths sit around 8 and a few larger sizes, so short and long fields both meet each zero
// position.
TEST(LogLineText, FieldsGiveTheDecodedTextUpToTheirZero)
{
    CheckFieldsOfWidth<1>();
    CheckFieldsOfWidth<7>();
    CheckFieldsOfWidth<8>();
    CheckFieldsOfWidth<9>();
    CheckFieldsOfWidth<16>();
    CheckFieldsOfWidth<20>();
    CheckFieldsOfWidth<24>();
}

// Each lead pushes the number to a different offset in the line. For lead 0 and value -205 the
// line must read "-205,-2.05,".
TEST(LogLineText, NumbersAndAmountsWrittenInPlaceWhereverTheBufferStands)
{
    for (const std::size_t lead : {std::size_t{0}, std::size_t{233}, std::size_t{235}, std::size_t{237},
                                   std::size_t{255}, std::size_t{256}})
        for (const int64_t value : {int64_t{0}, int64_t{-1}, int64_t{42}, int64_t{-205}, std::numeric_limits<int64_t>::min(),
                                    std::numeric_limits<int64_t>::max()}) {
            QByteArray line;
            {
                LogLine out(line);
                out.text(std::string(lead, '-')).number(value).text(',').cents(value).text(',');
            }
            // Both parts are compared with the library's own number text and with formatCents, so
            // the written form must match those exactly.
            EXPECT_EQ(line, QByteArray(static_cast<qsizetype>(lead), '-') + QByteArray::number(value) + ','
                                + formatCents(value).toLatin1() + ',')
                << "lead " << lead << ", value " << value;
        }
}

// Lines are joined with CRLF and get no trailing break, and a single line comes back unchanged.
TEST(MessageText, LinesJoinedWithCarriageReturnAndLineFeed)
{
    EXPECT_EQ(messageLines({QStringLiteral("机型：6"), QStringLiteral("版本：3")}), QStringLiteral("机型：6\r\n版本：3"));
    EXPECT_EQ(messageLines({QStringLiteral("one")}), QStringLiteral("one"));
    // An empty first line still counts as a line.
    EXPECT_EQ(messageLines({QString(), QStringLiteral("b")}), QStringLiteral("\r\nb"));
}

// runHandler catches the conversion error, shows it in the error box and skips the rest of the
// handler, so after stays false.
TEST(HandlerWrapper, ConversionErrorReachesTheErrorBoxAndEndsTheHandler)
{
    RecordingDialogs dialogs;
    bool after = false;
    runHandler([&] {
        strToInt(QStringLiteral("abc"));
        after = true;
    });
    EXPECT_FALSE(after);
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("error: 'abc' is not a valid integer value")});

    dialogs.clear();
    // Any other std::exception reaches the error list with its what() text.
    runHandler([] { throw std::runtime_error("link lost"); });
    EXPECT_EQ(dialogs.errors, QStringList{QStringLiteral("link lost")});

    // Clearing between the steps means each check sees only the dialogs of its own handler.
    dialogs.clear();
    // A handler that throws nothing runs through, and its showMessage is recorded as a plain
    // message.
    runHandler([] { showMessage(QStringLiteral("ok")); });
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: ok")});
}

} // namespace
