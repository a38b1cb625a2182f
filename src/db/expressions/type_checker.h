// The type checker's working object, shared by the operator rules
// (type_check.cpp) and the function rules (function_types.cpp). Internal to
// the SQL layer; callers use TypeCheck.
#pragma once

#include <string>

#include "db/expressions/exp_token.h"
#include "db/expressions/type_check.h"

namespace cairn {

class TTypeChecker {
 public:
  explicit TTypeChecker(const TTypeCheckOptions& options) : opt_(options) {}

  // Checks the tree in `slot`; in filter mode a bare boolean or integer
  // root becomes `= TRUE`.
  void CheckRoot(TExpToken*& slot);

 private:
  [[noreturn]] void Fail(const std::string& message) const;

  void Check(TExpToken*& slot);
  void CheckColumn(TExpToken& node);
  void CheckUnary(TExpToken& node);
  void CheckBinary(TExpToken& node);
  void CheckArithmetic(TExpToken& node);
  void CheckPredicate(TExpToken& node);
  void CheckFunction(TExpToken& node);
  void CheckAggregate(TExpToken& node);
  void CheckCast(TExpToken& node);
  void CheckValueArguments(TExpToken& node, std::size_t first);

  // Filter mode: a bare boolean or integer term becomes `term = TRUE`.
  void WrapBareTerm(TExpToken*& slot);
  // A string constant in `constant` standing against the date-like type of
  // `other` is converted to that type once, in place.
  void ConvertAgainst(TExpToken& constant, const TExpToken& other);

  bool Untyped(const TExpToken& n) const;
  bool StringLike(const TExpToken& n) const;
  bool Numeric(const TExpToken& n) const;
  bool Integer(const TExpToken& n) const;
  bool Boolean(const TExpToken& n) const;

  [[noreturn]] void Mismatch(const TExpToken& a, const TExpToken& b) const;
  [[noreturn]] void PredicateMismatch(const TExpToken& predicate, const TExpToken& arg) const;
  const std::string& In() const { return in_; }

  const TTypeCheckOptions& opt_;
  std::string in_ = " in " + opt_.Context;
};

// "expression", "column", "constant" or "function": how messages name a node.
const char* NodeKindText(const TExpToken& node);

}  // namespace cairn
