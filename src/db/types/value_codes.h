// The codes that values and their operators are described by: the value
// type codes (the engine's column type codes), the subtypes the SQL layer
// names, and the codes of operators, predicates and functions.
//
// They sit with the value types because the value operators (value_ops.h)
// and the typed value (sql_value.h) work on them; expression trees
// (exp_token.h) carry them in their nodes.
#pragma once

#include <cstdint>

namespace cairn {

// Operator, predicate and function codes (in memory only).
enum TExpCode : std::uint8_t {
  ecNone = 0,
  // comparisons
  ecEqual = 3,
  ecNotEqual = 4,
  ecGreater = 5,
  ecLess = 6,
  ecGreaterEqual = 7,
  ecLessEqual = 8,
  // logic
  ecNot = 9,
  ecAnd = 10,
  ecOr = 11,
  // arithmetic
  ecNegate = 15,     // unary minus
  ecUnaryPlus = 16,  // unary plus
  ecAdd = 17,        // also || and CONCAT
  ecSubtract = 18,
  ecMultiply = 19,
  ecDivide = 20,
  // aggregates
  ecSum = 21,
  ecRunSum = 22,
  ecCount = 23,
  ecMin = 24,
  ecMax = 25,
  ecAvg = 26,
  ecStdDev = 27,
  // predicates
  ecLike = 28,
  ecInList = 29,
  ecInSelect = 30,
  ecBetween = 33,
  ecNotBetween = 34,
  ecNotLike = 35,
  ecNotInList = 36,
  ecNotInSelect = 37,
  // scalar functions
  ecUpper = 31,
  ecLower = 32,
  ecSubstring = 38,
  ecReplace = 39,
  ecPos = 40,
  ecOccurs = 41,
  ecTrimLeading = 42,
  ecTrimTrailing = 43,
  ecTrimBoth = 44,
  ecLength = 45,
  ecLeft = 46,
  ecRight = 47,
  ecRepeat = 48,
  ecConcat = 49,
  ecCast = 50,
  ecExtractYear = 51,
  ecExtractMonth = 52,
  ecExtractWeek = 53,
  ecExtractDay = 54,
  ecExtractDayOfWeek = 55,
  ecExtractDayOfYear = 56,
  ecExtractHour = 57,
  ecExtractMinute = 58,
  ecExtractSecond = 59,
  ecExtractMSecond = 60,
  ecYearsFromMSecs = 61,
  ecDaysFromMSecs = 62,
  ecHoursFromMSecs = 63,
  ecMinsFromMSecs = 64,
  ecSecsFromMSecs = 65,
  ecMSecsFromMSecs = 66,
  ecIf = 67,
  ecCoalesce = 68,
  ecIfNull = 69,
  ecAbs = 70,
  ecRound = 71,
  ecMod = 72,  // the MOD operator and the MOD function
  ecAcos = 73,
  ecAsin = 74,
  ecAtan = 75,
  ecAtan2 = 76,
  ecCeiling = 77,
  ecCos = 78,
  ecCot = 79,
  ecDegrees = 80,
  ecExp = 81,
  ecFloor = 82,
  ecLog = 83,
  ecLog10 = 84,
  ecPi = 85,
  ecPower = 86,
  ecRadians = 87,
  ecRand = 88,
  ecSign = 89,
  ecSin = 90,
  ecSqrt = 91,
  ecTan = 92,
  ecTruncate = 93,
  ecTextSearch = 94,
  ecTextOccurs = 95,
  ecLastAutoInc = 96,
  ecIdentCurrent = 97,
  ecCustomFunction = 98,
};

// Value types: the engine's column type codes. 0 is the untyped value of a
// NULL constant or an unbound parameter.
enum TExpDataType : std::uint8_t {
  dtUntyped = 0,
  dtString = 1,      // zero-terminated text; size = length + 1
  dtDate = 2,        // int32 day number, day 1 = 0001-01-01
  dtBlob = 3,        // the bytes of the BLOB (subtype 22: memo text)
  dtBoolean = 4,     // int16, 0 or 1
  dtSmallInt = 5,    // int16
  dtInteger = 6,     // int32
  dtFloat = 7,       // double
  dtBCD = 8,         // 34-byte BCD, scale 0-4
  dtBytes = 9,       // n bytes
  dtTime = 10,       // int32 milliseconds since midnight
  dtTimeStamp = 11,  // double: day number * 86400000 + milliseconds
  dtWord = 12,       // uint16
  dtVarBytes = 15,   // size bytes
  dtLargeInt = 18,   // int64
};

// Subtypes that the SQL layer names.
enum TExpSubType : std::uint8_t {
  stNone = 0,
  stMoney = 21,      // FLOAT
  stMemo = 22,       // BLOB
  stGraphic = 26,    // BLOB
  stAutoInc = 29,    // INTEGER
  stFixedChar = 31,  // STRING: CHAR(n), CHARACTER(n)
  stWideChar = 32,   // STRING: WIDECHAR(n)
  stGuid = 50,       // STRING of size 39
};

}  // namespace cairn
