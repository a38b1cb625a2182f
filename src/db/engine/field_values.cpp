/*
 * Turns the stored bytes of one table's fields into SQL values for expressions. During type
 * checking the resolver gives a column node its field number and type; during evaluation the
 * getter finds the field again by that number, reads it from the record and puts the value in the
 * node. Both steps take the type from FieldSqlType, so a change there reaches checking and reading
 * together. The resolver and the value source of one filter must therefore be built over the same
 * field list.
 */
#include "db/engine/field_values.h"

#include "db/expressions/expression_parser.h"
#include "db/expressions/node_value.h"

namespace cairn {

TSqlType FieldSqlType(const TFieldDescriptor& field) {
  switch (field.Type) {
    case ftString:
      // Characters and the terminating zero.
      return MakeType(dtString, field.SubType, std::int32_t(field.Size) + 1);
    case ftBytes:
    case ftVarBytes:
      return MakeType(field.Type, field.SubType, field.Size);
    case ftBCD:
      return MakeType(dtBCD, field.SubType, 0, field.Scale);
    default:
      return MakeType(field.Type, field.SubType, 0);
  }
}

namespace {

// Two bytes per character, little-endian; characters above 255 have no
// 8-bit form and read as '?'.
std::string WideText(const std::uint8_t* data, std::size_t size) {
  std::string text;
  // An odd last byte is ignored. The bytes 41 00 give 0x41, 'A'; the bytes AC 20 give 0x20AC,
  // which is above 255 and becomes '?'.
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const unsigned c = data[i] | unsigned(data[i + 1]) << 8;
    if (c == 0) break;
    text.push_back(c <= 255 ? char(c) : '?');
  }
  return text;
}

}  // namespace

TSqlValue RecordFieldValue(const TFieldDescriptor& field, const std::uint8_t* record) {
  const TSqlType type = FieldSqlType(field);
  const bool null = record[field.Offset] == 0;
  const std::uint8_t* data = record + field.DataOffset();
  if (field.Type == ftString && field.SubType == fstWide) {
    if (null) return TSqlValue::MakeNull(type);
    TSqlValue v = TSqlValue::MakeString(WideText(data, field.PhysicalSize), field.SubType);
    v.Type = type;
    v.Null = v.Bytes.empty();
    return v;
  }
  return ValueFromBytes(type, data, field.PhysicalSize, null);
}

TRecordValueSource::TRecordValueSource(const std::vector<TFieldDescriptor>& fields,
                                       TBlobReader readBlob)
    : fields_(fields), readBlob_(std::move(readBlob)) {
  // The index points into the caller's vector, so that vector must outlive this object and must
  // not grow or be reordered. Numbers without a field stay nullptr.
  for (const TFieldDescriptor& f : fields_) {
    if (f.Number >= byNumber_.size()) byNumber_.resize(std::size_t(f.Number) + 1, nullptr);
    byNumber_[f.Number] = &f;
  }
}

const TFieldDescriptor* TRecordValueSource::Field(std::uint16_t number) const {
  return number < byNumber_.size() ? byNumber_[number] : nullptr;
}

TSqlValue TRecordValueSource::Value(const TFieldDescriptor& field,
                                    const std::uint8_t* record) const {
  if (field.Type != ftBlob) return RecordFieldValue(field, record);
  const TSqlType type = FieldSqlType(field);
  if (record[field.Offset] == 0 || !readBlob_) return TSqlValue::MakeNull(type);
  TSqlValue v = TSqlValue::MakeBlob(readBlob_(field, record), field.SubType);
  v.Type = type;
  v.Null = v.Bytes.empty();
  return v;
}

void TRecordValueSource::Getter(void* context, const std::uint8_t* record, TExpToken& node) {
  const auto* source = static_cast<const TRecordValueSource*>(context);
  const TFieldDescriptor* field = source->Field(node.ColumnNo);
  // An unknown number or a missing record reads as NULL instead of failing; only the flag is set,
  // so the node's other members keep what they held.
  if (field == nullptr || record == nullptr) {
    node.IsNull = 1;
    return;
  }
  SetNodeValue(node, source->Value(*field, record));
}

bool TFieldResolver::ResolveColumn(TExpToken& column) {
  if (!column.CorrelationName.empty()) return false;
  for (const TFieldDescriptor& f : fields_) {
    if (!SqlSameText(f.Name, column.ColumnName)) continue;
    ResolveField(f, column);
    return true;
  }
  return false;
}

void TFieldResolver::ResolveField(const TFieldDescriptor& field, TExpToken& column) {
  column.ColumnNo = field.Number;
  SetNodeType(column, FieldSqlType(field));
}

}  // namespace cairn
