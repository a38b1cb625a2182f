// TQueryStatement: the statement handle that a query component owns for one
// SQL text. It owns the parsed root query, the parameter list and the
// parser shared by the whole statement and its sub-queries.
//
// Prepare(text) parses one statement. A parse error raises CAIRN_SQLPARSE
// and leaves the statement unprepared, holding an empty root query and no
// parameters. With a Session set, a SELECT is then also prepared against
// its tables (name resolution, type checks, live or canned result); with a
// database directory set (SetDirectory), INSERT, UPDATE and DELETE are
// prepared against their target table (dml_execute.h). A failure there also
// leaves the statement unprepared. Execute runs the statement (a SELECT:
// select_run.h; INSERT, UPDATE, DELETE: dml_execute.h; the table statements:
// table_statements.h) and publishes its result cursor,
// row count and execution time; the result cursor belongs to the statement
// and stays valid until the next Prepare or the statement's end.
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
class TDataDirectory;
class TDataSession;
class TDmlStatement;
class TSelectRun;
struct TSqlValue;

class TQueryStatement {
 public:
  // Progress: a percentage 0-100 and an abort flag the callee may set.
  using TProgress = std::function<void(int percent, bool* abort)>;

  explicit TQueryStatement(const TStatementDatabase& database,
                           const TLocaleLookup& locales = AnsiOnlyLocales());
  ~TQueryStatement();
  TQueryStatement(const TQueryStatement&) = delete;
  TQueryStatement& operator=(const TQueryStatement&) = delete;

  // Copied into the root query when it is a SELECT.
  bool RequestLive = false;
  void SetMaxRowCount(std::int32_t value);
  std::int32_t MaxRowCount() const { return maxRowCount_; }

  TProgress Progress;

  // Application-registered functions, handed to the expression parser.
  std::function<bool(const std::string& name, TCustomFunctionInfo& info)> FindCustomFunction;

  // The session's object of the statement's database, which tables are
  // opened through; not owned. Without one only parsing is possible.
  void SetDirectory(TDataDirectory* directory) { directory_ = directory; }
  TDataDirectory* Directory() const { return directory_; }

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

  // Gives the "?" parameters their values, by position (fewer values leave
  // the rest as they are); a value's type becomes the parameter's type.
  void BindParameters(const std::vector<TSqlValue>& values);

  // Runs the prepared statement: sets RowCount and ExecutionTime (seconds),
  // and ResultCursor for a statement with a result. Progress is reported
  // with steps of at least ProgressStep percent. Raises CAIRN_SQLPARSE for
  // a statement kind this engine does not execute.
  void Execute();
  int ProgressStep = 1;
  // The table side of a prepared INSERT, UPDATE or DELETE; null otherwise.
  TDmlStatement* Dml() const { return dml_.get(); }

  TDataQuery& Root() { return *root_; }
  const std::vector<TExpToken*>& Parameters() const { return parameters_; }
  TExpressionParser& Parser() { return parser_; }
  const TStatementDatabase& Database() const { return database_; }

  // The session whose databases the statement reads and writes.
  TDataSession* Session = nullptr;

  // The SELECT prepared against its tables (null before, or for other
  // statement kinds).
  TSelectRun* Select() const { return select_.get(); }

  // After Execute.
  double ExecutionTime = 0;
  std::int32_t RowCount = 0;
  TDataCursor* ResultCursor = nullptr;
  // The report of VERIFY TABLE and REPAIR TABLE (table_statements.h).
  std::string ResultText;

 private:
  void Unprepare();
  void PrepareSelect();

  TStatementDatabase database_;
  TDataDirectory* directory_ = nullptr;
  TLocaleLookup locales_;
  std::unique_ptr<TDataQuery> root_;
  std::vector<TExpToken*> parameters_;  // not owned: nodes of root_'s trees
  TExpressionParser parser_;
  std::int32_t maxRowCount_ = -1;
  bool prepared_ = false;
  std::uint8_t kind_ = skNone;
  bool selectAll_ = false;
  std::string targetTableName_;
  std::unique_ptr<TSelectRun> select_;
  std::unique_ptr<TDmlStatement> dml_;  // refers to root_: released first
};

}  // namespace cairn
