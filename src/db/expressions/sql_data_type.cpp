// SQL data type names (CAST and the column definitions of CREATE and ALTER
// TABLE): the keyword, its length, precision or scale arguments, and the
// engine type, subtype, size and scale they stand for.

#include "db/expressions/expression_parser.h"

namespace cairn {

namespace {

// Decides what may follow the keyword: nothing, a required length in parentheses, or an optional
// precision with an optional scale.
enum TArgs { kNoArgs, kLength, kPrecisionScale };

struct TSqlType {
  const char* Name;
  std::uint8_t Type;
  std::uint8_t SubType;
  std::uint32_t Size;  // the natural size; length types: length + 1 or length
  TArgs Args;
  std::uint32_t MaxLength;
};

// Synonyms are separate rows with equal contents, such as INT and INTEGER. The size is 0 where the
// length argument supplies it, and also for the BLOB types. MaxLength is read only for kLength
// rows.
const TSqlType kTypes[] = {
    {"CHAR", dtString, stFixedChar, 0, kLength, 512},
    {"CHARACTER", dtString, stFixedChar, 0, kLength, 512},
    {"VARCHAR", dtString, stNone, 0, kLength, 512},
    {"WIDECHAR", dtString, stWideChar, 0, kLength, 256},
    {"GUID", dtString, stGuid, 39, kNoArgs, 0},
    {"DATE", dtDate, stNone, 4, kNoArgs, 0},
    {"TIME", dtTime, stNone, 4, kNoArgs, 0},
    {"TIMESTAMP", dtTimeStamp, stNone, 8, kNoArgs, 0},
    {"BLOB", dtBlob, stNone, 0, kNoArgs, 0},
    {"LONGVARBINARY", dtBlob, stNone, 0, kNoArgs, 0},
    {"MEMO", dtBlob, stMemo, 0, kNoArgs, 0},
    {"LONGVARCHAR", dtBlob, stMemo, 0, kNoArgs, 0},
    {"GRAPHIC", dtBlob, stGraphic, 0, kNoArgs, 0},
    {"BOOLEAN", dtBoolean, stNone, 2, kNoArgs, 0},
    {"BOOL", dtBoolean, stNone, 2, kNoArgs, 0},
    {"BIT", dtBoolean, stNone, 2, kNoArgs, 0},
    {"SMALLINT", dtSmallInt, stNone, 2, kNoArgs, 0},
    {"INTEGER", dtInteger, stNone, 4, kNoArgs, 0},
    {"INT", dtInteger, stNone, 4, kNoArgs, 0},
    {"AUTOINC", dtInteger, stAutoInc, 4, kNoArgs, 0},
    {"FLOAT", dtFloat, stNone, 8, kPrecisionScale, 0},
    {"MONEY", dtFloat, stMoney, 8, kNoArgs, 0},
    {"DECIMAL", dtBCD, stNone, 34, kPrecisionScale, 0},
    {"NUMERIC", dtBCD, stNone, 34, kPrecisionScale, 0},
    {"BYTES", dtBytes, stNone, 0, kLength, 512},
    {"VARBYTES", dtBytes, stNone, 0, kLength, 512},
    {"BINARY", dtBytes, stNone, 0, kLength, 512},
    {"VARBINARY", dtBytes, stNone, 0, kLength, 512},
    {"WORD", dtWord, stNone, 2, kNoArgs, 0},
    {"LARGEINT", dtLargeInt, stNone, 8, kNoArgs, 0},
};

// An integer constant, or nothing.
bool IntegerConstant(const TExpToken* node, std::int64_t& value) {
  // A NULL constant is refused before its type is looked at, so value is written only when the
  // result is true.
  if (!node || node->NodeClass != ncConstant || node->IsNull) return false;
  if (node->DataType == dtInteger) {
    value = node->Int32Value();
    return true;
  }
  if (node->DataType == dtLargeInt) {
    value = node->Int64Value();
    return true;
  }
  return false;
}

}  // namespace

// Looks at the word alone, so unlike ParseDataType it cannot tell a bare name from a quoted one.
bool IsSqlDataTypeKeyword(const std::string& word) {
  for (const TSqlType& t : kTypes)
    if (SqlSameText(word, t.Name)) return true;
  return false;
}

// Expects the type keyword as the current token and leaves the first token after the type as the
// current one. The node is filled from the table row first; arguments then adjust Size or Scale,
// and IDENTITY the subtype.
void TExpressionParser::ParseDataType(TExpToken& node) {
  const std::size_t start = tokenStart_;
  const TSqlType* type = nullptr;
  if (kind_ == tkName) {
    // IsKeyword compares whole words, so INT does not match INTEGER. The names are unique, so
    // going on after a match changes nothing; with a duplicate, the last row would win.
    for (const TSqlType& t : kTypes)
      if (IsKeyword(t.Name)) type = &t;
  }
  // This must not return, because the next line reads through type.
  if (!type) FailAtToken("SQL data type keyword expected, instead found '");
  const std::string name = type->Name;
  node.DataType = type->Type;
  node.SubType = type->SubType;
  node.Size = type->Size;
  node.Scale = 0;
  NextToken();

  // Reads an argument as a primary expression, so the current token must already be its first one.
  // Anything that does not come back as a non-NULL integer constant fails with the caller's
  // message.
  auto integerArgument = [&](const char* message, std::int64_t& value) {
    TExpTree argument(ParsePrimary(epNone));
    if (!IntegerConstant(argument.get(), value)) Fail(std::string(message) + " in " + Context);
  };

  if (type->Args == kLength) {
    if (!IsSymbol('('))
      Fail("Left parentheses expected after " + name + " data type, instead found '" + TokenText() +
           "' in " + Context);
    NextToken();
    std::int64_t length = 0;
    integerArgument("Length argument must be an integer", length);
    // The value is signed 64-bit, so a negative or very large length is caught here, before the
    // cast to 32 bits below.
    if (length < 1 || length > type->MaxLength)
      Fail("Length argument must be an integer greater than 0 and less than or equal to " +
           std::to_string(type->MaxLength) + " in " + Context);
    if (!IsSymbol(')'))
      Fail("Right parentheses expected after " + name + " data type arguments, instead found '" +
           TokenText() + "' in " + Context);
    NextToken();
    // Strings get one byte more than their length: VARCHAR(20) gives Size 21, while BYTES(20)
    // gives 20.
    node.Size = static_cast<std::uint32_t>(type->Type == dtString ? length + 1 : length);
  } else if (type->Args == kPrecisionScale && IsSymbol('(')) {
    // The precision changes nothing beyond the checks; the scale counts
    // for BCD.
    NextToken();
    std::int64_t precision = 0;
    integerArgument("Length argument must be an integer", precision);
    if (IsSymbol(',')) {
      NextToken();
      std::int64_t scale = 0;
      integerArgument("Scale argument must be an integer", scale);
      // DECIMAL(10, 2) sets Scale to 2, and DECIMAL(10) leaves it at 0. For FLOAT a scale must
      // still be an integer constant, but it is neither range-checked nor stored.
      if (type->Type == dtBCD) {
        if (scale < 0 || scale > 4)
          Fail(
              "Scale argument must be an integer less than or equal to 4 but greater than or equal "
              "to 0 for "
              "the BCD data type " +
              Context);
        node.Scale = static_cast<std::uint8_t>(scale);
      }
    } else if (!IsSymbol(')')) {
      Fail("Comma expected after first " + name + " argument, instead found '" + TokenText() +
           "' in " + Context);
    }
    if (!IsSymbol(')'))
      Fail("Right parentheses expected after " + name + " data type arguments, instead found '" +
           TokenText() + "' in " + Context);
    NextToken();
  } else if (type->Type == dtInteger && type->SubType == stNone && IsKeyword("IDENTITY")) {
    // Reached for INTEGER and INT only. AUTOINC already has this subtype, so an IDENTITY after it
    // is left for the caller to read.
    node.SubType = stAutoInc;  // INTEGER IDENTITY
    NextToken();
  }
  // start was taken before the keyword was consumed, so it still marks where the type began.
  node.Text = SourceText(start);
}

}  // namespace cairn
