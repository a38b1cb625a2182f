/*
 * Runs parsed table statements on a database directory and, in the other direction, writes the SQL
 * text that recreates a table. ExecuteTableStatement hands EXPORT and IMPORT to the transfer
 * functions first, then checks that the target lies in the directory's own database, and then
 * picks a helper by statement kind. The helpers turn parsed definitions into the requests and
 * index definitions of the table layer, and raise through Fail, which does not return. Index work
 * and EMPTY TABLE hold an exclusive cursor whose destructor closes it on every way out.
 * TableSchemaText opens its own read-only cursor and builds the text from the field and index
 * descriptors.
 */
#include "db/sql/table_statements.h"

#include <cctype>
#include <sstream>

#include "db/base/errors.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/table_repair.h"
#include "db/engine/table_verify.h"
#include "db/expressions/data_query.h"
#include "db/expressions/node_value.h"
#include "db/sql/table_transfer.h"
#include "db/storage/data_file.h"
#include "db/storage/index_file.h"
#include "db/storage/index_format.h"
#include "db/types/date_time.h"

namespace cairn {

namespace {

// Works on single bytes. The cast to unsigned char is needed because passing a negative char to
// toupper is undefined.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Text of nothing but blanks gives an empty string. Once one other character is found, the search
// from the end must find one too, so the length cannot wrap: " ab " has first 1 and last 2, which
// takes 2 characters.
std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Starts from the directory's own error context for the table and fills in the detail, field and
// index. Callers count on it not returning: several dereference a pointer right after the check
// that calls it.
[[noreturn]] void Fail(TErrorCode code, TDataDirectory& directory, const std::string& table,
                       const std::string& detail, const std::string& field = {},
                       const std::string& index = {}) {
  TErrorContext context = directory.ErrorContext(table);
  context.Detail = detail;
  context.Field = field;
  context.Index = index;
  RaiseEngineError(code, context);
}

// Needs at least one source table in the query, since front() on an empty list is undefined.
const TSourceTable& Target(const TDataQuery& query) {
  return *query.SourceTables.front();
}

bool IsCurrentKeyword(const std::string& upper) {
  return upper == "CURRENT_DATE" || upper == "CURRENT_TIME" || upper == "CURRENT_TIMESTAMP" ||
         upper == "CURRENT_GUID";
}

// The value text the format keeps for a DEFAULT, MIN or MAX.
std::string ValueText(const TExpTree& tree, const std::string& text, TDataDirectory& directory,
                      const std::string& table, const std::string& field) {
  // No tree means the clause was not given; the format text for that is empty.
  if (!tree) return {};
  // The keywords are recognised from the written text, before the tree is looked at, since the
  // check below accepts constants alone. They are kept in upper case, so current_date becomes
  // CURRENT_DATE, the form ValueLiteral looks for later.
  const std::string upper = Upper(Trimmed(text));
  if (IsCurrentKeyword(upper)) return upper;
  const TExpToken* node = tree.get();
  // A negative number arrives as a unary minus over a constant. One minus is taken off here and
  // put back in front of the finished text, so -5 goes through as 5 and ends as "-5". A second
  // minus leaves a unary node in place and is refused below.
  bool negate = false;
  if (node->NodeClass == ncUnary && Trimmed(node->Text) == "-" && node->Left) {
    negate = true;
    node = node->Left;
  }
  if (node->NodeClass != ncConstant)
    Fail(CAIRN_INVALIDVCHKSTRUCT, directory, table,
         "DEFAULT, MIN and MAX take a constant, not '" + text + "'", field);
  const TSqlValue v = NodeValue(*node);
  // A NULL constant gives the same empty text as a missing clause.
  if (v.Null) return {};
  std::string out;
  switch (v.Type.DataType) {
    case dtString:
      out = v.Bytes;
      break;
    case dtDate:
      out = DateToText(static_cast<std::int32_t>(v.Int));
      break;
    case dtTime:
      out = TimeToText(static_cast<std::int32_t>(v.Int));
      break;
    case dtTimeStamp:
      out = TimeStampToText(v.Real);
      break;
    case dtBoolean:
      out = v.Int ? "TRUE" : "FALSE";
      break;
    case dtFloat:
    case dtBCD:
      // The number is kept as it was written, because to_string prints six decimals: 0.00000015
      // would turn into 0.000000. The conversion is the fallback for a node without text.
      out = Trimmed(node->Text).empty() ? std::to_string(v.Real) : Trimmed(node->Text);
      break;
    default:
      out = std::to_string(v.Int);
  }
  if (negate) out = "-" + out;
  return out;
}

// Turns the column names of a parsed index into field numbers of the table. CreateTable passes the
// fields it has just numbered, CreateIndex those of the open table. A primary key is made unique
// even when the statement does not say so.
TIndexDefinition IndexDefinition(const TCreateIndex& index,
                                 const std::vector<TFieldDescriptor>& fields,
                                 TDataDirectory& directory, const std::string& table) {
  TIndexDefinition d;
  d.Name = index.Name;
  d.Unique = index.Unique || index.Primary;
  d.CaseInsensitive = index.NoCase;
  // Known compression values pass through; anything else becomes no compression, so an unexpected
  // value does not reach the table layer.
  switch (index.Compression) {
    case kCompressDuplicate:
      d.Compression = kCompressDuplicate;
      break;
    case kCompressTrailing:
      d.Compression = kCompressTrailing;
      break;
    case kCompressFull:
      d.Compression = kCompressFull;
      break;
    default:
      d.Compression = kCompressNone;
  }
  for (const TCreateIndexColumn& column : index.Columns) {
    const TFieldDescriptor* found = nullptr;
    // Names are compared without regard to case.
    for (const TFieldDescriptor& f : fields)
      if (Upper(f.Name) == Upper(column.Name)) found = &f;
    if (!found)
      Fail(CAIRN_INVALIDFIELDNAME, directory, table,
           "Index column '" + column.Name + "' is not a column of the table", column.Name,
           index.Name);
    // The two lists run in parallel: entry i of DescendingFields belongs to entry i of Fields, so
    // both must grow together.
    d.Fields.push_back(static_cast<std::int16_t>(found->Number));
    d.DescendingFields.push_back(column.Descending ? 1 : 0);
  }
  return d;
}

// Splits at whitespace, and a run of it counts as one break, so no empty word comes out. Empty
// text gives an empty list.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Lists the set's characters in byte order, so bits 65 and 32 give " A". The loop starts at 1,
// which leaves the zero byte out of the text.
std::string CharsOf(const std::bitset<256>& set) {
  std::string chars;
  for (int c = 1; c < 256; ++c)
    if (set.test(static_cast<std::size_t>(c))) chars += static_cast<char>(c);
  return chars;
}

// Builds the whole create request in memory before the table layer is called, so a wrong default
// or an unknown index column raises before anything is created. Fields come first because both
// index definitions look their columns up in request.Fields.
void CreateTable(TDataQuery& query, TDataDirectory& directory) {
  const std::string name = Target(query).TableName;
  // With IF NOT EXISTS an existing table ends the statement before its definitions are even looked
  // at.
  if (query.IfNotExists && directory.TableExists(name)) return;
  TTableCreateRequest request;
  request.Name = name;
  std::uint16_t number = 0;
  for (const auto& column : query.CreateFields) {
    TFieldDescriptor f;
    // Field numbers start at 1 and follow the order of the columns. Index definitions refer to
    // fields by these numbers.
    f.Number = ++number;
    f.Name = column->Name;
    f.Description = column->Description;
    f.Type = column->DataType;
    f.SubType = column->SubType;
    f.Scale = column->Scale;
    // The parsed size of a string column is one more than the size the field keeps: 21 becomes 20.
    // Zero is held at zero, since taking one off would wrap to 65535 in the 16-bit field. Byte
    // columns keep their size unchanged, and other types leave it at its default.
    if (f.Type == dtString)
      f.Size = static_cast<std::uint16_t>(column->Size > 0 ? column->Size - 1 : 0);
    else if (f.Type == dtBytes || f.Type == dtVarBytes)
      f.Size = static_cast<std::uint16_t>(column->Size);
    f.Required = column->Required;
    // The format keeps 1 for lower case and 2 for upper case.
    f.CharCase = column->CharCase == ccUpper ? 2 : column->CharCase == ccLower ? 1 : 0;
    f.Compression = static_cast<std::uint8_t>(column->Compression);
    // Each of the three raises on anything but a constant or a CURRENT_ keyword, and names the
    // field in the error.
    f.DefaultValue = ValueText(column->Default, column->DefaultText, directory, name, f.Name);
    f.MinValue = ValueText(column->Minimum, column->MinimumText, directory, name, f.Name);
    f.MaxValue = ValueText(column->Maximum, column->MaximumText, directory, name, f.Name);
    request.Fields.push_back(f);
  }
  for (const auto& index : query.CreateIndexes) {
    if (!index->Primary) continue;
    request.PrimaryIndex = IndexDefinition(*index, request.Fields, directory, name);
    // The primary index goes by an empty name, which is also how DropIndex recognises a request
    // for it.
    request.PrimaryIndex.Name.clear();
  }
  if (query.TextIndexGiven) {
    // The text index borrows a temporary TCreateIndex so that its columns get the same lookup and
    // the same error as those of other indexes. The per-column directions that come with it are
    // then dropped.
    TCreateIndex text;
    for (const std::string& column : query.TextIndexColumns) text.Columns.push_back({column});
    request.TextIndex = IndexDefinition(text, request.Fields, directory, name);
    request.TextIndex.DescendingFields.clear();
    if (query.StopWordsGiven) request.StopWords = Words(query.StopWords);
    request.SpaceChars = CharsOf(query.TextIndexSpaceChars);
    request.IncludeChars = CharsOf(query.TextIndexIncludeChars);
  }
  request.LocaleId = query.LocaleGiven ? query.LocaleId : 0;
  request.UserMajorVersion = static_cast<std::uint16_t>(query.UserMajorVersion);
  request.UserMinorVersion = static_cast<std::uint16_t>(query.UserMinorVersion);
  request.Description = query.Description;
  request.Encrypted = query.Encrypted;
  request.Password = query.Password;
  request.IndexPageSize = query.IndexPageSize;
  request.BlobBlockSize = query.BlobBlockSize;
  // A negative value counts as none given and starts the counter from 0.
  request.LastAutoIncrement = query.LastAutoInc < 0 ? 0 : query.LastAutoInc;
  // Comes after the definitions are checked, so a statement with both faults reports the
  // definition first.
  if (directory.TableExists(name))
    Fail(CAIRN_TABLEEXISTS, directory, name, "Table '" + name + "' already exists");
  directory.CreateTable(request);
  // Whoever names the password holds it: the session can use the new
  // table at once.
  if (request.Encrypted) {
    const std::string& text = request.Password;
    // Blanks and tabs around the password are taken off before the session gets it. A password of
    // nothing but those is not added.
    const auto first = text.find_first_not_of(" \t");
    if (first != std::string::npos)
      directory.Session().AddPassword(text.substr(first, text.find_last_not_of(" \t") - first + 1));
  }
}

// A cursor on the table, open exclusively, closed when it goes.
struct TExclusiveTable {
  // The name and the exclusive flag must be set before Open, which acts on them. If Open throws,
  // this destructor does not run and the error goes on to the caller.
  TExclusiveTable(TDataDirectory& directory, const std::string& name) : cursor(&directory) {
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.Open();
  }
  // A destructor that throws ends the program, above all while another error is on its way up, so
  // a failing Close is swallowed.
  ~TExclusiveTable() {
    try {
      cursor.Close();
    } catch (...) {
    }
  }
  TDataCursor cursor;
};

// Looks at the secondary indexes alone: they start at slot 1, while slot 0 holds the primary one.
// Names are compared trimmed and without regard to case.
bool HasIndex(TDataCursor& cursor, const std::string& name) {
  TIndexFile& index = cursor.Table()->Index();
  for (int slot = 1; slot <= index.SecondaryCount(); ++slot)
    if (Upper(Trimmed(index.IndexDescriptor(slot).Name)) == Upper(Trimmed(name))) return true;
  return false;
}

void RequireTable(TDataQuery& query, TDataDirectory& directory) {
  const std::string name = Target(query).TableName;
  if (!directory.TableExists(name))
    Fail(CAIRN_OSENOENT, directory, name, "Table '" + name + "' does not exist");
}

// The table is opened exclusively before the name is checked, so no other index can appear between
// the check and AddIndex. Returning or raising from any point below closes the table through the
// guard.
void CreateIndex(TDataQuery& query, TDataDirectory& directory,
                 const std::function<void(int)>& progress) {
  const std::string name = Target(query).TableName;
  RequireTable(query, directory);
  TExclusiveTable table(directory, name);
  const TCreateIndex& index = *query.CreateIndexes.front();
  if (HasIndex(table.cursor, index.Name)) {
    if (query.IfNotExists) return;
    Fail(CAIRN_INDEXEXISTS, directory, name, "Index '" + index.Name + "' already exists", {},
         index.Name);
  }
  const TIndexDefinition definition =
      IndexDefinition(index, table.cursor.Fields(), directory, name);
  bool refused = false;
  // Called when rows would have to be given up for the index. It answers no, asks not to be called
  // again, and leaves a mark; the error itself is raised after AddIndex has returned.
  table.cursor.OnDataLost = [&refused](TDataLossCause, const std::string&, bool& continueOn,
                                       bool& stopAsking) {
    refused = true;
    continueOn = false;
    stopAsking = true;
  };
  if (progress) table.cursor.OnIndexProgress = progress;
  table.cursor.AddIndex(definition);
  if (refused)
    Fail(CAIRN_KEYVIOL, directory, name,
         "Rows of the table share a key of the unique index '" + index.Name +
             "': the index was not created",
         {}, index.Name);
}

// IF EXISTS forgives a missing table and a missing index. It does not forgive a blank index name:
// that is checked first, and it raises because it stands for the primary index.
void DropIndex(TDataQuery& query, TDataDirectory& directory) {
  const std::string name = Target(query).TableName;
  if (query.IfExists && !directory.TableExists(name)) return;
  RequireTable(query, directory);
  TExclusiveTable table(directory, name);
  if (Trimmed(query.IndexName).empty())
    Fail(CAIRN_INVALIDINDEXNAME, directory, name, "The primary index cannot be dropped");
  if (!HasIndex(table.cursor, query.IndexName)) {
    if (query.IfExists) return;
    Fail(CAIRN_INVALIDINDEXNAME, directory, name, "Index '" + query.IndexName + "' does not exist",
         {}, query.IndexName);
  }
  table.cursor.DeleteIndex(query.IndexName);
}

// A missing table gives an empty report under IF EXISTS and an error otherwise. No cursor is held
// here; the verify and repair routines get the directory and the name. Any kind but skVerifyTable
// is taken as a repair, so callers must pass just these two.
std::string VerifyOrRepair(TDataQuery& query, TDataDirectory& directory,
                           const std::function<void(int)>& progress) {
  const std::string name = Target(query).TableName;
  if (query.IfExists && !directory.TableExists(name)) return {};
  RequireTable(query, directory);
  if (query.Kind == skVerifyTable) {
    TVerifyOptions options;
    options.Progress = progress;
    return VerifyTable(directory, name, options).Text();
  }
  TRepairOptions options;
  options.Progress = progress;
  return RepairTable(directory, name, options).Text();
}

// ---- Schema text ----

std::string SqlString(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The reverse of the column part of CreateTable. The subtype decides between names that share one
// stored type, such as INTEGER and AUTOINC. The size printed is the one the field keeps, which for
// strings is already the reduced one.
std::string TypeText(const TFieldDescriptor& f) {
  const std::string size = std::to_string(f.Size);
  switch (f.Type) {
    case ftString:
      if (f.SubType == fstGuid) return "GUID";
      if (f.SubType == fstWide) return "WIDECHAR(" + size + ")";
      if (f.SubType == fstFixed) return "CHAR(" + size + ")";
      return "VARCHAR(" + size + ")";
    case ftDate:
      return "DATE";
    case ftTime:
      return "TIME";
    case ftTimeStamp:
      return "TIMESTAMP";
    case ftBlob:
      if (f.SubType == fstMemo) return "MEMO";
      if (f.SubType == fstGraphic) return "GRAPHIC";
      return "BLOB";
    case ftBoolean:
      return "BOOLEAN";
    case ftSmallInt:
      return "SMALLINT";
    case ftInteger:
      return f.SubType == fstAutoInc ? "AUTOINC" : "INTEGER";
    case ftFloat:
      return f.SubType == fstMoney ? "MONEY" : "FLOAT";
    case ftBCD:
      // The total number of digits is fixed at 20 and the field supplies the scale: a scale of 2
      // gives DECIMAL(20,2).
      return "DECIMAL(20," + std::to_string(f.Scale) + ")";
    case ftBytes:
    case ftVarBytes:
      return "BYTES(" + size + ")";
    case ftWord:
      return "WORD";
    case ftLargeInt:
      return "LARGEINT";
    default:
      return "BLOB";
  }
}

// Keywords stay bare so that they are read as keywords again. Everything else is quoted, numbers
// too: 5 is written '5', and ValueText takes the string constant's bytes, which gives 5 back.
std::string ValueLiteral(const std::string& text) {
  const std::string upper = Upper(Trimmed(text));
  return IsCurrentKeyword(upper) ? upper : SqlString(text);
}

// Writes the column list and the compression of an index, for example (Name, Born DESC) COMPRESS
// FULL. A field number that matches no field shows as a quoted question mark.
std::string IndexColumns(const TIndexDescriptor& d, const std::vector<TFieldDescriptor>& fields) {
  std::string out = "(";
  for (int i = 0; i < d.FieldCount; ++i) {
    std::string name = "?";
    for (const TFieldDescriptor& f : fields)
      if (f.Number == d.Fields[static_cast<std::size_t>(i)]) name = f.Name;
    if (i) out += ", ";
    out += SqlName(name);
    if (d.Descending[static_cast<std::size_t>(i)]) out += " DESC";
  }
  out += ")";
  switch (d.Compression) {
    case kCompressDuplicate:
      out += " COMPRESS DUPBYTE";
      break;
    case kCompressTrailing:
      out += " COMPRESS TRAILBYTE";
      break;
    case kCompressFull:
      out += " COMPRESS FULL";
      break;
    default:
      break;
  }
  return out;
}

}  // namespace

// A plain word starts with a letter or underscore and goes on with letters, digits and
// underscores. So order_no stays bare, 2nd is quoted, and a"b becomes "a""b" with the inner quote
// doubled. An empty name comes out as two double quotes.
std::string SqlName(const std::string& name) {
  bool plain =
      !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') plain = false;
  if (plain) return name;
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Keep this list in step with ExecuteTableStatement: a kind accepted here but not handled there
// falls into its default case and does nothing, without an error.
bool IsTableStatement(std::uint8_t kind) {
  switch (kind) {
    case skCreateTable:
    case skCreateIndex:
    case skDropTable:
    case skDropIndex:
    case skEmptyTable:
    case skRenameTable:
    case skVerifyTable:
    case skRepairTable:
    case skExportTable:
    case skImportTable:
      return true;
    default:
      return false;
  }
}

std::string ExecuteTableStatement(TDataQuery& query, TDataDirectory& directory,
                                  const std::function<void(int percent)>& progress,
                                  std::int64_t* rows) {
  const std::string name = Target(query).TableName;
  // EXPORT and IMPORT read and add rows as SELECT and INSERT do, on a table
  // of any database the session reaches.
  if (query.Kind == skExportTable || query.Kind == skImportTable) {
    const std::int64_t count = query.Kind == skExportTable
                                   ? ExportTable(query, directory, progress)
                                   : ImportTable(query, directory, progress);
    // The count is stored for these two kinds alone, and the caller may pass null when it does not
    // want it.
    if (rows) *rows = count;
    return {};
  }
  // The statement changes tables of its own database only: a name with a
  // path or in the in-memory database is refused rather than created or
  // dropped in the wrong place.
  auto withoutSlash = [](std::string d) {
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
  };
  // Both must be in memory, or both on disk with the same directory. Paths are compared as text
  // after trailing slashes are removed, so /data/ equals /data, while a lone / is kept.
  auto own = [&](bool inMemory, const std::string& database) {
    return inMemory == directory.InMemory() &&
           (inMemory || withoutSlash(database) == withoutSlash(directory.Directory()));
  };
  const TSourceTable& target = Target(query);
  // RENAME names two tables, so its target is held to the same rule when the statement gives one.
  if (!own(target.InMemory, target.Database) ||
      (query.Kind == skRenameTable && !query.RenameTarget.TableName.empty() &&
       !own(query.RenameTarget.InMemory, query.RenameTarget.Database)))
    Fail(CAIRN_SQLPARSE, directory, name,
         std::string(StatementKindName(query.Kind)) +
             " runs on the tables of the statement's own database only");
  switch (query.Kind) {
    case skCreateTable:
      CreateTable(query, directory);
      break;
    case skCreateIndex:
      CreateIndex(query, directory, progress);
      break;
    case skDropIndex:
      DropIndex(query, directory);
      break;
    case skDropTable:
      if (query.IfExists && !directory.TableExists(name)) break;
      RequireTable(query, directory);
      directory.DeleteTable(name);
      break;
    case skEmptyTable: {
      if (query.IfExists && !directory.TableExists(name)) break;
      RequireTable(query, directory);
      // The braces of this case end the guard's life, so the table is closed again before the
      // function returns.
      TExclusiveTable table(directory, name);
      table.cursor.EmptyTable();
      break;
    }
    case skRenameTable:
      if (query.IfExists && !directory.TableExists(name)) break;
      RequireTable(query, directory);
      // A taken name is refused unless both names lead to the same table. That lets orders be
      // renamed to Orders, where the new name is found because it is the old table.
      if (directory.TableExists(query.NewTableName) &&
          Upper(directory.TableName(query.NewTableName)) != Upper(directory.TableName(name)))
        Fail(CAIRN_TABLEEXISTS, directory, query.NewTableName,
             "Table '" + query.NewTableName + "' already exists");
      directory.RenameTable(name, query.NewTableName);
      break;
    case skVerifyTable:
    case skRepairTable:
      return VerifyOrRepair(query, directory, progress);
    default:
      break;
  }
  return {};
}

// Writes the clauses in a fixed order: columns, primary key, text index, table options, and then
// one statement for each secondary index. Raises if the table cannot be opened.
std::string TableSchemaText(TDataDirectory& directory, const std::string& table) {
  TDataCursor cursor(&directory);
  cursor.SetTableName(table);
  cursor.SetReadOnly(true);
  cursor.Open();
  // These references reach into the open cursor, so the whole text must be built before the Close
  // at the end.
  TDataFile& data = cursor.Table()->Data();
  TIndexFile& index = cursor.Table()->Index();
  const std::vector<TFieldDescriptor>& fields = cursor.Fields();
  const std::string tableName = directory.TableName(table);

  std::string out = "CREATE TABLE " + SqlName(tableName) + " (";
  bool first = true;
  // The separator goes in front of an item, not after it, so a clause that is left out leaves no
  // stray comma.
  auto item = [&](const std::string& text) {
    out += first ? "\n  " : ",\n  ";
    out += text;
    first = false;
  };
  for (const TFieldDescriptor& f : fields) {
    // Fields that are not stored are not part of the definition and are left out.
    if (!f.IsStored()) continue;
    std::string text = SqlName(f.Name) + " " + TypeText(f);
    if (f.Required) text += " NOT NULL";
    if (!f.DefaultValue.empty()) text += " DEFAULT " + ValueLiteral(f.DefaultValue);
    if (!f.MinValue.empty()) text += " MIN " + ValueLiteral(f.MinValue);
    if (!f.MaxValue.empty()) text += " MAX " + ValueLiteral(f.MaxValue);
    if (f.CharCase == 2) text += " CHARCASE UPPER";
    if (f.CharCase == 1) text += " CHARCASE LOWER";
    if (f.Compression) text += " COMPRESS " + std::to_string(f.Compression);
    if (!f.Description.empty()) text += " DESCRIPTION " + SqlString(f.Description);
    item(text);
  }
  // Slot 0 holds the primary index, the slots from 1 the secondary ones, and the last slot the
  // text index. A default primary index is not written, since no PRIMARY KEY clause is needed for
  // it.
  const TIndexDescriptor& primary = index.IndexDescriptor(0);
  if (!primary.IsDefaultPrimary() && !primary.Empty())
    item(std::string(primary.CaseInsensitive ? "NOCASE " : "") + "PRIMARY KEY " +
         IndexColumns(primary, fields));
  const TIndexDescriptor& text = index.IndexDescriptor(kIndexSlotCount - 1);
  if (!text.Empty()) {
    std::string columns;
    // The index's own list drives the outer loop, so the columns come out in index order and not
    // in table order.
    for (int i = 0; i < text.FieldCount; ++i)
      for (const TFieldDescriptor& f : fields)
        if (f.Number == text.Fields[static_cast<std::size_t>(i)])
          columns += (columns.empty() ? "" : ", ") + SqlName(f.Name);
    item("TEXT INDEX (" + columns + ")");
  }
  if (!data.Description().empty()) item("DESCRIPTION " + SqlString(data.Description()));
  item("INDEX PAGE SIZE " + std::to_string(data.IndexPageSize()));
  item("BLOB BLOCK SIZE " + std::to_string(data.BlobBlockSize()));
  item("LOCALE CODE " + std::to_string(data.LocaleId()));
  if (data.Encrypted()) item("ENCRYPTED WITH '<password>'");
  item("USER MAJOR VERSION " + std::to_string(data.UserMajorVersion()));
  item("USER MINOR VERSION " + std::to_string(data.UserMinorVersion()));
  item("LAST AUTOINC " + std::to_string(data.LastAutoIncrement()));
  out += "\n);\n";
  for (int slot = 1; slot <= index.SecondaryCount(); ++slot) {
    const TIndexDescriptor& d = index.IndexDescriptor(slot);
    // An empty slot defines no index and must not yield a statement.
    if (d.Empty()) continue;
    out += "CREATE ";
    if (d.Unique) out += "UNIQUE ";
    if (d.CaseInsensitive) out += "NOCASE ";
    out += "INDEX " + SqlName(Trimmed(d.Name)) + " ON " + SqlName(tableName) + " " +
           IndexColumns(d, fields) + ";\n";
  }
  cursor.Close();
  return out;
}

}  // namespace cairn
