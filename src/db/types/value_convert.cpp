/*
 * Converts typed SQL values from one type to another and to and from text. ConvertValue drives the
 * work: it switches on the target type, then picks a way by the source type, using the text
 * readers here, those for dates and BCD, or the raw record bytes. The result is built aside and
 * handed over at the end, and a refused conversion yields false, a NULL of the target type and an
 * optional message. Helpers may leave the reason empty, in which case ConvertValue supplies a
 * general one.
 */
#include "db/types/value_convert.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "db/types/bcd.h"
#include "db/types/date_time.h"

namespace cairn {
namespace {

// Strips blanks only. The Trim in date_time.cpp also drops tabs and other control characters, so a
// tab before a number is an error while one before a date is not.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Folds the letters a to z only, which is enough for the fixed words it is compared with and does
// not depend on a locale.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The number a numeric or boolean value stands for, in three forms.
struct TNumber {
  // At most one of the two flags is set. With neither set, Int is a plain integer; with IsBcd it
  // counts ten-thousandths, so 12.5 is 125,000.
  bool IsReal = false;
  bool IsBcd = false;
  std::int64_t Int = 0;  // integer, or BCD units
  double Real = 0;
};

TNumber NumberOf(const TSqlValue& v) {
  TNumber n;
  switch (v.Type.DataType) {
    case dtFloat:
      n.IsReal = true;
      n.Real = v.Real;
      break;
    case dtBCD:
      n.IsBcd = true;
      n.Int = v.Int;
      break;
    default:
      n.Int = v.Int;
      break;
  }
  return n;
}

// Binary value bytes reinterpreted as the target type's record layout.
bool FromRawBytes(const TSqlValue& in, const TSqlType& target, TSqlValue& out) {
  std::int32_t need = NaturalSize(target.DataType);
  // Types without a fixed size cannot be read this way. Too few bytes are refused, since
  // ValueFromBytes would read them as zero; surplus bytes at the end are ignored.
  if (need == 0 || in.Bytes.size() < static_cast<std::size_t>(need)) return false;
  out = ValueFromBytes(target, reinterpret_cast<const std::uint8_t*>(in.Bytes.data()),
                       static_cast<std::size_t>(need));
  // A NULL here means that the bytes were no valid value, for instance a malformed BCD record, and
  // counts as failure.
  return !out.Null;
}

std::string RawBytesOf(const TSqlValue& in) {
  std::int32_t n = NaturalSize(in.Type.DataType);
  std::string raw(static_cast<std::size_t>(n), '\0');
  ValueToBytes(in, reinterpret_cast<std::uint8_t*>(raw.data()), raw.size());
  return raw;
}

// Sets only out.Int in most branches, so the caller must have prepared the type and cleared Null.
// The bytes branch replaces out as a whole. A false result with why left empty asks the caller for
// its general message.
bool ToInteger(const TSqlValue& in, const TSqlType& target, TSqlValue& out, std::string& why) {
  std::int64_t v = 0;
  const std::uint8_t t = in.Type.DataType;
  if (IsStringLike(in.Type)) {
    if (!IntegerFromText(in.Bytes, v)) {
      why = "'" + in.Bytes + "' is not a valid integer value";
      return false;
    }
  } else if (IsBytesType(t)) {
    return FromRawBytes(in, target, out);
  } else if (t == dtBoolean || IsIntegerType(t)) {
    v = in.Int;
  } else if (t == dtBCD) {
    v = BcdToInteger(in.Int);
  } else if (t == dtFloat) {
    // The fraction is dropped towards zero: 2.9 gives 2 and -2.9 gives -2.
    double d = std::trunc(in.Real);
    // The bounds are -2^63 and 2^63. The largest int64 has no exact double and would round up to
    // 2^63, hence >= above but < below, where -2^63 itself is still valid. Casting anything
    // outside, or NaN, would be undefined.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
      why = "'" + FloatToText(in.Real) + "' is not a valid integer value";
      return false;
    }
    v = static_cast<std::int64_t>(d);
  } else {
    return false;
  }
  // The value is now a valid int64 but may not fit the target: 40000 passes for Word and fails for
  // SmallInt.
  if (!FitsIntegerType(target.DataType, v)) {
    why = "'" + std::to_string(v) + "' is out of range";
    return false;
  }
  out.Int = v;
  return true;
}

}  // namespace

bool IntegerFromText(std::string_view text, std::int64_t& value) {
  std::string_view s = Trim(text);
  // from_chars takes a minus sign but no plus sign, so the plus is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be used up, so 12.5 and 12x fail. In such cases value already holds 12,
  // and callers must not use it after a false result.
  return ec == std::errc() && p == s.data() + s.size();
}

bool FloatFromText(std::string_view text, double& value) {
  std::string_view s = Trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars also reads words such as inf and nan; the finite test turns them away.
  return ec == std::errc() && p == s.data() + s.size() && std::isfinite(value);
}

bool BooleanFromText(std::string_view text, bool& value) {
  std::string_view s = Trim(text);
  if (EqualNoCase(s, "TRUE")) {
    value = true;
    return true;
  }
  if (EqualNoCase(s, "FALSE")) {
    value = false;
    return true;
  }
  return false;
}

std::string FloatToText(double value) {
  char buf[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double, so
  // 0.1 stays 0.1, whatever the regional settings.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return {};
  return std::string(buf, p);
}

std::string ValueToText(const TSqlValue& v) {
  // NULL and an empty text look the same in the result, so callers that must tell them apart have
  // to test Null themselves.
  if (v.Null) return {};
  switch (v.Type.DataType) {
    case dtString:
    case dtBlob:
    case dtBytes:
    case dtVarBytes:
      return v.Bytes;
    case dtDate:
      return DateToText(static_cast<std::int32_t>(v.Int));
    case dtTime:
      return TimeToText(static_cast<std::int32_t>(v.Int));
    case dtTimeStamp:
      return TimeStampToText(v.Real);
    case dtBoolean:
      return v.Int != 0 ? "True" : "False";
    case dtFloat:
      return FloatToText(v.Real);
    case dtBCD:
      return BcdToText(v.Int, v.Type.Scale);
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
      return std::to_string(v.Int);
    default:
      return {};
  }
}

// The value in out may be the same object as in: everything needed from in, the error text
// included, is read before out is written.
bool ConvertValue(const TSqlValue& in, const TSqlType& target, TSqlValue& out,
                  std::string* message) {
  TSqlType type = MakeType(target.DataType, target.SubType, target.Size, target.Scale);
  std::string why;
  TSqlValue result = TSqlValue::MakeNull(type);
  // NULL converts to every target type, even to one that the switch below would refuse.
  if (in.Null) {
    out = result;
    return true;
  }
  result.Null = false;
  const std::uint8_t from = in.Type.DataType;
  const bool fromText = IsStringLike(in.Type);
  bool ok = true;
  switch (type.DataType) {
    case dtString: {
      std::string text = ValueToText(in);
      // One place is kept for the terminating zero, so size 5 turns hello into hell. Too long a
      // text is cut without an error, and size 0 sets no limit.
      if (type.Size > 0 && text.size() > static_cast<std::size_t>(type.Size - 1))
        text.resize(static_cast<std::size_t>(type.Size - 1));
      // A string ends at its first zero byte.
      text.resize(strnlen(text.c_str(), text.size()));
      result.Bytes = std::move(text);
      result.Null = result.Bytes.empty();
      break;
    }
    case dtBlob:
    case dtBytes:
    case dtVarBytes: {
      if (fromText || from == dtBlob || IsBytesType(from))
        result.Bytes = in.Bytes;
      else
        result.Bytes = RawBytesOf(in);
      // A memo takes the readable form instead of the record bytes: Integer 5 becomes the text 5,
      // while a binary BLOB gets its four bytes.
      if (type.DataType == dtBlob && IsMemoSubType(type.SubType)) result.Bytes = ValueToText(in);
      if (type.DataType != dtBlob && type.Size > 0) {
        // Bytes are fixed-size; VarBytes holds at most its size.
        if (type.DataType == dtBytes)
          result.Bytes.resize(static_cast<std::size_t>(type.Size), '\0');
        else if (result.Bytes.size() > static_cast<std::size_t>(type.Size))
          result.Bytes.resize(static_cast<std::size_t>(type.Size));
      }
      // Done after the content is final, since an empty BLOB is NULL. Bytes and VarBytes stay
      // non-NULL even when empty.
      if (type.DataType == dtBlob) result.Null = result.Bytes.empty();
      break;
    }
    case dtDate:
      if (fromText) {
        auto d = DateFromText(in.Bytes);
        if (!(ok = d.has_value())) why = "'" + in.Bytes + "' is not a valid date";
        result.Int = d.value_or(0);
      } else if (from == dtDate) {
        result.Int = in.Int;
      } else if (from == dtTimeStamp) {
        result.Int = TimeStampDay(in.Real);
        // Rejects the days that TimeStampDay holds at its limits, and also day 0, which a
        // timestamp made from a time alone carries.
        ok = result.Int >= kFirstDayNumber && result.Int <= kLastDayNumber;
      } else if (IsBytesType(from)) {
        ok = FromRawBytes(in, type, result);
      } else {
        ok = false;
      }
      break;
    case dtTime:
      if (fromText) {
        auto t = TimeFromText(in.Bytes);
        if (!(ok = t.has_value())) why = "'" + in.Bytes + "' is not a valid time";
        result.Int = t.value_or(0);
      } else if (from == dtTime) {
        result.Int = in.Int;
      } else if (from == dtTimeStamp) {
        // The day is dropped, and any timestamp has a time, so this cannot fail.
        result.Int = TimeStampTime(in.Real);
      } else if (IsBytesType(from)) {
        ok = FromRawBytes(in, type, result);
      } else {
        ok = false;
      }
      break;
    case dtTimeStamp:
      if (fromText) {
        auto t = TimeStampFromText(in.Bytes);
        if (!(ok = t.has_value())) why = "'" + in.Bytes + "' is not a valid date and time";
        result.Real = t.value_or(0);
      } else if (from == dtTimeStamp) {
        result.Real = in.Real;
      } else if (from == dtDate) {
        result.Real = MakeTimeStampValue(static_cast<std::int32_t>(in.Int), 0);
      } else if (from == dtTime) {
        // A time without a date is placed on day 0, as TimeStampFromText does.
        result.Real = MakeTimeStampValue(0, static_cast<std::int32_t>(in.Int));
      } else if (IsBytesType(from)) {
        ok = FromRawBytes(in, type, result);
      } else {
        ok = false;
      }
      break;
    case dtBoolean:
      if (fromText) {
        bool b = false;
        if (!(ok = BooleanFromText(in.Bytes, b))) why = "'" + in.Bytes + "' is not a valid boolean";
        result.Int = b ? 1 : 0;
      } else if (IsBytesType(from)) {
        ok = FromRawBytes(in, type, result);
      } else if (from == dtBoolean || IsIntegerType(from) || from == dtBCD) {
        // For BCD this tests the units, so even 0.0001, which is 1 unit, is true.
        result.Int = in.Int != 0 ? 1 : 0;
      } else if (from == dtFloat) {
        result.Int = in.Real != 0 ? 1 : 0;
      } else {
        ok = false;
      }
      break;
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
      ok = ToInteger(in, type, result, why);
      break;
    case dtFloat:
      if (fromText) {
        if (!(ok = FloatFromText(in.Bytes, result.Real)))
          why = "'" + in.Bytes + "' is not a valid floating point value";
      } else if (IsBytesType(from)) {
        ok = FromRawBytes(in, type, result);
      } else if (IsNumericType(from) || from == dtBoolean) {
        TNumber n = NumberOf(in);
        // BCD units must be scaled back by BcdToDouble; a plain cast would make 12.5 into 125,000.
        result.Real = n.IsReal ? n.Real : n.IsBcd ? BcdToDouble(n.Int) : static_cast<double>(n.Int);
      } else {
        ok = false;
      }
      break;
    case dtBCD:
      if (fromText) {
        if (!(ok = BcdFromText(in.Bytes, result.Int)))
          why = "'" + in.Bytes + "' is not a valid BCD value";
      } else if (IsBytesType(from)) {
        ok = FromRawBytes(in, type, result);
      } else if (IsNumericType(from) || from == dtBoolean) {
        TNumber n = NumberOf(in);
        if (n.IsReal)
          ok = BcdFromDouble(n.Real, result.Int);
        else if (n.IsBcd)
          result.Int = n.Int;
        else
          ok = BcdFromInteger(n.Int, result.Int);
      } else {
        ok = false;
      }
      // The value is brought to the target scale whatever its source, so a BCD input with more
      // decimals is adjusted too. After a failure result.Int means nothing and is left alone.
      if (ok) ok = BcdRound(result.Int, type.Scale, result.Int);
      break;
    default:
      ok = false;
      break;
  }
  if (!ok) {
    if (message) *message = why.empty() ? "Invalid conversion of '" + ValueToText(in) + "'" : why;
    // The caller gets a NULL of the target type, not the partly filled result.
    out = TSqlValue::MakeNull(type);
    return false;
  }
  out = std::move(result);
  return true;
}

}  // namespace cairn
