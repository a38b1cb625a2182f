/*
 * Converts SQL values between data types and parses or prints their text forms. ConvertValue
 * switches on the target type, then picks a path by the source: text goes through a parser, raw
 * bytes are read in the target's record layout, and other values are mapped directly where a
 * mapping exists. The result is built in a local value and handed over only at the end, so a
 * failed conversion yields a null of the target type and, where the caller asked for it, a
 * message. The functions share no state.
 */
#include "db/sql/value_convert.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "db/sql/bcd.h"
#include "db/sql/date_time.h"

namespace cairn {
namespace {

// Strips spaces only; tabs and line breaks stay and make the number and boolean parsers refuse the
// text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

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

// Types without a case here, LargeInt among them, accept the whole 64-bit range.
bool InRange(std::uint8_t type, std::int64_t v) {
  switch (type) {
    case sqltype::SmallInt:
      return v >= -32768 && v <= 32767;
    case sqltype::Word:
      return v >= 0 && v <= 65535;
    case sqltype::Integer:
      return v >= std::numeric_limits<std::int32_t>::min() &&
             v <= std::numeric_limits<std::int32_t>::max();
    default:
      return true;
  }
}

// The number a numeric or boolean value stands for, in three forms.
struct TNumber {
  bool IsReal = false;
  bool IsBcd = false;
  std::int64_t Int = 0;  // integer, or BCD units
  double Real = 0;
};

// Int means different things by flag: with IsBcd set it counts BCD units and needs the BCD helpers
// to become a plain number, otherwise it is the integer itself. Callers must test the flags before
// using it.
TNumber NumberOf(const TSqlValue& v) {
  TNumber n;
  switch (v.Type.DataType) {
    case sqltype::Float:
      n.IsReal = true;
      n.Real = v.Real;
      break;
    case sqltype::BCD:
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
  // Too few bytes fail, while extra bytes are ignored: with a natural size of 4, three bytes are
  // refused and six use the first four. A type whose natural size is 0 cannot be read this way.
  if (need == 0 || in.Bytes.size() < static_cast<std::size_t>(need)) return false;
  out = ValueFromBytes(target, reinterpret_cast<const std::uint8_t*>(in.Bytes.data()),
                       static_cast<std::size_t>(need));
  // Bytes that decode to a null count as a failed conversion, not as a null result.
  return !out.Null;
}

// The reverse of FromRawBytes: the value is written in its own type's record layout, so the length
// follows from the source type and not from the target.
std::string RawBytesOf(const TSqlValue& in) {
  std::int32_t n = NaturalSize(in.Type.DataType);
  std::string raw(static_cast<std::size_t>(n), '\0');
  ValueToBytes(in, reinterpret_cast<std::uint8_t*>(raw.data()), raw.size());
  return raw;
}

// Each source is first brought to 64 bits and only then checked against the target's range, so
// 70000 converts to Integer but is refused for Word. On failure the reason goes to why, or why
// stays empty and ConvertValue supplies a general message.
bool ToInteger(const TSqlValue& in, const TSqlType& target, TSqlValue& out, std::string& why) {
  std::int64_t v = 0;
  const std::uint8_t t = in.Type.DataType;
  if (IsStringLike(in.Type)) {
    if (!IntegerFromText(in.Bytes, v)) {
      why = "'" + in.Bytes + "' is not a valid integer value";
      return false;
    }
  } else if (IsBytesType(t)) {
    // Returns before the range check below, since the bytes are already read in the target's own
    // layout.
    return FromRawBytes(in, target, out);
  } else if (t == sqltype::Boolean || IsIntegerType(t)) {
    v = in.Int;
  } else if (t == sqltype::BCD) {
    v = BcdToInteger(in.Int);
  } else if (t == sqltype::Float) {
    // The fraction is dropped toward zero: 2.9 gives 2 and -2.9 gives -2.
    double d = std::trunc(in.Real);
    // The test must precede the cast, because casting a double that does not fit in 64 bits is
    // undefined. The bounds are uneven on purpose: 2^63 is one past the largest integer, while
    // -2^63 is itself valid. Infinities and NaN are caught by the finiteness check.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
      why = "'" + FloatToText(in.Real) + "' is not a valid integer value";
      return false;
    }
    v = static_cast<std::int64_t>(d);
  } else {
    return false;
  }
  if (!InRange(target.DataType, v)) {
    why = "'" + std::to_string(v) + "' is out of range";
    return false;
  }
  out.Int = v;
  return true;
}

}  // namespace

bool IntegerFromText(std::string_view text, std::int64_t& value) {
  std::string_view s = Trim(text);
  // from_chars accepts a leading minus but not a plus, so the plus is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be used up: "12abc" parses as 12 but stops early and is refused. The
  // output may already hold 12 then, so callers must rely on the returned flag.
  return ec == std::errc() && p == s.data() + s.size();
}

bool FloatFromText(std::string_view text, double& value) {
  std::string_view s = Trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars also reads words such as "inf" and "nan"; the finiteness test keeps them out of
  // Float values.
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

// Without a precision, to_chars writes the shortest text that reads back as the same double, so
// 0.1 prints as "0.1". It also ignores the C locale, so the decimal separator is a point.
std::string FloatToText(double value) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return {};
  return std::string(buf, p);
}

// A null and an empty string both come back as empty text; callers that must tell them apart have
// to look at Null first.
std::string ValueToText(const TSqlValue& v) {
  if (v.Null) return {};
  switch (v.Type.DataType) {
    case sqltype::String:
    case sqltype::Blob:
    case sqltype::Bytes:
    case sqltype::VarBytes:
      return v.Bytes;
    case sqltype::Date:
      return DateToText(static_cast<std::int32_t>(v.Int));
    case sqltype::Time:
      return TimeToText(static_cast<std::int32_t>(v.Int));
    case sqltype::TimeStamp:
      return TimeStampToText(v.Real);
    case sqltype::Boolean:
      return v.Int != 0 ? "True" : "False";
    case sqltype::Float:
      return FloatToText(v.Real);
    case sqltype::BCD:
      return BcdToText(v.Int, v.Type.Scale);
    case sqltype::SmallInt:
    case sqltype::Integer:
    case sqltype::Word:
    case sqltype::LargeInt:
      return std::to_string(v.Int);
    default:
      return {};
  }
}

// Returns false when no conversion exists or the value does not fit; a null input succeeds and
// gives a null of the target type. The caller may pass the same object as in and out, because out
// is written only after the last use of in.
bool ConvertValue(const TSqlValue& in, const TSqlType& target, TSqlValue& out,
                  std::string* message) {
  TSqlType type = MakeType(target.DataType, target.SubType, target.Size, target.Scale);
  std::string why;
  TSqlValue result = TSqlValue::MakeNull(type);
  if (in.Null) {
    out = result;
    return true;
  }
  result.Null = false;
  const std::uint8_t from = in.Type.DataType;
  const bool fromText = IsStringLike(in.Type);
  bool ok = true;
  switch (type.DataType) {
    case sqltype::String: {
      std::string text = ValueToText(in);
      // Size counts one byte more than the text may hold, so a String of Size 11 keeps at most 10
      // bytes. Longer text is cut silently, not refused; a Size of 0 sets no limit.
      if (type.Size > 0 && text.size() > static_cast<std::size_t>(type.Size - 1))
        text.resize(static_cast<std::size_t>(type.Size - 1));
      // A string ends at its first zero byte.
      text.resize(strnlen(text.c_str(), text.size()));
      result.Bytes = std::move(text);
      // An empty string is stored as null, including text that starts with a zero byte.
      result.Null = result.Bytes.empty();
      break;
    }
    case sqltype::Blob:
    case sqltype::Bytes:
    case sqltype::VarBytes: {
      if (fromText || from == sqltype::Blob || IsBytesType(from))
        result.Bytes = in.Bytes;
      else
        result.Bytes = RawBytesOf(in);
      // Memo blobs hold readable text, so this replaces the raw bytes chosen above: the integer 5
      // becomes "5" here, but its record layout in a blob of another subtype.
      if (type.DataType == sqltype::Blob && IsMemoSubType(type.SubType))
        result.Bytes = ValueToText(in);
      // With Size 4, two bytes become four in a Bytes column, padded with zeros, and stay two in a
      // VarBytes column. Six bytes are cut to four in both.
      if (type.DataType != sqltype::Blob && type.Size > 0) {
        // Bytes are fixed-size; VarBytes holds at most its size.
        if (type.DataType == sqltype::Bytes)
          result.Bytes.resize(static_cast<std::size_t>(type.Size), '\0');
        else if (result.Bytes.size() > static_cast<std::size_t>(type.Size))
          result.Bytes.resize(static_cast<std::size_t>(type.Size));
      }
      if (type.DataType == sqltype::Blob) result.Null = result.Bytes.empty();
      break;
    }
    case sqltype::Date:
      if (fromText) {
        auto d = DateFromText(in.Bytes);
        if (!(ok = d.has_value())) why = "'" + in.Bytes + "' is not a valid date";
        result.Int = d.value_or(0);
      } else if (from == sqltype::Date) {
        result.Int = in.Int;
      } else if (from == sqltype::TimeStamp) {
        result.Int = TimeStampDay(in.Real);
      } else if (IsBytesType(from)) {
        ok = FromRawBytes(in, type, result);
      } else {
        ok = false;
      }
      break;
    case sqltype::Time:
      if (fromText) {
        auto t = TimeFromText(in.Bytes);
        if (!(ok = t.has_value())) why = "'" + in.Bytes + "' is not a valid time";
        result.Int = t.value_or(0);
      } else if (from == sqltype::Time) {
        result.Int = in.Int;
      } else if (from == sqltype::TimeStamp) {
        result.Int = TimeStampTime(in.Real);
      } else if (IsBytesType(from)) {
        ok = FromRawBytes(in, type, result);
      } else {
        ok = false;
      }
      break;
    case sqltype::TimeStamp:
      if (fromText) {
        auto t = TimeStampFromText(in.Bytes);
        if (!(ok = t.has_value())) why = "'" + in.Bytes + "' is not a valid date and time";
        result.Real = t.value_or(0);
      } else if (from == sqltype::TimeStamp) {
        result.Real = in.Real;
      } else if (from == sqltype::Date) {
        // A date alone becomes midnight of that day; a time alone, below, is placed on day 0.
        result.Real = MakeTimeStampValue(static_cast<std::int32_t>(in.Int), 0);
      } else if (from == sqltype::Time) {
        result.Real = MakeTimeStampValue(0, static_cast<std::int32_t>(in.Int));
      } else if (IsBytesType(from)) {
        ok = FromRawBytes(in, type, result);
      } else {
        ok = false;
      }
      break;
    case sqltype::Boolean:
      if (fromText) {
        bool b = false;
        if (!(ok = BooleanFromText(in.Bytes, b))) why = "'" + in.Bytes + "' is not a valid boolean";
        result.Int = b ? 1 : 0;
      } else if (IsBytesType(from)) {
        ok = FromRawBytes(in, type, result);
      } else if (from == sqltype::Boolean || IsIntegerType(from) || from == sqltype::BCD) {
        // A BCD is tested by its units without rounding, so a fraction such as 0.5 counts as true,
        // as it does for Float below.
        result.Int = in.Int != 0 ? 1 : 0;
      } else if (from == sqltype::Float) {
        result.Int = in.Real != 0 ? 1 : 0;
      } else {
        ok = false;
      }
      break;
    case sqltype::SmallInt:
    case sqltype::Integer:
    case sqltype::Word:
    case sqltype::LargeInt:
      ok = ToInteger(in, type, result, why);
      break;
    case sqltype::Float:
      if (fromText) {
        if (!(ok = FloatFromText(in.Bytes, result.Real)))
          why = "'" + in.Bytes + "' is not a valid floating point value";
      } else if (IsBytesType(from)) {
        ok = FromRawBytes(in, type, result);
      } else if (IsNumericType(from) || from == sqltype::Boolean) {
        TNumber n = NumberOf(in);
        result.Real = n.IsReal ? n.Real : n.IsBcd ? BcdToDouble(n.Int) : static_cast<double>(n.Int);
      } else {
        ok = false;
      }
      break;
    case sqltype::BCD:
      if (fromText) {
        if (!(ok = BcdFromText(in.Bytes, result.Int)))
          why = "'" + in.Bytes + "' is not a valid BCD value";
      } else if (IsBytesType(from)) {
        ok = FromRawBytes(in, type, result);
      } else if (IsNumericType(from) || from == sqltype::Boolean) {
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
      // Every source passes through this rounding to the target's scale, raw bytes and BCD values
      // of another scale included. It can itself fail, and then the general message is used.
      if (ok) ok = BcdRound(result.Int, type.Scale, result.Int);
      break;
    default:
      ok = false;
      break;
  }
  if (!ok) {
    // Must come before out is overwritten, since the general message still reads in.
    if (message) *message = why.empty() ? "Invalid conversion of '" + ValueToText(in) + "'" : why;
    out = TSqlValue::MakeNull(type);
    return false;
  }
  out = std::move(result);
  return true;
}

}  // namespace cairn
