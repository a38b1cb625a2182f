// The built-in SQL functions: their codes and their evaluation on values.
//
// A function call is an expression node of the function class whose code is
// one of the codes below and whose arguments are evaluated first (except
// IF, IFNULL and COALESCE, which choose among unevaluated arguments and are
// therefore handled by the evaluator itself). Evaluation never raises: a
// NULL argument, an argument outside a function's domain or a failed
// conversion gives NULL or the value documented per function. String
// functions read a NULL string as the empty text, and a string result that
// is empty is NULL.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <string_view>

#include "db/sql/sql_value.h"
#include "db/sql/text_compare.h"

namespace cairn {

namespace sqlfunc {
// Aggregates.
constexpr std::uint8_t Sum = 21;
constexpr std::uint8_t RunSum = 22;
constexpr std::uint8_t Count = 23;
constexpr std::uint8_t Min = 24;
constexpr std::uint8_t Max = 25;
constexpr std::uint8_t Avg = 26;
constexpr std::uint8_t StdDev = 27;
// Scalar functions.
constexpr std::uint8_t Upper = 31;
constexpr std::uint8_t Lower = 32;
constexpr std::uint8_t Substring = 38;
constexpr std::uint8_t Replace = 39;
constexpr std::uint8_t Pos = 40;
constexpr std::uint8_t Occurs = 41;
constexpr std::uint8_t TrimLeading = 42;
constexpr std::uint8_t TrimTrailing = 43;
constexpr std::uint8_t TrimBoth = 44;
constexpr std::uint8_t Length = 45;
constexpr std::uint8_t Left = 46;
constexpr std::uint8_t Right = 47;
constexpr std::uint8_t Repeat = 48;
constexpr std::uint8_t Concat = 49;
constexpr std::uint8_t Cast = 50;
constexpr std::uint8_t ExtractYear = 51;
constexpr std::uint8_t ExtractMonth = 52;
constexpr std::uint8_t ExtractWeek = 53;
constexpr std::uint8_t ExtractDay = 54;
constexpr std::uint8_t ExtractDayOfWeek = 55;
constexpr std::uint8_t ExtractDayOfYear = 56;
constexpr std::uint8_t ExtractHour = 57;
constexpr std::uint8_t ExtractMinute = 58;
constexpr std::uint8_t ExtractSecond = 59;
constexpr std::uint8_t ExtractMSecond = 60;
constexpr std::uint8_t YearsFromMSecs = 61;
constexpr std::uint8_t DaysFromMSecs = 62;
constexpr std::uint8_t HoursFromMSecs = 63;
constexpr std::uint8_t MinsFromMSecs = 64;
constexpr std::uint8_t SecsFromMSecs = 65;
constexpr std::uint8_t MSecsFromMSecs = 66;
constexpr std::uint8_t If = 67;
constexpr std::uint8_t Coalesce = 68;
constexpr std::uint8_t IfNull = 69;
constexpr std::uint8_t Abs = 70;
constexpr std::uint8_t Round = 71;
constexpr std::uint8_t Mod = 72;
constexpr std::uint8_t ACos = 73;
constexpr std::uint8_t ASin = 74;
constexpr std::uint8_t ATan = 75;
constexpr std::uint8_t ATan2 = 76;
constexpr std::uint8_t Ceiling = 77;
constexpr std::uint8_t Cos = 78;
constexpr std::uint8_t Cot = 79;
constexpr std::uint8_t Degrees = 80;
constexpr std::uint8_t Exp = 81;
constexpr std::uint8_t Floor = 82;
constexpr std::uint8_t Log = 83;
constexpr std::uint8_t Log10 = 84;
constexpr std::uint8_t Pi = 85;
constexpr std::uint8_t Power = 86;
constexpr std::uint8_t Radians = 87;
constexpr std::uint8_t Rand = 88;
constexpr std::uint8_t Sign = 89;
constexpr std::uint8_t Sin = 90;
constexpr std::uint8_t Sqrt = 91;
constexpr std::uint8_t Tan = 92;
constexpr std::uint8_t Truncate = 93;
constexpr std::uint8_t TextSearch = 94;
constexpr std::uint8_t TextOccurs = 95;
constexpr std::uint8_t LastAutoInc = 96;
constexpr std::uint8_t IdentCurrent = 97;
constexpr std::uint8_t Custom = 98;
}  // namespace sqlfunc

bool IsAggregateCode(std::uint8_t code);
// Functions whose result is FLOAT and whose one argument is numeric.
bool IsFloatMathCode(std::uint8_t code);

// Evaluates a scalar function from its evaluated arguments. `resultType` is
// the type the type check gave the call (CAST converts to it). Covers every
// code from 31 to 93 except IF, COALESCE and IFNULL; TEXTSEARCH and
// TEXTOCCURS are evaluated by TextSearchValue below.
TSqlValue EvaluateFunction(std::uint8_t code, std::span<const TSqlValue> args,
                           const TSqlType& resultType, TSqlLocaleId locale);

// The word rules of a table's full-text index: space characters separate
// words, and only include characters are kept inside a word.
struct TTextWordRules {
  std::bitset<256> Space;
  std::bitset<256> Include;
  // The engine's defaults: space = codes 1-32, 42-47, 58-62, 92, 96;
  // include = A-Z, a-z, 0-9, "_" and codes 128-254.
  static const TTextWordRules& Default();
};

// Word search of `search` in `text`, both split by `rules`, words compared
// without regard to case. TEXTSEARCH is true when every word of the search
// text occurs among the words of the text (and the search has a word);
// TEXTOCCURS counts how often the search text's words occur in the text.
bool TextSearchMatches(std::string_view text, std::string_view search, const TTextWordRules& rules,
                       TSqlLocaleId locale);
std::int32_t TextSearchOccurrences(std::string_view text, std::string_view search,
                                   const TTextWordRules& rules, TSqlLocaleId locale);

}  // namespace cairn
