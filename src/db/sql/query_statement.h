// TQueryStatement: the statement handle that a query component owns for one
// SQL text. It owns the parsed root query, the parameter list and the
// parser shared by the whole statement and its sub-queries.
//
// Prepare(text) parses one statement. A parse error raises CAIRN_SQLPARSE
// and leaves the statement unprepared, holding an empty root query and no
// parameters. The preparation against the tables (name resolution, type
// checks, live or canned results) and Execute are added by the execution
// modules on top of the parsed form kept here.
//
// The parameter list holds the constant nodes made for each "?" marker, in
// the order of the markers in the text across sub-selects and set-operation
// members; the nodes belong to the trees of the root query.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/expressions/data_query.h"
#include "db/expressions/expression_parser.h"
#include "db/expressions/statement_parser.h"
#include "db/expressions/table_reference.h"

namespace cairn {

class TDataCursor;

class TQueryStatement {
 public:
  // Progress: a percentage 0-100 and an abort flag the callee may set.
  using TProgress = std::function<void(int percent, bool* abort)>;

  explicit TQueryStatement(const TStatementDatabase& database,
                           const TLocaleLookup& locales = AnsiOnlyLocales());
  TQueryStatement(const TQueryStatement&) = delete;
  TQueryStatement& operator=(const TQueryStatement&) = delete;

  // Copied into the root query when it is a SELECT.
  bool RequestLive = false;
  void SetMaxRowCount(std::int32_t value);
  std::int32_t MaxRowCount() const { return maxRowCount_; }

  TProgress Progress;

  // Application-registered functions, handed to the expression parser.
  std::function<bool(const std::string& name, TCustomFunctionInfo& info)> FindCustomFunction;

  // Parses text into the root query and publishes the statement kind, the
  // select-all flag, the parameter count and the target table name.
  void Prepare(const std::string& text);
  bool Prepared() const { return prepared_; }

  std::uint8_t Kind() const { return kind_; }
  bool SelectAll() const { return selectAll_; }
  int ParamCount() const { return static_cast<int>(parameters_.size()); }
  const std::string& TargetTableName() const { return targetTableName_; }
  bool ResultIsLive = false;
  bool ResultCanBeModified = false;

  TDataQuery& Root() { return *root_; }
  const std::vector<TExpToken*>& Parameters() const { return parameters_; }
  TExpressionParser& Parser() { return parser_; }
  const TStatementDatabase& Database() const { return database_; }

  // After Execute.
  double ExecutionTime = 0;
  std::int32_t RowCount = 0;
  TDataCursor* ResultCursor = nullptr;

 private:
  void Unprepare();

  TStatementDatabase database_;
  TLocaleLookup locales_;
  std::unique_ptr<TDataQuery> root_;
  std::vector<TExpToken*> parameters_;  // not owned: nodes of root_'s trees
  TExpressionParser parser_;
  std::int32_t maxRowCount_ = -1;
  bool prepared_ = false;
  std::uint8_t kind_ = skNone;
  bool selectAll_ = false;
  std::string targetTableName_;
};

}  // namespace cairn
