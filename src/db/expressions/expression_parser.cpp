// The expression grammar of TExpressionParser, from the loosest binding
// level (OR) down to primary terms. Function calls are in
// function_call_parser.cpp, data types in sql_data_type.cpp.
//
// Every level returns its tree in a TParsed, which owns it until it is
// linked under a parent, so a failure anywhere frees everything built so
// far. TParsed also carries the depth of the tree, which is kept below
// kMaxTreeDepth because the later passes over a tree are recursive.

#include "db/expressions/expression_parser.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

#include "db/base/guid.h"
#include "db/expressions/data_query.h"
#include "db/expressions/sql_functions.h"
#include "db/expressions/table_reference.h"

namespace cairn {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Day 1 is 0001-01-01; 1970-01-01 is day 719163.
constexpr std::int32_t kUnixEpochDay = 719163;
// 24 * 3600 * 1000. A time stamp is the day number times this, plus the milliseconds since
// midnight.
constexpr std::int64_t kMsPerDay = 86400000;

struct TLocalNow {
  std::int32_t Day;
  std::int32_t Milliseconds;
};

// Takes the date and the time of day from a single clock reading, so the two cannot fall on
// different sides of midnight. The result is in the local time zone of the process.
TLocalNow LocalNow() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Local date as days since the epoch (civil-from-days inverse).
  int y = local.tm_year + 1900;
  unsigned m = static_cast<unsigned>(local.tm_mon + 1);
  unsigned d = static_cast<unsigned>(local.tm_mday);
  // January and February count as the last months of the previous year, which puts the leap day at
  // the end of the counted year.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. The y - 399 makes the division round down for negative
  // years, so yoe stays within 0 to 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March. The unsigned sum with -3 wraps round to the right month
  // index: March gives 0 and February gives 11.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days =
      static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
  TLocalNow result;
  // For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, so days is 4 * 146097
  // + 135080 - 719468 = 0 and Day is 719163.
  result.Day = static_cast<std::int32_t>(days + kUnixEpochDay);
  result.Milliseconds =
      static_cast<std::int32_t>((local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 +
                                static_cast<int>(ms % 1000));
  return result;
}

// PI is left out on purpose of the lookup in Primary: followed by "(" it goes to the function
// tables, and only the bare word becomes a constant.
bool IsKeywordConstant(const std::string& upper) {
  return upper == "TRUE" || upper == "FALSE" || upper == "NULL" || upper == "CURRENT_DATE" ||
         upper == "CURRENT_TIME" || upper == "CURRENT_TIMESTAMP" || upper == "CURRENT_GUID";
}

}  // namespace

std::uint32_t TExpressionParser::CheckedDepth(std::uint32_t depth) const {
  // A depth of exactly kMaxTreeDepth still passes.
  if (depth > kMaxTreeDepth)
    Fail("Expression nesting exceeds " + std::to_string(kMaxTreeDepth) + " levels in " + Context);
  return depth;
}

// Joins two operands under a new node one level deeper than the deeper of them. The depth is
// checked first, while both operands are still owned by their TParsed, so a failure frees them.
// The releases come last, when the new node is there to take over.
TExpressionParser::TParsed TExpressionParser::Binary(std::uint8_t nodeClass, std::uint8_t code,
                                                     const std::string& text, TParsed left,
                                                     TParsed right) {
  std::uint32_t depth = CheckedDepth(std::max(left.Depth, right.Depth) + 1);
  TParsed result = Leaf(NewExpToken(nodeClass, code, text));
  result.Node->SetLeft(left.Node.release());
  result.Node->SetRight(right.Node.release());
  result.Depth = depth;
  return result;
}

// Null means that no condition stands here, as at the end of the text or before a closing
// parenthesis; a malformed one fails instead. The caller owns the returned tree. ParsePrimary and
// ParseSum have no such test and require a term.
TExpToken* TExpressionParser::ParseCondition(std::uint32_t permissions) {
  if (AtEnd() || IsSymbol(';') || IsSymbol(',') || IsSymbol(')')) return nullptr;
  return Condition(permissions).Node.release();
}

TExpToken* TExpressionParser::ParsePrimary(std::uint32_t permissions) {
  return Primary(permissions).Node.release();
}

TExpToken* TExpressionParser::ParseSum(std::uint32_t permissions) {
  return Sum(permissions).Node.release();
}

// The loop makes the operator left-associative: a OR b OR c becomes (a OR b) OR c. Each further
// operator adds a level on the left, so long chains also count towards the depth limit. Term, Sum
// and Product build their chains in the same way.
TExpressionParser::TParsed TExpressionParser::Condition(std::uint32_t permissions) {
  TParsed left = Term(permissions);
  while (IsKeyword("OR")) {
    NextToken();
    TParsed right = Term(permissions);
    left = Binary(ncBinary, ecOr, "OR", std::move(left), std::move(right));
  }
  return left;
}

TExpressionParser::TParsed TExpressionParser::Term(std::uint32_t permissions) {
  TParsed left = Factor(permissions);
  while (IsKeyword("AND")) {
    NextToken();
    // Operands come from the next tighter level, which is why a OR b AND c groups as a OR (b AND
    // c).
    TParsed right = Factor(permissions);
    left = Binary(ncBinary, ecAnd, "AND", std::move(left), std::move(right));
  }
  return left;
}

TExpressionParser::TParsed TExpressionParser::Factor(std::uint32_t permissions) {
  if (!IsKeyword("NOT")) return Comparison(permissions);
  NextToken();
  // The operand is a whole comparison, so NOT a = 1 means NOT (a = 1), while NOT a AND b means
  // (NOT a) AND b.
  TParsed operand = Comparison(permissions);
  std::uint32_t depth = CheckedDepth(operand.Depth + 1);
  TParsed result = Leaf(NewExpToken(ncUnary, ecNot, "NOT"));
  result.Node->SetLeft(operand.Node.release());
  result.Depth = depth;
  return result;
}

// Takes at most one comparison or predicate, with no loop: in a = b = c the second "=" is left for
// the caller.
TExpressionParser::TParsed TExpressionParser::Comparison(std::uint32_t permissions) {
  TParsed left = Sum(permissions);
  std::uint8_t code = ecNone;
  std::string text;
  if (IsSymbol('=')) {
    code = ecEqual;
    text = "=";
    NextToken();
  } else if (IsSymbol('<')) {
    // Operators of two characters arrive as two symbols, so the token after "<" or ">" decides.
    // When it is neither ">" nor "=", it already belongs to the right operand and must not be
    // skipped.
    NextToken();
    if (IsSymbol('>')) {
      code = ecNotEqual;
      text = "<>";
      NextToken();
    } else if (IsSymbol('=')) {
      code = ecLessEqual;
      text = "<=";
      NextToken();
    } else {
      code = ecLess;
      text = "<";
    }
  } else if (IsSymbol('>')) {
    NextToken();
    if (IsSymbol('=')) {
      code = ecGreaterEqual;
      text = ">=";
      NextToken();
    } else {
      code = ecGreater;
      text = ">";
    }
  }
  if (code != ecNone) {
    TParsed right = Sum(permissions);
    return Binary(ncBinary, code, text, std::move(left), std::move(right));
  }

  if (IsKeyword("NOT")) {
    NextToken();
    // IS is missing here because its NOT comes after it: a IS NOT NULL is accepted, a NOT IS NULL
    // is not.
    if (!IsKeyword("LIKE") && !IsKeyword("BETWEEN") && !IsKeyword("IN"))
      Fail("Unknown or unexpected symbol '" + TokenText() + "' in " + Context);
    return Predicate(std::move(left), true, permissions);
  }
  if (IsKeyword("LIKE") || IsKeyword("BETWEEN") || IsKeyword("IN") || IsKeyword("IS"))
    return Predicate(std::move(left), false, permissions);
  return left;
}

// Builds the node for LIKE, BETWEEN, IN and IS with the operator word as the current token. The
// tested value becomes the first argument and the operands follow in source order, so x IN (1, 2)
// has the arguments x, 1, 2. Negation is carried by the code, not by a NOT node on top.
TExpressionParser::TParsed TExpressionParser::Predicate(TParsed value, bool negated,
                                                        std::uint32_t permissions) {
  if (!(permissions & epPredicates))
    Fail("Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in " + Context);
  const std::string op = SqlUpper(TokenText());
  const std::string name = negated ? "NOT " + op : op;

  if (op == "IS") {
    NextToken();
    bool isNot = false;
    if (IsKeyword("NOT")) {
      isNot = true;
      NextToken();
    }
    if (!IsKeyword("NULL"))
      Fail("Unknown or unexpected symbol '" + TokenText() + "' found in " + Context);
    NextToken();
    // A fresh node is already NULL and untyped, so no value has to be set. The test becomes an
    // ordinary = or <> against it, which works under the engine's two-valued NULL logic.
    TParsed null = Leaf(NewExpToken(ncConstant, ecNone, "NULL"));
    return Binary(ncBinary, isNot ? ecNotEqual : ecEqual, isNot ? "<>" : "=", std::move(value),
                  std::move(null));
  }

  TParsed node = Leaf(NewExpToken(ncPredicate, ecNone, name));
  std::uint32_t depth = value.Depth;
  node.Node->AddArg(value.Node.release());
  // Tracks the deepest argument while handing each one to the node; the total is checked once at
  // the end.
  auto add = [&](TParsed arg) {
    depth = std::max(depth, arg.Depth);
    node.Node->AddArg(arg.Node.release());
  };

  if (op == "LIKE") {
    node.Node->Code = negated ? ecNotLike : ecLike;
    NextToken();
    add(Sum(permissions));
    // LIKE therefore has two arguments, or three when an escape is given.
    if (IsKeyword("ESCAPE")) {
      NextToken();
      add(Primary(permissions));
    }
  } else if (op == "BETWEEN") {
    node.Node->Code = negated ? ecNotBetween : ecBetween;
    NextToken();
    // The bounds are parsed as sums, which stop before AND; a full condition would swallow the AND
    // that separates them.
    add(Sum(permissions));
    if (!IsKeyword("AND"))
      Fail("Expected AND operator in " + name + " operator, instead found '" + TokenText() +
           "' in " + Context);
    NextToken();
    add(Sum(permissions));
  } else {  // IN
    NextToken();
    if (!IsSymbol('('))
      Fail("Expected left parentheses for " + name + " operator, instead found '" + TokenText() +
           "' in " + Context);
    NextToken();
    if (IsKeyword("SELECT")) {
      if (!(permissions & epSubSelects) || !SubSelects)
        Fail("Sub-select queries are not allowed in " + Context);
      node.Node->Code = negated ? ecNotInSelect : ecInSelect;
      // Remembers where the SELECT word starts, so that the source text can be cut out after the
      // sub-select has been parsed.
      std::size_t start = tokenStart_;
      TExpToken* sub = NewExpToken(ncSubSelect, ecNone, "SELECT");
      // Linked before the sub-select is parsed, so that a failure inside it frees this node with
      // the rest. The query itself is not owned by the node.
      node.Node->AddArg(sub);
      // The sub-select parses its own clauses with their own context texts
      // and expression marks; the enclosing clause gets its own back.
      std::string context = Context;
      std::size_t mark = markStart_;
      try {
        sub->SubQuery = SubSelects->ParseSubSelect(*this);
      } catch (...) {
        Context = context;
        markStart_ = mark;
        throw;
      }
      Context = context;
      markStart_ = mark;
      sub->Text = SourceText(start);
      if (!IsSymbol(')'))
        Fail("Expected right parentheses for " + name + " operator, instead found '" + TokenText() +
             "' in " + Context);
      NextToken();
      // The sub-select counts as a single leaf; the depth of its own expressions is not added to
      // this tree.
      depth = std::max<std::uint32_t>(depth, 1);
    } else {
      node.Node->Code = negated ? ecNotInList : ecInList;
      // An empty list is refused here, since Sum would otherwise report the parenthesis as an
      // unexpected symbol.
      if (IsSymbol(')'))
        Fail("You must provide at least one value as an operand of the " + name + " operator  in " +
             Context);
      add(Sum(permissions));
      while (IsSymbol(',')) {
        NextToken();
        add(Sum(permissions));
      }
      if (!IsSymbol(')'))
        Fail("Expected right parentheses after " + name + " operator, instead found '" +
             TokenText() + "' in " + Context);
      NextToken();
    }
  }
  node.Depth = CheckedDepth(depth + 1);
  return node;
}

TExpressionParser::TParsed TExpressionParser::Sum(std::uint32_t permissions) {
  TParsed left = Product(permissions);
  for (;;) {
    std::uint8_t code;
    std::string text;
    if (IsSymbol('+')) {
      code = ecAdd;
      text = "+";
    } else if (IsSymbol('-')) {
      code = ecSubtract;
      text = "-";
    } else if (IsSymbol('|')) {
      NextToken();
      if (!IsSymbol('|'))
        Fail(
            "Second concatenation symbol '|' expected after first concatentation symbol, instead "
            "found '" +
            TokenText() + "' in " + Context);
      code = ecAdd;
      // Concatenation shares the code of addition, so only the text tells "||" from "+" in the
      // tree.
      text = "||";
    } else {
      return left;
    }
    NextToken();
    TParsed right = Product(permissions);
    left = Binary(ncBinary, code, text, std::move(left), std::move(right));
  }
}

TExpressionParser::TParsed TExpressionParser::Product(std::uint32_t permissions) {
  TParsed left = Signed(permissions);
  for (;;) {
    std::uint8_t code;
    std::string text;
    if (IsSymbol('*')) {
      code = ecMultiply;
      text = "*";
    } else if (IsSymbol('/')) {
      code = ecDivide;
      text = "/";
    } else if (IsKeyword("MOD")) {
      code = ecMod;
      text = "MOD";
    } else {
      return left;
    }
    NextToken();
    // Parsing the right operand as a signed term allows a * -b.
    TParsed right = Signed(permissions);
    left = Binary(ncBinary, code, text, std::move(left), std::move(right));
  }
}

// Accepts one sign, which binds tighter than multiplication: -a * b is (-a) * b. A negative number
// is a negate node over a positive constant, so -5 is not folded here.
TExpressionParser::TParsed TExpressionParser::Signed(std::uint32_t permissions) {
  if (!IsSymbol('+') && !IsSymbol('-')) return Primary(permissions);
  bool minus = IsSymbol('-');
  NextToken();
  TParsed operand = Primary(permissions);
  std::uint32_t depth = CheckedDepth(operand.Depth + 1);
  TParsed result = Leaf(NewExpToken(ncUnary, minus ? ecNegate : ecUnaryPlus, minus ? "-" : "+"));
  result.Node->SetLeft(operand.Node.release());
  result.Depth = depth;
  return result;
}

// Chooses by token kind, then by the symbol. Names followed by "(" are calls, certain bare words
// are constants, and the remaining names are columns.
TExpressionParser::TParsed TExpressionParser::Primary(std::uint32_t permissions) {
  switch (kind_) {
    case tkName: {
      const std::string name = TokenText();
      const std::string upper = SqlUpper(name);
      if (NextIsSymbol('(')) {
        if (IsKeywordConstant(upper)) {
          NextToken();  // (
          NextToken();
          if (!IsSymbol(')'))
            Fail("Right parentheses expected after " + upper + " function, instead found '" +
                 TokenText() + "' in " + Context);
          TParsed constant = KeywordConstant(upper);
          constant.Node->Text = upper + "()";
          NextToken();
          return constant;
        }
        // Built-in functions are looked up first, so a custom function of the same name is reached
        // only through a quoted or bracketed name.
        if (const TFunctionInfo* function = FindSqlFunction(name))
          return FunctionCall(function->Code, name, permissions);
        TCustomFunctionInfo custom;
        if (FindCustomFunction && FindCustomFunction(name, custom))
          return CustomFunctionCall(custom, name, permissions);
        Fail("Unknown or unexpected function '" + name + "' found in " + Context);
      }
      if (IsKeywordConstant(upper) || upper == "PI") {
        TParsed constant = KeywordConstant(upper);
        NextToken();
        return constant;
      }
      return NameTerm(permissions);
    }
    case tkQuotedName:
    case tkBracketName: {
      // A quoted or bracketed name is never matched against the keyword constants or the built-in
      // functions: "TRUE" in quotes is a column.
      if (NextIsSymbol('(')) {
        const std::string name = TokenText();
        TCustomFunctionInfo custom;
        if (FindCustomFunction && FindCustomFunction(name, custom))
          return CustomFunctionCall(custom, name, permissions);
        Fail("Unknown or unexpected function '" + name + "' found in " + Context);
      }
      return NameTerm(permissions);
    }
    case tkString: {
      TParsed constant = Leaf(NewExpToken(ncConstant, ecNone, TokenText()));
      // An empty literal becomes a NULL constant of string type.
      constant.Node->SetStringValue(constant.Node->Text);
      NextToken();
      return constant;
    }
    case tkCharCode:
      return CharCodeConstant();
    case tkInteger:
    case tkReal:
      return NumberConstant();
    case tkSymbol:
      break;
  }

  if (IsSymbol('(')) {
    // Parentheses leave no node behind, so the tree depth does not show how deeply they are
    // nested; the guard is held across the recursive call.
    TNestingGuard guard(*this);
    NextToken();
    TParsed inner = Condition(permissions);
    if (!IsSymbol(')'))
      Fail("Right parentheses expected, instead found '" + TokenText() + "' in " + Context);
    NextToken();
    return inner;
  }
  if (IsSymbol('*')) {
    if (!(permissions & epAllColumns)) Fail("* (all columns) symbol is not allowed in " + Context);
    TParsed column = Leaf(NewExpToken(ncColumn, ecNone, "*"));
    column.Node->ColumnName = "*";
    NextToken();
    return column;
  }
  if (IsSymbol('?')) {
    if (!(permissions & epParameters) || !Parameters)
      Fail("Parameters are not allowed in " + Context);
    TParsed parameter = Leaf(NewExpToken(ncConstant, ecNone, "?"));
    // The list gets a plain pointer while the tree keeps ownership, so an entry is valid only as
    // long as this tree lives, and a copy of the tree has other nodes. Entries follow the order of
    // the "?" marks. The node stays NULL and untyped.
    Parameters->push_back(parameter.Node.get());
    NextToken();
    return parameter;
  }
  Fail("Unknown or unexpected symbol '" + TokenText() + "' found in " + Context);
}

// A quoted or bracketed name "*" would stand in the tree exactly like the
// all-columns symbol and pass on unresolved; no column can be named so
// (field names begin with a letter or "_"), so it is an unknown column.
void TExpressionParser::RefuseStarName(const std::string& name,
                                       const std::string& correlation) const {
  if (name != "*") return;
  Fail("Invalid column name '*' or table correlation name '" + correlation + "' specified in " +
       Context);
}

// Reads a column with at most one qualifier. The correlation name is stored as StripDataExtension
// returns it, while the node's text keeps the qualifier as written.
TExpressionParser::TParsed TExpressionParser::NameTerm(std::uint32_t permissions) {
  std::string first = TokenText();
  TParsed column = Leaf(NewExpToken(ncColumn, ecNone, first));
  if (!NextIsSymbol('.')) {
    RefuseStarName(first, {});
    column.Node->ColumnName = first;
    NextToken();
    return column;
  }
  NextToken();  // .
  NextToken();
  std::string correlation = StripDataExtension(first);
  // Only the bare symbol stands for all columns and needs epAllColumns.
  if (IsSymbol('*')) {
    if (!(permissions & epAllColumns)) Fail("* (all columns) symbol is not allowed in " + Context);
    column.Node->ColumnName = "*";
  } else if (IsName()) {
    RefuseStarName(TokenText(), correlation);
    column.Node->ColumnName = TokenText();
  } else {
    Fail(
        "Symbol or string expression expected after table correlation name separator '.', instead "
        "found '" +
        TokenText() + "' in " + Context);
  }
  column.Node->CorrelationName = correlation;
  column.Node->Text = first + "." + column.Node->ColumnName;
  NextToken();
  return column;
}

// Values are fixed at parse time, so evaluating the tree for many rows gives the same date, time
// or GUID. Any name not tested here ends up as PI, so callers must pass only the keyword constants
// or PI.
TExpressionParser::TParsed TExpressionParser::KeywordConstant(const std::string& upper) {
  TParsed constant = Leaf(NewExpToken(ncConstant, ecNone, upper));
  TExpToken& node = *constant.Node;
  if (upper == "TRUE" || upper == "FALSE") {
    node.SetBooleanValue(upper == "TRUE");
  } else if (upper == "NULL") {
    node.SetNull();
  } else if (upper == "CURRENT_DATE") {
    node.SetDateValue(LocalNow().Day);
  } else if (upper == "CURRENT_TIME") {
    node.SetTimeValue(LocalNow().Milliseconds);
  } else if (upper == "CURRENT_TIMESTAMP") {
    // One reading serves both parts; two calls could straddle midnight and be a day off.
    TLocalNow now = LocalNow();
    node.SetTimeStampValue(static_cast<double>(now.Day) * kMsPerDay + now.Milliseconds);
  } else if (upper == "CURRENT_GUID") {
    node.SetStringValue(NewGuidText(), stGuid);
    // Sets the value's Size to 39, independent of the text's length.
    node.SetSize(39);
  } else {  // PI
    node.SetFloatValue(kPi);
  }
  return constant;
}

TExpressionParser::TParsed TExpressionParser::CharCodeConstant() {
  const std::string text = TokenText();
  const std::string digits = text.substr(1);
  int code = -1;
  // At most three digits are taken, so leading zeros count: #065 is valid and #0065 is refused.
  // The end check rejects trailing characters.
  if (!digits.empty() && digits.size() <= 3) {
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (error != std::errc() || end != digits.data() + digits.size()) code = -1;
  }
  if (code < 0 || code > 255)
    Fail("Character constants (#) must be within the range of 0 to 255 in " + Context);
  TParsed constant = Leaf(NewExpToken(ncConstant, ecNone, text));
  // #65 gives "A". #0 gives a single zero byte, at which SetStringValue stops, so the constant is
  // NULL.
  constant.Node->SetStringValue(std::string(1, static_cast<char>(code)));
  NextToken();
  return constant;
}

TExpressionParser::TParsed TExpressionParser::NumberConstant() {
  const std::string text = TokenText();
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  TParsed constant = Leaf(NewExpToken(ncConstant, ecNone, text));
  bool valid = false;
  if (kind_ == tkInteger) {
    std::int64_t value = 0;
    auto [stop, error] = std::from_chars(begin, end, value);
    if (error == std::errc() && stop == end) {
      // The smallest type that fits wins: 2147483647 is an integer and 2147483648 a large integer.
      if (value >= INT32_MIN && value <= INT32_MAX) {
        constant.Node->SetIntegerValue(static_cast<std::int32_t>(value));
      } else {
        constant.Node->SetLargeIntValue(value);
      }
      valid = true;
    }
  }
  // Reached by real numbers and by integers beyond 64 bits: 9223372036854775808 becomes a float. A
  // number outside the range of a double makes from_chars report an error, and parsing fails.
  if (!valid) {
    double value = 0;
    auto [stop, error] = std::from_chars(begin, end, value);
    if (error == std::errc() && stop == end) {
      constant.Node->SetFloatValue(value);
      valid = true;
    }
  }
  if (!valid) Fail("Constant '" + text + "' is not a valid number in " + Context);
  NextToken();
  return constant;
}

std::string TExpressionParser::SourceText(std::size_t from) const {
  std::string out;
  // Stops at prevEnd_, which keeps the current token out of the text.
  for (std::size_t i = from; i < prevEnd_ && i < text_.size(); ++i)
    if (text_[i] != '\r' && text_[i] != '\n') out += text_[i];
  return out;
}

}  // namespace cairn
