// The parsed form of one SQL statement: TDataQuery and the items it holds.
//
// The statement parser (statement_parser.h) fills these; preparation and
// execution (SELECT, INSERT/UPDATE/DELETE, joins) read them and add their
// own state. A TDataQuery owns everything below it: its source tables, join
// expressions, result and target columns, values, ORDER BY and GROUP BY
// items, DDL definitions, expression trees, its sub-queries (IN sub-selects
// and the source query of INSERT ... SELECT) and its set-operation members.
//
// Invariants after a successful parse:
// - source tables are numbered 1, 2, ... in order of appearance, and their
//   correlation names differ without regard to case within one query;
// - for INSERT and UPDATE, source table 1 is the target;
// - every sub-select node (class 7) of a tree points to a query in the
//   SubQueries list of the query that owns the tree.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/expressions/exp_token.h"
#include "db/storage/index_format.h"

namespace cairn {

class TDataQuery;

enum TStatementKind : std::uint8_t {
  skNone = 0,
  skSelect = 1,
  skInsert = 2,
  skUpdate = 3,
  skDelete = 4,
  skCreateTable = 5,
  skAlterTable = 6,
  skEmptyTable = 7,
  skOptimizeTable = 8,
  skExportTable = 9,
  skImportTable = 10,
  skVerifyTable = 11,
  skRepairTable = 12,
  skUpgradeTable = 13,
  skDropTable = 14,
  skRenameTable = 15,
  skCreateIndex = 16,
  skDropIndex = 17,
  skStartTransaction = 18,
  skRollback = 19,
  skCommit = 20,
};

// "SELECT", "CREATE TABLE", ...; empty for skNone.
const char* StatementKindName(std::uint8_t kind);

enum TSetOperation : std::uint8_t {
  soNone = 0,
  soUnion = 1,
  soUnionAll = 2,
  soIntersect = 3,
  soIntersectAll = 4,
  soExcept = 5,
  soExceptAll = 6,
};

enum TSubQueryKind : std::uint8_t {
  sqTopLevel = 0,
  sqInsertSource = 1,  // the SELECT of INSERT ... SELECT
  sqInSelect = 2,      // an IN sub-select
};

enum TJoinType : std::uint8_t {
  jtInner = 1,
  jtLeft = 2,
  jtRight = 3,
};

// A resolved table reference (table_reference.h).
struct TTableRef {
  std::string Database;  // directory, or "Memory" for the in-memory database
  bool InMemory = false;
  std::string TableName;  // without path and data file extension
  std::string Text;       // the reference as written
};

class TSourceTable {
 public:
  TDataQuery* Query = nullptr;  // owner
  int TableNo = 0;              // 1, 2, ... in order of appearance
  std::string Database;         // directory or "Memory"
  bool InMemory = false;
  std::string TableName;
  std::string CorrelationName;  // defaults to TableName
  bool Exclusive = false;
  std::string Text;  // the reference as written
  // Execution state (cursor, record buffer, join level) is added by the
  // preparation of the statement.
};

struct TJoinExpression {
  std::uint8_t JoinType = jtInner;
  TSourceTable* Table = nullptr;  // the table the join brings in
  TExpTree Condition;             // the ON condition
  std::string Text;               // its source text
};

// One item of a select list.
struct TResultField {
  // As parsed.
  TExpTree Expression;  // the whole item (a "*" column for *)
  std::string Text;     // source text of the expression
  std::string Alias;    // the column name given (AS name or bare)
  bool AliasGiven = false;
  bool IsAllColumns = false;            // * or corr.*
  std::string ColumnName;               // plain column: as written ("*" for *)
  std::string CorrelationName;          // plain column or corr.*: as written
  bool IsComputed = false;              // anything but a plain column or *
  std::uint8_t AggregateKind = ecNone;  // root aggregate code, ecNone if none
  bool IsCountStar = false;

  // Filled by preparation.
  int Number = 0;  // 1-based result column number
  std::string Name;
  TSourceTable* SourceTable = nullptr;
  int SourceColumnNo = 0;
  std::uint8_t SourceType = 0, SourceSubType = 0, SourceScale = 0;
  std::uint32_t SourceSize = 0;
  std::uint8_t ResultType = 0, ResultSubType = 0, ResultScale = 0;
  std::uint32_t ResultSize = 0;
  int AuxCountColumn = 0;  // AVG, STDDEV
  int AuxSumColumn = 0;    // STDDEV
};

// A target column of INSERT or UPDATE.
struct TUpdateField {
  std::string CorrelationName;  // as written (may be empty)
  std::string ColumnName;       // as written
  std::string Text;
  // Filled by preparation.
  int FieldNo = 0;
  std::string StoredName;
  std::uint8_t DataType = 0, SubType = 0, Scale = 0;
  std::uint32_t Size = 0;
  TExpTree ColumnNode;
};

struct TUpdateValue {
  TExpTree Expression;
  std::string Text;
};

// An ORDER BY or GROUP BY item: a result column by number, or by name with
// an optional correlation name.
struct TGroupByField {
  int ColumnNumber = 0;  // > 0 when given as a number
  std::string CorrelationName;
  std::string ColumnName;
  std::string Text;
  int ResultColumn = 0;  // filled by preparation
};

struct TOrderByField : TGroupByField {
  bool Descending = false;
};

enum TCharCase : std::uint8_t { ccNoChange = 0, ccUpper = 1, ccLower = 2 };

enum TAlterAction : std::uint8_t { aaNone = 0, aaAdd = 1, aaDrop = 2, aaRedefine = 3 };

// A column definition of CREATE TABLE or ALTER TABLE.
struct TCreateField {
  std::uint8_t Action = aaNone;  // ALTER TABLE only
  std::string Name;
  std::string NewName;  // REDEFINE old new ...
  std::uint8_t DataType = 0, SubType = 0, Scale = 0;
  std::uint32_t Size = 0;
  std::string TypeText;
  std::string Description;
  bool Required = false;  // NOT NULL
  TExpTree Default, Minimum, Maximum;
  std::string DefaultText, MinimumText, MaximumText;
  std::uint8_t CharCase = ccNoChange;
  int Compression = 0;  // 0-9
  int Position = 0;     // AT n; 0 = at the end
};

struct TCreateIndexColumn {
  std::string Name;
  bool Descending = false;
};

// An index definition: CREATE INDEX, a PRIMARY KEY, or ALTER TABLE items.
struct TCreateIndex {
  std::uint8_t Action = aaNone;  // ALTER TABLE only
  bool Primary = false;
  std::string Name;  // CONSTRAINT name, index name
  bool Unique = false;
  bool NoCase = false;
  std::vector<TCreateIndexColumn> Columns;
  std::uint8_t Compression = kCompressNone;  // TIndexCompression
};

class TDataQuery {
 public:
  explicit TDataQuery(TDataQuery* parent = nullptr) : Parent(parent) {}
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  // A new source table numbered after the existing ones.
  TSourceTable& AddSourceTable(const TTableRef& ref);
  // The source table with that correlation name (any case), or null.
  TSourceTable* FindCorrelation(const std::string& name);

  TDataQuery* Parent = nullptr;
  std::uint8_t Kind = skNone;

  std::vector<std::unique_ptr<TDataQuery>> SubQueries;  // IN sub-selects, INSERT source
  std::vector<std::unique_ptr<TDataQuery>> Members;     // UNION/INTERSECT/EXCEPT

  std::vector<std::unique_ptr<TSourceTable>> SourceTables;
  std::vector<std::unique_ptr<TJoinExpression>> Joins;
  std::vector<std::unique_ptr<TResultField>> ResultFields;
  std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
  std::vector<std::unique_ptr<TOrderByField>> OrderBy;
  std::vector<std::unique_ptr<TGroupByField>> GroupBy;
  std::vector<std::unique_ptr<TCreateField>> CreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;

  TExpTree Where;
  TExpTree Having;
  std::string WhereText;
  std::string HavingText;

  // Clause flags.
  bool Distinct = false;
  bool HasWhere = false;
  bool HasGroupBy = false;
  bool HasHaving = false;
  bool HasOrderBy = false;
  bool OrderByNoCase = false;
  bool MultiTable = false;  // more than one source table, or a join
  bool NoJoinOptimize = false;
  bool HasComputedColumns = false;
  bool UsesAvgOrStdDev = false;
  bool UsesRunSum = false;
  bool SelectAll = false;  // the select list is exactly *

  std::uint8_t SetOperation = soNone;  // of a member query
  std::uint8_t SubQueryKind = sqTopLevel;

  std::string IntoText;  // INTO target as written; empty if none
  TTableRef Into;        // INTO target, resolved

  std::int32_t Top = -1;
  std::int32_t LocaleId = 0;
  bool LocaleGiven = false;
  bool Encrypted = false;
  std::string Password;  // at most 255 characters

  bool CommitIntervalGiven = false;
  std::int32_t CommitInterval = 0;
  bool CommitFlush = false;

  bool RequestLive = true;
  std::int32_t MaxRowCount = -1;

  // DDL, IMPORT and EXPORT: the clause values, with their defaults.
  bool IfExists = false;     // IF EXISTS
  bool IfNotExists = false;  // IF NOT EXISTS
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:mm:ss.zzz ampm";
  std::string DecimalSeparator = ".";
  std::int32_t IndexPageSize = 4096;
  std::int32_t BlobBlockSize = 512;
  std::int32_t UserMajorVersion = 1;
  std::int32_t UserMinorVersion = 0;
  std::int32_t LastAutoInc = -1;
  std::bitset<256> TextIndexSpaceChars;    // empty: the engine's default
  std::bitset<256> TextIndexIncludeChars;  // empty: the engine's default
  std::vector<std::string> TextIndexColumns;
  bool TextIndexGiven = false;
  std::string StopWords;
  bool StopWordsGiven = false;
  std::string Description;
  bool DescriptionGiven = false;
  bool NoBackup = false;
  bool ForceIndexRebuild = false;
  std::string IndexName;     // CREATE INDEX, DROP INDEX, OPTIMIZE ... ON
  std::string NewTableName;  // RENAME TABLE ... TO
  TTableRef RenameTarget;
  std::string FileName;         // IMPORT / EXPORT
  std::string Delimiter = ",";  // IMPORT / EXPORT
  bool WithHeaders = false;
  std::vector<std::string> Columns;          // IMPORT / EXPORT COLUMNS (...)
  std::vector<TTableRef> TransactionTables;  // START TRANSACTION WITH ...
  bool Work = false;                         // ROLLBACK / COMMIT WORK
};

}  // namespace cairn
