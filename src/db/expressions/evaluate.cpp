/*
 * Computes the value of a parsed expression tree for one record by walking it recursively, with
 * operands worked out before the operator that uses them. The tree is only read: column values are
 * fetched through the getter callback into scratch nodes, and sub-selects, text word rules and
 * autoinc values come from the optional services object. Conditions come out as plain TRUE or
 * FALSE. Callers can take the result as a value, as a condition, or as a new constant node.
 */
#include "db/expressions/evaluate.h"

#include <array>
#include <memory>
#include <vector>

#include "db/base/errors.h"
#include "db/expressions/custom_functions.h"
#include "db/expressions/like_match.h"
#include "db/expressions/node_value.h"
#include "db/types/value_convert.h"
#include "db/types/value_ops.h"

namespace cairn {
namespace {

// Raised when a tree needs a callback that the caller did not supply, such as a column with no
// getter. It is reported under the SQL parse error code.
[[noreturn]] void InternalError(const std::string& message) {
  TErrorContext context;
  context.Detail = message;
  RaiseEngineError(CAIRN_SQLPARSE, context);
}

// Keeps only a reference to the environment, which must therefore outlive the evaluator. The
// handlers follow child pointers without a null test, so a tree must have the operands its node
// classes call for.
class TEvaluator {
 public:
  explicit TEvaluator(const TEvaluationEnv& env) : env_(env) {}

  TSqlValue Eval(const TExpToken& n) {
    switch (n.NodeClass) {
      case ncConstant:
        return NodeValue(n);
      case ncColumn:
        return Column(n);
      case ncUnary:
        return Unary(n);
      case ncBinary:
      case ncStringCompare:
        return Binary(n);
      case ncPredicate:
        return Predicate(n);
      case ncFunction:
        return Function(n);
      default:  // a sub-select on its own has no value
        return TSqlValue::MakeNull(NodeType(n));
    }
  }

 private:
  // The getter receives a scratch node that describes the column and fills in the value, which
  // leaves the shared tree unchanged. The scratch node goes back to the pool even if the getter
  // throws.
  TSqlValue Column(const TExpToken& n) {
    if (!env_.Getter)
      InternalError("Internal error: Column '" + n.ColumnName + "' specified illegally");
    // One childless node: handed straight back to the pool (FreeTree would
    // walk it with a heap-allocated stack).
    struct TGiveBack {
      void operator()(TExpToken* node) const { TExpTokenStack::Instance().Give(node); }
    };
    std::unique_ptr<TExpToken, TGiveBack> cell(NewExpToken());
    cell->NodeClass = ncColumn;
    cell->ColumnName = n.ColumnName;
    cell->ColumnNo = n.ColumnNo;
    cell->CorrelationName = n.CorrelationName;
    cell->SourceTable = n.SourceTable;
    cell->DataType = n.DataType;
    cell->SubType = n.SubType;
    cell->Scale = n.Scale;
    cell->SetSize(n.Size);
    // Set before the call, so a getter that leaves the cell alone yields NULL.
    cell->IsNull = 1;
    env_.Getter(env_.Context, env_.Record, *cell);
    return NodeValue(*cell);
  }

  TSqlValue Unary(const TExpToken& n) {
    TSqlValue v = Eval(*n.Left);
    switch (n.Code) {
      case ecNot:
        return TSqlValue::MakeBoolean(!v.IsTrue());
      case ecNegate:
        return Negate(v);
      default:
        return v;
    }
  }

  // Gathers the comparison settings: locale from the environment, the rest from the node. A
  // negative prefix length becomes 0, as the cast would otherwise turn it into a huge size.
  TStringCompare How(const TExpToken& n) const {
    TStringCompare how;
    how.Locale = env_.Locale;
    how.CaseInsensitive = n.CaseInsensitive != 0;
    how.PrefixLength = n.PrefixLength > 0 ? static_cast<std::size_t>(n.PrefixLength) : 0;
    return how;
  }

  TSqlValue Binary(const TExpToken& n) {
    if (n.Code == ecAnd || n.Code == ecOr) {
      // The right operand first; it alone decides when it is FALSE (AND) or
      // TRUE (OR).
      bool right = Eval(*n.Right).IsTrue();
      if (n.Code == ecAnd && !right) return TSqlValue::MakeBoolean(false);
      if (n.Code == ecOr && right) return TSqlValue::MakeBoolean(true);
      // Here the right operand has not decided the matter, so the left one is the answer: TRUE AND
      // x is x, and so is FALSE OR x. When the right one does decide, the left is not evaluated at
      // all.
      return TSqlValue::MakeBoolean(Eval(*n.Left).IsTrue());
    }
    TSqlValue a = Eval(*n.Left);
    TSqlValue b = Eval(*n.Right);
    if (IsComparisonOperator(n.Code))
      return TSqlValue::MakeBoolean(CompareValues(n.Code, a, b, How(n)));
    return Arithmetic(n.Code, a, b, NodeType(n));
  }

  // Args[0] is the value under test and the remaining arguments depend on the code. The NOT forms
  // invert a finished TRUE or FALSE, so a NULL value gives FALSE for LIKE and TRUE for NOT LIKE.
  TSqlValue Predicate(const TExpToken& n) {
    if (n.Args.empty()) return TSqlValue::MakeBoolean(false);
    TSqlValue a = Eval(*n.Args[0]);
    bool result = false;
    switch (n.Code) {
      case ecLike:
      case ecNotLike: {
        TSqlValue p = Eval(*n.Args.at(1));
        int escape = kNoEscape;
        if (n.Args.size() > 2) {
          TSqlValue e = Eval(*n.Args[2]);
          // Only the first byte of the escape string counts, and a NULL or empty one means no
          // escape. The cast keeps high bytes from becoming negative.
          if (!e.Null && !e.Bytes.empty()) escape = static_cast<unsigned char>(e.Bytes[0]);
        }
        result = !a.Null && !p.Null && LikeMatch(a.Bytes, p.Bytes, escape, env_.Locale);
        return TSqlValue::MakeBoolean(n.Code == ecLike ? result : !result);
      }
      case ecBetween:
      case ecNotBetween: {
        TStringCompare how = How(n);
        // Both bounds are inclusive, so 5 BETWEEN 5 AND 10 holds. The upper bound is not evaluated
        // when the lower one already fails.
        result = CompareValues(ecGreaterEqual, a, Eval(*n.Args.at(1)), how) &&
                 CompareValues(ecLessEqual, a, Eval(*n.Args.at(2)), how);
        return TSqlValue::MakeBoolean(n.Code == ecBetween ? result : !result);
      }
      case ecInList:
      case ecNotInList: {
        TStringCompare how = How(n);
        for (std::size_t i = 1; i < n.Args.size() && !result; ++i)
          result = CompareValues(ecEqual, a, Eval(*n.Args[i]), how);
        return TSqlValue::MakeBoolean(n.Code == ecInList ? result : !result);
      }
      case ecInSelect:
      case ecNotInSelect: {
        const TExpToken& sub = *n.Args.at(1);
        if (!env_.Services)
          InternalError("Internal error: Sub-select '" + sub.Text + "' specified illegally");
        // The sub-select is not evaluated as a value; the services object looks for the tested
        // value in its result.
        result = env_.Services->ProbeSubSelect(sub.SubQuery, a);
        return TSqlValue::MakeBoolean(n.Code == ecInSelect ? result : !result);
      }
      default:
        return TSqlValue::MakeBoolean(false);
    }
  }

  // A chosen value argument in the call's type.
  TSqlValue AsResult(const TExpToken& n, const TSqlValue& v) {
    TSqlValue out;
    ConvertValue(v, NodeType(n), out);
    return out;
  }

  TSqlValue Function(const TExpToken& n) {
    const std::size_t count = n.Args.size();
    auto arg = [&](std::size_t i) -> const TExpToken& { return *n.Args.at(i); };
    // Relies on the aggregate codes being contiguous, so a new aggregate needs a code inside this
    // range. Their arguments are not evaluated here.
    if (n.Code >= ecSum && n.Code <= ecStdDev) {
      // Aggregates hold the value that SELECT execution accumulated.
      return NodeValue(n);
    }
    switch (n.Code) {
      case ecIf:
        // Only the chosen branch is evaluated, and either one is converted to the type of the
        // call.
        return AsResult(n, Eval(arg(Eval(arg(0)).IsTrue() ? 1 : 2)));
      case ecIfNull:
        // Takes three arguments: the second is the result when the first is NULL, the third when
        // it is not.
        return AsResult(n, Eval(arg(Eval(arg(0)).Null ? 1 : 2)));
      case ecCoalesce:
        for (const TExpToken* a : n.Args) {
          TSqlValue v = Eval(*a);
          if (!v.Null) return AsResult(n, v);
        }
        return TSqlValue::MakeNull(NodeType(n));
      case ecTextSearch:
      case ecTextOccurs: {
        TSqlValue search = Eval(arg(0));
        const TExpToken& column = arg(1);
        TSqlValue text = Eval(column);
        const TTextWordRules* rules = nullptr;
        if (env_.Services)
          rules = env_.Services->TextWordRules(column);
        else if (column.SourceTable)
          rules = &TTextWordRules::Default();
        if (n.Code == ecTextSearch)
          return TSqlValue::MakeBoolean(
              rules && TextSearchMatches(text.Bytes, search.Bytes, *rules, env_.Locale));
        std::int32_t k =
            rules ? TextSearchOccurrences(text.Bytes, search.Bytes, *rules, env_.Locale) : 0;
        // The result is 16 bits wide, so larger counts are capped; 70000 would otherwise wrap to
        // 4464.
        return TSqlValue::MakeWord(static_cast<std::uint16_t>(std::min(k, 65535)));
      }
      case ecLastAutoInc:
      case ecIdentCurrent: {
        std::optional<std::int32_t> last;
        // The argument's stored value is read directly without evaluation. With no services object
        // or no known number the result is a NULL integer.
        if (env_.Services) last = env_.Services->LastAutoInc(NodeValue(arg(0)).Bytes);
        return last ? TSqlValue::MakeInteger(*last) : TSqlValue::MakeNull(MakeType(dtInteger));
      }
      case ecCustomFunction: {
        std::vector<TSqlValue> values;
        values.reserve(count);
        for (const TExpToken* a : n.Args) values.push_back(Eval(*a));
        TSqlValue result;
        TCustomFunctionCatalog* catalog = CustomFunctionCatalog();
        // Arguments are all evaluated before the catalog is asked. No catalog, or a false return,
        // gives NULL in the type of the call.
        if (!catalog || !catalog->ComputeCustomFunction(n.Text, values, result))
          return TSqlValue::MakeNull(NodeType(n));
        return AsResult(n, result);
      }
      case ecCast:
        return AsResult(n, Eval(arg(0)));
      default: {
        // Built-in functions receive at most three arguments; one that needs a fourth requires a
        // larger array. The span covers just those present, so its size tells which were given.
        std::array<TSqlValue, 3> values;
        const std::size_t used = std::min<std::size_t>(count, values.size());
        for (std::size_t i = 0; i < used; ++i) values[i] = Eval(arg(i));
        return EvaluateFunction(n.Code, std::span<const TSqlValue>(values.data(), used),
                                NodeType(n), env_.Locale);
      }
    }
  }

  const TEvaluationEnv& env_;
};

}  // namespace

TSqlValue EvaluateValue(const TExpToken& tree, const TEvaluationEnv& env) {
  return TEvaluator(env).Eval(tree);
}

bool EvaluateCondition(const TExpToken& tree, const TEvaluationEnv& env) {
  return EvaluateValue(tree, env).IsTrue();
}

// Returns a newly made constant node that the caller has to release. A null tree gives a NULL
// constant.
TExpToken* Evaluate(const TExpToken* tree, const std::uint8_t* record, void* context,
                    TSqlLocaleId locale, TValueGetter getter, TEvaluationServices* services) {
  TEvaluationEnv env;
  env.Record = record;
  env.Context = context;
  env.Locale = locale;
  env.Getter = getter;
  env.Services = services;
  TSqlValue value = tree ? EvaluateValue(*tree, env) : TSqlValue::MakeNull();
  // Taken only after the evaluation, so an error raised there leaves no node behind.
  TExpToken* node = NewExpToken(ncConstant, ecNone, std::string());
  SetNodeValue(*node, value);
  return node;
}

}  // namespace cairn
