// Row-by-row evaluation of compiled expressions: time per row and heap
// allocations per row once the node pool is warm (the goal is none for
// short texts and numbers).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "db/expressions/evaluate.h"
#include "db/expressions/expression_parser.h"
#include "db/expressions/node_value.h"
#include "db/expressions/type_check.h"
#include "db/types/date_time.h"

namespace {

// Each benchmark hands one condition text to EvaluateRows, which parses, type-checks and compiles
// it once, then evaluates the compiled tree repeatedly against a single in-memory row. That row
// serves both stages: as resolver it gives columns their number and type, and through its static
// getter it later supplies values by that number. The replaced operator new bumps a shared
// counter, whose growth across the timed loop gives the allocations per iteration.
std::atomic<long> g_allocations{0};

}  // namespace

// The replaced operators pair malloc with free; GCC cannot see that they
// replace the global pair and warns about every delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory, so a zero size asks for one
  // byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace cairn;

struct TBenchRow : TExpressionResolver {
  std::vector<std::pair<std::string, TSqlValue>> columns;

  TBenchRow() {
    columns.push_back({"Callsign", TSqlValue::MakeString("DL1ABC")});
    columns.back().second.Type.Size = 13;
    columns.push_back({"Points", TSqlValue::MakeInteger(7)});
    columns.push_back({"Power", TSqlValue::MakeFloat(2.5)});
    columns.push_back({"QSODate", TSqlValue::MakeDate(DayNumberOf(2010, 5, 30).value())});
  }
  bool ResolveColumn(TExpToken& column) override {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (!SqlSameText(columns[i].first, column.ColumnName)) continue;
      // Column numbers start at 1: Points, at index 1, gets 2, and Get subtracts the one again.
      column.ColumnNo = static_cast<std::uint16_t>(i + 1);
      SetNodeType(column, columns[i].second.Type);
      return true;
    }
    return false;
  }
  // The context must be the TBenchRow that resolved the node; the record pointer goes unused
  // because the values live in the row.
  static void Get(void* context, const std::uint8_t*, TExpToken& node) {
    auto* row = static_cast<TBenchRow*>(context);
    SetNodeValue(node, row->columns[node.ColumnNo - 1u].second);
  }
};

void EvaluateRows(benchmark::State& state, const char* text) {
  TBenchRow row;
  TExpressionParser parser;
  parser.Load(text);
  parser.NextToken();
  TExpTree tree(parser.ParseCondition(epPredicates));
  TTypeCheckOptions options;
  options.AllowUntyped = true;
  options.FilterMode = true;
  options.Resolver = &row;
  TypeCheck(tree, options);
  TExpTree compiled = Compile(tree.get(), TCompileOptions{});
  TEvaluationEnv env;
  env.Context = &row;
  env.Getter = &TBenchRow::Get;
  // Must run before the counter is read, or first-time allocations would count against the rows.
  benchmark::DoNotOptimize(EvaluateValue(*compiled, env));  // warms the pool
  long before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(EvaluateValue(*compiled, env));
  state.counters["allocs/row"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}

// The row meets all three conditions (7 > 3, for example), so no false arm can cut the AND short.
void BM_WhereCondition(benchmark::State& state) {
  EvaluateRows(state, "Callsign LIKE 'DL%' AND Points > 3 AND QSODate >= '2010-01-01'");
}
BENCHMARK(BM_WhereCondition);

void BM_LikeScan(benchmark::State& state) {
  EvaluateRows(state, "Callsign LIKE '%1A%'");
}
BENCHMARK(BM_LikeScan);

// The left side is 14 + 0.83, above 10, so the OR holds whatever the current date.
void BM_Arithmetic(benchmark::State& state) {
  EvaluateRows(state, "Points * 2 + Power / 3 > 10 OR QSODate + 7 > CURRENT_DATE");
}
BENCHMARK(BM_Arithmetic);

// SUBSTRING takes L1A out of DL1ABC, so the comparison is true.
void BM_StringFunctions(benchmark::State& state) {
  EvaluateRows(state, "UPPER(SUBSTRING(Callsign FROM 2 FOR 3)) = 'L1A'");
}
BENCHMARK(BM_StringFunctions);

}  // namespace

BENCHMARK_MAIN();
