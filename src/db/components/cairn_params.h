// TCairnParam and TCairnParams: the named parameters of a query.
//
// A parameter has a name, a data type (a field kind, unknown until a typed
// setter or SetDataType gives one), a value (empty, NULL or a value) and a
// bound flag: every assignment binds it, and a parameter whose value is
// empty or NULL is NULL. Values are kept as field values: whole numbers as
// int64 (a time as milliseconds since midnight), floating-point numbers
// (currency too, and a date-time as milliseconds since 0001-01-01) as
// double, dates as day numbers, texts and bytes as strings.
//
// SqlValue turns a parameter into the value handed to the SQL engine: a
// string (not fixed-length) loses its trailing blanks and is NULL when
// nothing remains; a string of more than 512 characters goes as a memo.
// A parameter without a type fails with "No parameter type for parameter
// '%s'", one of a kind the engine cannot take with "Field '%s' is of an
// unsupported type".
//
// The collection finds parameters by name without regard to case
// (Param fails with "Parameter '%s' not found"); a name may occur twice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/components/cairn_field.h"
#include "db/types/sql_value.h"

namespace cairn {

inline constexpr const char* SParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* SNoParameterType = "No parameter type for parameter '%s'";
inline constexpr const char* SUnknownFieldType = "Field '%s' is of an unknown type";
inline constexpr const char* SUnsupportedFieldType = "Field '%s' is of an unsupported type";
inline constexpr const char* SParameterValueInvalid = "Parameter '%s' has a value of another type";

// The longest string passed as a string; longer ones go as memos.
inline constexpr std::size_t kMaxStringParameter = 512;

class TCairnParam {
 public:
  explicit TCairnParam(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  std::optional<TFieldKind> DataType() const { return dataType_; }
  void SetDataType(std::optional<TFieldKind> kind) { dataType_ = kind; }

  // Empty (never assigned or cleared) counts as NULL too.
  bool IsEmpty() const { return empty_; }
  bool IsNull() const { return null_; }
  bool Bound() const { return bound_; }
  void SetBound(bool value) { bound_ = value; }
  const TFieldValue& Value() const { return value_; }
  // Sets the value; an unknown data type is taken from the value's kind.
  void SetValue(const TFieldValue& value);
  // Back to empty and unbound; the data type stays.
  void Clear();

  void SetText(const std::string& value) { Assign(TFieldKind::String, value); }
  void SetFixedChar(const std::string& value) { Assign(TFieldKind::FixedChar, value); }
  void SetInteger(std::int32_t value) { Assign(TFieldKind::Integer, std::int64_t(value)); }
  void SetSmallInt(std::int16_t value) { Assign(TFieldKind::SmallInt, std::int64_t(value)); }
  void SetWord(std::uint16_t value) { Assign(TFieldKind::Word, std::int64_t(value)); }
  void SetBoolean(bool value) { Assign(TFieldKind::Boolean, value); }
  void SetFloat(double value) { Assign(TFieldKind::Float, value); }
  void SetCurrency(double value) { Assign(TFieldKind::Currency, value); }
  void SetBCD(double value) { Assign(TFieldKind::BCD, value); }
  void SetDate(TDateValue value) { Assign(TFieldKind::Date, value); }
  // Milliseconds since midnight.
  void SetTime(std::int32_t milliseconds) { Assign(TFieldKind::Time, std::int64_t(milliseconds)); }
  // Milliseconds since 0001-01-01 (day 1 at midnight is 86,400,000).
  void SetDateTime(double milliseconds) { Assign(TFieldKind::DateTime, milliseconds); }
  void SetLargeInt(std::int64_t value) { Assign(TFieldKind::LargeInt, value); }
  void SetMemo(const std::string& value) { Assign(TFieldKind::Memo, value); }
  void SetBlob(const std::string& bytes) { Assign(TFieldKind::Blob, bytes); }
  // NULL of the current type.
  void SetNull();

  // The value as the SQL engine takes it (see the header comment).
  TSqlValue SqlValue() const;

 private:
  void Assign(TFieldKind kind, const TFieldValue& value);

  std::string name_;
  std::optional<TFieldKind> dataType_;
  TFieldValue value_;
  bool empty_ = true;
  bool null_ = true;
  bool bound_ = false;
};

class TCairnParams {
 public:
  int Count() const { return int(items_.size()); }
  bool Empty() const { return items_.empty(); }
  TCairnParam& Items(int index) const { return *items_.at(std::size_t(index)); }
  TCairnParam& Add(std::string name);
  void Clear() { items_.clear(); }
  // The first parameter of that name (any case), or null.
  TCairnParam* FindParam(std::string_view name) const;
  // As FindParam; fails with "Parameter '%s' not found".
  TCairnParam& Param(std::string_view name) const;
  // Each parameter takes the data type and value of the first parameter of
  // the same name in `old`.
  void TakeValuesFrom(const TCairnParams& old);

 private:
  std::vector<std::unique_ptr<TCairnParam>> items_;
};

}  // namespace cairn
