// The table statements (CREATE, ALTER, DROP, EMPTY, RENAME, OPTIMIZE,
// VERIFY, REPAIR, UPGRADE TABLE, CREATE and DROP INDEX), IMPORT and EXPORT,
// and the transaction statements.

#include "db/expressions/statement_parser.h"

namespace cairn {

// Turns the tokens of table, index, import/export and transaction statements into the fields of a
// TDataQuery. All methods share the token cursor p_: a helper starts on the current token and
// stops on the first one it does not take, which its caller then judges. CREATE TABLE and ALTER
// TABLE build on the same helpers for columns, keys and table options, and each statement method
// finishes with ExpectEndOfStatement, so a leftover word is an error. Keywords can also be column
// names, so a name directly followed by a data type counts as a column. Callers must set Action
// before calling the column or key helper, which both read it.
bool TStatementParser::AtColumnDefinition() {
  std::string next;
  if (!p_.IsName() || p_.PeekToken(&next) != tkName || !IsSqlDataTypeKeyword(next)) return false;
  // "LAST AUTOINC n" is the table option, not a column named LAST.
  return !(p_.IsKeyword("LAST") && SqlSameText(next, "AUTOINC") &&
           p_.PeekToken(nullptr, 2) == tkInteger);
}

// Reads the name, an optional new name, the type and then the modifiers. In "REDEFINE a b INTEGER"
// the b is followed by a type and becomes NewName. In "REDEFINE a INTEGER" the word after a is
// itself the type with no type behind it, so nothing is renamed. "REDEFINE a DATE INTEGER" renames
// a to DATE, because the test for a name followed by a type comes first.
void TStatementParser::ParseColumnDefinition(TCreateField& field, bool alter) {
  field.Name = ParseName("Column name expected, instead found '");
  // REDEFINE old new TYPE ...: a name before the type renames the column.
  if (alter && field.Action == aaRedefine && p_.IsName() &&
      (AtColumnDefinition() || p_.TokenKind() != tkName || !IsSqlDataTypeKeyword(p_.TokenText())))
    field.NewName = ParseName("Column name expected, instead found '");
  // The type parser writes its result into an expression node, so a temporary node receives it and
  // its values are copied to the field.
  TExpTree type(NewExpToken());
  p_.ParseDataType(*type);
  field.DataType = type->DataType;
  field.SubType = type->SubType;
  field.Size = type->Size;
  field.Scale = type->Scale;
  field.TypeText = type->Text;

  // Called while the modifier's keyword is still the current token. The expression start is marked
  // only after stepping over that keyword, so the saved text holds the expression without DEFAULT,
  // MIN or MAX.
  auto value = [&](TExpTree& tree, std::string& text) {
    p_.NextToken();
    p_.MarkExpressionStart();
    tree.reset(p_.ParseSum(epNone));
    text = p_.ExpressionText();
  };
  // Modifiers may come in any order and may repeat, in which case the last one wins. The loop has
  // no error of its own for an unknown word: it returns and leaves that word to the caller.
  for (;;) {
    if (p_.IsKeyword("DESCRIPTION")) {
      p_.NextToken();
      field.Description = ParseStringConstant(
          "String constant expected after DESCRIPTION keyword, instead found '");
    } else if (p_.IsKeyword("NULL") || p_.IsKeyword("NULLABLE")) {
      // Assigned although false is the default, because an earlier NOT NULL in the same definition
      // may have set it.
      field.Required = false;
      p_.NextToken();
    } else if (p_.IsKeyword("NOT")) {
      p_.NextToken();
      ExpectKeyword("NULL", "NULL keyword expected after NOT keyword, instead found '");
      field.Required = true;
    } else if (p_.IsKeyword("DEFAULT")) {
      value(field.Default, field.DefaultText);
    } else if (p_.IsKeyword("MIN") || p_.IsKeyword("MINIMUM")) {
      value(field.Minimum, field.MinimumText);
    } else if (p_.IsKeyword("MAX") || p_.IsKeyword("MAXIMUM")) {
      value(field.Maximum, field.MaximumText);
    } else if (p_.IsKeyword("CHARCASE")) {
      p_.NextToken();
      if (p_.IsKeyword("UPPER")) {
        field.CharCase = ccUpper;
      } else if (p_.IsKeyword("LOWER")) {
        field.CharCase = ccLower;
      } else if (p_.IsKeyword("NOCHANGE")) {
        field.CharCase = ccNoChange;
      } else {
        FailAtToken(
            "UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found '");
      }
      p_.NextToken();
    } else if (p_.IsKeyword("COMPRESS")) {
      p_.NextToken();
      static const char* const kMessage =
          "Integer value from 0 to 9 expected after COMPRESS keyword, instead found '";
      // The text is saved first because ParseInteger moves past the number, and the range error
      // has to quote it: COMPRESS 12 reports "instead found '12'".
      std::string text = p_.TokenText();
      std::int32_t level = ParseInteger(kMessage);
      if (level < 0 || level > 9) p_.Fail(kMessage + text + "'");
      field.Compression = level;
    } else if (alter && p_.IsKeyword("AT")) {
      p_.NextToken();
      field.Position = ParseInteger("Integer value expected after AT keyword, instead found '");
    } else {
      return;
    }
  }
}

// Reads a parenthesized list of at least one column. The name is parsed before any comma or
// closing parenthesis is looked for, so "()" and a comma before ")" both fail in ParseName. A
// column without a direction word stays ascending.
void TStatementParser::ParseIndexColumns(TCreateIndex& index) {
  ExpectSymbol('(', "Left parentheses expected before list of index columns, instead found '");
  for (;;) {
    TCreateIndexColumn column;
    column.Name = ParseName("Column name expected, instead found '");
    if (p_.IsKeyword("ASC") || p_.IsKeyword("ASCENDING")) {
      p_.NextToken();
    } else if (p_.IsKeyword("DESC") || p_.IsKeyword("DESCENDING")) {
      column.Descending = true;
      p_.NextToken();
    }
    index.Columns.push_back(column);
    if (!p_.IsSymbol(',')) break;
    p_.NextToken();
  }
  ExpectSymbol(')', "Right parentheses expected after list of index columns, instead found '");
}

// The clause is optional: without COMPRESS nothing is consumed and the index keeps kCompressNone
// from its definition.
void TStatementParser::ParseIndexCompression(TCreateIndex& index) {
  if (!p_.IsKeyword("COMPRESS")) return;
  p_.NextToken();
  if (p_.IsKeyword("FULL")) {
    index.Compression = kCompressFull;
  } else if (p_.IsKeyword("DUPBYTE")) {
    index.Compression = kCompressDuplicate;
  } else if (p_.IsKeyword("TRAILBYTE")) {
    index.Compression = kCompressTrailing;
  } else if (p_.IsKeyword("NONE")) {
    index.Compression = kCompressNone;
  } else {
    FailAtToken(
        "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found "
        "'");
  }
  // Steps past the compression word for all four accepted branches, which only store the value.
  p_.NextToken();
}

// The parts have a fixed order: CONSTRAINT with its name, then UNIQUE and NOCASE in either order,
// then PRIMARY KEY. Without CONSTRAINT the name stays empty.
void TStatementParser::ParsePrimaryKey(TCreateIndex& index) {
  index.Primary = true;
  if (p_.IsKeyword("CONSTRAINT")) {
    p_.NextToken();
    index.Name = ParseName("Constraint name expected, instead found '");
  }
  for (;;) {
    if (p_.IsKeyword("UNIQUE")) {
      index.Unique = true;
    } else if (p_.IsKeyword("NOCASE")) {
      index.NoCase = true;
    } else {
      break;
    }
    p_.NextToken();
  }
  ExpectKeyword("PRIMARY", "PRIMARY keyword expected, instead found '");
  ExpectKeyword("KEY", "KEY keyword expected after PRIMARY keyword, instead found '");
  // Dropping a key ends after the word KEY. A column list there is not consumed and becomes the
  // caller's next token.
  if (index.Action != aaDrop) {
    ParseIndexColumns(index);
    ParseIndexCompression(index);
  }
}

// Must be entered with TEXT as the current token, since the first step skips it without a check.
void TStatementParser::ParseTextIndex(TDataQuery& query) {
  p_.NextToken();  // TEXT
  ExpectKeyword("INDEX", "INDEX keyword expected after TEXT keyword, instead found '");
  query.TextIndexGiven = true;
  // A later TEXT INDEX clause in the same statement replaces the column list instead of adding to
  // it.
  query.TextIndexColumns.clear();
  ExpectSymbol('(', "Left parentheses expected before list of index columns, instead found '");
  // An empty list is accepted here, unlike in ParseIndexColumns. It leaves TextIndexGiven set with
  // no columns, the same state that DROP TEXT INDEX produces in ParseAlterTable.
  if (!p_.IsSymbol(')')) {
    for (;;) {
      query.TextIndexColumns.push_back(ParseName("Column name expected, instead found '"));
      if (!p_.IsSymbol(',')) break;
      p_.NextToken();
    }
  }
  ExpectSymbol(')', "Right parentheses expected after list of index columns, instead found '");
  auto charSet = [&](std::bitset<256>& set, const char* first) {
    p_.NextToken();
    ExpectKeyword("CHARS", std::string("CHARS keyword expected after ") + first +
                               " keyword, instead found '");
    std::string chars = ParseStringConstant(std::string("String constant expected after ") + first +
                                            " CHARS keywords, instead found '");
    // Clearing first makes a repeated clause replace the earlier set instead of merging with it.
    set.reset();
    // The cast keeps the bit number within 0 to 255. Where char is signed, byte 0xE9 would be -23
    // and turn into a huge index, for which bitset::set throws; after the cast it is 233.
    for (char c : chars) set.set(static_cast<unsigned char>(c));
  };
  for (;;) {
    if (p_.IsKeyword("STOP")) {
      p_.NextToken();
      ExpectKeyword("WORDS", "WORDS keyword expected after STOP keyword, instead found '");
      query.StopWords = ParseStringConstant(
          "String constant expected after STOP WORDS keywords, instead found '");
      query.StopWordsGiven = true;
    } else if (p_.IsKeyword("SPACE")) {
      charSet(query.TextIndexSpaceChars, "SPACE");
    } else if (p_.IsKeyword("INCLUDE")) {
      charSet(query.TextIndexIncludeChars, "INCLUDE");
    } else {
      return;
    }
  }
}

// Consumes one option and returns true, or returns false with the cursor unmoved. ParseCreateTable
// and ParseAlterTable rely on the latter to go on to another reading of the same token or to
// report it.
bool TStatementParser::ParseTableOption(TDataQuery& query) {
  // Handles options of three words and a number: "INDEX PAGE SIZE 8192" puts 8192 into
  // IndexPageSize. The caller has already matched the first word, which is used here only for the
  // error message.
  auto sizeOption = [&](const char* first, const char* second, std::int32_t& target) {
    p_.NextToken();
    ExpectKeyword(second, std::string(second) + " keyword expected after " + first +
                              " keyword, instead found '");
    ExpectKeyword(
        "SIZE", std::string("SIZE keyword expected after ") + second + " keyword, instead found '");
    target =
        ParseInteger(std::string("Integer value expected after SIZE keyword, instead found '"));
  };
  if (p_.IsKeyword("TEXT")) {
    ParseTextIndex(query);
  } else if (p_.IsKeyword("DESCRIPTION")) {
    p_.NextToken();
    query.Description =
        ParseStringConstant("String constant expected after DESCRIPTION keyword, instead found '");
    query.DescriptionGiven = true;
  } else if (p_.IsKeyword("INDEX")) {
    sizeOption("INDEX", "PAGE", query.IndexPageSize);
  } else if (p_.IsKeyword("BLOB")) {
    sizeOption("BLOB", "BLOCK", query.BlobBlockSize);
  } else if (p_.IsKeyword("LOCALE")) {
    ParseOptionalLocale(query);
  } else if (p_.IsKeyword("ENCRYPTED")) {
    ParseOptionalEncryption(query);
  } else if (p_.IsKeyword("USER")) {
    p_.NextToken();
    // Remembered before the cursor moves on, because both the error message and the choice of
    // target field further down depend on it.
    bool major = p_.IsKeyword("MAJOR");
    if (!major && !p_.IsKeyword("MINOR"))
      FailAtToken("MAJOR or MINOR keyword expected after USER keyword, instead found '");
    p_.NextToken();
    ExpectKeyword("VERSION", std::string("VERSION keyword expected after ") +
                                 (major ? "MAJOR" : "MINOR") + " keyword, instead found '");
    std::int32_t version =
        ParseInteger("Integer value expected after VERSION keyword, instead found '");
    (major ? query.UserMajorVersion : query.UserMinorVersion) = version;
  } else if (p_.IsKeyword("LAST")) {
    p_.NextToken();
    ExpectKeyword("AUTOINC", "AUTOINC keyword expected after LAST keyword, instead found '");
    query.LastAutoInc =
        ParseInteger("Integer value expected after AUTOINC keyword, instead found '");
  } else if (p_.IsKeyword("NOBACKUP")) {
    query.NoBackup = true;
    p_.NextToken();
  } else {
    return false;
  }
  return true;
}

// Columns, primary keys and table options all stand in the same parenthesized list and may be
// mixed in any order.
void TStatementParser::ParseCreateTable(TDataQuery& query) {
  ParseIfExists(query, true);
  query.AddSourceTable(ParseTableReference());
  ExpectSymbol('(', "Left parentheses expected after table name, instead found '");
  for (;;) {
    // Tested before the keyword branches so that a column may carry a keyword's name: "USER
    // INTEGER" is a column called USER, while "USER MAJOR VERSION 2" falls through to the table
    // options.
    if (AtColumnDefinition()) {
      auto field = std::make_unique<TCreateField>();
      ParseColumnDefinition(*field, false);
      query.CreateFields.push_back(std::move(field));
    } else if (p_.IsKeyword("CONSTRAINT") || p_.IsKeyword("PRIMARY") || p_.IsKeyword("UNIQUE") ||
               p_.IsKeyword("NOCASE")) {
      auto key = std::make_unique<TCreateIndex>();
      ParsePrimaryKey(*key);
      query.CreateIndexes.push_back(std::move(key));
    } else if (!(p_.IsKeyword("NOBACKUP")) && ParseTableOption(query)) {
      // a table option
    } else {
      // NOBACKUP also arrives here, as the branch above excludes it from the options, and is
      // treated as the start of a column definition.
      auto field = std::make_unique<TCreateField>();
      ParseColumnDefinition(*field, false);  // raises the fitting message
      query.CreateFields.push_back(std::move(field));
    }
    // The comma is not required: if the next token is neither a comma, a closing parenthesis nor
    // the end of the statement, the loop simply reads it as the next item. The end has to be
    // caught here as the error of a missing parenthesis.
    if (p_.IsSymbol(',')) {
      p_.NextToken();
      continue;
    }
    if (p_.IsSymbol(')')) break;
    if (p_.AtEnd() || p_.IsSymbol(';'))
      FailAtToken("Right parentheses expected after column definitions, instead found '");
  }
  p_.NextToken();
  ExpectEndOfStatement(query.Kind);
}

// Applies a list of ADD, DROP and REDEFINE actions and plain table options. The body runs before
// the end is tested, so a statement with nothing after the table name is an error.
void TStatementParser::ParseAlterTable(TDataQuery& query) {
  ParseIfExists(query, false);
  query.AddSourceTable(ParseTableReference());
  do {
    std::uint8_t action = aaNone;
    if (p_.IsKeyword("ADD")) {
      action = aaAdd;
    } else if (p_.IsKeyword("DROP")) {
      action = aaDrop;
    } else if (p_.IsKeyword("REDEFINE")) {
      action = aaRedefine;
    }
    if (action == aaNone) {
      if (!ParseTableOption(query))
        FailAtToken("ADD, DROP, or REDEFINE keyword expected, instead found '");
    } else {
      p_.NextToken();
      // COLUMN is an optional filler word unless it is the column's own name. "ADD COLUMN Age
      // INTEGER" skips it, while in "ADD COLUMN INTEGER" it is followed by a type and stays as the
      // name.
      if (p_.IsKeyword("COLUMN") && !AtColumnDefinition()) p_.NextToken();
      if (p_.IsKeyword("CONSTRAINT") || p_.IsKeyword("PRIMARY") ||
          ((p_.IsKeyword("UNIQUE") || p_.IsKeyword("NOCASE")) && !AtColumnDefinition())) {
        auto key = std::make_unique<TCreateIndex>();
        // Set before parsing, because ParsePrimaryKey looks at it to decide whether a column list
        // follows.
        key->Action = action;
        ParsePrimaryKey(*key);
        query.CreateIndexes.push_back(std::move(key));
      } else if (p_.IsKeyword("TEXT") && p_.NextIsKeyword("INDEX")) {
        if (action == aaDrop) {
          // Skips TEXT and INDEX. A drop has no column list, so it is recorded as a text index
          // given with no columns.
          p_.NextToken();
          p_.NextToken();
          query.TextIndexGiven = true;
          query.TextIndexColumns.clear();
        } else {
          ParseTextIndex(query);
        }
      } else {
        auto field = std::make_unique<TCreateField>();
        // Has to precede ParseColumnDefinition, which accepts a new name only when the action is
        // aaRedefine.
        field->Action = action;
        if (action == aaDrop) {
          field->Name = ParseName("Column name expected, instead found '");
        } else {
          ParseColumnDefinition(*field, true);
        }
        query.CreateFields.push_back(std::move(field));
      }
    }
    // The comma is optional but can change the meaning: DESCRIPTION directly after a column
    // definition is taken by that column, whereas after a comma it is the table's description.
    if (p_.IsSymbol(',')) p_.NextToken();
  } while (!p_.AtEnd() && !p_.IsSymbol(';'));
  ExpectEndOfStatement(query.Kind);
}

// UNIQUE and NOCASE are accepted in either order before INDEX, and the column list and compression
// are read by the same helpers as for a primary key.
void TStatementParser::ParseCreateIndex(TDataQuery& query) {
  auto index = std::make_unique<TCreateIndex>();
  for (;;) {
    if (p_.IsKeyword("UNIQUE")) {
      index->Unique = true;
    } else if (p_.IsKeyword("NOCASE")) {
      index->NoCase = true;
    } else {
      break;
    }
    p_.NextToken();
  }
  ExpectKeyword("INDEX", "INDEX keyword expected, instead found '");
  ParseIfExists(query, true);
  index->Name = ParseName("Index name expected, instead found '");
  // Copied while the index is still held here; the pointer is empty once it has been moved into
  // CreateIndexes.
  query.IndexName = index->Name;
  ExpectKeyword("ON", "ON keyword expected after index name, instead found '");
  query.AddSourceTable(ParseTableReference());
  ParseIndexColumns(*index);
  ParseIndexCompression(*index);
  query.CreateIndexes.push_back(std::move(index));
  ExpectEndOfStatement(query.Kind);
}

// The index is written as table.index, so ParseTableReference has to leave the period before the
// index name unread. Only IndexName is filled; no TCreateIndex is added.
void TStatementParser::ParseDropIndex(TDataQuery& query) {
  ParseIfExists(query, false);
  query.AddSourceTable(ParseTableReference());
  ExpectSymbol('.', "Period expected between table name and index name, instead found '");
  query.IndexName = ParseName("Index name expected, instead found '");
  ExpectEndOfStatement(query.Kind);
}

// Reads the part these statements have in common, then the clauses of the one kind. Kinds that
// reach the default branch accept nothing after the table name.
void TStatementParser::ParseSimpleTableStatement(TDataQuery& query) {
  ParseIfExists(query, false);
  query.AddSourceTable(ParseTableReference());
  switch (query.Kind) {
    case skRenameTable:
      ExpectKeyword("TO", "TO keyword expected, instead found '");
      query.RenameTarget = ParseTableReference();
      query.NewTableName = query.RenameTarget.TableName;
      break;
    case skOptimizeTable:
      // The order is fixed: ON with its index comes before NOBACKUP. The other way round, ON is
      // left over and fails the end check.
      if (p_.IsKeyword("ON")) {
        p_.NextToken();
        query.IndexName = ParseName("Index name expected, instead found '");
      }
      if (p_.IsKeyword("NOBACKUP")) {
        query.NoBackup = true;
        p_.NextToken();
      }
      break;
    case skRepairTable:
      if (p_.IsKeyword("FORCEINDEXREBUILD")) {
        query.ForceIndexRebuild = true;
        p_.NextToken();
      }
      break;
    default:
      break;
  }
  ExpectEndOfStatement(query.Kind);
}

void TStatementParser::ParseImportExport(TDataQuery& query) {
  const bool exporting = query.Kind == skExportTable;
  ParseIfExists(query, false);
  TSourceTable& table = query.AddSourceTable(ParseTableReference());
  if (p_.IsKeyword("EXCLUSIVE")) {
    table.Exclusive = true;
    p_.NextToken();
  }
  ExpectKeyword(exporting ? "TO" : "FROM", exporting ? "TO keyword expected, instead found '"
                                                     : "FROM keyword expected, instead found '");
  if (p_.TokenKind() != tkString && !p_.IsName())
    FailAtToken("File name expected, instead found '");
  // The text is taken before NextToken, which replaces the current token.
  query.FileName = p_.TokenText();
  p_.NextToken();
  // A character in quotes, or by its code: DELIMITER #9 is a tab.
  auto character = [this](const std::string& message) {
    if (p_.TokenKind() != tkCharCode) return ParseStringConstant(message);
    const std::string text = p_.TokenText();
    int code = 0;
    // The first character is the # mark, so two to four characters mean one to three digits. That
    // also bounds the value at 999, so the sum below cannot overflow. #9 gives 9; #256 is well
    // formed but fails the range test, as does #0.
    bool ok = text.size() > 1 && text.size() <= 4;
    for (std::size_t i = 1; ok && i < text.size(); ++i) {
      ok = text[i] >= '0' && text[i] <= '9';
      code = code * 10 + (text[i] - '0');
    }
    if (!ok || code < 1 || code > 255) FailAtToken(message);
    p_.NextToken();
    return std::string(1, static_cast<char>(code));
  };
  // The clauses are the same for import and export and may come in any order. A repeated one
  // replaces the earlier value, which is why COLUMNS clears its list first.
  for (;;) {
    if (p_.IsKeyword("DELIMITER")) {
      p_.NextToken();
      query.Delimiter =
          character("String constant expected after DELIMITER keyword, instead found '");
    } else if (p_.IsKeyword("WITH")) {
      p_.NextToken();
      ExpectKeyword("HEADERS", "HEADERS keyword expected after WITH keyword, instead found '");
      query.WithHeaders = true;
    } else if (p_.IsKeyword("COLUMNS")) {
      p_.NextToken();
      ExpectSymbol('(', "Left parentheses expected after COLUMNS keyword, instead found '");
      query.Columns.clear();
      for (;;) {
        query.Columns.push_back(ParseName("Column name expected, instead found '"));
        if (!p_.IsSymbol(',')) break;
        p_.NextToken();
      }
      ExpectSymbol(')', "Right parentheses expected after list of columns, instead found '");
    } else if (p_.IsKeyword("DATE")) {
      p_.NextToken();
      query.DateFormat =
          ParseStringConstant("String constant expected after DATE keyword, instead found '");
    } else if (p_.IsKeyword("TIME")) {
      p_.NextToken();
      query.TimeFormat =
          ParseStringConstant("String constant expected after TIME keyword, instead found '");
    } else if (p_.IsKeyword("DECIMAL")) {
      p_.NextToken();
      query.DecimalSeparator =
          character("String constant expected after DECIMAL keyword, instead found '");
    } else {
      break;
    }
  }
  ExpectEndOfStatement(query.Kind);
}

// START TRANSACTION may name its tables after WITH; without it TransactionTables stays empty.
void TStatementParser::ParseTransactionStatement(TDataQuery& query) {
  switch (query.Kind) {
    case skStartTransaction:
      if (p_.IsKeyword("WITH")) {
        p_.NextToken();
        for (;;) {
          query.TransactionTables.push_back(ParseTableReference());
          if (!p_.IsSymbol(',')) break;
          p_.NextToken();
        }
      }
      break;
    case skRollback:
    case skCommit:
      if (p_.IsKeyword("WORK")) {
        query.Work = true;
        p_.NextToken();
      }
      // FLUSH belongs to COMMIT alone and follows WORK when both are given. After ROLLBACK it is
      // not consumed, so the end check rejects it.
      if (query.Kind == skCommit && p_.IsKeyword("FLUSH")) {
        query.CommitFlush = true;
        p_.NextToken();
      }
      break;
    default:
      break;
  }
  ExpectEndOfStatement(query.Kind);
}

}  // namespace cairn
