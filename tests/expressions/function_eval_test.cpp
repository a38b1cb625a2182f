/*
 * Evaluates SQL functions by code on hand-made values and compares the results, largely through
 * tables of cases. S, I, F and Null build arguments, Call hands them to EvaluateFunction, and
 * Shown turns any result into text, so one string column can hold the expected value whatever its
 * type. Two conventions run through the tables: an empty string result is NULL, and an argument
 * outside a function's domain gives NULL instead of an error.
 */
#include "db/expressions/function_eval.h"

#include <gtest/gtest.h>

#include <vector>

#include "db/types/date_time.h"
#include "db/types/value_convert.h"

namespace cairn {
namespace {

TSqlValue S(const char* text) {
  return TSqlValue::MakeString(text);
}
TSqlValue I(std::int32_t v) {
  return TSqlValue::MakeInteger(v);
}
TSqlValue F(double v) {
  return TSqlValue::MakeFloat(v);
}
TSqlValue Null() {
  return TSqlValue::MakeNull();
}

// type is the result type the call was resolved to. CAST takes its target from it and string
// functions keep it; the other tests leave it at its default.
TSqlValue Call(std::uint8_t code, std::vector<TSqlValue> args, TSqlType type = {}) {
  return EvaluateFunction(code, args, type, 0);
}

// The text form of a result, "NULL" for NULL.
std::string Shown(const TSqlValue& v) {
  // A string result that reads "NULL" would look the same as a real NULL, so the tables avoid such
  // text.
  return v.Null ? "NULL" : ValueToText(v);
}

// Positions count from 1, so "1A" is found in "DL1ABC" at 3, and a SUBSTRING start of 0 acts like
// 1. NULL is not handled alike everywhere: UPPER passes it on, LENGTH, POS and OCCURS answer 0,
// and CONCAT and the replacement in REPLACE treat it as an empty string.
TEST(SqlFunctions, StringFunctions) {
  struct Case {
    const char* what;
    std::uint8_t code;
    // Arguments stand in the order the grammar stores them. REPLACE takes the searched text, the
    // replacement and then the source: "a", "xy", "banana" gives "bxynxynxy". The trim functions
    // take the character first, or the string alone to strip blanks.
    std::vector<TSqlValue> args;
    const char* result;
  } cases[] = {
      {"UPPER", ecUpper, {S("dl1abc \xE4")}, "DL1ABC \xC4"},
      {"LOWER", ecLower, {S("DL1ABC")}, "dl1abc"},
      {"UPPER(NULL)", ecUpper, {Null()}, "NULL"},
      {"SUBSTRING from 2 for 3", ecSubstring, {S("DL1ABC"), I(2), I(3)}, "L1A"},
      {"SUBSTRING from 0", ecSubstring, {S("ABC"), I(0)}, "ABC"},
      {"SUBSTRING past the end", ecSubstring, {S("ABC"), I(4)}, "NULL"},
      {"SUBSTRING long FOR", ecSubstring, {S("ABC"), I(2), I(100)}, "BC"},
      {"SUBSTRING negative FOR", ecSubstring, {S("ABC"), I(1), I(-1)}, "NULL"},
      {"SUBSTRING NULL start", ecSubstring, {S("ABC"), Null()}, "NULL"},
      {"REPLACE", ecReplace, {S("a"), S("xy"), S("banana")}, "bxynxynxy"},
      {"REPLACE with NULL", ecReplace, {S("an"), Null(), S("banana")}, "ba"},
      {"REPLACE all gone", ecReplace, {S("ab"), Null(), S("abab")}, "NULL"},
      {"POS", ecPos, {S("1A"), S("DL1ABC")}, "3"},
      {"POS none", ecPos, {S("X"), S("DL1ABC")}, "0"},
      {"POS in NULL", ecPos, {S("X"), Null()}, "0"},
      {"OCCURS", ecOccurs, {S("an"), S("banana")}, "2"},
      {"OCCURS in NULL", ecOccurs, {S("a"), Null()}, "0"},
      {"TRIM LEADING", ecTrimLeading, {S("x"), S("xxAxx")}, "Axx"},
      {"TRIM TRAILING", ecTrimTrailing, {S("x"), S("xxAxx")}, "xxA"},
      {"TRIM BOTH", ecTrimBoth, {S("xyz"), S("xxAxx")}, "A"},
      {"ALLTRIM", ecTrimBoth, {S("  A B  ")}, "A B"},
      {"RTRIM to nothing", ecTrimTrailing, {S("   ")}, "NULL"},
      {"LENGTH", ecLength, {S("DL1ABC")}, "6"},
      {"LENGTH(NULL)", ecLength, {Null()}, "0"},
      {"LEFT", ecLeft, {S("DL1ABC"), I(3)}, "DL1"},
      {"LEFT negative", ecLeft, {S("DL1ABC"), I(-2)}, "NULL"},
      {"RIGHT", ecRight, {S("DL1ABC"), I(2)}, "BC"},
      {"RIGHT too many", ecRight, {S("BC"), I(5)}, "BC"},
      {"REPEAT", ecRepeat, {S("ab"), I(3)}, "ababab"},
      {"REPEAT zero", ecRepeat, {S("ab"), I(0)}, "NULL"},
      {"REPEAT too long", ecRepeat, {S("ab"), I(2'000'000'000)}, "NULL"},
      {"CONCAT", ecConcat, {S("DL"), S("1ABC")}, "DL1ABC"},
      {"CONCAT with NULL", ecConcat, {Null(), S("A")}, "A"},
  };
  // The row for an overlong REPEAT asks for two characters two billion times, 4,000,000,000 bytes,
  // and must come back as NULL without trying to build the string.
  for (const Case& c : cases) EXPECT_EQ(Shown(Call(c.code, c.args)), c.result) << c.what;
}

// A string function returns the type it was given, not one fitted to its result, so a memo stays a
// memo.
TEST(SqlFunctions, ResultsKeepTheCallsStringType) {
  TSqlType memo = MakeType(dtBlob, stMemo);
  TSqlValue r = Call(ecUpper, {TSqlValue::MakeMemo("abc")}, memo);
  EXPECT_EQ(r.Type.DataType, dtBlob);
  EXPECT_EQ(r.Text(), "ABC");
  // Size 7 allows six characters plus one. The result has only five, yet the declared size stays.
  TSqlValue s = Call(ecSubstring, {S("ABCDEF"), I(2)}, MakeType(dtString, 0, 7));
  EXPECT_EQ(s.Type.Size, 7);
  EXPECT_EQ(s.Text(), "BCDEF");
}

TEST(SqlFunctions, ExtractFromDatesTimesAndTimeStamps) {
  // value() throws if the date is not valid, so a mistyped date cannot slip through as day 0.
  const std::int32_t monday = DayNumberOf(2010, 5, 31).value();
  const std::int32_t sunday = DayNumberOf(2010, 1, 3).value();
  // The time of day is in milliseconds: 13:14:15.016 is 47,655 seconds and 16 ms, or 47,655,016.
  const double stamp = MakeTimeStampValue(monday, ((13 * 60 + 14) * 60 + 15) * 1000 + 16);
  struct Case {
    std::uint8_t code;
    TSqlValue x;
    // Weekdays run from Monday as 1 to Sunday as 7. Weeks follow ISO 8601, so Sunday 3 January
    // 2010 still lies in week 53 of the year before. A part the type lacks is 0, such as the hour
    // of a date or the year of a time, while a NULL date gives NULL.
    const char* result;
  } cases[] = {
      {ecExtractYear, TSqlValue::MakeDate(monday), "2010"},
      {ecExtractMonth, TSqlValue::MakeDate(monday), "5"},
      {ecExtractDay, TSqlValue::MakeDate(monday), "31"},
      {ecExtractDayOfWeek, TSqlValue::MakeDate(monday), "1"},
      {ecExtractDayOfWeek, TSqlValue::MakeDate(sunday), "7"},
      {ecExtractWeek, TSqlValue::MakeDate(sunday), "53"},
      {ecExtractDayOfYear, TSqlValue::MakeDate(sunday), "3"},
      {ecExtractHour, TSqlValue::MakeDate(monday), "0"},
      {ecExtractYear, TSqlValue::MakeTime(1000), "0"},
      {ecExtractSecond, TSqlValue::MakeTime(61'000), "1"},
      {ecExtractHour, TSqlValue::MakeTimeStamp(stamp), "13"},
      {ecExtractMinute, TSqlValue::MakeTimeStamp(stamp), "14"},
      {ecExtractSecond, TSqlValue::MakeTimeStamp(stamp), "15"},
      {ecExtractMSecond, TSqlValue::MakeTimeStamp(stamp), "16"},
      {ecExtractWeek, TSqlValue::MakeTimeStamp(stamp), "22"},
      {ecExtractYear, TSqlValue::MakeNull(MakeType(dtDate)), "NULL"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Shown(Call(c.code, {c.x})), c.result) << int(c.code) << " " << Shown(c.x);
}

TEST(SqlFunctions, MillisecondSplits) {
  // 1 year, 2 days, 3 hours, 4 minutes, 5 seconds and 6 ms.
  const double ms =
      31'536'000'000.0 + 2 * 86'400'000.0 + 3 * 3'600'000.0 + 4 * 60'000.0 + 5 * 1000.0 + 6 + 0.4;
  // Each function returns its own unit of the split, not a total: the days are 2, not 367. A year
  // is a flat 365 days, 31,536,000,000 ms. The extra 0.4 ms is rounded away before splitting.
  EXPECT_EQ(Shown(Call(ecYearsFromMSecs, {F(ms)})), "1");
  EXPECT_EQ(Shown(Call(ecDaysFromMSecs, {F(ms)})), "2");
  EXPECT_EQ(Shown(Call(ecHoursFromMSecs, {F(ms)})), "3");
  EXPECT_EQ(Shown(Call(ecMinsFromMSecs, {F(ms)})), "4");
  EXPECT_EQ(Shown(Call(ecSecsFromMSecs, {F(ms)})), "5");
  EXPECT_EQ(Shown(Call(ecMSecsFromMSecs, {F(ms)})), "6");
  // After rounding to 1000 ms the value is one full second, which leaves 0 for the milliseconds.
  EXPECT_EQ(Shown(Call(ecMSecsFromMSecs, {F(999.5)})), "0");  // rounds to 1000 ms first
  EXPECT_EQ(Shown(Call(ecDaysFromMSecs, {Null()})), "NULL");
}

// ROUND goes to the nearest value, with 2.5 going up to 3, while TRUNCATE cuts toward zero, so
// -3.99 becomes -3. FLOOR and CEILING go down and up whatever the sign, so -2.1 gives -3 and -2.
TEST(SqlFunctions, NumericFunctions) {
  const TSqlValue bcd = TSqlValue::MakeBcd(-123'456, 4);  // -12.3456
  struct Case {
    const char* what;
    std::uint8_t code;
    std::vector<TSqlValue> args;
    // A BCD result of ROUND or TRUNCATE keeps its four decimals: -12.3456 rounded to two places
    // shows as -12.3500. Results that fit no type are NULL: 32768 is too large for a smallint, and
    // 1e30 exceeds 64 bits. 5000000001 only exceeds 32 bits and is kept.
    const char* result;
  } cases[] = {
      {"ABS int", ecAbs, {I(-5)}, "5"},
      {"ABS float", ecAbs, {F(-2.5)}, "2.5"},
      {"ABS bcd", ecAbs, {bcd}, "12.3456"},
      {"ABS smallint overflow", ecAbs, {TSqlValue::MakeSmallInt(-32768)}, "NULL"},
      {"ROUND float", ecRound, {F(2.5)}, "3"},
      {"ROUND float 2", ecRound, {F(-1.005), I(1)}, "-1"},
      {"ROUND float to 1", ecRound, {F(3.14159), I(2)}, "3.14"},
      {"ROUND bcd", ecRound, {bcd, I(2)}, "-12.3500"},
      {"ROUND int", ecRound, {I(17), I(-1)}, "17"},
      {"TRUNCATE float", ecTruncate, {F(-3.99)}, "-3"},
      {"TRUNCATE bcd", ecTruncate, {bcd, I(1)}, "-12.3000"},
      {"MOD", ecMod, {I(7), I(3)}, "1"},
      {"MOD zero", ecMod, {I(7), I(0)}, "NULL"},
      {"CEILING", ecCeiling, {F(2.1)}, "3"},
      {"CEILING negative", ecCeiling, {F(-2.1)}, "-2"},
      {"FLOOR", ecFloor, {F(-2.1)}, "-3"},
      {"FLOOR bcd", ecFloor, {bcd}, "-13"},
      {"CEILING beyond 32 bits", ecCeiling, {F(5e9 + 0.5)}, "5000000001"},
      {"CEILING beyond 64 bits", ecCeiling, {F(1e30)}, "NULL"},
      {"SIGN", ecSign, {F(-0.5)}, "-1"},
      {"SIGN zero", ecSign, {I(0)}, "0"},
      {"SQRT", ecSqrt, {I(16)}, "4"},
      {"SQRT negative", ecSqrt, {I(-1)}, "NULL"},
      {"LOG zero", ecLog, {I(0)}, "NULL"},
      {"LOG10", ecLog10, {I(1000)}, "3"},
      {"ACOS out of range", ecAcos, {I(2)}, "NULL"},
      {"DEGREES", ecDegrees, {Call(ecPi, {})}, "180"},
      {"POWER", ecPower, {I(2), I(10)}, "1024"},
      {"POWER NaN", ecPower, {I(-8), F(1.0 / 3)}, "NULL"},
      {"ATAN2", ecAtan2, {I(0), I(-1)}, "3.141592653589793"},
      {"COT", ecCot, {F(0)}, "NULL"},
      {"EXP NULL", ecExp, {Null()}, "NULL"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(Call(c.code, c.args)), c.result) << c.what;
}

TEST(SqlFunctions, RandStaysInItsRange) {
  // The limits must hold for each draw, so the test cannot fail by chance, whatever the
  // generator's state.
  for (int i = 0; i < 50; ++i) {
    TSqlValue u = Call(ecRand, {});
    ASSERT_EQ(u.Type.DataType, dtFloat);
    EXPECT_GE(u.Real, 0.0);
    EXPECT_LT(u.Real, 1.0);
    TSqlValue n = Call(ecRand, {I(3)});
    // With a range of 3 the result is a whole number from 0 to 2; the range itself is excluded.
    EXPECT_TRUE(n.Real == 0 || n.Real == 1 || n.Real == 2) << n.Real;
  }
  // A NULL range still gives a number below 1, but a range of 0 leaves nothing to choose from and
  // gives NULL.
  EXPECT_LT(Call(ecRand, {TSqlValue::MakeNull(MakeType(dtInteger))}).Real, 1.0);
  EXPECT_TRUE(Call(ecRand, {I(0)}).Null);
}

// Text that cannot be converted gives NULL and no exception. The last argument of MakeType is the
// scale: with 2, "12.345" is rounded to 12.35 rather than cut to 12.34.
TEST(SqlFunctions, CastConvertsOrGivesNull) {
  EXPECT_EQ(Shown(Call(ecCast, {S("2010-05-30")}, MakeType(dtDate))), "2010-05-30");
  EXPECT_EQ(Shown(Call(ecCast, {S("abc")}, MakeType(dtInteger))), "NULL");
  EXPECT_EQ(Shown(Call(ecCast, {F(2.5)}, MakeType(dtString, 0, 11))), "2.5");
  EXPECT_EQ(Shown(Call(ecCast, {S("12.345")}, MakeType(dtBCD, 0, 0, 2))), "12.35");
}

// A search matches whole words in any order and any case, so "2M worked" is found but "DL1" is
// not, being only part of DL1ABC. An empty search matches nothing.
TEST(SqlFunctions, TextSearchByWords) {
  const TTextWordRules& rules = TTextWordRules::Default();
  EXPECT_TRUE(TextSearchMatches("Worked DL1ABC, on 2m.", "dl1abc", rules, 0));
  EXPECT_TRUE(TextSearchMatches("Worked DL1ABC, on 2m.", "2M worked", rules, 0));
  EXPECT_FALSE(TextSearchMatches("Worked DL1ABC, on 2m.", "DL1", rules, 0));
  EXPECT_FALSE(TextSearchMatches("anything", "", rules, 0));
  // "-" and "+" separate words under the default rules, which leaves a, b, a, b and A, three of
  // them equal to "a" when case is ignored.
  EXPECT_EQ(TextSearchOccurrences("a-b a+b A", "a", rules, 0), 3);
}

}  // namespace
}  // namespace cairn
