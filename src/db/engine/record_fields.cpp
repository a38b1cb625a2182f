/*
 * Moves field values between callers and raw record buffers. A field number is resolved to its
 * descriptor through TRecordFormat::Field, and the descriptor's type, size and offset then decide
 * which bytes are read or written. Default texts pass through SetField, non-string ones after
 * FieldTextToData has converted them, so defaults obey the same storage rules as values set by a
 * caller. No state is kept between calls.
 */
#include "db/engine/record_fields.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>

#include "db/base/coding.h"
#include "db/base/collation.h"
#include "db/base/guid.h"
#include "db/storage/data_record.h"
#include "db/types/date_time.h"
#include "db/types/sql_value.h"
#include "db/types/value_convert.h"

namespace cairn {

namespace {

// Only `a` is folded, so `b` must be given in upper case or its letters never match.
bool EqualsNoCase(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i]))
      return false;
  return true;
}

// Strips spaces only, not tabs or other control characters; a text of nothing but spaces becomes
// empty.
std::string Trimmed(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// The locale is captured by value, so the mapper does not depend on the format it came from. Case
// codes other than 1 (lower) and 2 (upper) leave the text alone.
TCaseMapper LocaleCaseMapper(TLocaleId locale) {
  return [locale](std::string& text, std::uint8_t charCase) {
    if (charCase == 2) text = UpperCase(locale, text);
    if (charCase == 1) text = LowerCase(locale, text);
  };
}

}  // namespace

std::vector<std::uint8_t> FieldTextToData(const TRecordFormat& format, const TFieldDescriptor& f,
                                          const std::string& valueText) {
  // Starts as zeros, so bytes the conversion does not fill have a defined value.
  std::vector<std::uint8_t> data(f.PhysicalSize, 0);
  std::string text = Trimmed(valueText);
  TSqlValue value;
  if (f.Type == ftDate && EqualsNoCase(text, "CURRENT_DATE")) {
    value = TSqlValue::MakeDate(CurrentDate());
  } else if (f.Type == ftTime && EqualsNoCase(text, "CURRENT_TIME")) {
    value = TSqlValue::MakeTime(CurrentTime());
  } else if (f.Type == ftTimeStamp && EqualsNoCase(text, "CURRENT_TIMESTAMP")) {
    value = TSqlValue::MakeTimeStamp(CurrentTimeStamp());
  } else if (f.Type == ftTimeStamp && EqualsNoCase(text, "CURRENT_DATE")) {
    value = TSqlValue::MakeTimeStamp(MakeTimeStampValue(CurrentDate(), 0));
  } else if (f.Type == ftTimeStamp && EqualsNoCase(text, "CURRENT_TIME")) {
    value = TSqlValue::MakeTimeStamp(MakeTimeStampValue(0, CurrentTime()));
  } else {
    std::string why;
    // The declared size is passed on for the two byte types only; the others get 0.
    TSqlType type = MakeType(f.Type, f.SubType,
                             f.Type == ftBytes || f.Type == ftVarBytes ? f.Size : 0, f.Scale);
    // A conversion that succeeds but yields NULL is refused too, since callers store the result as
    // a real value.
    if (!ConvertValue(TSqlValue::MakeString(text), type, value, &why) || value.Null) {
      TErrorContext c = format.Context();
      c.Field = f.Name;
      c.Detail = why.empty() ? "'" + text + "' is not a valid value" : why;
      RaiseEngineError(CAIRN_INVALIDVCHKSTRUCT, c);
    }
  }
  ValueToBytes(value, data.data(), data.size());
  return data;
}

namespace {

[[noreturn]] void RaiseUnknownField(const TRecordFormat& format, std::uint16_t number) {
  TErrorContext c = format.Context();
  c.Field = std::to_string(number);
  RaiseEngineError(CAIRN_OUTOFRANGE, c);
}

}  // namespace

const TFieldDescriptor* TRecordFormat::Field(std::uint16_t number) const {
  const TFieldDescriptor* found = nullptr;
  // Tries the usual place first: number 3 is expected at Fields[2]. The test for at least 1 keeps
  // number - 1 from going below zero. When the numbers do not follow the positions, the whole list
  // is searched and the last match wins.
  if (number >= 1 && number <= Fields.size() && Fields[number - 1].Number == number)
    found = &Fields[number - 1];
  else
    for (const TFieldDescriptor& f : Fields)
      if (f.Number == number) found = &f;
  // Descriptors without a place in the record are treated like unknown numbers, so callers can use
  // Offset without a further check.
  if (found == nullptr || !found->IsStored()) return nullptr;
  return found;
}

TErrorContext TRecordFormat::Context() const {
  TErrorContext c;
  c.Table = TableName;
  c.Database = DatabaseName;
  return c;
}

bool TRecordFormat::HasDefaults() const {
  for (const TFieldDescriptor& f : Fields)
    if (!f.DefaultValue.empty()) return true;
  return false;
}

bool TRecordFormat::HasConstraints() const {
  for (const TFieldDescriptor& f : Fields)
    if (f.Required || !f.MinValue.empty() || !f.MaxValue.empty()) return true;
  return false;
}

bool TRecordFormat::HasAutoIncrement() const {
  for (const TFieldDescriptor& f : Fields)
    if (IsAutoIncrementField(f)) return true;
  return false;
}

bool TRecordFormat::HasBlobs() const {
  for (const TFieldDescriptor& f : Fields)
    if (f.Type == ftBlob) return true;
  return false;
}

TRecordFormat MakeRecordFormat(std::string tableName, std::string databaseName,
                               std::vector<TFieldDescriptor> fields, TLocaleId locale) {
  TRecordFormat format;
  format.TableName = std::move(tableName);
  format.DatabaseName = std::move(databaseName);
  // Must come before the move on the next line, which empties `fields`.
  format.RecordSize = RecordSizeFor(fields);
  format.Fields = std::move(fields);
  format.Locale = locale;
  return format;
}

bool IsAutoIncrementField(const TFieldDescriptor& field) {
  return field.Type == ftInteger && field.SubType == fstAutoInc;
}

void BlankRecord(const TRecordFormat& format, std::uint8_t* record) {
  std::memset(record, 0, format.RecordSize);
}

void InitRecord(const TRecordFormat& format, std::uint8_t* record) {
  BlankRecord(format, record);
  // Fields skipped here keep the zero flag from BlankRecord and so stay NULL.
  for (const TFieldDescriptor& f : format.Fields) {
    if (f.DefaultValue.empty() || !f.IsStored()) continue;
    // Strings bypass FieldTextToData, which would trim them; leading spaces of a default are
    // therefore kept. Trimming applies only to the comparison with the keyword.
    if (f.Type == ftString) {
      std::string text =
          EqualsNoCase(Trimmed(f.DefaultValue), "CURRENT_GUID") ? NewGuidText() : f.DefaultValue;
      SetField(format, record, f.Number, text.data(), text.size());
    } else if (f.Type == ftBlob) {
      continue;  // BLOB values have no literal form
    } else {
      std::vector<std::uint8_t> data = FieldTextToData(format, f, f.DefaultValue);
      SetField(format, record, f.Number, data.data(), data.size());
    }
  }
}

void SetField(const TRecordFormat& format, std::uint8_t* record, std::uint16_t number,
              const void* value, std::size_t length, const TBlobHandleHasValue& blobHasValue) {
  // Returns before the lookup, which would otherwise raise an error for these numbers. Code that
  // copies every field can thus pass them without harm.
  if (number == kRecordIdPseudoField || number == kRecordHashPseudoField) return;
  const TFieldDescriptor* f = format.Field(number);
  if (f == nullptr) RaiseUnknownField(format, number);
  // A null `value` skips this branch, so setting a BLOB to NULL goes through StoreFieldValue like
  // any other type.
  if (f->Type == ftBlob && value != nullptr) {
    std::int32_t handle = 0;
    // At most 4 bytes are taken, and missing ones stay zero: a single byte 0x05 gives handle 5.
    // The next line reads the bytes as little-endian, whatever the byte order of the machine.
    std::memcpy(&handle, value, std::min<std::size_t>(length, 4));
    handle = GetLE<std::int32_t>(reinterpret_cast<const std::uint8_t*>(&handle));
    // Handle 0 counts as a value as well. The test for an empty `blobHasValue` must precede the
    // call, because calling an empty std::function throws.
    bool hasValue = handle >= 0 || !blobHasValue || blobHasValue(handle);
    StoreBlobReference(record, *f, handle, hasValue);
    return;
  }
  StoreFieldValue(record, *f, value, length, LocaleCaseMapper(format.Locale));
}

// Callers size their buffers by this, so it has to agree with the lengths GetField copies.
std::size_t FieldValueSize(const TRecordFormat& format, std::uint16_t number) {
  if (number == kRecordIdPseudoField) return 4;
  if (number == kRecordHashPseudoField) return 16;
  const TFieldDescriptor* f = format.Field(number);
  if (f == nullptr) RaiseUnknownField(format, number);
  return f->Type == ftBlob ? 4 : f->PhysicalSize;
}

bool GetField(const TRecordFormat& format, const std::uint8_t* record, std::uint16_t number,
              void* value) {
  if (number == kRecordIdPseudoField || number == kRecordHashPseudoField) {
    // The id's 4 bytes at offset 5 end where the hash begins, at 9; the hash's 16 bytes end at 25,
    // the length of the record header.
    if (value != nullptr)
      std::memcpy(value, record + (number == kRecordIdPseudoField ? 5 : 9),
                  number == kRecordIdPseudoField ? 4 : 16);
    return false;
  }
  const TFieldDescriptor* f = format.Field(number);
  if (f == nullptr) RaiseUnknownField(format, number);
  // The data is copied even when the field is NULL, so the return value, not the bytes, tells
  // whether there is a value.
  if (value != nullptr)
    std::memcpy(value, FieldData(record, *f), f->Type == ftBlob ? 4 : f->PhysicalSize);
  return !FieldHasValue(record, *f);
}

void CopyRecordForAppend(const TRecordFormat& format, const std::uint8_t* current,
                         std::uint8_t* target, const TBlobCopier& copyBlob) {
  // The copy is built aside and moved to `target` at the end. `target` may therefore be the same
  // buffer as `current`, and it stays unchanged if copying a BLOB throws.
  std::vector<std::uint8_t> result(format.RecordSize, 0);
  for (const TFieldDescriptor& f : format.Fields) {
    // Auto-increment fields are left NULL so that the copy does not repeat the number of its
    // source.
    if (!f.IsStored() || IsAutoIncrementField(f) || !FieldHasValue(current, f)) continue;
    if (f.Type == ftBlob) {
      // Reached only for a BLOB that has a value; a record whose BLOBs are all NULL can be copied
      // without a copier.
      if (!copyBlob)
        throw std::invalid_argument("CopyRecordForAppend: a BLOB value needs a BLOB copier");
      std::int32_t handle = GetLE<std::int32_t>(FieldData(current, f));
      StoreBlobReference(result.data(), f, copyBlob(f, handle), true);
      continue;
    }
    // The extra byte is the NULL flag, which sits at Offset in front of the data: a field with 4
    // data bytes copies 5. The bytes already follow the storage rules, so SetField is not needed.
    std::memcpy(result.data() + f.Offset, current + f.Offset, f.PhysicalSize + 1u);
  }
  std::memcpy(target, result.data(), result.size());
}

}  // namespace cairn
