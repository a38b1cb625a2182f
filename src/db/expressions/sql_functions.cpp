/*
 * Maps SQL function names to a function code and a call shape through one constant table. Lookups
 * scan it from the top and hand out pointers into it, so callers get shared static entries that
 * they must not free. Whether a code is an aggregate is decided from its numeric value, without
 * the table.
 */
#include "db/expressions/sql_functions.h"

#include <iterator>

#include "db/expressions/exp_token.h"
#include "db/expressions/expression_parser.h"

namespace cairn {

namespace {

// Synonyms share a code, so UCASE and UPPER are the same function once parsed. A code can also
// appear with different shapes: TRIM and ALLTRIM both carry ecTrimBoth, but their arguments are
// read differently. For TRIM and EXTRACT the side or part written in the call decides the node's
// code, so the code here does not stand for every call.
const TFunctionInfo kFunctions[] = {
    {"SUM", ecSum, fsAggregate},
    {"RUNSUM", ecRunSum, fsAggregate},
    {"COUNT", ecCount, fsAggregate},
    {"MIN", ecMin, fsAggregate},
    {"MAX", ecMax, fsAggregate},
    {"AVG", ecAvg, fsAggregate},
    {"STDDEV", ecStdDev, fsAggregate},
    {"UPPER", ecUpper, fsOneArg},
    {"UCASE", ecUpper, fsOneArg},
    {"LOWER", ecLower, fsOneArg},
    {"LCASE", ecLower, fsOneArg},
    {"SUBSTRING", ecSubstring, fsSubstring},
    {"REPLACE", ecReplace, fsReplace},
    {"POS", ecPos, fsSearchIn},
    {"POSITION", ecPos, fsSearchIn},
    {"OCCURS", ecOccurs, fsSearchIn},
    {"TRIM", ecTrimBoth, fsTrim},
    {"LTRIM", ecTrimLeading, fsTrimOneArg},
    {"RTRIM", ecTrimTrailing, fsTrimOneArg},
    {"ALLTRIM", ecTrimBoth, fsTrimOneArg},
    {"LENGTH", ecLength, fsOneArg},
    {"LEFT", ecLeft, fsForCount},
    {"RIGHT", ecRight, fsForCount},
    {"REPEAT", ecRepeat, fsForCount},
    {"CONCAT", ecConcat, fsWith},
    {"CAST", ecCast, fsCast},
    {"EXTRACT", ecExtractYear, fsExtract},
    {"YEARSFROMMSECS", ecYearsFromMSecs, fsOneArg},
    {"DAYSFROMMSECS", ecDaysFromMSecs, fsOneArg},
    {"HOURSFROMMSECS", ecHoursFromMSecs, fsOneArg},
    {"MINSFROMMSECS", ecMinsFromMSecs, fsOneArg},
    {"SECSFROMMSECS", ecSecsFromMSecs, fsOneArg},
    {"MSECSFROMMSECS", ecMSecsFromMSecs, fsOneArg},
    {"IF", ecIf, fsIf},
    {"COALESCE", ecCoalesce, fsCoalesce},
    {"IFNULL", ecIfNull, fsIfNull},
    {"ABS", ecAbs, fsOneArg},
    {"ROUND", ecRound, fsOptionalTo},
    {"MOD", ecMod, fsComma2},
    {"ACOS", ecAcos, fsOneArg},
    {"ASIN", ecAsin, fsOneArg},
    {"ATAN", ecAtan, fsOneArg},
    {"ATAN2", ecAtan2, fsComma2},
    {"CEILING", ecCeiling, fsOneArg},
    {"CEIL", ecCeiling, fsOneArg},
    {"COS", ecCos, fsOneArg},
    {"COT", ecCot, fsOneArg},
    {"DEGREES", ecDegrees, fsOneArg},
    {"EXP", ecExp, fsOneArg},
    {"FLOOR", ecFloor, fsOneArg},
    {"LOG", ecLog, fsOneArg},
    {"LOG10", ecLog10, fsOneArg},
    {"PI", ecPi, fsNoArgs},
    {"POWER", ecPower, fsTo2},
    {"RADIANS", ecRadians, fsOneArg},
    {"RAND", ecRand, fsRand},
    {"SIGN", ecSign, fsOneArg},
    {"SIN", ecSin, fsOneArg},
    {"SQRT", ecSqrt, fsOneArg},
    {"TAN", ecTan, fsOneArg},
    {"TRUNCATE", ecTruncate, fsOptionalTo},
    {"TRUNC", ecTruncate, fsOptionalTo},
    {"TEXTSEARCH", ecTextSearch, fsSearchIn},
    {"TEXTOCCURS", ecTextOccurs, fsSearchIn},
    {"LASTAUTOINC", ecLastAutoInc, fsOneArg},
    {"IDENT_CURRENT", ecIdentCurrent, fsOneArg},
};

}  // namespace

// Names outside the table, custom functions among them, give null, so the result must be tested
// before use.
const TFunctionInfo* FindSqlFunction(const std::string& name) {
  for (const TFunctionInfo& f : kFunctions)
    if (SqlSameText(name, f.Name)) return &f;
  return nullptr;
}

// The count comes from the array itself, so a new row needs no change here.
const TFunctionInfo* SqlFunctions(std::size_t& count) {
  count = std::size(kFunctions);
  return kFunctions;
}

// Relies on the aggregate codes lying together between ecSum and ecStdDev. A new aggregate
// numbered outside that range would be parsed as one through its table row but not recognised
// here.
bool IsAggregateCode(std::uint8_t code) {
  return code >= ecSum && code <= ecStdDev;
}

}  // namespace cairn
