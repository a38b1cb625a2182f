/*
 * Holds query parameters as the program gave them and converts them late. The setters store a kind
 * and a value through Assign without comparing the two, so a mismatch shows up in SqlValue, when a
 * statement is about to be bound. SqlValue works from the engine type of the kind, first handling
 * the cases with rules of their own (NULL, text, bytes, times) and leaving the rest to
 * ConvertValue. The collection keeps its parameters in order and can carry their values over to a
 * new set by name.
 */
#include "db/components/cairn_params.h"

#include <cmath>

#include "db/components/cairn_messages.h"
#include "db/engine/path_text.h"
#include "db/types/value_convert.h"

namespace cairn {
namespace {

// The kind a value of an untyped parameter takes.
TFieldKind KindOfValue(const TFieldValue& value) {
  // The case numbers are positions in the TFieldValue variant, so they must follow its order. Text
  // (4) and NULL (0) both take the default.
  switch (value.index()) {
    case 1:
      return TFieldKind::LargeInt;
    case 2:
      return TFieldKind::Float;
    case 3:
      return TFieldKind::Boolean;
    case 5:
      return TFieldKind::Date;
    default:
      return TFieldKind::String;
  }
}

// The value as it was given, before conversion to the parameter's type.
TSqlValue GivenValue(const TFieldValue& value) {
  // The type comes from the alternative held, not from the parameter's data type; SqlValue
  // converts from here.
  if (const auto* n = std::get_if<std::int64_t>(&value)) return TSqlValue::MakeLargeInt(*n);
  if (const auto* d = std::get_if<double>(&value)) return TSqlValue::MakeFloat(*d);
  if (const auto* b = std::get_if<bool>(&value)) return TSqlValue::MakeBoolean(*b);
  if (const auto* s = std::get_if<std::string>(&value)) return TSqlValue::MakeString(*s);
  if (const auto* d = std::get_if<TDateValue>(&value)) return TSqlValue::MakeDate(d->DayNumber);
  return TSqlValue::MakeNull();
}

// The engine type of a parameter kind; nullopt for kinds the engine does
// not take as parameters.
std::optional<TSqlType> EngineType(TFieldKind kind) {
  switch (kind) {
    case TFieldKind::String:
      return MakeType(dtString, 0, 0);
    case TFieldKind::FixedChar:
      return MakeType(dtString, stFixedChar, 0);
    case TFieldKind::Guid:
      return MakeType(dtString, stGuid, 0);
    case TFieldKind::SmallInt:
      return MakeType(dtSmallInt);
    case TFieldKind::Integer:
    case TFieldKind::AutoInc:
      return MakeType(dtInteger);
    case TFieldKind::Word:
      return MakeType(dtWord);
    case TFieldKind::Boolean:
      return MakeType(dtBoolean);
    case TFieldKind::Float:
    case TFieldKind::Currency:
      return MakeType(dtFloat);
    case TFieldKind::BCD:
      return MakeType(dtBCD, 0, 0, 4);
    case TFieldKind::Date:
      return MakeType(dtDate);
    case TFieldKind::Time:
      return MakeType(dtTime);
    case TFieldKind::DateTime:
      return MakeType(dtTimeStamp);
    case TFieldKind::LargeInt:
      return MakeType(dtLargeInt);
    case TFieldKind::Memo:
      return MakeType(dtBlob, stMemo);
    case TFieldKind::Blob:
    case TFieldKind::Graphic:
      return MakeType(dtBlob);
    case TFieldKind::Bytes:
      return MakeType(dtBytes);
    case TFieldKind::VarBytes:
      return MakeType(dtVarBytes);
    case TFieldKind::WideString:
      return std::nullopt;
  }
  // Reached only by a kind outside the enumeration; callers treat it as unsupported.
  return std::nullopt;
}

}  // namespace

void TCairnParam::Assign(TFieldKind kind, const TFieldValue& value) {
  dataType_ = kind;
  value_ = value;
  empty_ = false;
  // An assigned NULL is null but not empty, and it binds the parameter, just as SetNull does.
  null_ = std::holds_alternative<std::monostate>(value);
  bound_ = true;
}

void TCairnParam::SetValue(const TFieldValue& value) {
  // The first value fixes an unknown type: 5 as int64 makes the parameter LargeInt, and a later
  // 2.5 stays LargeInt and is left for SqlValue to convert.
  Assign(dataType_ ? *dataType_ : KindOfValue(value), value);
}

void TCairnParam::SetNull() {
  value_ = std::monostate{};
  empty_ = false;
  null_ = true;
  bound_ = true;
}

void TCairnParam::Clear() {
  value_ = std::monostate{};
  empty_ = true;
  null_ = true;
  bound_ = false;
}

TSqlValue TCairnParam::SqlValue() const {
  // The type is checked before NULL, so even a NULL parameter needs one: the engine receives NULL
  // with a type.
  if (!dataType_) RaiseDatabaseError(SNoParameterType, name_);
  const std::optional<TSqlType> type = EngineType(*dataType_);
  if (!type) RaiseDatabaseError(SUnsupportedFieldType, name_);
  if (null_ || empty_) return TSqlValue::MakeNull(*type);

  if (type->DataType == dtString) {
    std::string text;
    if (const auto* s = std::get_if<std::string>(&value_))
      text = *s;
    else
      text = ValueToText(GivenValue(value_));
    if (type->SubType != stFixedChar) {
      // "ab  " becomes "ab". For a text of blanks nothing is found, so it is erased from 0 and
      // ends as NULL below. Fixed-length text keeps its blanks, but an empty one is NULL too.
      const std::size_t end = text.find_last_not_of(' ');
      text.erase(end == std::string::npos ? 0 : end + 1);
    }
    if (text.empty()) return TSqlValue::MakeNull(*type);
    // The length is taken after trimming and in bytes: 512 still go as a string, 513 as a memo.
    if (text.size() > kMaxStringParameter) return TSqlValue::MakeMemo(text);
    return TSqlValue::MakeString(text, type->SubType);
  }
  if (type->DataType == dtBlob || IsBytesType(type->DataType)) {
    // A value that is not a string is sent as the bytes of its text form.
    const auto* s = std::get_if<std::string>(&value_);
    const std::string bytes = s ? *s : ValueToText(GivenValue(value_));
    if (type->DataType == dtBlob) return TSqlValue::MakeBlob(bytes, type->SubType);
    return TSqlValue::MakeBytes(bytes, type->DataType);
  }
  // Times and date-times are kept as numbers of milliseconds.
  if (type->DataType == dtTime) {
    // A time held in another form, such as text, falls through to ConvertValue below.
    if (const auto* n = std::get_if<std::int64_t>(&value_))
      return TSqlValue::MakeTime(std::int32_t(*n));
  }
  if (type->DataType == dtTimeStamp) {
    if (const auto* d = std::get_if<double>(&value_)) return TSqlValue::MakeTimeStamp(*d);
    if (const auto* n = std::get_if<std::int64_t>(&value_))
      return TSqlValue::MakeTimeStamp(double(*n));
  }
  TSqlValue converted;
  if (!ConvertValue(GivenValue(value_), *type, converted))
    RaiseDatabaseError(SParameterValueInvalid, name_);
  return converted;
}

TCairnParam& TCairnParams::Add(std::string name) {
  // The objects are allocated singly, so a reference returned here stays valid while the list
  // grows, until the parameter is removed.
  items_.push_back(std::make_unique<TCairnParam>(std::move(name)));
  return *items_.back();
}

TCairnParam* TCairnParams::FindParam(std::string_view name) const {
  for (const auto& p : items_)
    if (SameText(p->Name(), name)) return p.get();
  return nullptr;
}

TCairnParam& TCairnParams::Param(std::string_view name) const {
  TCairnParam* p = FindParam(name);
  if (!p) RaiseDatabaseError(SParameterNotFound, name);
  return *p;
}

void TCairnParams::TakeValuesFrom(const TCairnParams& old) {
  for (auto& p : items_) {
    // Parameters that share a name take the values of the same first match; one without a match
    // stays empty and unbound.
    const TCairnParam* before = old.FindParam(p->Name());
    if (before) {
      const std::string name = p->Name();
      *p = *before;
      // The assignment copies the name as well, so the new spelling is put back: "ID" keeps its
      // case although it matched "id".
      p->SetName(name);
    }
  }
}

}  // namespace cairn
