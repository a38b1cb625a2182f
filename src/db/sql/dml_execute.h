// Preparing and running INSERT, UPDATE and DELETE, and the transaction
// statements START TRANSACTION, ROLLBACK and COMMIT.
//
// TDmlStatement is the table side of one parsed INSERT, UPDATE or DELETE
// (a TDataQuery of kind skInsert, skUpdate or skDelete). Prepare opens the
// target table through the session's database of the target (a table named
// by a path opens that directory as a database of the session), resolves
// the target columns, type-checks the values and the WHERE condition and
// applies the constant check. Execute runs the statement once with the
// values the "?" parameters hold at that moment; the statement can be run
// again with other values (type checks and the constant check are repeated
// per run, on copies of the trees, so the parsed trees never change).
//
// UPDATE and DELETE first find their rows, then change them: when the WHERE
// condition holds, at its top level, equalities (and at most one range) on
// the leading fields of an index, only the records inside that index range
// are read; every record read is tested against the whole condition, so the
// range only has to hold a superset of the rows. The slots found are then
// changed one by one in natural order, so a change of a key never brings a
// record back into the walk.
//
// A statement that may change more than one row (UPDATE, DELETE) runs in a
// transaction of its own, restricted to the target table, when its database
// has none; it commits every commit interval rows and at the end, and rolls
// back (to the last interval commit) on an error or an abort. Inside an
// outer transaction it commits only when a COMMIT INTERVAL was given.
//
// INSERT ... SELECT prepares its source query with the statement and, per
// run, executes it completely into memory (its sub-selects included, so a
// NOT IN over the target sees the target as it was before the statement)
// before the first row is inserted; the rows are then inserted in the
// order the source produced them, each value converted to its column's
// type, in the statement's own transaction with its commit interval like
// UPDATE and DELETE.
//
// UPDATE/DELETE over more than one source table need the join machinery;
// until that is part of the build they are refused at Prepare with a
// CAIRN_SQLPARSE error saying so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/expressions/data_query.h"
#include "db/expressions/exp_token.h"

namespace cairn {

class TDataCursor;
class TDataDirectory;
class TSelectRun;
struct TSqlValue;

// Progress: a percentage 0-100 and an abort flag the callee may set.
using TDmlProgress = std::function<void(int percent, bool* abort)>;

class TDmlStatement {
 public:
  // `database` is the statement's database; the query stays owned by the
  // caller and must outlive this object.
  TDmlStatement(TDataQuery& query, TDataDirectory& database);
  ~TDmlStatement();
  TDmlStatement(const TDmlStatement&) = delete;
  TDmlStatement& operator=(const TDmlStatement&) = delete;

  void Prepare();
  // Runs the statement; returns the rows affected. `progressStep` is the
  // least growth of the percentage between two reports.
  std::int32_t Execute(const TDmlProgress& progress, int progressStep);

  // The commit interval used when the statement gives none.
  std::int32_t DefaultCommitInterval() const;
  TDataCursor& Cursor() { return *cursor_; }
  // Whether the last run found its rows through an index range (and which
  // index), for tests and statistics.
  int LastIndexUsed() const { return lastIndex_; }

 private:
  struct TTarget;
  class TResolver;
  struct TRun;

  void ResolveTargetColumns();
  // Type checks and the constant check on copies of the value and WHERE
  // trees; the results (compiled) are kept in `run` when given.
  void CheckTrees(TRun* run);
  // Evaluates the values (UPDATE: on the record in run.Env) into buffer.
  void AssignValues(TRun& run, std::uint8_t* buffer);
  // Stores one value into a column of buffer, converted to its type;
  // `text` names the value in a type-mismatch error.
  void StoreColumnValue(std::size_t column, const TSqlValue& value, const std::string& text,
                        std::uint8_t* buffer);
  std::int32_t ExecuteInsert(TRun& run);
  std::int32_t ExecuteInsertSelect(const TDmlProgress& progress, int progressStep);
  std::int32_t ExecuteChange(TRun& run, const TDmlProgress& progress, int progressStep);
  // Runs `row` for rows 0 … n-1 in the statement's own transaction (unless
  // the caller's is open), committing at each commit interval, reporting
  // progress in steps of progressStep percent (row k as k + progressBase of
  // n) and stopping when the progress handler aborts; a failure or an abort
  // rolls the statement's own transaction back. `row` says whether it
  // changed a row; the number of those is returned.
  std::int32_t RunRows(std::size_t n, int progressBase, const TDmlProgress& progress,
                       int progressStep, const std::function<bool(std::size_t)>& row);
  // The slots of the records that pass the WHERE condition.
  std::vector<std::uint32_t> FindRows(TRun& run);
  bool SetIndexRange(TRun& run);

  TDataQuery& query_;
  TDataDirectory& database_;
  TDataDirectory* targetDatabase_ = nullptr;  // opened through the session
  std::unique_ptr<TDataCursor> cursor_;
  std::unique_ptr<TSelectRun> source_;  // INSERT ... SELECT
  int lastIndex_ = -1;
};

// START TRANSACTION, ROLLBACK and COMMIT on the database.
void ExecuteTransactionStatement(const TDataQuery& query, TDataDirectory& database);

}  // namespace cairn
