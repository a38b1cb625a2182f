/*
 * Answers questions about whole trees with recursive walks that stop at the first node that
 * settles the answer. AnyNode carries the searches for columns and aggregates, while SameTree
 * descends two trees in step. None of the walks enters the query behind a sub-select node.
 */
#include "db/expressions/expression_info.h"

#include <cstring>
#include <string>

namespace cairn {
namespace {

// Folds only the ASCII letters a to z; other bytes must match exactly.
bool SameNameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

template <typename Pred>
bool AnyNode(const TExpToken* node, Pred pred) {
  if (!node) return false;
  if (pred(*node)) return true;
  if (AnyNode(node->Left, pred) || AnyNode(node->Right, pred)) return true;
  for (const TExpToken* arg : node->Args)
    if (AnyNode(arg, pred)) return true;
  return false;
}

}  // namespace

bool IsAggregateFunction(const TExpToken& node) {
  // Relies on the aggregate codes being contiguous from ecSum to ecStdDev.
  return node.NodeClass == ncFunction && node.Code >= ecSum && node.Code <= ecStdDev;
}

// A null tree counts as constant, and so does a sub-select or a function call without column
// arguments.
bool IsConstant(const TExpToken* tree) {
  return !AnyNode(tree, [](const TExpToken& n) { return n.NodeClass == ncColumn; });
}

bool HasAggregate(const TExpToken* tree) {
  return AnyNode(tree, [](const TExpToken& n) { return IsAggregateFunction(n); });
}

bool SameTree(const TExpToken* a, const TExpToken* b) {
  // With one side null, the pointers are equal only if both are.
  if (!a || !b) return a == b;
  if (a->NodeClass != b->NodeClass || a->Code != b->Code) return false;
  if (!SameNameNoCase(a->ColumnName, b->ColumnName) ||
      !SameNameNoCase(a->CorrelationName, b->CorrelationName))
    return false;
  if (a->PrefixLength != b->PrefixLength || a->CaseInsensitive != b->CaseInsensitive) return false;
  if (a->DataType != b->DataType || a->SubType != b->SubType || a->Size != b->Size ||
      a->Scale != b->Scale)
    return false;
  if (a->NodeClass == ncConstant) {
    if (a->IsNull != b->IsNull) return false;
    // The sizes were found equal above, so one length serves both buffers.
    if (!a->IsNull && a->Size > 0 && std::memcmp(a->Buffer(), b->Buffer(), a->Size) != 0)
      return false;
  }
  // Sub-selects match by identity of the query object, not by content.
  if (a->NodeClass == ncSubSelect && a->SubQuery != b->SubQuery) return false;
  if (!SameTree(a->Left, b->Left) || !SameTree(a->Right, b->Right)) return false;
  if (a->Args.size() != b->Args.size()) return false;
  // Order counts: a + b and b + a differ.
  for (std::size_t i = 0; i < a->Args.size(); ++i)
    if (!SameTree(a->Args[i], b->Args[i])) return false;
  return true;
}

}  // namespace cairn
