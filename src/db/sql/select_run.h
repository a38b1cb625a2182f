// TSelectRun: one SELECT prepared against its tables and executed.
//
// Prepare opens the source tables (source_tables.h), builds the result
// columns with their names, types and clash suffixes, resolves ORDER BY,
// GROUP BY and HAVING against them, checks the set-operation members and
// decides between a live result (a filtered cursor on the one source
// table) and a canned one; a canned result of a top-level SELECT gets its
// result table (in the session's private directory, or INTO a path, the
// in-memory database or the query's database).
//
// Execute runs the IN sub-selects and the set-operation members first,
// then walks the combined rows once: the plain, DISTINCT, GROUP BY and
// aggregate-only loops build result records in memory (groups and
// duplicates are found by hashing the stored bytes of their columns, so
// equality is that of the result table's keys), then the members are
// merged, HAVING is tested, and the rows are inserted into the result
// table, whose primary index orders them (ORDER BY columns, else GROUP BY
// columns, then the insertion order). TOP keeps the first n rows of that
// order. Sub-selects and members keep their rows in memory only.
//
// A run in memory (Materialise off) serves the statements that consume a
// SELECT's rows themselves (INSERT ... SELECT): RowCount/Row give the
// records in the layout of ResultFields, in production order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/field_values.h"
#include "db/engine/record_fields.h"
#include "db/expressions/data_query.h"
#include "db/expressions/evaluate.h"
#include "db/sql/row_hash_index.h"
#include "db/sql/source_tables.h"

namespace cairn {

class TDataSession;
class TDataDirectory;

struct TSelectRunOptions {
  // Rows go to a result table (a cursor) rather than staying in memory.
  bool Materialise = true;
  // Progress of the row walk: percentage and an abort flag.
  TSourceSet::TProgressFn Progress;
};

class TSelectRun;

// The IN sub-selects of one query (SELECT, UPDATE or DELETE): each is
// prepared with its parent, executed once before the parent's rows are
// walked, and probed for every row: x IN (SELECT ...) holds when the
// sub-select's single column has a value equal to x (NULL equal to NULL).
class TSubSelects : public TEvaluationServices {
 public:
  TSubSelects(TDataSession& session, TDataQuery& owner);
  ~TSubSelects() override;
  void Prepare();
  void Execute();
  // The column count and first column type of a prepared sub-select (the
  // type checker's SubSelectResult).
  bool Shape(TDataQuery* query, int& columnCount, TSqlType& firstColumn) const;
  bool ProbeSubSelect(TDataQuery* query, const TSqlValue& value) override;

 private:
  TDataSession& session_;
  TDataQuery& owner_;
  std::vector<std::unique_ptr<TSelectRun>> runs_;
};

class TSelectRun : public TEvaluationServices {
 public:
  TSelectRun(TDataSession& session, TDataQuery& query, TSelectRunOptions options = {});
  ~TSelectRun() override;
  TSelectRun(const TSelectRun&) = delete;
  TSelectRun& operator=(const TSelectRun&) = delete;

  void Prepare();
  void Execute();

  bool Live() const { return live_; }
  // The result cursor: the result table's, or the source cursor of a live
  // result; null for a run in memory.
  TDataCursor* ResultCursor() const;
  std::int64_t ResultRowCount() const;
  // The result columns as stored (numbers from 1, offsets set).
  const std::vector<TFieldDescriptor>& ResultFields() const { return fields_; }
  // Rows of a run in memory (all fields of ResultFields, header zero).
  std::size_t RowCount() const { return rowCount_; }
  const std::uint8_t* Row(std::size_t i) const { return rows_.data() + i * recordSize_; }
  TSqlValue RowValue(std::size_t row, int column) const;
  TSourceSet& Sources() { return *sources_; }

  // ---- TEvaluationServices ----
  bool ProbeSubSelect(TDataQuery* query, const TSqlValue& value) override;

 private:
  friend class TSubSelects;
  struct TColumn;
  struct TAccumulator;
  class TResultResolver;

  void PrepareColumns();
  void AddColumn(TResultField* field, int table, const TFieldDescriptor* source);
  void NameColumns();
  void CheckMembers();
  int ResolveItem(const TGroupByField& item, const std::string& clause, bool groupBy);
  void PrepareHaving();
  void BuildLayout();
  void CreateResultTable();
  void DropResultTable();
  void ExecuteLive();
  void RunLoop();
  void BuildWork(std::uint8_t* work);
  void StoreValue(std::size_t index, std::uint8_t* record, const TSqlValue& value) const;
  void StartGroup(std::size_t group);
  void MergeRow(std::size_t group);
  void FinishGroups();
  void ApplyHaving();
  void MergeMembers();
  void AppendRow(const std::uint8_t* record);
  std::string RowKey(const std::uint8_t* record) const;
  void WriteResult();
  void ApplyRunningSums();
  void BuildProbe();

  TDataSession& session_;
  TDataQuery& query_;
  TSelectRunOptions options_;
  std::unique_ptr<TSourceSet> sources_;
  TSubSelects subSelects_;
  std::vector<std::unique_ptr<TSelectRun>> members_;

  std::vector<std::unique_ptr<TColumn>> columns_;
  std::vector<TFieldDescriptor> fields_;  // prepared layout
  TRecordFormat format_;
  std::unique_ptr<TRecordValueSource> resultValues_;
  std::uint32_t recordSize_ = 0;
  std::vector<int> orderBy_;  // column indexes (0-based)
  std::vector<int> groupBy_;
  TExpTree having_;
  bool distinct_ = false;
  bool grouped_ = false;
  bool aggregateOnly_ = false;
  bool countStarOnly_ = false;
  bool countShortcut_ = false;
  bool live_ = false;
  bool prepared_ = false;
  bool executedOnce_ = false;

  // Rows and groups of the current execution.
  std::vector<std::uint8_t> rows_;
  std::size_t rowCount_ = 0;
  std::vector<std::vector<std::string>> blobs_;  // per row: BLOB column values
  TRowHashIndex groupIndex_;
  std::vector<TAccumulator> accumulators_;    // rowCount_ x aggregate columns
  std::vector<TSqlValue> accumulatorValues_;  // the same, when needValues_
  bool needValues_ = false;
  std::vector<int> aggregateColumns_;
  std::vector<int> blobColumns_;
  std::vector<std::uint8_t> work_;
  std::vector<std::string> workBlobs_;
  bool aborted_ = false;

  // IN sub-select probe: sorted non-NULL values of the first column.
  std::vector<TSqlValue> probe_;
  bool probeHasNull_ = false;
  TSqlLocaleId probeLocale_ = 0;

  // Result table.
  TDataDirectory* resultDatabase_ = nullptr;
  std::string resultTable_;
  bool temporary_ = false;
  std::unique_ptr<TDataCursor> result_;
  TCursorFilter* liveFilter_ = nullptr;
  TExpTree liveWhere_;
};

}  // namespace cairn
