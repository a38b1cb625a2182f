// Type rules of the built-in functions, the aggregates and the custom
// functions: which argument types each accepts, the message for each
// refusal, and the result type.

#include <algorithm>

#include "db/expressions/custom_functions.h"
#include "db/expressions/expression_info.h"
#include "db/expressions/function_eval.h"
#include "db/expressions/node_value.h"
#include "db/expressions/type_checker.h"
#include "db/types/value_convert.h"

namespace cairn {
namespace {

// True for a string constant whose value is NULL as well, so both callers test IsNull separately
// before they read StringValue().
bool IsStringConstant(const TExpToken& n) {
  return n.NodeClass == ncConstant && n.DataType == dtString;
}

// A NULL written as such (not a parameter that is still unbound).
bool IsNullConstant(const TExpToken& n) {
  // A parameter is told apart by its text "?". A NULL that already carries a type does not count
  // either, because it can take part in type matching.
  return n.NodeClass == ncConstant && n.IsNull && n.DataType == dtUntyped && n.Text != "?";
}

// A plain range test: it holds only while the codes of this family stay contiguous, with
// ecYearsFromMSecs lowest and ecMSecsFromMSecs highest.
bool IsFromMSecs(std::uint8_t code) {
  return code >= ecYearsFromMSecs && code <= ecMSecsFromMSecs;
}

// Relies on the extract codes being contiguous in the same way, from ecExtractYear to
// ecExtractMSecond.
bool IsExtract(std::uint8_t code) {
  return code >= ecExtractYear && code <= ecExtractMSecond;
}

// Sources that CAST accepts for a target type.
bool CastAccepts(std::uint8_t target, const TSqlType& source) {
  // Text and byte sources pass for every target listed below, since whether they convert depends
  // on the value and not on the type. The cases therefore differ only in the other source types
  // they let in.
  const std::uint8_t s = source.DataType;
  const bool text = IsStringLike(source), bytes = IsBytesType(s);
  switch (target) {
    case dtString:
    case dtBlob:
    case dtBytes:
    case dtVarBytes:
      return true;
    // A timestamp can give up its date or its time, but a date and a time cannot be cast into each
    // other. Only the timestamp target takes all three.
    case dtDate:
      return text || bytes || s == dtDate || s == dtTimeStamp;
    case dtTime:
      return text || bytes || s == dtTime || s == dtTimeStamp;
    case dtTimeStamp:
      return text || bytes || s == dtDate || s == dtTime || s == dtTimeStamp;
    // The numeric sources are listed one by one here, and dtFloat is not among them, so CAST of a
    // FLOAT expression to BOOLEAN is refused while a dtBCD one is accepted.
    case dtBoolean:
      return text || bytes || s == dtBoolean || s == dtSmallInt || s == dtInteger || s == dtBCD ||
             s == dtWord || s == dtLargeInt;
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
      return text || bytes || s == dtBoolean || IsNumericType(s);
    // dtBoolean is named as a source for the whole-number targets above but not for these two.
    case dtFloat:
    case dtBCD:
      return text || bytes || IsNumericType(s);
    default:
      return false;
  }
}

}  // namespace

// Types one call node: the arguments are checked first, then the rule for the function's code
// tests their types and stores the result type on the node through SetNodeType. Each refusal goes
// through Fail, and the code after a refusal counts on Fail not returning.
void TTypeChecker::CheckFunction(TExpToken& node) {
  // Aggregates must leave before the loop below, because CheckAggregate has to recognise a "*"
  // argument and keep it away from Check.
  if (IsAggregateFunction(node)) return CheckAggregate(node);
  for (TExpToken*& arg : node.Args) Check(arg);
  const std::string& name = node.Text;
  // Access is through the bounds-checked at(), so an optional argument must be guarded with has()
  // first.
  auto arg = [&](std::size_t i) -> TExpToken& { return *node.Args.at(i); };
  auto has = [&](std::size_t i) { return i < node.Args.size(); };
  // The message is built by the caller even when the test passes; only the In() suffix is added on
  // failure.
  auto require = [&](bool ok, const std::string& message) {
    if (!ok) Fail(message + In());
  };
  const std::uint8_t code = node.Code;

  if (IsExtract(code)) {
    TExpToken& x = arg(0);
    // The constant is rewritten in place as the first type that converts, tried in the order date,
    // time, timestamp. If none does, the node stays a string and the test below refuses it.
    if (IsStringConstant(x) && !x.IsNull) {
      // A string constant that reads as a date, a time or a timestamp.
      const std::string text = x.StringValue();
      // The loop works from its own copy of the text, as SetNodeValue changes the node the text
      // was read from.
      TSqlValue converted;
      for (std::uint8_t t : {dtDate, dtTime, dtTimeStamp}) {
        if (ConvertValue(TSqlValue::MakeString(text), MakeType(t), converted)) {
          SetNodeValue(x, converted);
          break;
        }
      }
    }
    require(Untyped(x) || IsDateLike(x.DataType),
            "FROM argument of EXTRACT function must be a date, time, or timestamp expression");
    return SetNodeType(node, MakeType(dtInteger));
  }
  // These families share one rule for the argument and differ only in the result. Whatever is
  // neither a milliseconds nor a float code here must be CEILING or FLOOR, which give dtLargeInt.
  if (IsFromMSecs(code) || IsFloatMathCode(code) || code == ecCeiling || code == ecFloor) {
    require(Numeric(arg(0)), name + " function must contain a numeric expression");
    std::uint8_t result = IsFromMSecs(code)       ? dtInteger
                          : IsFloatMathCode(code) ? dtFloat
                                                  : dtLargeInt;
    return SetNodeType(node, MakeType(result));
  }

  switch (code) {
    case ecUpper:
    case ecLower:
      require(StringLike(arg(0)), name + " function must contain a string or memo expression");
      return SetNodeType(node, NodeType(arg(0)));
    // The result keeps the full type of the source, size included: a piece is never longer than
    // its source, and FROM and FOR may be unknown until the call is evaluated.
    case ecSubstring:
      require(StringLike(arg(0)),
              "Expression argument of SUBSTRING function must be a string or memo expression");
      require(Integer(arg(1)), "FROM argument of SUBSTRING function must be an integer expression");
      if (has(2))
        require(Integer(arg(2)),
                "FOR argument of SUBSTRING function must be an integer expression");
      return SetNodeType(node, NodeType(arg(0)));
    // The arguments arrive as search text, replacement, source text, so the result type comes from
    // the third one.
    case ecReplace:
      require(StringLike(arg(0)),
              "Search argument of REPLACE function must be a string or memo expression");
      require(StringLike(arg(1)),
              "WITH argument of REPLACE function must be a string or memo expression");
      require(StringLike(arg(2)),
              "IN argument of REPLACE function must be a string or memo expression");
      return SetNodeType(node, NodeType(arg(2)));
    case ecPos:
      require(StringLike(arg(0)),
              "Search argument of POS function must be a string or memo expression");
      require(StringLike(arg(1)),
              "IN argument of POS function must be a string or memo expression");
      return SetNodeType(node, MakeType(dtInteger));
    case ecOccurs:
      require(StringLike(arg(0)),
              "Search argument of OCCURS function must be a string or memo expression");
      require(StringLike(arg(1)),
              "IN argument of OCCURSs function must be a string or memo expression");
      return SetNodeType(node, MakeType(dtInteger));
    case ecTrimLeading:
    case ecTrimTrailing:
    case ecTrimBoth:
      // The source text changes place with the form: it is the first argument when it stands
      // alone, but the second when a trim character precedes it. The result type must follow it.
      if (node.Args.size() == 1) {  // LTRIM, RTRIM, ALLTRIM
        require(StringLike(arg(0)), name + " function must contain a string or memo expression");
        return SetNodeType(node, NodeType(arg(0)));
      }
      require(StringLike(arg(0)),
              "Trim character argument of TRIM function must be a string or memo expression");
      require(StringLike(arg(1)),
              "FROM argument of TRIM function must be a string or memo expression");
      return SetNodeType(node, NodeType(arg(1)));
    case ecLength:
      require(StringLike(arg(0)), "LENGTH function must contain a string or memo expression");
      return SetNodeType(node, MakeType(dtInteger));
    case ecLeft:
    case ecRight:
    case ecRepeat: {
      require(StringLike(arg(0)),
              "First argument of " + name + " function must contain a string or memo expression");
      require(Integer(arg(1)),
              "FOR argument of " + name + " function must be an integer expression");
      TSqlType t = NodeType(arg(0));
      // Only a non-NULL constant count lets the result size be worked out here; with any other
      // count, and for LEFT and RIGHT, the type of the first argument stands as it is.
      if (code == ecRepeat && t.DataType == dtString && arg(1).NodeClass == ncConstant &&
          !arg(1).IsNull) {
        // A negative count is taken as 0, which gives a size of 1.
        std::int64_t n = std::max<std::int64_t>(NodeValue(arg(1)).Int, 0);
        // A string's Size is one more than the text it can hold, so that one is removed before
        // multiplying and added back once. Size 11 repeated 3 times gives 3 * 10 + 1 = 31.
        std::int64_t size = n * std::max(t.Size - 1, 0) + 1;
        // Size is a 32-bit field, hence the cap: size 10001 repeated 1000000 times works out at
        // 10000000001 and is stored as INT32_MAX.
        t.Size = static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
      }
      return SetNodeType(node, t);
    }
    case ecConcat: {
      require(StringLike(arg(0)),
              "First argument of CONCAT function must contain a string or memo expression");
      require(StringLike(arg(1)),
              "Second argument of CONCAT function must contain a string or memo expression");
      const TSqlType a = NodeType(arg(0)), b = NodeType(arg(1));
      // One memo argument is enough to make the result a memo, which is given no size.
      if (a.DataType == dtBlob || b.DataType == dtBlob)
        return SetNodeType(node, MakeType(dtBlob, stMemo));
      // Both sizes include the extra one, so one of them is taken off: 11 and 6 give 16, room for
      // 10 + 5. A size of 0 counts as 1, which keeps the sum from falling below 1.
      return SetNodeType(node,
                         MakeType(dtString, 0, std::max(a.Size, 1) + std::max(b.Size, 1) - 1));
    }
    case ecCast:
      return CheckCast(node);
    // The condition is tested here and left out of the value arguments, so its BOOLEAN type is not
    // matched against them.
    case ecIf:
      require(Boolean(arg(0)), "First argument of IF function must be a boolean expression");
      return CheckValueArguments(node, 1);
    // The first argument may have any type, since only those from the second on are matched and
    // give the result type.
    case ecIfNull:
      return CheckValueArguments(node, 1);
    case ecCoalesce:
      return CheckValueArguments(node, 0);
    case ecAbs:
      require(Numeric(arg(0)), "ABS function must contain a numeric expression");
      return SetNodeType(node, NodeType(arg(0)));
    case ecRound:
    case ecTruncate: {
      const bool round = code == ecRound;
      require(Numeric(arg(0)),
              round ? "Source argument of ROUND function must be a numeric expression"
                    : "First argument of TRUNCATE function must be a numeric expression");
      if (has(1))
        require(Integer(arg(1)),
                round
                    ? "Decimal places argument of ROUND function must be an integer expression"
                    : "Decimal places argument of TRUNCATE function must be an integer expression");
      return SetNodeType(node, NodeType(arg(0)));
    }
    // One dtLargeInt operand is enough for a dtLargeInt result; every other pair of integer types
    // gives dtInteger.
    case ecMod:
      require(Integer(arg(0)), "First MOD function argument must contain an integer expression");
      require(Integer(arg(1)), "Second MOD function argument must contain an integer expression");
      return SetNodeType(
          node,
          MakeType(arg(0).DataType == dtLargeInt || arg(1).DataType == dtLargeInt ? dtLargeInt
                                                                                  : dtInteger));
    case ecAtan2:
    case ecPower:
      require(Numeric(arg(0)),
              "First argument of " + name + " function must be a numeric expression");
      require(Numeric(arg(1)),
              "Second argument of " + name + " function must contain a numeric expression");
      return SetNodeType(node, MakeType(dtFloat));
    case ecPi:
      return SetNodeType(node, MakeType(dtFloat));
    case ecRand:
      if (has(0))
        require(Integer(arg(0)), "Seed argument of RAND function must be an integer expression");
      return SetNodeType(node, MakeType(dtFloat));
    case ecSign:
      require(Numeric(arg(0)), "SIGN function must contain a numeric expression");
      return SetNodeType(node, MakeType(dtInteger));
    case ecTextSearch:
    case ecTextOccurs: {
      require(StringLike(arg(0)),
              "Search argument of " + name + " function must be a string or memo");
      // The argument has to be a column itself: an expression built from string columns is refused
      // even though its type would fit.
      const TExpToken& column = arg(1);
      require(column.NodeClass == ncColumn && IsStringLike(NodeType(column)),
              "Column argument of " + name + " function must be a string or memo column");
      return SetNodeType(node, MakeType(code == ecTextSearch ? dtBoolean : dtWord));
    }
    case ecLastAutoInc:
    case ecIdentCurrent: {
      // The name must be a constant because it is needed now, during the check, to tell the
      // resolver which table the call uses.
      const TExpToken& table = arg(0);
      require(IsStringConstant(table) && !table.IsNull,
              "Table name argument of " + name + " function must be a string constant");
      if (opt_.Resolver) opt_.Resolver->UseAutoIncTable(table.StringValue());
      return SetNodeType(node, MakeType(dtInteger));
    }
    case ecCustomFunction: {
      TCustomFunctionDefinition definition;
      TCustomFunctionCatalog* catalog = CustomFunctionCatalog();
      // Having no catalog at all is reported exactly like a name the catalog does not know.
      if (!catalog || !catalog->FindCustomFunction(name, definition))
        Fail("Unknown or unexpected function '" + name + "' found" + In());
      // Stops at the shorter of the two lists, so neither is read past its end.
      for (std::size_t i = 0; i < node.Args.size() && i < definition.Params.size(); ++i)
        if (!AssignmentCompatible(definition.Params[i], NodeType(arg(i)), opt_.AllowUntyped))
          Fail("Type mismatch between " + name + " function argument '" + arg(i).Text +
               "' and its parameter" + In());
      TSqlType result = definition.Result;
      // A string result declared without a length gets 256, so the call has a usable size.
      if (result.DataType == dtString && result.Size <= 0) result.Size = 256;
      return SetNodeType(node,
                         MakeType(result.DataType, result.SubType, result.Size, result.Scale));
    }
    default:
      Fail("Unknown or unexpected function '" + name + "' found" + In());
  }
}

// The second argument is a node that describes the target type, not a value. A NULL constant or an
// untyped operand has no source type to test and is accepted for any target.
void TTypeChecker::CheckCast(TExpToken& node) {
  TExpToken& x = *node.Args.at(0);
  const TExpToken& type = *node.Args.at(1);
  if (!IsNullConstant(x) && !Untyped(x) && !CastAccepts(type.DataType, NodeType(x)))
    Fail(std::string("Type mismatch between ") + NodeKindText(x) + " '" + x.Text +
         "' and AS argument" + In());
  SetNodeType(node, MakeType(type.DataType, type.SubType, static_cast<std::int32_t>(type.Size),
                             type.Scale));
}

// IF, IFNULL and COALESCE: the value arguments from `first` on.
void TTypeChecker::CheckValueArguments(TExpToken& node, std::size_t first) {
  const std::string& name = node.Text;
  std::vector<TExpToken*> values(node.Args.begin() + static_cast<std::ptrdiff_t>(first),
                                 node.Args.end());
  // The first value that is not a written NULL; it fixes the result type, so IF(c, NULL, 5) takes
  // the type of 5.
  const TExpToken* typed = nullptr;
  for (const TExpToken* v : values)
    if (!IsNullConstant(*v)) {
      typed = v;
      break;
    }
  // Fail must not return here, as typed is dereferenced further down.
  if (!typed)
    Fail("At least one of the " + name + " expression arguments" + In() +
         " must be a non-NULL value");
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    const TExpToken &a = *values[i], &b = *values[i + 1];
    // A written NULL has no type to compare, so it fits beside any value.
    if (IsNullConstant(a) || IsNullConstant(b)) continue;
    if (!AssignmentCompatible(NodeType(a), NodeType(b), opt_.AllowUntyped))
      Fail("Type mismatch between " + name + " expression arguments" + In());
  }
  // The first argument that is not a NULL constant gives the type.
  TSqlType result = NodeType(*typed);
  // When all values are free of memos, the string result is widened to the longest one: sizes 3
  // and 6 give 6, whichever comes first.
  if (result.DataType == dtString) {
    bool memo = false;
    for (const TExpToken* v : values) memo = memo || v->DataType == dtBlob;
    if (!memo)
      for (const TExpToken* v : values)
        if (v->DataType == dtString) result.Size = std::max<std::int32_t>(result.Size, v->Size);
  }
  SetNodeType(node, result);
}

// Types an aggregate call, whose single argument may be "*". COUNT takes any argument and looks at
// no type; the others test theirs and derive the result from it.
void TTypeChecker::CheckAggregate(TExpToken& node) {
  const std::string& name = node.Text;
  TExpToken*& slot = node.Args.at(0);
  const bool star = slot->NodeClass == ncColumn && slot->ColumnName == "*";
  if (node.Code == ecCount) {
    if (!star) Check(slot);
    return SetNodeType(node, MakeType(dtInteger));
  }
  if (!star) Check(slot);
  const TExpToken& x = *slot;
  // For "*" the type is dtUntyped but `untyped` stays false. It is thus held to the type tests
  // below instead of passing as an unbound parameter would.
  const std::uint8_t t = star ? std::uint8_t{dtUntyped} : x.DataType;
  const bool untyped = !star && Untyped(x);
  switch (node.Code) {
    case ecMin:
    case ecMax: {
      // Strings are accepted only as dtString, so a dtBlob memo cannot be compared by MIN or MAX.
      bool ok = untyped || IsNumericType(t) || IsDateLike(t) || t == dtString;
      if (!ok)
        Fail(name +
             " aggregate function must contain a string, numeric, date, time, or timestamp "
             "expression" +
             In());
      // With no type known yet, FLOAT is assumed, as the other aggregates below do too.
      if (untyped) return SetNodeType(node, MakeType(dtFloat));
      TSqlType r = NodeType(x);
      // The result is a plain value, so the auto-increment mark of the column it came from is
      // dropped.
      if (r.DataType == dtInteger && r.SubType == stAutoInc) r.SubType = stNone;
      return SetNodeType(node, r);
    }
    case ecAvg: {
      bool ok = untyped || IsNumericType(t) || IsDateLike(t);
      if (!ok)
        Fail(name +
             " aggregate function must contain a numeric, date, time, or timestamp expression" +
             In());
      // An average of whole numbers need not be whole, as with 1 and 2 giving 1.5, hence FLOAT.
      // Other types, dates included, keep their own type and scale.
      if (untyped || IsIntegerType(t)) return SetNodeType(node, MakeType(dtFloat));
      return SetNodeType(node, MakeType(t, 0, 0, x.Scale));
    }
    case ecStdDev:
      if (!(untyped || IsNumericType(t)))
        Fail(name + " aggregate function must contain a numeric expression" + In());
      return SetNodeType(node, MakeType(dtFloat));
    // Every aggregate code without a case of its own ends here, so a newly added one would be
    // typed like SUM until it gets one.
    default: {  // SUM, RUNSUM
      if (!(untyped || IsNumericType(t)))
        Fail(name + " aggregate function must contain a numeric expression" + In());
      if (untyped) return SetNodeType(node, MakeType(dtFloat));
      // A total can outgrow the type of its items, so small types widen to dtInteger and dtInteger
      // to dtLargeInt. The remaining numeric types keep their type and scale.
      if (t == dtSmallInt || t == dtWord) return SetNodeType(node, MakeType(dtInteger));
      if (t == dtInteger) return SetNodeType(node, MakeType(dtLargeInt));
      return SetNodeType(node, MakeType(t, 0, 0, x.Scale));
    }
  }
}

}  // namespace cairn
