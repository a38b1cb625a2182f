// Evaluation of expression trees for one row, and the compile step that
// prepares a copy of a tree for row-by-row evaluation.
//
// Evaluation follows the engine's two-valued NULL logic (value_ops.h):
// AND and OR evaluate their right operand first and skip the left one when
// the right one decides; booleans are normalised to 0 or 1. It raises no
// data errors: division by zero, failed CAST conversions and NULL operands
// give NULL. The one error is a column reference met without a value
// getter, or an IN sub-select without the services that probe it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/expressions/exp_token.h"
#include "db/expressions/function_eval.h"
#include "db/types/sql_value.h"
#include "db/types/text_compare.h"

namespace cairn {

class TDataQuery;

// Fills `node` (a copy of a column reference: name, number, source table
// and type are set) with the column's value from the row: the NULL flag and
// the value buffer, in the layout of the node's type (SetNodeValue helps).
using TValueGetter = void (*)(void* context, const std::uint8_t* record, TExpToken& node);

// What evaluation needs from the statement beyond column values.
class TEvaluationServices {
 public:
  virtual ~TEvaluationServices() = default;
  // True when the IN sub-select's result holds a row whose single column
  // equals `value`.
  virtual bool ProbeSubSelect(TDataQuery* query, const TSqlValue& value) = 0;
  // The last auto-increment value of a table that LASTAUTOINC named.
  virtual std::optional<std::int32_t> LastAutoInc(const std::string& /*table*/) {
    return std::nullopt;
  }
  // The full-text word rules of the column's table; null when the column
  // has no table (TEXTSEARCH is then false and TEXTOCCURS 0).
  virtual const TTextWordRules* TextWordRules(const TExpToken& /*column*/) {
    return &TTextWordRules::Default();
  }
};

struct TEvaluationEnv {
  const std::uint8_t* Record = nullptr;
  void* Context = nullptr;  // handed to the getter
  TSqlLocaleId Locale = 0;
  TValueGetter Getter = nullptr;
  TEvaluationServices* Services = nullptr;
};

// The value of the tree for one row, as a value node from the pool (type,
// NULL flag and value set). The caller frees it (FreeTree).
TExpToken* Evaluate(const TExpToken* tree, const std::uint8_t* record, void* context,
                    TSqlLocaleId locale, TValueGetter getter,
                    TEvaluationServices* services = nullptr);

// The same as a typed value.
TSqlValue EvaluateValue(const TExpToken& tree, const TEvaluationEnv& env);

// Whether a boolean tree holds for the row (a NULL result counts as false).
bool EvaluateCondition(const TExpToken& tree, const TEvaluationEnv& env);

struct TCompileOptions {
  void* Context = nullptr;
  TValueGetter Getter = nullptr;
  bool NoPartialCompare = true;  // SQL: "*" is an ordinary character
  bool CaseInsensitive = false;
  TSqlLocaleId Locale = 0;
  TEvaluationServices* Services = nullptr;
};

// A prepared copy of a type-checked tree:
//  1. every sub-tree that names no column is evaluated once and replaced by
//     a constant; a constant compared with a numeric column takes the
//     column's type when that changes nothing of its value;
//  2. = and <> against a string constant become string comparisons (node
//     class 3) when the case-insensitive option is set or the constant ends
//     in a run of "*" that is not its first character: a starts-with test
//     on the text before the "*" run, or (no-partial-compare) a comparison
//     of the whole texts;
//  3. LIKE and NOT LIKE with a constant pattern whose only wildcards are a
//     "%" run at its end become = and <> string comparisons over the text
//     before the "%";
//  4. a comparison, LIKE or IN list of UPPER(column) against UPPER(...) is
//     marked case-insensitive.
// Aggregates, sub-selects and RAND are never folded.
TExpTree Compile(const TExpToken* tree, const TCompileOptions& options);

}  // namespace cairn
