#include "db/sql/query_statement.h"

#include <chrono>

#include "db/sql/select_run.h"

namespace cairn {

TQueryStatement::TQueryStatement(const TStatementDatabase& database, const TLocaleLookup& locales)
    : database_(database), locales_(locales), root_(std::make_unique<TDataQuery>()) {}

TQueryStatement::~TQueryStatement() {
  // The result cursor and source cursors close before the trees they use.
  select_.reset();
}

void TQueryStatement::SetMaxRowCount(std::int32_t value) {
  maxRowCount_ = value;
  if (root_) root_->MaxRowCount = value;
}

void TQueryStatement::Unprepare() {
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
    root.MaxRowCount = -1;
  }
  kind_ = root.Kind;
  selectAll_ = root.Kind == skSelect && root.SelectAll;
  if (root.Kind != skSelect && !root.SourceTables.empty())
    targetTableName_ = root.SourceTables.front()->TableName;
  prepared_ = true;
  if (Session && kind_ == skSelect) {
    try {
      PrepareSelect();
    } catch (...) {
      Unprepare();
      throw;
    }
  }
}

void TQueryStatement::PrepareSelect() {
  TSelectRunOptions options;
  options.Materialise = true;
  options.Progress = [this](int percent, bool* abort) {
    if (Progress) Progress(percent, abort);
  };
  select_ = std::make_unique<TSelectRun>(*Session, *root_, options);
  select_->Prepare();
}

void TQueryStatement::Execute() {
  if (!prepared_) RaiseSqlError("No SQL statement has been prepared");
  if (kind_ != skSelect)
    RaiseSqlError(std::string(StatementKindName(kind_)) + " statements cannot be executed here");
  if (Session == nullptr) RaiseSqlError("The statement has no session to run in");
  const auto start = std::chrono::steady_clock::now();
  if (!select_) PrepareSelect();
  ResultCursor = nullptr;
  select_->Execute();
  ResultCursor = select_->ResultCursor();
  RowCount = static_cast<std::int32_t>(select_->ResultRowCount());
  ResultIsLive = ResultCanBeModified = select_->Live();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  ExecutionTime = static_cast<double>(ms) / 1000.0;
}

}  // namespace cairn
