// The parsed shape of the application's own statements and of the
// constructs that execution relies on.

#include <gtest/gtest.h>

#include <string>

#include "db/sql/query_statement.h"

namespace cairn {
namespace {

// Table names written without a path resolve against this directory, so "FROM vhfqsos" yields
// Database "/home/op/morvast". The tests here never create a table in it; they look only at what
// Prepare makes of the text.
const TStatementDatabase kDatabase{"/home/op/morvast", false};

// Owns the statement whose tree a test inspects, so references and node pointers taken from Root()
// are good only while this object lives. Prepare runs in the constructor, which lets a parse error
// leave it as an exception; the depth tests rely on that.
struct TPrepared {
  explicit TPrepared(const std::string& text) : Statement(kDatabase) { Statement.Prepare(text); }
  TDataQuery& Root() { return Statement.Root(); }
  TQueryStatement Statement;
};

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void. An index past
// the end is still stopped, since at() throws and ends the test instead of reading beyond the
// vector.
const TExpToken* Arg(const TExpToken* node, std::size_t i) {
  EXPECT_NE(node, nullptr);
  EXPECT_LT(i, node->Args.size());
  return node->Args.at(i);
}

// An empty correlation means the column was written without a qualifier: the parser keeps what the
// text says and does not fill in the table. A failed ASSERT leaves only this helper, so the
// calling test goes on.
void ExpectColumn(const TExpToken* node, const std::string& correlation,
                  const std::string& column) {
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->NodeClass, ncColumn);
  EXPECT_EQ(node->CorrelationName, correlation);
  EXPECT_EQ(node->ColumnName, column);
}

// Checks the operator node alone. Callers walk Left and Right themselves, so they should check a
// parent with this before they go through its operands.
void ExpectBinary(const TExpToken* node, std::uint8_t code) {
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->NodeClass, ncBinary);
  EXPECT_EQ(node->Code, code);
}

TEST(StatementShapeTest, GroupedQsoView) {
  TPrepared q(
      "SELECT Callsign,WWL, MAX(Date) as Date, Band, COUNT(CallSign) AS QSOs\r\n"
      "FROM vhfqsos\r\n"
      "GROUP BY Callsign,WWL,Band\r\n"
      "ORDER BY Callsign,WWL,Band, Date desc");
  TDataQuery& root = q.Root();
  EXPECT_EQ(q.Statement.Kind(), skSelect);
  ASSERT_EQ(root.SourceTables.size(), 1u);
  EXPECT_EQ(root.SourceTables[0]->TableName, "vhfqsos");
  // A table without an alias takes its own name as correlation name, which is what lets columns be
  // qualified with the table name.
  EXPECT_EQ(root.SourceTables[0]->CorrelationName, "vhfqsos");
  EXPECT_EQ(root.SourceTables[0]->Database, "/home/op/morvast");
  ASSERT_EQ(root.ResultFields.size(), 5u);
  const TResultField& max = *root.ResultFields[2];
  EXPECT_EQ(max.AggregateKind, ecMax);
  EXPECT_EQ(max.Alias, "Date");
  // Text holds the expression as written, without the alias: "MAX(Date) as Date" gives Text
  // "MAX(Date)" and Alias "Date".
  EXPECT_EQ(max.Text, "MAX(Date)");
  ExpectColumn(Arg(max.Expression.get(), 0), "", "Date");
  EXPECT_EQ(root.ResultFields[4]->AggregateKind, ecCount);
  EXPECT_EQ(root.ResultFields[4]->Alias, "QSOs");
  // COUNT of a column must stay distinct from COUNT(*): in SQL the first skips nulls and the
  // second counts rows.
  EXPECT_FALSE(root.ResultFields[4]->IsCountStar);
  EXPECT_EQ(root.ResultFields[0]->ColumnName, "Callsign");
  EXPECT_FALSE(root.ResultFields[0]->IsComputed);
  EXPECT_TRUE(root.HasGroupBy);
  ASSERT_EQ(root.GroupBy.size(), 3u);
  EXPECT_EQ(root.GroupBy[2]->ColumnName, "Band");
  ASSERT_EQ(root.OrderBy.size(), 4u);
  // A direction belongs to the one key it follows. "Band, Date desc" leaves Band, the third key,
  // ascending and turns only Date, the fourth.
  EXPECT_FALSE(root.OrderBy[2]->Descending);
  EXPECT_TRUE(root.OrderBy[3]->Descending);
  EXPECT_EQ(root.OrderBy[3]->ColumnName, "Date");
  EXPECT_TRUE(root.HasComputedColumns);
  EXPECT_FALSE(root.MultiTable);
}

TEST(StatementShapeTest, PerCallCountIntoMemoryTable) {
  TPrepared q(
      "SELECT Callsign as Call, WWL, COUNT (Callsign) as WWLQSOs \r\n"
      "INTO \"\\Memory\\QSOsPerCall\" \r\n"
      "FROM vhfqsos \r\n"
      "GROUP BY Call,WWL");
  TDataQuery& root = q.Root();
  // The C++ escapes double each backslash, so the SQL holds \Memory\QSOsPerCall. IntoText keeps
  // that name without its quotes, while Into holds it split into the database "Memory" and the
  // table "QSOsPerCall".
  EXPECT_EQ(root.IntoText, "\\Memory\\QSOsPerCall");
  EXPECT_TRUE(root.Into.InMemory);
  EXPECT_EQ(root.Into.Database, "Memory");
  EXPECT_EQ(root.Into.TableName, "QSOsPerCall");
  ASSERT_EQ(root.ResultFields.size(), 3u);
  EXPECT_EQ(root.ResultFields[0]->Alias, "Call");
  EXPECT_EQ(root.ResultFields[0]->ColumnName, "Callsign");
  // The blank before the parenthesis does not matter.
  EXPECT_EQ(root.ResultFields[2]->AggregateKind, ecCount);
  EXPECT_EQ(root.ResultFields[2]->Alias, "WWLQSOs");
  EXPECT_EQ(root.ResultFields[2]->Text, "COUNT (Callsign)");
  // The key was written as the alias and stays so after parsing: it reads "Call" although the
  // result column behind it is Callsign. Whatever uses GroupBy has to match aliases as well as
  // column names.
  EXPECT_EQ(root.GroupBy[0]->ColumnName, "Call");
}

TEST(StatementShapeTest, LeftJoinToMemoryTable) {
  TPrepared q(
      "SELECT Callsign,WWL, MAX(Date) as Date, Band, COUNT(CallSign) AS QSOs, QSOsPerCall.WWLQSOs "
      "as WWLQSOs\r\n"
      "FROM vhfqsos\r\n"
      "LEFT JOIN \"\\Memory\\QSOsPerCall\" on (QSOsPerCall.Call=Callsign and "
      "QSOsPerCall.WWL=WWL)\r\n"
      "GROUP BY Callsign,WWL,Band,WWLQSOs\r\n"
      "ORDER BY Callsign,WWL,Band");
  TDataQuery& root = q.Root();
  ASSERT_EQ(root.SourceTables.size(), 2u);
  const TSourceTable& joined = *root.SourceTables[1];
  // TableNo counts from 1 while the vector counts from 0, so the entry at index 1 carries number
  // 2.
  EXPECT_EQ(joined.TableNo, 2);
  EXPECT_TRUE(joined.InMemory);
  EXPECT_EQ(joined.TableName, "QSOsPerCall");
  EXPECT_EQ(joined.CorrelationName, "QSOsPerCall");
  ASSERT_EQ(root.Joins.size(), 1u);
  EXPECT_EQ(root.Joins[0]->JoinType, jtLeft);
  // The join points at the entry in SourceTables itself, not at a copy, hence the comparison of
  // addresses.
  EXPECT_EQ(root.Joins[0]->Table, &joined);
  const TExpToken* on = root.Joins[0]->Condition.get();
  // The parentheses around the condition leave no node of their own; the root of the tree is the
  // AND, with one comparison on each side.
  ExpectBinary(on, ecAnd);
  ExpectBinary(on->Left, ecEqual);
  ExpectColumn(on->Left->Left, "QSOsPerCall", "Call");
  ExpectColumn(on->Left->Right, "", "Callsign");
  EXPECT_TRUE(root.MultiTable);
  // The qualifier is split off a result column too: QSOsPerCall.WWLQSOs becomes correlation
  // "QSOsPerCall" and column "WWLQSOs".
  EXPECT_EQ(root.ResultFields[5]->CorrelationName, "QSOsPerCall");
  EXPECT_EQ(root.ResultFields[5]->ColumnName, "WWLQSOs");
  EXPECT_EQ(root.GroupBy.size(), 4u);
  EXPECT_EQ(root.OrderBy.size(), 3u);
}

// Three levels of query are nested here. The root holds the INSERT target and its column list, its
// only sub-query is the SELECT that supplies the rows, and that one in turn holds the SELECT of
// the NOT IN.
TEST(StatementShapeTest, LoggerImportInsertSelect) {
  const std::string t = "\"/home/op/morvast/vhfqsos.dat\"";
  const std::string s = "\"C:\\Logs\\Contest 2010.DAT\"";
  TPrepared q("INSERT INTO " + t + " (Callsign, WWL, Date, Band)\r\n" +
              "SELECT DISTINCT Call, Received_WWL, Date, Band\r\n" + "FROM " + s + "\r\n" +
              "WHERE\r\n" + "(Call not in\r\n" + "  (SELECT Callsign FROM " + t + " as t1\r\n" +
              "   INNER JOIN " + s + " as t2 ON\r\n" +
              "     (Call=Callsign AND t1.WWL=t2.Received_WWL AND t1.Date=t2.Date AND "
              "t1.Band=t2.Band)\r\n" +
              "  )\r\n" + ") AND QSO_points>0");
  TDataQuery& root = q.Root();
  EXPECT_EQ(q.Statement.Kind(), skInsert);
  // The path and the .dat extension are stripped from the quoted file name; the directory part is
  // kept in the source table's Database, as checked below.
  EXPECT_EQ(q.Statement.TargetTableName(), "vhfqsos");
  ASSERT_EQ(root.SourceTables.size(), 1u);
  EXPECT_EQ(root.SourceTables[0]->Database, "/home/op/morvast");
  ASSERT_EQ(root.UpdateFields.size(), 4u);
  EXPECT_EQ(root.UpdateFields[2]->ColumnName, "Date");
  ASSERT_EQ(root.SubQueries.size(), 1u);

  TDataQuery& source = *root.SubQueries[0];
  EXPECT_EQ(source.SubQueryKind, sqInsertSource);
  EXPECT_TRUE(source.Distinct);
  ASSERT_EQ(source.SourceTables.size(), 1u);
  // Backslashes in a path become slashes and the extension goes whatever its case, so
  // C:\Logs\Contest 2010.DAT splits into "C:/Logs" and "Contest 2010". The blank in the file name
  // is kept.
  EXPECT_EQ(source.SourceTables[0]->Database, "C:/Logs");
  EXPECT_EQ(source.SourceTables[0]->TableName, "Contest 2010");
  EXPECT_EQ(source.ResultFields.size(), 4u);
  ASSERT_EQ(source.SubQueries.size(), 1u);

  // WHERE (Call NOT IN (SELECT ...)) AND QSO_points > 0
  const TExpToken* where = source.Where.get();
  ExpectBinary(where, ecAnd);
  const TExpToken* notIn = where->Left;
  EXPECT_EQ(notIn->NodeClass, ncPredicate);
  // NOT is folded into the predicate's code instead of becoming a node above it. Args[0] is the
  // value tested and Args[1] the sub-select.
  EXPECT_EQ(notIn->Code, ecNotInSelect);
  ExpectColumn(Arg(notIn, 0), "", "Call");
  EXPECT_EQ(Arg(notIn, 1)->NodeClass, ncSubSelect);
  TDataQuery& sub = *source.SubQueries[0];
  // The expression node and the SubQueries list refer to one and the same query object, so a
  // change made through either is seen through both.
  EXPECT_EQ(Arg(notIn, 1)->SubQuery, &sub);
  EXPECT_EQ(sub.SubQueryKind, sqInSelect);
  ASSERT_EQ(sub.SourceTables.size(), 2u);
  EXPECT_EQ(sub.SourceTables[0]->CorrelationName, "t1");
  EXPECT_EQ(sub.SourceTables[0]->TableName, "vhfqsos");
  EXPECT_EQ(sub.SourceTables[1]->CorrelationName, "t2");
  ASSERT_EQ(sub.Joins.size(), 1u);
  EXPECT_EQ(sub.Joins[0]->JoinType, jtInner);
  ExpectBinary(where->Right, ecGreater);
  // The clause texts: the sub-select's own marks do not cut the outer text.
  EXPECT_EQ(source.WhereText, "(Call not in  (SELECT Callsign FROM " + t + " as t1   INNER JOIN " +
                                  s +
                                  " as t2 ON     (Call=Callsign AND t1.WWL=t2.Received_WWL AND "
                                  "t1.Date=t2.Date AND t1.Band=t2.Band)  )"
                                  ") AND QSO_points>0");
  EXPECT_EQ(sub.Joins[0]->Text,
            "(Call=Callsign AND t1.WWL=t2.Received_WWL AND t1.Date=t2.Date AND t1.Band=t2.Band)");
  // Line breaks drop out of the stored text while blanks stay: "as t1", a line break and three
  // blanks before INNER become "as t1   INNER". The break and the blanks ahead of the closing
  // parenthesis are not part of the text, which ends at "t1.Band=t2.Band)".
  EXPECT_EQ(Arg(notIn, 1)->Text,
            "SELECT Callsign FROM " + t + " as t1   INNER JOIN " + s +
                " as t2 ON     (Call=Callsign AND t1.WWL=t2.Received_WWL AND t1.Date=t2.Date "
                "AND t1.Band=t2.Band)");
}

// One row of the parameterized test: a statement's text and what Prepare must report for it.
// Params is the number of "?" marks in the whole text; the first UPDATE below has three in SET and
// two in WHERE, so 5.
struct TAppStatement {
  const char* Text;
  std::uint8_t Kind;
  int Params;
  const char* Target;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of
// TAppStatement. Without it a failure would show the struct's raw bytes instead of the statement.
void PrintTo(const TAppStatement& c, std::ostream* os) {
  *os << c.Text;
}

class AppStatementTest : public ::testing::TestWithParam<TAppStatement> {};

// The target is compared with its case intact, so "VHFMstr" and "vhfmstr" are different
// expectations even where the same table is meant.
TEST_P(AppStatementTest, ParsesWithItsParameters) {
  TPrepared q(GetParam().Text);
  EXPECT_EQ(q.Statement.Kind(), GetParam().Kind);
  EXPECT_EQ(q.Statement.ParamCount(), GetParam().Params);
  EXPECT_EQ(q.Statement.TargetTableName(), GetParam().Target);
}

// The editing dialogs' statements after the query component replaced each
// :name by "?".
INSTANTIATE_TEST_SUITE_P(
    EditingDialogs, AppStatementTest,
    ::testing::Values(
        TAppStatement{"UPDATE vhfmstr\r\nSET Call=?, \r\nWWL=?,\r\nQRV=?\r\nWHERE Call=? AND WWL=?",
                      skUpdate, 5, "vhfmstr"},
        TAppStatement{"INSERT INTO vhfmstr (Call, WWL, QRV, Last_Active)\r\nVALUES (?, ?, ?, ?)",
                      skInsert, 4, "vhfmstr"},
        TAppStatement{"DELETE FROM VHFMstr WHERE Call='DL1ABC' AND WWL='JO62QM'", skDelete, 0,
                      "VHFMstr"},
        TAppStatement{"DELETE FROM VHFMstr WHERE Call='O''BRIEN'", skDelete, 0, "VHFMstr"},
        TAppStatement{
            "DELETE FROM vhfqsos \r\nWHERE Callsign=? AND \r\nWWL=? AND \r\nBand=? AND Date=?",
            skDelete, 4, "vhfqsos"},
        TAppStatement{"INSERT INTO vhfqsos (Callsign, WWL, Band, Date)\r\nVALUES (?, ?, ?, ?)",
                      skInsert, 4, "vhfqsos"},
        TAppStatement{"UPDATE vhfqsos \r\nSET Callsign=?, \r\nWWL=?, \r\nBand=?, \r\nDate=? "
                      "\r\nWHERE Callsign=? AND "
                      "\r\nBand=? AND \r\nWWL=? AND \r\nDate=?",
                      skUpdate, 8, "vhfqsos"},
        TAppStatement{"SELECT * FROM vhfqsos WHERE Callsign='DL1ABC' AND WWL='JO62QM' AND "
                      "Band='144 MHz' ORDER BY "
                      "Date DESC",
                      skSelect, 0, ""},
        TAppStatement{"SELECT *  FROM vhfqsos \r\nWHERE Callsign=? AND \r\nWWL=? AND \r\nBand=? "
                      "AND \r\nDate=?",
                      skSelect, 4, ""},
        TAppStatement{"DELETE FROM vhfmstr", skDelete, 0, "vhfmstr"},
        TAppStatement{"DELETE FROM vhfqsos", skDelete, 0, "vhfqsos"}));

// A "?" has no name, so its place in the list is all that identifies it. The list must follow the
// text from left to right, even when the marks sit in different queries of the tree.
TEST(StatementShapeTest, ParametersFollowTheTextAcrossSubSelectsAndMembers) {
  TPrepared q(
      "SELECT a FROM t WHERE b = ? AND c IN (SELECT d FROM u WHERE e = ?) "
      "UNION SELECT f FROM v WHERE g BETWEEN ? AND 5");
  TDataQuery& root = q.Root();
  const auto& params = q.Statement.Parameters();
  ASSERT_EQ(params.size(), 3u);
  // Pointers are compared, not values: the list holds the very nodes of the tree, so a value set
  // through the list reaches the expression. WHERE is an AND here, and its left side is "b = ?".
  EXPECT_EQ(params[0], root.Where->Left->Right);
  EXPECT_EQ(params[1], root.SubQueries.at(0)->Where->Right);
  // BETWEEN keeps its operands in Args with the tested column first, so the lower bound, here the
  // "?", is Args[1].
  EXPECT_EQ(params[2], root.Members.at(0)->Where->Args.at(1));
  // Until a value is supplied, a parameter is a constant that is null and has no type.
  for (const TExpToken* p : params) {
    EXPECT_EQ(p->NodeClass, ncConstant);
    EXPECT_EQ(p->DataType, dtUntyped);
    EXPECT_EQ(p->IsNull, 1);
  }
}

// UpdateFields and UpdateValues run in parallel: entry i of one is assigned from entry i of the
// other, so both need the same length and order.
TEST(StatementShapeTest, UpdateSetValuesAndParameters) {
  TPrepared q("UPDATE vhfmstr SET Call=?, WWL='JO62', QRV=QRV+1 WHERE Call=?");
  TDataQuery& root = q.Root();
  ASSERT_EQ(root.UpdateFields.size(), 3u);
  ASSERT_EQ(root.UpdateValues.size(), 3u);
  // A SET value that is just "?" is the parameter node itself. SET comes before WHERE in the text,
  // so its mark is parameter 0 and the one in WHERE is parameter 1.
  EXPECT_EQ(root.UpdateValues[0]->Expression.get(), q.Statement.Parameters()[0]);
  EXPECT_EQ(root.UpdateValues[1]->Expression->StringValue(), "JO62");
  EXPECT_EQ(root.UpdateValues[2]->Text, "QRV+1");
  EXPECT_EQ(root.Where->Right, q.Statement.Parameters()[1]);
}

// The text names four tables, t, t, u and v, but the t in FROM is the target again and gets no
// second entry, which leaves three.
TEST(StatementShapeTest, UpdateFromReusesTheTargetAndAddsJoinedTables) {
  TPrepared q("UPDATE t x SET a = u.b FROM t x INNER JOIN u ON u.c = x.c, v WHERE v.d = x.d");
  TDataQuery& root = q.Root();
  ASSERT_EQ(root.SourceTables.size(), 3u);
  EXPECT_EQ(root.SourceTables[0]->CorrelationName, "x");
  EXPECT_EQ(root.SourceTables[1]->TableName, "u");
  EXPECT_EQ(root.SourceTables[2]->TableNo, 3);
  // Only u came with a JOIN and its condition. The table v after the comma is a plain source with
  // number 3, and its link to x stands in WHERE.
  ASSERT_EQ(root.Joins.size(), 1u);
  EXPECT_EQ(root.Joins[0]->Table, root.SourceTables[1].get());
}

// The first SELECT is the root and each later one a member that carries the operation written
// before it. Three operators therefore give three members for four SELECTs.
TEST(StatementShapeTest, SetOperationsAndTheCombinedResultClauses) {
  TPrepared q(
      "SELECT a FROM t UNION SELECT b FROM u INTERSECT ALL SELECT c FROM v TOP 3 EXCEPT ALL SELECT "
      "d FROM w "
      "ORDER BY 1 DESC NOCASE TOP 10 ENCRYPTED WITH 'pw'");
  TDataQuery& root = q.Root();
  ASSERT_EQ(root.Members.size(), 3u);
  EXPECT_EQ(root.Members[0]->SetOperation, soUnion);
  EXPECT_EQ(root.Members[1]->SetOperation, soIntersectAll);
  // A TOP written before the next set operator belongs to the SELECT it follows, so v keeps 3. The
  // clauses after the last SELECT apply to the combined result and go to the root: TOP 10, the
  // ORDER BY and the password are not found on Members[2].
  EXPECT_EQ(root.Members[1]->Top, 3);
  EXPECT_EQ(root.Members[2]->SetOperation, soExceptAll);
  EXPECT_TRUE(root.HasOrderBy);
  EXPECT_TRUE(root.OrderBy[0]->Descending);
  // ORDER BY may name a result column by its position, counted from 1.
  EXPECT_EQ(root.OrderBy[0]->ColumnNumber, 1);
  EXPECT_TRUE(root.OrderByNoCase);
  EXPECT_EQ(root.Top, 10);
  EXPECT_TRUE(root.Encrypted);
  EXPECT_EQ(root.Password, "pw");
}

TEST(StatementShapeTest, SelectListFlags) {
  // The temporary lives until the end of the full expression, long enough to ask its statement. A
  // bare * as the only item counts as select-all; a further item or a qualifier such as x.* does
  // not.
  EXPECT_TRUE(TPrepared("SELECT * FROM t").Statement.SelectAll());
  EXPECT_FALSE(TPrepared("SELECT *, a FROM t").Statement.SelectAll());
  TPrepared corrStar("SELECT x.*, y.a b FROM t x, u y");
  EXPECT_FALSE(corrStar.Statement.SelectAll());
  EXPECT_TRUE(corrStar.Root().ResultFields[0]->IsAllColumns);
  EXPECT_EQ(corrStar.Root().ResultFields[0]->CorrelationName, "x");
  // The alias may follow the expression without AS, as in "y.a b".
  EXPECT_EQ(corrStar.Root().ResultFields[1]->Alias, "b");
  EXPECT_TRUE(corrStar.Root().MultiTable);

  TPrepared aggregates("SELECT COUNT(*), AVG(a), RUNSUM(b) + 1 AS r.total FROM t");
  EXPECT_TRUE(aggregates.Root().ResultFields[0]->IsCountStar);
  EXPECT_TRUE(aggregates.Root().UsesAvgOrStdDev);
  EXPECT_TRUE(aggregates.Root().UsesRunSum);
  // AggregateKind is set only when the whole item is one aggregate. RUNSUM(b) + 1 is an expression
  // around one, so the kind is none, yet UsesRunSum is still raised for the query.
  EXPECT_EQ(aggregates.Root().ResultFields[2]->AggregateKind, ecNone);
  // Of a qualified alias only the last part is kept: r.total becomes "total".
  EXPECT_EQ(aggregates.Root().ResultFields[2]->Alias, "total");
  EXPECT_FALSE(TPrepared("SELECT a FROM t").Root().UsesAvgOrStdDev);
}

// Both settings must be in place before Prepare, which hands them to the query tree. Nested
// queries keep the defaults, true and -1, so a row limit cannot cut the set that an IN is tested
// against.
TEST(StatementShapeTest, RequestLiveAndMaxRowCountGoToTheRootSelectOnly) {
  TQueryStatement select(kDatabase);
  select.RequestLive = false;
  select.SetMaxRowCount(50);
  select.Prepare("SELECT a FROM t WHERE b IN (SELECT c FROM u)");
  EXPECT_FALSE(select.Root().RequestLive);
  EXPECT_EQ(select.Root().MaxRowCount, 50);
  EXPECT_TRUE(select.Root().SubQueries[0]->RequestLive);
  EXPECT_EQ(select.Root().SubQueries[0]->MaxRowCount, -1);

  TQueryStatement remove(kDatabase);
  remove.RequestLive = false;
  remove.SetMaxRowCount(50);
  remove.Prepare("DELETE FROM t");
  // A statement that is not a SELECT ignores both settings and keeps the defaults, although the
  // caller asked for a limit of 50.
  EXPECT_TRUE(remove.Root().RequestLive);
  EXPECT_EQ(remove.Root().MaxRowCount, -1);
}

TEST(StatementShapeTest, CommitClauseAndClauseValues) {
  TPrepared insert("INSERT INTO t SELECT a FROM u COMMIT INTERVAL 250 FLUSH");
  EXPECT_TRUE(insert.Root().CommitIntervalGiven);
  EXPECT_EQ(insert.Root().CommitInterval, 250);
  EXPECT_TRUE(insert.Root().CommitFlush);
  // COMMIT after the source query's table is the clause, not its alias.
  EXPECT_EQ(insert.Root().SubQueries[0]->SourceTables[0]->CorrelationName, "u");

  TPrepared locale("SELECT a FROM t LOCALE CODE 0 NOJOINOPTIMIZE");
  // A separate flag is needed because 0 is itself an id that can be given, so LocaleId alone could
  // not tell whether the clause was written.
  EXPECT_TRUE(locale.Root().LocaleGiven);
  EXPECT_EQ(locale.Root().LocaleId, 0);
  EXPECT_TRUE(locale.Root().NoJoinOptimize);

  TPrepared empty("SELECT a FROM t ENCRYPTED WITH ''");
  EXPECT_FALSE(empty.Root().Encrypted);
}

TEST(StatementShapeTest, LocaleNamesComeFromTheEngine) {
  TLocaleLookup locales;
  // The two callbacks serve the two forms of the clause: KnowsId accepts or refuses a number,
  // FindName turns a name into one. The name is compared without regard to case, so 'german
  // (germany)' finds 1031.
  locales.KnowsId = [](std::int32_t id) { return id == 0 || id == 1031; };
  locales.FindName = [](const std::string& name, std::int32_t& id) {
    if (!SqlSameText(name, "German (Germany)")) return false;
    id = 1031;
    return true;
  };
  TQueryStatement code(kDatabase, locales);
  code.Prepare("SELECT a FROM t LOCALE CODE 1031");
  EXPECT_EQ(code.Root().LocaleId, 1031);
  TQueryStatement name(kDatabase, locales);
  name.Prepare("SELECT a FROM t LOCALE 'german (germany)'");
  EXPECT_EQ(name.Root().LocaleId, 1031);
}

TEST(StatementShapeTest, TableStatementsCarryTheirTargets) {
  TPrepared create(
      "CREATE TABLE IF NOT EXISTS \"\\Memory\\x\" (Call VARCHAR(12) NOT NULL, QRV WORD DEFAULT 0, "
      "Last_Active "
      "SMALLINT MIN -3000, PRIMARY KEY (Call), LAST AUTOINC 5)");
  EXPECT_EQ(create.Statement.Kind(), skCreateTable);
  EXPECT_EQ(create.Statement.TargetTableName(), "x");
  EXPECT_TRUE(create.Root().IfNotExists);
  EXPECT_TRUE(create.Root().SourceTables[0]->InMemory);
  ASSERT_EQ(create.Root().CreateFields.size(), 3u);
  // The stored size is one more than the declared length: VARCHAR(12) gives 13.
  EXPECT_EQ(create.Root().CreateFields[0]->Size, 13u);
  EXPECT_TRUE(create.Root().CreateFields[0]->Required);
  EXPECT_EQ(create.Root().CreateFields[1]->DataType, dtWord);
  EXPECT_EQ(create.Root().CreateFields[2]->MinimumText, "-3000");
  ASSERT_EQ(create.Root().CreateIndexes.size(), 1u);
  EXPECT_TRUE(create.Root().CreateIndexes[0]->Primary);
  // Inside the parentheses LAST AUTOINC 5 is an option of the table and not a fourth column, which
  // is why CreateFields holds three entries.
  EXPECT_EQ(create.Root().LastAutoInc, 5);
  // The defaults of clauses that were not given.
  EXPECT_EQ(create.Root().IndexPageSize, 4096);
  EXPECT_EQ(create.Root().BlobBlockSize, 512);
  EXPECT_EQ(create.Root().UserMajorVersion, 1);
  EXPECT_EQ(create.Root().DateFormat, "yyyy-mm-dd");
  EXPECT_EQ(create.Root().TimeFormat, "hh:mm:ss.zzz ampm");

  // The same words can also declare a column. "Last AUTOINC" with no number after it is a column
  // called Last of type AUTOINC, so there are two columns and the option stays at -1.
  TPrepared lastColumn("CREATE TABLE t (Last AUTOINC, ID INTEGER)");
  EXPECT_EQ(lastColumn.Root().CreateFields.size(), 2u);
  EXPECT_EQ(lastColumn.Root().LastAutoInc, -1);

  TPrepared rename("RENAME TABLE IF EXISTS \"a.dat\" TO b");
  EXPECT_TRUE(rename.Root().IfExists);
  EXPECT_EQ(rename.Statement.TargetTableName(), "a");
  EXPECT_EQ(rename.Root().NewTableName, "b");

  // The table is quoted and the index name follows after a dot. The dot in "t.dat" is inside the
  // quotes and does not end the table name.
  TPrepared dropIndex("DROP INDEX \"/data/t.dat\".ByCall");
  EXPECT_EQ(dropIndex.Root().SourceTables[0]->Database, "/data");
  EXPECT_EQ(dropIndex.Root().IndexName, "ByCall");
}

TEST(StatementShapeTest, AFailedPrepareLeavesTheStatementUnpreparedAndReusable) {
  TQueryStatement statement(kDatabase);
  statement.Prepare("SELECT a FROM t WHERE b = ?");
  EXPECT_EQ(statement.ParamCount(), 1);
  // The text breaks off inside the sub-select, after two parameters have been read. Neither these
  // nor the one of the earlier successful Prepare may remain, so the count goes to 0 and the kind
  // to skNone.
  EXPECT_THROW(
      statement.Prepare("SELECT a FROM t WHERE b = ? AND c IN (SELECT d FROM u WHERE e = ? AND"),
      ECairnEngineError);
  EXPECT_FALSE(statement.Prepared());
  EXPECT_EQ(statement.ParamCount(), 0);
  EXPECT_EQ(statement.Kind(), skNone);
  EXPECT_TRUE(statement.Root().SourceTables.empty());
  statement.Prepare("DELETE FROM t WHERE a = ?");
  EXPECT_EQ(statement.Kind(), skDelete);
  EXPECT_EQ(statement.ParamCount(), 1);
}

// The second statement has unclosed parentheses and would throw if it were parsed, so getting past
// the constructor is already part of the check.
TEST(StatementShapeTest, TextAfterTheSemicolonIsNotParsed) {
  TPrepared q("DELETE FROM t; DELETE FROM u WHERE ((");
  EXPECT_EQ(q.Statement.TargetTableName(), "t");
}

// Two separate limits are tried. Parentheses nest while the text is being parsed; a long chain of
// + has no parentheses at all but still builds a tree that gets one level deeper with each
// operator.
TEST(StatementShapeTest, NestingAndChainDepthAreLimited) {
  auto nested = [](int depth) {
    return "SELECT a FROM t WHERE " + std::string(depth, '(') + "a = 1" + std::string(depth, ')');
  };
  EXPECT_NO_THROW(TPrepared(nested(100)));
  EXPECT_THROW(TPrepared(nested(TExpressionParser::kMaxNesting + 1)), ECairnEngineError);

  // Joins the given number of ones by plus signs: chain(3) is "SELECT 1+1+1 FROM t", with one
  // operator fewer than terms.
  auto chain = [](int terms) {
    std::string text = "SELECT 1";
    for (int i = 1; i < terms; ++i) text += "+1";
    return text + " FROM t";
  };
  EXPECT_NO_THROW(TPrepared(chain(1000)));
  // Written as try and catch because EXPECT_THROW would check the type only, and the text of the
  // error matters here too. ADD_FAILURE covers the case that nothing is thrown.
  try {
    TPrepared(chain(TExpressionParser::kMaxTreeDepth + 10));
    ADD_FAILURE() << "a chain deeper than the limit parsed";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.ContextDetail(),
              "Expression nesting exceeds 1024 levels in source column expression");
  }
}

}  // namespace
}  // namespace cairn
