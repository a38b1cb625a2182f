#include "db/sql/query_statement.h"

namespace cairn {

TQueryStatement::TQueryStatement(const TStatementDatabase& database, const TLocaleLookup& locales)
    : database_(database), locales_(locales), root_(std::make_unique<TDataQuery>()) {}

void TQueryStatement::SetMaxRowCount(std::int32_t value) {
  maxRowCount_ = value;
  if (root_) root_->MaxRowCount = value;
}

void TQueryStatement::Unprepare() {
  // The parameter nodes belong to the old trees: forget them first.
  parameters_.clear();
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
}

}  // namespace cairn
