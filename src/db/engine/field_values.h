// Field values of a record buffer as SQL values, and the resolver that lets
// an expression name a table's fields.
//
// Filter expressions (and the Locate scan) are type-checked against the
// fields of one table and evaluated on that table's record buffers: a
// column reference names a field (matched without regard to case, never
// with a correlation name), its type is the field's type code, and its
// value is read from the record by the field's layout: the NULL-flag byte,
// then the data. Strings end at their first zero byte and an empty string
// is NULL; wide strings hold two bytes per character.
//
// BLOB fields hold a reference in the record, not the value: their value is
// fetched through TRecordValueSource::ReadBlob, and is NULL when no reader
// is installed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/expressions/exp_token.h"
#include "db/expressions/type_check.h"
#include "db/storage/field_types.h"
#include "db/types/sql_value.h"

namespace cairn {

// The SQL type of a field's values.
TSqlType FieldSqlType(const TFieldDescriptor& field);

// The value of a stored field in a record buffer (BLOBs: the reference
// bytes only; use TRecordValueSource for their values).
TSqlValue RecordFieldValue(const TFieldDescriptor& field, const std::uint8_t* record);

// What the value getter of a filter evaluation reads fields with.
class TRecordValueSource {
 public:
  using TBlobReader = std::function<std::string(const TFieldDescriptor&, const std::uint8_t*)>;

  explicit TRecordValueSource(const std::vector<TFieldDescriptor>& fields,
                              TBlobReader readBlob = {});

  // The field with this number (from 1); nullptr for an unknown one.
  const TFieldDescriptor* Field(std::uint16_t number) const;
  TSqlValue Value(const TFieldDescriptor& field, const std::uint8_t* record) const;

  // A TValueGetter: `context` is the TRecordValueSource.
  static void Getter(void* context, const std::uint8_t* record, TExpToken& node);

 private:
  const std::vector<TFieldDescriptor>& fields_;
  std::vector<const TFieldDescriptor*> byNumber_;  // index = field number
  TBlobReader readBlob_;
};

// Resolves column names to the fields of one table.
class TFieldResolver : public TExpressionResolver {
 public:
  explicit TFieldResolver(const std::vector<TFieldDescriptor>& fields) : fields_(fields) {}
  bool ResolveColumn(TExpToken& column) override;
  // Fills the column node of a field directly.
  static void ResolveField(const TFieldDescriptor& field, TExpToken& column);

 private:
  const std::vector<TFieldDescriptor>& fields_;
};

}  // namespace cairn
