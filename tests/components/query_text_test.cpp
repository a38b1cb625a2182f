// Cutting SQL text into statements and reading parameter markers; the
// parameters' values as the SQL engine receives them.
#include "db/components/query_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/components/cairn_params.h"
#include "db/base/errors.h"

namespace cairn {
namespace {

struct TScanCase {
  const char* Sql;
  const char* Text;
  std::vector<std::string> Names;
};

// Each row is scanned from offset 0. Quoted strings, quoted identifiers and bracketed names are
// copied as they stand, so ':a' inside quotes is no marker. A doubled quote in a quoted parameter
// name stands for one: :"a""b" gives a"b.
TEST(QueryText, MarkersBecomeQuestionMarksAndNamesAreListedInOrder) {
  // A block comment is dropped but the blanks around it stay, while a line comment is copied and
  // its :c still counts as a parameter. An unquoted name takes in $, @ and ! but stops at +. A
  // lone colon becomes a question mark without adding a name, so Names can be shorter than the
  // number of question marks.
  const TScanCase cases[] = {
      {"SELECT * FROM t WHERE a = :a AND b = :B",
       "SELECT * FROM t WHERE a = ? AND b = ?",
       {"a", "B"}},
      {"SELECT ':a' FROM t WHERE x = :x", "SELECT ':a' FROM t WHERE x = ?", {"x"}},
      {"SELECT \"c:d\" FROM t", "SELECT \"c:d\" FROM t", {}},
      {"UPDATE t SET a = :\"my name\" WHERE b = :[other one]",
       "UPDATE t SET a = ? WHERE b = ?",
       {"my name", "other one"}},
      {"SELECT 'it''s :not' FROM t WHERE a=:p1", "SELECT 'it''s :not' FROM t WHERE a=?", {"p1"}},
      {"SELECT :\"a\"\"b\" FROM [x:y]", "SELECT ? FROM [x:y]", {"a\"b"}},
      {"SELECT a /* :hidden */ FROM t WHERE a=:v", "SELECT a  FROM t WHERE a=?", {"v"}},
      {"SELECT a FROM t -- :c\nWHERE a=:v", "SELECT a FROM t -- ?\nWHERE a=?", {"c", "v"}},
      {"SELECT a FROM t WHERE a=:v AND b=:v", "SELECT a FROM t WHERE a=? AND b=?", {"v", "v"}},
      {"SELECT a FROM t WHERE a=:N_1$@!x+1", "SELECT a FROM t WHERE a=?+1", {"N_1$@!x"}},
      {"SELECT a FROM t WHERE a = : ", "SELECT a FROM t WHERE a = ? ", {}},
  };
  for (const TScanCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TStatementText s = ReadStatement(c.Sql, 0);
    EXPECT_EQ(s.Text, c.Text);
    EXPECT_EQ(s.Names, c.Names);
    EXPECT_TRUE(s.AtEnd);
  }
}

TEST(QueryText, ASemicolonEndsTheStatementAndTheNextStartsAfterBlanksAndComments) {
  const std::string sql =
      "DELETE FROM a WHERE x=:x; \n /* note */ \nINSERT INTO b VALUES (';', :y);";
  TStatementText first = ReadStatement(sql, 0);
  EXPECT_EQ(first.Text, "DELETE FROM a WHERE x=?");
  EXPECT_EQ(first.Names, std::vector<std::string>{"x"});
  EXPECT_FALSE(first.AtEnd);
  // Next is an offset into the whole SQL, past the semicolon, the blanks and the note, so it can
  // be passed straight back to ReadStatement.
  EXPECT_EQ(sql.substr(first.Next, 6), "INSERT");
  TStatementText second = ReadStatement(sql, first.Next);
  EXPECT_EQ(second.Text, "INSERT INTO b VALUES (';', ?)");
  EXPECT_EQ(second.Names, std::vector<std::string>{"y"});
  // The quoted semicolon did not split the statement, and nothing follows the last one, so no
  // empty third statement is announced.
  EXPECT_TRUE(second.AtEnd);
}

TEST(QueryParams, StringsLoseTrailingBlanksAndBlankStringsAreNull) {
  TCairnParam blanks("a"), ab("b"), fixed("c"), longText("d");
  // Three blanks trim to nothing, which counts as NULL although the type stays dtString.
  // SetFixedChar, below, keeps its trailing blank.
  blanks.SetText("   ");
  ab.SetText("ab ");
  fixed.SetFixedChar("ab ");
  longText.SetText(std::string(600, 'x'));
  EXPECT_TRUE(blanks.SqlValue().Null);
  EXPECT_EQ(blanks.SqlValue().Type.DataType, dtString);
  EXPECT_EQ(ab.SqlValue().Text(), "ab");
  EXPECT_EQ(fixed.SqlValue().Text(), "ab ");
  const TSqlValue memo = longText.SqlValue();
  EXPECT_EQ(memo.Type.DataType, dtBlob);
  EXPECT_EQ(memo.Type.SubType, stMemo);
  EXPECT_EQ(memo.Bytes.size(), 600u);
}

TEST(QueryParams, TypedSettersSetTypeValueAndBound) {
  TCairnParam p("p");
  EXPECT_FALSE(p.Bound());
  EXPECT_TRUE(p.IsNull());
  p.SetInteger(-2024);
  EXPECT_TRUE(p.Bound());
  EXPECT_FALSE(p.IsNull());
  EXPECT_EQ(p.DataType(), TFieldKind::Integer);
  EXPECT_EQ(p.SqlValue().Type.DataType, dtInteger);
  EXPECT_EQ(p.SqlValue().Int, -2024);
  p.SetDate(TDateValue{734000});
  EXPECT_EQ(p.SqlValue().Type.DataType, dtDate);
  EXPECT_EQ(p.SqlValue().Int, 734000);
  p.SetBoolean(true);
  EXPECT_EQ(p.SqlValue().Type.DataType, dtBoolean);
  EXPECT_EQ(p.SqlValue().Int, 1);
  p.SetTime(3723000);
  EXPECT_EQ(p.SqlValue().Type.DataType, dtTime);
  EXPECT_EQ(p.SqlValue().Int, 3723000);
  p.SetCurrency(12.5);
  EXPECT_EQ(p.SqlValue().Type.DataType, dtFloat);
  EXPECT_DOUBLE_EQ(p.SqlValue().Real, 12.5);
  p.SetBCD(1.25);
  EXPECT_EQ(p.SqlValue().Type.DataType, dtBCD);
  // BCD values are held as integers scaled by 10000: 1.25 becomes 12500.
  EXPECT_EQ(p.SqlValue().Int, 12500);
  p.SetNull();
  // An explicit NULL counts as bound, unlike the NULL of a new parameter.
  EXPECT_TRUE(p.Bound());
  EXPECT_TRUE(p.SqlValue().Null);
  // A value without a type takes its kind; with a type it is converted.
  TCairnParam q("q");
  q.SetValue(std::int64_t(7));
  EXPECT_EQ(q.DataType(), TFieldKind::LargeInt);
  q.SetDataType(TFieldKind::SmallInt);
  // The type set just before wins over the string's own kind, so the text is converted to the
  // number 12.
  q.SetValue(std::string("12"));
  EXPECT_EQ(q.SqlValue().Type.DataType, dtSmallInt);
  EXPECT_EQ(q.SqlValue().Int, 12);
}

TEST(QueryParams, MessagesForMissingTypesNamesAndUnsupportedKinds) {
  // Returns the text of the database error, or a marker text when nothing is thrown, so a missing
  // error shows up as a failed comparison.
  auto message = [](auto&& action) {
    try {
      action();
    } catch (const EDatabaseError& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  TCairnParams params;
  params.Add("One");
  // Comparing addresses shows that the lookup ignores case and returns the stored parameter, not a
  // copy.
  EXPECT_EQ(&params.Param("ONE"), &params.Items(0));
  EXPECT_EQ(message([&] { params.Param("two"); }), "Parameter 'two' not found");
  EXPECT_EQ(message([&] { params.Items(0).SqlValue(); }), "No parameter type for parameter 'One'");
  params.Items(0).SetDataType(TFieldKind::WideString);
  EXPECT_EQ(message([&] { params.Items(0).SqlValue(); }), "Field 'One' is of an unsupported type");
}

}  // namespace
}  // namespace cairn
