// Function calls of the expression grammar: the argument syntax of every
// built-in function (keywords such as FROM, FOR, IN, TO, THEN, ELSE, AS
// inside the parentheses) and of application-registered functions.
// The argument lists that result are described in sql_functions.h.

#include <algorithm>

#include "db/expressions/expression_parser.h"
#include "db/expressions/sql_functions.h"

namespace cairn {

// Parses one argument without comparisons: in a call such as LENGTH(a = b) the argument ends
// before "=", and the separator or ")" check that follows raises the error.
TExpressionParser::TParsed TExpressionParser::ArgumentSum(std::uint32_t permissions) {
  return Sum(permissions);
}

// Adds epPredicates whatever the caller allowed, so LIKE, BETWEEN, IN and IS NULL are accepted in
// the condition arguments of IF and IFNULL even where the surrounding clause refuses them.
TExpressionParser::TParsed TExpressionParser::ArgumentCondition(std::uint32_t permissions) {
  return Condition(permissions | epPredicates);
}

// Accepts the keyword or a comma; anything else raises message + token.
void TExpressionParser::ExpectSeparator(const char* keyword, const std::string& message) {
  // A null keyword means that only the comma will do; it is tested first so that IsKeyword never
  // receives a null pointer.
  if (!(keyword && IsKeyword(keyword)) && !IsSymbol(',')) FailAtToken(message);
  NextToken();
}

// Requires ")" and steps past it, so a finished call leaves the parser on the first token after
// the call. Surplus arguments are caught here as well.
void TExpressionParser::ExpectFunctionEnd(const std::string& name) {
  if (!IsSymbol(')'))
    Fail("Right parentheses expected after " + name + " function, instead found '" + TokenText() +
         "' in " + Context);
  NextToken();
}

// Starts with the function name as the current token and "(" next. The name must be one that
// FindSqlFunction knows, because its entry is used at once to choose the argument syntax.
// Arguments are added in the order written, and the evaluator reads them by that position.
TExpressionParser::TParsed TExpressionParser::FunctionCall(std::uint8_t code,
                                                           const std::string& name,
                                                           std::uint32_t permissions) {
  const TFunctionInfo* info = FindSqlFunction(name);
  const std::string upper = SqlUpper(name);
  // Holds one nesting level until return, and gives it back too when a syntax error unwinds
  // through here.
  TNestingGuard guard(*this);

  if (info->Syntax == fsAggregate && !(permissions & epAggregates))
    Fail("Aggregate functions are not allowed in " + Context);

  TParsed call = Leaf(NewExpToken(ncFunction, code, upper));
  std::uint32_t depth = 0;
  // Hands ownership of the argument to the call node and remembers the deepest argument for the
  // depth check at the end.
  auto add = [&](TParsed arg) {
    depth = std::max(depth, arg.Depth);
    call.Node->AddArg(arg.Node.release());
  };
  auto after = [&](const char* what) {
    return std::string(what) + " keyword or comma separator expected after ";
  };

  // The first step lands on "(", the second on the first argument, or on ")" when the list is
  // empty.
  NextToken();  // (
  NextToken();
  switch (info->Syntax) {
    case fsAggregate:
      // Admits * for this argument, as COUNT(*) needs.
      add(ArgumentSum(permissions | epAllColumns));
      break;
    case fsOneArg:
    case fsTrimOneArg:
      add(ArgumentSum(permissions));
      break;
    case fsSubstring:
      add(ArgumentSum(permissions));
      ExpectSeparator("FROM", after("FROM") + "first SUBSTRING function argument, instead found '");
      add(ArgumentSum(permissions));
      // The length is optional. With two arguments the evaluator returns everything from the start
      // position on.
      if (IsKeyword("FOR") || IsSymbol(',')) {
        NextToken();
        add(ArgumentSum(permissions));
      }
      break;
    case fsReplace:
      // The order is search text, replacement, source, so the text being changed is the third
      // argument.
      add(ArgumentSum(permissions));
      ExpectSeparator("WITH", after("WITH") + "first REPLACE function argument, instead found '");
      add(ArgumentSum(permissions));
      ExpectSeparator("IN", after("IN") + "second REPLACE function argument, instead found '");
      add(ArgumentSum(permissions));
      break;
    case fsSearchIn: {
      std::string shown = code == ecPos ? std::string("POS or POSITION") : upper;
      add(ArgumentSum(permissions));
      ExpectSeparator("IN", after("IN") + "first " + shown + " function argument, instead found '");
      add(ArgumentSum(permissions));
      break;
    }
    case fsTrim:
      // The keyword doesn't become an argument: it replaces the node's code, which leaves the
      // character to trim as the first argument and the source as the second.
      if (IsKeyword("LEADING")) {
        call.Node->Code = ecTrimLeading;
      } else if (IsKeyword("TRAILING")) {
        call.Node->Code = ecTrimTrailing;
      } else if (IsKeyword("BOTH")) {
        call.Node->Code = ecTrimBoth;
      } else {
        FailAtToken(
            "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found '");
      }
      NextToken();
      add(ArgumentSum(permissions));
      ExpectSeparator("FROM", after("FROM") + "second TRIM function argument, instead found '");
      add(ArgumentSum(permissions));
      break;
    case fsForCount:
      add(ArgumentSum(permissions));
      ExpectSeparator("FOR",
                      after("FOR") + "first " + upper + " function argument, instead found '");
      add(ArgumentSum(permissions));
      break;
    case fsWith:
      add(ArgumentSum(permissions));
      ExpectSeparator("WITH", after("WITH") + "first CONCAT function argument, instead found '");
      add(ArgumentSum(permissions));
      break;
    case fsCast: {
      add(ArgumentSum(permissions));
      ExpectSeparator("AS", after("AS") + "first CAST function argument, instead found '");
      // The target type travels as a second argument: a NULL constant whose type fields and text
      // are filled by ParseDataType.
      TParsed type = Leaf(NewExpToken(ncConstant, ecNone, std::string()));
      ParseDataType(*type.Node);
      type.Node->IsNull = 1;
      add(std::move(type));
      break;
    }
    case fsExtract: {
      // The position in this table is added to ecExtractYear, so the order must match the order of
      // the codes. DAYOFWEEK, at index 4, becomes ecExtractYear + 4.
      static const char* const kParts[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                           "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};
      bool found = false;
      for (int i = 0; i < 10; ++i) {
        if (IsKeyword(kParts[i])) {
          call.Node->Code = static_cast<std::uint8_t>(ecExtractYear + i);
          found = true;
        }
      }
      if (!found)
        FailAtToken(
            "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND "
            "keyword expected "
            "after EXTRACT keyword, instead found '");
      NextToken();
      ExpectSeparator("FROM", after("FROM") + "second EXTRACT function argument, instead found '");
      add(ArgumentSum(permissions));
      break;
    }
    case fsIf:
      // All three arguments of IF may be conditions, while IFNULL below takes a condition just for
      // its first and plain sums for the other two.
      add(ArgumentCondition(permissions));
      ExpectSeparator("THEN", after("THEN") + "first IF function argument, instead found '");
      add(ArgumentCondition(permissions));
      ExpectSeparator("ELSE", after("ELSE") + "second IF function argument, instead found '");
      add(ArgumentCondition(permissions));
      break;
    case fsIfNull:
      add(ArgumentCondition(permissions));
      ExpectSeparator("THEN", after("THEN") + "first IFNULL function argument, instead found '");
      add(ArgumentSum(permissions));
      ExpectSeparator("ELSE", after("ELSE") + "second IFNULL function argument, instead found '");
      add(ArgumentSum(permissions));
      break;
    case fsCoalesce:
      // Catches the empty list before an argument is parsed, so that the message can name
      // COALESCE.
      if (IsSymbol(')'))
        Fail("You must provide at least one value as an argument of the COALESCE operator  in " +
             Context);
      add(ArgumentSum(permissions));
      while (IsSymbol(',')) {
        NextToken();
        add(ArgumentSum(permissions));
      }
      break;
    case fsOptionalTo:
      add(ArgumentSum(permissions));
      // The second argument is optional here, and a comma serves as well as TO.
      if (IsKeyword("TO") || IsSymbol(',')) {
        NextToken();
        add(ArgumentSum(permissions));
      }
      break;
    case fsComma2:
      add(ArgumentSum(permissions));
      ExpectSeparator(nullptr, "Comma separator expected after first " + upper +
                                   " function argument, instead found '");
      add(ArgumentSum(permissions));
      break;
    case fsTo2:
      add(ArgumentSum(permissions));
      ExpectSeparator("TO", after("TO") + "first POWER function argument, instead found '");
      add(ArgumentSum(permissions));
      break;
    case fsRand:
      if (!IsSymbol(')')) {
        // RAND(), RAND(10) and RAND(RANGE 10) are all accepted. A plain RANGE in this place is
        // taken as the keyword, never as a column name.
        if (IsKeyword("RANGE")) NextToken();
        add(ArgumentSum(permissions));
      }
      break;
    case fsNoArgs:
      break;
  }
  ExpectFunctionEnd(upper);
  // A call is one level deeper than its deepest argument: leaves of depth 1 give 2, and an empty
  // list gives 1.
  call.Depth = CheckedDepth(depth + 1);
  return call;
}

// The registration fixes the argument count: too few arguments fail on the missing comma, too many
// on the missing ")". The node keeps the name as written and takes its result type from the
// registration, while messages show the upper-cased name.
TExpressionParser::TParsed TExpressionParser::CustomFunctionCall(const TCustomFunctionInfo& info,
                                                                 const std::string& name,
                                                                 std::uint32_t permissions) {
  const std::string upper = SqlUpper(name);
  TNestingGuard guard(*this);
  TParsed call = Leaf(NewExpToken(ncFunction, ecCustomFunction, name));
  call.Node->DataType = info.ResultType;
  call.Node->SubType = info.ResultSubType;
  std::uint32_t depth = 0;
  NextToken();  // (
  NextToken();
  // With a count of 0 the loop is skipped and ")" must follow "(" directly.
  for (int i = 0; i < info.ArgumentCount; ++i) {
    if (i > 0) {
      if (!IsSymbol(','))
        Fail("Comma separator expected after " + upper + " function argument, instead found '" +
             TokenText() + "' in " + Context);
      NextToken();
    }
    TParsed arg = ArgumentSum(permissions);
    depth = std::max(depth, arg.Depth);
    call.Node->AddArg(arg.Node.release());
  }
  ExpectFunctionEnd(upper);
  call.Depth = CheckedDepth(depth + 1);
  return call;
}

}  // namespace cairn
