/*
 * Builds typed SQL values and converts them to and from the bytes of a record field. The type tag
 * decides where a value's payload lives: whole numbers, booleans, dates, times and BCD units in
 * Int, floats and timestamps in Real, strings, blobs and byte arrays in Bytes. The factories set
 * tag, null flag and payload together, and the two conversions at the end switch over the same
 * tags in opposite directions. A new type therefore needs a case in both, and one in NaturalSize
 * when its width is fixed.
 */
#include "db/sql/sql_value.h"

#include <algorithm>
#include <cstring>

#include "db/sql/bcd.h"

namespace cairn {
namespace {

template <typename T>
void Put(std::uint8_t* out, std::size_t size, T v) {
  // Copying with memcpy keeps this valid when the field is not aligned for T. A field too short
  // for T is left untouched, so it keeps the zeros ValueToBytes wrote first.
  if (size >= sizeof(T)) std::memcpy(out, &v, sizeof(T));
}

template <typename T>
T Get(const std::uint8_t* data, std::size_t size) {
  T v{};
  // A field too short for T reads as zero instead of running past its end.
  if (size >= sizeof(T)) std::memcpy(&v, data, sizeof(T));
  return v;
}

}  // namespace

// Zero means the type has no fixed width; MakeType then keeps the size its caller passed.
std::int32_t NaturalSize(std::uint8_t dataType) {
  switch (dataType) {
    case sqltype::Date:
    case sqltype::Integer:
    case sqltype::Time:
      return 4;
    case sqltype::Boolean:
    case sqltype::SmallInt:
    case sqltype::Word:
      return 2;
    case sqltype::Float:
    case sqltype::TimeStamp:
    case sqltype::LargeInt:
      return 8;
    case sqltype::BCD:
      return kBcdRecordSize;
    default:
      return 0;
  }
}

TSqlType MakeType(std::uint8_t dataType, std::uint8_t subType, std::int32_t size,
                  std::uint8_t scale) {
  TSqlType t;
  t.DataType = dataType;
  t.SubType = subType;
  std::int32_t natural = NaturalSize(dataType);
  // A fixed width overrides the caller's size: an Integer asked for with size 10 still gets 4. The
  // scale survives for BCD alone.
  t.Size = natural != 0 ? natural : size;
  t.Scale = dataType == sqltype::BCD ? scale : 0;
  return t;
}

bool IsMemoSubType(std::uint8_t subType) {
  return subType == sqlsubtype::Memo || subType == 24 || subType == 33;
}

bool IsStringLike(const TSqlType& t) {
  return t.DataType == sqltype::String || (t.DataType == sqltype::Blob && IsMemoSubType(t.SubType));
}

bool IsIntegerType(std::uint8_t d) {
  return d == sqltype::SmallInt || d == sqltype::Integer || d == sqltype::Word ||
         d == sqltype::LargeInt;
}

// Booleans, dates and times are left out although they also keep their payload in Int.
bool IsNumericType(std::uint8_t d) {
  return IsIntegerType(d) || d == sqltype::Float || d == sqltype::BCD;
}

bool IsDateLike(std::uint8_t d) {
  return d == sqltype::Date || d == sqltype::Time || d == sqltype::TimeStamp;
}

bool IsBytesType(std::uint8_t d) {
  return d == sqltype::Bytes || d == sqltype::VarBytes;
}

// Sets the type alone and relies on a fresh value being null, which is why ValueFromBytes clears
// the flag after calling this.
TSqlValue TSqlValue::MakeNull(const TSqlType& type) {
  TSqlValue v;
  v.Type = type;
  return v;
}

TSqlValue TSqlValue::MakeString(std::string_view text, std::uint8_t subType) {
  TSqlValue v;
  // The size counts a terminating zero, so "abc" gets size 4; a GUID gets its fixed size on the
  // next line instead.
  v.Type = MakeType(sqltype::String, subType, static_cast<std::int32_t>(text.size()) + 1);
  if (subType == sqlsubtype::Guid) v.Type.Size = kGuidSize;
  // An empty string is NULL here, the same rule ValueFromBytes applies when it reads one.
  v.Null = text.empty();
  v.Bytes.assign(text);
  return v;
}

TSqlValue TSqlValue::MakeMemo(std::string_view text) {
  TSqlValue v;
  v.Type = MakeType(sqltype::Blob, sqlsubtype::Memo, 0);
  v.Null = text.empty();
  v.Bytes.assign(text);
  return v;
}

namespace {
TSqlValue IntValue(std::uint8_t type, std::int64_t value) {
  TSqlValue v;
  v.Type = MakeType(type);
  v.Null = false;
  v.Int = value;
  return v;
}
}  // namespace

TSqlValue TSqlValue::MakeBoolean(bool value) {
  return IntValue(sqltype::Boolean, value ? 1 : 0);
}
TSqlValue TSqlValue::MakeSmallInt(std::int16_t value) {
  return IntValue(sqltype::SmallInt, value);
}
TSqlValue TSqlValue::MakeInteger(std::int32_t value) {
  return IntValue(sqltype::Integer, value);
}
TSqlValue TSqlValue::MakeWord(std::uint16_t value) {
  return IntValue(sqltype::Word, value);
}
TSqlValue TSqlValue::MakeLargeInt(std::int64_t value) {
  return IntValue(sqltype::LargeInt, value);
}
TSqlValue TSqlValue::MakeDate(std::int32_t day) {
  return IntValue(sqltype::Date, day);
}
TSqlValue TSqlValue::MakeTime(std::int32_t ms) {
  return IntValue(sqltype::Time, ms);
}

TSqlValue TSqlValue::MakeBcd(std::int64_t units, std::uint8_t scale) {
  TSqlValue v = IntValue(sqltype::BCD, units);
  // IntValue builds its type without a scale, so the scale has to be set afterwards.
  v.Type.Scale = scale;
  return v;
}

TSqlValue TSqlValue::MakeFloat(double value) {
  TSqlValue v;
  v.Type = MakeType(sqltype::Float);
  v.Null = false;
  v.Real = value;
  return v;
}

TSqlValue TSqlValue::MakeTimeStamp(double value) {
  TSqlValue v = MakeFloat(value);
  v.Type = MakeType(sqltype::TimeStamp);
  return v;
}

TSqlValue TSqlValue::MakeBytes(std::string_view bytes, std::uint8_t dataType) {
  TSqlValue v;
  v.Type = MakeType(dataType, 0, static_cast<std::int32_t>(bytes.size()));
  // Unlike strings and blobs, an empty byte array is a value and not NULL.
  v.Null = false;
  v.Bytes.assign(bytes);
  return v;
}

TSqlValue TSqlValue::MakeBlob(std::string_view bytes, std::uint8_t subType) {
  TSqlValue v;
  v.Type = MakeType(sqltype::Blob, subType, 0);
  v.Null = bytes.empty();
  v.Bytes.assign(bytes);
  return v;
}

bool TSqlValue::IsTrue() const {
  if (Null) return false;
  switch (Type.DataType) {
    case sqltype::Float:
    case sqltype::TimeStamp:
      return Real != 0;
    case sqltype::String:
    case sqltype::Blob:
    case sqltype::Bytes:
    case sqltype::VarBytes:
      // Only the length counts: the string "0" is true, while an empty one is false.
      return !Bytes.empty();
    default:
      return Int != 0;
  }
}

void ValueToBytes(const TSqlValue& v, std::uint8_t* out, std::size_t size) {
  // Clearing the whole field first supplies string terminators and padding. It also makes NULL and
  // zero look alike in the bytes, so the null flag has to be kept apart from them.
  std::memset(out, 0, size);
  if (v.Null || size == 0) return;
  switch (v.Type.DataType) {
    case sqltype::String: {
      // One byte is held back for the terminator: a field of 5 bytes keeps "ABCD" of "ABCDEF", and
      // the rest is cut without an error.
      std::size_t n = std::min(v.Bytes.size(), size - 1);
      std::memcpy(out, v.Bytes.data(), n);
      break;
    }
    case sqltype::Blob:
    case sqltype::Bytes:
    case sqltype::VarBytes:
      std::memcpy(out, v.Bytes.data(), std::min(v.Bytes.size(), size));
      break;
    case sqltype::Boolean:
      Put<std::uint16_t>(out, size, v.Int != 0 ? 1 : 0);
      break;
    case sqltype::SmallInt:
      Put<std::int16_t>(out, size, static_cast<std::int16_t>(v.Int));
      break;
    case sqltype::Word:
      // Only the low 16 bits are kept, so 70000 is stored as 4464. Callers must check the range
      // first.
      Put<std::uint16_t>(out, size, static_cast<std::uint16_t>(v.Int));
      break;
    case sqltype::Integer:
    case sqltype::Date:
    case sqltype::Time:
      Put<std::int32_t>(out, size, static_cast<std::int32_t>(v.Int));
      break;
    case sqltype::LargeInt:
      Put<std::int64_t>(out, size, v.Int);
      break;
    case sqltype::Float:
    case sqltype::TimeStamp:
      Put<double>(out, size, v.Real);
      break;
    case sqltype::BCD:
      // BcdToRecord gets no size, so the room for a whole BCD record is checked here.
      if (size >= static_cast<std::size_t>(kBcdRecordSize)) BcdToRecord(v.Int, v.Type.Scale, out);
      break;
    default:
      break;
  }
}

TSqlValue ValueFromBytes(const TSqlType& type, const std::uint8_t* data, std::size_t size,
                         bool null) {
  TSqlValue v = TSqlValue::MakeNull(type);
  if (null || type.DataType == sqltype::Untyped) return v;
  v.Null = false;
  switch (type.DataType) {
    case sqltype::String: {
      const auto* p = reinterpret_cast<const char*>(data);
      // The text may fill the field without a terminator, hence the bounded length.
      v.Bytes.assign(p, strnlen(p, size));
      v.Null = v.Bytes.empty();
      break;
    }
    case sqltype::Blob:
      v.Bytes.assign(reinterpret_cast<const char*>(data), size);
      v.Null = v.Bytes.empty();
      break;
    case sqltype::Bytes:
    case sqltype::VarBytes:
      // The full width is taken, padding included: 3 bytes written to a field of 8 come back as 8.
      v.Bytes.assign(reinterpret_cast<const char*>(data), size);
      break;
    case sqltype::Boolean:
      v.Int = Get<std::uint16_t>(data, size) != 0 ? 1 : 0;
      break;
    case sqltype::SmallInt:
      v.Int = Get<std::int16_t>(data, size);
      break;
    case sqltype::Word:
      v.Int = Get<std::uint16_t>(data, size);
      break;
    case sqltype::Integer:
    case sqltype::Date:
    case sqltype::Time:
      v.Int = Get<std::int32_t>(data, size);
      break;
    case sqltype::LargeInt:
      v.Int = Get<std::int64_t>(data, size);
      break;
    case sqltype::Float:
    case sqltype::TimeStamp:
      v.Real = Get<double>(data, size);
      break;
    case sqltype::BCD:
      // A short field or a record that BcdFromRecord refuses becomes NULL; the value is rebuilt
      // because the call may already have changed Int.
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
