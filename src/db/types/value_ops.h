// Operators on SQL values: comparisons under the engine's two-valued NULL
// logic, and arithmetic on numbers, strings, dates, times and timestamps.
//
// NULL is a value that compares, never an "unknown":
//   a = b    TRUE if both are NULL, FALSE if exactly one is
//   a <> b   the opposite
//   <, >, <=, >= on strings and memos: a NULL text counts as the empty text;
//   on other types FALSE if exactly one is NULL, and two NULLs compare as
//   equal zero values (so <= and >= give TRUE).
// Arithmetic gives NULL for a NULL operand (strings: concatenation with the
// empty text), a zero divisor, or a result that does not fit its type; it
// never raises.
#pragma once

#include <cstdint>

#include "db/types/sql_value.h"
#include "db/types/text_compare.h"

namespace cairn {

bool IsComparisonOperator(std::uint8_t code);

// How strings are compared: the locale, a case-insensitive flag and a prefix
// length (0 = the whole texts).
struct TStringCompare {
  TSqlLocaleId Locale = 0;
  bool CaseInsensitive = false;
  std::size_t PrefixLength = 0;
};

// Three-way comparison of two non-NULL values whose types the type check
// accepted as comparable: numbers in the wider type of the pair, a DATE
// with a TIMESTAMP as its midnight, a BOOLEAN with an integer by truth,
// strings by SqlCompareText, bytes byte by byte.
int CompareNonNull(const TSqlValue& a, const TSqlValue& b, const TStringCompare& how);

// The result of comparison operator `code` (3-8) under the NULL rules above.
bool CompareValues(std::uint8_t code, const TSqlValue& a, const TSqlValue& b,
                   const TStringCompare& how);

// Binary arithmetic `code` (+, -, *, /, MOD) whose result type the type
// check computed as `resultType`.
TSqlValue Arithmetic(std::uint8_t code, const TSqlValue& a, const TSqlValue& b,
                     const TSqlType& resultType);

// Unary minus and plus.
TSqlValue Negate(const TSqlValue& a);

// A numeric value as double / as int64 (BCD truncated, FLOAT truncated).
double NumericAsDouble(const TSqlValue& v);
std::int64_t NumericAsInteger(const TSqlValue& v);

}  // namespace cairn
