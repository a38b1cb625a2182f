// The lexer and the expression grammar on their own: tokens, constants,
// precedence, predicates, function argument lists, table references.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "db/expressions/expression_parser.h"
#include "db/expressions/sql_functions.h"
#include "db/expressions/table_reference.h"

namespace cairn {
namespace {

// Default for the helper below, so that tests of pure grammar don't trip over a permission check.
// PermissionsAreChecked passes narrower sets.
constexpr std::uint32_t kAll = epAggregates | epAllColumns | epPredicates | epParameters;

// Parses a whole text as one condition.
class Expression {
 public:
  // The order matters: Parameters must be set before parsing meets a "?", and NextToken must fetch
  // the first token before ParseCondition looks at it. The AtEnd check makes a text fail when only
  // its beginning was understood.
  explicit Expression(const std::string& text, std::uint32_t permissions = kAll) {
    parser_.Parameters = &parameters_;
    parser_.Load(text);
    parser_.NextToken();
    tree_.reset(parser_.ParseCondition(permissions));
    EXPECT_TRUE(parser_.AtEnd()) << "left over: " << parser_.TokenText();
  }
  const TExpToken* operator->() const { return tree_.get(); }
  const TExpToken* get() const { return tree_.get(); }
  // Points at the "?" nodes inside tree_ without owning them, so the pointers are good only as
  // long as this object lives.
  std::vector<TExpToken*> parameters_;

 private:
  TExpressionParser parser_;
  TExpTree tree_;
};

// Pairs a token's kind with its text, so that the same text read as a plain, quoted or bracketed
// name compares as different.
struct TToken {
  TTokenKind Kind;
  std::string Text;
  bool operator==(const TToken& o) const { return Kind == o.Kind && Text == o.Text; }
};

// Lets gtest print a mismatching token list readably, with the kind as its number.
std::ostream& operator<<(std::ostream& os, const TToken& t) {
  return os << int(t.Kind) << ":" << t.Text;
}

// Load alone makes no token current, so the loop starts with NextToken. It stops as soon as AtEnd
// holds, which keeps the end marker out of the list.
std::vector<TToken> Tokens(const std::string& text) {
  TExpressionParser parser;
  parser.Load(text);
  std::vector<TToken> tokens;
  for (parser.NextToken(); !parser.AtEnd(); parser.NextToken())
    tokens.push_back({parser.TokenKind(), parser.TokenText()});
  return tokens;
}

TEST(LexerTest, CutsTextIntoTokens) {
  using V = std::vector<TToken>;
  // A minus sign is a token of its own, even directly before a digit. Were it taken into the
  // number, "x-1" would become a name followed by a constant with no operator between them.
  EXPECT_EQ(Tokens("x-1"), (V{{tkName, "x"}, {tkSymbol, "-"}, {tkInteger, "1"}}));
  EXPECT_EQ(Tokens("1-2"), (V{{tkInteger, "1"}, {tkSymbol, "-"}, {tkInteger, "2"}}));
  // Inside an exponent the sign does belong to the number, so "1e-3" stays one token.
  EXPECT_EQ(Tokens("1e-3 1E+5 .5 2.5"),
            (V{{tkReal, "1e-3"}, {tkReal, "1E+5"}, {tkReal, ".5"}, {tkReal, "2.5"}}));
  EXPECT_EQ(Tokens("'It''s'"), (V{{tkString, "It's"}}));
  EXPECT_EQ(Tokens("\"a\"\"b\" [Date] Date"),
            (V{{tkQuotedName, "a\"b"}, {tkBracketName, "Date"}, {tkName, "Date"}}));
  // "#" opens a character code even when no digits follow. The characters $, @, ! and _ may stand
  // inside a name.
  EXPECT_EQ(Tokens("#65 # a$b@c!_1"),
            (V{{tkCharCode, "#65"}, {tkCharCode, "#"}, {tkName, "a$b@c!_1"}}));
  // Operators of two characters leave the lexer as separate symbols; the grammar joins them, as
  // OperatorsJoinedFromTwoSymbols shows.
  EXPECT_EQ(
      Tokens("<>|| \\"),
      (V{{tkSymbol, "<"}, {tkSymbol, ">"}, {tkSymbol, "|"}, {tkSymbol, "|"}, {tkSymbol, "\\"}}));
  // Both comment forms act as blanks, and a "--" that ends the text yields no token.
  EXPECT_EQ(Tokens("a -- to the end\r\nb /* x\n y */ c --"),
            (V{{tkName, "a"}, {tkName, "b"}, {tkName, "c"}}));
  // Bytes above 127 are judged one by one: E4 and F6 are name characters, FF is a symbol.
  EXPECT_EQ(Tokens("\xE4\xF6x \xFF"), (V{{tkName, "\xE4\xF6x"}, {tkSymbol, "\xFF"}}));
  // Control characters separate tokens as blanks do. The literal is in two pieces because a "b"
  // directly after \x1F would be read as another hex digit of the escape.
  EXPECT_EQ(Tokens("a\x01\x1F"
                   "b"),
            (V{{tkName, "a"}, {tkName, "b"}}));
}

// Quotes or brackets turn a reserved word into an ordinary name, which is how a column called
// SELECT can be reached. IsKeyword therefore has to look at the token's kind as well as its text.
TEST(LexerTest, KeywordsArePlainNamesOnly) {
  TExpressionParser parser;
  parser.Load("select \"SELECT\" [select]");
  parser.NextToken();
  EXPECT_TRUE(parser.IsKeyword("SELECT"));
  parser.NextToken();
  EXPECT_FALSE(parser.IsKeyword("SELECT"));
  EXPECT_TRUE(parser.IsName());
  parser.NextToken();
  EXPECT_FALSE(parser.IsKeyword("SELECT"));
  EXPECT_TRUE(parser.IsName());
  parser.NextToken();
  // At the end of the text the current token answers to the symbol '\0', so code that tests for
  // symbols needs no separate end check.
  EXPECT_TRUE(parser.IsSymbol('\0'));
}

TEST(LexerTest, ExpressionTextDropsLineBreaks) {
  TExpressionParser parser;
  parser.Load("a +\r\n b , c");
  parser.NextToken();
  // Must be called while the first token of the expression is current. The text then runs up to
  // the token that stopped the parser, here the comma, without the blank before it. Dropping only
  // the line break from "a +\r\n b" leaves "a + b".
  parser.MarkExpressionStart();
  TExpTree tree(parser.ParseCondition(epNone));
  EXPECT_EQ(parser.ExpressionText(), "a + b");
}

// Binding from loosest to tightest is OR, AND, NOT, comparison, sum, product, sign. The text
// groups as a OR (b AND (NOT (c = ((1 + (2 * 3)) - (-4))))), so NOT covers the whole comparison
// and not just c. Operators of one level group from the left, and a unary node keeps its operand
// in Left.
TEST(ExpressionGrammarTest, PrecedenceFromOrDownToProducts) {
  Expression e("a OR b AND NOT c = 1 + 2 * 3 - -4");
  ASSERT_EQ(e->Code, ecOr);
  EXPECT_EQ(e->Left->ColumnName, "a");
  const TExpToken* conj = e->Right;
  ASSERT_EQ(conj->Code, ecAnd);
  const TExpToken* negation = conj->Right;
  ASSERT_EQ(negation->NodeClass, ncUnary);
  ASSERT_EQ(negation->Code, ecNot);
  const TExpToken* eq = negation->Left;
  ASSERT_EQ(eq->Code, ecEqual);
  const TExpToken* minus = eq->Right;  // (1 + 2 * 3) - (-4)
  ASSERT_EQ(minus->Code, ecSubtract);
  EXPECT_EQ(minus->Left->Code, ecAdd);
  EXPECT_EQ(minus->Left->Right->Code, ecMultiply);
  EXPECT_EQ(minus->Right->NodeClass, ncUnary);
  EXPECT_EQ(minus->Right->Code, ecNegate);
  EXPECT_EQ(minus->Right->Left->Int32Value(), 4);
  EXPECT_EQ(minus->Parent, eq);
}

TEST(ExpressionGrammarTest, OperatorsJoinedFromTwoSymbols) {
  // Each temporary Expression, and the tree it owns, lives to the end of its statement, so the
  // Code must be read right here.
  EXPECT_EQ(Expression("a <> b")->Code, ecNotEqual);
  EXPECT_EQ(Expression("a <= b")->Code, ecLessEqual);
  EXPECT_EQ(Expression("a >= b")->Code, ecGreaterEqual);
  EXPECT_EQ(Expression("a < b")->Code, ecLess);
  EXPECT_EQ(Expression("a > b")->Code, ecGreater);
  // "||" shares both code and level with "+", so this groups as (a || 'x') + b with ecAdd twice.
  // Only Text tells the two spellings apart.
  Expression concat("a || 'x' + b");
  EXPECT_EQ(concat->Code, ecAdd);
  EXPECT_EQ(concat->Left->Code, ecAdd);
  EXPECT_EQ(concat->Left->Text, "||");
  // MOD as an operator ranks with "/", giving (a MOD 2) / 3 with the division on top.
  EXPECT_EQ(Expression("a MOD 2 / 3")->Left->Code, ecMod);
}

// IS NULL gets no code of its own: it becomes ecEqual against an untyped NULL constant, and IS NOT
// NULL becomes ecNotEqual. Code that handles comparisons has to recognise that constant on the
// right to tell these forms from an ordinary comparison.
TEST(ExpressionGrammarTest, IsNullIsRewrittenIntoAComparisonWithNull) {
  Expression isNull("Callsign IS NULL");
  ASSERT_EQ(isNull->NodeClass, ncBinary);
  EXPECT_EQ(isNull->Code, ecEqual);
  EXPECT_EQ(isNull->Right->NodeClass, ncConstant);
  EXPECT_EQ(isNull->Right->IsNull, 1);
  EXPECT_EQ(isNull->Right->DataType, dtUntyped);
  Expression notNull("Callsign IS NOT NULL");
  EXPECT_EQ(notNull->Code, ecNotEqual);
}

// Args[0] is the tested value, followed by the pattern and escape, the two bounds, or the list
// items. Left and Right stay with unary and binary operators.
TEST(ExpressionGrammarTest, PredicatesHoldTheirOperandsAsArguments) {
  Expression like("a NOT LIKE 'x!%' ESCAPE '!'");
  EXPECT_EQ(like->NodeClass, ncPredicate);
  EXPECT_EQ(like->Code, ecNotLike);
  ASSERT_EQ(like->Args.size(), 3u);
  EXPECT_EQ(like->Args[2]->StringValue(), "!");
  EXPECT_EQ(like->Args[1]->Parent, like.get());
  // The first AND belongs to BETWEEN and separates its bounds; only the second one joins two
  // conditions.
  Expression between("a BETWEEN 1 AND 2 AND b");
  EXPECT_EQ(between->Code, ecAnd);
  EXPECT_EQ(between->Left->Code, ecBetween);
  EXPECT_EQ(between->Left->Args.size(), 3u);
  Expression in("a NOT IN (1, 'x', ?)");
  EXPECT_EQ(in->Code, ecNotInList);
  ASSERT_EQ(in->Args.size(), 4u);
  // The tested value and three list items make four arguments. The parameter list holds the very
  // node that sits in the tree, not a copy, so a value set through the list reaches the
  // expression.
  EXPECT_EQ(in->Args[3], in.parameters_.at(0));
}

// Each text needs one permission that its row withholds. IS NULL counts as an extended predicate
// here even though it ends up as a plain comparison.
TEST(ExpressionGrammarTest, PermissionsAreChecked) {
  struct TCase {
    const char* Text;
    std::uint32_t Permissions;
    const char* Message;
  };
  const TCase cases[] = {
      {"a LIKE 'x'", epNone,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter"},
      {"a IS NULL", epNone,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter"},
      {"SUM(a)", epPredicates, "Aggregate functions are not allowed in filter"},
      {"a = ?", epPredicates, "Parameters are not allowed in filter"},
      {"a IN (SELECT b FROM t)", epPredicates, "Sub-select queries are not allowed in filter"},
      {"*", epPredicates, "* (all columns) symbol is not allowed in filter"},
  };
  for (const TCase& c : cases) {
    TExpressionParser parser;
    // The error code, table, database and context have to be in place before parsing, because the
    // exception carries them. Context also supplies the last word of each message.
    parser.ErrorCode = CAIRN_INVALIDFILTER;
    parser.FilterTable = "vhfqsos";
    parser.FilterDatabase = "/data";
    parser.Context = "filter";
    parser.Load(c.Text);
    parser.NextToken();
    try {
      TExpTree tree(parser.ParseCondition(c.Permissions));
      // Without this a text that is wrongly accepted would pass unnoticed, since the checks sit in
      // the catch block.
      ADD_FAILURE() << c.Text << " parsed";
    } catch (const ECairnEngineError& e) {
      EXPECT_EQ(e.Code(), CAIRN_INVALIDFILTER);
      EXPECT_EQ(e.ContextDetail(), c.Message);
      EXPECT_EQ(e.ContextTable(), "vhfqsos");
      EXPECT_EQ(e.ContextDatabase(), "/data");
    }
  }
}

TEST(ExpressionGrammarTest, ConstantsAndTheirTypes) {
  // The sum groups from the left, so the last constant is the root's Right and each step to Left
  // reaches the one before it. A whole number takes the smallest type that holds it: 2147483647 is
  // still dtInteger, 2147483648 needs dtLargeInt, and twenty nines exceed 64 bits and fall back to
  // dtFloat, about 1e20.
  Expression big("2147483647 + 2147483648 + 99999999999999999999 + 1.5 + 1e-3");
  const TExpToken* n = big.get();
  EXPECT_EQ(n->Right->DataType, dtFloat);
  EXPECT_DOUBLE_EQ(n->Right->DoubleValue(), 0.001);
  n = n->Left;
  EXPECT_EQ(n->Right->DataType, dtFloat);
  n = n->Left;
  EXPECT_EQ(n->Right->DataType, dtFloat);
  EXPECT_DOUBLE_EQ(n->Right->DoubleValue(), 1e20);
  n = n->Left;
  EXPECT_EQ(n->Right->DataType, dtLargeInt);
  EXPECT_EQ(n->Right->Int64Value(), 2147483648LL);
  EXPECT_EQ(n->Left->DataType, dtInteger);
  EXPECT_EQ(n->Left->Int32Value(), 2147483647);

  Expression chars("#65");
  EXPECT_EQ(chars->DataType, dtString);
  EXPECT_EQ(chars->StringValue(), "A");
  // An empty string literal is a NULL constant, as SetStringValue also has it.
  EXPECT_EQ(Expression("''")->IsNull, 1);
  EXPECT_EQ(Expression("'It''s'")->StringValue(), "It's");
  Expression truth("TRUE");
  EXPECT_EQ(truth->DataType, dtBoolean);
  EXPECT_EQ(truth->Int16Value(), 1);
  EXPECT_EQ(Expression("false")->Int16Value(), 0);
  EXPECT_EQ(Expression("NULL")->IsNull, 1);
  EXPECT_EQ(Expression("NULL()")->IsNull, 1);
  // Without parentheses PI is turned into its value during parsing; with them it stays a function
  // node to be evaluated later.
  Expression pi("PI");
  EXPECT_EQ(pi->NodeClass, ncConstant);
  EXPECT_DOUBLE_EQ(pi->DoubleValue(), M_PI);
  Expression piCall("PI()");
  EXPECT_EQ(piCall->NodeClass, ncFunction);
  EXPECT_EQ(piCall->Code, ecPi);
  // The clock differs on each run, so these constants are checked by type and, for the date, by a
  // lower bound.
  Expression today("CURRENT_DATE");
  EXPECT_EQ(today->DataType, dtDate);
  EXPECT_GT(today->Int32Value(), 738000);  // after 2021
  Expression now("CURRENT_TIMESTAMP()");
  EXPECT_EQ(now->DataType, dtTimeStamp);
  EXPECT_EQ(Expression("CURRENT_TIME")->DataType, dtTime);
  Expression guid("CURRENT_GUID");
  EXPECT_EQ(guid->SubType, stGuid);
  // 32 hex digits, four hyphens and two braces make 38 characters; Size is one more, as for other
  // strings.
  EXPECT_EQ(guid->Size, 39u);
  std::string text = guid->StringValue();
  ASSERT_EQ(text.size(), 38u);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
}

TEST(ExpressionGrammarTest, NamesBecomeColumnReferences) {
  Expression quoted("\"Date\" = [Date]");
  EXPECT_EQ(quoted->Left->NodeClass, ncColumn);
  EXPECT_EQ(quoted->Left->ColumnName, "Date");
  EXPECT_EQ(quoted->Right->ColumnName, "Date");
  // A dot inside the quotes does not separate table and column. The ".dat" ending is dropped, so
  // the correlation name matches the bare table name.
  Expression corr("\"vhfqsos.dat\".Call = t1.\"Call\"");
  EXPECT_EQ(corr->Left->CorrelationName, "vhfqsos");
  EXPECT_EQ(corr->Left->ColumnName, "Call");
  EXPECT_EQ(corr->Right->CorrelationName, "t1");
  Expression star("COUNT(t.*)");
  EXPECT_EQ(star->Args[0]->ColumnName, "*");
  EXPECT_EQ(star->Args[0]->CorrelationName, "t");
}

// Keywords such as FROM, FOR, IN, WITH, THEN, ELSE and TO separate arguments just as commas do and
// leave no trace in Args. Words that choose a variant go into the code instead: TRIM(LEADING ' '
// FROM a) is ecTrimLeading with two arguments, LTRIM(a) the same code with one, and
// EXTRACT(DAYOFWEEK FROM a) keeps only a.
TEST(ExpressionGrammarTest, FunctionArgumentLists) {
  struct TCase {
    const char* Text;
    std::uint8_t Code;
    std::size_t Args;
  };
  const TCase cases[] = {
      {"COUNT(*)", ecCount, 1},
      {"count (Callsign)", ecCount, 1},
      {"SUBSTRING(a FROM 2 FOR 3)", ecSubstring, 3},
      {"SUBSTRING(a, 2)", ecSubstring, 2},
      {"REPLACE('a' WITH 'b' IN c)", ecReplace, 3},
      {"POSITION('a', c)", ecPos, 2},
      {"OCCURS('a' IN c)", ecOccurs, 2},
      {"TRIM(LEADING ' ' FROM a)", ecTrimLeading, 2},
      {"TRIM(TRAILING ' ', a)", ecTrimTrailing, 2},
      {"TRIM(BOTH 'x' FROM a)", ecTrimBoth, 2},
      {"LTRIM(a)", ecTrimLeading, 1},
      {"RTRIM(a)", ecTrimTrailing, 1},
      {"ALLTRIM(a)", ecTrimBoth, 1},
      {"LENGTH(a)", ecLength, 1},
      {"LEFT(a FOR 2)", ecLeft, 2},
      {"REPEAT(a, 2)", ecRepeat, 2},
      {"CONCAT(a WITH b)", ecConcat, 2},
      {"EXTRACT(DAYOFWEEK FROM a)", ecExtractDayOfWeek, 1},
      {"EXTRACT(MSECOND, a)", ecExtractMSecond, 1},
      {"DAYSFROMMSECS(a)", ecDaysFromMSecs, 1},
      {"IF(a > 1 THEN 'x' ELSE b LIKE 'y%')", ecIf, 3},
      {"IFNULL(a IS NULL THEN 1 ELSE 2)", ecIfNull, 3},
      {"COALESCE(a, b, 'c')", ecCoalesce, 3},
      {"ROUND(a TO 2)", ecRound, 2},
      {"ROUND(a)", ecRound, 1},
      {"TRUNC(a, 1)", ecTruncate, 2},
      {"MOD(a, 2)", ecMod, 2},
      {"ATAN2(a, b)", ecAtan2, 2},
      {"CEIL(a)", ecCeiling, 1},
      {"POWER(a TO 2)", ecPower, 2},
      {"RAND()", ecRand, 0},
      {"RAND(RANGE 10)", ecRand, 1},
      {"TEXTSEARCH('x' IN a)", ecTextSearch, 2},
      {"LASTAUTOINC('vhfmstr')", ecLastAutoInc, 1},
      {"IDENT_CURRENT('vhfmstr')", ecIdentCurrent, 1},
      {"UCASE(a)", ecUpper, 1},
      {"LCASE(a)", ecLower, 1},
  };
  for (const TCase& c : cases) {
    Expression e(c.Text);
    // Stops before the checks below would dereference a missing tree. The appended text names the
    // failing row.
    ASSERT_NE(e.get(), nullptr) << c.Text;
    EXPECT_EQ(e->NodeClass, ncFunction) << c.Text;
    EXPECT_EQ(e->Code, c.Code) << c.Text;
    EXPECT_EQ(e->Args.size(), c.Args) << c.Text;
  }
  // A built-in function's Text comes out in capitals whatever the spelling, whereas a custom
  // function keeps the text as written.
  EXPECT_EQ(Expression("count (Callsign)")->Text, "COUNT");
}

// The target type travels as a second argument: a NULL constant that matters only for its type
// fields. String sizes are the declared length plus one, so VARCHAR(20) gives 21, while BYTES(16)
// stays 16. DECIMAL(10, 2) takes its scale from the second number, but its size is 34 with or
// without a precision, and FLOAT(10) is 8 bytes all the same.
TEST(ExpressionGrammarTest, CastCarriesTheTargetType) {
  struct TCase {
    const char* Text;
    std::uint8_t Type;
    std::uint8_t SubType;
    std::uint32_t Size;
    std::uint8_t Scale;
  };
  const TCase cases[] = {
      {"CAST(a AS VARCHAR(20))", dtString, stNone, 21, 0},
      {"CAST(a AS CHAR(5))", dtString, stFixedChar, 6, 0},
      {"CAST(a AS WIDECHAR(256))", dtString, stWideChar, 257, 0},
      {"CAST(a AS GUID)", dtString, stGuid, 39, 0},
      {"CAST(a AS DATE)", dtDate, stNone, 4, 0},
      {"CAST(a, TIMESTAMP)", dtTimeStamp, stNone, 8, 0},
      {"CAST(a AS DECIMAL(10, 2))", dtBCD, stNone, 34, 2},
      {"CAST(a AS NUMERIC)", dtBCD, stNone, 34, 0},
      {"CAST(a AS FLOAT(10))", dtFloat, stNone, 8, 0},
      {"CAST(a AS MONEY)", dtFloat, stMoney, 8, 0},
      {"CAST(a AS BYTES(16))", dtBytes, stNone, 16, 0},
      {"CAST(a AS MEMO)", dtBlob, stMemo, 0, 0},
      {"CAST(a AS INTEGER IDENTITY)", dtInteger, stAutoInc, 4, 0},
      {"CAST(a AS BIT)", dtBoolean, stNone, 2, 0},
      {"CAST(a AS LARGEINT)", dtLargeInt, stNone, 8, 0},
  };
  for (const TCase& c : cases) {
    Expression e(c.Text);
    ASSERT_EQ(e->Args.size(), 2u) << c.Text;
    const TExpToken* type = e->Args[1];
    EXPECT_EQ(type->NodeClass, ncConstant) << c.Text;
    EXPECT_EQ(type->IsNull, 1) << c.Text;
    EXPECT_EQ(type->DataType, c.Type) << c.Text;
    EXPECT_EQ(type->SubType, c.SubType) << c.Text;
    EXPECT_EQ(type->Size, c.Size) << c.Text;
    EXPECT_EQ(type->Scale, c.Scale) << c.Text;
  }
  EXPECT_EQ(Expression("CAST(a AS decimal(10,2))")->Args[1]->Text, "decimal(10,2)");
  try {
    // 256 is the last length accepted, as WIDECHAR(256) above shows. No context was set here, so
    // the message ends with the default "SQL statement".
    Expression("CAST(a AS WIDECHAR(300))");
    ADD_FAILURE();
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.ContextDetail(),
              "Length argument must be an integer greater than 0 and less than or equal to 256 in "
              "SQL statement");
  }
}

// The parser asks this callback about a name and learns the result type and argument count from
// it; returning false means the name is unknown. The lookup ignores case, so "qrvtext" finds
// QRVText, and the node takes its DataType from info.ResultType.
TEST(ExpressionGrammarTest, CustomFunctionsAreLookedUpByName) {
  TExpressionParser parser;
  parser.FindCustomFunction = [](const std::string& name, TCustomFunctionInfo& info) {
    if (!SqlSameText(name, "QRVText")) return false;
    info.ResultType = dtString;
    info.ArgumentCount = 2;
    return true;
  };
  parser.Load("qrvtext(a, b + 1)");
  parser.NextToken();
  TExpTree tree(parser.ParseCondition(epNone));
  EXPECT_EQ(tree->NodeClass, ncFunction);
  EXPECT_EQ(tree->Code, ecCustomFunction);
  EXPECT_EQ(tree->Text, "qrvtext");
  EXPECT_EQ(tree->Args.size(), 2u);
  EXPECT_EQ(tree->DataType, dtString);
}

TEST(FunctionTableTest, NamesAreUniqueAndFoundInAnyCase) {
  std::size_t count = 0;
  const TFunctionInfo* all = SqlFunctions(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Comparing addresses proves uniqueness: of two entries with the same name, the lookup could
    // return only one, and the other would fail here.
    EXPECT_EQ(FindSqlFunction(all[i].Name), &all[i]) << all[i].Name;
    EXPECT_EQ(FindSqlFunction(SqlUpper(all[i].Name)), &all[i]);
  }
  EXPECT_EQ(FindSqlFunction("substring")->Code, ecSubstring);
  EXPECT_EQ(FindSqlFunction("Date"), nullptr);
  EXPECT_TRUE(IsAggregateCode(ecStdDev));
  EXPECT_FALSE(IsAggregateCode(ecLike));
}

// One reference text, whether the statement runs on the in-memory database, and the expected
// database, in-memory flag and table name.
struct TRefCase {
  const char* Text;
  bool StatementInMemory;
  const char* Database;
  bool InMemory;
  const char* Table;
};

// gtest finds this by argument type and uses it to show a failing case by its reference text
// instead of raw bytes.
void PrintTo(const TRefCase& c, std::ostream* os) {
  *os << c.Text;
}

class TableReferenceTest : public ::testing::TestWithParam<TRefCase> {};

TEST_P(TableReferenceTest, Resolves) {
  const TRefCase& c = GetParam();
  // The statement's database counts only when the reference carries no path of its own. Text must
  // keep the reference exactly as it was written.
  TTableRef ref =
      ResolveTableReference(c.Text, TStatementDatabase{"/home/op/morvast", c.StatementInMemory});
  EXPECT_EQ(ref.Database, c.Database);
  EXPECT_EQ(ref.InMemory, c.InMemory);
  EXPECT_EQ(ref.TableName, c.Table);
  EXPECT_EQ(ref.Text, c.Text);
}

// Only a ".dat" ending is removed, in any case: "a.b.dat" gives "a.b", but "vhfqsos.txt" stays
// whole. The last separator splits folder from table, backslashes become slashes and doubled
// separators count once. A first part "Memory", in any case and with or without a leading
// separator, selects the in-memory database, while "Memory2" is an ordinary folder. "/x" keeps "/"
// as its folder, and "C:x" splits after the colon.
INSTANTIATE_TEST_SUITE_P(
    Paths, TableReferenceTest,
    ::testing::Values(
        TRefCase{"vhfqsos", false, "/home/op/morvast", false, "vhfqsos"},
        TRefCase{"vhfqsos.DAT", false, "/home/op/morvast", false, "vhfqsos"},
        TRefCase{"vhfqsos.txt", false, "/home/op/morvast", false, "vhfqsos.txt"},
        TRefCase{"a.b.dat", false, "/home/op/morvast", false, "a.b"},
        TRefCase{"vhfqsos", true, "Memory", true, "vhfqsos"},
        TRefCase{"\\Memory\\QSOsPerCall", false, "Memory", true, "QSOsPerCall"},
        TRefCase{"Memory\\QSOsPerCall", false, "Memory", true, "QSOsPerCall"},
        TRefCase{"/MEMORY/x.dat", false, "Memory", true, "x"},
        TRefCase{"\\\\memory\\\\x", false, "Memory", true, "x"},
        TRefCase{"\\Memory2\\x", false, "/Memory2", false, "x"},
        TRefCase{"C:\\Logs\\contest.dat", false, "C:/Logs", false, "contest"},
        TRefCase{"/home/op/logs/contest.dat", false, "/home/op/logs", false, "contest"},
        TRefCase{"/home/op/logs\\\\contest", false, "/home/op/logs", false, "contest"},
        TRefCase{"/x", false, "/", false, "x"}, TRefCase{".\\x", false, ".", false, "x"},
        TRefCase{"../x.dat", false, "..", false, "x"}, TRefCase{"C:x", false, "C:", false, "x"}));

}  // namespace
}  // namespace cairn
