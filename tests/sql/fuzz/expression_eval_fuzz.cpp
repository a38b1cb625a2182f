// Fuzz target for type checking, compiling and evaluating expressions.
//
// The input is parsed as one select-list expression over a small fixed row.
// It must either be refused with CAIRN_SQLPARSE (a parse or type message)
// or type-check; a checked expression is then evaluated twice, as parsed and
// after Compile, and both results must be equal (Compile folds constants
// and rewrites string comparisons, which must never change a result).
// Evaluation itself must never raise. The same text is also prepared as a
// table filter, which must either be refused with CAIRN_INVALIDFILTER naming
// the table or give a boolean tree whose evaluation never raises. A crash, a
// leak, a sanitizer report or a differing result is a fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/base/errors.h"
#include "db/expressions/evaluate.h"
#include "db/expressions/expression_info.h"
#include "db/expressions/expression_parser.h"
#include "db/expressions/filter_expression.h"
#include "db/expressions/node_value.h"
#include "db/expressions/type_check.h"
#include "db/types/date_time.h"
#include "db/types/value_convert.h"

namespace {

using namespace cairn;

struct TFuzzColumn {
  const char* Name;
  TSqlValue Value;
};

TFuzzColumn* Columns(std::size_t& count) {
  static TFuzzColumn columns[] = {
      {"S", TSqlValue::MakeString("DL1ABC")},
      {"N", TSqlValue::MakeNull(MakeType(dtString, 0, 11))},
      {"I", TSqlValue::MakeInteger(-7)},
      {"L", TSqlValue::MakeLargeInt(INT64_MAX)},
      {"F", TSqlValue::MakeFloat(2.5)},
      {"B", TSqlValue::MakeBcd(123'500, 2)},
      {"D", TSqlValue::MakeDate(733'892)},
      {"T", TSqlValue::MakeTime(45'015'005)},
      {"TS", TSqlValue::MakeTimeStamp(733'892.0 * 86'400'000.0 + 1)},
      {"BO", TSqlValue::MakeBoolean(true)},
      {"W", TSqlValue::MakeWord(65535)},
      {"SM", TSqlValue::MakeSmallInt(-32768)},
      {"M", TSqlValue::MakeMemo("memo text")},
  };
  for (TFuzzColumn& c : columns)
    if (c.Value.Type.DataType == dtString && c.Value.Type.Size < 11) c.Value.Type.Size = 11;
  count = sizeof columns / sizeof columns[0];
  return columns;
}

class TFuzzRow : public TExpressionResolver {
 public:
  bool ResolveColumn(TExpToken& column) override {
    std::size_t count = 0;
    TFuzzColumn* columns = Columns(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (!SqlSameText(columns[i].Name, column.ColumnName)) continue;
      column.ColumnNo = static_cast<std::uint16_t>(i + 1);
      SetNodeType(column, columns[i].Value.Type);
      return true;
    }
    return false;
  }
  static void Get(void*, const std::uint8_t*, TExpToken& node) {
    std::size_t count = 0;
    TFuzzColumn* columns = Columns(count);
    if (node.ColumnNo == 0 || node.ColumnNo > count) std::abort();
    SetNodeValue(node, columns[node.ColumnNo - 1].Value);
  }
};

// Results that may differ between two evaluations.
bool NonDeterministic(const TExpToken* n) {
  if (!n) return false;
  if (n->NodeClass == ncFunction && n->Code == ecRand) return true;
  if (n->NodeClass == ncConstant && n->Text.rfind("CURRENT_", 0) == 0) return true;
  if (NonDeterministic(n->Left) || NonDeterministic(n->Right)) return true;
  for (const TExpToken* a : n->Args)
    if (NonDeterministic(a)) return true;
  return false;
}

std::string Shown(const TSqlValue& v) {
  if (v.Null) return "NULL";
  // NaN never equals itself; evaluation must not produce one.
  if ((v.Type.DataType == dtFloat || v.Type.DataType == dtTimeStamp) && v.Real != v.Real)
    std::abort();
  return std::to_string(v.Type.DataType) + ":" + ValueToText(v);
}

void CheckExpression(const std::string& text, bool filterMode) {
  TFuzzRow row;
  TExpTree tree;
  try {
    TExpressionParser parser;
    parser.Load(text);
    parser.NextToken();
    tree.reset(parser.ParseCondition(epAggregates | epPredicates));
    if (!tree || !parser.AtEnd()) return;
    if (HasAggregate(tree.get())) return;  // aggregates hold no value outside SELECT execution
    TTypeCheckOptions options;
    options.AllowUntyped = true;
    options.FilterMode = filterMode;
    options.Resolver = &row;
    TypeCheck(tree, options);
  } catch (const ECairnEngineError& e) {
    if (e.Code() != CAIRN_SQLPARSE || e.ContextDetail().empty()) std::abort();
    return;
  }
  TEvaluationEnv env;
  env.Getter = &TFuzzRow::Get;
  env.Context = &row;
  TSqlValue plain = EvaluateValue(*tree, env);
  for (bool partial : {false, true}) {
    TCompileOptions compile;
    compile.NoPartialCompare = !partial;
    TExpTree compiled = Compile(tree.get(), compile);
    TSqlValue folded = EvaluateValue(*compiled, env);
    // A starts-with comparison differs on purpose from the SQL comparison.
    if (partial) continue;
    if (!NonDeterministic(tree.get()) && Shown(plain) != Shown(folded)) std::abort();
  }
}

void CheckFilter(const std::string& text, bool caseInsensitive, bool noPartialCompare) {
  TFuzzRow row;
  TFilterOptions options;
  options.TableName = "fuzz";
  options.DatabaseName = "db";
  options.CaseInsensitive = caseInsensitive;
  options.NoPartialCompare = noPartialCompare;
  TExpTree tree;
  try {
    tree = PrepareFilterExpression(text, row, options);
  } catch (const ECairnEngineError& e) {
    if (e.Code() != CAIRN_INVALIDFILTER || e.ContextTable() != "fuzz" || e.ContextDetail().empty())
      std::abort();
    return;
  }
  if (!tree || tree->DataType != dtBoolean) std::abort();
  TEvaluationEnv env;
  env.Getter = &TFuzzRow::Get;
  env.Context = &row;
  EvaluateCondition(*tree, env);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  CheckExpression(text, false);
  CheckExpression(text, true);
  CheckFilter(text, false, false);
  CheckFilter(text, true, false);
  CheckFilter(text, true, true);
  return 0;
}
