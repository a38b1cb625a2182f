// TCairnQuery: the dataset whose rows come from SQL.
//
// The SQL text is a list of lines joined with line breaks. Any change of it
// closes the query, releases its statement, goes back to the first
// statement and reads its parameter markers (query_text.h): with ParamCheck
// on, the parameter list is made anew from the marker names, each new
// parameter taking the type and value of an old one of the same name; with
// ParamCheck off the markers are replaced but the list stays. Assigning the
// text it already holds changes nothing.
//
// Execute runs every statement of the text in turn. Per statement: prepare
// it on the database's directory (RequestLive and MaxRowCount handed on),
// OnGetParams when there are parameters, unbound parameters from the
// master dataset's fields of the same name (DataSource), BeforeExecute,
// progress to OnQueryProgress for SELECT, INSERT, UPDATE and DELETE (the
// maintenance kinds to their own events), bind the parameters by position,
// run, add rows affected and execution time to the sums, AfterExecute. A
// failure goes to OnQueryError when set: Abort true stops after this
// statement, rolling back a transaction that this execution started with
// START TRANSACTION; Abort false goes on with the next statement. Without
// the handler the failure rolls that transaction back and passes on.
// Afterwards a text of several statements is set back to its first, so
// the parameters shown are the first statement's again. A final SELECT
// leaves the query open on its result; anything else leaves it closed and
// unprepared. Open runs the text the same way and needs a result ("Error
// creating table handle").
//
// Attachment marks (cairn_db_dataset.h): 0 while executing or open, 1 while
// prepared by Prepare(); the statement is released when neither remains.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/components/cairn_db_dataset.h"
#include "db/components/cairn_params.h"
#include "db/components/query_text.h"

namespace cairn {

class TQueryStatement;

inline constexpr const char* SNoSQLStatement = "No SQL statement available";
inline constexpr const char* SCircularDataLink = "Circular data links are not allowed";

class TCairnQuery : public TCairnDBDataSet {
 public:
  using TAbortProgressEvent = std::function<void(TCairnQuery&, int percentDone, bool& abort)>;
  using TAbortErrorEvent =
      std::function<void(TCairnQuery&, const std::exception& error, bool& abort)>;
  using TQueryNotifyEvent = std::function<void(TCairnQuery&)>;

  explicit TCairnQuery(TCairnComponent* owner = nullptr);
  ~TCairnQuery() override;

  std::string EngineVersion() const;

  // ---- SQL ----
  const std::vector<std::string>& SQL() const { return sql_; }
  void SetSQL(const std::vector<std::string>& lines);
  // The text split at line breaks.
  void SetSQLText(std::string_view text);
  std::string SQLText() const;
  void ClearSQL();
  void AddSQL(const std::string& line);
  // The current statement with "?" markers, and its start (1-based) in the
  // whole text.
  const std::string& StatementText() const { return current_.Text; }
  std::size_t StatementPosition() const { return position_ + 1; }

  // ---- Parameters ----
  TCairnParams& Params() { return params_; }
  TCairnParam& Param(std::string_view name) { return params_.Param(name); }
  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool value) { paramCheck_ = value; }

  // ---- Settings ----
  // A new database unprepares the query first.
  void SetDatabaseName(std::string_view name);
  bool RequestLive() const { return requestLive_; }
  void SetRequestLive(bool value);
  std::int32_t MaxRowCount() const { return maxRowCount_; }
  void SetMaxRowCount(std::int32_t value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  // The master whose fields fill unbound parameters; a change of its row
  // reopens an open query. "Circular data links are not allowed" for a
  // master that leads back to this query.
  TCairnDataSet* DataSource() const { return dataSource_; }
  void SetDataSource(TCairnDataSet* master);

  // ---- Running ----
  void Execute();
  void Prepare();
  void Unprepare();
  bool Prepared() const { return statement_ != nullptr; }
  // Summed over the statements of the last execution.
  std::int32_t RowsAffected() const { return rowsAffected_; }
  double ExecutionTime() const { return executionTime_; }
  // The statement object while prepared.
  TQueryStatement* Statement() const { return statement_.get(); }

  // The database is going down: the statement's cursors go first.
  void CloseForDisconnect() override;

  // ---- Events ----
  TAbortProgressEvent OnQueryProgress;
  TQueryNotifyEvent OnGetParams;
  TQueryNotifyEvent BeforeExecute;
  TQueryNotifyEvent AfterExecute;
  TAbortErrorEvent OnQueryError;
  // Progress of the maintenance statements, routed by statement kind.
  TAbortProgressEvent OnAlterProgress, OnOptimizeProgress, OnExportProgress, OnImportProgress,
      OnVerifyProgress, OnRepairProgress, OnUpgradeProgress, OnIndexProgress;

 protected:
  void OpenCursor() override;
  void CloseCursor() noexcept override;

 private:
  class TMasterLink;

  void SQLChanged();
  // Reads the statement at position_ (collecting parameters per
  // ParamCheck when `collect`).
  void ReadCurrentStatement(bool collect);
  // Runs the statements from the current one on (step by step as the
  // header says).
  void RunStatements();
  void PrepareStatement();
  void ReleaseStatement() noexcept;
  void FillFromMaster();
  const TAbortProgressEvent* ProgressEventFor(std::uint8_t kind) const;
  void MasterChanged();

  std::vector<std::string> sql_;
  TStatementText current_;
  std::size_t position_ = 0;
  TCairnParams params_;
  bool paramCheck_ = true;
  bool requestLive_ = false;
  std::int32_t maxRowCount_ = -1;
  bool readOnly_ = false;
  TCairnDataSet* dataSource_ = nullptr;
  std::unique_ptr<TMasterLink> masterLink_;

  std::unique_ptr<TQueryStatement> statement_;
  bool handingOver_ = false;  // Execute opens on the result it has
  std::int32_t rowsAffected_ = 0;
  double executionTime_ = 0;
};

}  // namespace cairn
