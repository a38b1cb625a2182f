// The messages the datasets raise themselves, as EDatabaseError. "%s"
// stands for the name concerned.
#pragma once

namespace cairn {

// The table and query datasets.
inline constexpr const char* SMissingTableName = "Missing table name";
// As inline constants, these pointers have one definition however many source files include the
// header.
inline constexpr const char* SNoTableHandle = "Error creating table handle";
inline constexpr const char* SNotEditing = "Table is not in edit or insert mode";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SNotIndexField = "Field '%s' is not in the current index";
inline constexpr const char* SNoLocateFields = "No fields specified for locate";
inline constexpr const char* STooManyLocateFields = "Too many fields for locate";
inline constexpr const char* SBlobInLocate = "Blob field '%s' not allowed in locate or lookup";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
// There is no placeholder here, so the message does not tell which index was asked for.
inline constexpr const char* SFieldIndexOutOfRange = "Field index out of range";
inline constexpr const char* SIndexFieldMissing = "Cannot access index field '%s'";

// The generic dataset layer's own messages.
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
// DeleteRow raises this when there is no current row. A row still being inserted is cancelled
// before that test, so deleting it from an empty table raises nothing.
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SInvalidIntegerValue = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidFloatValue = "'%s' is not a valid floating point value";
inline constexpr const char* SInvalidDateValue = "'%s' is not a valid date";
inline constexpr const char* SInvalidTimeValue = "'%s' is not a valid time";
inline constexpr const char* SInvalidBoolValue = "'%s' is not a valid boolean value";
// Two placeholders, filled in the order value, then field: '300' is out of range for field 'Age'.
// Swapping them in the text would swap them in the message.
inline constexpr const char* SFieldValueOutOfRange = "'%s' is out of range for field '%s'";
// WriteMemo fills this in two passes, the field name first and the kind of access second, giving
// for example: Field 'Notes' cannot be read or written as text.
inline constexpr const char* SInvalidFieldAccess = "Field '%s' cannot be read or written as %s";
inline constexpr const char* SIndexNotFound = "Index '%s' not found";
inline constexpr const char* SIndexForFieldsNotFound = "No index for fields '%s'";

}  // namespace cairn
