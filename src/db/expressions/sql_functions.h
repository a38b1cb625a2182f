// The built-in SQL function names: name -> function code and the shape of
// the call, shared by the parser (which reads the call) and the type checker
// and evaluator (which work on the class-8 node the parser builds).
//
// Argument lists as the parser builds them (node class 8, Code = function
// code, Text = the name as written, upper-cased):
//   aggregates SUM..STDDEV     {x}          (COUNT(*): x is a "*" column)
//   UPPER, LOWER, LENGTH, ...  {s}
//   SUBSTRING                  {s, start} or {s, start, length}
//   REPLACE                    {search, replacement, s}
//   POS, OCCURS                {search, s}
//   TRIM                       {c, s}       code = side (42 / 43 / 44)
//   LTRIM, RTRIM, ALLTRIM      {s}          code = side; c is one blank
//   LEFT, RIGHT, REPEAT        {s, n}
//   CONCAT                     {a, b}
//   CAST                       {x, type}    type: a class-6 node with the
//                                           NULL flag set whose DataType,
//                                           SubType, Size and Scale are the
//                                           target type, Text the type text
//   EXTRACT                    {x}          code = part (51..60)
//   IF, IFNULL                 {c, a, b}
//   COALESCE                   {a, b, ...}  at least one
//   ROUND, TRUNCATE            {x} or {x, n}
//   MOD, ATAN2, POWER          {a, b}
//   RAND                       {} or {n}
//   PI                         {}           (bare PI is a FLOAT constant)
//   TEXTSEARCH, TEXTOCCURS     {search, column}
//   LASTAUTOINC, IDENT_CURRENT {name}
//   custom functions (98)      {args...}    Text = the name as written
#pragma once

#include <cstdint>
#include <string>

namespace cairn {

// How the parser reads the arguments of a function.
enum TFunctionSyntax : std::uint8_t {
  fsAggregate,   // f(sum), permission 1 needed, * allowed inside
  fsOneArg,      // f(s)
  fsSubstring,   // SUBSTRING(s FROM start [FOR length])
  fsReplace,     // REPLACE(a WITH b IN c)
  fsSearchIn,    // POS/OCCURS/TEXTSEARCH/TEXTOCCURS(a IN b)
  fsTrim,        // TRIM(LEADING|TRAILING|BOTH c FROM s)
  fsTrimOneArg,  // LTRIM/RTRIM/ALLTRIM(s)
  fsForCount,    // LEFT/RIGHT/REPEAT(s FOR n)
  fsWith,        // CONCAT(a WITH b)
  fsCast,        // CAST(x AS type)
  fsExtract,     // EXTRACT(part FROM x)
  fsIf,          // IF(c THEN a ELSE b)
  fsIfNull,      // IFNULL(x THEN a ELSE b)
  fsCoalesce,    // COALESCE(a, b, ...)
  fsOptionalTo,  // ROUND/TRUNCATE(x [TO n])
  fsComma2,      // MOD/ATAN2(a, b)
  fsTo2,         // POWER(x TO y)
  fsRand,        // RAND([RANGE n])
  fsNoArgs,      // PI()
};

struct TFunctionInfo {
  const char* Name;  // upper case
  std::uint8_t Code;
  TFunctionSyntax Syntax;
};

// The built-in function of that name (any case), or null.
const TFunctionInfo* FindSqlFunction(const std::string& name);

// All entries (for tests and for the evaluation side's tables).
const TFunctionInfo* SqlFunctions(std::size_t& count);

bool IsAggregateCode(std::uint8_t code);

}  // namespace cairn
