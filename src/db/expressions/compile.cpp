// Compile: copy a type-checked tree, fold its constant parts and rewrite
// string comparisons so that they can be served by a starts-with test.

#include "db/expressions/evaluate.h"
#include "db/expressions/expression_info.h"
#include "db/expressions/node_value.h"
#include "db/types/value_convert.h"
#include "db/types/value_ops.h"

namespace cairn {
namespace {

bool AnyNode(const TExpToken* n, bool (*pred)(const TExpToken&)) {
  if (!n) return false;
  if (pred(*n) || AnyNode(n->Left, pred) || AnyNode(n->Right, pred)) return true;
  for (const TExpToken* a : n->Args)
    if (AnyNode(a, pred)) return true;
  return false;
}

// Parts whose value is not the same for the whole statement.
bool Unfoldable(const TExpToken& n) {
  return n.NodeClass == ncColumn || n.NodeClass == ncSubSelect || IsAggregateFunction(n) ||
         (n.NodeClass == ncFunction && n.Code == ecRand);
}

bool IsUpperOfColumn(const TExpToken* n) {
  return n && n->NodeClass == ncFunction && n->Code == ecUpper && n->Args.size() == 1 &&
         n->Args[0]->NodeClass == ncColumn;
}

bool IsUpperCall(const TExpToken* n) {
  return n && n->NodeClass == ncFunction && n->Code == ecUpper;
}

bool IsComparison(const TExpToken& n) {
  // Relies on the codes from ecEqual to ecLessEqual being consecutive, with nothing but
  // comparisons between them.
  return (n.NodeClass == ncBinary || n.NodeClass == ncStringCompare) && n.Code >= ecEqual &&
         n.Code <= ecLessEqual;
}

class TCompiler {
 public:
  explicit TCompiler(const TCompileOptions& options) : opt_(options) {}

  // Must run before Fold, which turns UPPER('abc') into a plain constant, after which the call on
  // the right could no longer be recognised. UPPER(Name) = UPPER('abc') gets the flag; UPPER(Name)
  // = 'ABC' does not.
  void MarkUpper(TExpToken* n) {
    if (!n) return;
    if (IsComparison(*n) && IsUpperOfColumn(n->Left) && IsUpperCall(n->Right))
      n->CaseInsensitive = 1;
    if (n->NodeClass == ncPredicate && n->Args.size() >= 2 && IsUpperOfColumn(n->Args[0])) {
      if (n->Code == ecLike || n->Code == ecNotLike) {
        if (IsUpperCall(n->Args[1])) n->CaseInsensitive = 1;
      } else if (n->Code == ecInList || n->Code == ecNotInList) {
        bool all = true;
        for (std::size_t i = 1; i < n->Args.size(); ++i) all = all && IsUpperCall(n->Args[i]);
        if (all) n->CaseInsensitive = 1;
      }
    }
    MarkUpper(n->Left);
    MarkUpper(n->Right);
    for (TExpToken* a : n->Args) MarkUpper(a);
  }

  // Takes the pointer by reference so that a node can be replaced where it hangs. Works from the
  // top down, so the largest constant part is evaluated once as a whole: Price > 2 * 3 + 1 becomes
  // Price > 7.
  void Fold(TExpToken*& slot) {
    TExpToken* n = slot;
    if (!n) return;
    const bool leaf =
        n->NodeClass == ncConstant || n->NodeClass == ncColumn || n->NodeClass == ncSubSelect;
    if (!leaf && !AnyNode(n, Unfoldable)) {
      TEvaluationEnv env;
      env.Locale = opt_.Locale;
      env.Services = opt_.Services;
      TSqlValue value = EvaluateValue(*n, env);
      TExpToken* constant = NewExpToken(ncConstant, ecNone, n->Text);
      SetNodeValue(*constant, value);
      // Keep the declared type of the folded part (a NULL keeps its type).
      if (value.Null) SetNodeType(*constant, NodeType(*n));
      constant->Parent = n->Parent;
      // The constant is hung in before the old part is freed, so the tree does not point to freed
      // nodes.
      slot = constant;
      FreeTree(n);
      return;
    }
    Fold(n->Left);
    Fold(n->Right);
    for (TExpToken*& a : n->Args) Fold(a);
    if (IsComparison(*n)) {
      // Runs after both sides are folded, when 2 + 3 is already one constant, and tries both
      // orders because the column may stand on either side.
      MatchColumnType(*n->Left, *n->Right);
      MatchColumnType(*n->Right, *n->Left);
    }
  }

  // A numeric constant compared with a numeric column takes the column's
  // type when the conversion keeps its value exactly.
  static void MatchColumnType(const TExpToken& column, TExpToken& constant) {
    if (column.NodeClass != ncColumn || constant.NodeClass != ncConstant || constant.IsNull) return;
    if (!IsNumericType(column.DataType) || !IsNumericType(constant.DataType) ||
        column.DataType == constant.DataType)
      return;
    TSqlValue value = NodeValue(constant), converted;
    if (!ConvertValue(value, NodeType(column), converted) || converted.Null) return;
    // Against an integer column 5.0 can become the integer 5, while 5.5 keeps its type because no
    // integer compares equal to it.
    if (CompareNonNull(converted, value, TStringCompare{}) != 0) return;
    SetNodeValue(constant, converted);
  }

  void Rewrite(TExpToken* n) {
    if (!n) return;
    if (n->NodeClass == ncBinary && (n->Code == ecEqual || n->Code == ecNotEqual))
      RewriteEquality(*n);
    if (n->NodeClass == ncPredicate && (n->Code == ecLike || n->Code == ecNotLike)) RewriteLike(*n);
    Rewrite(n->Left);
    Rewrite(n->Right);
    for (TExpToken* a : n->Args) Rewrite(a);
  }

  // Name = 'abc*' becomes a string compare with 'abc' and PrefixLength 3. A lone '*' and a star
  // after a backslash do not count as a star run.
  void RewriteEquality(TExpToken& n) {
    TExpToken& right = *n.Right;
    if (right.NodeClass != ncConstant || right.DataType != dtString || right.IsNull) return;
    if (!IsStringLike(NodeType(*n.Left))) return;
    std::string text = right.StringValue();
    std::size_t stars = 0;
    while (stars < text.size() && text[text.size() - 1 - stars] == '*') ++stars;
    // A run of "*" at the end, not at the start, and not after a backslash.
    const std::size_t before = text.size() - stars;
    const bool starRun = stars > 0 && before > 0 && text[before - 1] != '\\';
    if (!opt_.CaseInsensitive && !starRun) return;
    n.NodeClass = ncStringCompare;
    n.CaseInsensitive = opt_.CaseInsensitive ? 1 : n.CaseInsensitive;
    // With NoPartialCompare the node is still a string compare, but the stars stay in the constant
    // and PrefixLength is not set.
    if (starRun && !opt_.NoPartialCompare) {
      std::uint32_t size = right.Size;
      right.SetStringValue(text.substr(0, before));
      right.SetSize(size);
      n.PrefixLength = static_cast<std::int32_t>(before);
    }
  }

  // LIKE 'abc%' becomes an equality with 'abc' and PrefixLength 3, and LIKE 'abc' one with
  // PrefixLength 0; NOT LIKE gives the unequal form. 'a%b' and 'a_c' stay pattern matches.
  void RewriteLike(TExpToken& n) {
    if (n.Args.size() != 2) return;  // an ESCAPE character: keep the match
    TExpToken& pattern = *n.Args[1];
    if (pattern.NodeClass != ncConstant || pattern.DataType != dtString || pattern.IsNull) return;
    std::string text = pattern.StringValue();
    if (text.find('_') != std::string::npos) return;
    const std::size_t percent = text.find('%');
    const std::size_t prefix = percent == std::string::npos ? text.size() : percent;
    // Only more percent signs may follow the first one, so 'abc%%' passes as well.
    if (text.find_first_not_of('%', prefix) != std::string::npos) return;
    if (prefix == 0) return;  // "%" alone matches every non-NULL value
    TExpToken* value = n.Args[0];
    TExpToken* constant = n.Args[1];
    // Both children leave Args before they become Left and Right, so each hangs in the tree only
    // once.
    n.Args.clear();
    n.NodeClass = ncStringCompare;
    n.Code = n.Code == ecLike ? ecEqual : ecNotEqual;
    n.SetLeft(value);
    n.SetRight(constant);
    std::uint32_t size = constant->Size;
    constant->SetStringValue(text.substr(0, prefix));
    constant->SetSize(size);
    n.PrefixLength = percent == std::string::npos ? 0 : static_cast<std::int32_t>(prefix);
  }

 private:
  const TCompileOptions& opt_;
};

}  // namespace

// Works on a copy, so the caller's tree stays as it is; a null tree gives an empty result. Rewrite
// comes last because it looks for constants, which folding may only just have made.
TExpTree Compile(const TExpToken* tree, const TCompileOptions& options) {
  TExpTree copy(CopyTree(tree));
  if (!copy) return copy;
  TCompiler compiler(options);
  compiler.MarkUpper(copy.get());
  // Fold may replace and free the root itself, so the owning pointer has to let go first or it
  // would keep a freed node. If folding throws, root names the tree to free.
  TExpToken* root = copy.release();
  try {
    compiler.Fold(root);
  } catch (...) {
    FreeTree(root);
    throw;
  }
  copy.reset(root);
  compiler.Rewrite(copy.get());
  return copy;
}

}  // namespace cairn
