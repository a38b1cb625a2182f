// Field types and field descriptors of a table: the type codes and their
// sizes in the record, the 768-byte descriptor as stored after the data
// file's header, the record-size rule, and the preparation and checks of
// field definitions when a table is created.
//
// Record layout (the same in memory and on disk): a 25-byte record header
// (state, slot link, RecordID, RecordHash), then per stored field a NULL-flag
// byte (1 = has a value) followed by the field's data; the size is rounded
// up to a multiple of 8 and may not exceed 32768 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "db/base/errors.h"

namespace cairn {

enum TFieldType : std::uint8_t {
  ftString = 1,
  ftDate = 2,
  ftBlob = 3,
  ftBoolean = 4,
  ftSmallInt = 5,
  ftInteger = 6,
  ftFloat = 7,
  ftBCD = 8,
  ftBytes = 9,
  ftTime = 10,
  ftTimeStamp = 11,
  ftWord = 12,
  ftVarBytes = 15,
  ftLargeInt = 18,
};

enum : std::uint8_t {
  fstFixed = 31,    // String: trailing spaces are kept
  fstWide = 32,     // String: two bytes per character
  fstGuid = 50,     // String
  fstAutoInc = 29,  // Integer
  fstMoney = 21,    // Float
  fstMemo = 22,     // BLOB text
  fstGraphic = 26,  // BLOB
};

inline constexpr std::size_t kRecordHeaderSize = 25;
inline constexpr std::size_t kFieldDescriptorSize = 768;
inline constexpr std::uint32_t kMaxRecordSize = 32768;
inline constexpr std::uint32_t kMaxFields = 1024;
inline constexpr std::uint32_t kMaxBlobFields = 128;
inline constexpr std::size_t kMaxFieldNameLength = 60;
inline constexpr std::int32_t kRecordIdFieldNumber = -1;
inline constexpr std::int32_t kRecordHashFieldNumber = -2;

struct TFieldDescriptor {
  std::uint16_t Number = 0;
  std::string Name;
  std::string Description;
  std::uint8_t Type = 0;
  std::uint8_t SubType = 0;
  std::uint16_t Size = 0;  // declared: characters or bytes, 0 for other types
  std::uint8_t Scale = 0;
  std::uint16_t PhysicalSize = 0;  // data bytes in the record (without the NULL flag)
  std::uint8_t WorkScale = 0;
  std::uint16_t Offset = 0;  // of the NULL flag; the data follows
  bool Required = false;
  std::uint8_t CharCase = 0;  // 0 unchanged, 1 lower, 2 upper
  std::string MinValue;
  std::string MaxValue;
  std::string DefaultValue;
  std::uint8_t Compression = 0;
  bool NotStored = false;

  bool IsStored() const { return !NotStored; }
  std::uint16_t DataOffset() const { return static_cast<std::uint16_t>(Offset + 1); }

  // The 768-byte stored form (reserved bytes zero) and back.
  void Encode(std::uint8_t* out) const;
  static TFieldDescriptor Decode(const std::uint8_t* in);
};

// A descriptor with the items a definition names most often; every other
// item keeps its default.
inline TFieldDescriptor MakeFieldDescriptor(std::uint16_t number, std::string name,
                                            std::uint8_t type, std::uint16_t size = 0,
                                            std::uint8_t subType = 0) {
  TFieldDescriptor f;
  f.Number = number;
  f.Name = std::move(name);
  f.Type = type;
  f.Size = size;
  f.SubType = subType;
  return f;
}

// The pseudo-fields every record has.
const TFieldDescriptor& RecordIdDescriptor();
const TFieldDescriptor& RecordHashDescriptor();

// Physical size of a type: String size + 1 (wide 2 * size + 1), Date 4,
// BLOB 8, Boolean 2, SmallInt 2, Integer 4, Float 8, BCD 34, Bytes and
// VarBytes size, Time 4, TimeStamp 8, Word 2, LargeInt 8; 0 for unknown types.
std::uint16_t PhysicalSizeOf(std::uint8_t type, std::uint8_t subType, std::uint16_t size);
bool IsKnownFieldType(std::uint8_t type);
bool HasDeclaredSize(std::uint8_t type);
std::uint16_t MaxDeclaredSize(std::uint8_t type, std::uint8_t subType);
// BLOB subtypes 22, 24 and 33 hold text; the others binary.
bool IsTextBlob(std::uint8_t subType);

// 25 + the sum of (physical size + 1) over the stored fields, rounded up to
// a multiple of 8.
std::uint32_t RecordSizeFor(const std::vector<TFieldDescriptor>& fields);

// Whether a minimum, maximum or default text is a valid literal of the
// field's type. The engine may install the conversions of its expression
// layer; the built-in check accepts the standard literal forms.
using TValueTextCheck = std::function<bool(const TFieldDescriptor& field, const std::string& text)>;
bool StandardValueTextCheck(const TFieldDescriptor& field, const std::string& text);

// Prepares field definitions for a new table, in order for each field: trims
// the name to 60 characters and checks it (CAIRN_INVALIDFIELDNAME), checks
// numbers, types, sizes and compression (CAIRN_INVALIDFLDTYPE) and value
// texts (CAIRN_INVALIDVCHKSTRUCT), clears the scale of non-BCD fields, sets
// the physical sizes and assigns the offsets from 25. More than 1024 fields
// raise CAIRN_FLDLIMIT. Errors name the table and the field.
void PrepareFieldDefinitions(std::vector<TFieldDescriptor>& fields, const TErrorContext& table,
                             const TValueTextCheck& check = StandardValueTextCheck);

// Whether a name may begin a field name: a letter, '_' or a character 128-254.
bool IsFieldNameStart(char c);

// Upper- or lower-case mapping of Windows-1252 text in place (locale 0).
void MapCharCase(std::string& text, std::uint8_t charCase);

}  // namespace cairn
