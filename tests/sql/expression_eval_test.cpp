// Expressions end to end: parsed from text, type-checked against a small
// table, compiled and evaluated for one row.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/base/errors.h"
#include "db/expressions/custom_functions.h"
#include "db/expressions/evaluate.h"
#include "db/expressions/expression_info.h"
#include "db/expressions/expression_parser.h"
#include "db/expressions/filter_expression.h"
#include "db/expressions/node_value.h"
#include "db/expressions/type_check.h"
#include "db/sql/engine_custom_functions.h"
#include "db/types/date_time.h"
#include "db/types/value_convert.h"

namespace cairn {
namespace {

// Leaves out epAggregates, which is why COUNT(*) in a WHERE clause is refused while parsing.
// kSelectList allows aggregates and the all-columns symbol but no parameters.
constexpr std::uint32_t kWhere = epPredicates | epParameters;
constexpr std::uint32_t kSelectList = epAggregates | epAllColumns | epPredicates;

std::int32_t Day(int y, unsigned m, unsigned d) {
  return DayNumberOf(y, m, d).value();
}

// A row of the QSO table: columns with their types and values.
struct TColumn {
  std::string Name;
  TSqlValue Value;
};

// Serves both halves of a test: as resolver it gives column nodes their number and type during the
// type check, and through Get it supplies the values during evaluation. ColumnNo is the link
// between the two, so columns must not be reordered or removed in between.
class TRow : public TExpressionResolver {
 public:
  // The NULL columns still carry a full type, so the type check treats them like their filled
  // neighbours. String sizes count one place more than the longest text: 13 holds 12 characters.
  TRow() {
    Add("Callsign", TSqlValue::MakeString("DL1ABC"), 13);
    Add("NoCall", TSqlValue::MakeNull(MakeType(dtString, 0, 13)));
    Add("WWL", TSqlValue::MakeString("JO62QM"), 7);
    Add("QSODate", TSqlValue::MakeDate(Day(2010, 5, 30)));
    // 45'015'000 milliseconds since midnight are 12:30:15.
    Add("QSOTime", TSqlValue::MakeTime(45'015'000));
    // One hour past midnight on the same day as QSODate, so that the two columns differ only by
    // the time part.
    Add("Stamp", TSqlValue::MakeTimeStamp(MakeTimeStampValue(Day(2010, 5, 30), 3'600'000)));
    Add("Points", TSqlValue::MakeInteger(7));
    Add("NoPoints", TSqlValue::MakeNull(MakeType(dtInteger)));
    Add("Small", TSqlValue::MakeSmallInt(-3));
    Add("Band", TSqlValue::MakeWord(144));
    Add("Big", TSqlValue::MakeLargeInt(5'000'000'000LL));
    Add("Power", TSqlValue::MakeFloat(2.5));
    // The raw value counts ten-thousandths (123'500 / 10'000); the 2 is the number of decimals
    // shown.
    Add("Price", TSqlValue::MakeBcd(123'500, 2));  // 12.35
    Add("Active", TSqlValue::MakeBoolean(true));
    Add("Remarks", TSqlValue::MakeMemo("Worked on 2m"));
    Add("Picture", TSqlValue::MakeBlob("\x01\x02", 0));
    Add("Id", TSqlValue::MakeInteger(1));
    // Works on the last column added, so it must directly follow the Add of Id.
    columns_.back().Value.Type.SubType = stAutoInc;
  }

  // A size of 0 keeps the one that came with the value's type.
  void Add(const std::string& name, TSqlValue value, std::int32_t size = 0) {
    if (size) value.Type.Size = size;
    columns_.push_back({name, value});
  }

  // Column numbers start at 1, because 0 is what a new node holds before it is resolved. Only the
  // column name is looked up; the correlation name is ignored. Returning false leads to the
  // "Invalid column name" error.
  bool ResolveColumn(TExpToken& column) override {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (!SqlSameText(columns_[i].Name, column.ColumnName)) continue;
      column.ColumnNo = static_cast<std::uint16_t>(i + 1);
      SetNodeType(column, columns_[i].Value.Type);
      return true;
    }
    return false;
  }

  // Static, so that it can be passed as a plain function pointer; context must therefore point to
  // a TRow. The read is recorded before the value is fetched, so reads lists columns in evaluation
  // order. For an unresolved column, number 0 minus 1u wraps to a huge index and at() throws.
  static void Get(void* context, const std::uint8_t*, TExpToken& node) {
    auto* row = static_cast<TRow*>(context);
    row->reads.push_back(node.ColumnName);
    SetNodeValue(node, row->columns_.at(node.ColumnNo - 1u).Value);
  }

  std::vector<std::string> reads;  // the columns the getter was asked for

 private:
  std::vector<TColumn> columns_;
};

// Parameters points at nodes inside Tree and owns nothing, so its entries are valid only while
// Tree lives. Binding a value through it changes the tree itself.
struct TParsed {
  TExpTree Tree;
  std::vector<TExpToken*> Parameters;
};

// Load only supplies the text; NextToken must fetch the first token before ParseCondition can
// start. Custom functions are bound anew on each call, so a catalog set or cleared between two
// calls counts from the next parse on. Syntax errors leave as ECairnEngineError for the caller to
// handle.
TParsed Parse(const std::string& text, std::uint32_t permissions, const std::string& context) {
  TParsed parsed;
  TExpressionParser parser;
  parser.Parameters = &parsed.Parameters;
  parser.Context = context;
  BindCustomFunctions(parser);
  parser.Load(text);
  parser.NextToken();
  parsed.Tree.reset(parser.ParseCondition(permissions));
  // ParseCondition stops where the condition ends, so leftover text such as a stray operand would
  // otherwise go unnoticed.
  EXPECT_TRUE(parser.AtEnd()) << text;
  return parsed;
}

// The result of an expression on the row as text ("NULL" for NULL), or
// "error: " and the message.
std::string Value(const std::string& text, bool filterMode = true,
                  std::uint32_t permissions = kWhere, TSqlLocaleId locale = 0) {
  // Runs the whole chain on a fresh row: parse, type check, compile, evaluate. An error from
  // whichever step comes first ends up in the same catch, so a case can expect either a value or a
  // message without saying which step produced it.
  TRow row;
  try {
    TParsed p = Parse(text, permissions, "WHERE clause");
    TTypeCheckOptions options;
    options.AllowUntyped = true;
    options.FilterMode = filterMode;
    options.Resolver = &row;
    options.Context = "WHERE clause";
    TypeCheck(p.Tree, options);
    TCompileOptions compile;
    // Compile and Evaluate must get the same locale, because Compile already computes constant
    // parts such as UPPER('dl1abc'), and these have to agree with what is computed per row.
    compile.Locale = locale;
    TExpTree compiled = Compile(p.Tree.get(), compile);
    TExpTree value(Evaluate(compiled.get(), nullptr, &row, locale, &TRow::Get));
    TSqlValue v = NodeValue(*value);
    return v.Null ? "NULL" : ValueToText(v);
  } catch (const ECairnEngineError& e) {
    // ContextDetail leaves out the general prefix that Message() puts in front. Other exception
    // types are not caught and fail the test.
    return "error: " + e.ContextDetail();
  }
}

// The type the checker gives an expression: "type/subtype/size/scale".
std::string TypeOf(const std::string& text, std::uint32_t permissions = kSelectList) {
  // Stops after the type check, so aggregates can be examined here although a single row gives
  // them nothing to run over.
  TRow row;
  try {
    TParsed p = Parse(text, permissions, "source column expression");
    TTypeCheckOptions options;
    options.AllowUntyped = true;
    options.Resolver = &row;
    options.Context = "source column expression";
    TypeCheck(p.Tree, options);
    return std::to_string(p.Tree->DataType) + "/" + std::to_string(p.Tree->SubType) + "/" +
           std::to_string(p.Tree->Size) + "/" + std::to_string(p.Tree->Scale);
  } catch (const ECairnEngineError& e) {
    return "error: " + e.ContextDetail();
  }
}

struct TCase {
  const char* Text;
  const char* Result;
};

// Filter mode is on by default and turns a bare numeric term into a truth test. Lists that expect
// numbers must pass false, or "Points" would no longer give 7. The text is added to each check
// because a failure would otherwise not tell which case it was.
void ValueCases(const std::vector<TCase>& cases, bool filterMode = true) {
  for (const TCase& c : cases) EXPECT_EQ(Value(c.Text, filterMode), c.Result) << c.Text;
}

// There is no "unknown" result: a comparison with NULL gives True or False, and NOT simply flips
// it. NULL equals NULL and sorts below every value used here, so NoPoints > 0 is False, NULL <=
// NULL is True and NULL < NULL is False.
TEST(SqlExpressions, NullComparisonsAreTwoValued) {
  ValueCases({
      {"NoCall = NULL", "True"},
      {"NoCall IS NULL", "True"},
      {"Callsign IS NULL", "False"},
      {"Callsign IS NOT NULL", "True"},
      {"NoCall <> 'X'", "True"},
      {"NoCall = ''", "True"},  // the empty string constant is NULL
      {"Callsign = ''", "False"},
      {"NoPoints > 0", "False"},
      {"NOT (NoPoints > 0)", "True"},
      {"NoPoints <= NULL", "True"},
      {"NoPoints < NULL", "False"},
      {"NoCall < 'A'", "True"},  // a NULL text is the empty text
      {"NULL = NULL", "True"},
  });
}

// Locale 0 compares by character code: 'A' (65) comes before 'a' (97), and trailing blanks count,
// so 'AB' is less than 'AB '. In a concatenation NULL acts as the empty text, whereas in
// arithmetic it makes the whole result NULL.
TEST(SqlExpressions, StringsUnderLocaleZero) {
  ValueCases({
      {"'ABC' = 'abc'", "False"},
      {"'ABC' < 'abc'", "True"},
      {"'AB' < 'AB '", "True"},
      {"UPPER(Callsign) = UPPER('dl1abc')", "True"},
      {"Callsign = 'DL1ABC'", "True"},
      {"Callsign = 'DL*'", "False"},  // "*" is an ordinary character in SQL
      {"'A' + NULL", "A"},
      {"NULL + 'A'", "A"},
      {"Callsign || '/P'", "DL1ABC/P"},
      {"CONCAT(Callsign WITH WWL)", "DL1ABCJO62QM"},
      {"Callsign + Remarks", "DL1ABCWorked on 2m"},
  });
}

// The match is case-sensitive and covers the whole text, so 'DL1AB' does not match DL1ABC. A NULL
// operand fails LIKE even against '%', and NOT LIKE is the exact opposite. With ESCAPE '!' the
// pattern '50!%' stands for the literal text 50%, which is why '500' fails.
TEST(SqlExpressions, LikeMatching) {
  ValueCases({
      {"Callsign LIKE 'DL%'", "True"},
      {"LOWER(Callsign) LIKE 'DL%'", "False"},
      {"Callsign LIKE '%'", "True"},
      {"Callsign LIKE '_L%'", "True"},
      {"Callsign LIKE '%1A%'", "True"},
      {"Callsign LIKE 'DL1ABC'", "True"},
      {"Callsign LIKE 'DL1AB'", "False"},
      {"Callsign NOT LIKE 'DL%'", "False"},
      {"NoCall LIKE '%'", "False"},
      {"NoCall NOT LIKE '%'", "True"},
      {"NoCall LIKE 'DL%'", "False"},
      {"NoCall NOT LIKE 'DL%'", "True"},
      {"'50%' LIKE '50!%' ESCAPE '!'", "True"},
      {"'500' LIKE '50!%' ESCAPE '!'", "False"},
      {"Remarks LIKE '%2m'", "True"},
  });
}

// Division of integers keeps the fraction, and division by zero gives NULL instead of an error. A
// BCD result is rounded to its scale: 12.35 / 3 = 4.1166 becomes 4.12. Numbers added to a date
// count days, numbers added to a time count milliseconds.
TEST(SqlExpressions, ArithmeticAndDates) {
  // The huge operands sit at the edge of 64 bits. The most negative one has to be written as
  // -9223372036854775807 - 1, and subtracting it cannot be done by negating it first, since that
  // would overflow. Results out of the date range must come back as NULL. The 149 days are 31 + 28
  // + 31 + 30 up to May 1, plus 29.
  ValueCases(
      {
          {"7 / 2", "3.5"},
          {"Points / 0", "NULL"},
          {"MOD(Points, 0)", "NULL"},
          {"Points MOD 4", "3"},
          {"Points * 2 + Small", "11"},
          {"-Points", "-7"},
          {"Big + 1", "5000000001"},
          {"Power * 2", "5"},
          {"Price * 2", "24.70"},  // BCD keeps its scale
          {"Price / 3", "4.12"},
          {"NoPoints + 1", "NULL"},
          {"QSODate + 2", "2010-06-01"},
          {"QSODate - 30", "2010-04-30"},
          {"QSODate + 9223372036854775807", "NULL"},  // beyond 9999-12-31
          {"QSODate - (-9223372036854775807 - 1)", "NULL"},
          {"EXTRACT(YEAR FROM Stamp + 9223372036854775807)", "NULL"},
          {"CAST(Stamp - 9223372036854775807 AS DATE)", "NULL"},
          {"QSODate - CAST('2010-01-01' AS DATE)", "149"},
          {"QSOTime + 1000", "12:30:16"},
          {"Stamp - QSODate", "3600000"},
          {"QSODate = '2010-05-30'", "True"},
          {"QSODate = '2010-5-30'", "True"},
          {"QSODate < '2010-06-01'", "True"},
          {"QSODate BETWEEN '2010-05-01' AND '2010-05-31'", "True"},
          {"QSODate IN ('2010-05-29', '2010-05-30')", "True"},
          {"QSODate = Stamp", "False"},
          {"QSODate < Stamp", "True"},
          {"Active = 1", "True"},
          {"Points IN (1, 7)", "True"},
          {"Points NOT IN (1, 2)", "True"},
          {"Points BETWEEN 7 AND 7", "True"},
          {"Points NOT BETWEEN 1 AND 5", "True"},
          {"NoPoints BETWEEN NULL AND NULL", "True"},
      },
      false);
}

// An empty result text counts as NULL, hence SUBSTRING past the end gives NULL, while LENGTH(NULL)
// is 0. Weeks follow the ISO calendar: 2010-01-03 is a Sunday and still belongs to week 53 of
// 2009; day 1 is Monday. ROUND takes halves away from zero, so 2.5 becomes 3, and a rounded BCD
// keeps its two decimals, so 12.35 TO 1 shows as 12.40.
TEST(SqlExpressions, Functions) {
  ValueCases(
      {
          {"SUBSTRING('ABC' FROM 4)", "NULL"},
          {"SUBSTRING(Callsign FROM 3 FOR 2)", "1A"},
          {"LENGTH(NULL)", "0"},
          {"LENGTH(Callsign)", "6"},
          {"EXTRACT(WEEK FROM '2010-01-03')", "53"},
          {"EXTRACT(DAYOFWEEK FROM '2010-05-31')", "1"},
          {"EXTRACT(HOUR FROM QSOTime)", "12"},
          {"EXTRACT(YEAR FROM QSOTime)", "0"},
          {"EXTRACT(MINUTE FROM '12:30')", "30"},
          {"CAST('2010-05-30' AS DATE)", "2010-05-30"},
          {"CAST('abc' AS INTEGER)", "NULL"},
          {"CAST(Points AS CHAR(5))", "7"},
          {"CAST(Price AS VARCHAR(10))", "12.35"},
          {"CAST('12:30:00.500' AS TIME)", "12:30"},
          {"CAST(Stamp AS DATE)", "2010-05-30"},
          {"IF(Points > 5 THEN 'many' ELSE 'few')", "many"},
          {"IF(NoPoints > 5 THEN 'many' ELSE 'few')", "few"},
          {"IFNULL(NoCall THEN 'none' ELSE NoCall)", "none"},
          {"COALESCE(NoCall, NULL, WWL, Callsign)", "JO62QM"},
          {"COALESCE(NoPoints, Small)", "-3"},
          {"TRIM(BOTH 'x' FROM 'xxAxx')", "A"},
          {"ALLTRIM('  A  ')", "A"},
          {"REPLACE('1' WITH 'X' IN Callsign)", "DLXABC"},
          {"POSITION('ABC' IN Callsign)", "4"},
          {"OCCURS('A' IN 'BANANA')", "3"},
          {"LEFT(Callsign FOR 2) + RIGHT(Callsign FOR 1)", "DLC"},
          {"REPEAT('ab' FOR 2)", "abab"},
          {"ROUND(Power)", "3"},
          {"ROUND(Price TO 1)", "12.40"},
          {"TRUNCATE(2.99 TO 1)", "2.9"},
          {"ABS(Small)", "3"},
          {"SIGN(Small)", "-1"},
          {"CEILING(Power)", "3"},
          {"FLOOR(Power)", "2"},
          {"POWER(2 TO 3)", "8"},
          {"SQRT(-1)", "NULL"},
          {"ATAN2(1, 1) * 4 = PI", "True"},
          {"HOURSFROMMSECS(7200000)", "2"},
          {"TEXTSEARCH('on' IN Remarks)", "False"},  // the row's column has no table
      },
      false);
}

// The messages are compared in full, including the context at the end and the operand as written
// in the expression. A few cases that must pass stand beside their failing relatives: Picture
// cannot be compared with itself but can be tested for NULL, and CAST to TIME refuses a date
// column but accepts NULL. Text compared with a date is converted, so only unreadable text such as
// '30.05.2010' is an error.
TEST(SqlExpressions, TypeMessages) {
  ValueCases({
      {"'A' + 1", "error: Type mismatch between constant 'A' and constant '1' in WHERE clause"},
      {"Callsign = Points",
       "error: Type mismatch between column 'Callsign' and column 'Points' in WHERE clause"},
      {"Active < TRUE",
       "error: Type mismatch between column 'Active' and constant 'TRUE' in WHERE clause"},
      {"Picture = Picture",
       "error: Type mismatch between column 'Picture' and column 'Picture' in WHERE clause"},
      {"Picture IS NULL", "False"},
      {"NOT Callsign",
       "error: Type mismatch between 'NOT' operator and 'Callsign' in WHERE clause"},
      {"-Band", "error: Type mismatch between '-' operator and 'Band' in WHERE clause"},
      {"QSODate = '30.05.2010'",
       "error: Date, time, or timestamp expression expected, instead found '30.05.2010' in WHERE "
       "clause"},
      {"Nope = 1",
       "error: Invalid column name 'Nope' or table correlation name '' specified in WHERE clause"},
      // A bracketed or quoted name "*" is no column, not the all-columns symbol.
      {"[*]",
       "error: Invalid column name '*' or table correlation name '' specified in WHERE clause"},
      {"[*] IS NULL",
       "error: Invalid column name '*' or table correlation name '' specified in WHERE clause"},
      {"Q.[*] = 1",
       "error: Invalid column name '*' or table correlation name 'Q' specified in WHERE clause"},
      {"Points LIKE 'A%'",
       "error: Type mismatch between LIKE operator and expression 'Points' in WHERE clause"},
      {"Callsign NOT LIKE 'A%' ESCAPE 'ab'",
       "error: ESCAPE clause of NOT LIKE operator must be a character constant, instead found "
       "'ab' in WHERE clause"},
      {"Points IN (1, 'a')",
       "error: Type mismatch between IN operator and expression 'a' in WHERE clause"},
      {"Points NOT BETWEEN 1 AND QSODate",
       "error: Type mismatch between NOT BETWEEN operator and expression 'QSODate' in WHERE "
       "clause"},
      {"CAST(QSODate AS TIME)",
       "error: Type mismatch between column 'QSODate' and AS argument in WHERE clause"},
      {"CAST(NULL AS TIME) IS NULL", "True"},
      {"UPPER(Points)",
       "error: UPPER function must contain a string or memo expression in WHERE clause"},
      {"SUBSTRING(Callsign FROM 'a')",
       "error: FROM argument of SUBSTRING function must be an integer expression in WHERE clause"},
      {"OCCURS('a' IN 1)",
       "error: IN argument of OCCURSs function must be a string or memo expression in WHERE "
       "clause"},
      {"EXTRACT(DAY FROM 'soon')",
       "error: FROM argument of EXTRACT function must be a date, time, or timestamp expression in "
       "WHERE clause"},
      {"IF(Points THEN 1 ELSE 2)",
       "error: First argument of IF function must be a boolean expression in WHERE clause"},
      {"COALESCE(NULL, NULL)",
       "error: At least one of the COALESCE expression arguments in WHERE clause must be a "
       "non-NULL value"},
      {"COALESCE(Callsign, Points)",
       "error: Type mismatch between COALESCE expression arguments in WHERE clause"},
      {"MOD(Power, 2)",
       "error: First MOD function argument must contain an integer expression in WHERE clause"},
      {"SQRT('x')", "error: SQRT function must contain a numeric expression in WHERE clause"},
      {"TEXTSEARCH('a' IN 'b')",
       "error: Column argument of TEXTSEARCH function must be a string or memo column in WHERE "
       "clause"},
      {"LASTAUTOINC(Callsign)",
       "error: Table name argument of LASTAUTOINC function must be a string constant in WHERE "
       "clause"},
      {"LEFT(Callsign FOR 'x')",
       "error: FOR argument of LEFT function must be an integer expression in WHERE clause"},
  });
}

// Sums widen so that many rows fit: Small and Band give a 4-byte result, the 4-byte Points an
// 8-byte one. MIN, MAX and the average of dates keep the type of their operand, including the size
// 13 of Callsign. An argument of plain NULL gets the same type as AVG(Points).
TEST(SqlExpressions, AggregateResultTypes) {
  struct Case {
    const char* text;
    const char* type;
  } cases[] = {
      {"COUNT(*)", "6/0/4/0"},
      {"COUNT(Callsign)", "6/0/4/0"},
      {"MAX(QSODate)", "2/0/4/0"},
      {"MIN(Callsign)", "1/0/13/0"},
      {"MAX(Id)", "6/0/4/0"},  // the auto-increment subtype is dropped
      {"SUM(Small)", "6/0/4/0"},
      {"SUM(Band)", "6/0/4/0"},
      {"SUM(Points)", "18/0/8/0"},
      {"SUM(Price)", "8/0/34/2"},
      {"SUM(NULL)", "7/0/8/0"},
      {"AVG(Points)", "7/0/8/0"},
      {"AVG(QSODate)", "2/0/4/0"},
      {"AVG(Price)", "8/0/34/2"},
      {"STDDEV(Small)", "7/0/8/0"},
      {"MIN(NULL)", "7/0/8/0"},
      {"MIN(Remarks)",
       "error: MIN aggregate function must contain a string, numeric, date, time, or timestamp "
       "expression in source column expression"},
      {"AVG(Callsign)",
       "error: AVG aggregate function must contain a numeric, date, time, or timestamp expression "
       "in source column expression"},
      {"SUM(QSODate)",
       "error: SUM aggregate function must contain a numeric expression in source column "
       "expression"},
      {"SUM(*)",
       "error: SUM aggregate function must contain a numeric expression in source column "
       "expression"},
  };
  for (const Case& c : cases) EXPECT_EQ(TypeOf(c.text), c.type) << c.text;
}

// String sizes include one extra place that is counted only once in a joined text: Callsign + WWL
// is 13 + 7 - 1 = 19, and REPEAT(WWL FOR 3) is 3 * 6 + 1 = 19. CHAR(5) becomes 6 for the same
// reason. IF takes the larger size of its branches, and a NULL branch takes the type of the other
// one.
TEST(SqlExpressions, OperatorResultTypes) {
  struct Case {
    const char* text;
    const char* type;
  } cases[] = {
      {"Small + Band", "6/0/4/0"},
      {"Small + Big", "18/0/8/0"},
      {"Points + Power", "7/0/8/0"},
      {"Points + Price", "8/0/34/2"},
      {"Points / Small", "7/0/8/0"},
      {"Price / Points", "8/0/34/2"},
      {"Power / Price", "7/0/8/0"},
      {"Big MOD 2", "18/0/8/0"},
      {"Callsign + WWL", "1/0/19/0"},
      {"Callsign + Remarks", "3/22/0/0"},
      {"QSODate - QSODate", "6/0/4/0"},
      {"QSOTime - 5", "10/0/4/0"},
      {"Stamp - QSOTime", "7/0/8/0"},
      {"5 + QSODate", "2/0/4/0"},
      {"REPEAT(WWL FOR 3)", "1/0/19/0"},
      {"IF(Active THEN WWL ELSE Callsign)", "1/0/13/0"},
      {"IF(Active THEN NULL ELSE Points)", "6/0/4/0"},
      {"CAST(Points AS DECIMAL(10, 2))", "8/0/34/2"},
      {"CAST(Points AS CHAR(5))", "1/31/6/0"},
      {"CEILING(Power)", "18/0/8/0"},
      {"ROUND(Price)", "8/0/34/2"},
  };
  for (const Case& c : cases) EXPECT_EQ(TypeOf(c.text), c.type) << c.text;
}

// The parser itself throws here; no type check is needed, because kWhere lacks the permission for
// aggregates.
TEST(SqlExpressions, AggregateInWhereClauseIsRefused) {
  TExpressionParser parser;
  parser.Context = "WHERE clause";
  parser.Load("COUNT(*) > 1");
  parser.NextToken();
  try {
    TExpTree tree(parser.ParseCondition(kWhere));
    // Reached only if nothing was thrown.
    FAIL() << "accepted";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_SQLPARSE);
    EXPECT_EQ(e.ContextDetail(), "Aggregate functions are not allowed in WHERE clause");
  }
}

// A NULL integer counts as false, so NoPoints OR NOT Active is False on both sides.
TEST(SqlExpressions, FilterModeComparesBareTermsWithTrue) {
  ValueCases({
      {"Active", "True"},
      {"NOT Active", "False"},
      {"Points AND Active", "True"},  // an integer term is TRUE when not zero
      {"NoPoints OR NOT Active", "False"},
  });
  // Outside filter mode the same bare term keeps its numeric value.
  EXPECT_EQ(Value("Points", false), "7");
}

// The left operand is false in both expressions, so the results alone could not show the order.
// The recorded reads do: Points is missing, which means Callsign was evaluated first and had
// already settled the outcome, as False for AND and as True for OR.
TEST(SqlExpressions, AndOrEvaluateTheRightOperandFirst) {
  TRow row;
  TParsed p = Parse("Points = 1 AND Callsign = 'X'", kWhere, "WHERE clause");
  TTypeCheckOptions options;
  options.Resolver = &row;
  TypeCheck(p.Tree, options);
  TEvaluationEnv env;
  env.Context = &row;
  env.Getter = &TRow::Get;
  EXPECT_FALSE(EvaluateCondition(*p.Tree, env));
  EXPECT_EQ(row.reads, std::vector<std::string>{"Callsign"});

  // The reads add up over evaluations, so the list must be emptied before the second expression.
  row.reads.clear();
  TParsed q = Parse("Points = 1 OR Callsign = 'DL1ABC'", kWhere, "WHERE clause");
  TypeCheck(q.Tree, options);
  EXPECT_TRUE(EvaluateCondition(*q.Tree, env));
  EXPECT_EQ(row.reads, std::vector<std::string>{"Callsign"});
}

// The resolver is present, so the type check succeeds; only the evaluation, which gets neither row
// nor getter, can fail.
TEST(SqlExpressions, ColumnWithoutGetterIsAnInternalError) {
  TRow row;
  TParsed p = Parse("Callsign = 'X'", kWhere, "WHERE clause");
  TTypeCheckOptions options;
  options.Resolver = &row;
  TypeCheck(p.Tree, options);
  try {
    TExpTree value(Evaluate(p.Tree.get(), nullptr, nullptr, 0, nullptr));
    FAIL() << "evaluated";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_SQLPARSE);
    EXPECT_EQ(e.ContextDetail(), "Internal error: Column 'Callsign' specified illegally");
  }
}

TEST(SqlExpressions, StringParametersConvertWhenCheckedAgain) {
  TRow row;
  TParsed p = Parse("QSODate = ?", kWhere, "WHERE clause");
  TTypeCheckOptions options;
  // The parameter has no value and no type at the first check, which would not pass without this.
  options.AllowUntyped = true;
  options.Resolver = &row;
  options.Context = "WHERE clause";
  TypeCheck(p.Tree, options);  // unbound: untyped passes
  // Stops the test here if the parameter was not collected, as the next line indexes the list.
  ASSERT_EQ(p.Parameters.size(), 1u);
  p.Parameters[0]->SetStringValue("2010-05-30");
  // The bound text is still a string at this point. Checking the same tree again sees it next to
  // QSODate and turns it into a date, so this must come after binding and before evaluation.
  TypeCheck(p.Tree, options);
  EXPECT_EQ(p.Parameters[0]->DataType, dtDate);
  TEvaluationEnv env;
  env.Context = &row;
  env.Getter = &TRow::Get;
  EXPECT_TRUE(EvaluateCondition(*p.Tree, env));
}

// The shape Compile gives a tree, written back as text.
std::string Shape(const TExpToken* n) {
  // Walks the tree recursively; a missing operand, as with a unary operator, gives empty text.
  // Constants are quoted whatever their type, so '7' in the expected strings may well be a number.
  // Flags are added only when set, which keeps the plain cases short.
  if (!n) return "";
  switch (n->NodeClass) {
    case ncConstant:
      return n->IsNull ? "NULL" : "'" + ValueToText(NodeValue(*n)) + "'";
    case ncColumn:
      return n->ColumnName;
    case ncStringCompare:
      // Only equality and its opposite are written for this node class. A prefix of 0 means that
      // the whole texts are compared.
      return "[" + Shape(n->Left) + (n->Code == ecEqual ? " = " : " <> ") + Shape(n->Right) +
             " prefix " + std::to_string(n->PrefixLength) + (n->CaseInsensitive ? " nocase" : "") +
             "]";
    case ncBinary:
    case ncUnary:
      return "(" + Shape(n->Left) + " " + n->Text + " " + Shape(n->Right) + ")" +
             (n->CaseInsensitive ? " nocase" : "");
    default: {
      std::string s = n->Text + "(";
      for (std::size_t i = 0; i < n->Args.size(); ++i) s += (i ? ", " : "") + Shape(n->Args[i]);
      return s + ")" + (n->CaseInsensitive ? " nocase" : "");
    }
  }
}

std::string Compiled(const std::string& text, bool noPartialCompare = true,
                     bool caseInsensitive = false) {
  // The row only resolves the columns here; the result shows the compiled tree, not a value.
  TRow row;
  TParsed p = Parse(text, kWhere, "WHERE clause");
  TTypeCheckOptions options;
  options.AllowUntyped = true;
  options.Resolver = &row;
  TypeCheck(p.Tree, options);
  TCompileOptions compile;
  compile.NoPartialCompare = noPartialCompare;
  compile.CaseInsensitive = caseInsensitive;
  TExpTree tree = Compile(p.Tree.get(), compile);
  return Shape(tree.get());
}

TEST(SqlCompile, FoldsConstantsAndPreparesStringComparisons) {
  // 1 + 2 * 3 is computed once at compile time, and the operator node is replaced by the constant
  // 7.
  EXPECT_EQ(Compiled("Points = 1 + 2 * 3"), "(Points = '7')");
  EXPECT_EQ(Compiled("Power > 1 + 1"), "(Power > '2')");
  EXPECT_EQ(Compiled("Points > 2.0"), "(Points > '2')");    // exact: takes the column's type
  EXPECT_EQ(Compiled("Points > 2.5"), "(Points > '2.5')");  // inexact: stays FLOAT
  // With partial comparison allowed, a trailing "*" is cut off and the rest becomes a prefix:
  // 'DL*' turns into 'DL' with length 2. With NoPartialCompare set, as in the next line, the star
  // stays an ordinary character.
  EXPECT_EQ(Compiled("Callsign = 'DL*'", false), "[Callsign = 'DL' prefix 2]");
  EXPECT_EQ(Compiled("Callsign = 'DL*'", true), "[Callsign = 'DL*' prefix 0]");
  EXPECT_EQ(Compiled("Callsign = 'DL*'", true, true), "[Callsign = 'DL*' prefix 0 nocase]");
  // Without the star nothing would be left to compare, and a prefix of 0 already stands for a
  // whole comparison, so the plain operator remains.
  EXPECT_EQ(Compiled("Callsign = '*'", false), "(Callsign = '*')");
  EXPECT_EQ(Compiled("Callsign = 'dl1abc'", true, true), "[Callsign = 'dl1abc' prefix 0 nocase]");
  // A LIKE pattern whose only wildcards are at the end becomes a prefix comparison even when
  // partial comparison is off, since "%" is a wildcard in either mode. Repeated "%" collapse, NOT
  // LIKE becomes "<>", and a pattern without wildcards becomes a whole comparison.
  EXPECT_EQ(Compiled("Callsign LIKE 'DL%'"), "[Callsign = 'DL' prefix 2]");
  EXPECT_EQ(Compiled("Callsign NOT LIKE 'DL%%'"), "[Callsign <> 'DL' prefix 2]");
  EXPECT_EQ(Compiled("Callsign LIKE 'DL1ABC'"), "[Callsign = 'DL1ABC' prefix 0]");
  // These patterns stay with the general matcher: "_" or a leading "%" cannot be expressed as a
  // prefix, and '%' alone has no prefix at all.
  EXPECT_EQ(Compiled("Callsign LIKE 'D_%'"), "LIKE(Callsign, 'D_%')");
  EXPECT_EQ(Compiled("Callsign LIKE '%1%'"), "LIKE(Callsign, '%1%')");
  EXPECT_EQ(Compiled("Callsign LIKE '%'"), "LIKE(Callsign, '%')");
  // UPPER on both sides marks the comparison as ignoring case, and the constant side is folded to
  // 'DL1ABC'. The last line has UPPER on one side only and stays unmarked.
  EXPECT_EQ(Compiled("UPPER(Callsign) = UPPER('dl1abc')"), "(UPPER(Callsign) = 'DL1ABC') nocase");
  EXPECT_EQ(Compiled("UPPER(Callsign) IN (UPPER('a'), UPPER(WWL))"),
            "IN(UPPER(Callsign), 'A', UPPER(WWL)) nocase");
  EXPECT_EQ(Compiled("UPPER(Callsign) = 'A'"), "(UPPER(Callsign) = 'A')");
}

// Checks that the rewritten comparisons still treat values properly: a NULL text has no prefix, so
// it fails "=" and passes "<>", and a prefix of seven characters cannot match the six of DL1ABC.
TEST(SqlCompile, PrefixComparisonsGiveTheSameResults) {
  TRow row;
  struct Case {
    const char* text;
    bool result;
  } cases[] = {
      {"Callsign = 'DL*'", true},          {"Callsign = 'DK*'", false},
      {"Callsign <> 'DL*'", false},        {"NoCall = 'DL*'", false},
      {"NoCall <> 'DL*'", true},           {"Callsign LIKE 'DL1%'", true},
      {"Callsign LIKE 'DL1ABCD%'", false}, {"NoCall NOT LIKE 'D%'", true},
      {"Callsign = 'dl1abc'", true},
  };
  for (const Case& c : cases) {
    TParsed p = Parse(c.text, kWhere, "WHERE clause");
    TTypeCheckOptions options;
    options.AllowUntyped = true;
    options.Resolver = &row;
    TypeCheck(p.Tree, options);
    TCompileOptions compile;
    compile.NoPartialCompare = false;
    // Ignoring case is switched on only for the case written with a lower-case dl1, the last in
    // the list; without it that comparison would be False.
    compile.CaseInsensitive = std::string(c.text).find("dl1") != std::string::npos;
    TExpTree tree = Compile(p.Tree.get(), compile);
    TEvaluationEnv env;
    env.Context = &row;
    env.Getter = &TRow::Get;
    EXPECT_EQ(EvaluateCondition(*tree, env), c.result) << c.text;
  }
}

// Works on parsed trees that were never type-checked. SameTree ignores the case of column names,
// functions and keywords, but constants must agree.
TEST(SqlTrees, ConstantAggregateAndSameTree) {
  TParsed a = Parse("Points + 1 > 2 AND UPPER(Callsign) = 'X'", kWhere, "x");
  TParsed b = Parse("points + 1 > 2 and upper(callsign) = 'X'", kWhere, "x");
  TParsed c = Parse("Points + 1 > 2 AND UPPER(Callsign) = 'Y'", kWhere, "x");
  EXPECT_TRUE(SameTree(a.Tree.get(), b.Tree.get()));
  EXPECT_FALSE(SameTree(a.Tree.get(), c.Tree.get()));
  EXPECT_FALSE(IsConstant(a.Tree.get()));
  // The temporary from Parse lives until the end of the full expression, so the raw pointer stays
  // valid for the call.
  EXPECT_TRUE(IsConstant(Parse("1 + 2 * LENGTH('abc')", kWhere, "x").Tree.get()));
  EXPECT_FALSE(HasAggregate(a.Tree.get()));
  // Needs kSelectList, because kWhere would refuse SUM during parsing.
  EXPECT_TRUE(HasAggregate(Parse("1 + SUM(Points)", kSelectList, "x").Tree.get()));
  TExpTree copy(CopyTree(a.Tree.get()));
  EXPECT_TRUE(SameTree(copy.get(), a.Tree.get()));
}

TEST(SqlFilters, PreparedFromText) {
  TRow row;
  TFilterOptions options;
  options.TableName = "vhfqsos";
  options.DatabaseName = "C:\\Morvast";
  // One call parses, checks and compiles the filter. The default options allow partial comparison,
  // so 'DL*' matches DL1ABC, and the bare column Active serves as a condition.
  TExpTree tree = PrepareFilterExpression("Callsign = 'DL*' and Active", row, options);
  TEvaluationEnv env;
  env.Context = &row;
  env.Getter = &TRow::Get;
  EXPECT_TRUE(EvaluateCondition(*tree, env));

  struct Case {
    const char* text;
    const char* message;
  } failures[] = {
      {"", "filter expression is empty"},
      {"  ", "filter expression is empty"},
      {"Points + 1", "filter expression must be a boolean expression"},
      {"Nope = 1",
       "Invalid column name 'Nope' or table correlation name '' specified in filter expression"},
      {"[*]",
       "Invalid column name '*' or table correlation name '' specified in filter expression"},
      {"Points = ?", "Parameters are not allowed in filter expression"},
      {"COUNT(*) > 1", "Aggregate functions are not allowed in filter expression"},
  };
  for (const Case& f : failures) {
    try {
      PrepareFilterExpression(f.text, row, options);
      // Records the failure but goes on, so one wrongly accepted filter does not hide the
      // remaining cases.
      ADD_FAILURE() << "accepted: " << f.text;
    } catch (const ECairnEngineError& e) {
      // Whatever went wrong inside, a filter reports this code rather than CAIRN_SQLPARSE. The
      // detail is still the bare cause, while Message() wraps it together with the table name from
      // the options.
      EXPECT_EQ(e.Code(), CAIRN_INVALIDFILTER) << f.text;
      EXPECT_EQ(e.ContextDetail(), f.message) << f.text;
      EXPECT_EQ(e.Message(), std::string("Cairn Engine Error # 10051 Filter error for the table "
                                         "'vhfqsos' - '") +
                                 f.message + "'");
    }
  }
}

// A catalog with one function, DOUBLED(INTEGER) -> INTEGER.
class TDoubled : public TCustomFunctionCatalog {
 public:
  // Fills out only when the name matches. The definition supplies the types for the type check,
  // which therefore refuses a string argument before anything is computed.
  bool FindCustomFunction(const std::string& name, TCustomFunctionDefinition& out) const override {
    if (!SqlSameText(name, "DOUBLED")) return false;
    out.Name = "DOUBLED";
    out.Result = MakeType(dtInteger);
    out.Params = {MakeType(dtInteger)};
    return true;
  }
  bool ComputeCustomFunction(const std::string&, std::span<const TSqlValue> args,
                             TSqlValue& result) override {
    // The size is tested first so that args[0] is never read from an empty list. Returning false
    // makes the result NULL, which is how a NULL argument is passed on.
    if (args.size() != 1 || args[0].Null) return false;
    result = TSqlValue::MakeInteger(static_cast<std::int32_t>(args[0].Int * 2));
    return true;
  }
};

TEST(SqlCustomFunctions, LookedUpCheckedAndComputed) {
  TDoubled catalog;
  // The catalog is registered globally by address, so it must be cleared again before the local
  // object goes away; later tests would otherwise use a dead pointer. The message quotes the
  // function name as typed, here in lower case.
  SetCustomFunctionCatalog(&catalog);
  EXPECT_EQ(Value("DOUBLED(Points)", false), "14");
  EXPECT_EQ(Value("DOUBLED(NoPoints)", false), "NULL");
  EXPECT_EQ(Value("doubled(Callsign)", false),
            "error: Type mismatch between doubled function argument 'Callsign' and its parameter "
            "in WHERE clause");
  SetCustomFunctionCatalog(nullptr);
  EXPECT_EQ(Value("DOUBLED(Points)", false),
            "error: Unknown or unexpected function 'DOUBLED' found in WHERE clause");
}

// Takes the longer way to a custom function: SQL text to the registered catalog, from there to the
// engine, and from the engine to the two hooks.
TEST(SqlCustomFunctions, ComputedThroughTheEngineHook) {
  TDataEngine engine;
  TCustomFunctionHooks hooks;
  hooks.Definitions = [](void*) {
    TCustomFunctionDef twice;
    twice.Name = "Twice";
    twice.ResultType = dtInteger;
    twice.Params = {TCustomFunctionParam{dtInteger, 0}};
    return std::vector<TCustomFunctionDef>{twice};
  };
  hooks.Compute = [](void*, const std::string& name, void* arguments, void* result) {
    // The hook interface passes arguments and result as untyped pointers, so these casts must name
    // exactly the types the catalog adapter hands over.
    const auto& args = *static_cast<const std::span<const TSqlValue>*>(arguments);
    // This comparison is case-sensitive, yet the calls below write twice and TWICE. It holds
    // because the hook receives the name as defined, not as typed.
    if (name != "Twice" || args.size() != 1 || args[0].Null) return false;
    *static_cast<TSqlValue*>(result) =
        TSqlValue::MakeInteger(static_cast<std::int32_t>(args[0].Int * 2));
    return true;
  };
  engine.SetCustomFunctionHooks(hooks);
  engine.Start();
  TEngineCustomFunctionCatalog catalog(engine);
  SetCustomFunctionCatalog(&catalog);
  EXPECT_EQ(Value("twice(Points) + 1", false), "15");
  EXPECT_EQ(Value("TWICE(NoPoints)", false), "NULL");
  EXPECT_EQ(TypeOf("TWICE(Points)"), "6/0/4/0");
  // The catalog refers to the engine, so it is unregistered before the engine stops and both
  // objects are destroyed.
  SetCustomFunctionCatalog(nullptr);
  engine.Stop();
}

// Skipped where the system lacks this collation. Under it 'a' sorts before 'B' as in a dictionary,
// while locale 0 puts 'B' (66) before 'a' (97).
TEST(SqlExpressions, OtherLocalesCompareByCollation) {
  if (!CollationSupported(1031)) GTEST_SKIP() << "no German collation";
  EXPECT_EQ(Value("'a' < 'B'", true, kWhere, 1031), "True");
  EXPECT_EQ(Value("'a' < 'B'", true, kWhere, 0), "False");
  // The literals are split after \xDF because a hex escape takes in all hex digits that follow,
  // and both e and E are hex digits. UPPER is expected to leave that byte as it is.
  EXPECT_EQ(Value("UPPER('stra\xDF"
                  "e') = 'STRA\xDF"
                  "E'",
                  true, kWhere, 1031),
            "True");
}

}  // namespace
}  // namespace cairn
