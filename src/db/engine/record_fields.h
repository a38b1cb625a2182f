// Field values in record buffers: blank and initialised records, reading and
// writing one field by its storage rule, and the copy a dataset makes of the
// current record when the user appends a copy of it.
//
// These work on a plain record buffer (the data file's record layout: a
// 25-byte header, then per field a NULL-flag byte and its data) described by
// a TRecordFormat, so the cursor, the SQL layer and tests share one set of
// rules. A buffer is always TRecordFormat::RecordSize bytes long.
//
// Field numbers are those of the descriptors (from 1). 65535 ("RecordID",
// the record id at offset 5) and 65534 ("RecordHash", the 16 bytes at
// offset 9) are pseudo-fields: readable, never NULL, never written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/base/errors.h"
#include "db/base/locale_id.h"
#include "db/storage/field_types.h"

namespace cairn {

inline constexpr std::uint16_t kRecordIdPseudoField = 65535;
inline constexpr std::uint16_t kRecordHashPseudoField = 65534;

// What the record rules need to know about a table.
struct TRecordFormat {
  std::string TableName;
  std::string DatabaseName;  // as errors show it
  std::vector<TFieldDescriptor> Fields;
  std::uint32_t RecordSize = 0;
  TLocaleId Locale = kAnsiStandardLocale;

  // The descriptor of a stored field by number; nullptr for pseudo-fields,
  // unknown numbers and fields without a place in the record.
  const TFieldDescriptor* Field(std::uint16_t number) const;
  // Error context naming this table and its database.
  TErrorContext Context() const;
  bool HasDefaults() const;
  bool HasConstraints() const;  // a required flag, a minimum or a maximum
  bool HasAutoIncrement() const;
  bool HasBlobs() const;
};

// Builds the format of a table from its prepared descriptors (offsets set).
TRecordFormat MakeRecordFormat(std::string tableName, std::string databaseName,
                               std::vector<TFieldDescriptor> fields,
                               TLocaleId locale = kAnsiStandardLocale);

bool IsAutoIncrementField(const TFieldDescriptor& field);

// Zeroes the whole buffer: every field NULL, record id 0, hash zero.
void BlankRecord(const TRecordFormat& format, std::uint8_t* record);

// BlankRecord, then every field with a default value text gets that value:
// strings the text itself ("CURRENT_GUID", any case, a new braced GUID);
// dates "CURRENT_DATE"; times "CURRENT_TIME"; timestamps
// "CURRENT_TIMESTAMP", "CURRENT_DATE" (today at midnight) and
// "CURRENT_TIME" (the time of day with a zero date part); other texts are
// converted with the engine's value conversions ("." as decimal separator,
// booleans "TRUE"/"FALSE"). A text that does not convert raises
// CAIRN_INVALIDVCHKSTRUCT naming the field and the table, with the
// conversion's reason as the detail. Values are stored by SetField's rules.
void InitRecord(const TRecordFormat& format, std::uint8_t* record);

// The record data (PhysicalSize bytes) of a value text of a non-string,
// non-BLOB field, converted as InitRecord converts defaults, special texts
// included; raises CAIRN_INVALIDVCHKSTRUCT as InitRecord does.
std::vector<std::uint8_t> FieldTextToData(const TRecordFormat& format,
                                          const TFieldDescriptor& field, const std::string& text);

// Whether an open BLOB buffer (negative handle) holds any bytes; a buffer
// that is empty makes the field NULL.
using TBlobHandleHasValue = std::function<bool(std::int32_t handle)>;

// Stores a value (null `value`: NULL) into a field by its type's rule:
// strings keep at most size - 1 characters, lose trailing blanks unless
// fixed, take the field's character case in the table's locale, and are NULL
// when empty; BLOB fields take the 4-byte handle in `value` (positive: has a
// value; negative: as `blobHasValue` says, else has a value); booleans other
// than 0 and 1 become 1; other types copy the physical size (a shorter
// `length` is zero-filled). Pseudo-fields are ignored. An unknown field
// number raises CAIRN_OUTOFRANGE.
void SetField(const TRecordFormat& format, std::uint8_t* record, std::uint16_t number,
              const void* value, std::size_t length, const TBlobHandleHasValue& blobHasValue = {});

// Reads a field: true when it is NULL; when `value` is given the data bytes
// are copied into it (PhysicalSize bytes; the 4-byte handle for BLOBs; 4 for
// RecordID and 16 for RecordHash). Unknown numbers raise CAIRN_OUTOFRANGE.
bool GetField(const TRecordFormat& format, const std::uint8_t* record, std::uint16_t number,
              void* value = nullptr);
// Bytes GetField writes for the field.
std::size_t FieldValueSize(const TRecordFormat& format, std::uint16_t number);

// Makes a new BLOB buffer holding a copy of the BLOB behind `handle` for
// the record being built; returns the new buffer's (negative) handle.
using TBlobCopier = std::function<std::int32_t(const TFieldDescriptor& field, std::int32_t handle)>;

// The append-a-copy buffer: blanks `target` and copies every non-NULL field
// of `current` except auto-increment fields. Non-NULL BLOB fields get a copy
// of their content through `copyBlob`, which a table with a BLOB value must
// supply (else std::invalid_argument). The record id and hash stay zero.
void CopyRecordForAppend(const TRecordFormat& format, const std::uint8_t* current,
                         std::uint8_t* target, const TBlobCopier& copyBlob = {});

}  // namespace cairn
