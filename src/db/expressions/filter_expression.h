// Filter expressions: a table filter text turned into a compiled tree that
// the cursor layer evaluates record by record.
//
// The text is parsed with the predicates allowed (no aggregates,
// parameters or sub-selects) under CAIRN_INVALIDFILTER with the cursor's
// table and database names and the context text "filter expression",
// type-checked with untyped operands allowed and filter mode on (a bare
// boolean or integer column means "= TRUE"), checked to be boolean, and
// compiled with the cursor's filter options and the table's locale.
#pragma once

#include <string>

#include "db/expressions/evaluate.h"
#include "db/expressions/exp_token.h"
#include "db/expressions/type_check.h"

namespace cairn {

struct TFilterOptions {
  std::string TableName;
  std::string DatabaseName;
  bool NoPartialCompare = false;
  bool CaseInsensitive = false;
  TSqlLocaleId Locale = 0;
};

// The compiled filter tree; raises CAIRN_INVALIDFILTER ("filter expression
// is empty", "filter expression must be a boolean expression", and every
// parse and type message) on failure. `resolver` answers the cursor's
// field names (no correlation names).
TExpTree PrepareFilterExpression(const std::string& text, TExpressionResolver& resolver,
                                 const TFilterOptions& options);

}  // namespace cairn
