// Field definitions and field objects of a dataset.
//
// A field definition describes one visible field of the engine table (its
// name, kind, size, number in the record); a field object is what the
// program reads and writes: the value of that field in the dataset's active
// row, as text, as a whole number, as a floating-point number, as a boolean
// or as a date (a day number, day 1 = 0001-01-01).
//
// Table fields live in the engine record image of the row and are stored
// by the record rules (db/engine/record_fields.h). Calculated fields live in
// the row's calculated-field area, which has the same per-field layout as a
// record (a null flag byte, then the value) without the record header; the
// dataset describes that area with a record format of its own, so one set
// of conversion rules serves both.
//
// Every write goes through the dataset, which checks its state first
// ("Table is not in edit or insert mode") and tells the grids afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/engine/record_fields.h"

namespace cairn {

class TCairnDataSet;

// What a field is, derived from the engine type and subtype.
enum class TFieldKind : std::uint8_t {
  String,
  FixedChar,   // string subtype fixed: trailing blanks kept
  WideString,  // string subtype wide
  Guid,        // string subtype GUID
  Date,
  Blob,     // binary BLOB
  Memo,     // text BLOB (subtypes 22, 24, 33)
  Graphic,  // BLOB subtype graphic
  Boolean,
  SmallInt,
  Integer,
  AutoInc,
  Float,
  Currency,
  BCD,
  Bytes,
  Time,
  DateTime,
  Word,
  VarBytes,
  LargeInt,
};

// The kind of an engine field type and subtype.
TFieldKind FieldKindOf(std::uint8_t type, std::uint8_t subType);
// Engine type and subtype that a calculated field of a kind is kept as.
std::uint8_t EngineTypeOf(TFieldKind kind);
std::uint8_t EngineSubTypeOf(TFieldKind kind);
bool IsBlobKind(TFieldKind kind);
bool IsStringKind(TFieldKind kind);

// A date as a value of its own, so that a list of values can hold one.
struct TDateValue {
  std::int32_t DayNumber = 0;
  bool operator==(const TDateValue&) const = default;
};

// One value of a value list (AppendRow, Locate, Lookup); monostate is NULL.
using TFieldValue =
    std::variant<std::monostate, std::int64_t, double, bool, std::string, TDateValue>;

struct TFieldDef {
  std::string Name;
  TFieldKind Kind = TFieldKind::String;
  std::uint16_t Size = 0;     // characters or bytes; the scale of a BCD field
  std::uint16_t FieldNo = 0;  // number of the engine field
  bool Required = false;
  std::string Description;
};

// One definition per field of the engine table, in field order.
std::vector<TFieldDef> FieldDefsOf(const std::vector<TFieldDescriptor>& fields);

class TCairnField {
 public:
  TCairnField(const TCairnField&) = delete;
  TCairnField& operator=(const TCairnField&) = delete;

  TCairnDataSet& DataSet() const { return dataSet_; }
  const std::string& FieldName() const { return name_; }
  // Index in the dataset's field list (the order AppendRow assigns in).
  int Index() const { return index_; }
  TFieldKind Kind() const { return kind_; }
  std::uint16_t Size() const { return size_; }
  bool Calculated() const { return calculated_; }
  // Persistent fields are made by the program before Open and survive
  // Close; the others are made at Open from the field definitions.
  bool Persistent() const { return persistent_; }
  // The engine field's number (0 for a calculated field).
  std::uint16_t FieldNo() const { return fieldNo_; }
  const std::string& Origin() const { return origin_; }

  const std::string& DisplayLabel() const { return displayLabel_.empty() ? name_ : displayLabel_; }
  void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }

  // ---- Reading (the dataset's active row) ----
  bool IsNull() const;
  // The display text: numbers in decimal, dates yyyy-mm-dd, times hh:mm:ss,
  // booleans "True"/"False", memos their text, other BLOBs and byte fields
  // in hexadecimal; NULL is empty.
  std::string AsString() const;
  // NULL reads as 0. Text that is not a whole number fails with
  // "'<text>' is not a valid integer value"; a binary field cannot be read
  // as a number ("Field '<name>' cannot be read or written as ...").
  std::int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  // Day number of a date or date-time field (or of a text in yyyy-mm-dd
  // form); NULL reads as 0.
  std::int32_t AsDate() const;
  TFieldValue Value() const;

  // ---- Writing (edit, insert and the other writable states) ----
  void SetAsString(const std::string& text);
  void SetAsInteger(std::int64_t value);
  void SetAsFloat(double value);
  void SetAsBoolean(bool value);
  void SetAsDate(std::int32_t dayNumber);
  void SetValue(const TFieldValue& value);
  void Clear();

 private:
  friend class TCairnDataSet;
  TCairnField(TCairnDataSet& dataSet, std::string name, TFieldKind kind, std::uint16_t size,
              bool calculated, bool persistent);

  // Raw bytes of the value in the active row; false when NULL.
  bool ReadRaw(std::vector<std::uint8_t>& bytes) const;
  // Stores raw bytes (nullptr: NULL) through the dataset.
  void WriteRaw(const void* data, std::size_t length);
  [[noreturn]] void RaiseConversion(const std::string& text, const char* message) const;

  TCairnDataSet& dataSet_;
  std::string name_;
  TFieldKind kind_;
  std::uint16_t size_;
  bool calculated_;
  bool persistent_;
  int index_ = -1;
  std::uint16_t fieldNo_ = 0;     // engine field number (table fields)
  std::uint16_t calcNumber_ = 0;  // number in the calculated-field area
  std::string origin_;
  std::string displayLabel_;
  bool readOnly_ = false;
};

}  // namespace cairn
