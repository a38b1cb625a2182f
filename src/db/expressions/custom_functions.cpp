/*
 * Keeps one process-wide pointer to the function catalog and connects the parser's lookup of
 * unknown functions to it.
 */
#include "db/expressions/custom_functions.h"

#include <atomic>

#include "db/expressions/expression_parser.h"

namespace cairn {
namespace {
std::atomic<TCustomFunctionCatalog*> g_catalog{nullptr};
}  // namespace

void SetCustomFunctionCatalog(TCustomFunctionCatalog* catalog) {
  g_catalog.store(catalog);
}

TCustomFunctionCatalog* CustomFunctionCatalog() {
  return g_catalog.load();
}

void BindCustomFunctions(TExpressionParser& parser) {
  // The catalog is fetched at each lookup, not when binding, so one installed later is found too.
  // One local copy serves both the null test and the call.
  parser.FindCustomFunction = [](const std::string& name, TCustomFunctionInfo& info) {
    TCustomFunctionCatalog* catalog = CustomFunctionCatalog();
    TCustomFunctionDefinition definition;
    if (!catalog || !catalog->FindCustomFunction(name, definition)) return false;
    info.Name = definition.Name;
    info.ResultType = definition.Result.DataType;
    info.ResultSubType = definition.Result.SubType;
    info.ArgumentCount = static_cast<int>(definition.Params.size());
    return true;
  };
}

}  // namespace cairn
