/*
 * Computes the built-in functions from argument values that are already evaluated.
 * EvaluateFunction picks a helper by function code; the helper reads its arguments through Arg and
 * TextArg, which hide missing and NULL values, and builds its answer through the result functions,
 * which turn empty or oversized text and numbers out of range into NULL. The text search functions
 * stand beside this path and compare upper-cased words. The state kept between calls is a random
 * engine for each thread and the default word rules.
 */
#include "db/expressions/function_eval.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "db/base/text_index_defaults.h"
#include "db/types/bcd.h"
#include "db/types/date_time.h"
#include "db/types/value_convert.h"
#include "db/types/value_ops.h"

namespace cairn {
namespace {

// Upper bound of a string a function builds (REPEAT, REPLACE); a longer
// result is NULL rather than an exhausted memory.
constexpr std::size_t kMaxStringResult = 16 * 1024 * 1024;

// 365 days of 86,400,000 milliseconds; leap days are not counted.
constexpr double kMsPerYear = 31'536'000'000.0;

// An index past the end yields a shared default value that serves as NULL, so optional arguments
// need no size check. The reference is valid as long as the caller's arguments are.
const TSqlValue& Arg(std::span<const TSqlValue> args, std::size_t i) {
  static const TSqlValue kNull;
  return i < args.size() ? args[i] : kNull;
}

// NULL and empty text look the same from here on, so a helper that must tell them apart has to
// test Null itself. The view points into the argument and must not outlive it.
std::string_view TextArg(std::span<const TSqlValue> args, std::size_t i) {
  const TSqlValue& v = Arg(args, i);
  return v.Null ? std::string_view() : std::string_view(v.Bytes);
}

// A string result of the call's type (or of the first argument's type when
// the call was not type-checked); the empty text is NULL.
TSqlValue StringResult(std::string text, const TSqlType& resultType,
                       std::span<const TSqlValue> args, std::size_t typeArg = 0) {
  // An unchecked call has no string type to offer, so the type comes from argument typeArg, the
  // source text, or else is a plain dtString.
  TSqlType t = resultType;
  if (!IsStringLike(t))
    t = IsStringLike(Arg(args, typeArg).Type) ? Arg(args, typeArg).Type : MakeType(dtString);
  if (text.size() > kMaxStringResult) return TSqlValue::MakeNull(t);
  TSqlValue r = TSqlValue::MakeNull(t);
  // Null has to be set before the next line moves the text away.
  r.Null = text.empty();
  r.Bytes = std::move(text);
  return r;
}

// A value outside 32 bits becomes NULL instead of wrapping: 2,147,483,648 is already too large.
TSqlValue IntegerResult(std::int64_t v) {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return TSqlValue::MakeNull(MakeType(dtInteger));
  return TSqlValue::MakeInteger(static_cast<std::int32_t>(v));
}

// Domain errors and overflow end here: the NaN of the square root of -1 and the infinity of a huge
// exponential both become NULL.
TSqlValue FloatResult(double v) {
  if (!std::isfinite(v)) return TSqlValue::MakeNull(MakeType(dtFloat));
  return TSqlValue::MakeFloat(v);
}

// The lower bound, -2^63, is a valid result, but 2^63 is one more than the largest 64-bit integer
// and is excluded. Casting a double outside this range is undefined, and the negated test also
// rejects NaN.
TSqlValue LargeIntFromDouble(double v) {
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
    return TSqlValue::MakeNull(MakeType(dtLargeInt));
  return TSqlValue::MakeLargeInt(static_cast<std::int64_t>(v));
}

// Counts matches that don't overlap: "aa" occurs twice in "aaaa".
std::size_t CountOccurrences(std::string_view s, std::string_view search) {
  // An empty search would be found at the same place again and again, and the loop would not end.
  if (search.empty()) return 0;
  std::size_t n = 0;
  for (std::size_t at = s.find(search); at != std::string_view::npos;
       at = s.find(search, at + search.size()))
    ++n;
  return n;
}

// With one argument blanks are trimmed; with two, the first gives the character and the second the
// source. Only the first byte of the character argument counts, so 'xy' trims x, and an empty or
// NULL one trims nothing.
TSqlValue Trim(std::uint8_t code, std::span<const TSqlValue> args, const TSqlType& resultType) {
  std::string_view chars = args.size() >= 2 ? TextArg(args, 0) : std::string_view(" ");
  std::size_t sIndex = args.size() >= 2 ? 1 : 0;
  std::string_view s = TextArg(args, sIndex);
  if (!chars.empty()) {
    char c = chars.front();
    // Each side is skipped only for the opposite code, so ecTrimBoth runs both loops.
    if (code != ecTrimTrailing)
      while (!s.empty() && s.front() == c) s.remove_prefix(1);
    if (code != ecTrimLeading)
      while (!s.empty() && s.back() == c) s.remove_suffix(1);
  }
  // Passes the source's index so that the fallback type is taken from the source and not from the
  // trim character.
  return StringResult(std::string(s), resultType, args, sIndex);
}

// Positions start at 1 and count bytes: for 'abcdef' from 2 for 3, one byte is skipped, leaving
// 'bcdef', which is cut to 'bcd'. A length beyond the end returns what is there.
TSqlValue Substring(std::span<const TSqlValue> args, const TSqlType& resultType) {
  std::string_view s = TextArg(args, 0);
  const TSqlValue& start = Arg(args, 1);
  if (start.Null || (args.size() > 2 && Arg(args, 2).Null))
    return StringResult({}, resultType, args);
  std::int64_t from = NumericAsInteger(start);
  // A start below 1 is moved to 1 without shortening the length, so from 0 for 2 still returns two
  // bytes.
  if (from < 1) from = 1;
  // Must come before substr, which throws when the offset lies past the end.
  if (static_cast<std::uint64_t>(from) > s.size()) return StringResult({}, resultType, args);
  std::string_view rest = s.substr(static_cast<std::size_t>(from - 1));
  if (args.size() > 2) {
    std::int64_t length = NumericAsInteger(Arg(args, 2));
    if (length < 0) length = 0;
    if (static_cast<std::uint64_t>(length) < rest.size())
      rest = rest.substr(0, static_cast<std::size_t>(length));
  }
  return StringResult(std::string(rest), resultType, args);
}

TSqlValue Replace(std::span<const TSqlValue> args, const TSqlType& resultType) {
  std::string_view search = TextArg(args, 0), with = TextArg(args, 1), s = TextArg(args, 2);
  std::string out;
  // With nothing to search for the source is returned as it is; the loop below would otherwise
  // match without advancing.
  if (search.empty()) {
    out.assign(s);
  } else {
    std::size_t pos = 0;
    // The search resumes after the match in the source, so inserted text is never searched again:
    // replacing 'a' with 'aa' in 'aba' gives 'aabaa' and stops.
    for (std::size_t at = s.find(search); at != std::string_view::npos; at = s.find(search, pos)) {
      out.append(s, pos, at - pos);
      out.append(with);
      pos = at + search.size();
      // Testing inside the loop ends the growth early; StringResult checks the final length once
      // the tail is added.
      if (out.size() > kMaxStringResult) return TSqlValue::MakeNull(resultType);
    }
    out.append(s.substr(pos));
  }
  return StringResult(std::move(out), resultType, args, 2);
}

TSqlValue LeftRight(std::uint8_t code, std::span<const TSqlValue> args,
                    const TSqlType& resultType) {
  std::string_view s = TextArg(args, 0);
  if (Arg(args, 1).Null) return StringResult({}, resultType, args);
  std::int64_t n = NumericAsInteger(Arg(args, 1));
  if (n < 0) n = 0;
  // Limits the count to the text's length before it is narrowed, so the start computed for ecRight
  // can't drop below zero. Nine bytes from 'abcd' give k = 4, the whole text.
  std::size_t k = static_cast<std::uint64_t>(n) < s.size() ? static_cast<std::size_t>(n) : s.size();
  return StringResult(std::string(code == ecLeft ? s.substr(0, k) : s.substr(s.size() - k)),
                      resultType, args);
}

TSqlValue Repeat(std::span<const TSqlValue> args, const TSqlType& resultType) {
  std::string_view s = TextArg(args, 0);
  // The empty text must leave here, because its size is the divisor in the limit test below.
  if (Arg(args, 1).Null || s.empty()) return StringResult({}, resultType, args);
  std::int64_t n = NumericAsInteger(Arg(args, 1));
  if (n <= 0) return StringResult({}, resultType, args);
  // Dividing the limit avoids the overflow that multiplying size by count could cause. For 5 bytes
  // the largest count is 16,777,216 / 5 = 3,355,443.
  if (static_cast<std::uint64_t>(n) > kMaxStringResult / s.size()) {
    TSqlType t = IsStringLike(resultType) ? resultType : Arg(args, 0).Type;
    return TSqlValue::MakeNull(t);
  }
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) out.append(s);
  return StringResult(std::move(out), resultType, args);
}

// A part that the type doesn't have is 0, not NULL: the hour of a date and the year of a time are
// both 0. NULL is returned for a NULL argument, for other types and for days outside the calendar
// range.
TSqlValue Extract(std::uint8_t code, const TSqlValue& x) {
  if (x.Null) return TSqlValue::MakeNull(MakeType(dtInteger));
  bool hasDate = false, hasTime = false;
  std::int32_t day = 0, ms = 0;
  switch (x.Type.DataType) {
    case dtDate:
      hasDate = true;
      day = static_cast<std::int32_t>(x.Int);
      break;
    case dtTime:
      hasTime = true;
      ms = static_cast<std::int32_t>(x.Int);
      break;
    case dtTimeStamp:
      hasDate = hasTime = true;
      day = TimeStampDay(x.Real);
      ms = TimeStampTime(x.Real);
      break;
    default:
      return TSqlValue::MakeNull(MakeType(dtInteger));
  }
  // Day numbers outside the calendar's years have no parts.
  if (hasDate && (day < kFirstDayNumber || day > kLastDayNumber))
    return TSqlValue::MakeNull(MakeType(dtInteger));
  std::int32_t part = 0;
  switch (code) {
    case ecExtractYear:
      part = hasDate ? CivilDateOf(day).Year : 0;
      break;
    case ecExtractMonth:
      part = hasDate ? static_cast<std::int32_t>(CivilDateOf(day).Month) : 0;
      break;
    case ecExtractWeek:
      part = hasDate ? IsoWeek(day) : 0;
      break;
    case ecExtractDay:
      part = hasDate ? static_cast<std::int32_t>(CivilDateOf(day).Day) : 0;
      break;
    case ecExtractDayOfWeek:
      part = hasDate ? IsoDayOfWeek(day) : 0;
      break;
    case ecExtractDayOfYear:
      part = hasDate ? DayOfYear(day) : 0;
      break;
    case ecExtractHour:
      // The time parts are cut from the milliseconds of the day. 12:34:56.789 is 45,296,789:
      // divided by 3,600,000 it gives 12, 754 minutes % 60 gives 34, 45,296 seconds % 60 gives 56,
      // and the rest is 789.
      part = hasTime ? ms / 3'600'000 : 0;
      break;
    case ecExtractMinute:
      part = hasTime ? ms / 60'000 % 60 : 0;
      break;
    case ecExtractSecond:
      part = hasTime ? ms / 1000 % 60 : 0;
      break;
    case ecExtractMSecond:
      part = hasTime ? ms % 1000 : 0;
      break;
    default:
      break;
  }
  return TSqlValue::MakeInteger(part);
}

// Returns one part of a duration after all larger units have been taken out, not the total in that
// unit. 90,061,001 ms splits into 1 day, 1 hour, 1 minute, 1 second and 1 ms, so the hours are 1
// and not 25. A negative duration gives parts that are negative or zero.
TSqlValue FromMSecs(std::uint8_t code, const TSqlValue& x) {
  if (x.Null) return TSqlValue::MakeNull(MakeType(dtInteger));
  double rounded = std::round(NumericAsDouble(x));
  // Stays just inside the 64-bit range so that the cast below is defined; written this way, the
  // test also stops NaN.
  if (!(rounded > -9.2e18 && rounded < 9.2e18)) return TSqlValue::MakeNull(MakeType(dtInteger));
  auto ms = static_cast<std::int64_t>(rounded);
  const auto year = static_cast<std::int64_t>(kMsPerYear);
  std::int64_t years = ms / year;
  // Each remainder feeds the next division, so the units must be taken from largest to smallest.
  ms %= year;
  std::int64_t days = ms / kMillisecondsPerDay;
  ms %= kMillisecondsPerDay;
  std::int64_t hours = ms / 3'600'000;
  ms %= 3'600'000;
  std::int64_t minutes = ms / 60'000;
  ms %= 60'000;
  std::int64_t seconds = ms / 1000;
  ms %= 1000;
  switch (code) {
    case ecYearsFromMSecs:
      return IntegerResult(years);
    case ecDaysFromMSecs:
      return IntegerResult(days);
    case ecHoursFromMSecs:
      return IntegerResult(hours);
    case ecMinsFromMSecs:
      return IntegerResult(minutes);
    case ecSecsFromMSecs:
      return IntegerResult(seconds);
    default:
      return IntegerResult(ms);
  }
}

// Shifts the wanted digit to the units place, rounds or cuts there, and shifts back. Truncating
// 1.29 to 1 place goes 12.9, 12, 1.2; negative places work left of the point, so 1234 at -2 goes
// 12.34, 12, 1200.
double RoundTo(double x, std::int64_t places, bool truncate) {
  // A double holds about 15 to 17 significant digits, so more places than this leave the value
  // alone. Below -308 the factor would leave the normal range of a double, and the result is taken
  // as 0.
  if (places > 15) return x;
  if (places < -308) return 0;
  double factor = std::pow(10.0, static_cast<double>(places));
  double scaled = x * factor;
  // If scaling overflows, the value is far too large to have decimals, so it is returned
  // unchanged.
  if (!std::isfinite(scaled)) return x;
  return (truncate ? std::trunc(scaled) : std::round(scaled)) / factor;
}

// ROUND and TRUNCATE: FLOAT and BCD to `places` decimals; integers unchanged.
TSqlValue RoundValue(std::span<const TSqlValue> args, bool truncate) {
  const TSqlValue& x = Arg(args, 0);
  if (x.Null) return x;
  std::int64_t places = 0;
  if (args.size() > 1) {
    if (Arg(args, 1).Null) return TSqlValue::MakeNull(x.Type);
    places = NumericAsInteger(Arg(args, 1));
  }
  // Starting from a copy keeps the argument's type and lets types other than FLOAT and BCD pass
  // through untouched.
  TSqlValue r = x;
  if (x.Type.DataType == dtFloat) {
    r.Real = RoundTo(x.Real, places, truncate);
  } else if (x.Type.DataType == dtBCD) {
    // Limits the places to -19 through 4 before narrowing to int, so a request for 10 decimals
    // acts as 4. Rounding up can overflow, which BcdRound reports by returning false, while
    // truncation has no such check.
    int p = places > 4 ? 4 : places < -19 ? -19 : static_cast<int>(places);
    if (truncate)
      r.Int = BcdTruncate(x.Int, p);
    else if (!BcdRound(x.Int, p, r.Int))
      return TSqlValue::MakeNull(x.Type);
  }
  return r;
}

TSqlValue AbsValue(const TSqlValue& x) {
  if (x.Null) return x;
  TSqlValue r = x;
  if (x.Type.DataType == dtFloat) {
    r.Real = std::fabs(x.Real);
    return r;
  }
  // The smallest 64-bit integer has no positive counterpart, and negating it would overflow.
  if (x.Int == std::numeric_limits<std::int64_t>::min()) return TSqlValue::MakeNull(x.Type);
  r.Int = x.Int < 0 ? -x.Int : x.Int;
  // The result must also fit the argument's own type: -2,147,483,648 as a 32-bit integer would
  // become 2,147,483,648 and is NULL instead.
  if (!FitsIntegerType(x.Type.DataType, r.Int)) return TSqlValue::MakeNull(x.Type);
  return r;
}

// FLOAT is checked against the 64-bit range, while integers are already whole and are just
// widened.
TSqlValue CeilFloor(bool ceiling, const TSqlValue& x) {
  if (x.Null) return TSqlValue::MakeNull(MakeType(dtLargeInt));
  switch (x.Type.DataType) {
    case dtFloat:
      return LargeIntFromDouble(ceiling ? std::ceil(x.Real) : std::floor(x.Real));
    case dtBCD: {
      // Division drops the fraction towards zero, so a correction is needed only upwards for a
      // positive fraction and downwards for a negative one. For -1.5 the whole part is -1: the
      // ceiling keeps it and the floor makes it -2.
      std::int64_t whole = x.Int / kBcdUnitsPerOne, frac = x.Int % kBcdUnitsPerOne;
      if (ceiling && frac > 0) ++whole;
      if (!ceiling && frac < 0) --whole;
      return TSqlValue::MakeLargeInt(whole);
    }
    default:
      return TSqlValue::MakeLargeInt(x.Int);
  }
}

// Works in double for every numeric argument and leaves domain errors to FloatResult: the arc
// cosine of 2 is NaN and the cotangent of 0 is infinite, so both are NULL.
TSqlValue FloatMath(std::uint8_t code, const TSqlValue& x) {
  if (x.Null) return TSqlValue::MakeNull(MakeType(dtFloat));
  double v = NumericAsDouble(x);
  switch (code) {
    case ecAcos:
      return FloatResult(std::acos(v));
    case ecAsin:
      return FloatResult(std::asin(v));
    case ecAtan:
      return FloatResult(std::atan(v));
    case ecCos:
      return FloatResult(std::cos(v));
    case ecCot:
      return FloatResult(1.0 / std::tan(v));
    case ecDegrees:
      return FloatResult(v * 180.0 / std::numbers::pi);
    case ecExp:
      return FloatResult(std::exp(v));
    case ecLog:
      // Zero and negative values are sent straight to NaN, which FloatResult turns into NULL.
      return FloatResult(v > 0 ? std::log(v) : NAN);
    case ecLog10:
      return FloatResult(v > 0 ? std::log10(v) : NAN);
    case ecRadians:
      return FloatResult(v * std::numbers::pi / 180.0);
    case ecSin:
      return FloatResult(std::sin(v));
    case ecSqrt:
      return FloatResult(std::sqrt(v));
    case ecTan:
      return FloatResult(std::tan(v));
    default:
      return TSqlValue::MakeNull(MakeType(dtFloat));
  }
}

// One engine per thread, seeded on the thread's first call, so no lock is needed and a thread's
// calls continue one sequence.
std::mt19937_64& RandomEngine() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

// Without a range, or with a NULL one, the result lies from 0 up to but not including 1. With a
// range n it is a whole number from 0 to n - 1, still typed FLOAT: 6 gives 0 to 5.
TSqlValue Rand(std::span<const TSqlValue> args) {
  double u = std::uniform_real_distribution<double>(0.0, 1.0)(RandomEngine());
  if (args.empty() || Arg(args, 0).Null) return TSqlValue::MakeFloat(u);
  std::int64_t n = NumericAsInteger(Arg(args, 0));
  // The integer distribution requires its lower bound not to exceed the upper one, so n must be at
  // least 1.
  if (n <= 0) return TSqlValue::MakeNull(MakeType(dtFloat));
  auto k = std::uniform_int_distribution<std::int64_t>(0, n - 1)(RandomEngine());
  return TSqlValue::MakeFloat(static_cast<double>(k));
}

TSqlValue Sign(const TSqlValue& x) {
  if (x.Null) return TSqlValue::MakeNull(MakeType(dtInteger));
  if (x.Type.DataType == dtFloat)
    return TSqlValue::MakeInteger(x.Real > 0 ? 1 : x.Real < 0 ? -1 : 0);
  // A BCD value keeps its scaled amount in Int, where the sign is the same, so no conversion is
  // needed.
  return TSqlValue::MakeInteger(x.Int > 0 ? 1 : x.Int < 0 ? -1 : 0);
}

// Gives even a NULL result a type: the call's own, or the first argument's when the call was not
// type-checked.
TSqlType ResultOrArgType(const TSqlType& resultType, std::span<const TSqlValue> args) {
  return resultType.DataType != dtUntyped ? resultType : Arg(args, 0).Type;
}

// Sorts each byte into one of three groups: Space ends a word, Include extends it, and the rest
// are dropped without ending it. If the hyphen were in neither set, "on-line" would become ONLINE.
// Space is tested first and wins for a byte in both sets. Words are upper-cased by locale, so
// comparing them ignores case, and repeated words are kept.
std::vector<std::string> SplitWords(std::string_view text, const TTextWordRules& rules,
                                    TSqlLocaleId locale) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(SqlUpperCase(locale, word));
    word.clear();
  };
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (rules.Space.test(u))
      flush();
    else if (rules.Include.test(u))
      word.push_back(c);
  }
  // The last word usually has no separator after it and would be lost without this call.
  flush();
  return words;
}

}  // namespace

// Decides which codes the default branch of EvaluateFunction sends to FloatMath. The two lists
// must stay in step: a code added only here evaluates to NULL.
bool IsFloatMathCode(std::uint8_t code) {
  switch (code) {
    case ecAcos:
    case ecAsin:
    case ecAtan:
    case ecCos:
    case ecCot:
    case ecDegrees:
    case ecExp:
    case ecLog:
    case ecLog10:
    case ecRadians:
    case ecSin:
    case ecSqrt:
    case ecTan:
      return true;
    default:
      return false;
  }
}

// The rules are built on the first call and shared afterwards; C++ guarantees that this
// initialization runs once even when threads race for it.
const TTextWordRules& TTextWordRules::Default() {
  static const TTextWordRules rules = [] {
    TTextWordRules r;
    r.Space = DefaultTextIndexSpaceChars();
    r.Include = DefaultTextIndexIncludeChars();
    return r;
  }();
  return rules;
}

// True when every search word occurs in the text as a whole word, in any order: 'red car' matches
// 'Car, red' if the comma is a separator or a dropped byte, but 'car' doesn't match 'cars'.
bool TextSearchMatches(std::string_view text, std::string_view search, const TTextWordRules& rules,
                       TSqlLocaleId locale) {
  std::vector<std::string> wanted = SplitWords(search, rules, locale);
  // A search without words would pass the loop below untested and match every text.
  if (wanted.empty()) return false;
  std::vector<std::string> words = SplitWords(text, rules, locale);
  for (const std::string& w : wanted) {
    bool found = false;
    for (const std::string& x : words) found = found || x == w;
    if (!found) return false;
  }
  return true;
}

// Adds up all equal pairs of text word and search word, so a word repeated in the search counts
// again: 'a b a' searched for 'a a' gives 4. The count stops at the 32-bit maximum instead of
// wrapping.
std::int32_t TextSearchOccurrences(std::string_view text, std::string_view search,
                                   const TTextWordRules& rules, TSqlLocaleId locale) {
  std::vector<std::string> wanted = SplitWords(search, rules, locale);
  std::int32_t n = 0;
  for (const std::string& x : SplitWords(text, rules, locale))
    for (const std::string& w : wanted)
      if (x == w && n < std::numeric_limits<std::int32_t>::max()) ++n;
  return n;
}

TSqlValue EvaluateFunction(std::uint8_t code, std::span<const TSqlValue> args,
                           const TSqlType& resultType, TSqlLocaleId locale) {
  switch (code) {
    case ecUpper:
      return StringResult(SqlUpperCase(locale, TextArg(args, 0)), resultType, args);
    case ecLower:
      return StringResult(SqlLowerCase(locale, TextArg(args, 0)), resultType, args);
    case ecSubstring:
      return Substring(args, resultType);
    case ecReplace:
      return Replace(args, resultType);
    case ecPos: {
      std::string_view search = TextArg(args, 0), s = TextArg(args, 1);
      // Without this case find would report an empty search at offset 0, which would read as
      // position 1. Positions start at 1, and 0 means not found.
      std::size_t at = search.empty() ? std::string_view::npos : s.find(search);
      return IntegerResult(at == std::string_view::npos ? 0 : static_cast<std::int64_t>(at) + 1);
    }
    case ecOccurs:
      // The call puts the search text first and the source second, the reverse of
      // CountOccurrences.
      return IntegerResult(
          static_cast<std::int64_t>(CountOccurrences(TextArg(args, 1), TextArg(args, 0))));
    case ecTrimLeading:
    case ecTrimTrailing:
    case ecTrimBoth:
      return Trim(code, args, resultType);
    case ecLength:
      // Counts bytes, not characters; NULL gives 0.
      return IntegerResult(static_cast<std::int64_t>(TextArg(args, 0).size()));
    case ecLeft:
    case ecRight:
      return LeftRight(code, args, resultType);
    case ecRepeat:
      return Repeat(args, resultType);
    case ecConcat: {
      // A NULL side counts as empty, so NULL with 'a' gives 'a', and the result is NULL only when
      // both sides are empty.
      std::string s(TextArg(args, 0));
      s.append(TextArg(args, 1));
      TSqlType t = resultType;
      // Without a checked type the result is a memo if either side is a blob, otherwise a string
      // sized one above its byte count: 5 bytes give 6.
      if (!IsStringLike(t)) {
        bool memo = Arg(args, 0).Type.DataType == dtBlob || Arg(args, 1).Type.DataType == dtBlob;
        t = memo ? MakeType(dtBlob, stMemo)
                 : MakeType(dtString, 0, static_cast<std::int32_t>(s.size()) + 1);
      }
      return StringResult(std::move(s), t, args);
    }
    case ecCast: {
      TSqlValue out;
      // The target comes from resultType; the type node that the parser added as second argument
      // is not read here.
      ConvertValue(Arg(args, 0), resultType, out);
      return out;
    }
    case ecExtractYear:
    case ecExtractMonth:
    case ecExtractWeek:
    case ecExtractDay:
    case ecExtractDayOfWeek:
    case ecExtractDayOfYear:
    case ecExtractHour:
    case ecExtractMinute:
    case ecExtractSecond:
    case ecExtractMSecond:
      return Extract(code, Arg(args, 0));
    case ecYearsFromMSecs:
    case ecDaysFromMSecs:
    case ecHoursFromMSecs:
    case ecMinsFromMSecs:
    case ecSecsFromMSecs:
    case ecMSecsFromMSecs:
      return FromMSecs(code, Arg(args, 0));
    case ecAbs:
      return AbsValue(Arg(args, 0));
    case ecRound:
      return RoundValue(args, false);
    case ecTruncate:
      return RoundValue(args, true);
    case ecMod: {
      TSqlType t = resultType;
      // Without a checked integer type, one dtLargeInt operand is enough to make the whole
      // operation dtLargeInt.
      if (!IsIntegerType(t.DataType))
        t = MakeType(Arg(args, 0).Type.DataType == dtLargeInt ||
                             Arg(args, 1).Type.DataType == dtLargeInt
                         ? dtLargeInt
                         : dtInteger);
      return Arithmetic(ecMod, Arg(args, 0), Arg(args, 1), t);
    }
    case ecAtan2: {
      const TSqlValue &y = Arg(args, 0), &x = Arg(args, 1);
      if (y.Null || x.Null) return TSqlValue::MakeNull(MakeType(dtFloat));
      return FloatResult(std::atan2(NumericAsDouble(y), NumericAsDouble(x)));
    }
    case ecCeiling:
      return CeilFloor(true, Arg(args, 0));
    case ecFloor:
      return CeilFloor(false, Arg(args, 0));
    case ecPi:
      return TSqlValue::MakeFloat(std::numbers::pi);
    case ecPower: {
      const TSqlValue &x = Arg(args, 0), &y = Arg(args, 1);
      if (x.Null || y.Null) return TSqlValue::MakeNull(MakeType(dtFloat));
      // A negative base with a fractional exponent gives NaN and a huge result infinity;
      // FloatResult makes both NULL.
      return FloatResult(std::pow(NumericAsDouble(x), NumericAsDouble(y)));
    }
    case ecRand:
      return Rand(args);
    case ecSign:
      return Sign(Arg(args, 0));
    default:
      if (IsFloatMathCode(code)) return FloatMath(code, Arg(args, 0));
      // A code with no case here yields a NULL that still carries a type, not an error.
      return TSqlValue::MakeNull(ResultOrArgType(resultType, args));
  }
}

}  // namespace cairn
