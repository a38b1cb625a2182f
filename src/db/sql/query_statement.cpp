/*
 * Takes one SQL text from parsing to its result. Prepare builds the query tree, then hands it to a
 * TSelectRun or a TDmlStatement when the session or directory needed is set; Execute dispatches on
 * the statement kind and publishes row count, cursor or report text. Both helpers work on the tree
 * in root_, so each path that replaces the tree drops them first. A failed Prepare ends in
 * Unprepare, which leaves an empty tree.
 */
#include "db/sql/query_statement.h"

#include <chrono>

#include "db/base/errors.h"
#include "db/engine/data_directory.h"
#include "db/expressions/node_value.h"
#include "db/sql/dml_execute.h"
#include "db/sql/select_run.h"
#include "db/sql/table_statements.h"
#include "db/types/sql_value.h"

namespace cairn {

TQueryStatement::TQueryStatement(const TStatementDatabase& database, const TLocaleLookup& locales)
    : database_(database), locales_(locales), root_(std::make_unique<TDataQuery>()) {}

TQueryStatement::~TQueryStatement() {
  // The result cursor and source cursors close before the trees they use.
  select_.reset();
  dml_.reset();
}

// Kept in the member as well as in the current tree, because Unprepare replaces the tree and
// Prepare copies the limit into the next SELECT.
void TQueryStatement::SetMaxRowCount(std::int32_t value) {
  maxRowCount_ = value;
  if (root_) root_->MaxRowCount = value;
}

// Returns to the state before any Prepare. The helpers and the parameter pointers go before root_
// is replaced, since they refer to the old tree.
void TQueryStatement::Unprepare() {
  dml_.reset();
  // The parameter nodes belong to the old trees: forget them first.
  parameters_.clear();
  select_.reset();
  ResultCursor = nullptr;
  RowCount = 0;
  ExecutionTime = 0;
  root_ = std::make_unique<TDataQuery>();
  prepared_ = false;
  kind_ = skNone;
  selectAll_ = false;
  targetTableName_.clear();
  ResultIsLive = ResultCanBeModified = false;
  parser_.CurrentQuery = nullptr;
}

void TQueryStatement::Prepare(const std::string& text) {
  Unprepare();
  // The parser is reused for every text, so its error code, context and hooks are set again before
  // each parse.
  parser_.ErrorCode = CAIRN_SQLPARSE;
  parser_.Context = TExpressionParser::kDefaultContext;
  parser_.Parameters = &parameters_;
  parser_.FindCustomFunction = FindCustomFunction;
  try {
    parser_.Load(text);
    parser_.NextToken();
    TStatementParser statement(parser_, database_, locales_);
    statement.ParseStatement(*root_);
  } catch (...) {
    // The parser outlives this call but the local statement parser does not, so SubSelects is
    // cleared on the error path too.
    Unprepare();
    parser_.SubSelects = nullptr;
    throw;
  }
  parser_.SubSelects = nullptr;  // the statement parser is gone
  parser_.CurrentQuery = nullptr;
  parser_.Context = TExpressionParser::kDefaultContext;

  TDataQuery& root = *root_;
  if (root.Kind == skSelect) {
    root.RequestLive = RequestLive;
    root.MaxRowCount = maxRowCount_;
  } else {
    root.RequestLive = true;
    // A row limit set for queries must not cut short the work of a statement that changes data, so
    // -1, the default of maxRowCount_, is used instead of the caller's value.
    root.MaxRowCount = -1;
  }
  kind_ = root.Kind;
  selectAll_ = root.Kind == skSelect && root.SelectAll;
  if (root.Kind != skSelect && !root.SourceTables.empty())
    targetTableName_ = root.SourceTables.front()->TableName;
  prepared_ = true;
  // A session set by the caller wins; otherwise the directory's session is taken and stays set for
  // later statements.
  if (Session == nullptr && directory_ != nullptr) Session = &directory_->Session();
  // Without a session the SELECT stays parsed only, and Execute prepares it once a session has
  // been set.
  if (Session && kind_ == skSelect) {
    try {
      PrepareSelect();
    } catch (...) {
      Unprepare();
      throw;
    }
  }
  if (directory_ && (kind_ == skInsert || kind_ == skUpdate || kind_ == skDelete)) {
    try {
      dml_ = std::make_unique<TDmlStatement>(root, *directory_);
      dml_->Prepare();
    } catch (...) {
      Unprepare();
      throw;
    }
  }
}

void TQueryStatement::PrepareSelect() {
  TSelectRunOptions options;
  options.Materialise = true;
  // The handler is looked up at each report, so one assigned after Prepare is still called.
  options.Progress = [this](int percent, bool* abort) {
    if (Progress) Progress(percent, abort);
  };
  select_ = std::make_unique<TSelectRun>(*Session, *root_, options);
  select_->Prepare();
}

// Surplus values are ignored: three values for two markers set just the first two.
void TQueryStatement::BindParameters(const std::vector<TSqlValue>& values) {
  for (std::size_t i = 0; i < values.size() && i < parameters_.size(); ++i)
    SetNodeValue(*parameters_[i], values[i]);
}

namespace {
// Being noreturn, it lets the checks in Execute stand as plain guards and the default case end
// without a break.
[[noreturn]] void FailExecute(const std::string& detail) {
  TErrorContext context;
  context.Detail = detail;
  RaiseEngineError(CAIRN_SQLPARSE, context);
}
}  // namespace

void TQueryStatement::Execute() {
  const auto started = std::chrono::steady_clock::now();
  // The old row count, cursor and text are cleared before the first check, so a run that fails
  // early doesn't show them.
  RowCount = 0;
  ExecutionTime = 0;
  ResultCursor = nullptr;
  ResultText.clear();
  if (!prepared_) FailExecute("No SQL statement prepared");
  switch (kind_) {
    case skInsert:
    case skUpdate:
    case skDelete:
      if (!dml_) FailExecute("No database to run the statement on");
      RowCount = dml_->Execute(Progress, ProgressStep);
      break;
    case skStartTransaction:
    case skRollback:
    case skCommit:
      if (!directory_) FailExecute("No database to run the statement on");
      ExecuteTransactionStatement(*root_, *directory_);
      break;
    case skSelect:
      if (Session == nullptr) FailExecute("The statement has no session to run in");
      // Reached when the session was set after Prepare; later runs reuse the same prepared object.
      if (!select_) PrepareSelect();
      select_->Execute();
      ResultCursor = select_->ResultCursor();
      RowCount = static_cast<std::int32_t>(select_->ResultRowCount());
      ResultIsLive = ResultCanBeModified = select_->Live();
      break;
    default:
      if (IsTableStatement(kind_)) {
        if (!directory_) FailExecute("No database to run the statement on");
        std::int64_t rows = 0;
        ResultText = ExecuteTableStatement(
            *root_, *directory_,
            [this](int percent) {
              bool abort = false;
              if (Progress) Progress(percent, &abort);
            },
            &rows);
        RowCount = static_cast<std::int32_t>(rows);
        break;
      }
      FailExecute(std::string(StatementKindName(kind_)) +
                  " cannot be run: its execution is not available");
  }
  // Set only on success; a run that throws leaves the 0 from the start. The steady clock keeps the
  // figure free of system time changes.
  ExecutionTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace cairn
