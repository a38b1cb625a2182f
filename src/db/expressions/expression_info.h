// Questions about whole expression trees.
#pragma once

#include "db/expressions/exp_token.h"

namespace cairn {

// True when no column reference occurs anywhere in the tree.
bool IsConstant(const TExpToken* tree);

// True when an aggregate function (SUM ... STDDEV) occurs anywhere.
bool HasAggregate(const TExpToken* tree);

// True when both trees have the same shape: node classes, codes, column and
// correlation names (compared without regard to case), prefix lengths,
// case flags, types, sizes and scales, and for constants the same NULL flag
// and value bytes. Two null trees are the same.
bool SameTree(const TExpToken* a, const TExpToken* b);

// Aggregate function codes (SUM 21 ... STDDEV 27).
bool IsAggregateFunction(const TExpToken& node);

}  // namespace cairn
