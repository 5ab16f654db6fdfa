/*
 * Checks how record times are encoded, decoded and parsed. A date becomes a day count from
 * 1899-12-30, with the time of day as a fraction, and DecodeDate gets the day back.
 * ParseRecordTime turns terminal texts into the same values, or into nothing. Each parameterized
 * case pairs a text with the Moment it should mean and encodes that Moment through
 * TryEncodeDateTime, so the parser is judged against the encoder rather than against fixed
 * numbers. A final randomized test makes the fixed written layout and the general reading give the
 * same result.
 */
#include "tallydesk/device/record_time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>
#include <optional>
#include <string>
#include <vector>

namespace tallydesk::device {
namespace {

// Day counts that other programs agree on (spreadsheets count the same way
// from 1900-03-01 on).
TEST(RecordTime, EncodesDaysFrom18991230) {
  EXPECT_EQ(TryEncodeDate(1899, 12, 30), 0.0);
  // Worked: 1899-12-31 is 1 and 1900-01-01 is 2. January's 31 days and February's 28 (1900 is no
  // leap year) then give 2 + 31 + 28 = 61 for 1900-03-01.
  EXPECT_EQ(TryEncodeDate(1900, 3, 1), 61.0);
  EXPECT_EQ(TryEncodeDate(2000, 1, 1), 36526.0);
  EXPECT_EQ(TryEncodeDate(2023, 1, 15), 44941.0);
  EXPECT_EQ(TryEncodeDate(1, 1, 1), -693593.0);
  EXPECT_EQ(TryEncodeDate(9999, 12, 31), 2958465.0);
  // Noon is exactly half a day, so equality is exact. 8:30 is 8.5/24, which has no exact double,
  // hence EXPECT_DOUBLE_EQ on the next line.
  EXPECT_EQ(TryEncodeDateTime(2023, 1, 15, 12, 0, 0), 44941.5);
  EXPECT_DOUBLE_EQ(*TryEncodeDateTime(2023, 1, 15, 8, 30, 0), 44941.0 + 8.5 / 24);
  // Before 1899-12-30 the time of day is subtracted from the day.
  EXPECT_EQ(TryEncodeDateTime(1899, 12, 29, 6, 0, 0), -1.25);
}

// Years run from 1 to 9999, months from 1 to 12, and days to the month's own end. Under the leap
// rule 1900 (divisible by 100) has no February 29, while 2000 (divisible by 400) has one. Hours
// run from 0 to 23, and minutes and seconds from 0 to 59.
TEST(RecordTime, RefusesInvalidDates) {
  EXPECT_FALSE(TryEncodeDate(0, 1, 1));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1));
  EXPECT_FALSE(TryEncodeDate(2023, 0, 1));
  EXPECT_FALSE(TryEncodeDate(2023, 13, 1));
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29));
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29));
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29));
  EXPECT_FALSE(TryEncodeDate(2023, 4, 0));
  EXPECT_FALSE(TryEncodeDate(2023, 4, -1));
  EXPECT_FALSE(TryEncodeDate(2023, 4, 31));
  EXPECT_FALSE(TryEncodeDateTime(2023, 1, 1, 24, 0, 0));
  EXPECT_FALSE(TryEncodeDateTime(2023, 1, 1, 0, 60, 0));
  EXPECT_FALSE(TryEncodeDateTime(2023, 1, 1, 0, 0, 60));
  EXPECT_FALSE(TryEncodeDateTime(2023, 1, 1, -1, 0, 0));
}

TEST(RecordTime, DecodesTheDayOfAValue) {
  // Each date is encoded at 18:00, so its value carries a fraction. For 1899-12-29 the value is
  // -1.75 (day -1 minus 0.75). Getting that day back means taking -1 from -1.75, toward zero;
  // flooring would give -2, which is the 28th.
  for (const CivilDate date : {CivilDate{1, 1, 1}, CivilDate{1899, 12, 29}, CivilDate{1899, 12, 30},
                               CivilDate{1900, 2, 28}, CivilDate{2024, 2, 29}, CivilDate{9999, 12, 31}}) {
    const double value = *TryEncodeDateTime(date.year, date.month, date.day, 18, 0, 0);
    EXPECT_EQ(DecodeDate(value), date) << value;
  }
  // -693594 is one day before 0001-01-01 (-693593) and 2958466 one day after 9999-12-31. Both fall
  // outside the range, as do NaN and infinity.
  EXPECT_FALSE(DecodeDate(-693594.0));
  EXPECT_FALSE(DecodeDate(2958466.0));
  EXPECT_FALSE(DecodeDate(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(DecodeDate(std::numeric_limits<double>::infinity()));
}

struct Moment {
  int year, month, day, hour, minute, second;
};

struct ParseCase {
  std::string text;
  std::optional<Moment> expected;  // empty: the parse fails
};

// gtest uses this to name a failing case by its text alone.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseRecordTimeTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseRecordTimeTest, GivesTheMomentOrFails) {
  const auto& c = GetParam();
  const auto parsed = ParseRecordTime(c.text);
  if (!c.expected) {
    // gtest streams the message only when the expectation fails, and then parsed holds a value, so
    // *parsed is never read from an empty optional.
    EXPECT_FALSE(parsed.has_value()) << *parsed;
    return;
  }
  const Moment& m = *c.expected;
  ASSERT_TRUE(parsed.has_value());
  // Both sides are optional doubles compared exactly, so the parser must produce the very value
  // the encoder does.
  EXPECT_EQ(*parsed, TryEncodeDateTime(m.year, m.month, m.day, m.hour, m.minute, m.second));
}

// A readable marker for cases whose parse must fail.
constexpr std::nullopt_t kFails = std::nullopt;

// A two-digit year gets 2000 added ("23" gives 2023), while one- and three-digit years stand as
// written ("7", "023"). Seconds may be left out, a lone date means midnight, and a blank after a
// colon or at the end is accepted.
INSTANTIATE_TEST_SUITE_P(
    DateForm, ParseRecordTimeTest,
    testing::Values(
        ParseCase{"2023-01-15 08:30:45", Moment{2023, 1, 15, 8, 30, 45}},
        ParseCase{"23-01-15 08:30", Moment{2023, 1, 15, 8, 30, 0}},
        ParseCase{"2023-1-5 8:3:4", Moment{2023, 1, 5, 8, 3, 4}},
        ParseCase{"2023-01-15", Moment{2023, 1, 15, 0, 0, 0}},
        ParseCase{"2023-01-15 ", Moment{2023, 1, 15, 0, 0, 0}},
        ParseCase{"2023-01-15 08:30:00 ", Moment{2023, 1, 15, 8, 30, 0}},
        ParseCase{"2023-01-15 08: 30", Moment{2023, 1, 15, 8, 30, 0}},
        ParseCase{"7-01-02", Moment{7, 1, 2, 0, 0, 0}},
        ParseCase{"023-01-02", Moment{23, 1, 2, 0, 0, 0}},
        ParseCase{"9999-12-31 23:59:59", Moment{9999, 12, 31, 23, 59, 59}},
        ParseCase{"0001-01-01 00:00:00", Moment{1, 1, 1, 0, 0, 0}}));

// A day past the month's end is clamped to its last day, even 99, with leap years honoured:
// 2024-02-30 becomes the 29th, 1900-02-29 the 28th. Compact digit texts clamp the same way. Day 0
// still fails (see Failures).
INSTANTIATE_TEST_SUITE_P(
    ClampedDay, ParseRecordTimeTest,
    testing::Values(ParseCase{"2023-02-30 10:00:00", Moment{2023, 2, 28, 10, 0, 0}},
                    ParseCase{"2024-02-30 10:00:00", Moment{2024, 2, 29, 10, 0, 0}},
                    ParseCase{"2000-02-31", Moment{2000, 2, 29, 0, 0, 0}},
                    ParseCase{"1900-02-29", Moment{1900, 2, 28, 0, 0, 0}},
                    ParseCase{"2023-04-31", Moment{2023, 4, 30, 0, 0, 0}},
                    ParseCase{"2023-12-99", Moment{2023, 12, 31, 0, 0, 0}},
                    ParseCase{"20230230101500", Moment{2023, 2, 28, 10, 15, 0}},
                    ParseCase{"240230101500", Moment{2024, 2, 29, 10, 15, 0}}));

// A time alone falls on day 0, 1899-12-30, so the value is just the fraction of the day.
INSTANTIATE_TEST_SUITE_P(
    TimeOfDay, ParseRecordTimeTest,
    testing::Values(ParseCase{"12:30", Moment{1899, 12, 30, 12, 30, 0}},
                    ParseCase{"12:30:15", Moment{1899, 12, 30, 12, 30, 15}},
                    ParseCase{"0:0", Moment{1899, 12, 30, 0, 0, 0}},
                    ParseCase{"23:59:59 ", Moment{1899, 12, 30, 23, 59, 59}}));

// Fourteen digits read as YYYYMMDDhhmmss and twelve as YYMMDDhhmmss with 2000 added. "0023…" gives
// 2023, unlike the dashed "023" form, which keeps year 23.
INSTANTIATE_TEST_SUITE_P(
    CompactDigits, ParseRecordTimeTest,
    testing::Values(ParseCase{"20230115083000", Moment{2023, 1, 15, 8, 30, 0}},
                    ParseCase{"230115083000", Moment{2023, 1, 15, 8, 30, 0}},
                    ParseCase{"00230115083000", Moment{2023, 1, 15, 8, 30, 0}},
                    ParseCase{"19991231235959", Moment{1999, 12, 31, 23, 59, 59}},
                    ParseCase{"000115083000", Moment{2000, 1, 15, 8, 30, 0}},
                    // Only the first fourteen characters are read.
                    ParseCase{"20230115083000123", Moment{2023, 1, 15, 8, 30, 0}}));

// Pieces are read as the console reads integers: a leading blank pads
// like a leading zero (terminals that pad the hour with a blank); a
// trailing blank inside the text does not (see Failures).
INSTANTIATE_TEST_SUITE_P(
    BlankPaddedPieces, ParseRecordTimeTest,
    testing::Values(ParseCase{"2023-01-15  8:30", Moment{2023, 1, 15, 8, 30, 0}},
                    ParseCase{"2023-01-15  8: 5:07", Moment{2023, 1, 15, 8, 5, 7}},
                    ParseCase{"2023- 1-15 08:30", Moment{2023, 1, 15, 8, 30, 0}},
                    ParseCase{" 9:30", Moment{1899, 12, 30, 9, 30, 0}},
                    ParseCase{"20230115 83000", Moment{2023, 1, 15, 8, 30, 0}}));

// The failures include a "T" separator, fractional seconds, a blank before a colon, extra time
// pieces, a twenty-digit year that must not wrap around, and compact texts of ten or thirteen
// digits or with a non-digit.
INSTANTIATE_TEST_SUITE_P(
    Failures, ParseRecordTimeTest,
    testing::Values(ParseCase{"", kFails}, ParseCase{" ", kFails}, ParseCase{"abc", kFails},
                    ParseCase{"2023-13-01", kFails}, ParseCase{"2023-00-10", kFails},
                    ParseCase{"2023-01-00", kFails}, ParseCase{"2023-01--3", kFails},
                    ParseCase{"0000-01-01", kFails}, ParseCase{"10000-01-01", kFails},
                    ParseCase{"2023-01-15 24:00", kFails}, ParseCase{"2023-01-15 23:60", kFails},
                    ParseCase{"2023-01-15 23:59:60", kFails}, ParseCase{"2023-01-15 -1:30", kFails},
                    ParseCase{"2023-01", kFails}, ParseCase{"-01-15", kFails}, ParseCase{"2023--15", kFails},
                    ParseCase{"2023-01-15T08:30", kFails}, ParseCase{"2023-01-15 08", kFails},
                    ParseCase{"2023-0a-15", kFails}, ParseCase{"2023-01-15 08:30:00:00", kFails},
                    ParseCase{"2023-01-15 08:30:00.5", kFails}, ParseCase{"2023-01-15 08 :30", kFails},
                    ParseCase{"99999999999999999999-01-01", kFails}, ParseCase{"12:", kFails},
                    ParseCase{":30", kFails}, ParseCase{"12:3x", kFails}, ParseCase{"24:00", kFails},
                    ParseCase{"2301150830", kFails}, ParseCase{"2023011508300", kFails},
                    ParseCase{"2023011508300X", kFails}, ParseCase{"20231315083000", kFails},
                    ParseCase{"2023011508300 ", kFails}, ParseCase{"20230115250000", kFails}));

// Texts in the layout terminals write are read by position; the same text
// with a trailing blank takes the general reading. Both must agree for any
// digits, valid dates, clamped days and out-of-range pieces alike.
TEST(RecordTime, TheWrittenLayoutReadsAsTheGeneralFormDoes) {
  // A fixed seed makes the random texts the same on every run, so a failure can be reproduced.
  std::mt19937 random(20231);
  std::uniform_int_distribution<int> digit(0, 9);
  const auto pieces = [&](int year, int month, int day, int hour, int minute, int second) {
    char text[32];
    // Zero-padded fields give the exact layout terminals write, even for out-of-range pieces such
    // as month 13 or year 0.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return std::string(text);
  };
  std::vector<std::string> texts = {pieces(2023, 1, 15, 8, 30, 45), pieces(2024, 2, 30, 0, 0, 0),
                                    pieces(0, 1, 1, 0, 0, 0),       pieces(9999, 12, 31, 23, 59, 59),
                                    pieces(2023, 13, 1, 0, 0, 0),   pieces(2023, 1, 0, 0, 0, 0),
                                    pieces(2023, 1, 1, 24, 0, 0),   pieces(2023, 1, 1, 23, 60, 0)};
  // Pieces around their valid ranges, and digits at random.
  const auto upTo = [&](int last) { return std::uniform_int_distribution<int>(0, last)(random); };
  // Each bound is one past its valid maximum, so invalid and clamped pieces both occur.
  for (int i = 0; i < 10000; ++i)
    texts.push_back(pieces(upTo(9999), upTo(13), upTo(32), upTo(24), upTo(60), upTo(60)));
  // Every '0' of the template is replaced by a random digit while the separators stay, so months
  // and days mostly land out of range.
  for (int i = 0; i < 2000; ++i) {
    std::string text = "0000-00-00 00:00:00";
    for (char& c : text)
      if (c == '0') c = static_cast<char>('0' + digit(random));
    texts.push_back(text);
  }
  int parsed = 0;
  for (const std::string& text : texts) {
    const auto fixed = ParseRecordTime(text);
    // The appended blank forces the general reading. ASSERT stops at the first disagreement and
    // prints its text.
    ASSERT_EQ(fixed, ParseRecordTime(text + " ")) << text;
    parsed += fixed.has_value();
  }
  // Without this check, the loop could pass with both readings failing on every text.
  EXPECT_GT(parsed, 5000);  // most pieces are in range
}

}  // namespace
}  // namespace tallydesk::device
