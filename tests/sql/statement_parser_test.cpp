// Statement texts and the outcome each must have: a statement of the
// expected kind and shape, or CAIRN_SQLPARSE with the exact message.

#include <gtest/gtest.h>

#include <string>

#include "db/expressions/sql_functions.h"
#include "db/sql/query_statement.h"

namespace cairn {
namespace {

// Feeds SQL texts to TQueryStatement::Prepare and checks either the kind of statement that comes
// out or the wording of the error. Two value-parameterized fixtures carry the work: ParsesTest
// takes a text with its kind, FailsTest a text with its message, and each table row below becomes
// a test of its own. Failing texts pass through ParseMessage, which installs one custom function,
// catches the engine error and hands back its detail text for comparison. Each test builds a new
// statement on the shared constant kDatabase, so no parse state carries over from one row to
// another and rows can be added or moved without affecting the outcome of others.
const TStatementDatabase kDatabase{"/home/op/morvast", false};

// The message of the CAIRN_SQLPARSE error the text raises, or "" when it
// parses.
std::string ParseMessage(const std::string& text) {
  // Built anew for each text, so the Prepared and ParamCount checks below describe this text alone
  // and cannot reflect an earlier one.
  TQueryStatement statement(kDatabase);
  // The hook has to be in place before Prepare, because function names are resolved while the text
  // is being parsed. Without it the two QRVText rows in the Expressions table could not get as far
  // as their argument errors; they would be expected to stop at the unknown function message, as
  // FOO(a) does.
  statement.FindCustomFunction = [](const std::string& name, TCustomFunctionInfo& info) {
    // Returning false leaves the name unknown, which is the path the FOO(a) row relies on for
    // "Unknown or unexpected function 'FOO'". The rows write QRVText while the name tested here is
    // in capitals, so the match must not depend on the case used in the statement.
    if (!SqlSameText(name, "QRVTEXT")) return false;
    // The expected messages show this function as QRVTEXT although the name is given here in mixed
    // case. The built-in functions follow the same pattern: the row that writes ucase expects
    // UCASE in its message.
    info.Name = "QRVText";
    info.ResultType = dtString;
    // Both QRVText rows depend on the count being two. In QRVText(a b) a second argument is still
    // due, so the error is the missing comma, found at 'b'. In QRVText(a, b, c) the list is
    // complete after b, so the second comma stands where the closing parenthesis must be. With a
    // count of three the latter call would no longer fail at that comma.
    info.ArgumentCount = 2;
    return true;
  };
  // Just the engine's own error type is turned into a message. An exception of another type leaves
  // this function and is reported by the test framework as a failure of the row.
  try {
    statement.Prepare(text);
  } catch (const ECairnEngineError& e) {
    // An EXPECT is used since the ASSERT macros return without a value and so do not compile in a
    // function that returns a string. It also lets the message be returned and compared even when
    // the code is wrong, so one run shows both differences.
    EXPECT_EQ(e.Code(), CAIRN_SQLPARSE) << text;
    EXPECT_FALSE(statement.Prepared());
    // A failed parse must leave no parameters behind, even those it had already met. The DELETE
    // row that ends in ORDER BY puts this to the test: it has one ? in the WHERE clause and
    // another in the sub-select, both read before the parser stops at 'ORDER', and the count must
    // still be 0 here.
    EXPECT_EQ(statement.ParamCount(), 0);
    // This is the text the TFails rows spell out, including the closing words that name the
    // clause, such as "in WHERE clause".
    return e.ContextDetail();
  }
  // Reached when Prepare returns normally. The empty string returned next equals no Message in the
  // tables, so a text that is accepted by mistake fails its row with "" shown against the expected
  // wording.
  EXPECT_TRUE(statement.Prepared());
  return "";
}

// One accepted text and the sk constant that Kind() must return for it. Text points to a string
// literal, which lives as long as the program, so the framework may copy the rows freely without
// the pointer going stale.
struct TParses {
  const char* Text;
  std::uint8_t Kind;
};

// The test framework finds this overload through the namespace of its argument, so it has to stay
// in the same namespace as TParses. Without it a parameter would be printed as the raw bytes of
// the struct, which include a pointer and say nothing about the statement under test.
void PrintTo(const TParses& c, std::ostream* os) {
  *os << c.Text;
}

// The parameter type belongs to the fixture, so rows carrying a kind and rows carrying a message
// need separate fixtures. This one adds no members or set-up of its own; the test body creates
// what it uses.
class ParsesTest : public ::testing::TestWithParam<TParses> {};

// Prepares the text directly instead of going through ParseMessage, so no FindCustomFunction hook
// is installed and rows for this test must keep to built-in functions. A pass shows that the text
// was accepted and sent to the right statement kind; it does not show that the clauses were stored
// correctly, since nothing but Kind() is examined.
TEST_P(ParsesTest, ParsesIntoItsKind) {
  TQueryStatement statement(kDatabase);
  // An ASSERT stops the test here when Prepare throws, so the kind is not read from a statement
  // that was never prepared. The text is added to the output to identify the row.
  ASSERT_NO_THROW(statement.Prepare(GetParam().Text)) << GetParam().Text;
  // Kinds are compared as small integers, which mean little in a failure report, so the statement
  // text is printed with them.
  EXPECT_EQ(statement.Kind(), GetParam().Kind) << GetParam().Text;
}

// The rows cover each statement kind tested and the less common spellings. What follows a
// semicolon is ignored, so "this is not parsed" does no harm and "COMMIT;" equals COMMIT. In
// INSERT INTO t (SELECT b FROM u) the parenthesis opens a query, while in t x EXCLUSIVE (a) it
// opens a column list. The UPDATE with a FROM clause names t x first there too, matching its
// target; the ChangeStatements table shows the error otherwise. Backslashes are doubled for C++,
// so the parser sees one in Memory\QSOsPerCall and in the ESCAPE string.
INSTANTIATE_TEST_SUITE_P(
    Statements, ParsesTest,
    ::testing::Values(
        TParses{"SELECT * FROM vhfqsos", skSelect}, TParses{"(SELECT * FROM vhfqsos)", skSelect},
        TParses{"select all distinct a from t", skSelect},
        TParses{"SELECT a FROM t; this is not parsed", skSelect},
        TParses{"SELECT a FROM t -- comment\r\nWHERE b = 1", skSelect},
        TParses{"SELECT /* a comment */ a FROM t", skSelect},
        TParses{"SELECT a FROM t EXCLUSIVE", skSelect},
        TParses{"SELECT a FROM t x EXCLUSIVE, u y", skSelect},
        TParses{"SELECT a FROM t JOIN u ON t.a = u.a RIGHT OUTER JOIN v ON v.a = u.a", skSelect},
        TParses{"SELECT a FROM ((t INNER JOIN u ON t.a = u.a) LEFT JOIN v ON v.a = u.a)", skSelect},
        TParses{"SELECT a FROM t TOP 10 LOCALE CODE 0 ENCRYPTED WITH 'pw' NOJOINOPTIMIZE",
                skSelect},
        TParses{"SELECT a FROM t LOCALE \"ANSI Standard\"", skSelect},
        TParses{"SELECT a FROM t UNION ALL SELECT b FROM u INTERSECT SELECT c FROM v EXCEPT "
                "DISTINCT SELECT d FROM w "
                "ORDER BY 1 DESC NOCASE TOP 5",
                skSelect},
        TParses{"SELECT a FROM t WHERE b NOT LIKE 'x%' ESCAPE '\\' AND c NOT BETWEEN 1 AND 2 OR d "
                "IS NOT NULL",
                skSelect},
        TParses{"SELECT QSOsPerCall.Call FROM Memory\\QSOsPerCall", skSelect},
        TParses{"INSERT INTO t VALUES (1, 'a', NULL, TRUE, ?)", skInsert},
        TParses{"INSERT INTO t x EXCLUSIVE (a) SELECT b FROM u COMMIT INTERVAL 100 FLUSH",
                skInsert},
        TParses{"INSERT INTO t (SELECT b FROM u)", skInsert},
        TParses{"UPDATE ((t)) SET a = 1 COMMIT FLUSH NOJOINOPTIMIZE", skUpdate},
        TParses{"UPDATE t x SET x.a = u.b FROM t x JOIN u ON u.c = x.c WHERE u.d > 0", skUpdate},
        TParses{"DELETE FROM t WHERE a IN (1, 2) COMMIT INTERVAL 10", skDelete},
        TParses{"CREATE TABLE IF NOT EXISTS \"x\\y.dat\" (ID AUTOINC, Name VARCHAR(20) DESCRIPTION "
                "'the name' NOT "
                "NULL DEFAULT 'x' CHARCASE UPPER, Amount DECIMAL(10,2) MIN 0 MAX 1000, Notes MEMO "
                "COMPRESS 6, "
                "\"Date\" DATE, CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (ID DESC) COMPRESS FULL, "
                "TEXT INDEX (Notes) "
                "STOP WORDS 'a an' SPACE CHARS ' -' INCLUDE CHARS 'abc', DESCRIPTION 'tbl', INDEX "
                "PAGE SIZE 8192, "
                "BLOB BLOCK SIZE 1024, LOCALE CODE 0, ENCRYPTED WITH 'secret', USER MAJOR VERSION "
                "2, USER MINOR "
                "VERSION 3, LAST AUTOINC 99)",
                skCreateTable},
        TParses{"ALTER TABLE t ADD COLUMN c INTEGER AT 2, DROP d, REDEFINE e f VARCHAR(30), ADD "
                "PRIMARY KEY (c), "
                "NOBACKUP",
                skAlterTable},
        TParses{"EMPTY TABLE IF EXISTS t", skEmptyTable},
        TParses{"OPTIMIZE TABLE t ON ByCall NOBACKUP", skOptimizeTable},
        TParses{"EXPORT TABLE t EXCLUSIVE TO '/tmp/t.txt' DELIMITER ';' WITH HEADERS COLUMNS (a, "
                "b) DATE 'dd.mm.yyyy' "
                "TIME 'hh:mm' DECIMAL ','",
                skExportTable},
        TParses{"IMPORT TABLE t FROM 't.txt'", skImportTable},
        TParses{"VERIFY TABLE t", skVerifyTable},
        TParses{"REPAIR TABLE t FORCEINDEXREBUILD", skRepairTable},
        TParses{"UPGRADE TABLE t", skUpgradeTable}, TParses{"DROP TABLE IF EXISTS t", skDropTable},
        TParses{"RENAME TABLE t TO u", skRenameTable},
        TParses{"CREATE UNIQUE NOCASE INDEX IF NOT EXISTS ByCall ON t (Call, WWL DESC) COMPRESS "
                "DUPBYTE",
                skCreateIndex},
        TParses{"CREATE INDEX ByCall ON t (Call)", skCreateIndex},
        TParses{"DROP INDEX t.ByCall", skDropIndex},
        TParses{"START TRANSACTION WITH t, u", skStartTransaction},
        TParses{"ROLLBACK WORK", skRollback}, TParses{"COMMIT WORK FLUSH", skCommit},
        TParses{"COMMIT;", skCommit}));

// One rejected text and the full message it must raise. The comparison covers the whole string, so
// a changed space, quote or clause name in the parser's wording breaks the rows that contain it.
struct TFails {
  const char* Text;
  // Long messages are split over several literals, which the compiler joins with nothing in
  // between. The space at a split therefore has to be inside one of the pieces: "instead "
  // followed by "found ''" gives "instead found ''".
  const char* Message;
};

// TFails needs an overload of its own, as the one for TParses does not accept it. The message is
// left out because a failed comparison prints both strings anyway.
void PrintTo(const TFails& c, std::ostream* os) {
  *os << c.Text;
}

// Eight suites below share this fixture. The first argument of each INSTANTIATE_TEST_SUITE_P
// becomes the prefix of its test names, as in Lexer/FailsTest.RaisesTheExactMessage/0, so the
// prefix must be unique within the fixture. The number at the end is the position of the row,
// which means that a row inserted in the middle renumbers those after it.
class FailsTest : public ::testing::TestWithParam<TFails> {};

TEST_P(FailsTest, RaisesTheExactMessage) {
  // ParseMessage returns a std::string, so this compares characters; two plain char pointers would
  // be compared by address.
  EXPECT_EQ(ParseMessage(GetParam().Text), GetParam().Message);
}

// Tokens that are opened and never closed. For quotes and brackets the message repeats all the
// text after the opening sign: 'abc FROM t gives abc FROM t, since the rest of the statement was
// taken into the token. In 'It''s the doubled quote stands for a quote inside the string and does
// not close it, and the message shows the pair as written. The ending names the place: the row
// that fails inside WHERE says "in WHERE clause", the others "in SQL statement".
INSTANTIATE_TEST_SUITE_P(
    Lexer, FailsTest,
    ::testing::Values(
        TFails{"SELECT a FROM t /* open",
               "Missing ending comment slash and asterisk in SQL statement"},
        TFails{"SELECT 'abc FROM t", "Missing single quote after 'abc FROM t' in SQL statement"},
        TFails{"SELECT a FROM t WHERE b = 'It''s",
               "Missing single quote after 'It''s' in WHERE clause"},
        TFails{"SELECT \"abc FROM t", "Missing double quote after 'abc FROM t' in SQL statement"},
        TFails{"SELECT [abc FROM t", "Missing right bracket after 'abc FROM t' in SQL statement"}));

// Errors in the leading keywords and in what is left after a complete statement. The end of the
// text is reported as found '', which is why the empty statement and the unclosed (SELECT both end
// that way. A quoted "SELECT" is a name and not a keyword, though the message shows it without its
// quotes. In SELECT a FROM t x y the x is taken as the correlation name of t, so y is the first
// surplus word. A UNION after ORDER BY is surplus in the same way, because ORDER BY comes after
// the last of the joined queries.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, FailsTest,
    ::testing::Values(
        TFails{"",
               "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead "
               "found ''"},
        TFails{"GRANT ALL",
               "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead "
               "found "
               "'GRANT'"},
        TFails{"\"SELECT\" a FROM t",
               "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead "
               "found 'SELECT'"},
        TFails{"(INSERT INTO t VALUES (1))", "SELECT keyword expected, instead found 'INSERT'"},
        TFails{"(SELECT a FROM t",
               "Right parentheses expected after SELECT statement, instead found ''"},
        TFails{"ALTER t", "TABLE keyword expected, instead found 't'"},
        TFails{"EMPTY t", "TABLE keyword expected, instead found 't'"},
        TFails{"CREATE VIEW v",
               "TABLE, INDEX, UNIQUE, or NOCASE keyword expected, instead found 'VIEW'"},
        TFails{"DROP VIEW v", "TABLE or INDEX keyword expected, instead found 'VIEW'"},
        TFails{"START WORK", "TRANSACTION keyword expected, instead found 'WORK'"},
        TFails{"SELECT a FROM t x y", "End of SELECT statement expected, instead found 'y'"},
        TFails{"SELECT a FROM t ORDER BY a UNION SELECT b FROM u",
               "End of SELECT statement expected, instead found 'UNION'"},
        TFails{"DELETE FROM t WHERE a = 1 2",
               "End of DELETE statement expected, instead found '2'"},
        TFails{"DROP TABLE t u", "End of DROP TABLE statement expected, instead found 'u'"},
        TFails{"ROLLBACK NOW", "End of ROLLBACK statement expected, instead found 'NOW'"}));

// Several messages follow from keywords being accepted as names. In SELECT FROM t, FROM is read as
// the column and t as its name, so the text has ended when FROM is due. In SELECT a AS FROM t the
// alias is FROM, and t is found instead. A table without a correlation name is known by its own
// name, so t, t collides; names are compared without regard to case, so a and A collide too. In
// GROUP BY t.1 the lexer reads .1 as a number, leaving t as the column and '.1' as surplus.
// 99999999999 exceeds a 32-bit integer and is refused like a word.
INSTANTIATE_TEST_SUITE_P(
    Select, FailsTest,
    ::testing::Values(
        TFails{"SELECT FROM t", "FROM keyword expected, instead found ''"},
        TFails{"SELECT , a FROM t", "Source column expression is empty"},
        TFails{"SELECT a b.) FROM t",
               "Symbol or string expected after table correlation name, instead found ')'"},
        TFails{"SELECT a AS FROM t", "FROM keyword expected, instead found 't'"},
        TFails{"SELECT a AS , b FROM t",
               "Symbol or string expected after AS keyword, instead found ','"},
        TFails{"SELECT a FROM", "Table name expected, instead found ''"},
        TFails{"SELECT a FROM x\\", "Table name expected, instead found ''"},
        TFails{"SELECT a FROM \"/home/\"", "Table name expected, instead found '/home/'"},
        TFails{"SELECT a FROM t AS",
               "Symbol or string expected after AS keyword, instead found ''"},
        TFails{"SELECT a FROM t, t", "Duplicate table correlation name 't' found in source tables"},
        TFails{"SELECT a FROM t a, u A",
               "Duplicate table correlation name 'A' found in source tables"},
        TFails{"SELECT a FROM t WHERE b IN (SELECT c INTO x FROM u)",
               "The INTO clause can only be used with the parent query"},
        TFails{"SELECT a FROM t UNION SELECT b INTO x FROM u",
               "The INTO clause can only be used with the parent query"},
        TFails{"SELECT a FROM t UNION b", "SELECT keyword expected, instead found 'b'"},
        TFails{"SELECT a FROM t INNER x",
               "JOIN keyword expected after INNER keyword, instead found 'x'"},
        TFails{"SELECT a FROM t LEFT OUTER x",
               "JOIN keyword expected after LEFT or OUTER keyword, instead found 'x'"},
        TFails{"SELECT a FROM t RIGHT u",
               "JOIN keyword expected after RIGHT or OUTER keyword, instead found 'u'"},
        // Only EXCLUSIVE and ON end a joined table: WHERE is its correlation name.
        TFails{"SELECT a FROM t JOIN u WHERE a = 1",
               "ON keyword expected in JOIN clause, instead found 'a'"},
        TFails{"SELECT a FROM t JOIN u x y",
               "ON keyword expected in JOIN clause, instead found 'y'"},
        TFails{"SELECT a FROM t JOIN u ON", "JOIN clause is empty"},
        TFails{"SELECT a FROM t FULL OUTER JOIN u ON t.a = u.a",
               "Full outer joins are currently not supported in SQL SELECT statements"},
        TFails{"SELECT a FROM (t JOIN u ON t.a = u.a", "Mismatched join parentheses"},
        TFails{"SELECT a FROM (t)", "Mismatched join parentheses"},
        TFails{"SELECT a FROM t WHERE", "WHERE clause is empty"},
        TFails{"SELECT a FROM t WHERE ;", "WHERE clause is empty"},
        TFails{"SELECT a FROM t GROUP a",
               "BY keyword expected after GROUP keyword, instead found 'a'"},
        TFails{"SELECT a FROM t GROUP BY 'x'",
               "Column name or column number expected in GROUP BY clause, instead found 'x'"},
        TFails{"SELECT a FROM t GROUP BY t.'x'",
               "Column name or column number expected in GROUP BY clause, instead found 'x'"},
        TFails{"SELECT a FROM t GROUP BY t.1",
               "End of SELECT statement expected, instead found '.1'"},
        TFails{"SELECT a FROM t GROUP BY a HAVING", "HAVING clause is empty"},
        TFails{"SELECT a FROM t ORDER a",
               "BY keyword expected after ORDER keyword, instead found 'a'"},
        TFails{"SELECT a FROM t ORDER BY ,",
               "Column name or column number expected in ORDER BY clause, instead found ','"},
        TFails{"SELECT a FROM t TOP x",
               "Integer value expected after TOP keyword, instead found 'x'"},
        TFails{"SELECT a FROM t TOP 99999999999",
               "Integer value expected after TOP keyword, instead found '99999999999'"},
        TFails{"SELECT a FROM t LOCALE CODE 1031",
               "Invalid locale code '1031' specified after CODE keyword"},
        TFails{"SELECT a FROM t LOCALE Klingon",
               "Invalid locale constant 'Klingon' specified after LOCALE keyword"},
        TFails{"SELECT a FROM t ENCRYPTED 'x'",
               "WITH keyword expected after ENCRYPTED keyword, instead found 'x'"},
        TFails{"SELECT a FROM t ENCRYPTED WITH x",
               "String constant expected after ENCRYPTED WITH keywords, instead found 'x'"},
        TFails{"SELECT ? FROM t", "Parameters are not allowed in source column expression"},
        TFails{
            "SELECT a FROM t WHERE b IN (SELECT c FROM u ORDER BY c UNION SELECT d FROM v)",
            "Expected right parentheses for IN operator, instead found 'UNION' in WHERE clause"}));

// Target columns are first read as expressions and then required to be plain names, which is why
// the message can quote all of 'a + 1', and why the string 'a' appears with its own quotes inside
// the message's quotes. In UPDATE t a = 1 the a becomes the correlation name, so '=' is found
// where SET is due. In UPDATE with FROM, the first source must agree with the target in table and
// correlation name: UPDATE t x with FROM t y is refused although both are t. An empty item, as in
// (a, ) or SET , a, has a message of its own.
INSTANTIATE_TEST_SUITE_P(
    ChangeStatements, FailsTest,
    ::testing::Values(
        TFails{"INSERT t VALUES (1)", "INTO keyword expected, instead found 't'"},
        TFails{"INSERT INTO t (a b) VALUES (1)",
               "Right parentheses expected after list of table columns, instead found 'b'"},
        TFails{"INSERT INTO t (a, ) VALUES (1)", "Table column name is empty"},
        TFails{"INSERT INTO t (a + 1) VALUES (1)", "Column name expected, instead found 'a + 1'"},
        TFails{"INSERT INTO t (x.a) VALUES (1)",
               "Invalid use of table correlation name 'x' in column name"},
        TFails{"INSERT INTO t (a) VALUES 1",
               "Left parentheses expected after VALUES keyword, instead found '1'"},
        TFails{"INSERT INTO t (a) VALUES (1, )", "Value expression is empty"},
        TFails{"INSERT INTO t (a) VALUES (1 2)",
               "Right parentheses expected after list of values, instead found '2'"},
        TFails{"INSERT INTO t (a) 1", "VALUES or SELECT  keyword expected, instead found '1'"},
        TFails{"INSERT INTO t (SELECT a FROM u",
               "Right parentheses expected after SELECT statement, instead found ''"},
        TFails{"INSERT INTO t VALUES (a IN (1))",
               "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in value "
               "expression"},
        TFails{"UPDATE t a = 1", "SET keyword expected, instead found '='"},
        TFails{"UPDATE t SET a 1",
               "Assignment (=) operator expected after column name, instead found '1'"},
        TFails{"UPDATE t SET , a = 1", "Table column name is empty"},
        TFails{"UPDATE t SET 'a' = 1", "Column name expected, instead found ''a''"},
        TFails{"UPDATE t SET a = ", "Value expression is empty"},
        TFails{"UPDATE t SET a = 1 FROM u",
               "The first source table specified in FROM clause must match the table "
               "being updated in the UPDATE statement"},
        TFails{"UPDATE t x SET a = 1 FROM t y",
               "The first source table specified in FROM clause must match the table "
               "being updated in the UPDATE statement"},
        TFails{"UPDATE t SET a = 1 COMMIT x",
               "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found 'x'"},
        TFails{"DELETE FROM t COMMIT INTERVAL x",
               "Integer value expected after INTERVAL keyword, instead found 'x'"},
        TFails{"DELETE t", "FROM keyword expected, instead found 't'"},
        TFails{"DELETE FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE d = ?) ORDER BY a",
               "End of DELETE statement expected, instead found 'ORDER'"}));

// IF is followed by different words in the two directions: CREATE needs IF NOT EXISTS and DROP
// needs IF EXISTS, so CREATE TABLE IF EXISTS stops at 'EXISTS' where NOT is due. IF is taken as
// the keyword here, not as a table name. CHAR(600) is over the limit of 512. Type errors in a
// column definition end with "in SQL statement", while the same errors inside CAST, in the
// DataTypes table, end with "in source column expression"; a change to the shared wording has to
// be made in both tables.
INSTANTIATE_TEST_SUITE_P(
    TableStatements, FailsTest,
    ::testing::Values(
        TFails{"DROP TABLE IF t", "EXISTS keyword expected after IF keyword, instead found 't'"},
        TFails{"CREATE TABLE IF EXISTS t (a INTEGER)",
               "NOT keyword expected after IF keyword, instead found 'EXISTS'"},
        TFails{"CREATE TABLE IF NOT t (a INTEGER)",
               "EXISTS keyword expected after NOT keyword, instead found 't'"},
        TFails{"CREATE TABLE t (a FOO)",
               "SQL data type keyword expected, instead found 'FOO' in SQL statement"},
        TFails{"CREATE TABLE t (a CHAR(600))",
               "Length argument must be an integer greater than 0 and less than or equal to 512 in "
               "SQL statement"},
        TFails{"CREATE TABLE t (a INTEGER",
               "Right parentheses expected after column definitions, instead found ''"},
        TFails{"RENAME TABLE t u", "TO keyword expected, instead found 'u'"},
        TFails{"CREATE INDEX i t (a)", "ON keyword expected after index name, instead found 't'"},
        TFails{"DROP INDEX t",
               "Period expected between table name and index name, instead found ''"}));

// Each message ends with the clause being parsed, and several rows show where an operand stops. In
// UPPER(a = 'X' the argument ends before the comparison, so '=' is found where the parenthesis
// must close. In a = ?1 the ? is complete by itself and 1 is surplus. A sign may be given once, so
// - -1 fails at the second. Character constants run from 0 to 255: #256 and a bare # get the same
// message. A quoted "UPPER" is not the built-in function. Sub-selects may nest through WHERE
// clauses, but the one inside the JOIN condition is refused at that depth too.
INSTANTIATE_TEST_SUITE_P(
    Expressions, FailsTest,
    ::testing::Values(
        TFails{"SELECT a FROM t WHERE b BETWEEN 1 2",
               "Expected AND operator in BETWEEN operator, instead found '2' in WHERE clause"},
        TFails{"SELECT a FROM t WHERE b NOT BETWEEN 1 2",
               "Expected AND operator in NOT BETWEEN operator, instead found '2' in WHERE clause"},
        TFails{"SELECT a FROM t WHERE b IN 1",
               "Expected left parentheses for IN operator, instead found '1' in WHERE clause"},
        TFails{"SELECT a FROM t WHERE b NOT IN 1",
               "Expected left parentheses for NOT IN operator, instead found '1' in WHERE clause"},
        TFails{"SELECT a FROM t WHERE b IN (SELECT c FROM u",
               "Expected right parentheses for IN operator, instead found '' in WHERE clause"},
        TFails{"SELECT a FROM t WHERE b NOT IN (SELECT c FROM u",
               "Expected right parentheses for NOT IN operator, instead found '' in WHERE clause"},
        TFails{"SELECT a FROM t WHERE b IN (1, 2",
               "Expected right parentheses after IN operator, instead found '' in WHERE clause"},
        TFails{
            "SELECT a FROM t WHERE b NOT IN (1 2)",
            "Expected right parentheses after NOT IN operator, instead found '2' in WHERE clause"},
        TFails{"SELECT a FROM t WHERE b IN ()",
               "You must provide at least one value as an operand of the IN operator  in WHERE "
               "clause"},
        TFails{"SELECT a FROM t WHERE b NOT IN ()",
               "You must provide at least one value as an operand of the NOT IN operator  in WHERE "
               "clause"},
        TFails{"SELECT a FROM t WHERE b IS 1",
               "Unknown or unexpected symbol '1' found in WHERE clause"},
        TFails{"SELECT a FROM t WHERE b IS NOT",
               "Unknown or unexpected symbol '' found in WHERE clause"},
        TFails{"SELECT a FROM t WHERE a NOT b", "Unknown or unexpected symbol 'b' in WHERE clause"},
        TFails{"SELECT a FROM t GROUP BY a HAVING b LIKE 'x'",
               "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in "
               "HAVING clause"},
        TFails{"SELECT a FROM t WHERE b IN (SELECT c FROM u WHERE d IN (SELECT e FROM v JOIN w ON "
               "e IN (SELECT 1 "
               "FROM x)))",
               "Sub-select queries are not allowed in JOIN clause"},
        TFails{"SELECT a FROM t JOIN u ON a = ?1",
               "End of SELECT statement expected, instead found '1'"},
        TFails{"SELECT a FROM t WHERE a | b",
               "Second concatenation symbol '|' expected after first concatentation symbol, "
               "instead found 'b' in "
               "WHERE clause"},
        TFails{"SELECT a FROM t WHERE FOO(a) = 1",
               "Unknown or unexpected function 'FOO' found in WHERE clause"},
        TFails{"SELECT a FROM t WHERE \"UPPER\"(a) = 1",
               "Unknown or unexpected function 'UPPER' found in WHERE clause"},
        TFails{
            "SELECT a FROM t WHERE UPPER(a = 'X'",
            "Right parentheses expected after UPPER function, instead found '=' in WHERE clause"},
        TFails{"SELECT ucase(a b FROM t",
               "Right parentheses expected after UCASE function, instead found 'b' in source "
               "column expression"},
        TFails{"SELECT a FROM t WHERE t.+1 = 1",
               "Symbol or string expression expected after table correlation name separator '.', "
               "instead found '+' "
               "in WHERE clause"},
        TFails{"SELECT a FROM t WHERE a = #256",
               "Character constants (#) must be within the range of 0 to 255 in WHERE clause"},
        TFails{"SELECT a FROM t WHERE a = #",
               "Character constants (#) must be within the range of 0 to 255 in WHERE clause"},
        TFails{"SELECT a FROM t WHERE a = 1.2.3",
               "Constant '1.2.3' is not a valid number in WHERE clause"},
        TFails{"SELECT a FROM t WHERE a = 1e",
               "Constant '1e' is not a valid number in WHERE clause"},
        TFails{"SELECT a FROM t WHERE (a = 1",
               "Right parentheses expected, instead found '' in WHERE clause"},
        TFails{"SELECT a FROM t WHERE a = *",
               "* (all columns) symbol is not allowed in WHERE clause"},
        TFails{"SELECT a FROM t WHERE t.* = 1",
               "* (all columns) symbol is not allowed in WHERE clause"},
        TFails{"SELECT a FROM t WHERE a = )",
               "Unknown or unexpected symbol ')' found in WHERE clause"},
        // One NOT only: the second is read as a column named NOT.
        TFails{"SELECT a FROM t WHERE NOT NOT a",
               "End of SELECT statement expected, instead found 'a'"},
        TFails{"SELECT a FROM t WHERE - -1 = a",
               "Unknown or unexpected symbol '-' found in WHERE clause"},
        TFails{"SELECT a FROM t WHERE COUNT(a) > 1",
               "Aggregate functions are not allowed in WHERE clause"},
        TFails{"SELECT a FROM t WHERE b = TRUE(1)",
               "Right parentheses expected after TRUE function, instead found '1' in WHERE clause"},
        TFails{"SELECT QRVText(a b) FROM t",
               "Comma separator expected after QRVTEXT function argument, instead found 'b' in "
               "source column "
               "expression"},
        TFails{"SELECT QRVText(a, b, c) FROM t",
               "Right parentheses expected after QRVTEXT function, instead found ',' in source "
               "column expression"}));

// Every separator and keyword message of the function calls.
INSTANTIATE_TEST_SUITE_P(
    Functions, FailsTest,
    ::testing::Values(
        TFails{"SELECT SUBSTRING(a 1) FROM t",
               "FROM keyword or comma separator expected after first SUBSTRING function "
               "argument, instead found '1' in source column expression"},
        TFails{"SELECT REPLACE(a b) FROM t",
               "WITH keyword or comma separator expected after first REPLACE function "
               "argument, instead found 'b' in source column expression"},
        TFails{"SELECT REPLACE(a WITH b c) FROM t",
               "IN keyword or comma separator expected after second REPLACE "
               "function argument, instead found 'c' in source column expression"},
        TFails{"SELECT POSITION(a b) FROM t",
               "IN keyword or comma separator expected after first POS or POSITION "
               "function argument, instead found 'b' in source column expression"},
        TFails{"SELECT OCCURS(a b) FROM t",
               "IN keyword or comma separator expected after first OCCURS function "
               "argument, instead found 'b' in source column expression"},
        TFails{"SELECT TRIM(a) FROM t",
               "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found "
               "'a' in source column expression"},
        TFails{"SELECT TRIM(LEADING ' ' a) FROM t",
               "FROM keyword or comma separator expected after second TRIM "
               "function argument, instead found 'a' in source column expression"},
        TFails{"SELECT LEFT(a 2) FROM t",
               "FOR keyword or comma separator expected after first LEFT function argument, "
               "instead found '2' in source column expression"},
        TFails{"SELECT right(a 2) FROM t",
               "FOR keyword or comma separator expected after first RIGHT function "
               "argument, instead found '2' in source column expression"},
        TFails{"SELECT REPEAT(a 2) FROM t",
               "FOR keyword or comma separator expected after first REPEAT function "
               "argument, instead found '2' in source column expression"},
        TFails{"SELECT CONCAT(a b) FROM t",
               "WITH keyword or comma separator expected after first CONCAT function "
               "argument, instead found 'b' in source column expression"},
        TFails{"SELECT CAST(a b) FROM t",
               "AS keyword or comma separator expected after first CAST function argument, "
               "instead found 'b' in source column expression"},
        TFails{"SELECT EXTRACT(CENTURY FROM a) FROM t",
               "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND "
               "keyword expected after "
               "EXTRACT keyword, instead found 'CENTURY' in source column expression"},
        TFails{"SELECT EXTRACT(YEAR a) FROM t",
               "FROM keyword or comma separator expected after second EXTRACT "
               "function argument, instead found 'a' in source column expression"},
        TFails{"SELECT IF(a THEN b c) FROM t",
               "ELSE keyword or comma separator expected after second IF function "
               "argument, instead found 'c' in source column expression"},
        TFails{"SELECT IF(a b) FROM t",
               "THEN keyword or comma separator expected after first IF function argument, "
               "instead found 'b' in source column expression"},
        TFails{"SELECT COALESCE() FROM t",
               "You must provide at least one value as an argument of the COALESCE operator  in "
               "source column "
               "expression"},
        TFails{"SELECT IFNULL(a b) FROM t",
               "THEN keyword or comma separator expected after first IFNULL function "
               "argument, instead found 'b' in source column expression"},
        TFails{"SELECT IFNULL(a THEN b c) FROM t",
               "ELSE keyword or comma separator expected after second IFNULL "
               "function argument, instead found 'c' in source column expression"},
        TFails{"SELECT MOD(a b) FROM t",
               "Comma separator expected after first MOD function argument, instead found "
               "'b' in source column expression"},
        TFails{"SELECT ATAN2(a b) FROM t",
               "Comma separator expected after first ATAN2 function argument, instead "
               "found 'b' in source column expression"},
        TFails{"SELECT POWER(a b) FROM t",
               "TO keyword or comma separator expected after first POWER function "
               "argument, instead found 'b' in source column expression"},
        TFails{"SELECT TEXTSEARCH(a b) FROM t",
               "IN keyword or comma separator expected after first TEXTSEARCH "
               "function argument, instead found 'b' in source column expression"},
        TFails{"SELECT TEXTOCCURS(a b) FROM t",
               "IN keyword or comma separator expected after first TEXTOCCURS "
               "function argument, instead found 'b' in source column expression"},
        TFails{"SELECT ROUND(a 2) FROM t",
               "Right parentheses expected after ROUND function, instead found '2' in source "
               "column expression"},
        TFails{"SELECT UPPER() FROM t",
               "Unknown or unexpected symbol ')' found in source column expression"}));

// Type arguments are checked from left to right. Lengths must lie in 1 to 512, so BYTES(0) fails;
// scales must lie in 0 to 4, so DECIMAL(10, 5) fails while DECIMAL(10, 2 3) passes that check and
// stops at the 3. CHAR takes a single argument, so its comma is met where the parenthesis is due,
// whereas DECIMAL and FLOAT require a comma before a second one. In CAST(a AS DECIMAL(10, 2) FROM
// t the one closing parenthesis belongs to DECIMAL, so the error names CAST and finds 'FROM'.
INSTANTIATE_TEST_SUITE_P(
    DataTypes, FailsTest,
    ::testing::Values(
        TFails{"SELECT CAST(a AS FOO) FROM t",
               "SQL data type keyword expected, instead found 'FOO' in source column expression"},
        TFails{"SELECT CAST(a AS) FROM t",
               "SQL data type keyword expected, instead found ')' in source column expression"},
        TFails{"SELECT CAST(a AS CHAR) FROM t",
               "Left parentheses expected after CHAR data type, instead found ')' in source column "
               "expression"},
        TFails{"SELECT CAST(a AS VARCHAR('x')) FROM t",
               "Length argument must be an integer in source column expression"},
        TFails{"SELECT CAST(a AS BYTES(0)) FROM t",
               "Length argument must be an integer greater than 0 and less than or equal to 512 in "
               "source column "
               "expression"},
        TFails{"SELECT CAST(a AS CHAR(10, 2)) FROM t",
               "Right parentheses expected after CHAR data type arguments, instead found ',' in "
               "source column "
               "expression"},
        TFails{"SELECT CAST(a AS DECIMAL(10 2)) FROM t",
               "Comma expected after first DECIMAL argument, instead found '2' in source column "
               "expression"},
        TFails{"SELECT CAST(a AS NUMERIC(10, 'x')) FROM t",
               "Scale argument must be an integer in source column expression"},
        TFails{"SELECT CAST(a AS DECIMAL(10, 5)) FROM t",
               "Scale argument must be an integer less than or equal to 4 but greater than or "
               "equal to 0 for the BCD "
               "data type source column expression"},
        TFails{"SELECT CAST(a AS DECIMAL(10, 2 3)) FROM t",
               "Right parentheses expected after DECIMAL data type arguments, instead found '3' in "
               "source column "
               "expression"},
        TFails{"SELECT CAST(a AS DECIMAL(10, 2) FROM t",
               "Right parentheses expected after CAST function, instead found 'FROM' in source "
               "column expression"},
        TFails{"SELECT CAST(a AS FLOAT(10 2)) FROM t",
               "Comma expected after first FLOAT argument, instead found '2' in source column "
               "expression"},
        TFails{"SELECT CAST(a AS FLOAT(10, 2 3)) FROM t",
               "Right parentheses expected after FLOAT data type arguments, instead found '3' in "
               "source column "
               "expression"}));

}  // namespace
}  // namespace cairn
