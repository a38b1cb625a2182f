// Application-registered SQL functions (function code 98).
//
// The engine component registers a catalog when the engine starts and
// removes it when it stops; the SQL layer asks it for a function's result
// and parameter types while parsing and type checking, and for the value
// while evaluating. Without a catalog there are no custom functions.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "db/types/sql_value.h"

namespace cairn {

class TExpressionParser;

struct TCustomFunctionDefinition {
  std::string Name;
  TSqlType Result;
  std::vector<TSqlType> Params;  // one per argument, in order
};

class TCustomFunctionCatalog {
 public:
  virtual ~TCustomFunctionCatalog() = default;
  // The function of that name (compared without regard to case).
  virtual bool FindCustomFunction(const std::string& name,
                                  TCustomFunctionDefinition& out) const = 0;
  // Computes the function for evaluated arguments; false when it cannot,
  // which the evaluator turns into NULL. Must not throw.
  virtual bool ComputeCustomFunction(const std::string& name, std::span<const TSqlValue> args,
                                     TSqlValue& result) = 0;
};

// The process-wide catalog (null when none is installed). The caller keeps
// the catalog alive until it installs another one or null.
void SetCustomFunctionCatalog(TCustomFunctionCatalog* catalog);
TCustomFunctionCatalog* CustomFunctionCatalog();

// Lets the parser find the catalog's functions (result type and argument
// count) when it meets an unknown name followed by "(".
void BindCustomFunctions(TExpressionParser& parser);

}  // namespace cairn
