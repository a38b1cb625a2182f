// The source tables of one query and the walk over their combined rows.
//
// TSourceSet opens a cursor on every table of a query's FROM list (a table
// of the query's database, a quoted path, or the in-memory database), binds
// column references to those tables (the source-column resolver), reads
// columns of the current combined row (the source-row getter) and walks the
// combined rows of inner and left outer joins.
//
// Planning (Plan) splits the WHERE tree and the ON conditions into:
//  - conditions of one table: tested while that table's rows are read (the
//    inner side of a LEFT OUTER JOIN excepted: its WHERE conditions are
//    tested after the join, so rows without a partner see NULL columns);
//  - per joined table, equalities between a column of that table and an
//    expression over the tables before it: the table's rows are read once
//    per execution into memory and hashed on those columns, so each parent
//    row finds its partners in one lookup instead of a scan;
//  - the rest of each ON condition, tested on every candidate pair;
//  - the residual: conditions over several tables that are no join
//    equalities, tested on every combined row.
// ON parts that name no column of the joined table move to the WHERE tree.
//
// Before a walk, each table's own conditions that an index can answer
// (fully or partly; the table's cursor analyses them, ConditionLevel) are
// installed as filters of its cursor for the length of the walk, under the
// table's locale when it is the query's and when they need nothing of the
// statement (NeedsStatement); the
// cursor then visits only the records they let through, and only the
// other conditions are tested row by row.
//
// Walking (Walk) drives the first table in natural order (deleted slots
// skipped) and combines every row with the matching rows of the joined
// tables in the order they were read; a LEFT OUTER JOIN without a partner
// yields the row once with the joined table's columns NULL. A RIGHT OUTER
// JOIN is turned round: the joined table drives. Equality of hash keys
// follows the comparison rules of the engine: NULL equals NULL, strings are
// compared by bytes (locale 0), numbers by value; pairs of types or locales
// for which bytes do not decide equality stay conditions tested per pair.
//
// The set is used by SELECT and by the statements that read tables through
// a FROM list (UPDATE ... FROM, DELETE).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/field_values.h"
#include "db/expressions/data_query.h"
#include "db/expressions/evaluate.h"
#include "db/expressions/table_reference.h"
#include "db/expressions/type_check.h"
#include "db/sql/join_hash.h"

namespace cairn {

class TDataSession;
class TDataDirectory;

// Raises CAIRN_SQLPARSE with the message as detail.
[[noreturn]] void RaiseSqlError(const std::string& message);

class TSourceSet : public TExpressionResolver {
 public:
  // Progress of a walk: the percentage and an abort flag.
  using TProgressFn = std::function<void(int percent, bool* abort)>;
  // Called for each combined row; false ends the walk.
  using TRowFn = std::function<bool()>;
  // The result shape of an IN sub-select, asked by the type checker.
  using TSubSelectShape = std::function<bool(TDataQuery*, int&, TSqlType&)>;

  TSourceSet(TDataSession& session, TDataQuery& query);
  ~TSourceSet() override;
  TSourceSet(const TSourceSet&) = delete;
  TSourceSet& operator=(const TSourceSet&) = delete;

  // Opens every source table in FROM order (read-only unless `writable`).
  void Open(bool writable);
  // The query locale: LOCALE when given, else the first table's.
  TSqlLocaleId Locale() const { return locale_; }
  std::size_t Count() const { return tables_.size(); }
  TDataCursor& Cursor(std::size_t i) { return *tables_[i].Cursor; }
  TSourceTable& Table(std::size_t i) { return *tables_[i].Source; }
  // The record of table i in the current combined row (blank when it has
  // no row).
  const std::uint8_t* Record(std::size_t i) const { return tables_[i].Current; }
  const std::vector<TFieldDescriptor>& Fields(std::size_t i) const {
    return tables_[i].Cursor->Fields();
  }

  // ---- TExpressionResolver (source columns) ----
  bool ResolveColumn(TExpToken& column) override;
  bool SubSelectResult(TDataQuery* query, int& columnCount, TSqlType& firstColumn) override;
  TSubSelectShape SubSelectShape;

  // The getter for trees bound by this set; `context` is the set.
  static void Getter(void* context, const std::uint8_t* record, TExpToken& node);
  // The value of a bound column in the current combined row.
  TSqlValue ColumnValue(const TExpToken& column) const;
  // An environment that evaluates trees over the current combined row.
  TEvaluationEnv Env(TEvaluationServices* services) const;

  // Type-checks the WHERE tree and the ON conditions, then splits them as
  // described above. `services` answers IN sub-selects while walking.
  void Plan(TEvaluationServices* services);
  // Walks the combined rows. Returns false when `onRow` or the progress
  // callback stopped it. `progressStep` 0 reports nothing.
  bool Walk(const TRowFn& onRow, const TProgressFn& progress, int progressStep);

  // Whether a tree needs the statement to be evaluated (sub-selects,
  // aggregates, the table's full-text rules, LASTAUTOINC): such conditions
  // stay with the statement instead of becoming cursor filters.
  static bool NeedsStatement(const TExpToken* tree);
  // How far the indexes of table i can answer a condition compiled by
  // this set (annotating the tree): olNone, olPartial or olFull.
  TOptimisationLevel ConditionLevel(std::size_t i, TExpToken& compiled);

  // Closes every cursor and gives the databases back.
  void Close();

 private:
  struct TKeyPart {
    const TFieldDescriptor* ChildField = nullptr;  // the joined table's column
    TExpTree Parent;                               // over earlier tables
    std::uint8_t Family = 0;
  };
  struct TTableState {
    TSourceTable* Source = nullptr;
    TDataDirectory* Database = nullptr;
    std::unique_ptr<TDataCursor> Cursor;
    std::unique_ptr<TRecordValueSource> Values;
    std::vector<std::uint8_t> Blank;
    const std::uint8_t* Current = nullptr;
    // Join with the tables before it in walk order.
    std::uint8_t JoinKind = 0;  // 0 cross, jtInner, jtLeft
    std::vector<TExpTree> Own;  // conditions of this table alone
    std::vector<TKeyPart> Keys;
    std::vector<TExpTree> Pair;  // tested on each candidate pair
    // Rows read for this execution (joined tables).
    std::vector<std::uint8_t> Rows;
    std::size_t RowCount = 0;
    TJoinHash Hash;
    std::string ProbeKey;  // scratch of Descend
  };

  int IndexOf(const TSourceTable* table) const;
  std::uint32_t TablesOf(const TExpToken* tree) const;
  void CheckCondition(TExpTree& tree, const std::string& context, const std::string& message);
  void SplitWhere(TExpToken* node, int depth);
  void PlaceWhereConjunct(TExpToken* node);
  void PlaceOnConjunct(TExpToken* node, int child);
  bool TryKey(TExpToken* node, int child, std::uint32_t earlier);
  TExpTree CompileTree(const TExpToken* tree) const;
  bool Passes(const std::vector<TExpTree>& conditions) const;
  bool Passes(const std::vector<const TExpToken*>& conditions) const;
  class TPushedFilters;
  void LoadRows(TTableState& t);
  bool AppendKey(std::string& key, const TSqlValue& value, std::uint8_t family) const;
  bool Descend(std::size_t pos, const TRowFn& onRow);

  TDataSession& session_;
  TDataQuery& query_;
  std::vector<TTableState> tables_;  // FROM order
  std::vector<int> order_;           // walk order: indexes into tables_
  std::vector<TExpTree> residual_;
  TSqlLocaleId locale_ = 0;
  TEvaluationServices* services_ = nullptr;
};

}  // namespace cairn
