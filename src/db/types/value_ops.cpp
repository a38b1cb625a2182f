/*
 * Compares SQL values and does arithmetic on them, choosing a path from the operand types.
 * CompareValues settles NULLs by the kind of operator and passes other pairs to CompareNonNull;
 * Arithmetic sorts out concatenation and date shifts first and leaves the rest to NumericOp.
 * Integers, dates, times and BCD units are read from Int, floats and timestamps from Real, text
 * from Bytes, so a type must be checked before its member is read. A result that cannot be held
 * comes back as a typed NULL, and no state is kept between calls.
 */
#include "db/types/value_ops.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "db/types/bcd.h"
#include "db/types/date_time.h"

namespace cairn {
namespace {

using int128 = __int128;

bool IsTextValue(const TSqlValue& v) {
  return IsStringLike(v.Type);
}

template <typename T>
int Three(T a, T b) {
  // Comparing instead of subtracting keeps the sign right for values far apart, where a difference
  // of two 64-bit integers would overflow.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Milliseconds of a date-like value: a DATE at its midnight, a TIME on day 0.
double DateLikeMs(const TSqlValue& v) {
  // Puts the three types on one millisecond scale, so that mixed pairs can be compared or
  // subtracted; a TIMESTAMP already holds milliseconds in Real.
  switch (v.Type.DataType) {
    case dtDate:
      return MakeTimeStampValue(static_cast<std::int32_t>(v.Int), 0);
    case dtTime:
      return static_cast<double>(v.Int);
    default:
      return v.Real;
  }
}

TSqlValue IntResult(const TSqlType& type, std::int64_t v) {
  // The caller has ruled out 64-bit overflow; this check covers the narrower range of the result
  // type.
  if (!FitsIntegerType(type.DataType, v)) return TSqlValue::MakeNull(type);
  TSqlValue r = TSqlValue::MakeNull(type);
  r.Null = false;
  r.Int = v;
  return r;
}

TSqlValue RealResult(const TSqlType& type, double v) {
  // Catches infinity and NaN, so 1e308 * 10 gives NULL.
  if (!std::isfinite(v)) return TSqlValue::MakeNull(type);
  TSqlValue r = TSqlValue::MakeNull(type);
  r.Null = false;
  r.Real = v;
  return r;
}

// Brings an operand to BCD units, kBcdUnitsPerOne to the whole number. False means the value could
// not be converted, and `units` must not be used then.
bool AsBcd(const TSqlValue& v, std::int64_t& units) {
  switch (v.Type.DataType) {
    case dtBCD:
      units = v.Int;
      return true;
    case dtFloat:
      return BcdFromDouble(v.Real, units);
    default:
      return BcdFromInteger(v.Int, units);
  }
}

// The type of a numeric result when the caller gave none.
TSqlType PromotedType(const TSqlValue& a, const TSqlValue& b, std::uint8_t code) {
  std::uint8_t x = a.Type.DataType, y = b.Type.DataType;
  // Division needs its own rule: two integers give FLOAT, so 7 / 2 is 3.5, where the rules below
  // would pick INTEGER.
  if (code == ecDivide) {
    if (x == dtFloat || y == dtFloat) return MakeType(dtFloat);
    if (x == dtBCD || y == dtBCD)
      return MakeType(dtBCD, 0, 0, std::max(a.Type.Scale, b.Type.Scale));
    return MakeType(dtFloat);
  }
  if (x == dtFloat || y == dtFloat) return MakeType(dtFloat);
  if (x == dtBCD || y == dtBCD) return MakeType(dtBCD, 0, 0, std::max(a.Type.Scale, b.Type.Scale));
  if (x == dtLargeInt || y == dtLargeInt) return MakeType(dtLargeInt);
  return MakeType(dtInteger);
}

TSqlValue Concatenate(const TSqlValue& a, const TSqlValue& b, const TSqlType& type) {
  TSqlType t = IsStringLike(type) ? type : MakeType(dtString);
  TSqlValue r = TSqlValue::MakeNull(t);
  r.Bytes.reserve(a.Bytes.size() + b.Bytes.size());
  if (!a.Null) r.Bytes = a.Bytes;
  if (!b.Null) r.Bytes += b.Bytes;
  // An empty result is a NULL: NULL + 'ab' gives 'ab', but two empty texts give NULL just as two
  // NULLs do.
  r.Null = r.Bytes.empty();
  return r;
}

// A date-like value moved by n days (DATE) or milliseconds (TIME,
// TIMESTAMP). A TIME wraps around midnight like a clock.
TSqlValue ShiftDateLike(const TSqlValue& d, std::int64_t n) {
  TSqlValue r = d;
  switch (d.Type.DataType) {
    case dtDate: {
      std::int64_t day = 0;
      // The overflow test must come first, because a wrapped sum could land inside the valid day
      // range.
      if (__builtin_add_overflow(d.Int, n, &day) || day < kFirstDayNumber || day > kLastDayNumber)
        return TSqlValue::MakeNull(d.Type);
      r.Int = day;
      break;
    }
    case dtTime: {
      // Reducing n first keeps the sum from overflowing. The remainder takes the sign of the sum,
      // hence the correction below: 01:00 (3600000) moved by -7200000 gives -3600000, then
      // 82800000, which is 23:00.
      std::int64_t ms = (d.Int + n % kMillisecondsPerDay) % kMillisecondsPerDay;
      if (ms < 0) ms += kMillisecondsPerDay;
      r.Int = ms;
      break;
    }
    default:
      r.Real = d.Real + static_cast<double>(n);
      break;
  }
  return r;
}

TSqlValue NumericOp(std::uint8_t code, const TSqlValue& a, const TSqlValue& b, TSqlType type) {
  // Settled before the NULL test so that a NULL result also carries a numeric type.
  if (!IsNumericType(type.DataType)) type = PromotedType(a, b, code);
  if (a.Null || b.Null) return TSqlValue::MakeNull(type);
  // The result type, not the operand types, decides how the calculation is done: two integers with
  // a FLOAT result are divided as doubles.
  switch (type.DataType) {
    case dtFloat: {
      double x = NumericAsDouble(a), y = NumericAsDouble(b);
      switch (code) {
        case ecAdd:
          return RealResult(type, x + y);
        case ecSubtract:
          return RealResult(type, x - y);
        case ecMultiply:
          return RealResult(type, x * y);
        case ecDivide:
          if (y == 0) return TSqlValue::MakeNull(type);
          return RealResult(type, x / y);
        default:
          return TSqlValue::MakeNull(type);
      }
    }
    case dtBCD: {
      std::int64_t x = 0, y = 0, r = 0;
      // Both operands end up in the same unit, so their scales need no alignment; the result
      // type's scale is attached only at the end.
      bool ok = AsBcd(a, x) && AsBcd(b, y);
      if (ok) {
        switch (code) {
          case ecAdd:
            ok = BcdAdd(x, y, r);
            break;
          case ecSubtract:
            ok = BcdSubtract(x, y, r);
            break;
          case ecMultiply:
            ok = BcdMultiply(x, y, r);
            break;
          case ecDivide:
            ok = BcdDivide(x, y, r);
            break;
          default:
            ok = false;
            break;
        }
      }
      if (!ok) return TSqlValue::MakeNull(type);
      return TSqlValue::MakeBcd(r, type.Scale);
    }
    default: {
      // Operands lose their fraction before the calculation, not after it: 2.9 + 1 with an INTEGER
      // result is 3.
      std::int64_t x = NumericAsInteger(a), y = NumericAsInteger(b), r = 0;
      bool overflow = false;
      switch (code) {
        case ecAdd:
          overflow = __builtin_add_overflow(x, y, &r);
          break;
        case ecSubtract:
          overflow = __builtin_sub_overflow(x, y, &r);
          break;
        case ecMultiply:
          overflow = __builtin_mul_overflow(x, y, &r);
          break;
        case ecMod:
          if (y == 0) return TSqlValue::MakeNull(type);
          // The smallest 64-bit integer MOD -1 is undefined in C++, since its quotient overflows,
          // and any remainder by -1 is 0. Otherwise the sign follows the dividend: -7 MOD 3 is -1.
          r = y == -1 ? 0 : x % y;
          break;
        case ecDivide:
          // Integer division yields FLOAT; the type check never asks for it.
          if (y == 0) return TSqlValue::MakeNull(type);
          r = y == -1 ? -x : x / y;
          break;
        default:
          return TSqlValue::MakeNull(type);
      }
      if (overflow) return TSqlValue::MakeNull(type);
      return IntResult(type, r);
    }
  }
}

}  // namespace

bool IsComparisonOperator(std::uint8_t code) {
  // Relies on the comparison codes forming one unbroken run from ecEqual to ecLessEqual.
  return code >= ecEqual && code <= ecLessEqual;
}

double NumericAsDouble(const TSqlValue& v) {
  switch (v.Type.DataType) {
    case dtFloat:
    case dtTimeStamp:
      return v.Real;
    case dtBCD:
      return BcdToDouble(v.Int);
    default:
      return static_cast<double>(v.Int);
  }
}

std::int64_t NumericAsInteger(const TSqlValue& v) {
  switch (v.Type.DataType) {
    case dtFloat:
    case dtTimeStamp: {
      double t = std::trunc(v.Real);
      // Casting a double outside the 64-bit range is undefined, so such values give 0. The
      // condition is written as a negated range test so that NaN, which fails every comparison, is
      // caught too.
      if (!(t > -9223372036854775808.0 && t < 9223372036854775808.0)) return 0;
      return static_cast<std::int64_t>(t);
    }
    case dtBCD:
      return BcdToInteger(v.Int);
    default:
      return v.Int;
  }
}

int CompareNonNull(const TSqlValue& a, const TSqlValue& b, const TStringCompare& how) {
  const std::uint8_t x = a.Type.DataType, y = b.Type.DataType;
  // The tests run from the most particular family to plain integers, and one operand of a family
  // is enough to choose it; reordering them would change how mixed pairs compare.
  if (IsTextValue(a) || IsTextValue(b))
    return SqlCompareText(how.Locale, a.Bytes, b.Bytes, how.CaseInsensitive, how.PrefixLength);
  if (IsBytesType(x) || IsBytesType(y) || x == dtBlob || y == dtBlob) {
    std::size_t n = std::min(a.Bytes.size(), b.Bytes.size());
    // The common prefix decides first, by unsigned bytes; on a tie the shorter value is smaller,
    // so 01 02 sorts before 01 02 00.
    int c = n ? std::memcmp(a.Bytes.data(), b.Bytes.data(), n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return Three(a.Bytes.size(), b.Bytes.size());
  }
  if (IsDateLike(x) || IsDateLike(y)) {
    // Two DATEs or two TIMEs compare exactly as integers; other pairs need the common millisecond
    // scale.
    if (x == y && x != dtTimeStamp) return Three(a.Int, b.Int);
    return Three(DateLikeMs(a), DateLikeMs(b));
  }
  if (x == dtBoolean || y == dtBoolean) return Three(a.IsTrue(), b.IsTrue());
  if (x == dtFloat || y == dtFloat) return Three(NumericAsDouble(a), NumericAsDouble(b));
  if (x == dtBCD || y == dtBCD) {
    // Scaling a large integer to BCD units can exceed 64 bits, so both sides are widened before
    // the multiplication.
    int128 p = x == dtBCD ? int128(a.Int) : int128(a.Int) * kBcdUnitsPerOne;
    int128 q = y == dtBCD ? int128(b.Int) : int128(b.Int) * kBcdUnitsPerOne;
    return Three(p, q);
  }
  return Three(a.Int, b.Int);
}

bool CompareValues(std::uint8_t code, const TSqlValue& a, const TSqlValue& b,
                   const TStringCompare& how) {
  int c = 0;
  // Equality does not merge NULL with the empty text as the ordering below does: for that pair =
  // is FALSE, while <= and >= are both TRUE.
  if (code == ecEqual || code == ecNotEqual) {
    bool equal;
    if (a.Null || b.Null)
      equal = a.Null && b.Null;
    else
      equal = CompareNonNull(a, b, how) == 0;
    return code == ecEqual ? equal : !equal;
  }
  if (IsTextValue(a) || IsTextValue(b)) {
    // A NULL text is the empty text (its Bytes are empty).
    c = SqlCompareText(how.Locale, a.Null ? std::string_view() : a.Bytes,
                       b.Null ? std::string_view() : b.Bytes, how.CaseInsensitive,
                       how.PrefixLength);
  } else if (a.Null != b.Null) {
    return false;
  } else if (a.Null) {
    c = 0;
  } else {
    c = CompareNonNull(a, b, how);
  }
  switch (code) {
    case ecGreater:
      return c > 0;
    case ecLess:
      return c < 0;
    case ecGreaterEqual:
      return c >= 0;
    case ecLessEqual:
      return c <= 0;
    default:
      return false;
  }
}

TSqlValue Arithmetic(std::uint8_t code, const TSqlValue& a, const TSqlValue& b,
                     const TSqlType& resultType) {
  const std::uint8_t x = a.Type.DataType, y = b.Type.DataType;
  // Must precede the date and number branches, which would read text operands as numbers. An
  // untyped operand beside a text counts as text.
  if (code == ecAdd && (IsStringLike(resultType) || (IsTextValue(a) && IsTextValue(b)) ||
                        (IsTextValue(a) && y == dtUntyped) || (x == dtUntyped && IsTextValue(b))))
    return Concatenate(a, b, resultType);
  if (code == ecAdd || code == ecSubtract) {
    if (IsDateLike(x) || IsDateLike(y)) {
      if (a.Null || b.Null) return TSqlValue::MakeNull(resultType);
      if (code == ecAdd) {
        // The number may stand on either side, and its fraction is dropped: DATE + 1.9 moves one
        // day.
        if (IsDateLike(x)) return ShiftDateLike(a, NumericAsInteger(b));
        return ShiftDateLike(b, NumericAsInteger(a));
      }
      if (IsDateLike(x) && IsDateLike(y)) {
        // The difference picks its own type here: days for two DATEs, milliseconds for two TIMEs,
        // both INTEGER, and milliseconds as FLOAT for mixed pairs or TIMESTAMPs.
        if (x == dtDate && y == dtDate) return IntResult(MakeType(dtInteger), a.Int - b.Int);
        if (x == dtTime && y == dtTime) return IntResult(MakeType(dtInteger), a.Int - b.Int);
        return RealResult(MakeType(dtFloat), DateLikeMs(a) - DateLikeMs(b));
      }
      if (IsDateLike(x)) {
        std::int64_t n = NumericAsInteger(b);
        // This one value has no positive counterpart in 64 bits, so -n below would overflow.
        if (n == std::numeric_limits<std::int64_t>::min()) return TSqlValue::MakeNull(a.Type);
        return ShiftDateLike(a, -n);
      }
      return TSqlValue::MakeNull(resultType);
    }
  }
  return NumericOp(code, a, b, resultType);
}

TSqlValue Negate(const TSqlValue& a) {
  TSqlValue r = a;
  if (a.Null) return r;
  switch (a.Type.DataType) {
    case dtFloat:
    case dtTimeStamp:
      r.Real = -a.Real;
      return r;
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
    case dtBCD:
    case dtDate:
    case dtTime:
      if (a.Int == std::numeric_limits<std::int64_t>::min()) return TSqlValue::MakeNull(a.Type);
      r.Int = -a.Int;
      // The negated value may leave the range of its own type although it fits 64 bits, as with
      // the smallest SMALLINT.
      if (!FitsIntegerType(a.Type.DataType, r.Int)) return TSqlValue::MakeNull(a.Type);
      return r;
    default:
      return r;
  }
}

}  // namespace cairn
