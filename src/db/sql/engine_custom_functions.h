// The custom function catalog of an engine object: the definitions the
// engine took from its custom-function hook when it started, computed
// through the hook's Compute callback.
//
// Compute is called with `arguments` pointing to a
// `const std::span<const TSqlValue>` (the evaluated arguments, in order) and
// `result` pointing to a `TSqlValue` that the callback fills; it returns
// false when it cannot compute a value (the call is then NULL). An
// exception escaping the callback is caught and counts as false.
//
// The engine component installs one of these with SetCustomFunctionCatalog
// while its engine is active.
#pragma once

#include "db/engine/data_engine.h"
#include "db/expressions/custom_functions.h"

namespace cairn {

class TEngineCustomFunctionCatalog : public TCustomFunctionCatalog {
 public:
  explicit TEngineCustomFunctionCatalog(const TDataEngine& engine) : engine_(engine) {}

  bool FindCustomFunction(const std::string& name, TCustomFunctionDefinition& out) const override;
  bool ComputeCustomFunction(const std::string& name, std::span<const TSqlValue> args,
                             TSqlValue& result) override;

 private:
  const TDataEngine& engine_;
};

}  // namespace cairn
