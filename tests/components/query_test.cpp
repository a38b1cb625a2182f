// TCairnQuery running INSERT, UPDATE, DELETE and the transaction
// statements on the program's two tables: parameters, statement cutting,
// events, rows affected, the statement's own transaction and its commit
// interval, progress and abort, and the program's own statement texts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dataset_test_support.h"
#include "db/components/cairn_database.h"
#include "db/components/cairn_engine.h"
#include "db/components/cairn_query.h"
#include "db/components/cairn_session.h"
#include "db/components/cairn_table.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/sql/dml_execute.h"
#include "db/sql/query_statement.h"
#include "db/types/date_time.h"

namespace cairn {
namespace {

using datasettest::InsertRecord;

// Runs the action and turns its outcome into text that a test can compare. Engine errors get the
// prefix "engine error: ", component errors give their bare message, and a run without error gives
// "(no error)", so a missing exception shows up as a mismatch. Exceptions of other types pass
// through to the caller.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ECairnEngineError& e) {
    return std::string("engine error: ") + e.what();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(no error)";
}

// The result of DayNumberOf is dereferenced unchecked, so y, m and d must form a date that exists.
TDateValue Day(int y, unsigned m, unsigned d) {
  return TDateValue{*DayNumberOf(y, m, d)};
}

// Builds the two tables the tests share. The order of the fields matters, since AddQSO and AddLib
// fill them by position and Rows prints them in the same order.
void CreateProgramTables(TDataDirectory& directory) {
  TTableCreateRequest q;
  q.Name = "vhfqsos";
  q.Fields = {MakeFieldDescriptor(1, "Callsign", ftString, 14),
              MakeFieldDescriptor(2, "WWL", ftString, 6), MakeFieldDescriptor(3, "Date", ftDate),
              MakeFieldDescriptor(4, "Band", ftString, 8)};
  // An index over all four fields, led by Callsign. Conditions on Callsign, or on Callsign and the
  // fields after it, can be answered from a range of this index; a condition on Band alone cannot.
  TIndexDefinition byAll;
  byAll.Name = "CallWWLDateBand";
  byAll.Fields = {1, 2, 3, 4};
  q.SecondaryIndexes = {byAll};
  directory.CreateTable(q);

  TTableCreateRequest l;
  l.Name = "vhfmstr";
  l.Fields = {MakeFieldDescriptor(1, "Call", ftString, 14),
              MakeFieldDescriptor(2, "Last_active", ftSmallInt),
              MakeFieldDescriptor(3, "WWL", ftString, 6), MakeFieldDescriptor(4, "QRV", ftSmallInt),
              MakeFieldDescriptor(5, "Info", ftBlob, 0, fstMemo)};
  // Call and WWL together form the key, without regard to case. One call may therefore appear with
  // several WWL values, but a second row with the same pair is a key violation, which the tests of
  // failing statements provoke on purpose.
  l.PrimaryIndex.Fields = {1, 3};
  l.PrimaryIndex.Unique = true;
  l.PrimaryIndex.CaseInsensitive = true;
  directory.CreateTable(l);
}

// A reader of its own (session "R"), as another program would have.
struct TReader {
  // Declared first because Session and Database take its address when they are built; members are
  // destroyed in reverse order, so it also outlives them.
  TCairnComponent Form;
  TCairnSession Session{&Form};
  TCairnDatabase Database{&Form};
  // The session is named before the database refers to it by that name. The names differ from the
  // fixture's "S" and "DB", so both can be in use in one process.
  explicit TReader(const std::string& directory) {
    Session.SetSessionName("R");
    Database.SetDatabaseName("RDB");
    Database.SetSessionName("R");
    Database.SetDirectory(directory);
  }
  // Opens the table afresh for each call and walks all of it. Without a field name every row
  // counts; otherwise a row counts when the field's text equals value, so numbers and dates are
  // given as text, for example "1" or "2011-06-04".
  std::int64_t Count(const std::string& table, const std::string& field = {},
                     const std::string& value = {}) {
    TCairnTable t(&Form);
    t.SetDatabaseName("RDB");
    t.SetSessionName("R");
    t.SetTableName(table);
    t.Open();
    std::int64_t n = 0;
    for (t.First(); !t.AtEnd(); t.Next())
      if (field.empty() || t.Field(field).AsString() == value) ++n;
    return n;
  }
};

// Gives each test an empty directory with both tables and an open database "DB" in session "S".
// Statements run through Run or NewQuery, rows are prepared past the SQL layer with AddQSO and
// AddLib, and Rows reads the outcome back through a table dataset.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CairnEngine().SetActive(false);
    // The process id and the test's name make the directory unique, so test processes running side
    // by side do not share files. Whatever is left under that name is removed before the tables
    // are created.
    dir_ = std::filesystem::temp_directory_path() /
           ("cairn_query_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    session_ = std::make_unique<TCairnSession>(&form_);
    session_->SetSessionName("S");
    database_ = std::make_unique<TCairnDatabase>(&form_);
    database_->SetDatabaseName("DB");
    database_->SetSessionName("S");
    database_->SetDirectory(dir_.string() + "/");
    database_->Open();
    CreateProgramTables(Directory());
  }
  // Takes things down in the reverse order of SetUp: the database before the session it names,
  // then the engine, and the files only when nothing of the fixture uses them any more.
  void TearDown() override {
    database_.reset();
    session_.reset();
    CairnEngine().SetActive(false);
    std::filesystem::remove_all(dir_);
  }

  // The reference holds only as long as database_ stays open, so it is fetched anew at each use
  // instead of being kept in the fixture.
  TDataDirectory& Directory() { return *database_->DataDirectory(); }
  std::string DirText() { return dir_.string() + "/"; }

  // Returns a query that is bound to the fixture's database but neither prepared nor run. Tests
  // use it instead of Run when they set events or look at the component after execution.
  std::unique_ptr<TCairnQuery> NewQuery(const std::vector<std::string>& lines = {}) {
    auto q = std::make_unique<TCairnQuery>(&form_);
    q->SetDatabaseName("DB");
    q->SetSessionName("S");
    q->SetSQL(lines);
    return q;
  }
  // Runs the lines; returns the rows affected.
  std::int32_t Run(const std::vector<std::string>& lines,
                   const std::function<void(TCairnQuery&)>& setup = {}) {
    // The query lives only for this call. Anything that must last from one Run to the next, such
    // as a transaction, is therefore held by the database and not by the query.
    auto q = NewQuery(lines);
    if (setup) setup(*q);
    q->Execute();
    return q->RowsAffected();
  }

  // The arguments follow the field order of the table (Callsign, WWL, Date, Band), which differs
  // from the column order in most of the INSERT statements below.
  void AddQSO(const std::string& call, const std::string& wwl, TDateValue date,
              const std::string& band) {
    InsertRecord(Directory(), "vhfqsos", {call, wwl, date, band});
  }
  // Info gets no value and stays NULL. The pair of call and wwl has to be new to the table because
  // it is the primary key.
  void AddLib(const std::string& call, std::int64_t last, const std::string& wwl,
              std::int64_t qrv) {
    InsertRecord(Directory(), "vhfmstr", {call, last, wwl, qrv});
  }

  // Every row of a table as "a|b|c", sorted.
  std::vector<std::string> Rows(const std::string& table) {
    TCairnTable t(&form_);
    t.SetDatabaseName("DB");
    t.SetSessionName("S");
    t.SetTableName(table);
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.AtEnd(); t.Next()) {
      std::string row;
      for (int i = 0; i < t.FieldCount(); ++i) {
        // Memo fields are left out, so a vhfmstr row prints as four parts. The bar is placed by
        // field index, which works because the only memo field is the last one. A NULL field
        // prints as empty text between its bars.
        if (t.Fields(i).Kind() == TFieldKind::Memo) continue;
        row += (i ? "|" : "") + t.Fields(i).AsString();
      }
      rows.push_back(row);
    }
    // Sorting frees the expected lists from the order in which the table delivers its rows.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::filesystem::path dir_;
  // Owner of the components, declared ahead of session_ and database_ so that it is destroyed
  // after them.
  TCairnComponent form_;
  std::unique_ptr<TCairnSession> session_;
  std::unique_ptr<TCairnDatabase> database_;
};

using Lines = std::vector<std::string>;

// ---- INSERT ----

TEST_F(QueryTest, InsertValuesStoresConstantsAndADateText) {
  // The column list puts Band before Date while the table has them the other way round, so the row
  // read back shows that values are matched by column name and not by table position.
  EXPECT_EQ(Run({"INSERT INTO vhfqsos (Callsign, WWL, Band, Date)",
                 "VALUES ('X', 'JO31', '144', '2010-05-03')"}),
            1);
  // Without a column list the five values follow the table's own field order, the last one going
  // to the memo that Rows does not print.
  EXPECT_EQ(Run({"INSERT INTO vhfmstr VALUES ('PA0AAA', -2009, 'JO22', 5, 'note')"}), 1);
  EXPECT_EQ(Rows("vhfqsos"), (Lines{"X|JO31|2010-05-03|144"}));
  EXPECT_EQ(Rows("vhfmstr"), (Lines{"PA0AAA|-2009|JO22|5"}));
}

TEST_F(QueryTest, InsertPrepareErrorsCarryTheirMessages) {
  struct TCase {
    std::vector<std::string> Sql;
    std::string Message;
  };
  const TCase cases[] = {
      {{"INSERT INTO vhfqsos (Callsign, WWL, Band, Date) VALUES ('X', 'JO31', '144', "
        "'2010-13-40')"},
       "Date, time, or timestamp expression expected, instead found ''2010-13-40'' in update "
       "values"},
      {{"INSERT INTO vhfqsos (Callsign, WWL) VALUES ('X')"},
       "The number of values must match the number of table columns"},
      {{"INSERT INTO vhfqsos (Callsign, Nope) VALUES ('X', 'Y')"},
       "Invalid column name 'Nope' or table correlation name '' specified in table columns"},
      {{"INSERT INTO vhfmstr (Call, QRV) VALUES ('X', 'many')"},
       "Type mismatch between column 'QRV' and constant ''many'' in update values"},
      {{"UPDATE vhfmstr SET * = 1"}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql[0]);
    const std::string message = MessageOf([&] { Run(c.Sql); });
    EXPECT_NE(message, "(no error)");
    // An empty Message asks only for some error, whatever its text. The others are searched for as
    // a part of the message, since the engine puts its own words around them.
    if (!c.Message.empty()) {
      EXPECT_NE(message.find(c.Message), std::string::npos) << message;
    }
  }
  // None of the refused statements may have left a row behind.
  EXPECT_EQ(Rows("vhfqsos"), Lines{});
  EXPECT_EQ(Rows("vhfmstr"), Lines{});
}

TEST_F(QueryTest, InsertWithParametersAndATargetNamedByAQuotedPath) {
  const std::filesystem::path other = dir_ / "other dir";
  std::filesystem::create_directories(other);
  {
    // The second directory is opened just long enough to create its tables and is closed again, so
    // the statement has to reach it through the path in its own text.
    TDataDirectory* d = Directory().Session().OpenDatabase("O", other.string() + "/");
    CreateProgramTables(*d);
    Directory().Session().CloseDatabase(d);
  }
  auto q =
      NewQuery({"INSERT INTO \"" + other.string() + "/vhfqsos.dat\" (Callsign, WWL, Band, Date)",
                "VALUES (:Callsign, :WWL, :Band, :Date)"});
  // The parameters are known as soon as the text is set, before anything is prepared, which is
  // what lets them be filled in here.
  ASSERT_EQ(q->Params().Count(), 4);
  q->Param("Callsign").SetText("PA3XYZ");
  q->Param("WWL").SetText("JO21");
  q->Param("Band").SetText("432 MHz");
  q->Param("Date").SetText("2011-06-04");
  q->Execute();
  EXPECT_EQ(q->RowsAffected(), 1);
  // Both directories have a vhfqsos table. This one staying empty while the reader finds the row
  // in the other shows that the quoted path decided the target.
  EXPECT_EQ(Rows("vhfqsos"), Lines{});
  TReader reader(other.string() + "/");
  EXPECT_EQ(reader.Count("vhfqsos", "Date", "2011-06-04"), 1);
}

// ---- UPDATE and DELETE ----

TEST_F(QueryTest, UpdateChangesTheMatchingRowsOnlyAndCountsThem) {
  // Two rows share a call and differ in WWL, so the update by Call alone changes both: QRV goes
  // from 1 to 9 and from 2 to 10, and the PA1BBB row stays as it is.
  AddLib("PA0AAA", -2005, "JO21", 1);
  AddLib("PA0AAA", -2006, "JO22", 2);
  AddLib("PA1BBB", -2007, "JO31", 4);
  EXPECT_EQ(Run({"UPDATE vhfmstr SET QRV = QRV + 8, Last_active = -2010 WHERE Call = 'PA0AAA'"}),
            2);
  EXPECT_EQ(Run({"UPDATE vhfmstr SET WWL = 'JO32' WHERE Call = 'X' AND WWL = 'JO31'"}), 0);
  EXPECT_EQ(Rows("vhfmstr"),
            (Lines{"PA0AAA|-2010|JO21|9", "PA0AAA|-2010|JO22|10", "PA1BBB|-2007|JO31|4"}));
  // Values read the row as it was: a swap works.
  EXPECT_EQ(Run({"UPDATE vhfmstr SET QRV = Last_active, Last_active = QRV WHERE WWL = 'JO31'"}), 1);
  // Assigning one field after the other would have left -2007 in both. PA1BBB sorts after the
  // PA0AAA rows, hence back().
  EXPECT_EQ(Rows("vhfmstr").back(), "PA1BBB|4|JO31|-2007");
}

TEST_F(QueryTest, DeleteWithAndWithoutWhereLeavesTheQueryClosedAndUnprepared) {
  // Calls repeat with i % 3, so PA1 belongs to i = 1, 4 and 7: three rows go and seven stay. The
  // rows of one call are identical, which this table allows as its index is not declared unique.
  for (int i = 0; i < 10; ++i) AddQSO("PA" + std::to_string(i % 3), "JO21", Day(2010, 5, 1), "144");
  auto q = NewQuery({"DELETE FROM vhfqsos WHERE Callsign = 'PA1'"});
  q->Execute();
  EXPECT_EQ(q->RowsAffected(), 3);
  EXPECT_FALSE(q->Active());
  EXPECT_FALSE(q->Prepared());
  // Execute has to give back what it attached to the database as well as the prepared statement;
  // the count at zero shows that nothing is still held.
  EXPECT_EQ(q->AttachMarks(), 0);
  EXPECT_EQ(Rows("vhfqsos").size(), 7u);
  q->SetSQL({"DELETE FROM vhfqsos"});
  q->Execute();
  EXPECT_EQ(q->RowsAffected(), 7);
  EXPECT_EQ(Rows("vhfqsos"), Lines{});
}

// An open SELECT result keeps its source table in use; the session's other
// cursors on that table (a table dataset, a DELETE) can still write it.
TEST_F(QueryTest, AnOpenSelectLeavesItsSourceWritableToTheSession) {
  // The result table goes to the test's directory.
  session_->SetPrivateDir(DirText());
  AddQSO("PA1AA", "JO21", Day(2010, 5, 1), "144");
  auto view = NewQuery({"SELECT Callsign, COUNT(*) AS n FROM vhfqsos GROUP BY Callsign"});
  view->Execute();
  ASSERT_TRUE(view->Active());
  TCairnTable table(&form_);
  table.SetDatabaseName("DB");
  table.SetSessionName("S");
  table.SetTableName("vhfqsos");
  table.Open();
  // The grouped result is still open at this point. The table must nevertheless open as writable,
  // and both the append and the later DELETE must go through before view is destroyed.
  EXPECT_TRUE(table.CanModify());
  table.AppendRow({std::string("PA2BB"), std::string("JO22"), Day(2011, 1, 1), std::string("432")});
  table.Close();
  EXPECT_EQ(Run({"DELETE FROM vhfqsos WHERE Callsign = 'PA1AA'"}), 1);
  EXPECT_EQ(Rows("vhfqsos"), (Lines{"PA2BB|JO22|2011-01-01|432"}));
}

TEST_F(QueryTest, IndexRangesFindTheSameRowsAsAScan) {
  // Mixed case and dates so that ranges and case matter.
  const char* calls[] = {"PA0AAA", "pa0aaa", "PA1BBB", "DL1ABC", "ON4XYZ", "PA0AAB"};
  // The remainders spread the fields differently. For PA0AAA (i a multiple of 6) with JO21 on
  // 2012-07-01, i = 6 and i = 30 fit: both give year 2010 + 2, month 1 + 6 and a remainder below 2
  // when divided by 5. That condition therefore counts two rows.
  for (int i = 0; i < 60; ++i)
    AddQSO(calls[i % 6], i % 5 < 2 ? "JO21" : "JO22", Day(2010 + i % 4, 1 + unsigned(i % 12), 1),
           i % 3 ? "144" : "432");
  // The WWL differs in each row because the key ignores case: PA0AAA and pa0aaa with the same WWL
  // would collide. QRV runs from 0 to 5, so QRV < 3 finds three rows.
  for (int i = 0; i < 6; ++i) AddLib(calls[i], -2000 - i, "JO2" + std::to_string(i), i);
  struct TCase {
    const char* Where;
    const char* Table;
  };
  const TCase cases[] = {
      {"Callsign = 'PA0AAA'", "vhfqsos"},
      {"Callsign = 'PA0AAA' AND WWL = 'JO21'", "vhfqsos"},
      {"'PA0AAA' = Callsign AND WWL = 'JO21' AND Date = '2012-07-01'", "vhfqsos"},
      {"Callsign = 'PA0AAA' AND WWL = 'JO21' AND Date >= '2011-01-01'", "vhfqsos"},
      {"Callsign >= 'ON' AND Callsign < 'PA1'", "vhfqsos"},
      {"Callsign BETWEEN 'DL' AND 'PA0AAA'", "vhfqsos"},
      {"Callsign > 'PA0AAA'", "vhfqsos"},
      {"Callsign = 'PA0AAA' AND Band = '432'", "vhfqsos"},
      {"Callsign = 'PA0AAA' OR Band = '432'", "vhfqsos"},
      {"Call = 'pa0aaa'", "vhfmstr"},
      {"Call = 'PA0AAA' AND WWL = 'JO20'", "vhfmstr"},
      {"Call >= 'PA'", "vhfmstr"},
      {"QRV < 3", "vhfmstr"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Where);
    // The count through the statement against the count of a scan under a
    // filter of the same condition in a table dataset.
    auto q = NewQuery({std::string("UPDATE ") + c.Table + " SET " +
                       (std::string(c.Table) == "vhfqsos" ? "Band = Band" : "QRV = QRV") +
                       " WHERE " + c.Where});
    // The statement sets a field to itself, so it counts the matching rows without altering them
    // and the scan that follows still sees the same data.
    q->Execute();
    TCairnTable t(&form_);
    t.SetDatabaseName("DB");
    t.SetSessionName("S");
    t.SetTableName(c.Table);
    t.Open();
    std::int64_t expected = 0;
    for (t.First(); !t.AtEnd(); t.Next()) {
      auto text = [&](const char* f) { return t.Field(f).AsString(); };
      bool match = false;
      // The expected condition is chosen by the text of Where. A case added to the list needs its
      // own line here, or nothing matches and the check on expected below fails.
      const std::string w = c.Where;
      if (std::string(c.Table) == "vhfqsos") {
        const std::string cs = text("Callsign"), wwl = text("WWL"), date = text("Date"),
                          band = text("Band");
        if (w == "Callsign = 'PA0AAA'") match = cs == "PA0AAA";
        if (w == "Callsign = 'PA0AAA' AND WWL = 'JO21'") match = cs == "PA0AAA" && wwl == "JO21";
        if (w.rfind("'PA0AAA' = Callsign", 0) == 0)
          match = cs == "PA0AAA" && wwl == "JO21" && date == "2012-07-01";
        // Dates come back as year-month-day with leading zeros, so comparing the texts gives the
        // same order as comparing the dates.
        if (w.find("Date >=") != std::string::npos)
          match = cs == "PA0AAA" && wwl == "JO21" && date >= "2011-01-01";
        if (w == "Callsign >= 'ON' AND Callsign < 'PA1'") match = cs >= "ON" && cs < "PA1";
        if (w.find("BETWEEN") != std::string::npos) match = cs >= "DL" && cs <= "PA0AAA";
        if (w == "Callsign > 'PA0AAA'") match = cs > "PA0AAA";
        if (w == "Callsign = 'PA0AAA' AND Band = '432'") match = cs == "PA0AAA" && band == "432";
        if (w == "Callsign = 'PA0AAA' OR Band = '432'") match = cs == "PA0AAA" || band == "432";
      } else {
        const std::string call = text("Call"), wwl = text("WWL");
        // The primary index ignores case, so its range for this call holds PA0AAA as well as
        // pa0aaa. The statement must still test the condition on each row and count only the
        // lower-case one.
        if (w == "Call = 'pa0aaa'") match = call == "pa0aaa";
        if (w == "Call = 'PA0AAA' AND WWL = 'JO20'") match = call == "PA0AAA" && wwl == "JO20";
        if (w == "Call >= 'PA'") match = call >= "PA";
        if (w == "QRV < 3") match = t.Field("QRV").AsInteger() < 3;
      }
      if (match) ++expected;
    }
    // Without this guard the next check could pass by comparing zero with zero. The condition on
    // Call and WWL together adds one here and is thus exempt.
    EXPECT_GT(expected + (std::string(c.Where) == "Call = 'PA0AAA' AND WWL = 'JO20'"), 0);
    EXPECT_EQ(q->RowsAffected(), expected);
  }
}

TEST_F(QueryTest, AnIndexedConditionReadsOnlyItsRange) {
  for (int i = 0; i < 50; ++i) AddQSO("C" + std::to_string(i), "JO21", Day(2010, 1, 1), "144");
  // The statement object is used directly, without the query component, because the test needs the
  // index choice that it exposes through Dml().
  TQueryStatement s(TStatementDatabase{DirText()});
  s.SetDirectory(&Directory());
  s.Prepare("DELETE FROM vhfqsos WHERE Callsign = 'C7' AND WWL = 'JO21'");
  s.Execute();
  EXPECT_EQ(s.RowCount, 1);
  // Indexes are numbered as in InsertRecord, with the secondary ones from 1 on, so this is
  // CallWWLDateBand.
  EXPECT_EQ(s.Dml()->LastIndexUsed(), 1);
  s.Prepare("DELETE FROM vhfqsos WHERE Band = '144' AND Callsign LIKE 'C1%'");
  s.Execute();
  // The pattern fits C1 and C10 to C19, eleven rows. Band is not the leading field of the index
  // and the LIKE pattern is not turned into a range here, so the statement reports -1 instead of
  // an index number.
  EXPECT_EQ(s.RowCount, 11);
  EXPECT_EQ(s.Dml()->LastIndexUsed(), -1);
}

// ---- The statement's own transaction ----

TEST_F(QueryTest, AFailingUpdateLeavesTheTableAsItWasToAnotherProcess) {
  // The second row's new key collides with the first's: a key violation
  // after one row was changed.
  AddLib("PA0AAA", -2001, "JO01", 1);
  AddLib("PA0AAA", -2002, "JO02", 2);
  AddLib("PA0AAA", -2003, "JO03", 3);
  const std::string message =
      MessageOf([&] { Run({"UPDATE vhfmstr SET WWL = 'JO99' WHERE Call = 'PA0AAA'"}); });
  EXPECT_NE(message.find("9729"), std::string::npos) << message;
  const Lines before{"PA0AAA|-2001|JO01|1", "PA0AAA|-2002|JO02|2", "PA0AAA|-2003|JO03|3"};
  EXPECT_EQ(Rows("vhfmstr"), before);
  // The child is a separate process with its own reader, so it checks what reached the files and
  // not what the parent's session believes. Its result travels back in the exit code: 0 for the
  // expected rows, 1 for other counts, 2 for an exception.
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 0;
    try {
      // The fork copied the parent's engine state into the child. It is shut down before the
      // reader opens the directory anew.
      CairnEngine().SetActive(false);
      TReader reader(DirText());
      code = reader.Count("vhfmstr", "WWL", "JO99") == 0 && reader.Count("vhfmstr") == 3 ? 0 : 1;
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The statement opened a transaction of its own, and the failure must not leave it open for the
  // statements that follow.
  EXPECT_FALSE(Directory().InTransaction());
}

TEST_F(QueryTest, ACommitIntervalMakesTheChangesVisibleInSteps) {
  for (int i = 0; i < 9; ++i) AddLib("C" + std::to_string(i), -2000, "JO01", 0);
  // A session of its own sees only what has been committed, whereas the query's own session would
  // also see its pending changes.
  TReader reader(DirText());
  std::vector<std::int64_t> seen;
  auto q = NewQuery({"UPDATE vhfmstr SET QRV = 1 COMMIT INTERVAL 4"});
  q->OnQueryProgress = [&](TCairnQuery&, int percent, bool&) {
    // The report arrives before a row is changed. With nine rows and an interval of 4, the first
    // four reports see no changed rows and the next four see the first interval.
    if (percent < 100) seen.push_back(reader.Count("vhfmstr", "QRV", "1"));
  };
  q->Execute();
  EXPECT_EQ(q->RowsAffected(), 9);
  // Before row k is changed, the rows of the finished intervals are seen.
  // (The ninth report is the 100 % of the last row.)
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 0, 0, 0, 4, 4, 4, 4}));
  EXPECT_EQ(reader.Count("vhfmstr", "QRV", "1"), 9);
}

TEST_F(QueryTest, AbortThroughProgressRollsBackToTheLastIntervalCommit) {
  for (int i = 0; i < 10; ++i) AddLib("C" + std::to_string(i), -2000, "JO01", 0);
  auto q = NewQuery({"DELETE FROM vhfmstr COMMIT INTERVAL 3"});
  int calls = 0;
  q->OnQueryProgress = [&](TCairnQuery&, int, bool& abort) {
    if (++calls == 8) abort = true;  // before the eighth row
  };
  q->Execute();
  // The count covers each row the statement deleted, including the seventh, whose deletion is then
  // rolled back. It is therefore one higher than the six rows really gone from the table.
  EXPECT_EQ(q->RowsAffected(), 7);
  EXPECT_EQ(Rows("vhfmstr").size(), 4u);  // six deleted in two intervals
  EXPECT_FALSE(Directory().InTransaction());
}

// ---- INSERT ... SELECT ----

TEST_F(QueryTest, InsertSelectConvertsTheValuesAndCountsTheRows) {
  // These two rows differ only in their date, which the SELECT does not read. DISTINCT folds them
  // into one; otherwise the second would violate the key on Call and WWL.
  AddQSO("PA1AA", "JO21", Day(2010, 5, 1), "144");
  AddQSO("PA1AA", "JO21", Day(2011, 5, 1), "144");
  AddQSO("DL2BB", "JO62", Day(2012, 5, 1), "432");
  std::vector<int> seen;
  // The columns are listed in another order than in the table, and QRV, a whole number, receives
  // the text '7', so both the matching by name and the conversion are exercised.
  auto q = NewQuery({"INSERT INTO vhfmstr (Call, WWL, Last_active, QRV)",
                     "SELECT DISTINCT Callsign, WWL, -2000, '7' FROM vhfqsos"});
  q->OnQueryProgress = [&](TCairnQuery&, int percent, bool&) { seen.push_back(percent); };
  q->Execute();
  EXPECT_EQ(q->RowsAffected(), 2);
  EXPECT_FALSE(q->Active());
  EXPECT_EQ(Rows("vhfmstr"), (Lines{"DL2BB|-2000|JO62|7", "PA1AA|-2000|JO21|7"}));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  EXPECT_FALSE(Directory().InTransaction());
  // The counts of values and columns must match.
  EXPECT_NE(MessageOf([&] {
              Run({"INSERT INTO vhfmstr (Call) SELECT Callsign, WWL FROM vhfqsos"});
            }).find("The number of values must match the number of table columns"),
            std::string::npos);
}

// The source and its NOT IN sub-select over the target are complete before
// the first row goes in: the statement reads the target as it was.
TEST_F(QueryTest, InsertSelectReadsTheTargetAsItWasBefore) {
  // Only DL2BB has a 432 row, so the other two are copied, which makes five rows. The copies carry
  // the band '2m' and would satisfy the condition themselves if the statement read its own output.
  AddQSO("PA1AA", "JO21", Day(2010, 5, 1), "144");
  AddQSO("DL2BB", "JO62", Day(2012, 5, 1), "432");
  AddQSO("OK3CC", "JN79", Day(2012, 6, 1), "144");
  EXPECT_EQ(Run({"INSERT INTO vhfqsos (Callsign, WWL, Date, Band)",
                 "SELECT Callsign, WWL, Date, '2m' FROM vhfqsos",
                 "WHERE Callsign NOT IN (SELECT Callsign FROM vhfqsos WHERE Band = '432')"}),
            2);
  EXPECT_EQ(Rows("vhfqsos").size(), 5u);
}

// A row that cannot be inserted half-way (a key violation) leaves the
// target as it was to every other reader.
TEST_F(QueryTest, AFailingInsertSelectLeavesTheTargetAsItWas) {
  // This key is already in the target when the statement starts. ORDER BY puts AA1AA and BB1BB
  // before ZZ9ZZ, so two rows have gone in by the time the violation occurs and must be taken out
  // again.
  AddLib("ZZ9ZZ", -1999, "JO01", 1);
  AddQSO("AA1AA", "JO21", Day(2010, 5, 1), "144");
  AddQSO("BB1BB", "JO22", Day(2010, 5, 1), "144");
  AddQSO("ZZ9ZZ", "JO01", Day(2010, 5, 1), "144");
  TReader reader(DirText());
  const std::string message = MessageOf([&] {
    Run({"INSERT INTO vhfmstr (Call, WWL) SELECT Callsign, WWL FROM vhfqsos ORDER BY Callsign"});
  });
  EXPECT_NE(message.find("engine error"), std::string::npos) << message;
  EXPECT_EQ(reader.Count("vhfmstr"), 1);
  EXPECT_EQ(Rows("vhfmstr"), (Lines{"ZZ9ZZ|-1999|JO01|1"}));
  EXPECT_FALSE(Directory().InTransaction());
}

TEST_F(QueryTest, ProgressRisesToOneHundred) {
  // With four steps over forty rows a report falls due every ten rows, which gives exactly four
  // values.
  for (int i = 0; i < 40; ++i) AddQSO("C" + std::to_string(i), "JO21", Day(2010, 1, 1), "144");
  session_->SetProgressSteps(4);  // every 25 %
  std::vector<int> seen;
  auto q = NewQuery({"DELETE FROM vhfqsos"});
  q->OnQueryProgress = [&](TCairnQuery&, int percent, bool&) { seen.push_back(percent); };
  q->Execute();
  EXPECT_EQ(seen, (std::vector<int>{25, 50, 75, 100}));
}

// DELETE of every row, in one change or (inside a transaction) row by
// row: the rows affected, the progress events, and a handler that stops it
// before the end keeps every row.
TEST_F(QueryTest, DeleteOfEveryRowCountsAndStops) {
  for (int i = 0; i < 40; ++i) AddQSO("C" + std::to_string(i), "JO21", Day(2010, 1, 1), "144");
  session_->SetProgressSteps(4);
  std::vector<int> seen;
  auto stopped = NewQuery({"DELETE FROM vhfqsos"});
  stopped->OnQueryProgress = [&](TCairnQuery&, int percent, bool& abort) {
    seen.push_back(percent);
    // The first report, at 25, lets the statement go on; the second, at 50, stops it, so no third
    // value is recorded.
    abort = percent >= 50;
  };
  stopped->Execute();
  EXPECT_EQ(seen, (std::vector<int>{25, 50}));
  // Unlike the DELETE with a commit interval above, nothing was committed on the way, so a stop at
  // half keeps all forty rows.
  EXPECT_EQ(Rows("vhfqsos").size(), 40u);
  // Inside a transaction the rows go one by one, and a rollback keeps them.
  Run({"START TRANSACTION"});
  EXPECT_EQ(Run({"DELETE FROM vhfqsos"}), 40);
  Run({"ROLLBACK"});
  EXPECT_EQ(Rows("vhfqsos").size(), 40u);
  EXPECT_EQ(Run({"DELETE FROM vhfqsos"}), 40);
  EXPECT_EQ(Rows("vhfqsos"), Lines{});
  // Deleting from an empty table is not an error; it affects zero rows.
  EXPECT_EQ(Run({"DELETE FROM vhfqsos"}), 0);
}

TEST_F(QueryTest, DefaultCommitIntervalFollowsTheRecordSize) {
  TQueryStatement s(TStatementDatabase{DirText()});
  s.SetDirectory(&Directory());
  s.Prepare("DELETE FROM vhfmstr");
  const std::uint32_t size = s.Dml()->Cursor().RecordSize();
  // Two blocks of 32768 bytes are divided by the record size in whole numbers, with 8192 as the
  // upper limit. A record of 100 bytes would give 65536 / 100 = 655; the limit takes effect only
  // for records shorter than 8 bytes.
  EXPECT_EQ(s.Dml()->DefaultCommitInterval(),
            std::min<std::int32_t>(2 * 32768 / std::int32_t(size), 8192));
}

TEST_F(QueryTest, TransactionStatements) {
  for (int i = 0; i < 5; ++i) AddLib("C" + std::to_string(i), -2000, "JO01", 0);
  // The messages quote the directory text exactly as it was set, closing slash included. Of the
  // two quote marks that end the COMMIT message, the first closes this name and the second the
  // whole SQL error.
  const std::string name = DirText();
  EXPECT_EQ(MessageOf([&] { Run({"COMMIT"}); }),
            "engine error: Cairn Engine Error # 11949 SQL error - 'Transaction not in progress for "
            "database '" +
                name + "''");
  EXPECT_NE(MessageOf([&] { Run({"ROLLBACK"}); }).find("Transaction not in progress"),
            std::string::npos);
  Run({"START TRANSACTION"});
  EXPECT_TRUE(Directory().InTransaction());
  EXPECT_NE(MessageOf([&] {
              Run({"START TRANSACTION"});
            }).find("Transaction already in progress for database '" + name + "'"),
            std::string::npos);
  // The refused second START TRANSACTION has left the first one running, so this DELETE belongs to
  // it and the ROLLBACK below brings all five rows back.
  EXPECT_EQ(Run({"DELETE FROM vhfmstr"}), 5);
  EXPECT_TRUE(Directory().InTransaction());  // no commit of its own
  Run({"ROLLBACK"});
  EXPECT_EQ(Rows("vhfmstr").size(), 5u);
  Run({"START TRANSACTION WITH vhfmstr"});
  Run({"DELETE FROM vhfmstr WHERE Call = 'C1'"});
  Run({"COMMIT FLUSH"});
  EXPECT_FALSE(Directory().InTransaction());
  EXPECT_EQ(Rows("vhfmstr").size(), 4u);
}

// ---- The query component ----

TEST_F(QueryTest, TwoStatementsRunAndTheFirstStatementsParametersAreShownAfterwards) {
  auto q = NewQuery({"INSERT INTO vhfmstr (Call, WWL, QRV) VALUES (:Call, :WWL, 3);",
                     "UPDATE vhfmstr SET QRV = :Q WHERE QRV = 3"});
  ASSERT_EQ(q->Params().Count(), 2);
  q->Param("Call").SetText("PA0AAA");
  q->Param("WWL").SetText("JO22");
  std::vector<std::string> events;
  q->OnGetParams = [&](TCairnQuery& query) {
    events.push_back("params " + std::to_string(query.Params().Count()));
    // The event also fires for the first statement, which has no Q, and Param raises an error for
    // an unknown name. FindParam is asked first for that reason.
    if (query.Params().FindParam("Q")) query.Param("Q").SetInteger(12);
  };
  q->BeforeExecute = [&](TCairnQuery& query) {
    events.push_back("before " + query.StatementText());
  };
  q->AfterExecute = [&](TCairnQuery&) { events.push_back("after"); };
  q->Execute();
  // One row inserted and one updated: the count adds up over the statements of a single Execute.
  EXPECT_EQ(q->RowsAffected(), 2);
  EXPECT_GT(q->ExecutionTime(), 0.0);
  EXPECT_EQ(events,
            (std::vector<std::string>{
                "params 2", "before INSERT INTO vhfmstr (Call, WWL, QRV) VALUES (?, ?, 3)", "after",
                "params 1", "before UPDATE vhfmstr SET QRV = ? WHERE QRV = 3", "after"}));
  ASSERT_EQ(q->Params().Count(), 2);
  EXPECT_EQ(q->Params().Items(0).Name(), "Call");
  EXPECT_EQ(q->StatementPosition(), 1u);
  // Last_active was never given a value, so it is NULL and prints as nothing between the two bars.
  EXPECT_EQ(Rows("vhfmstr"), (Lines{"PA0AAA||JO22|12"}));
}

TEST_F(QueryTest, BlankStringParametersArePassedAsNull) {
  auto q = NewQuery({"INSERT INTO vhfqsos (Callsign, WWL, Band) VALUES (:a, :b, 'x')"});
  q->Param("a").SetText("   ");
  // The trailing space is dropped, as the stored value is read back as "ab".
  q->Param("b").SetText("ab ");
  q->Execute();
  EXPECT_EQ(Rows("vhfqsos"), (Lines{"|ab||x"}));
  // A blank text would print just like NULL in Rows. IS NULL finding the row is what tells them
  // apart.
  EXPECT_EQ(Run({"DELETE FROM vhfqsos WHERE Callsign IS NULL AND WWL = 'ab'"}), 1);
}

TEST_F(QueryTest, SqlChangesAndParamCheck) {
  auto q = NewQuery({"DELETE FROM vhfmstr WHERE Call = :Call"});
  // Bound here so that the value can be followed through the change of text below, where the
  // parameter list is built anew.
  q->Param("Call").SetText("X");
  q->Prepare();
  EXPECT_TRUE(q->Prepared());
  q->SetSQL({"DELETE FROM vhfmstr WHERE Call = :Call"});  // the same text
  EXPECT_TRUE(q->Prepared());
  q->SetSQL({"DELETE FROM vhfmstr WHERE Call = :Call AND WWL = :wwl"});
  EXPECT_FALSE(q->Prepared());
  ASSERT_EQ(q->Params().Count(), 2);
  // Lookup by name ignores case, so "call" finds the parameter written as Call. The newly added
  // wwl has no value yet.
  EXPECT_EQ(q->Param("call").SqlValue().Text(), "X");  // kept by name
  EXPECT_FALSE(q->Param("WWL").Bound());
  q->Prepare();
  q->SetDatabaseName("DB");  // the same database: still prepared
  EXPECT_TRUE(q->Prepared());
  q->SetDatabaseName("Other");
  EXPECT_FALSE(q->Prepared());
  EXPECT_EQ(q->AttachMarks(), 0);
  q->SetDatabaseName("DB");
  q->SetParamCheck(false);
  q->SetSQL({"DELETE FROM vhfmstr WHERE Call = :Other"});
  // With the check off, setting a new text no longer rebuilds the list: two parameters remain
  // although the text has one. The statement text still gets its question mark.
  EXPECT_EQ(q->Params().Count(), 2);  // left as it was
  EXPECT_EQ(q->StatementText(), "DELETE FROM vhfmstr WHERE Call = ?");
  // Nothing is prepared at this point; the call is accepted and leaves the count at zero.
  q->Unprepare();
  EXPECT_EQ(q->AttachMarks(), 0);
}

TEST_F(QueryTest, ComponentMessages) {
  auto q = NewQuery();
  EXPECT_EQ(MessageOf([&] { q->Execute(); }), "No SQL statement available");
  EXPECT_EQ(MessageOf([&] { q->Open(); }), "No SQL statement available");
  // A text that holds only a comment counts as having no statement, the same as an empty one.
  q->SetSQL({"  /* nothing */ "});
  EXPECT_EQ(MessageOf([&] { q->Execute(); }), "No SQL statement available");
  q->SetSQL({"DELETE FROM vhfmstr WHERE Call = :c"});
  // The parameter has no value and the query has no data source to take one from, so execution
  // stops before the statement runs.
  EXPECT_EQ(MessageOf([&] { q->Execute(); }), "No parameter type for parameter 'c'");
  EXPECT_EQ(MessageOf([&] { q->Param("d"); }), "Parameter 'd' not found");
  q->Param("c").SetText("X");
  // The parameter is bound now, so this error has another cause: a DELETE yields no result that
  // Open could show.
  EXPECT_EQ(MessageOf([&] { q->Open(); }), "Error creating table handle");
  EXPECT_FALSE(q->Active());
  EXPECT_EQ(q->AttachMarks(), 0);
  EXPECT_EQ(MessageOf([&] { q->SetDataSource(q.get()); }), "Circular data links are not allowed");
  auto other = NewQuery();
  other->SetDataSource(q.get());
  // other already draws its parameters from q, so linking q back to it would close a ring of two.
  // The check has to follow the chain and not just compare q with itself.
  EXPECT_EQ(MessageOf([&] { q->SetDataSource(other.get()); }),
            "Circular data links are not allowed");
  // Execute of a SELECT leaves the query open on its result.
  q->SetSQL({"SELECT * FROM vhfmstr"});
  q->Execute();
  EXPECT_TRUE(q->Active());
  q->Close();
  EXPECT_FALSE(q->Active());
}

TEST_F(QueryTest, QueryErrorHandlerDecidesWhetherTheOtherStatementsRun) {
  AddLib("A", -2000, "JO01", 0);
  // The third statement names a column that does not exist and always fails. It stands inside the
  // transaction, after the DELETE, so the blocks below can tell from the rows whether the DELETE
  // was kept.
  const std::vector<std::string> sql{"START TRANSACTION;", "DELETE FROM vhfmstr;",
                                     "INSERT INTO vhfmstr (Call, Nope) VALUES ('B', 1);",
                                     "INSERT INTO vhfmstr (Call, WWL) VALUES ('C', 'JO02');",
                                     "COMMIT"};
  {
    auto q = NewQuery(sql);
    int errors = 0;
    q->OnQueryError = [&](TCairnQuery&, const std::exception&, bool& abort) {
      ++errors;
      // Clearing the flag skips just the failed statement. The DELETE and the second INSERT each
      // affect one row, giving 2, and the final COMMIT makes both last.
      abort = false;
    };
    q->Execute();
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(q->RowsAffected(), 2);
    EXPECT_EQ(Rows("vhfmstr"), (Lines{"C||JO02|"}));
  }
  {
    auto q = NewQuery(sql);
    // Execute returns without an exception here, as the handler has dealt with the error, but the
    // remaining statements do not run. The transaction is rolled back and the C row from the first
    // block stays.
    q->OnQueryError = [&](TCairnQuery&, const std::exception&, bool& abort) { abort = true; };
    q->Execute();
    EXPECT_FALSE(Directory().InTransaction());
    EXPECT_EQ(Rows("vhfmstr"), (Lines{"C||JO02|"}));  // the DELETE was rolled back
  }
  {
    auto q = NewQuery(sql);
    // With no handler the exception reaches the caller. The cleanup is the same: transaction
    // rolled back, query unprepared.
    EXPECT_NE(MessageOf([&] { q->Execute(); }).find("Nope"), std::string::npos);
    EXPECT_FALSE(Directory().InTransaction());
    EXPECT_EQ(Rows("vhfmstr"), (Lines{"C||JO02|"}));
    EXPECT_FALSE(q->Prepared());
  }
}

TEST_F(QueryTest, UnboundParametersComeFromTheMasterDataset) {
  AddLib("PA0AAA", -2000, "JO01", 0);
  AddLib("PA1BBB", -2000, "JO02", 0);
  TCairnTable master(&form_);
  master.SetDatabaseName("DB");
  master.SetSessionName("S");
  master.SetTableName("vhfmstr");
  master.Open();
  master.Next();  // PA1BBB
  auto q = NewQuery({"UPDATE vhfmstr SET QRV = :QRV WHERE Call = :Call AND WWL = :WWL"});
  // The master has a QRV field too, but a parameter that already has a value is not overwritten.
  // Only Call and WWL are taken from the master's current row, PA1BBB with JO02.
  q->Param("QRV").SetInteger(7);
  q->SetDataSource(&master);
  q->Execute();
  EXPECT_EQ(q->RowsAffected(), 1);
  master.Close();
  EXPECT_EQ(Rows("vhfmstr"), (Lines{"PA0AAA|-2000|JO01|0", "PA1BBB|-2000|JO02|7"}));
}

// ---- The program's own statement texts ----

TEST_F(QueryTest, TheProgramsDialogStatementsAndClearCommands) {
  // InsertLibraryEntry
  EXPECT_EQ(Run({"INSERT INTO vhfmstr (Call, WWL, QRV, Last_Active)",
                 "VALUES (:Call, :WWL, :QRV, :Last_active)"},
                [](TCairnQuery& q) {
                  q.Param("Call").SetText("PA0AAA");
                  q.Param("WWL").SetText("JO22");
                  q.Param("QRV").SetInteger(5);
                  q.Param("Last_active").SetInteger(-2026);
                }),
            1);
  // Same call, other WWL: the update below must find its row by both fields and leave this one
  // alone.
  AddLib("PA0AAA", -2001, "JO33", 1);
  // UpdateLibraryEntry
  EXPECT_EQ(Run({"UPDATE vhfmstr", "SET Call=:New_Call, ", "WWL=:New_WWL,", "QRV=:New_QRV",
                 "WHERE Call=:Call AND WWL=:WWL"},
                [](TCairnQuery& q) {
                  // New values and search values have separate parameter names, as both the SET
                  // and the WHERE part use Call and WWL and need different values for them.
                  q.Param("New_Call").SetText("PA0AAB");
                  q.Param("New_WWL").SetText("JO23");
                  q.Param("New_QRV").SetInteger(6);
                  q.Param("Call").SetText("PA0AAA");
                  q.Param("WWL").SetText("JO22");
                }),
            1);
  EXPECT_EQ(Rows("vhfmstr"), (Lines{"PA0AAA|-2001|JO33|1", "PA0AAB|-2026|JO23|6"}));
  // DeleteLibraryEntry, with a quoted value and with "*" as WWL.
  EXPECT_EQ(Run({"DELETE FROM VHFMstr WHERE Call='PA0AAB' AND WWL='JO23'"}), 1);
  // With "*" the WWL condition is left out altogether, so the call alone selects the rows. The
  // table name is written in another case than at creation and still has to be found.
  EXPECT_EQ(Run({"DELETE FROM VHFMstr WHERE Call='PA0AAA'"}), 1);
  // A doubled quote inside a literal stands for a single one, so the stored call is O'BRIEN, and
  // the DELETE must write it in the same way to match.
  EXPECT_EQ(Run({"INSERT INTO vhfmstr (Call, WWL) VALUES ('O''BRIEN', 'IO51')"}), 1);
  EXPECT_EQ(Run({"DELETE FROM VHFMstr WHERE Call='O''BRIEN'"}), 1);

  // InsertQSO
  auto insertQSO = [&](const std::string& call, const std::string& date) {
    return Run({"INSERT INTO vhfqsos (Callsign, WWL, Band, Date)",
                "VALUES (:Callsign, :WWL, :Band, :Date)"},
               [&](TCairnQuery& q) {
                 q.Param("Callsign").SetText(call);
                 q.Param("WWL").SetText("JO21");
                 q.Param("Band").SetText("144 MHz");
                 // The date is passed as text and converted for the date column, as the program
                 // hands over what its dialogs contain.
                 q.Param("Date").SetText(date);
               });
  };
  EXPECT_EQ(insertQSO("PA3ABC", "2010-05-03"), 1);
  EXPECT_EQ(insertQSO("PA3ABC", "2011-06-04"), 1);
  EXPECT_EQ(insertQSO("PA3ABC", "2012-07-05"), 1);
  // UpdateQSO
  EXPECT_EQ(Run({"UPDATE vhfqsos ", "SET Callsign=:New_Callsign, ", "WWL=:New_WWL, ",
                 "Band=:New_Band, ", "Date=:New_Date ", "WHERE Callsign=:Callsign AND ",
                 "Band=:Band AND ", "WWL=:WWL AND ", "Date=:Date"},
                [](TCairnQuery& q) {
                  q.Param("New_Callsign").SetText("PA3ABD");
                  q.Param("New_WWL").SetText("JO20");
                  q.Param("New_Band").SetText("432 MHz");
                  q.Param("New_Date").SetText("2010-05-04");
                  q.Param("Callsign").SetText("PA3ABC");
                  q.Param("Band").SetText("144 MHz");
                  q.Param("WWL").SetText("JO21");
                  q.Param("Date").SetText("2010-05-03");
                }),
            1);
  EXPECT_EQ(Rows("vhfqsos"),
            (Lines{"PA3ABC|JO21|2011-06-04|144 MHz", "PA3ABC|JO21|2012-07-05|144 MHz",
                   "PA3ABD|JO20|2010-05-04|432 MHz"}));
  // DeleteQSOs with a date, then the whole group (Date "*").
  auto deleteQSOs = [&](const std::string& date) {
    // The text is handed over in pieces, and the words at the ends and starts of the lines must
    // remain separate when the lines are joined.
    std::vector<std::string> sql{"DELETE FROM vhfqsos ", "WHERE Callsign=:Callsign AND ",
                                 "WWL=:WWL AND ", "Band=:Band"};
    if (date != "*") sql.push_back(" AND Date=:Date");
    return Run(sql, [&](TCairnQuery& q) {
      q.Param("Callsign").SetText("PA3ABC");
      q.Param("WWL").SetText("JO21");
      q.Param("Band").SetText("144 MHz");
      // The parameter exists only if the condition was added above; setting it for "*" would raise
      // the error for an unknown parameter.
      if (date != "*") q.Param("Date").SetText(date);
    });
  };
  // Two PA3ABC rows are left after the update. The first call removes the one from 2011 by its
  // date, and the second removes the remaining one from 2012 without a date.
  EXPECT_EQ(deleteQSOs("2011-06-04"), 1);
  EXPECT_EQ(deleteQSOs("*"), 1);
  EXPECT_EQ(Rows("vhfqsos"), (Lines{"PA3ABD|JO20|2010-05-04|432 MHz"}));
  // ClearQSOTable and ClearLibraryTable
  AddLib("X", 0, "JO01", 0);
  EXPECT_EQ(Run({"DELETE FROM vhfqsos"}), 1);
  EXPECT_EQ(Run({"DELETE FROM vhfmstr"}), 1);
  EXPECT_EQ(Rows("vhfqsos"), Lines{});
  EXPECT_EQ(Rows("vhfmstr"), Lines{});
}

}  // namespace
}  // namespace cairn
