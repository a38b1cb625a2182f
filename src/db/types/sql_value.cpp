/*
 * Builds typed SQL values, sorts type codes into groups, and moves values to and from the fixed
 * byte layout of a record. The Make functions take their type description from MakeType, which
 * settles size and scale, and then fill the one payload field that the type uses. ValueToBytes and
 * ValueFromBytes switch over the same type codes and must stay in step, because the bytes written
 * by one are read by the other. Numbers are stored in the byte order of the machine.
 */
#include "db/types/sql_value.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "db/types/bcd.h"

namespace cairn {
namespace {

// Copies with memcpy because a record field need not be aligned for T. A buffer too small for T is
// left as it was, which in ValueToBytes means zeros.
template <typename T>
void Put(std::uint8_t* out, std::size_t size, T v) {
  if (size >= sizeof(T)) std::memcpy(out, &v, sizeof(T));
}

// The counterpart of Put: when fewer bytes are given than T needs, the result is zero, not an
// error.
template <typename T>
T Get(const std::uint8_t* data, std::size_t size) {
  T v{};
  if (size >= sizeof(T)) std::memcpy(&v, data, sizeof(T));
  return v;
}

}  // namespace

std::int32_t NaturalSize(std::uint8_t dataType) {
  switch (dataType) {
    case dtDate:
    case dtInteger:
    case dtTime:
      return 4;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
      return 2;
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
      return 8;
    case dtBCD:
      return kBcdRecordSize;
    default:
      // Callers read 0 as no fixed size: MakeType then keeps the declared size, and raw byte
      // conversions to such a type are refused.
      return 0;
  }
}

TSqlType MakeType(std::uint8_t dataType, std::uint8_t subType, std::int32_t size,
                  std::uint8_t scale) {
  TSqlType t;
  t.DataType = dataType;
  t.SubType = subType;
  std::int32_t natural = NaturalSize(dataType);
  // A size passed for a fixed-size type is ignored, so an Integer has size 4 whatever the caller
  // asks for. Likewise the scale survives only for BCD.
  t.Size = natural != 0 ? natural : size;
  t.Scale = dataType == dtBCD ? scale : 0;
  return t;
}

bool IsMemoSubType(std::uint8_t subType) {
  // Subtypes 24 and 33 have no name in TExpSubType but count as text here, which makes
  // IsStringLike accept their BLOBs.
  return subType == stMemo || subType == 24 || subType == 33;
}

bool IsStringLike(const TSqlType& t) {
  return t.DataType == dtString || (t.DataType == dtBlob && IsMemoSubType(t.SubType));
}

bool IsIntegerType(std::uint8_t d) {
  return d == dtSmallInt || d == dtInteger || d == dtWord || d == dtLargeInt;
}

bool IsNumericType(std::uint8_t d) {
  return IsIntegerType(d) || d == dtFloat || d == dtBCD;
}

bool IsDateLike(std::uint8_t d) {
  return d == dtDate || d == dtTime || d == dtTimeStamp;
}

bool IsBytesType(std::uint8_t d) {
  return d == dtBytes || d == dtVarBytes;
}

bool FitsIntegerType(std::uint8_t dataType, std::int64_t v) {
  switch (dataType) {
    case dtSmallInt:
      return v >= std::numeric_limits<std::int16_t>::min() &&
             v <= std::numeric_limits<std::int16_t>::max();
    case dtWord:
      return v >= 0 && v <= std::numeric_limits<std::uint16_t>::max();
    case dtInteger:
      return v >= std::numeric_limits<std::int32_t>::min() &&
             v <= std::numeric_limits<std::int32_t>::max();
    default:
      // A LargeInt needs no test, as v already has its range.
      return true;
  }
}

TSqlValue TSqlValue::MakeNull(const TSqlType& type) {
  TSqlValue v;
  v.Type = type;
  return v;
}

TSqlValue TSqlValue::MakeString(std::string_view text, std::uint8_t subType) {
  TSqlValue v;
  // The size includes the terminating zero, so a text of 3 characters gets size 4. A GUID has its
  // fixed size set afterwards, because MakeType keeps the size it is given for strings.
  v.Type = MakeType(dtString, subType, static_cast<std::int32_t>(text.size()) + 1);
  if (subType == stGuid) v.Type.Size = kGuidSize;
  v.Null = text.empty();
  v.Bytes.assign(text);
  return v;
}

TSqlValue TSqlValue::MakeMemo(std::string_view text) {
  TSqlValue v;
  v.Type = MakeType(dtBlob, stMemo, 0);
  v.Null = text.empty();
  v.Bytes.assign(text);
  return v;
}

namespace {
// Shared by the types whose payload is Int. The value is not checked against the range of the
// type; callers that need that use FitsIntegerType.
TSqlValue IntValue(std::uint8_t type, std::int64_t value) {
  TSqlValue v;
  v.Type = MakeType(type);
  v.Null = false;
  v.Int = value;
  return v;
}
}  // namespace

TSqlValue TSqlValue::MakeBoolean(bool value) {
  return IntValue(dtBoolean, value ? 1 : 0);
}
TSqlValue TSqlValue::MakeSmallInt(std::int16_t value) {
  return IntValue(dtSmallInt, value);
}
TSqlValue TSqlValue::MakeInteger(std::int32_t value) {
  return IntValue(dtInteger, value);
}
TSqlValue TSqlValue::MakeWord(std::uint16_t value) {
  return IntValue(dtWord, value);
}
TSqlValue TSqlValue::MakeLargeInt(std::int64_t value) {
  return IntValue(dtLargeInt, value);
}
TSqlValue TSqlValue::MakeDate(std::int32_t day) {
  return IntValue(dtDate, day);
}
TSqlValue TSqlValue::MakeTime(std::int32_t ms) {
  return IntValue(dtTime, ms);
}

TSqlValue TSqlValue::MakeBcd(std::int64_t units, std::uint8_t scale) {
  TSqlValue v = IntValue(dtBCD, units);
  // IntValue leaves the scale at 0, so it is set here. The units do not depend on it: 12.5 is
  // 125,000 units at scale 1 as well as at scale 4.
  v.Type.Scale = scale;
  return v;
}

TSqlValue TSqlValue::MakeFloat(double value) {
  TSqlValue v;
  v.Type = MakeType(dtFloat);
  v.Null = false;
  v.Real = value;
  return v;
}

TSqlValue TSqlValue::MakeTimeStamp(double value) {
  TSqlValue v = MakeFloat(value);
  // Float and TimeStamp both keep their payload in Real, so only the type has to be replaced.
  v.Type = MakeType(dtTimeStamp);
  return v;
}

TSqlValue TSqlValue::MakeBytes(std::string_view bytes, std::uint8_t dataType) {
  TSqlValue v;
  v.Type = MakeType(dataType, 0, static_cast<std::int32_t>(bytes.size()));
  // Unlike strings and BLOBs, an empty byte value is not NULL.
  v.Null = false;
  v.Bytes.assign(bytes);
  return v;
}

TSqlValue TSqlValue::MakeBlob(std::string_view bytes, std::uint8_t subType) {
  TSqlValue v;
  v.Type = MakeType(dtBlob, subType, 0);
  v.Null = bytes.empty();
  v.Bytes.assign(bytes);
  return v;
}

bool TSqlValue::IsTrue() const {
  if (Null) return false;
  switch (Type.DataType) {
    case dtFloat:
    case dtTimeStamp:
      return Real != 0;
    case dtString:
    case dtBlob:
    case dtBytes:
    case dtVarBytes:
      // Only the length counts, not the content, so the string False is true here. BooleanFromText
      // is what reads the words.
      return !Bytes.empty();
    default:
      return Int != 0;
  }
}

void ValueToBytes(const TSqlValue& v, std::uint8_t* out, std::size_t size) {
  // Zeroing first supplies the terminating zero of strings, the padding of short values and the
  // whole result for NULL.
  std::memset(out, 0, size);
  if (v.Null || size == 0) return;
  switch (v.Type.DataType) {
    case dtString: {
      // The early return for size 0 keeps size - 1 from wrapping round. With size 4, abcdef is
      // stored as abc and a zero byte.
      std::size_t n = std::min(v.Bytes.size(), size - 1);
      std::memcpy(out, v.Bytes.data(), n);
      break;
    }
    case dtBlob:
    case dtBytes:
    case dtVarBytes:
      std::memcpy(out, v.Bytes.data(), std::min(v.Bytes.size(), size));
      break;
    case dtBoolean:
      Put<std::uint16_t>(out, size, v.Int != 0 ? 1 : 0);
      break;
    case dtSmallInt:
      Put<std::int16_t>(out, size, static_cast<std::int16_t>(v.Int));
      break;
    case dtWord:
      Put<std::uint16_t>(out, size, static_cast<std::uint16_t>(v.Int));
      break;
    case dtInteger:
    case dtDate:
    case dtTime:
      Put<std::int32_t>(out, size, static_cast<std::int32_t>(v.Int));
      break;
    case dtLargeInt:
      Put<std::int64_t>(out, size, v.Int);
      break;
    case dtFloat:
    case dtTimeStamp:
      Put<double>(out, size, v.Real);
      break;
    case dtBCD:
      // BcdToRecord is not told the buffer size, so the room for a full record must be checked
      // before the call.
      if (size >= static_cast<std::size_t>(kBcdRecordSize)) BcdToRecord(v.Int, v.Type.Scale, out);
      break;
    default:
      break;
  }
}

TSqlValue ValueFromBytes(const TSqlType& type, const std::uint8_t* data, std::size_t size,
                         bool null) {
  TSqlValue v = TSqlValue::MakeNull(type);
  if (null || type.DataType == dtUntyped) return v;
  // From here on the cases clear or set Null again only where the content calls for it, such as an
  // empty string.
  v.Null = false;
  switch (type.DataType) {
    case dtString: {
      const auto* p = reinterpret_cast<const char*>(data);
      // strnlen stops at size, so a field filled to its last byte without a zero is read in full
      // and not beyond.
      v.Bytes.assign(p, strnlen(p, size));
      v.Null = v.Bytes.empty();
      break;
    }
    case dtBlob:
      v.Bytes.assign(reinterpret_cast<const char*>(data), size);
      v.Null = v.Bytes.empty();
      break;
    case dtBytes:
    case dtVarBytes:
      // Zero bytes are data here, so the full size is kept, padding included.
      v.Bytes.assign(reinterpret_cast<const char*>(data), size);
      break;
    case dtBoolean:
      v.Int = Get<std::uint16_t>(data, size) != 0 ? 1 : 0;
      break;
    case dtSmallInt:
      v.Int = Get<std::int16_t>(data, size);
      break;
    case dtWord:
      v.Int = Get<std::uint16_t>(data, size);
      break;
    case dtInteger:
    case dtDate:
    case dtTime:
      v.Int = Get<std::int32_t>(data, size);
      break;
    case dtLargeInt:
      v.Int = Get<std::int64_t>(data, size);
      break;
    case dtFloat:
    case dtTimeStamp:
      v.Real = Get<double>(data, size);
      break;
    case dtBCD:
      if (size < static_cast<std::size_t>(kBcdRecordSize) || !BcdFromRecord(data, v.Int))
        v = TSqlValue::MakeNull(type);
      break;
    default:
      v.Null = true;
      break;
  }
  return v;
}

}  // namespace cairn
