/*
 * Checks the value layer under the SQL engine: dates as day numbers, times as milliseconds since
 * midnight, timestamps as doubles that count milliseconds, and BCD as 64-bit integers in units of
 * 1/10000. The first tests pin these raw forms and their texts. Later ones wrap the same numbers
 * in TSqlValue and take them through record bytes, conversion, comparison and arithmetic, so a
 * change of unit or epoch shows up in several groups at once. Day and Cast are the shared helpers.
 * The tests keep no state between them, except that one switches the process locale and puts it
 * back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "db/expressions/like_match.h"
#include "db/types/bcd.h"
#include "db/types/date_time.h"
#include "db/types/sql_value.h"
#include "db/types/value_convert.h"
#include "db/types/value_ops.h"

namespace cairn {
namespace {

// Day number of a date the test knows to be valid. For an impossible date value() throws, so a
// typo in a test stops it instead of comparing with a wrong number.
std::int32_t Day(int y, unsigned m, unsigned d) {
  return DayNumberOf(y, m, d).value();
}

// Day 1 is 0001-01-01 and the accepted years are 1 to 9999. Day 0 is therefore no date, which
// leaves it free for timestamps that carry only a time.
TEST(SqlDate, DayNumbersStartAtYearOne) {
  EXPECT_EQ(DayNumberOf(1, 1, 1), 1);
  EXPECT_EQ(DayNumberOf(1, 12, 31), 365);
  EXPECT_EQ(DayNumberOf(2010, 2, 29), std::nullopt);
  EXPECT_EQ(DayNumberOf(0, 1, 1), std::nullopt);
  EXPECT_EQ(DayNumberOf(10000, 1, 1), std::nullopt);
  TCivilDate c = CivilDateOf(Day(2010, 5, 30));
  EXPECT_EQ(c.Year, 2010);
  EXPECT_EQ(c.Month, 5u);
  EXPECT_EQ(c.Day, 30u);
  // The engine's timestamps count 1899-12-30 as day 693594.
  EXPECT_EQ(Day(1899, 12, 30), 693594);
}

// Weekdays run from 1 for Monday to 7 for Sunday, and a week belongs to the year that holds most
// of its days. 2010-05-31 is day 151 of its year; week 1 began on day 4, and (151 - 4) / 7 = 21
// full weeks later comes week 22.
TEST(SqlDate, IsoWeeksAndWeekdays) {
  struct Case {
    int y;
    unsigned m, d;
    int week, weekday, yearDay;
  } cases[] = {
      {2010, 1, 3, 53, 7, 3},     // Sunday, still in the last week of 2009
      {2010, 1, 4, 1, 1, 4},      // Monday of the first week
      {2008, 12, 29, 1, 1, 364},  // Monday of week 1 of 2009
      {2020, 12, 31, 53, 4, 366}, {2021, 1, 1, 53, 5, 1}, {2010, 5, 31, 22, 1, 151},
  };
  for (const Case& c : cases) {
    std::int32_t day = Day(c.y, c.m, c.d);
    EXPECT_EQ(IsoWeek(day), c.week) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(IsoDayOfWeek(day), c.weekday) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(DayOfYear(day), c.yearDay) << c.y << "-" << c.m << "-" << c.d;
  }
}

// Reading is more lenient than writing: one-digit months and days and blanks around the text are
// accepted, while the output is padded to 4-2-2 digits. The order must be year, month, day, with
// nothing missing, left over or signed, and the day must exist in its month.
TEST(SqlDate, DateTextForms) {
  EXPECT_EQ(DateToText(Day(2010, 5, 3)), "2010-05-03");
  EXPECT_EQ(DateToText(1), "0001-01-01");
  EXPECT_EQ(DateFromText("2010-5-3"), Day(2010, 5, 3));
  EXPECT_EQ(DateFromText("2010-05-30"), Day(2010, 5, 30));
  EXPECT_EQ(DateFromText(" 2010-05-30 "), Day(2010, 5, 30));
  for (const char* bad : {"30.05.2010", "2010-02-30", "2010-5", "2010-5-3-1", "", "abc", "2010--3",
                          "-2010-5-3", "2010-5-3x"})
    EXPECT_EQ(DateFromText(bad), std::nullopt) << bad;
}

// 12:30 is (12 * 60 + 30) * 60,000 = 45,000,000 ms. The digits after the point are a count of
// milliseconds and not a decimal fraction, so ".5" means 5 ms and ".250" means 250 ms. An AM or PM
// mark may stand before or after the time, in either case.
TEST(SqlDate, TimeTextForms) {
  struct Case {
    const char* text;
    std::int32_t ms;
  } reads[] = {
      {"12:30", 45'000'000},       {"1:5", 3'900'000},           {"12:30:15", 45'015'000},
      {"12:30:15.5", 45'015'005},  {"12:30:15.250", 45'015'250}, {"12:00 AM", 0},
      {"12:00 PM", 43'200'000},    {"1:00 pm", 46'800'000},      {"pm 1:00", 46'800'000},
      {"11:59:59 Am", 43'199'000},
  };
  for (const Case& c : reads) EXPECT_EQ(TimeFromText(c.text), c.ms) << c.text;
  // With AM or PM the hour must be 1 to 12, so both 13:00 PM and 0:30 AM fail. Milliseconds need
  // seconds before them and end at 999.
  for (const char* bad : {"24:00", "12:60", "13:00 PM", "0:30 AM", "12", "12:30.5", "abc", "",
                          "12:30:15.1000", "1:00 AM PM"})
    EXPECT_EQ(TimeFromText(bad), std::nullopt) << bad;

  // Text loses information here: the 500 ms vanish with the zero seconds, so a time cannot be
  // relied on to survive a trip through its text.
  EXPECT_EQ(TimeToText(45'000'500), "12:30");  // seconds zero: no seconds, no milliseconds
  EXPECT_EQ(TimeToText(45'015'000), "12:30:15");
  EXPECT_EQ(TimeToText(45'015'005), "12:30:15.5");
  EXPECT_EQ(TimeToText(3'900'000), "01:05");
}

// A missing time reads as midnight and a missing date as day 0. 10:00 PM alone gives 22 *
// 3,600,000 = 79,200,000 ms on day 0. If either part is invalid the whole text is refused, and
// nothing is kept of the valid part.
TEST(SqlDate, TimeStampTextForms) {
  double ts = MakeTimeStampValue(Day(2010, 5, 30), 45'015'000);
  EXPECT_EQ(TimeStampToText(ts), "2010-05-30 12:30:15");
  EXPECT_EQ(TimeStampFromText("2010-05-30 12:30:15"), ts);
  EXPECT_EQ(TimeStampFromText("2010-5-30 12:30:15 PM"), ts);
  EXPECT_EQ(TimeStampFromText("2010-05-30"), MakeTimeStampValue(Day(2010, 5, 30), 0));
  EXPECT_EQ(TimeStampFromText("12:30"), MakeTimeStampValue(0, 45'000'000));
  EXPECT_EQ(TimeStampFromText("10:00 PM"), MakeTimeStampValue(0, 79'200'000));
  EXPECT_EQ(TimeStampFromText("2010-05-30 25:00"), std::nullopt);
  EXPECT_EQ(TimeStampFromText("30.05.2010"), std::nullopt);
  EXPECT_EQ(TimeStampDay(ts), Day(2010, 5, 30));
  EXPECT_EQ(TimeStampTime(ts), 45'015'000);
}

// 12.5 is held as 125,000 units. A product of two such numbers carries the factor 10,000 twice and
// must be divided by it once; a quotient loses it and must be multiplied: 125,000 * 10,000 /
// 30,000 = 41,666.67, rounded to 41,667. Results that do not fit 64 bits are reported as false, as
// is division by zero.
TEST(SqlBcd, TextAndArithmeticUseFourDecimals) {
  std::int64_t a = 0, b = 0, r = 0;
  ASSERT_TRUE(BcdFromText("12.5", a));
  EXPECT_EQ(a, 125'000);
  ASSERT_TRUE(BcdFromText("-0.00005", b));  // rounded half away from zero
  EXPECT_EQ(b, -1);
  EXPECT_FALSE(BcdFromText("1,5", a));
  EXPECT_FALSE(BcdFromText("", a));
  EXPECT_FALSE(BcdFromText("99999999999999999", a));  // beyond 64 bits of units
  ASSERT_TRUE(BcdFromText("12.5", a));
  ASSERT_TRUE(BcdFromText("3", b));
  ASSERT_TRUE(BcdDivide(a, b, r));
  EXPECT_EQ(r, 41'667);  // 4.16666... to four places
  ASSERT_TRUE(BcdMultiply(a, b, r));
  EXPECT_EQ(r, 375'000);
  EXPECT_FALSE(BcdDivide(a, 0, r));
  EXPECT_FALSE(BcdMultiply(INT64_MAX / 2, 30'000, r));
  // The second argument is the number of decimals shown, rounded half away from zero: 12.5 with
  // none gives 13. The sign must survive when the whole part is 0, as in -0.04.
  EXPECT_EQ(BcdToText(125'000, 2), "12.50");
  EXPECT_EQ(BcdToText(-41'667, 2), "-4.17");
  EXPECT_EQ(BcdToText(-400, 2), "-0.04");
  EXPECT_EQ(BcdToText(125'000, 0), "13");
  // BcdRound and BcdTruncate drop places but keep the unit: 12.5549 rounded to two places is
  // 125,500 units, not 1,255.
  ASSERT_TRUE(BcdRound(125'549, 2, r));
  EXPECT_EQ(r, 125'500);
  EXPECT_EQ(BcdTruncate(-125'549, 1), -125'000);
}

// In the record form byte 0 holds the digit count, the low six bits of byte 1 the decimal places
// and its top bit the sign. The digits follow, two to a byte. Four places match the units exactly,
// so these numbers come back unchanged up to INT64_MAX.
TEST(SqlBcd, RecordFormRoundTrips) {
  std::uint8_t rec[34];
  for (std::int64_t units :
       std::initializer_list<std::int64_t>{0, 1, -1, 125'000, -987'654'321'012, INT64_MAX}) {
    BcdToRecord(units, 4, rec);
    EXPECT_EQ(rec[0], 32);
    EXPECT_EQ(rec[1] & 0x3F, 4);
    EXPECT_EQ((rec[1] & 0x80) != 0, units < 0);
    std::int64_t back = 0;
    ASSERT_TRUE(BcdFromRecord(rec, back));
    EXPECT_EQ(back, units);
  }
  BcdToRecord(125'000, 2, rec);  // 12.50: digits ...1250, the last two after the point
  EXPECT_EQ(rec[1], 2);
  EXPECT_EQ(rec[17], 0x50);  // 32 digits fill bytes 2-17
  EXPECT_EQ(rec[16], 0x12);
  rec[10] = 0xAB;  // not a decimal digit
  // Byte 10 lies among the leading zeros of 12.50, so the reader has to check the digits in front
  // of the number too.
  std::int64_t back = 0;
  EXPECT_FALSE(BcdFromRecord(rec, back));
}

// One value of each listed type goes to bytes and back. The texts are compared because values of
// different types keep their content in different members.
TEST(SqlValue, RecordBytesRoundTrip) {
  TSqlValue values[] = {
      TSqlValue::MakeString("DL1ABC"),       TSqlValue::MakeDate(Day(2010, 5, 30)),
      TSqlValue::MakeBoolean(true),          TSqlValue::MakeSmallInt(-7),
      TSqlValue::MakeInteger(-70000),        TSqlValue::MakeFloat(2.5),
      TSqlValue::MakeBcd(125'000, 2),        TSqlValue::MakeTime(45'000'000),
      TSqlValue::MakeTimeStamp(1e12),        TSqlValue::MakeWord(65535),
      TSqlValue::MakeLargeInt(-(1LL << 40)),
  };
  for (const TSqlValue& v : values) {
    // Strings have no natural size, so the test picks one: 20 characters and the terminating zero.
    std::size_t size = v.Type.DataType == dtString ? 21 : NaturalSize(v.Type.DataType);
    std::uint8_t buf[64];
    ValueToBytes(v, buf, size);
    TSqlValue back = ValueFromBytes(v.Type, buf, size);
    EXPECT_FALSE(back.Null);
    EXPECT_EQ(ValueToText(back), ValueToText(v)) << int(v.Type.DataType);
  }
  // A string is cut to its size and an empty one reads as NULL.
  std::uint8_t buf[4];
  // Four bytes hold three characters and the terminating zero, hence "ABC".
  ValueToBytes(TSqlValue::MakeString("ABCDEF"), buf, 4);
  EXPECT_EQ(ValueFromBytes(MakeType(dtString, 0, 4), buf, 4).Text(), "ABC");
  std::memset(buf, 0, 4);
  EXPECT_TRUE(ValueFromBytes(MakeType(dtString, 0, 4), buf, 4).Null);
  EXPECT_TRUE(TSqlValue::MakeString("").Null);
}

// Converts v to the given type and returns the result even if the conversion failed. A failed
// conversion and a converted NULL both come back as NULL, so a test that must tell them apart
// passes ok.
TSqlValue Cast(const TSqlValue& v, std::uint8_t type, std::int32_t size = 0, std::uint8_t scale = 0,
               bool* ok = nullptr) {
  TSqlValue out;
  bool done = ConvertValue(v, MakeType(type, 0, size, scale), out);
  if (ok) *ok = done;
  return out;
}

// The size of a string type counts the terminating zero, so 123456 cast to size 4 is cut to "123"
// without an error. Floats lose their fraction towards zero (-2.7 gives -2), and a nonzero integer
// becomes the boolean 1. A timestamp splits into its date and time, and a date widens to midnight.
TEST(SqlConvert, TextFormsOfEveryType) {
  auto s = [](const char* t) { return TSqlValue::MakeString(t); };
  EXPECT_EQ(ValueToText(Cast(s("2010-05-30"), dtDate)), "2010-05-30");
  EXPECT_EQ(ValueToText(Cast(s("12:30:00.500"), dtTime)), "12:30");
  EXPECT_EQ(ValueToText(Cast(s("true"), dtBoolean)), "True");
  EXPECT_EQ(ValueToText(Cast(s("FALSE"), dtBoolean)), "False");
  EXPECT_EQ(ValueToText(Cast(s(" 42 "), dtSmallInt)), "42");
  EXPECT_EQ(ValueToText(Cast(s("2.5"), dtFloat)), "2.5");
  EXPECT_EQ(ValueToText(Cast(s("2.5"), dtBCD, 0, 2)), "2.50");
  EXPECT_EQ(ValueToText(Cast(TSqlValue::MakeFloat(3.5), dtString, 10)), "3.5");
  EXPECT_EQ(ValueToText(Cast(TSqlValue::MakeInteger(123456), dtString, 4)), "123");
  EXPECT_EQ(Cast(TSqlValue::MakeFloat(-2.7), dtInteger).Int, -2);
  EXPECT_EQ(Cast(TSqlValue::MakeInteger(5), dtBoolean).Int, 1);
  double ts = MakeTimeStampValue(Day(2010, 5, 30), 45'000'000);
  EXPECT_EQ(Cast(TSqlValue::MakeTimeStamp(ts), dtDate).Int, Day(2010, 5, 30));
  EXPECT_EQ(Cast(TSqlValue::MakeTimeStamp(ts), dtTime).Int, 45'000'000);
  EXPECT_EQ(Cast(TSqlValue::MakeDate(Day(2010, 5, 30)), dtTimeStamp).Real,
            MakeTimeStampValue(Day(2010, 5, 30), 0));
}

// Text that cannot be read and a number that does not fit get different messages: 70000 is a valid
// integer but exceeds the SmallInt limit of 32,767.
TEST(SqlConvert, FailuresGiveNullAndAMessage) {
  struct Case {
    const char* text;
    std::uint8_t type;
    const char* message;
  } cases[] = {
      {"abc", dtInteger, "'abc' is not a valid integer value"},
      {"30.05.2010", dtDate, "'30.05.2010' is not a valid date"},
      {"25:00", dtTime, "'25:00' is not a valid time"},
      {"2010-05-30 x", dtTimeStamp, "'2010-05-30 x' is not a valid date and time"},
      {"yes", dtBoolean, "'yes' is not a valid boolean"},
      {"1,5", dtFloat, "'1,5' is not a valid floating point value"},
      {"70000", dtSmallInt, "'70000' is out of range"},
      {"-1", dtWord, "'-1' is out of range"},
  };
  for (const Case& c : cases) {
    // Starts as a non-NULL integer, so the checks below prove that a failure overwrites the old
    // value and sets the target type.
    TSqlValue out = TSqlValue::MakeInteger(1);
    std::string message;
    EXPECT_FALSE(ConvertValue(TSqlValue::MakeString(c.text), MakeType(c.type), out, &message));
    EXPECT_TRUE(out.Null) << c.text;
    EXPECT_EQ(out.Type.DataType, c.type);
    EXPECT_EQ(message, c.message);
  }
  // NULL converts to NULL without failing.
  bool ok = false;
  EXPECT_TRUE(Cast(TSqlValue::MakeNull(), dtDate, 0, 0, &ok).Null);
  EXPECT_TRUE(ok);
}

// German uses a decimal comma, so conversions that followed the C locale would read 1.25 wrongly
// and write 1,25.
TEST(SqlConvert, NumbersUseAPointWhateverTheLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned.
  std::string saved = old ? old : "C";
  bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  double d = 0;
  EXPECT_TRUE(FloatFromText("1.25", d));
  EXPECT_EQ(d, 1.25);
  EXPECT_FALSE(FloatFromText("1,25", d));
  EXPECT_EQ(FloatToText(1.25), "1.25");
  EXPECT_EQ(ValueToText(TSqlValue::MakeBcd(12'500, 2)), "1.25");
  // The locale belongs to the whole process and must be restored for the tests that follow. The
  // checks above are EXPECTs, which do not leave the function, so a failed one still gets here.
  std::setlocale(LC_ALL, saved.c_str());
  if (!german) GTEST_SKIP() << "de_DE.UTF-8 is not installed; checked under the C locale only";
}

// NULL logic of the comparison operators.
TEST(SqlCompare, TwoValuedNullLogic) {
  // There is no "unknown" result: each comparison gives true or false. Two NULLs are equal, so <=
  // and >= hold between them as well. A NULL number against a value is unequal and neither greater
  // nor less, while a NULL text takes part in the ordering as "".
  const TSqlValue null = TSqlValue::MakeNull(MakeType(dtInteger));
  const TSqlValue one = TSqlValue::MakeInteger(1);
  const TSqlValue nullText = TSqlValue::MakeNull(MakeType(dtString, 0, 10));
  const TSqlValue x = TSqlValue::MakeString("X");
  struct Case {
    const TSqlValue* a;
    std::uint8_t op;
    const TSqlValue* b;
    bool result;
  } cases[] = {
      {&null, ecEqual, &null, true},     {&null, ecNotEqual, &null, false},
      {&null, ecEqual, &one, false},     {&one, ecNotEqual, &null, true},
      {&null, ecGreater, &one, false},   {&one, ecGreater, &null, false},
      {&null, ecLessEqual, &null, true}, {&null, ecGreaterEqual, &null, true},
      {&null, ecLess, &null, false},     {&nullText, ecNotEqual, &x, true},
      {&nullText, ecLess, &x, true},  // a NULL text is the empty text
      {&x, ecGreater, &nullText, true},  {&nullText, ecEqual, &nullText, true},
  };
  // The operator is printed as an int because a uint8_t would come out as a character.
  for (const Case& c : cases)
    EXPECT_EQ(CompareValues(c.op, *c.a, *c.b, {}), c.result)
        << ValueToText(*c.a) << " op " << int(c.op) << " " << ValueToText(*c.b);
}

// Without a locale the byte values decide: capitals sort before small letters, and a trailing
// blank counts, so "AB" < "AB " < "ABC". Bytes from 0x80 up must be taken as unsigned, or 0xE0
// would be negative and sort before "Z".
TEST(SqlCompare, StringsUnderLocaleZeroCompareBytes) {
  auto s = [](const char* t) { return TSqlValue::MakeString(t); };
  EXPECT_FALSE(CompareValues(ecEqual, s("ABC"), s("abc"), {}));
  EXPECT_TRUE(CompareValues(ecLess, s("ABC"), s("abc"), {}));
  EXPECT_TRUE(CompareValues(ecLess, s("AB"), s("AB "), {}));
  EXPECT_TRUE(CompareValues(ecLess, s("AB "), s("ABC"), {}));
  EXPECT_TRUE(CompareValues(ecLess, s("ABC"), s("ab"), {}));
  EXPECT_TRUE(CompareValues(ecLess, s("Z"), s("\xE0"), {}));  // unsigned bytes
  TStringCompare nocase;
  nocase.CaseInsensitive = true;
  EXPECT_TRUE(CompareValues(ecEqual, s("ABC"), s("abc"), nocase));
  // Case folding must reach beyond ASCII: 0xC4 and 0xE4 are the capital and small a umlaut in
  // Latin-1.
  EXPECT_TRUE(CompareValues(ecEqual, s("\xC4rger"), s("\xE4RGER"), nocase));
  TStringCompare prefix;
  // Just the first three bytes count, so DL1ABC equals DL1.
  prefix.PrefixLength = 3;
  EXPECT_TRUE(CompareValues(ecEqual, s("DL1ABC"), s("DL1"), prefix));
  EXPECT_FALSE(CompareValues(ecEqual, s("DL2ABC"), s("DL1"), prefix));
}

// A date compares as midnight of its day, so a timestamp 1 ms later is already greater. Against a
// boolean, a nonzero integer counts as true, which makes true equal to 7.
TEST(SqlCompare, MixedTypesCompareInTheWiderType) {
  const std::int32_t day = Day(2010, 5, 30);
  TStringCompare how;
  EXPECT_TRUE(CompareValues(ecEqual, TSqlValue::MakeDate(day),
                            TSqlValue::MakeTimeStamp(MakeTimeStampValue(day, 0)), how));
  EXPECT_TRUE(CompareValues(ecLess, TSqlValue::MakeDate(day),
                            TSqlValue::MakeTimeStamp(MakeTimeStampValue(day, 1)), how));
  EXPECT_TRUE(CompareValues(ecEqual, TSqlValue::MakeBoolean(true), TSqlValue::MakeInteger(7), how));
  EXPECT_TRUE(CompareValues(ecLess, TSqlValue::MakeInteger(3), TSqlValue::MakeFloat(3.5), how));
  EXPECT_TRUE(
      CompareValues(ecEqual, TSqlValue::MakeBcd(35'000, 1), TSqlValue::MakeFloat(3.5), how));
  // 3.0001 must stay above 3, so the BCD may not be cut to an integer first.
  EXPECT_TRUE(
      CompareValues(ecGreater, TSqlValue::MakeBcd(30'001, 4), TSqlValue::MakeLargeInt(3), how));
  // As doubles both numbers would round to 2^63 and be equal, so large integers have to be
  // compared as integers.
  EXPECT_TRUE(CompareValues(ecLess, TSqlValue::MakeLargeInt(INT64_MAX - 1),
                            TSqlValue::MakeLargeInt(INT64_MAX), how));
}

// The last argument is the type of the result: 7 / 2 asked for as a float gives 3.5. A zero
// divisor gives NULL, and the remainder takes the sign of the dividend: -7 = -2 * 3 - 1.
TEST(SqlArithmetic, OperatorsAndNulls) {
  const TSqlType f = MakeType(dtFloat), i = MakeType(dtInteger);
  EXPECT_EQ(Arithmetic(ecDivide, TSqlValue::MakeInteger(7), TSqlValue::MakeInteger(2), f).Real,
            3.5);
  EXPECT_TRUE(Arithmetic(ecDivide, TSqlValue::MakeInteger(7), TSqlValue::MakeInteger(0), f).Null);
  EXPECT_TRUE(Arithmetic(ecMod, TSqlValue::MakeInteger(7), TSqlValue::MakeInteger(0), i).Null);
  EXPECT_EQ(Arithmetic(ecMod, TSqlValue::MakeInteger(-7), TSqlValue::MakeInteger(3), i).Int, -1);
  EXPECT_TRUE(Arithmetic(ecAdd, TSqlValue::MakeInteger(1), TSqlValue::MakeNull(i), i).Null);
  // Integer overflow gives NULL instead of a wrapped number.
  EXPECT_TRUE(
      Arithmetic(ecMultiply, TSqlValue::MakeInteger(65536), TSqlValue::MakeInteger(65536), i).Null);
  // Concatenation treats a NULL text as empty, unlike a NULL number, which makes the sum NULL. Two
  // NULL texts still give NULL.
  const TSqlType str = MakeType(dtString, 0, 2);
  TSqlValue a = Arithmetic(ecAdd, TSqlValue::MakeString("A"), TSqlValue::MakeNull(str), str);
  EXPECT_FALSE(a.Null);
  EXPECT_EQ(a.Text(), "A");
  EXPECT_TRUE(Arithmetic(ecAdd, TSqlValue::MakeNull(str), TSqlValue::MakeNull(str), str).Null);
  TSqlValue bcd = Arithmetic(ecMultiply, TSqlValue::MakeBcd(12'345, 4), TSqlValue::MakeInteger(3),
                             MakeType(dtBCD, 0, 0, 4));
  EXPECT_EQ(bcd.Int, 37'035);
  // The quotient keeps its four places, 3,333 units, although the result type has scale 0.
  TSqlValue q = Arithmetic(ecDivide, TSqlValue::MakeInteger(1), TSqlValue::MakeBcd(30'000, 0),
                           MakeType(dtBCD, 0, 0, 0));
  EXPECT_EQ(q.Int, 3'333);
}

// The meaning of a plain integer depends on the other operand: days for a date, milliseconds for a
// time or timestamp. May 30 is day 150 of 2010, so subtracting January 1 leaves 149 days.
TEST(SqlArithmetic, DatesTimesAndTimeStamps) {
  const std::int32_t day = Day(2010, 5, 30);
  const TSqlValue date = TSqlValue::MakeDate(day);
  const TSqlType dt = MakeType(dtDate), tt = MakeType(dtTime);
  EXPECT_EQ(Arithmetic(ecAdd, date, TSqlValue::MakeInteger(2), dt).Int, Day(2010, 6, 1));
  EXPECT_EQ(Arithmetic(ecAdd, TSqlValue::MakeInteger(2), date, dt).Int, Day(2010, 6, 1));
  EXPECT_EQ(Arithmetic(ecSubtract, date, TSqlValue::MakeInteger(30), dt).Int, Day(2010, 4, 30));
  TSqlValue days =
      Arithmetic(ecSubtract, date, TSqlValue::MakeDate(Day(2010, 1, 1)), MakeType(dtInteger));
  EXPECT_EQ(days.Type.DataType, dtInteger);
  EXPECT_EQ(days.Int, 149);
  TSqlValue t = Arithmetic(ecAdd, TSqlValue::MakeTime(1000), TSqlValue::MakeInteger(500), tt);
  EXPECT_EQ(t.Int, 1500);
  EXPECT_EQ(Arithmetic(ecSubtract, TSqlValue::MakeTime(5000), TSqlValue::MakeTime(1000),
                       MakeType(dtInteger))
                .Int,
            4000);
  TSqlValue ts = TSqlValue::MakeTimeStamp(MakeTimeStampValue(day, 3'600'000));
  // The date counts as midnight, so the difference is the time of day in milliseconds: one hour is
  // 3,600,000.
  TSqlValue diff = Arithmetic(ecSubtract, ts, date, MakeType(dtFloat));
  EXPECT_EQ(diff.Type.DataType, dtFloat);
  EXPECT_EQ(diff.Real, 3'600'000.0);
  EXPECT_EQ(Arithmetic(ecSubtract, ts, TSqlValue::MakeTime(600'000), MakeType(dtFloat)).Real,
            MakeTimeStampValue(day, 3'000'000));
  EXPECT_EQ(Arithmetic(ecAdd, ts, TSqlValue::MakeInteger(1000), MakeType(dtTimeStamp)).Real,
            MakeTimeStampValue(day, 3'601'000));
  EXPECT_TRUE(Arithmetic(ecAdd, date, TSqlValue::MakeNull(), dt).Null);
}

// The pattern has to cover the whole value. % stands for any run of characters, including none,
// and _ for exactly one, so "DL_" does not match "DL". For "AAB" and "%AB" the matcher must retry:
// after the first A comes another A, and the match starts at the second. The escape character
// makes the next one literal, itself included, as in "a!!b".
TEST(SqlLike, Patterns) {
  struct Case {
    const char* value;
    const char* pattern;
    int escape;
    bool match;
  } cases[] = {
      {"DL1ABC", "DL%", kNoEscape, true},
      {"dl1abc", "DL%", kNoEscape, false},
      {"DL1ABC", "_L%", kNoEscape, true},
      {"DL1ABC", "%", kNoEscape, true},
      {"", "%", kNoEscape, true},
      {"DL1ABC", "%ABC", kNoEscape, true},
      {"DL1ABC", "%AB", kNoEscape, false},
      {"DL1ABC", "D%1%C", kNoEscape, true},
      {"DL1ABC", "D%X%C", kNoEscape, false},
      {"AAB", "%AB", kNoEscape, true},
      {"ABAB", "%AB%AB", kNoEscape, true},
      {"DL1ABC", "DL1ABC", kNoEscape, true},
      {"DL1ABC", "DL1AB", kNoEscape, false},
      {"DL1AB", "DL1ABC", kNoEscape, false},
      {"DL", "DL_", kNoEscape, false},
      {"50%", "50!%", '!', true},
      {"500", "50!%", '!', false},
      {"a_b", "a!_b", '!', true},
      {"axb", "a!_b", '!', false},
      {"a!b", "a!!b", '!', true},
      {"abc", "%%c", kNoEscape, true},
      {"abc", "a%%", kNoEscape, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LikeMatch(c.value, c.pattern, c.escape, 0), c.match)
        << "'" << c.value << "' LIKE '" << c.pattern << "'";
}

}  // namespace
}  // namespace cairn
