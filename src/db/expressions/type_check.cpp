/*
 * Works out and checks the types of an expression tree from the leaves up. TypeCheck hands the raw
 * root to a TTypeChecker, whose Check picks a rule by node class. The unary, binary and predicate
 * rules check their operands first and then store their own type on the node, so a parent can rely
 * on the types below it. Slots are passed by reference because filter mode may put a new
 * comparison node where a bare term stood. A failed rule throws through Fail, and nodes already
 * visited stay changed.
 */
#include "db/expressions/type_check.h"

#include <algorithm>

#include "db/expressions/node_value.h"
#include "db/expressions/type_checker.h"
#include "db/types/value_convert.h"

namespace cairn {
namespace {

bool IsDateOrStamp(std::uint8_t t) {
  return t == dtDate || t == dtTimeStamp;
}
bool IsFloatOrBcd(std::uint8_t t) {
  return t == dtFloat || t == dtBCD;
}
bool IsBooleanPartner(std::uint8_t t) {
  return t == dtBoolean || t == dtSmallInt || t == dtInteger || t == dtWord || t == dtLargeInt;
}
bool IsNonMemoBlob(const TSqlType& t) {
  return t.DataType == dtBlob && !IsMemoSubType(t.SubType);
}

// The comparison pairs in one direction; `equality` adds the BOOLEAN and
// BYTES pairs of = and <>.
bool ComparableOneWay(const TSqlType& a, const TSqlType& b, bool equality) {
  // Called twice with the sides swapped, so a pair listed in one direction is enough: BOOLEAN =
  // INTEGER passes at once, INTEGER = BOOLEAN on the second call at the latest.
  const std::uint8_t x = a.DataType, y = b.DataType;
  if (IsStringLike(a) && IsStringLike(b)) return true;
  if (IsDateOrStamp(x) && IsDateOrStamp(y)) return true;
  if (x == dtTime && y == dtTime) return true;
  if (equality && x == dtBoolean && IsBooleanPartner(y)) return true;
  if (IsIntegerType(x) && IsNumericType(y)) return true;
  if (IsFloatOrBcd(x) && IsNumericType(y)) return true;
  if (equality && IsBytesType(x) && IsBytesType(y)) return true;
  return false;
}

bool AssignableOneWay(const TSqlType& a, const TSqlType& b) {
  const std::uint8_t x = a.DataType, y = b.DataType;
  if (IsStringLike(a) && IsStringLike(b)) return true;
  if (IsDateOrStamp(x) && IsDateOrStamp(y)) return true;
  if (x == dtTime && y == dtTime) return true;
  if (x == dtBoolean && IsBooleanPartner(y)) return true;
  if (IsIntegerType(x) && (IsNumericType(y) || y == dtBoolean)) return true;
  if (IsFloatOrBcd(x) && IsNumericType(y)) return true;
  if (IsBytesType(x) && IsBytesType(y)) return true;
  return false;
}

// Numeric promotion of +, - and *.
TSqlType Promote(const TSqlType& a, const TSqlType& b) {
  const std::uint8_t x = a.DataType, y = b.DataType;
  if (x == dtFloat || y == dtFloat) return MakeType(dtFloat);
  if (x == dtBCD || y == dtBCD) {
    // The larger scale wins, and a side that is not BCD counts as 0: scales 2 and 4 give 4, scale
    // 2 with an INTEGER gives 2.
    std::uint8_t scale = std::max(x == dtBCD ? a.Scale : 0, y == dtBCD ? b.Scale : 0);
    return MakeType(dtBCD, 0, 0, scale);
  }
  if (x == dtLargeInt || y == dtLargeInt) return MakeType(dtLargeInt);
  return MakeType(dtInteger);
}

bool IsBareTerm(const TExpToken& n) {
  return n.NodeClass == ncColumn || n.NodeClass == ncConstant || n.NodeClass == ncFunction;
}

bool IsStringConstant(const TExpToken& n) {
  return n.NodeClass == ncConstant && n.DataType == dtString;
}

}  // namespace

const char* NodeKindText(const TExpToken& node) {
  switch (node.NodeClass) {
    case ncColumn:
      return "column";
    case ncConstant:
      return "constant";
    case ncFunction:
      return "function";
    default:
      return "expression";
  }
}

// Untyped sides are settled before the pair rules, so with `allowUntyped` off they fail against
// any type, even another untyped one.
bool AssignmentCompatible(const TSqlType& a, const TSqlType& b, bool allowUntyped) {
  if (a.DataType == dtUntyped || b.DataType == dtUntyped) return allowUntyped;
  return AssignableOneWay(a, b) || AssignableOneWay(b, a);
}

void TypeCheck(TExpTree& tree, const TTypeCheckOptions& options) {
  if (!tree) return;
  TTypeChecker checker(options);
  // The tree gives up ownership for the walk, because CheckRoot may replace the root pointer. Both
  // ways out hand the current root back, so the tree still frees the nodes after an exception.
  TExpToken* root = tree.release();
  try {
    checker.CheckRoot(root);
  } catch (...) {
    tree.reset(root);
    throw;
  }
  tree.reset(root);
}

void TTypeChecker::Fail(const std::string& message) const {
  TErrorContext context;
  context.Table = opt_.TableName;
  context.Database = opt_.DatabaseName;
  context.Detail = message;
  RaiseEngineError(opt_.ErrorCode, context);
}

// The exemption shared by the tests below: an untyped node passes as string, number, integer or
// boolean when the options allow untyped nodes, and gets no special treatment otherwise.
bool TTypeChecker::Untyped(const TExpToken& n) const {
  return opt_.AllowUntyped && n.DataType == dtUntyped;
}
bool TTypeChecker::StringLike(const TExpToken& n) const {
  return Untyped(n) || IsStringLike(NodeType(n));
}
bool TTypeChecker::Numeric(const TExpToken& n) const {
  return Untyped(n) || IsNumericType(n.DataType);
}
bool TTypeChecker::Integer(const TExpToken& n) const {
  return Untyped(n) || IsIntegerType(n.DataType);
}
bool TTypeChecker::Boolean(const TExpToken& n) const {
  return Untyped(n) || n.DataType == dtBoolean;
}

void TTypeChecker::Mismatch(const TExpToken& a, const TExpToken& b) const {
  Fail(std::string("Type mismatch between ") + NodeKindText(a) + " '" + a.Text + "' and " +
       NodeKindText(b) + " '" + b.Text + "'" + In());
}

void TTypeChecker::PredicateMismatch(const TExpToken& predicate, const TExpToken& arg) const {
  Fail("Type mismatch between " + predicate.Text + " operator and expression '" + arg.Text + "'" +
       In());
}

void TTypeChecker::CheckRoot(TExpToken*& slot) {
  Check(slot);
  WrapBareTerm(slot);
}

void TTypeChecker::WrapBareTerm(TExpToken*& slot) {
  TExpToken* term = slot;
  // An expression such as A + B is no bare term and stays as it is, even with an integer result.
  if (!opt_.FilterMode || !IsBareTerm(*term)) return;
  if (term->DataType != dtBoolean && !IsIntegerType(term->DataType)) return;
  // The parent is read before the term is linked under the comparison, and is then given to the
  // new node. Writing to `slot` puts that node in the tree: NOT Active becomes NOT (Active =
  // TRUE). Its type is set by hand because Check has already passed this spot.
  TExpToken* parent = term->Parent;
  TExpToken* compare = NewExpToken(ncBinary, ecEqual, "=");
  TExpToken* yes = NewExpToken(ncConstant, ecNone, "TRUE");
  yes->SetBooleanValue(true);
  compare->SetLeft(term);
  compare->SetRight(yes);
  SetNodeType(*compare, MakeType(dtBoolean));
  compare->Parent = parent;
  slot = compare;
}

void TTypeChecker::ConvertAgainst(TExpToken& constant, const TExpToken& other) {
  // Nothing happens unless the constant is still a string, so a call for the other side or for a
  // later item has no effect after a conversion.
  if (!IsStringConstant(constant) || !IsDateLike(other.DataType)) return;
  TSqlValue converted;
  if (!ConvertValue(NodeValue(constant), MakeType(other.DataType), converted))
    Fail("Date, time, or timestamp expression expected, instead found '" + constant.StringValue() +
         "'" + In());
  SetNodeValue(constant, converted);
}

void TTypeChecker::Check(TExpToken*& slot) {
  TExpToken& node = *slot;
  switch (node.NodeClass) {
    case ncColumn:
      CheckColumn(node);
      break;
    case ncUnary:
      CheckUnary(node);
      break;
    case ncBinary:
    case ncStringCompare:
      CheckBinary(node);
      break;
    case ncPredicate:
      CheckPredicate(node);
      break;
    case ncFunction:
      CheckFunction(node);
      break;
    default:  // constants, parameters and sub-selects carry their types
      break;
  }
}

void TTypeChecker::CheckColumn(TExpToken& node) {
  if (node.ColumnName == "*") return;  // COUNT(*) and select lists
  // With no resolver in the options, any column other than * fails here; INSERT values are checked
  // that way.
  if (!opt_.Resolver || !opt_.Resolver->ResolveColumn(node))
    Fail("Invalid column name '" + node.ColumnName + "' or table correlation name '" +
         node.CorrelationName + "' specified" + In());
}

void TTypeChecker::CheckUnary(TExpToken& node) {
  Check(node.Left);
  if (node.Code == ecNot) WrapBareTerm(node.Left);
  const TExpToken& operand = *node.Left;
  const std::uint8_t t = operand.DataType;
  bool ok;
  switch (node.Code) {
    case ecNot:
      ok = Boolean(operand);
      break;
    case ecNegate:
      ok = Untyped(operand) || t == dtDate || t == dtTime || t == dtTimeStamp ||
           (IsNumericType(t) && t != dtWord);
      break;
    default:  // unary plus
      ok = Untyped(operand) || t == dtDate || t == dtTime || t == dtTimeStamp || IsNumericType(t);
      break;
  }
  if (!ok)
    Fail("Type mismatch between '" + node.Text + "' operator and '" + operand.Text + "'" + In());
  if (node.Code == ecNot)
    SetNodeType(node, MakeType(dtBoolean));
  else
    SetNodeType(node, NodeType(operand));
}

void TTypeChecker::CheckBinary(TExpToken& node) {
  Check(node.Left);
  Check(node.Right);
  // Wrapping comes before the boolean test, so in filter mode A AND B over integer columns becomes
  // (A = TRUE) AND (B = TRUE); outside filter mode the same text is a mismatch.
  if (node.Code == ecAnd || node.Code == ecOr) {
    WrapBareTerm(node.Left);
    WrapBareTerm(node.Right);
    if (!Boolean(*node.Left) || !Boolean(*node.Right)) Mismatch(*node.Left, *node.Right);
    SetNodeType(node, MakeType(dtBoolean));
    return;
  }
  // Both directions are tried because the constant may stand on either side. Arithmetic profits
  // too: a DATE column minus '2010-05-30' becomes DATE minus DATE, which is an INTEGER.
  ConvertAgainst(*node.Left, *node.Right);
  ConvertAgainst(*node.Right, *node.Left);
  // Relies on the comparison codes being consecutive from ecEqual to ecLessEqual.
  if (node.Code >= ecEqual && node.Code <= ecLessEqual) {
    const TExpToken &l = *node.Left, &r = *node.Right;
    const bool equality = node.Code == ecEqual || node.Code == ecNotEqual;
    const TSqlType a = NodeType(l), b = NodeType(r);
    bool ok = Untyped(l) || Untyped(r) || ComparableOneWay(a, b, equality) ||
              ComparableOneWay(b, a, equality);
    // A binary BLOB compares with an untyped operand only.
    if (!ok || ((IsNonMemoBlob(a) || IsNonMemoBlob(b)) && !Untyped(l) && !Untyped(r)))
      Mismatch(l, r);
    SetNodeType(node, MakeType(dtBoolean));
    return;
  }
  CheckArithmetic(node);
}

void TTypeChecker::CheckArithmetic(TExpToken& node) {
  const TExpToken &l = *node.Left, &r = *node.Right;
  const TSqlType a = NodeType(l), b = NodeType(r);
  const bool ua = Untyped(l), ub = Untyped(r);
  const std::uint8_t x = a.DataType, y = b.DataType;
  // The type of a side when the other one is untyped.
  auto known = [&]() { return ua ? b : a; };
  if (ua && ub) {
    SetNodeType(node, MakeType(dtUntyped));
    return;
  }
  switch (node.Code) {
    case ecAdd:
      // The string case comes first. An untyped side follows the typed one, so text plus an
      // untyped node is text, while a date plus an untyped node falls through to the date rule.
      if ((IsStringLike(a) || ua) && (IsStringLike(b) || ub)) {
        bool memo = (x == dtBlob) || (y == dtBlob);
        if (memo) {
          SetNodeType(node, MakeType(dtBlob, stMemo));
        } else {
          // String sizes hold one more than the text length, and that extra one is counted once:
          // sizes 11 and 6 (10 and 5 characters) give 16. An untyped side counts as 1, which adds
          // no characters.
          std::int32_t sa = ua ? 1 : std::max(a.Size, 1), sb = ub ? 1 : std::max(b.Size, 1);
          SetNodeType(node, MakeType(dtString, 0, sa + sb - 1));
        }
        return;
      }
      if (IsDateLike(x) && (IsIntegerType(y) || ub)) {
        SetNodeType(node, MakeType(x));
        return;
      }
      if (IsDateLike(y) && (IsIntegerType(x) || ua)) {
        SetNodeType(node, MakeType(y));
        return;
      }
      if ((IsNumericType(x) || ua) && (IsNumericType(y) || ub)) {
        // With one side untyped the known type is promoted with itself: SMALLINT gives INTEGER,
        // and BCD with scale 4 stays BCD with scale 4.
        SetNodeType(node, (ua || ub) ? Promote(known(), known()) : Promote(a, b));
        return;
      }
      break;
    case ecSubtract:
      // The difference of two dates or two times is a whole number; with a TIMESTAMP on the left
      // it is a FLOAT. Taking an integer from a date-like value keeps that value's type.
      if (x == dtDate && y == dtDate) return SetNodeType(node, MakeType(dtInteger));
      if (x == dtTime && y == dtTime) return SetNodeType(node, MakeType(dtInteger));
      if (x == dtTimeStamp && IsDateLike(y)) return SetNodeType(node, MakeType(dtFloat));
      if (IsDateLike(x) && (IsIntegerType(y) || ub)) return SetNodeType(node, MakeType(x));
      if ((IsNumericType(x) || ua) && (IsNumericType(y) || ub)) {
        SetNodeType(node, (ua || ub) ? Promote(known(), known()) : Promote(a, b));
        return;
      }
      break;
    case ecMultiply:
      if ((IsNumericType(x) || ua) && (IsNumericType(y) || ub)) {
        SetNodeType(node, (ua || ub) ? Promote(known(), known()) : Promote(a, b));
        return;
      }
      break;
    case ecDivide:
      if ((IsNumericType(x) || ua) && (IsNumericType(y) || ub)) {
        // A FLOAT on either side outweighs BCD. Two integers land in the FLOAT branch, so 7 / 2 is
        // typed FLOAT rather than INTEGER.
        bool bcd = (x == dtBCD || y == dtBCD) && x != dtFloat && y != dtFloat;
        if (bcd) {
          std::uint8_t scale = std::max(x == dtBCD ? a.Scale : 0, y == dtBCD ? b.Scale : 0);
          SetNodeType(node, MakeType(dtBCD, 0, 0, scale));
        } else {
          SetNodeType(node, MakeType(dtFloat));
        }
        return;
      }
      break;
    case ecMod:
      if ((IsIntegerType(x) || ua) && (IsIntegerType(y) || ub)) {
        SetNodeType(node, MakeType(x == dtLargeInt || y == dtLargeInt ? dtLargeInt : dtInteger));
        return;
      }
      break;
    default:
      break;
  }
  Mismatch(l, r);
}

void TTypeChecker::CheckPredicate(TExpToken& node) {
  for (TExpToken*& arg : node.Args) Check(arg);
  if (node.Args.empty()) Fail("Internal error: predicate '" + node.Text + "' has no operands");
  TExpToken& value = *node.Args[0];
  switch (node.Code) {
    case ecLike:
    case ecNotLike: {
      for (std::size_t i = 0; i < 2 && i < node.Args.size(); ++i)
        if (!StringLike(*node.Args[i])) PredicateMismatch(node, *node.Args[i]);
      if (node.Args.size() > 2) {
        const TExpToken& escape = *node.Args[2];
        // The escape must be written as a literal: an untyped node is refused even when untyped
        // nodes are allowed. An empty string passes, two characters do not.
        bool ok = IsStringConstant(escape) && escape.StringValue().size() <= 1;
        if (!ok)
          Fail("ESCAPE clause of " + node.Text +
               " operator must be a character constant, instead found '" + escape.Text + "'" +
               In());
      }
      break;
    }
    case ecInSelect:
    case ecNotInSelect: {
      int count = 0;
      TSqlType first;
      const TExpToken& sub = *node.Args.at(1);
      // Without a resolver, or while it reports the sub-select as not ready, this test is skipped
      // and the predicate still becomes BOOLEAN.
      if (opt_.Resolver && opt_.Resolver->SubSelectResult(sub.SubQuery, count, first)) {
        if (count != 1) Fail("More than 1 column for sub-select  specified" + In());
        if (!AssignmentCompatible(NodeType(value), first, opt_.AllowUntyped))
          PredicateMismatch(node, sub);
      }
      break;
    }
    default:  // BETWEEN, IN lists and their NOT forms
      for (std::size_t i = 1; i < node.Args.size(); ++i) {
        TExpToken& item = *node.Args[i];
        // The item is converted first, then the value. In '2010-05-30' BETWEEN StartDay AND EndDay
        // the first DATE item turns the value into a DATE, and the second item is then held
        // against that.
        ConvertAgainst(item, value);
        ConvertAgainst(value, item);
        if (!AssignmentCompatible(NodeType(value), NodeType(item), opt_.AllowUntyped))
          PredicateMismatch(node, item);
      }
      break;
  }
  SetNodeType(node, MakeType(dtBoolean));
}

}  // namespace cairn
