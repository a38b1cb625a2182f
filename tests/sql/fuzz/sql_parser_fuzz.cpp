// Fuzz target for the SQL lexer, statement parser and expression grammar.
//
// Every input must either parse or raise ECairnEngineError with the code of
// the parser it went through (CAIRN_SQLPARSE for statements,
// CAIRN_INVALIDFILTER for filter expressions); anything else escaping, a
// crash or a leak is a fault. Built with libFuzzer when CAIRN_FUZZ is on,
// and replayed over the seed corpus by an ordinary test otherwise.
//
// A long run (one core, one hour), from the top of the source tree:
//   CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
//       -DCAIRN_BUILD_APP=OFF -DCAIRN_FUZZ=ON   (one command)
//   cmake --build build/fuzz --target sql_parser_fuzz
//   mkdir -p build/fuzz/corpus build/fuzz/crashes
//   build/fuzz/tests/sql_parser_fuzz build/fuzz/corpus tests/sql/fuzz_corpus
//       -dict=tests/sql/fuzz/sql.dict -max_len=4096 -rss_limit_mb=1024
//       -max_total_time=3600 -artifact_prefix=build/fuzz/crashes/   (one command)
// A crash input found that way belongs in tests/sql/fuzz_corpus once fixed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/sql/query_statement.h"

namespace {

using namespace cairn;

void WalkAndCopy(const TExpToken* tree) {
  if (!tree) return;
  TExpTree copy(CopyTree(tree));
  if (!copy) std::abort();
}

void CopyQueryTrees(const TDataQuery& query) {
  WalkAndCopy(query.Where.get());
  WalkAndCopy(query.Having.get());
  for (const auto& field : query.ResultFields) WalkAndCopy(field->Expression.get());
  for (const auto& value : query.UpdateValues) WalkAndCopy(value->Expression.get());
  for (const auto& join : query.Joins) WalkAndCopy(join->Condition.get());
  for (const auto& sub : query.SubQueries) CopyQueryTrees(*sub);
  for (const auto& member : query.Members) CopyQueryTrees(*member);
}

void ParseStatement(const std::string& text) {
  TQueryStatement statement(TStatementDatabase{"/fuzz", false});
  statement.FindCustomFunction = [](const std::string& name, TCustomFunctionInfo& info) {
    if (!SqlSameText(name, "QRVTEXT")) return false;
    info.ResultType = dtString;
    info.ArgumentCount = 2;
    return true;
  };
  try {
    statement.Prepare(text);
  } catch (const ECairnEngineError& e) {
    if (e.Code() != CAIRN_SQLPARSE || e.ContextDetail().empty()) std::abort();
    if (statement.Prepared() || statement.ParamCount() != 0) std::abort();
    return;
  }
  if (!statement.Prepared() || statement.Kind() < skSelect || statement.Kind() > skCommit)
    std::abort();
  // Every parameter node must be alive and still look like a parameter.
  for (const TExpToken* parameter : statement.Parameters())
    if (parameter->NodeClass != ncConstant || parameter->Text != "?") std::abort();
  CopyQueryTrees(statement.Root());
}

void ParseFilter(const std::string& text) {
  TExpressionParser parser;
  parser.ErrorCode = CAIRN_INVALIDFILTER;
  parser.FilterTable = "t";
  parser.Context = "filter expression";
  try {
    parser.Load(text);
    parser.NextToken();
    TExpTree tree(parser.ParseCondition(epPredicates));
    WalkAndCopy(tree.get());
  } catch (const ECairnEngineError& e) {
    if (e.Code() != CAIRN_INVALIDFILTER) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ParseStatement(text);
  ParseFilter(text);
  return 0;
}
