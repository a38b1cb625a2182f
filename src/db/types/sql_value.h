// Typed SQL values: the working form in which expressions are computed.
//
// A TSqlValue carries the type description of an expression node (type code,
// subtype, size, scale) together with one value or NULL. The type codes are
// the engine's column type codes, so a value converts one to one to the
// bytes a column of that type holds in a record (ValueToBytes /
// ValueFromBytes), which is also the layout of an expression node's value
// buffer.
//
// Representation (invariants):
//   - Null set: the payload fields are meaningless (kept zero / empty).
//   - Boolean, SmallInt, Integer, Word, LargeInt: Int holds the number
//     (Boolean 0 or 1).
//   - Date: Int holds the day number (day 1 = 0001-01-01).
//   - Time: Int holds milliseconds since midnight.
//   - BCD: Int holds the value in ten-thousandths (four decimal places, the
//     engine's currency form); Scale is the number of decimals shown.
//   - Float, TimeStamp: Real holds the value (TimeStamp: day number x
//     86,400,000 + milliseconds of the day).
//   - String, BLOB (memo or binary), Bytes, VarBytes: Bytes holds the text or
//     bytes. A string never holds an empty text: the empty string is NULL.
//   - Untyped (code 0): always NULL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/types/value_codes.h"

namespace cairn {

// Size of a BCD value in a record and in a node's value buffer.
constexpr std::int32_t kBcdRecordSize = 34;
// Size of a GUID string (38 characters in braces and the terminating zero).
constexpr std::int32_t kGuidSize = 39;

constexpr std::int64_t kMillisecondsPerDay = 86'400'000;

// The type description that every expression node carries.
struct TSqlType {
  std::uint8_t DataType = dtUntyped;
  std::uint8_t SubType = 0;
  std::int32_t Size = 0;
  std::uint8_t Scale = 0;

  friend bool operator==(const TSqlType&, const TSqlType&) = default;
};

// The type with its natural size (strings and byte types keep `size`).
TSqlType MakeType(std::uint8_t dataType, std::uint8_t subType = 0, std::int32_t size = 0,
                  std::uint8_t scale = 0);

// Natural size in bytes of a fixed-size type; 0 for strings, BLOBs and
// byte types, whose size is declared.
std::int32_t NaturalSize(std::uint8_t dataType);

// Type groups.
bool IsMemoSubType(std::uint8_t subType);   // BLOB subtypes holding text
bool IsStringLike(const TSqlType& t);       // String, or a memo BLOB
bool IsIntegerType(std::uint8_t dataType);  // SmallInt, Integer, Word, LargeInt
bool IsNumericType(std::uint8_t dataType);  // integers, Float, BCD
bool IsDateLike(std::uint8_t dataType);     // Date, Time, TimeStamp
bool IsBytesType(std::uint8_t dataType);    // Bytes, VarBytes

// Whether integer v fits the range of a SmallInt, Word or Integer type; true
// for every other type.
bool FitsIntegerType(std::uint8_t dataType, std::int64_t v);

struct TSqlValue {
  TSqlType Type;
  bool Null = true;
  std::int64_t Int = 0;
  double Real = 0;
  std::string Bytes;

  static TSqlValue MakeNull(const TSqlType& type = {});
  static TSqlValue MakeString(std::string_view text, std::uint8_t subType = 0);
  static TSqlValue MakeMemo(std::string_view text);
  static TSqlValue MakeBoolean(bool value);
  static TSqlValue MakeSmallInt(std::int16_t value);
  static TSqlValue MakeInteger(std::int32_t value);
  static TSqlValue MakeWord(std::uint16_t value);
  static TSqlValue MakeLargeInt(std::int64_t value);
  static TSqlValue MakeFloat(double value);
  // `units` in ten-thousandths.
  static TSqlValue MakeBcd(std::int64_t units, std::uint8_t scale = 4);
  static TSqlValue MakeDate(std::int32_t dayNumber);
  static TSqlValue MakeTime(std::int32_t milliseconds);
  static TSqlValue MakeTimeStamp(double milliseconds);
  static TSqlValue MakeBytes(std::string_view bytes, std::uint8_t dataType = dtBytes);
  static TSqlValue MakeBlob(std::string_view bytes, std::uint8_t subType = 0);

  // The text of a string-like value; empty for NULL.
  const std::string& Text() const { return Bytes; }
  // Truth of a Boolean or integer value; NULL counts as false.
  bool IsTrue() const;
};

// Writes the value in the record layout of its type into `out` (exactly
// `size` bytes, zero-filled; strings are cut to size - 1 characters and end
// with a zero byte). NULL writes zeros. `size` is Type.Size for strings and
// byte types, NaturalSize otherwise. BLOB values have no record layout here:
// their bytes are copied as for VarBytes.
void ValueToBytes(const TSqlValue& value, std::uint8_t* out, std::size_t size);

// Reads a value of the given type from the record layout in `data` (`size`
// bytes). A string ends at its first zero byte; an empty one reads as NULL.
TSqlValue ValueFromBytes(const TSqlType& type, const std::uint8_t* data, std::size_t size,
                         bool null = false);

}  // namespace cairn
