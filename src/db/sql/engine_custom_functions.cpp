#include "db/sql/engine_custom_functions.h"

#include "db/expressions/expression_parser.h"

namespace cairn {
namespace {

// Strings of a registered function have no declared size; results and
// parameters get the widest string a table column can hold.
constexpr std::int32_t kCustomStringSize = 513;

TSqlType TypeOf(std::uint16_t type, std::uint16_t subType) {
  return MakeType(static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(subType),
                  type == dtString ? kCustomStringSize : 0);
}

}  // namespace

bool TEngineCustomFunctionCatalog::FindCustomFunction(const std::string& name,
                                                      TCustomFunctionDefinition& out) const {
  for (const TCustomFunctionDef& def : engine_.CustomFunctions()) {
    if (!SqlSameText(def.Name, name)) continue;
    out.Name = def.Name;
    out.Result = TypeOf(def.ResultType, def.ResultSubType);
    out.Params.clear();
    for (const TCustomFunctionParam& p : def.Params)
      out.Params.push_back(TypeOf(p.DataType, p.SubType));
    return true;
  }
  return false;
}

bool TEngineCustomFunctionCatalog::ComputeCustomFunction(const std::string& name,
                                                         std::span<const TSqlValue> args,
                                                         TSqlValue& result) {
  const TCustomFunctionHooks& hooks = engine_.CustomFunctionHooks();
  if (!hooks.Compute) return false;
  // The hook hears the name as registered, whatever case the SQL text used.
  const std::string* registered = nullptr;
  for (const TCustomFunctionDef& def : engine_.CustomFunctions())
    if (SqlSameText(def.Name, name)) registered = &def.Name;
  if (!registered) return false;
  try {
    return hooks.Compute(hooks.Context, *registered, &args, &result);
  } catch (...) {
    return false;
  }
}

}  // namespace cairn
