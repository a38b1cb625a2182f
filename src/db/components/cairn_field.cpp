/*
 * Converts the value of one dataset field between its stored bytes and the types a program works
 * with: text, whole number, floating point, boolean and date. Reads fetch bytes through ReadRaw
 * and decode them by field kind, and a getter hands over to another getter when the kind is not
 * its own. Setters convert and check first, then pass the finished bytes to WriteRaw, or memo text
 * to WriteMemo. The dataset owns the active row, so a field object caches no value. The free
 * functions map engine types and subtypes to field kinds and back.
 */
#include "db/components/cairn_field.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "db/base/hex_text.h"
#include "db/components/cairn_dataset.h"
#include "db/components/cairn_dataset_messages.h"
#include "db/components/cairn_messages.h"
#include "db/storage/field_types.h"
#include "db/types/bcd.h"
#include "db/types/date_time.h"
#include "db/types/value_convert.h"

namespace cairn {
namespace {

// Copies at most sizeof(T) bytes into a zeroed value, so a short buffer leaves the remaining bytes
// zero instead of reading past its end. Using memcpy also avoids any alignment demand on the byte
// vector.
template <typename T>
T Load(const std::vector<std::uint8_t>& bytes) {
  T value{};
  std::memcpy(&value, bytes.data(), std::min(sizeof(T), bytes.size()));
  return value;
}

// The kinds stored as plain integers. Boolean, Date and Time are integers in the record too but
// are left out, because the conversions below give them rules of their own.
bool IsWholeNumberKind(TFieldKind kind) {
  switch (kind) {
    case TFieldKind::SmallInt:
    case TFieldKind::Integer:
    case TFieldKind::AutoInc:
    case TFieldKind::Word:
    case TFieldKind::LargeInt:
      return true;
    default:
      return false;
  }
}

// Builds the decimal text from integer units, so no floating-point error gets in. With scale 2 and
// rounded units of -12300, the magnitude 12300 splits into "1" and "2300", the fraction is cut to
// "23", and the result is "-1.23".
std::string BcdText(std::int64_t units, int scale) {
  const bool negative = units < 0;
  // Units are ten-thousandths; show the field's scale (at most four).
  std::int64_t rounded = 0;
  BcdRound(units, scale, rounded);
  // Negating in unsigned arithmetic keeps the most negative 64-bit value well defined, where
  // negating it as a signed number would overflow.
  std::uint64_t magnitude = negative ? 0 - std::uint64_t(rounded) : std::uint64_t(rounded);
  std::string whole = std::to_string(magnitude / kBcdUnitsPerOne);
  std::string fraction = std::to_string(magnitude % kBcdUnitsPerOne);
  // Restores the leading zeros that to_string drops: a remainder of 500 must read "0500", or 0.05
  // would show as 0.5.
  fraction.insert(0, 4 - fraction.size(), '0');
  fraction.resize(static_cast<std::size_t>(std::clamp(scale, 0, 4)));
  // The sign is dropped when rounding leaves zero, so a tiny negative amount shows as "0.00" and
  // not "-0.00".
  std::string text = (negative && rounded != 0 ? "-" : "") + whole;
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

}  // namespace

// The type picks the family and the subtype refines it; a subtype without a case of its own falls
// back to the plain kind of that family, such as String, Blob, Integer or Float.
TFieldKind FieldKindOf(std::uint8_t type, std::uint8_t subType) {
  switch (type) {
    case ftString:
      if (subType == fstFixed) return TFieldKind::FixedChar;
      if (subType == fstWide) return TFieldKind::WideString;
      if (subType == fstGuid) return TFieldKind::Guid;
      return TFieldKind::String;
    case ftDate:
      return TFieldKind::Date;
    case ftBlob:
      if (IsTextBlob(subType)) return TFieldKind::Memo;
      if (subType == fstGraphic) return TFieldKind::Graphic;
      return TFieldKind::Blob;
    case ftBoolean:
      return TFieldKind::Boolean;
    case ftSmallInt:
      return TFieldKind::SmallInt;
    case ftInteger:
      return subType == fstAutoInc ? TFieldKind::AutoInc : TFieldKind::Integer;
    case ftFloat:
      return subType == fstMoney ? TFieldKind::Currency : TFieldKind::Float;
    case ftBCD:
      return TFieldKind::BCD;
    case ftBytes:
      return TFieldKind::Bytes;
    case ftTime:
      return TFieldKind::Time;
    case ftTimeStamp:
      return TFieldKind::DateTime;
    case ftWord:
      return TFieldKind::Word;
    case ftVarBytes:
      return TFieldKind::VarBytes;
    case ftLargeInt:
      return TFieldKind::LargeInt;
    default:
      // An engine type not listed is treated as raw bytes, so it can still be shown in
      // hexadecimal, while SetAsString refuses it.
      return TFieldKind::Bytes;
  }
}

// Goes the opposite way to FieldKindOf and needs EngineSubTypeOf beside it, since several kinds
// share one engine type: Integer and AutoInc both give ftInteger. There is no default case, so a
// compiler that checks enum switches can point out a newly added kind.
std::uint8_t EngineTypeOf(TFieldKind kind) {
  switch (kind) {
    case TFieldKind::String:
    case TFieldKind::FixedChar:
    case TFieldKind::WideString:
    case TFieldKind::Guid:
      return ftString;
    case TFieldKind::Date:
      return ftDate;
    case TFieldKind::Blob:
    case TFieldKind::Memo:
    case TFieldKind::Graphic:
      return ftBlob;
    case TFieldKind::Boolean:
      return ftBoolean;
    case TFieldKind::SmallInt:
      return ftSmallInt;
    case TFieldKind::Integer:
    case TFieldKind::AutoInc:
      return ftInteger;
    case TFieldKind::Float:
    case TFieldKind::Currency:
      return ftFloat;
    case TFieldKind::BCD:
      return ftBCD;
    case TFieldKind::Bytes:
      return ftBytes;
    case TFieldKind::Time:
      return ftTime;
    case TFieldKind::DateTime:
      return ftTimeStamp;
    case TFieldKind::Word:
      return ftWord;
    case TFieldKind::VarBytes:
      return ftVarBytes;
    case TFieldKind::LargeInt:
      return ftLargeInt;
  }
  return ftString;
}

// Together with EngineTypeOf this leads back to the same kind through FieldKindOf. It does not
// preserve the engine's exact subtype: every text BLOB subtype became Memo, and Memo gives only
// fstMemo.
std::uint8_t EngineSubTypeOf(TFieldKind kind) {
  switch (kind) {
    case TFieldKind::FixedChar:
      return fstFixed;
    case TFieldKind::WideString:
      return fstWide;
    case TFieldKind::Guid:
      return fstGuid;
    case TFieldKind::Memo:
      return fstMemo;
    case TFieldKind::Graphic:
      return fstGraphic;
    case TFieldKind::AutoInc:
      return fstAutoInc;
    case TFieldKind::Currency:
      return fstMoney;
    default:
      return 0;
  }
}

bool IsBlobKind(TFieldKind kind) {
  return kind == TFieldKind::Blob || kind == TFieldKind::Memo || kind == TFieldKind::Graphic;
}

bool IsStringKind(TFieldKind kind) {
  return kind == TFieldKind::String || kind == TFieldKind::FixedChar ||
         kind == TFieldKind::WideString || kind == TFieldKind::Guid;
}

std::vector<TFieldDef> FieldDefsOf(const std::vector<TFieldDescriptor>& fields) {
  std::vector<TFieldDef> defs;
  defs.reserve(fields.size());
  for (const TFieldDescriptor& d : fields) {
    TFieldDef def;
    def.Name = d.Name;
    def.Kind = FieldKindOf(d.Type, d.SubType);
    // For BCD the size slot carries the scale, and the BCD conversions rely on that when they use
    // size_ as the number of decimals.
    def.Size = d.Type == ftBCD ? d.Scale : d.Size;
    def.FieldNo = d.Number;
    def.Required = d.Required;
    def.Description = d.Description;
    defs.push_back(std::move(def));
  }
  return defs;
}

// Private, so only the dataset, as a friend, can create fields. The field keeps a reference to its
// dataset, which must therefore outlive it. The index and the field numbers are not set here and
// keep their defaults until the dataset assigns them.
TCairnField::TCairnField(TCairnDataSet& dataSet, std::string name, TFieldKind kind,
                         std::uint16_t size, bool calculated, bool persistent)
    : dataSet_(dataSet),
      name_(std::move(name)),
      kind_(kind),
      size_(size),
      calculated_(calculated),
      persistent_(persistent) {}

// The false result is the only sign of NULL, so callers test it before they decode the bytes.
bool TCairnField::ReadRaw(std::vector<std::uint8_t>& bytes) const {
  return dataSet_.GetFieldData(*this, bytes);
}

void TCairnField::WriteRaw(const void* data, std::size_t length) {
  dataSet_.SetFieldData(*this, data, length);
}

// The text takes the place of "%s" in the message. The call never returns, which is why callers
// may dereference an optional right after the check that leads here.
void TCairnField::RaiseConversion(const std::string& text, const char* message) const {
  RaiseDatabaseError(message, text);
}

bool TCairnField::IsNull() const {
  std::vector<std::uint8_t> bytes;
  return !ReadRaw(bytes);
}

// Each kind is decoded straight from the raw bytes, except memos, whose text the dataset reads,
// and whole numbers, which go through AsInteger. AsInteger in turn calls AsString only for kinds
// that are not whole numbers, so the two cannot call each other endlessly.
std::string TCairnField::AsString() const {
  std::vector<std::uint8_t> bytes;
  if (!ReadRaw(bytes)) return {};
  switch (kind_) {
    case TFieldKind::String:
    case TFieldKind::FixedChar:
    case TFieldKind::Guid:
      // The text ends at the first zero byte, or at the end of the buffer when the value fills it
      // and has no terminator.
      return std::string(reinterpret_cast<const char*>(bytes.data()),
                         strnlen(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    case TFieldKind::WideString: {
      // Two bytes per character; table text is 8-bit, so characters above
      // 255 show as '?'.
      std::string text;
      // The low byte comes first: 41 00 gives "A", while AC 20 is character 0x20AC and gives "?".
      // The loop bound skips an odd byte left at the end.
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned c = bytes[i] | (unsigned(bytes[i + 1]) << 8);
        if (c == 0) break;
        text += c < 256 ? char(c) : '?';
      }
      return text;
    }
    case TFieldKind::Date:
      return DateToText(Load<std::int32_t>(bytes));
    case TFieldKind::Time:
      return TimeToText(Load<std::int32_t>(bytes));
    case TFieldKind::DateTime:
      return TimeStampToText(Load<double>(bytes));
    case TFieldKind::Boolean:
      return Load<std::int16_t>(bytes) != 0 ? "True" : "False";
    case TFieldKind::Float:
    case TFieldKind::Currency:
      return FloatToText(Load<double>(bytes));
    case TFieldKind::BCD: {
      std::int64_t units = 0;
      // A buffer shorter than a full BCD record, or one that does not decode, gives empty text,
      // the same as NULL.
      if (bytes.size() < 34 || !BcdFromRecord(bytes.data(), units)) return {};
      return BcdText(units, size_);
    }
    case TFieldKind::Memo:
      return dataSet_.ReadMemo(*this);
    case TFieldKind::Blob:
    case TFieldKind::Graphic:
      // A fixed placeholder that says nothing about the content.
      return "(BLOB)";
    case TFieldKind::Bytes:
      return HexText({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    case TFieldKind::VarBytes: {
      // A 2-byte length, then the bytes.
      const std::size_t length = std::min<std::size_t>(Load<std::uint16_t>(bytes),
                                                       bytes.size() > 2 ? bytes.size() - 2 : 0);
      return HexText({reinterpret_cast<const char*>(bytes.data()) + 2, length});
    }
    default:
      return std::to_string(AsInteger());
  }
}

// Integer kinds are widened from their stored width, fractional kinds are rounded through AsFloat,
// and the remaining kinds are parsed from their text. A Date gives its day number.
std::int64_t TCairnField::AsInteger() const {
  std::vector<std::uint8_t> bytes;
  if (!ReadRaw(bytes)) return 0;
  switch (kind_) {
    case TFieldKind::SmallInt:
      return Load<std::int16_t>(bytes);
    case TFieldKind::Integer:
    case TFieldKind::AutoInc:
    case TFieldKind::Date:
    case TFieldKind::Time:
      return Load<std::int32_t>(bytes);
    case TFieldKind::Word:
      return Load<std::uint16_t>(bytes);
    case TFieldKind::LargeInt:
      return Load<std::int64_t>(bytes);
    case TFieldKind::Boolean:
      return Load<std::int16_t>(bytes) != 0 ? 1 : 0;
    case TFieldKind::Float:
    case TFieldKind::Currency:
    case TFieldKind::BCD:
    case TFieldKind::DateTime: {
      const double value = AsFloat();
      // Written as a negated "less than" so that NaN fails too. The limit lies just below 2^63,
      // which keeps llround within the range of a 64-bit integer.
      if (!(std::fabs(value) < 9.2e18)) RaiseConversion(AsString(), SInvalidIntegerValue);
      // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
      return static_cast<std::int64_t>(std::llround(value));
    }
    default: {
      // Binary BLOBs are refused here, since parsing the placeholder from AsString would produce a
      // misleading error about the text "(BLOB)".
      if (IsBlobKind(kind_) && kind_ != TFieldKind::Memo)
        RaiseDatabaseError(
            FormatMessage(FormatMessage(SInvalidFieldAccess, name_).c_str(), "a whole number")
                .c_str());
      const std::string text = AsString();
      std::int64_t value = 0;
      if (!IntegerFromText(text, value)) RaiseConversion(text, SInvalidIntegerValue);
      return value;
    }
  }
}

double TCairnField::AsFloat() const {
  std::vector<std::uint8_t> bytes;
  if (!ReadRaw(bytes)) return 0;
  switch (kind_) {
    case TFieldKind::Float:
    case TFieldKind::Currency:
    case TFieldKind::DateTime:
      return Load<double>(bytes);
    case TFieldKind::BCD: {
      std::int64_t units = 0;
      if (bytes.size() < 34 || !BcdFromRecord(bytes.data(), units)) return 0;
      return double(units) / double(kBcdUnitsPerOne);
    }
    default:
      // These kinds are exactly those that AsInteger decodes without calling AsFloat, so the two
      // getters do not loop.
      if (IsWholeNumberKind(kind_) || kind_ == TFieldKind::Boolean || kind_ == TFieldKind::Date ||
          kind_ == TFieldKind::Time)
        return double(AsInteger());
      {
        const std::string text = AsString();
        double value = 0;
        if (!FloatFromText(text, value)) RaiseConversion(text, SInvalidFloatValue);
        return value;
      }
  }
}

// Whole numbers are true when not zero. Other kinds, floating-point ones included, go through
// their display text and must be a form BooleanFromText accepts, or the call fails.
bool TCairnField::AsBoolean() const {
  if (IsNull()) return false;
  if (kind_ == TFieldKind::Boolean || IsWholeNumberKind(kind_)) return AsInteger() != 0;
  const std::string text = AsString();
  bool value = false;
  if (!BooleanFromText(text, value)) RaiseConversion(text, SInvalidBoolValue);
  return value;
}

std::int32_t TCairnField::AsDate() const {
  if (IsNull()) return 0;
  switch (kind_) {
    case TFieldKind::Date:
      return static_cast<std::int32_t>(AsInteger());
    case TFieldKind::DateTime:
      return TimeStampDay(AsFloat());
    // Other kinds are read as date text. An Integer field is therefore not taken as a day number:
    // its decimal digits are handed to DateFromText.
    default: {
      const std::string text = AsString();
      std::optional<std::int32_t> day = DateFromText(text);
      if (!day) RaiseConversion(text, SInvalidDateValue);
      return *day;
    }
  }
}

// The kind alone decides which alternative is returned. Dates get their own type so they are not
// mistaken for plain integers, a date-time comes back as a double, and a Time as a whole number.
TFieldValue TCairnField::Value() const {
  if (IsNull()) return std::monostate{};
  switch (kind_) {
    case TFieldKind::Date:
      return TDateValue{AsDate()};
    case TFieldKind::Boolean:
      return AsBoolean();
    case TFieldKind::Float:
    case TFieldKind::Currency:
    case TFieldKind::BCD:
    case TFieldKind::DateTime:
      return AsFloat();
    default:
      if (IsWholeNumberKind(kind_) || kind_ == TFieldKind::Time) return AsInteger();
      return AsString();
  }
}

// ---- Writing ----

void TCairnField::SetAsString(const std::string& text) {
  // Empty text clears fields of date, time, boolean and number kinds before any parsing, so it
  // never counts as an invalid value. Parsing comes before the write, so text that cannot be
  // converted leaves the stored value untouched.
  switch (kind_) {
    case TFieldKind::Memo:
      return dataSet_.WriteMemo(*this, text);
    case TFieldKind::String:
    case TFieldKind::FixedChar:
    case TFieldKind::Guid:
      // The record rules cut the text to the field's size and make an
      // empty text NULL.
      return WriteRaw(text.data(), text.size());
    case TFieldKind::WideString: {
      std::vector<std::uint8_t> wide;
      // Each 8-bit character becomes a low byte and a zero high byte, the layout AsString reads
      // back: "A" is stored as 41 00.
      for (unsigned char c : text) wide.push_back(c), wide.push_back(0);
      return WriteRaw(wide.data(), wide.size());
    }
    case TFieldKind::Date: {
      if (text.empty()) return Clear();
      std::optional<std::int32_t> day = DateFromText(text);
      if (!day) RaiseConversion(text, SInvalidDateValue);
      return SetAsDate(*day);
    }
    case TFieldKind::Time: {
      if (text.empty()) return Clear();
      std::optional<std::int32_t> ms = TimeFromText(text);
      if (!ms) RaiseConversion(text, SInvalidTimeValue);
      return WriteRaw(&*ms, sizeof(*ms));
    }
    case TFieldKind::DateTime: {
      if (text.empty()) return Clear();
      std::optional<double> stamp = TimeStampFromText(text);
      if (!stamp) RaiseConversion(text, SInvalidDateValue);
      return WriteRaw(&*stamp, sizeof(*stamp));
    }
    case TFieldKind::Boolean: {
      if (text.empty()) return Clear();
      bool value = false;
      if (!BooleanFromText(text, value)) RaiseConversion(text, SInvalidBoolValue);
      return SetAsBoolean(value);
    }
    case TFieldKind::Float:
    case TFieldKind::Currency:
    case TFieldKind::BCD: {
      if (text.empty()) return Clear();
      double value = 0;
      if (!FloatFromText(text, value)) RaiseConversion(text, SInvalidFloatValue);
      return SetAsFloat(value);
    }
    default: {
      if (IsWholeNumberKind(kind_)) {
        if (text.empty()) return Clear();
        std::int64_t value = 0;
        if (!IntegerFromText(text, value)) RaiseConversion(text, SInvalidIntegerValue);
        return SetAsInteger(value);
      }
      RaiseDatabaseError(
          FormatMessage(FormatMessage(SInvalidFieldAccess, name_).c_str(), "text").c_str());
    }
  }
}

// The target kind sets the permitted range, and kinds that are not integers pass the value on to
// the setter that knows their format.
void TCairnField::SetAsInteger(std::int64_t value) {
  // Must run before the narrowing casts below, which would silently wrap: 40000 in a SmallInt
  // would become -25536.
  auto checked = [&](std::int64_t low, std::int64_t high) {
    if (value < low || value > high)
      RaiseDatabaseError(
          FormatMessage(FormatMessage(SFieldValueOutOfRange, std::to_string(value)).c_str(), name_)
              .c_str());
  };
  switch (kind_) {
    case TFieldKind::SmallInt: {
      checked(std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max());
      const auto v = static_cast<std::int16_t>(value);
      return WriteRaw(&v, sizeof v);
    }
    case TFieldKind::Integer:
    case TFieldKind::AutoInc: {
      checked(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
      const auto v = static_cast<std::int32_t>(value);
      return WriteRaw(&v, sizeof v);
    }
    case TFieldKind::Word: {
      checked(0, std::numeric_limits<std::uint16_t>::max());
      const auto v = static_cast<std::uint16_t>(value);
      return WriteRaw(&v, sizeof v);
    }
    case TFieldKind::LargeInt:
      return WriteRaw(&value, sizeof value);
    case TFieldKind::Boolean:
      return SetAsBoolean(value != 0);
    case TFieldKind::Date:
      // Checked on the full 64-bit value, because the cast to 32 bits could turn a huge number
      // into a valid day.
      checked(kFirstDayNumber, kLastDayNumber);
      return SetAsDate(static_cast<std::int32_t>(value));
    case TFieldKind::Float:
    case TFieldKind::Currency:
    case TFieldKind::BCD:
      // A double holds whole numbers exactly only up to 2^53; larger ones may be rounded.
      return SetAsFloat(double(value));
    default:
      if (IsStringKind(kind_) || kind_ == TFieldKind::Memo)
        return SetAsString(std::to_string(value));
      RaiseDatabaseError(
          FormatMessage(FormatMessage(SInvalidFieldAccess, name_).c_str(), "a whole number")
              .c_str());
  }
}

void TCairnField::SetAsFloat(double value) {
  switch (kind_) {
    case TFieldKind::Float:
    case TFieldKind::Currency:
    case TFieldKind::DateTime:
      return WriteRaw(&value, sizeof value);
    case TFieldKind::BCD: {
      // BCD keeps four decimals at this point: 12.34567 becomes 123456.7 and rounds to 123457
      // units, which is 12.3457. The check that follows stops NaN and values too large for the
      // 64-bit cast.
      const double units = std::round(value * double(kBcdUnitsPerOne));
      if (!(std::fabs(units) < 9.2e18))
        RaiseDatabaseError(
            FormatMessage(FormatMessage(SFieldValueOutOfRange, FloatToText(value)).c_str(), name_)
                .c_str());
      std::uint8_t record[34];
      BcdToRecord(static_cast<std::int64_t>(units), static_cast<std::uint8_t>(size_), record);
      return WriteRaw(record, sizeof record);
    }
    default:
      if (IsWholeNumberKind(kind_)) {
        if (!(std::fabs(value) < 9.2e18)) RaiseConversion(FloatToText(value), SInvalidIntegerValue);
        // Rounds first and leaves the range check to SetAsInteger, so 2.5 is stored as 3 and
        // 40000.0 is refused by a SmallInt field.
        return SetAsInteger(static_cast<std::int64_t>(std::llround(value)));
      }
      if (IsStringKind(kind_)) return SetAsString(FloatToText(value));
      RaiseDatabaseError(
          FormatMessage(FormatMessage(SInvalidFieldAccess, name_).c_str(), "a number").c_str());
  }
}

void TCairnField::SetAsBoolean(bool value) {
  if (kind_ == TFieldKind::Boolean) {
    // Stored as a 16-bit integer, the width AsInteger and AsString load for this kind.
    const std::int16_t v = value ? 1 : 0;
    return WriteRaw(&v, sizeof v);
  }
  if (IsWholeNumberKind(kind_)) return SetAsInteger(value ? 1 : 0);
  if (IsStringKind(kind_)) return SetAsString(value ? "True" : "False");
  RaiseDatabaseError(
      FormatMessage(FormatMessage(SInvalidFieldAccess, name_).c_str(), "a boolean").c_str());
}

void TCairnField::SetAsDate(std::int32_t dayNumber) {
  switch (kind_) {
    case TFieldKind::Date:
      if (dayNumber < kFirstDayNumber || dayNumber > kLastDayNumber)
        RaiseConversion(std::to_string(dayNumber), SInvalidDateValue);
      return WriteRaw(&dayNumber, sizeof dayNumber);
    case TFieldKind::DateTime: {
      // The time part is zero, so the date-time is midnight at the start of that day.
      const double stamp = MakeTimeStampValue(dayNumber, 0);
      return WriteRaw(&stamp, sizeof stamp);
    }
    default:
      if (IsStringKind(kind_)) return SetAsString(DateToText(dayNumber));
      RaiseDatabaseError(
          FormatMessage(FormatMessage(SInvalidFieldAccess, name_).c_str(), "a date").c_str());
  }
}

void TCairnField::SetValue(const TFieldValue& value) {
  // One overload for each alternative of TFieldValue, matched exactly, so a bool reaches
  // SetAsBoolean and is not promoted to a number. An alternative added to the variant needs its
  // own overload here.
  struct TVisitor {
    TCairnField& field;
    void operator()(std::monostate) const { field.Clear(); }
    void operator()(std::int64_t v) const { field.SetAsInteger(v); }
    void operator()(double v) const { field.SetAsFloat(v); }
    void operator()(bool v) const { field.SetAsBoolean(v); }
    void operator()(const std::string& v) const { field.SetAsString(v); }
    void operator()(TDateValue v) const { field.SetAsDate(v.DayNumber); }
  };
  std::visit(TVisitor{*this}, value);
}

void TCairnField::Clear() {
  // A null pointer is what marks the write as NULL. It takes the same route through the dataset as
  // any other value.
  WriteRaw(nullptr, 0);
}

}  // namespace cairn
