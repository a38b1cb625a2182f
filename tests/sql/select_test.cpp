// SELECT execution: the statements the program sends, the loops, result
// columns, set operations, live results, progress and the messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/sql/select_run.h"
#include "select_fixture.h"

namespace cairn::testing {
namespace {

using ::testing::HasSubstr;

// Runs SQL against a small table of contacts and compares rows, column names, flags, files and
// error texts with written expectations. SelectApp fills vhfqsos anew for each test, and tests add
// further tables where they need them. Most go through Run or ErrorOf; those that look at the
// statement itself, set parameters or limits, or execute twice use Prepare and Execute. Clearing
// statements_ in the middle of a test ends the earlier statements, which shows what outlives them.
const std::vector<TColumnDef> kQsoColumns = {
    {"Callsign", ftString, 12}, {"WWL", ftString, 6}, {"Date", ftDate}, {"Band", ftString, 10}};

// The six rows are chosen to tell rules apart: OK1AB and ok1ab differ only in case, DL1XY has two
// WWL values, each band has three rows, and the dates are out of order so that insertion order
// differs from date order. One index covers the four columns. The base SetUp must run first,
// because CreateTable needs its session and database.
class SelectApp : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    CreateTable("vhfqsos", kQsoColumns,
                {
                    {Str("OK1AB"), Str("JO70"), Date(2003, 5, 1), Str("144 MHz")},
                    {Str("DL1XY"), Str("JO50"), Date(2004, 6, 2), Str("432 MHz")},
                    {Str("OK1AB"), Str("JO70"), Date(2005, 5, 1), Str("144 MHz")},
                    {Str("OK1AB"), Str("JO70"), Date(2004, 7, 3), Str("432 MHz")},
                    {Str("DL1XY"), Str("JO51"), Date(2001, 1, 1), Str("432 MHz")},
                    {Str("ok1ab"), Str("JO70"), Date(2006, 1, 1), Str("144 MHz")},
                },
                {{1, 2, 3, 4}});
  }
};

// Grouping respects case, so ok1ab forms its own group and sorts after the upper-case names. The
// two OK1AB rows on 144 MHz, of 2003 and 2005, fold into one with the later date and a count of 2.
// In ORDER BY, Date means the MAX(Date) column; it decides nothing here, since the three keys
// before it are already unique per group.
TEST_F(SelectApp, QsoViewGroupsCountsAndOrdersByTheDateAlias) {
  TRows rows = Run(
      "SELECT Callsign,WWL, MAX(Date) as Date, Band, COUNT(CallSign) AS QSOs FROM vhfqsos GROUP "
      "BY Callsign,WWL,Band ORDER BY Callsign,WWL,Band, Date desc");
  TRows expected = {
      {"DL1XY", "JO50", "2004-06-02", "432 MHz", "1"},
      {"DL1XY", "JO51", "2001-01-01", "432 MHz", "1"},
      {"OK1AB", "JO70", "2005-05-01", "144 MHz", "2"},
      {"OK1AB", "JO70", "2004-07-03", "432 MHz", "1"},
      {"ok1ab", "JO70", "2006-01-01", "144 MHz", "1"},
  };
  EXPECT_EQ(rows, expected);
}

TEST_F(SelectApp, LibraryBuildCountsIntoMemoryAndJoinsTheCounts) {
  // GROUP BY uses the alias Call, not the column name. The four groups are DL1XY in JO50, DL1XY in
  // JO51, OK1AB in JO70 and ok1ab in JO70, with counts 1, 1, 3 and 1.
  const std::string count =
      "SELECT Callsign as Call, WWL, COUNT (Callsign) as WWLQSOs \nINTO \"\\Memory\\QSOsPerCall\" "
      "\nFROM vhfqsos \nGROUP BY Call,WWL";
  TQueryStatement& first = Prepare(count);
  first.Execute();
  EXPECT_EQ(first.RowCount, 4);
  first.Execute();
  // The memory table must outlive the statement that made it: the join below reads it after its
  // statement is gone.
  statements_.clear();
  // Run again by a new statement after a change: one table holding the
  // second result.
  CreateTable("extra", kQsoColumns, {});
  TQueryStatement& again = Prepare(count);
  again.Execute();
  EXPECT_EQ(again.RowCount, 4);
  statements_.clear();

  TRows rows = Run(
      "SELECT Callsign,WWL, MAX(Date) as Date, Band, COUNT(CallSign) AS QSOs, "
      "QSOsPerCall.WWLQSOs as WWLQSOs\nFROM vhfqsos\nLEFT JOIN \"\\Memory\\QSOsPerCall\" on "
      "(QSOsPerCall.Call=Callsign and QSOsPerCall.WWL=WWL)\nGROUP BY Callsign,WWL,Band,WWLQSOs\n"
      "ORDER BY Callsign,WWL,Band");
  // WWLQSOs counts a call and WWL over both bands, so both OK1AB rows show 3 (2 + 1), while QSOs
  // counts within one band. The pair of Call and WWL is unique in the memory table, so the join
  // adds no rows and QSOs is not inflated.
  TRows expected = {
      {"DL1XY", "JO50", "2004-06-02", "432 MHz", "1", "1"},
      {"DL1XY", "JO51", "2001-01-01", "432 MHz", "1", "1"},
      {"OK1AB", "JO70", "2005-05-01", "144 MHz", "2", "3"},
      {"OK1AB", "JO70", "2004-07-03", "432 MHz", "1", "3"},
      {"ok1ab", "JO70", "2006-01-01", "144 MHz", "1", "1"},
  };
  EXPECT_EQ(rows, expected);
  // Four and not eight or twelve: a repeated INTO replaces the rows of the earlier run instead of
  // adding to them.
  EXPECT_EQ(Run("SELECT COUNT(*) FROM \"\\Memory\\QSOsPerCall\""), TRows{{"4"}});
}

TEST_F(SelectApp, LeftJoinWithoutPartnerGivesNullColumns) {
  // The only partner row is OK1AB in JO70. Its three contacts get 7; ok1ab finds no partner
  // although it differs only in case, and keeps its row with a NULL.
  CreateTable("counts", {{"Call", ftString, 12}, {"WWL", ftString, 6}, {"N", ftInteger}},
              {{Str("OK1AB"), Str("JO70"), Int(7)}});
  TRows rows =
      Run("SELECT Callsign, counts.N FROM vhfqsos LEFT JOIN counts ON (counts.Call = Callsign AND "
          "counts.WWL = WWL) ORDER BY Callsign");
  TRows expected = {{"DL1XY", "<null>"}, {"DL1XY", "<null>"}, {"OK1AB", "7"},
                    {"OK1AB", "7"},      {"OK1AB", "7"},      {"ok1ab", "<null>"}};
  EXPECT_EQ(rows, expected);
  // A WHERE condition on the inner side is tested after the join.
  EXPECT_EQ(Run("SELECT Callsign FROM vhfqsos LEFT JOIN counts ON (counts.Call = Callsign AND "
                "counts.WWL = WWL) WHERE counts.N IS NULL ORDER BY Callsign"),
            (TRows{{"DL1XY"}, {"DL1XY"}, {"ok1ab"}}));
}

TEST_F(SelectApp, LoggerImportSubSelectOverJoinOfTwoQuotedPaths) {
  const std::string logDir = dir_.File("logs dir");
  std::filesystem::create_directories(logDir);
  CreateTable("contest",
              {{"Call", ftString, 12},
               {"Received_WWL", ftString, 6},
               {"Date", ftDate},
               {"Band", ftString, 10},
               {"QSO_points", ftInteger}},
              {
                  {Str("OK1AB"), Str("JO70"), Date(2003, 5, 1), Str("144 MHz"), Int(300)},
                  {Str("OK1AB"), Str("JO70"), Date(2009, 5, 1), Str("144 MHz"), Int(300)},
                  {Str("G4ABC"), Str("IO91"), Date(2009, 5, 1), Str("144 MHz"), Int(500)},
                  {Str("G4ABC"), Str("IO91"), Date(2009, 5, 1), Str("144 MHz"), Int(500)},
                  {Str("F6XYZ"), Str("JN18"), Date(2009, 5, 1), Str("144 MHz"), Int(0)},
              },
              {}, logDir);
  // The tables are named by full quoted path with extension, one of them in a directory whose name
  // holds a space, so the statement reaches outside the session's database.
  const std::string t = "\"" + dir_.Path() + "/vhfqsos.dat\"";
  const std::string s = "\"" + logDir + "/contest.dat\"";
  // The sub-select joins on call, WWL, date and band and finds only the OK1AB contact of 2003. NOT
  // IN then compares the call alone, so the OK1AB row of 2009 is dropped too. F6XYZ fails
  // QSO_points>0, and DISTINCT folds the two equal G4ABC rows into one.
  TRows rows =
      Run("SELECT DISTINCT Call, Received_WWL, Date, Band\nFROM " + s +
          "\nWHERE\n(Call not in\n  (SELECT Callsign FROM " + t + " as t1\n   INNER JOIN " + s +
          " as t2 ON\n     (Call=Callsign AND t1.WWL=t2.Received_WWL AND t1.Date=t2.Date AND "
          "t1.Band=t2.Band)\n  )\n) AND QSO_points>0");
  EXPECT_EQ(rows, (TRows{{"G4ABC", "IO91", "2009-05-01", "144 MHz"}}));
}

TEST_F(SelectApp, AggregatesOverEmptyAndNullGroups) {
  CreateTable("empty", kQsoColumns, {});
  EXPECT_EQ(Run("SELECT COUNT(*) FROM empty"), TRows{{"0"}});
  // Over no rows, COUNT(*) alone gives 0, but beside another aggregate it gives NULL. Either way
  // there is one row; with GROUP BY, as below, there is none.
  EXPECT_EQ(Run("SELECT COUNT(*), MAX(Date) FROM empty"), (TRows{{"<null>", "<null>"}}));
  EXPECT_EQ(Run("SELECT COUNT(*) FROM vhfqsos WHERE Band = 'x'"), TRows{{"0"}});
  EXPECT_EQ(Run("SELECT COUNT(*) FROM vhfqsos WHERE Band = '144 MHz'"), TRows{{"3"}});
  EXPECT_EQ(Run("SELECT Band, COUNT(*) FROM empty GROUP BY Band"), TRows{});
  EXPECT_EQ(Run("SELECT Band, COUNT(*) FROM vhfqsos WHERE Band = 'x' GROUP BY Band"), TRows{});

  CreateTable(
      "nums", {{"G", ftInteger}, {"X", ftInteger}},
      {{Int(1), Null()}, {Int(1), Null()}, {Int(2), Null()}, {Int(2), Int(-5)}, {Int(2), Int(-7)}});
  // COUNT(X) skips NULLs and is itself NULL, not 0, for a group with nothing but NULLs. Group 2
  // has three rows and two values: the maximum is -5, the minimum -7 and the sum -12.
  EXPECT_EQ(Run("SELECT G, COUNT(X), COUNT(*), MAX(X), MIN(X), SUM(X) FROM nums GROUP BY G"),
            (TRows{{"1", "<null>", "2", "<null>", "<null>", "<null>"},
                   {"2", "2", "3", "-5", "-7", "-12"}}));
  // NULLs take no part: the average is -12 / 2 = -6. The deviation divides by n - 1: the squares 1
  // + 1 over 1 give 2, whose root is 1.41421.
  EXPECT_EQ(Run("SELECT AVG(X), STDDEV(X) FROM nums"), (TRows{{"-6", "1.41421"}}));
}

TEST_F(SelectApp, ResultColumnNamesAndClashSuffixes) {
  // The numbers in GROUP BY are positions of source columns, here the four that are not
  // aggregates. A repeated name gets the suffix _1, and so does the alias RecordID, though no
  // other selected column bears that name. Columns without an alias are named after their
  // aggregate, or Expression.
  TQueryStatement& s = Prepare(
      "SELECT Callsign, Callsign, COUNT(*), MAX(Date), Band AS RecordID, UPPER(WWL), SUM(1) "
      "FROM vhfqsos GROUP BY 1, 2, 5, 6");
  s.Execute();
  std::vector<std::string> names;
  for (const auto& f : s.ResultCursor->Fields()) names.push_back(f.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Callsign", "Callsign_1", "Count Of *", "Max Of Date",
                                             "RecordID_1", "Expression", "Sum Of Expr"}));
}

// The OK1AB dates come as 2003, 2005, 2004, the order of insertion. Reading rows with equal keys
// through the table's index would give 2003, 2004, 2005 instead, so this catches a sort that loses
// the original order.
TEST_F(SelectApp, EqualOrderKeysKeepProductionOrder) {
  EXPECT_EQ(Run("SELECT Callsign, Date FROM vhfqsos ORDER BY Callsign"),
            (TRows{{"DL1XY", "2004-06-02"},
                   {"DL1XY", "2001-01-01"},
                   {"OK1AB", "2003-05-01"},
                   {"OK1AB", "2005-05-01"},
                   {"OK1AB", "2004-07-03"},
                   {"ok1ab", "2006-01-01"}}));
}

TEST_F(SelectApp, TopDistinctHavingAndMaxRowCount) {
  EXPECT_EQ(Run("SELECT Callsign FROM vhfqsos TOP 0"), TRows{});
  // TOP cuts after sorting: the two latest dates come out, not the first two rows of the table put
  // in order.
  EXPECT_EQ(Run("SELECT Callsign, Date FROM vhfqsos ORDER BY Date DESC TOP 2"),
            (TRows{{"ok1ab", "2006-01-01"}, {"OK1AB", "2005-05-01"}}));
  EXPECT_EQ(Run("SELECT DISTINCT Band FROM vhfqsos ORDER BY Band"),
            (TRows{{"144 MHz"}, {"432 MHz"}}));
  EXPECT_EQ(
      Run("SELECT Callsign, COUNT(*) AS N FROM vhfqsos GROUP BY Callsign HAVING COUNT(*) > 1"),
      (TRows{{"DL1XY", "2"}, {"OK1AB", "3"}}));
  TQueryStatement& zero = Prepare("SELECT * FROM vhfqsos ORDER BY Date");
  // The limit is set on the parsed statement between Prepare and Execute. Zero means no rows, not
  // an absent limit.
  zero.Root().MaxRowCount = 0;
  zero.Execute();
  EXPECT_EQ(zero.RowCount, 0);
  TQueryStatement& some = Prepare("SELECT Band, COUNT(*) FROM vhfqsos GROUP BY Band");
  // With grouping, the limit counts the rows read and not the groups: the first two contacts are
  // one on each band, so both counts are 1 instead of 3.
  some.Root().MaxRowCount = 2;
  some.Execute();
  EXPECT_EQ(ReadRows(*some.ResultCursor), (TRows{{"144 MHz", "1"}, {"432 MHz", "1"}}));
}

TEST_F(SelectApp, SetOperations) {
  CreateTable("a", {{"X", ftInteger}}, {{Int(1)}, {Int(1)}, {Int(2)}, {Int(3)}});
  CreateTable("b", {{"X", ftInteger}}, {{Int(1)}, {Int(3)}, {Int(3)}, {Int(4)}});
  CreateTable("c", {{"X", ftInteger}}, {{Int(3)}, {Int(4)}});
  EXPECT_EQ(Run("SELECT X FROM a UNION SELECT X FROM b ORDER BY X"),
            (TRows{{"1"}, {"2"}, {"3"}, {"4"}}));
  EXPECT_EQ(Run("SELECT X FROM a UNION ALL SELECT X FROM b ORDER BY X").size(), 8u);
  // Without ALL the result holds each value once, although 1 occurs twice in a and 3 twice in b.
  EXPECT_EQ(Run("SELECT X FROM a INTERSECT SELECT X FROM b ORDER BY X"), (TRows{{"1"}, {"3"}}));
  // Each INTERSECT member narrows the previous result.
  EXPECT_EQ(Run("SELECT X FROM a INTERSECT SELECT X FROM b INTERSECT SELECT X FROM c"),
            (TRows{{"3"}}));
  // With ALL, a value comes as often as both sides can pair it: 3 is twice in b but once in a, and
  // 1 is once in b, so each appears once.
  EXPECT_EQ(Run("SELECT X FROM b INTERSECT ALL SELECT X FROM a ORDER BY X"), (TRows{{"1"}, {"3"}}));
  EXPECT_EQ(Run("SELECT X FROM a EXCEPT SELECT X FROM b ORDER BY X"), (TRows{{"2"}}));
  // Each row of b cancels one equal row of a: one of the two 1s remains, where plain EXCEPT above
  // removes both.
  EXPECT_EQ(Run("SELECT X FROM a EXCEPT ALL SELECT X FROM b ORDER BY X"), (TRows{{"1"}, {"2"}}));
}

TEST_F(SelectApp, JoinsInWhereAndCrossProducts) {
  CreateTable("a", {{"X", ftInteger}}, {{Int(1)}, {Int(2)}});
  CreateTable("b", {{"Y", ftInteger}}, {{Int(2)}, {Int(3)}});
  EXPECT_EQ(Run("SELECT X, Y FROM a, b WHERE a.X = b.Y"), (TRows{{"2", "2"}}));
  EXPECT_EQ(Run("SELECT X, Y FROM a INNER JOIN b ON a.X = b.Y"), (TRows{{"2", "2"}}));
  // No condition links the tables, so every pair appears: 2 x 2 = 4.
  EXPECT_EQ(Run("SELECT X, Y FROM a, b").size(), 4u);
  // The right table keeps its unmatched row, so Y = 3 comes with a NULL for X.
  EXPECT_EQ(Run("SELECT X, Y FROM a RIGHT OUTER JOIN b ON a.X = b.Y ORDER BY Y"),
            (TRows{{"2", "2"}, {"<null>", "3"}}));
  // The right operand names both b and a, so the equality cannot be split into one table on each
  // side.
  EXPECT_THAT(ErrorOf("SELECT X FROM a, b WHERE a.X = b.Y + a.X"),
              HasSubstr("The join condition cannot contain multiple table correlation names in "
                        "either the left or right operand in WHERE clause"));
}

TEST_F(SelectApp, LiveAndCannedFlags) {
  // Does the same as the fixture's Prepare, but sets RequestLive before the SQL is prepared and
  // also executes.
  auto run = [&](const std::string& sql) -> TQueryStatement& {
    auto s = std::make_unique<TQueryStatement>(TStatementDatabase{dir_.Path() + "/", false});
    s->Session = session_;
    s->RequestLive = true;
    s->Prepare(sql);
    s->Execute();
    statements_.push_back(std::move(s));
    return *statements_.back();
  };
  // A plain filter on one table can stay live. The same filter with ORDER BY, or a GROUP BY, gives
  // a result that is not live even though a live one was requested.
  TQueryStatement& live = run("SELECT * FROM vhfqsos WHERE Callsign = 'OK1AB'");
  EXPECT_TRUE(live.ResultIsLive);
  EXPECT_TRUE(live.ResultCanBeModified);
  EXPECT_EQ(live.RowCount, 3);
  TQueryStatement& ordered = run("SELECT * FROM vhfqsos WHERE Callsign = 'OK1AB' ORDER BY Band");
  EXPECT_FALSE(ordered.ResultIsLive);
  EXPECT_FALSE(ordered.ResultCanBeModified);
  TQueryStatement& grouped = run("SELECT Band FROM vhfqsos GROUP BY Band");
  EXPECT_FALSE(grouped.ResultIsLive);
}

TEST_F(SelectApp, ProgressReportsEachStepOnce) {
  std::vector<std::vector<TSqlValue>> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back({Int(i)});
  CreateTable("thousand", {{"N", ftInteger}}, rows);
  // Twenty steps over 100 percent make one report per 5 percent, so a thousand rows must give
  // exactly 5, 10, up to 100, without repeats or gaps.
  session_->SetProgressSteps(20);
  TQueryStatement& s = Prepare("SELECT N FROM thousand ORDER BY N");
  std::vector<int> seen;
  s.Progress = [&](int p, bool*) { seen.push_back(p); };
  s.Execute();
  std::vector<int> expected;
  for (int p = 5; p <= 100; p += 5) expected.push_back(p);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(s.RowCount, 1000);

  // An abort ends the walk; the rows so far are the result.
  TQueryStatement& aborted = Prepare("SELECT N FROM thousand");
  aborted.Progress = [&](int p, bool* abort) { *abort = p >= 50; };
  aborted.Execute();
  // The abort is raised by the first report of 50 or more. The bounds leave the exact row open and
  // only require that the walk stops shortly before half of the thousand rows.
  EXPECT_GT(aborted.RowCount, 400);
  EXPECT_LT(aborted.RowCount, 500);
}

TEST_F(SelectApp, Messages) {
  struct Case {
    const char* Sql;
    const char* Message;
  };
  // Texts are compared as substrings, letter for letter, including the double space in "columns
  // in". A statement that raises nothing yields an empty text and fails its case, and the SQL is
  // printed to show which one it was.
  const Case cases[] = {
      {"SELECT Band FROM vhfqsos HAVING COUNT(*) > 1",
       "A GROUP BY clause must exist in order to use the HAVING clause"},
      {"SELECT Band, COUNT(*) FROM vhfqsos",
       "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
      {"SELECT Nope FROM vhfqsos",
       "Invalid column name 'Nope' or table correlation name '' specified in source columns"},
      {"SELECT Band FROM vhfqsos ORDER BY 3",
       "Invalid column number '3' specified in ORDER BY clause"},
      {"SELECT Band FROM vhfqsos ORDER BY Nope",
       "Invalid column name 'Nope' or table correlation name '' specified in ORDER BY clause"},
      {"SELECT Band FROM vhfqsos GROUP BY Nope",
       "Invalid column name 'Nope' or table correlation name '' specified in GROUP BY clause"},
      {"SELECT NULL FROM vhfqsos",
       "Column expression cannot be a NULL constant, use the CAST() function to specify a data "
       "type"},
      {"SELECT Band, COUNT(*) FROM vhfqsos GROUP BY Band HAVING SUM(1) > 1",
       "Expression in HAVING clause not found in source columns"},
      {"SELECT Band, COUNT(*) FROM vhfqsos GROUP BY Band HAVING Band",
       "HAVING clause must be a boolean expression"},
      {"SELECT Band FROM vhfqsos UNION SELECT Band, WWL FROM vhfqsos",
       "The number of columns  in queries involved in a UNION, INTERSECT, or EXCEPT operation "
       "must match"},
      {"SELECT Band FROM vhfqsos UNION SELECT Date FROM vhfqsos",
       "Type mismatch between column expression 'Date' and column expression 'Band' in queries "
       "involved in a UNION, INTERSECT, or EXCEPT operation"},
      {"SELECT * AS x FROM vhfqsos",
       "Invalid use of column correlation name 'x' for '*' specified in source columns"},
  };
  for (const Case& c : cases) EXPECT_THAT(ErrorOf(c.Sql), HasSubstr(c.Message)) << c.Sql;
}

TEST_F(SelectApp, TemporaryResultTableGoesWithItsStatement) {
  // Counts the .dat files in the session's private directory, where result tables without INTO are
  // kept; each match adds 1 to n.
  auto count = [&] {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.File("tmp")))
      n += e.path().extension() == ".dat";
    return n;
  };
  TQueryStatement& s = Prepare("SELECT Band FROM vhfqsos ORDER BY Band");
  s.Execute();
  s.Execute();  // run again: the same rows, not twice as many
  EXPECT_EQ(s.RowCount, 6);
  EXPECT_EQ(count(), 1u);
  // Destroying the statement removes its result table from disk, so the count falls from 1 to 0.
  statements_.clear();
  EXPECT_EQ(count(), 0u);
}

TEST_F(SelectApp, IntoAPathAndIntoTheDatabase) {
  const std::string out = dir_.File("out");
  std::filesystem::create_directories(out);
  // A quoted path in INTO puts the table into that directory, with .dat added to the name given.
  TQueryStatement& s =
      Prepare("SELECT Band, COUNT(*) AS N INTO \"" + out + "/bands\" FROM vhfqsos GROUP BY Band");
  s.Execute();
  EXPECT_TRUE(std::filesystem::exists(out + "/bands.dat"));
  statements_.clear();
  // The INTO table stays after its statement and is replaced by a new run.
  EXPECT_TRUE(std::filesystem::exists(out + "/bands.dat"));
  EXPECT_EQ(Run("SELECT * FROM \"" + out + "/bands\" ORDER BY Band"),
            (TRows{{"144 MHz", "3"}, {"432 MHz", "3"}}));
  statements_.clear();
  // A bare name in INTO goes to the statement's own database, where the next SELECT finds it by
  // the same name.
  Prepare("SELECT Callsign INTO calls FROM vhfqsos WHERE Band = '432 MHz'").Execute();
  statements_.clear();
  EXPECT_EQ(Run("SELECT * FROM calls ORDER BY Callsign"), (TRows{{"DL1XY"}, {"DL1XY"}, {"OK1AB"}}));
}

TEST_F(SelectApp, ParametersAreBoundAtEachExecution) {
  TQueryStatement& s = Prepare("SELECT Callsign FROM vhfqsos WHERE Band = ? ORDER BY Callsign");
  ASSERT_EQ(s.ParamCount(), 1);
  // Values are set by zero-based position after preparing. The second run below changes only the
  // value, and must drop the rows of the first; the cursor is taken from the statement again after
  // each run.
  s.Parameters()[0]->SetStringValue("432 MHz");
  s.Execute();
  EXPECT_EQ(ReadRows(*s.ResultCursor), (TRows{{"DL1XY"}, {"DL1XY"}, {"OK1AB"}}));
  s.Parameters()[0]->SetStringValue("144 MHz");
  s.Execute();
  EXPECT_EQ(ReadRows(*s.ResultCursor), (TRows{{"OK1AB"}, {"OK1AB"}, {"ok1ab"}}));
}

// The cases the literal reading leaves open, answered the sound way: MIN
// passes over NULLs, a running sum starts at its first value, UNION removes
// duplicates of the first SELECT too.
TEST_F(SelectApp, MinIgnoresNullsRunningSumStartsAfterLeadingNull) {
  CreateTable("n", {{"G", ftInteger}, {"X", ftInteger}},
              {{Int(1), Null()}, {Int(2), Int(4)}, {Int(3), Int(5)}, {Int(3), Null()}});
  // NULL stands in both the first and the last row, so MIN must neither start from it nor end on
  // it.
  EXPECT_EQ(Run("SELECT MIN(X) FROM n"), TRows{{"4"}});
  // The sum runs on across groups: group 1 has no value yet and stays NULL, group 2 starts at 4,
  // and group 3 adds 5 to give 9, its NULL adding nothing.
  EXPECT_EQ(Run("SELECT G, RUNSUM(X) FROM n GROUP BY G"),
            (TRows{{"1", "<null>"}, {"2", "4"}, {"3", "9"}}));
  EXPECT_EQ(Run("SELECT G FROM n UNION SELECT G FROM n ORDER BY G"), (TRows{{"1"}, {"2"}, {"3"}}));
}

TEST_F(SelectApp, OrderByNoCaseAndDescending) {
  EXPECT_EQ(Run("SELECT DISTINCT Callsign FROM vhfqsos ORDER BY Callsign DESC"),
            (TRows{{"ok1ab"}, {"OK1AB"}, {"DL1XY"}}));
  TRows nocase = Run("SELECT Callsign, Date FROM vhfqsos ORDER BY Callsign NOCASE");
  // Stops the test here on a wrong row count, because the checks below index up to row 5.
  ASSERT_EQ(nocase.size(), 6u);
  // ok1ab sorts with OK1AB, after it in production order.
  EXPECT_EQ(nocase[2][0], "OK1AB");
  EXPECT_EQ(nocase[5], (std::vector<std::string>{"ok1ab", "2006-01-01"}));
}

TEST_F(SelectApp, BlobColumnsAreCopiedWhole) {
  CreateTable("notes", {{"Id", ftInteger}}, {{Int(1)}});
  // The table is built by hand because the fixture's column list has no place for a BLOB subtype
  // and its rows cannot carry BLOB data.
  TTableCreateRequest request;
  request.Name = "memo";
  request.Fields = {MakeFieldDescriptor(1, "Id", ftInteger),
                    MakeFieldDescriptor(2, "Text", ftBlob, 0, fstMemo)};
  db_->CreateTable(request);
  {
    // The inner block ends the cursor before the table is selected from.
    TDataCursor c(db_);
    c.SetTableName("memo");
    c.Open();
    std::vector<std::uint8_t> b(c.RecordSize());
    const std::string text(3000, 'x');
    for (std::int32_t id : {1, 2}) {
      c.InitRecord(b.data());
      c.SetField(1, b.data(), &id, 4);
      // The BLOB is opened on the record buffer and written before the record is posted, so the
      // inserted row already refers to its data.
      c.OpenBlob(2, b.data(), TBlobOpenMode::ReadWrite);
      c.WriteBlob(2, b.data(), 0, text.size(), text.data());
      c.PostInsert(b.data(), {});
    }
  }
  TQueryStatement& s = Prepare("SELECT Id, Text FROM memo ORDER BY Id DESC");
  s.Execute();
  TDataCursor& r = *s.ResultCursor;
  r.First();
  ASSERT_EQ(r.Next(nullptr), CAIRN_NONE);
  const TSqlValue id = RecordFieldValue(r.Fields()[0], r.CurrentRecord());
  EXPECT_EQ(id.Int, 2);
  // BLOB data is fetched through the result's own table, and the comparison covers all 3000 bytes,
  // so a shortened copy would fail.
  EXPECT_EQ(r.Table()->ReadBlobValue(r.Fields()[1], r.CurrentRecord()), std::string(3000, 'x'));

  // UNION ALL carries the member's BLOB values.
  TQueryStatement& u =
      Prepare("SELECT Id, Text FROM memo WHERE Id = 1 UNION ALL SELECT Id, Text FROM memo");
  u.Execute();
  // One row comes from the first SELECT and two from the second, three in all, and the BLOB must
  // be whole whichever SELECT supplied the row.
  TDataCursor& c = *u.ResultCursor;
  c.First();
  int rows = 0;
  while (c.Next(nullptr) == CAIRN_NONE) {
    ++rows;
    EXPECT_EQ(c.Table()->ReadBlobValue(c.Fields()[1], c.CurrentRecord()), std::string(3000, 'x'));
  }
  EXPECT_EQ(rows, 3);
  EXPECT_THAT(ErrorOf("SELECT Id, Text FROM memo UNION SELECT Id, Text FROM memo"),
              HasSubstr("You cannot  perform a UNION, INTERSECT, or EXCEPT operation without the "
                        "ALL clause on queries containing BLOB columns"));
}

// The rows of a SELECT kept in memory, as INSERT ... SELECT reads them.
TEST_F(SelectApp, RunInMemoryGivesRowsInProductionOrder) {
  // The statement gets no session of its own here; the run below receives it directly, along with
  // the parsed statement.
  auto s = std::make_unique<TQueryStatement>(TStatementDatabase{dir_.Path() + "/", false});
  s->Prepare("SELECT DISTINCT Callsign, Band FROM vhfqsos WHERE Band = '144 MHz'");
  TSelectRun run(*session_, s->Root(), TSelectRunOptions{false, {}});
  run.Prepare();
  run.Execute();
  // With these options there is no result cursor: rows are read with RowValue, by row and then
  // column, both from 0.
  EXPECT_EQ(run.ResultCursor(), nullptr);
  // Three contacts are on 144 MHz; DISTINCT drops the second OK1AB and keeps ok1ab, which differs
  // in case, in the order they were met.
  ASSERT_EQ(run.RowCount(), 2u);
  EXPECT_EQ(ValueText(run.RowValue(0, 0)), "OK1AB");
  EXPECT_EQ(ValueText(run.RowValue(1, 0)), "ok1ab");
  EXPECT_EQ(ValueText(run.RowValue(1, 1)), "144 MHz");
  EXPECT_EQ(run.ResultFields()[1].Name, "Band");
}

}  // namespace
}  // namespace cairn::testing
