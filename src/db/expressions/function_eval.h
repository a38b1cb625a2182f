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

#include "db/types/sql_value.h"
#include "db/types/text_compare.h"

namespace cairn {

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
  // The engine's default character sets of the full-text index.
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
