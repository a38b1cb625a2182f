// Table datasets: opening and attaching to the database, field objects and
// calculated fields, navigation and record numbers, Locate and Lookup,
// filters, read-only tables, grid notification.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dataset_test_support.h"
#include "db/components/cairn_database.h"
#include "db/components/cairn_engine.h"
#include "db/components/cairn_session.h"
#include "db/components/cairn_table.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/types/date_time.h"
#include "support/engine_errors.h"

namespace cairn {

using test::MessageOf;
namespace {

using datasettest::InsertRecord;

// A library-shaped table "lib" (Call, Last_active, WWL, QRV, Info memo;
// primary index Call;WWL ignoring case; secondary "ByQRV" on QRV) in a
// database "DB" of session "S", connected.
class DataSetTest : public ::testing::Test {
 protected:
  // Leaves a connected database with an empty "lib" table. The engine object outlives a single
  // test, so it is switched off first to drop sessions still active from before. The database has
  // to be open before the table is made, because CreateTable goes through the data directory of
  // the open database.
  void SetUp() override {
    CairnEngine().SetActive(false);
    // The process id and the test's name make the directory unique, so tests running side by side
    // in separate processes do not share files.
    dir_ = std::filesystem::temp_directory_path() /
           ("cairn_dataset_" + std::to_string(::getpid()) + "_" +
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

    TTableCreateRequest r;
    r.Name = "lib";
    r.Fields = {MakeFieldDescriptor(1, "Call", ftString, 14),
                MakeFieldDescriptor(2, "Last_active", ftSmallInt),
                MakeFieldDescriptor(3, "WWL", ftString, 6),
                MakeFieldDescriptor(4, "QRV", ftSmallInt),
                MakeFieldDescriptor(5, "Info", ftBlob, 0, fstMemo)};
    // Index fields are given by descriptor number, counted from 1: {1, 3} is Call and WWL. The
    // dataset's Fields() counts from 0, so the same two are Fields(0) and Fields(2) there.
    r.PrimaryIndex.Fields = {1, 3};
    r.PrimaryIndex.CaseInsensitive = true;
    TIndexDefinition byQrv;
    byQrv.Name = "ByQRV";
    byQrv.Fields = {4};
    r.SecondaryIndexes = {byQrv};
    Directory().CreateTable(r);
  }
  // Goes from the user to the used: the table lets go of the database, the database of the
  // session, and only then is the engine stopped. The files are removed last, when nothing should
  // have them open any more.
  void TearDown() override {
    table_.reset();
    database_.reset();
    session_.reset();
    CairnEngine().SetActive(false);
    std::filesystem::remove_all(dir_);
  }

  // Needs an open database, as the pointer is dereferenced without a check. It is asked for at
  // each call instead of being kept, so a test may close and reopen the database in between.
  TDataDirectory& Directory() { return *database_->DataDirectory(); }

  // Writes the row straight into the engine's table, past the dataset under test, so a dataset
  // that is already open has to be refreshed before a test looks for the row. Info gets no value
  // and stays NULL.
  void Add(const std::string& call, std::int64_t lastActive, const std::string& wwl,
           std::int64_t qrv) {
    InsertRecord(Directory(), "lib", {call, lastActive, wwl, qrv});
  }
  // PA0AAA, PA1BBB, PA2CCC, PA3DDD, PA4EEE with QRV 5, 4, 3, 2, 1.
  void AddFive() {
    // The QRV values fall while the calls rise, so the first row tells which index is in use:
    // PA0AAA by the primary index, PA4EEE by ByQRV. For i = 3 the row is PA3DDD, -2003, JO23, 2.
    const char* calls[] = {"PA0AAA", "PA1BBB", "PA2CCC", "PA3DDD", "PA4EEE"};
    for (int i = 0; i < 5; ++i) Add(calls[i], -2000 - i, "JO2" + std::to_string(i), 5 - i);
  }

  // Makes the dataset on first use and returns the same one afterwards. It comes back closed, so a
  // test can still set the index, filter, persistent fields or read-only flag that must be in
  // place before Open.
  TCairnTable& Table() {
    if (!table_) {
      table_ = std::make_unique<TCairnTable>(&form_);
      table_->SetDatabaseName("DB");
      table_->SetSessionName("S");
      table_->SetTableName("lib");
    }
    return *table_;
  }

  // Walks the rows as the dataset shows them, so the active index sets the order and a filter
  // leaves rows out. It moves the dataset: afterwards the last row is current and AtEnd is true.
  // The dataset must be open.
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    for (Table().First(); !Table().AtEnd(); Table().Next())
      calls.push_back(Table().Field("Call").AsString());
    return calls;
  }

  std::filesystem::path dir_;
  // Declared ahead of the components because each of them is given its address, and members are
  // destroyed in reverse order.
  TCairnComponent form_;
  std::unique_ptr<TCairnSession> session_;
  std::unique_ptr<TCairnDatabase> database_;
  std::unique_ptr<TCairnTable> table_;
};

TEST_F(DataSetTest, OpensWithOneFieldPerTableFieldAndWalksTheRows) {
  AddFive();
  TCairnTable& t = Table();
  t.Open();
  ASSERT_TRUE(t.Active());
  EXPECT_EQ(t.State(), TDataSetState::Browse);
  ASSERT_EQ(t.FieldCount(), 5);
  EXPECT_EQ(t.Fields(1).FieldName(), "Last_active");
  EXPECT_EQ(t.Fields(1).Kind(), TFieldKind::SmallInt);
  EXPECT_EQ(t.Fields(4).Kind(), TFieldKind::Memo);
  EXPECT_EQ(t.Fields(0).Size(), 14);
  EXPECT_EQ(t.Fields(0).Origin(), "lib.Call");
  EXPECT_EQ(t.EngineVersion(), "4.08");

  EXPECT_EQ(Calls(), (std::vector<std::string>{"PA0AAA", "PA1BBB", "PA2CCC", "PA3DDD", "PA4EEE"}));
  EXPECT_TRUE(t.AtEnd());
  EXPECT_EQ(t.Field("call").AsString(), "PA4EEE");  // the last row stays current
  EXPECT_EQ(t.RowNumber(), 5);
  // AtEnd does not mean a position behind the last row, so a single Prior from PA4EEE reaches row
  // 4, PA3DDD, whose values are -2000 - 3 and JO23.
  t.Prior();
  // Field names are found whatever their case: "call", "CALL" and "Last_Active" all match names
  // that the table spells differently.
  EXPECT_EQ(t.Field("CALL").AsString(), "PA3DDD");
  EXPECT_EQ(t.Field("Last_Active").AsInteger(), -2003);
  EXPECT_EQ(t.Field("WWL").AsString(), "JO23");
  EXPECT_TRUE(t.Field("Info").IsNull());
  t.First();
  EXPECT_TRUE(t.AtStart());
  EXPECT_EQ(t.RowNumber(), 1);
  // A Prior on the first row is no error; it leaves that row current and AtStart true.
  t.Prior();
  EXPECT_TRUE(t.AtStart());
  EXPECT_EQ(t.Field("Call").AsString(), "PA0AAA");
  t.Last();
  EXPECT_EQ(t.Field("Call").AsString(), "PA4EEE");
  EXPECT_EQ(t.RowCount(), 5);
  EXPECT_EQ(MessageOf([&] { t.Field("Nope"); }), "Field 'Nope' not found");
  // Field positions run from 0 to 4 here, so 5 is the first one out of range.
  EXPECT_EQ(MessageOf([&] { t.Fields(5); }), "Field index out of range");
}

TEST_F(DataSetTest, AnEmptyTableIsAtEndAndItsFieldsAreNull) {
  TCairnTable& t = Table();
  t.Open();
  // With no rows both ends are reached at once. Row numbers start at 1, which leaves 0 to mean
  // that there is no current row.
  EXPECT_TRUE(t.AtEnd());
  EXPECT_TRUE(t.AtStart());
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(t.RowCount(), 0);
  EXPECT_EQ(t.RowNumber(), 0);
  EXPECT_TRUE(t.Field("Call").IsNull());
  // Fields can be read without a row: they are NULL, and a NULL read as an integer gives 0 instead
  // of failing.
  EXPECT_EQ(t.Field("QRV").AsInteger(), 0);
  t.Next();
  EXPECT_TRUE(t.AtEnd());
}

TEST_F(DataSetTest, RefreshShowsRowsAddedElsewhereAndKeepsTheCurrentRow) {
  TCairnTable& t = Table();
  t.Open();
  ASSERT_TRUE(t.IsEmpty());
  Add("PA3ABC", -2005, "JO21", 1);
  t.Refresh();
  EXPECT_FALSE(t.IsEmpty());
  EXPECT_FALSE(t.AtEnd());
  EXPECT_EQ(t.RowCount(), 1);
  EXPECT_EQ(t.Field("Call").AsString(), "PA3ABC");
  // One new key sorts before PA3ABC and one after it. Refresh has to find the current row again by
  // what it is and not by its number, which goes from 1 to 2.
  Add("DL1AAA", -2005, "JO30", 1);
  Add("ZZ1ZZZ", -2005, "JO30", 1);
  t.Refresh();
  EXPECT_EQ(t.Field("Call").AsString(), "PA3ABC");
  EXPECT_EQ(t.RowNumber(), 2);
  t.Next();
  EXPECT_EQ(t.Field("Call").AsString(), "ZZ1ZZZ");
}

TEST_F(DataSetTest, RowCountAndFieldsOfAClosedDatasetFail) {
  TCairnTable& t = Table();
  // A dataset that was not opened yet gives the same error as one that was closed again.
  EXPECT_EQ(MessageOf([&] { t.RowCount(); }), "Cannot perform this operation on a closed dataset");
  t.Open();
  t.Close();
  EXPECT_EQ(MessageOf([&] { t.RowCount(); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(t.FieldCount(), 0);  // the fields made at Open are gone
}

TEST_F(DataSetTest, RowNumberMovesAndTheCurrentNumberFiresNoScrollEvents) {
  AddFive();
  TCairnTable& t = Table();
  int before = 0, after = 0;
  // The handlers are in place before Open, so the count of 1 after the first SetRowNumber also
  // shows that Open itself fires no scroll events.
  t.BeforeScroll = [&](TCairnDataSet&) { ++before; };
  t.AfterScroll = [&](TCairnDataSet&) { ++after; };
  t.Open();
  t.SetRowNumber(3);
  EXPECT_EQ(t.RowNumber(), 3);
  EXPECT_EQ(t.Field("Call").AsString(), "PA2CCC");
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  t.SetRowNumber(3);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(t.Field("Call").AsString(), "PA2CCC");
  // Next and Prior go on from the new position.
  t.Next();
  EXPECT_EQ(t.Field("Call").AsString(), "PA3DDD");
  // From row 1 a Prior can go nowhere; had SetRowNumber moved only the number and not the cursor,
  // another row would turn up here.
  t.SetRowNumber(1);
  t.Prior();
  EXPECT_TRUE(t.AtStart());
  EXPECT_EQ(t.Field("Call").AsString(), "PA0AAA");
}

TEST_F(DataSetTest, CalculatedFieldsAreComputedForEveryRowRead) {
  AddFive();
  TCairnTable& t = Table();
  // Once a dataset has persistent fields, Open makes no others. Info is left out on purpose, so
  // the count is four table fields plus two calculated ones.
  for (const char* name : {"Call", "Last_active", "WWL", "QRV"}) t.AddField(name);
  // The returned references are used through Open and through moves from row to row: the field
  // object stays and only its value changes.
  TCairnField& year = t.AddCalculatedField("Year", TFieldKind::SmallInt);
  TCairnField& text = t.AddCalculatedField("Text", TFieldKind::String, 5);
  int calls = 0;
  t.OnCalcFields = [&](TCairnDataSet& d) {
    ++calls;
    EXPECT_EQ(d.State(), TDataSetState::CalcFields);
    // Last_active holds the year negated, so -2000 in the first row gives 2000 and -2001 in the
    // second gives 2001.
    d.Field("Year").SetAsInteger(-d.Field("Last_active").AsInteger());
    // Eight characters go into a field of size 5: "Q5xxxxxx" is stored as "Q5xxx".
    d.Field("Text").SetAsString("Q" + d.Field("QRV").AsString() + "xxxxxx");
    // Table fields cannot be written while calculating.
    EXPECT_EQ(MessageOf([&] { d.Field("QRV").SetAsInteger(1); }),
              "Table is not in edit or insert mode");
  };
  t.Open();
  ASSERT_EQ(t.FieldCount(), 6);  // the persistent fields only; Info has none
  // Fields are numbered in the order they were added, so Year follows the four table fields at 0
  // to 3.
  EXPECT_EQ(year.Index(), 4);
  EXPECT_EQ(year.AsInteger(), 2000);
  EXPECT_EQ(text.AsString(), "Q5xxx");  // cut to the field's size
  t.Next();
  EXPECT_EQ(year.AsInteger(), 2001);
  // Only a lower bound, one for each row shown so far: the dataset is free to calculate a row more
  // often.
  EXPECT_GE(calls, 2);
  // A calculated field takes values inside the handler; in Browse state it refuses them just as a
  // table field does.
  EXPECT_EQ(MessageOf([&] { year.SetAsInteger(1); }), "Table is not in edit or insert mode");

  // Without AutoCalcFields the handler does not run and the values are NULL.
  t.SetAutoCalcFields(false);
  t.Next();
  EXPECT_TRUE(year.IsNull());
  t.Close();
  // Persistent fields outlive Close.
  EXPECT_EQ(t.FieldCount(), 6);
}

TEST_F(DataSetTest, APersistentFieldMissingFromTheTableFailsTheOpen) {
  TCairnTable& t = Table();
  t.AddField("Call");
  t.AddField("Nope");
  EXPECT_EQ(MessageOf([&] { t.Open(); }), "Field 'Nope' not found");
  // The field list is checked when the open is already under way, so the failure has to undo what
  // was done: the mark on the database, the entry in its dataset list and the engine's open table.
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(t.Attached());
  EXPECT_TRUE(database_->DataSets().empty());
  EXPECT_EQ(Directory().FindTable("lib"), nullptr);  // the cursor gave the table back
}

TEST_F(DataSetTest, FieldWritesOutsideEditOrInsertFail) {
  AddFive();
  TCairnTable& t = Table();
  t.Open();
  for (auto write : std::vector<std::function<void()>>{
           [&] { t.Field("Call").SetAsString("X"); }, [&] { t.Field("QRV").SetAsInteger(1); },
           [&] { t.Field("Call").Clear(); }, [&] { t.Field("Info").SetAsString("memo"); }})
    EXPECT_EQ(MessageOf(write), "Table is not in edit or insert mode");
  // The refusal must come before the value is touched, otherwise the rejected "X" or the cleared
  // value would show here.
  EXPECT_EQ(t.Field("Call").AsString(), "PA0AAA");
}

TEST_F(DataSetTest, LocateFindsByTheKeyFields) {
  // In key order, which ignores case, the rows are DL1AAA, PA3ABC, pa3xyz. First therefore stands
  // on DL1AAA, and that is the call expected below when a search finds nothing.
  Add("PA3ABC", -2001, "JO21", 1);
  Add("pa3xyz", -2002, "jo22", 2);
  Add("DL1AAA", -2003, "JO30", 3);
  TCairnTable& t = Table();
  t.Open();
  // The two options are CaseInsensitive and PartialKey, in that order. The cases cover the whole
  // primary key, only its first field, the secondary index on QRV, and WWL, which has no index of
  // its own. The list with blanks and lower case shows that names are trimmed and matched without
  // case.
  struct TCase {
    const char* Fields;
    std::vector<TFieldValue> Values;
    TLocateOptions Options;
    const char* Found;  // nullptr: not found
  } cases[] = {
      {"Call;WWL", {std::string("pa3abc"), std::string("jo21")}, {true, false}, "PA3ABC"},
      {"Call;WWL", {std::string("pa3abc"), std::string("jo21")}, {false, false}, nullptr},
      {"Call;WWL", {std::string("PA3ABC"), std::string("JO21")}, {false, false}, "PA3ABC"},
      {"Call;WWL", {std::string("PA3XYZ"), std::string("JO22")}, {true, false}, "pa3xyz"},
      {"Call", {std::string("DL1")}, {false, true}, "DL1AAA"},
      {"Call", {std::string("DL1")}, {false, false}, nullptr},
      {"QRV", {std::int64_t(2)}, {}, "pa3xyz"},
      {"WWL", {std::string("JO30")}, {}, "DL1AAA"},
      {" call ; wwl ", {std::string("DL1AAA"), std::string("JO30")}, {}, "DL1AAA"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Fields) + (c.Options.CaseInsensitive ? " ci" : "") +
                 (c.Options.PartialKey ? " partial" : ""));
    // Every case starts from the same row, so the position left by the case before cannot pass for
    // a result.
    t.First();
    const bool found = t.Locate(c.Fields, c.Values, c.Options);
    EXPECT_EQ(found, c.Found != nullptr);
    // Not found: the dataset stays where it was.
    EXPECT_EQ(t.Field("Call").AsString(), c.Found ? c.Found : "DL1AAA");
  }
  // The fields are made anew when the table opens again: a search by the
  // same names finds the new ones.
  t.Close();
  t.Open();
  EXPECT_TRUE(t.Locate(" call ; wwl ", {std::string("PA3ABC"), std::string("JO21")}, {}));
  EXPECT_EQ(t.Field("Call").AsString(), "PA3ABC");
}

TEST_F(DataSetTest, LocateRefusesBadFieldLists) {
  Add("PA3ABC", -2001, "JO21", 1);
  TCairnTable& t = Table();
  t.Open();
  std::string tooMany;
  // Repeats a name that does exist, so what gets refused is the number of fields and not an
  // unknown one.
  for (int i = 0; i < 129; ++i) tooMany += "Call;";
  EXPECT_EQ(MessageOf([&] { t.Locate("", {}); }), "No fields specified for locate");
  // Separators and blanks alone name no field and count as an empty list.
  EXPECT_EQ(MessageOf([&] { t.Locate(" ; ", {}); }), "No fields specified for locate");
  EXPECT_EQ(MessageOf([&] { t.Locate(tooMany, {}); }), "Too many fields for locate");
  EXPECT_EQ(MessageOf([&] {
              t.Locate("Call;Nope", {std::string("A"), std::string("B")});
            }),
            "Field 'Nope' not found");
  // The field exists, but a memo's content cannot serve as a search value, and it is refused
  // before any row is compared.
  EXPECT_EQ(MessageOf([&] { t.Locate("Info", {std::string("x")}); }),
            "Blob field 'Info' not allowed in locate or lookup");
  // Lookup checks its key fields by the same rules as Locate, down to the word "locate" in the
  // message.
  EXPECT_EQ(MessageOf([&] { t.Lookup("", {}, "Call"); }), "No fields specified for locate");
}

TEST_F(DataSetTest, LookupAnswersWithoutMoving) {
  AddFive();
  TCairnTable& t = Table();
  t.AddField("Call");
  t.AddField("QRV");
  t.AddCalculatedField("Double", TFieldKind::Integer);
  t.OnCalcFields = [](TCairnDataSet& d) {
    d.Field("Double").SetAsInteger(2 * d.Field("QRV").AsInteger());
  };
  t.Open();
  // The current row is PA1BBB with QRV 4, while the row looked up has QRV 2. A result of 2 and 4
  // proves that Double was calculated for the row found; from the current row it would be 4 and 8.
  t.SetRowNumber(2);
  int scrolls = 0;
  // Set after the move to row 2, so only scrolls caused by Lookup would be counted.
  t.BeforeScroll = [&](TCairnDataSet&) { ++scrolls; };
  const std::vector<TFieldValue> found = t.Lookup("Call", {std::string("PA3DDD")}, "QRV;Double");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(std::get<std::int64_t>(found[0]), 2);
  EXPECT_EQ(std::get<std::int64_t>(found[1]), 4);
  // No match gives an empty vector, which a caller can tell from a match whose fields are NULL:
  // that one has an entry for each result field.
  EXPECT_TRUE(t.Lookup("Call", {std::string("ZZ9ZZZ")}, "QRV").empty());
  EXPECT_EQ(scrolls, 0);
  EXPECT_EQ(t.Field("Call").AsString(), "PA1BBB");
  t.Next();  // the cursor is still on the current row
  EXPECT_EQ(t.Field("Call").AsString(), "PA2CCC");
}

TEST_F(DataSetTest, IndexNameAndIndexFieldNamesChooseTheOrder) {
  AddFive();
  TCairnTable& t = Table();
  // Index names are matched without case too: the index was created as "ByQRV". Its QRV values
  // rise from 1 to 5, which turns the order of the calls round.
  t.SetIndexName("byqrv");
  t.Open();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"PA4EEE", "PA3DDD", "PA2CCC", "PA1BBB", "PA0AAA"}));
  // Choosing an index by its fields replaces the choice by name, so IndexName becomes empty. This
  // also works on an open dataset, and the rows follow the new order.
  t.SetIndexFieldNames("Call;WWL");
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_EQ(Calls().front(), "PA0AAA");
  EXPECT_EQ(MessageOf([&] { t.SetIndexName("Nope"); }), "Index 'Nope' not found");
  // WWL is part of the primary index but not its first field, so no index can order the rows by
  // WWL alone.
  EXPECT_EQ(MessageOf([&] { t.SetIndexFieldNames("WWL"); }), "No index for fields 'WWL'");
  t.SetIndexFieldNames("QRV");
  EXPECT_EQ(t.IndexFieldCount(), 1);
  EXPECT_EQ(t.IndexField(0).FieldName(), "QRV");
  EXPECT_EQ(MessageOf([&] { t.IndexField(1); }), "Field index out of range");
}

TEST_F(DataSetTest, AKeyFieldWithoutAFieldObjectCannotBeAccessed) {
  TCairnTable& t = Table();
  t.AddField("Call");
  t.Open();
  EXPECT_EQ(t.IndexField(0).FieldName(), "Call");
  // WWL belongs to the index, but with Call as the only persistent field nothing represents it.
  // The table still opens; the error comes only when that key field is asked for.
  EXPECT_EQ(MessageOf([&] { t.IndexField(1); }), "Cannot access index field 'WWL'");
}

TEST_F(DataSetTest, DefinitionsAreReadFromAClosedTableThroughAPassingCursor) {
  TCairnTable& t = Table();
  // Reading definitions needs a cursor, so the closed dataset opens one for the moment. The checks
  // below make sure that it leaves no mark, no use count and no open table behind.
  t.UpdateFieldDefs();
  t.UpdateIndexDefs();
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.AttachMarks(), 0u);
  EXPECT_EQ(database_->UseCount(), 0);
  EXPECT_EQ(Directory().FindTable("lib"), nullptr);
  ASSERT_EQ(t.FieldDefs().size(), 5u);
  EXPECT_EQ(t.FieldDefs()[3].Name, "QRV");
  EXPECT_EQ(t.FieldDefs()[3].Kind, TFieldKind::SmallInt);
  EXPECT_EQ(t.FieldDefs()[4].Kind, TFieldKind::Memo);
  ASSERT_EQ(t.IndexDefs().size(), 2u);
  EXPECT_TRUE(t.IndexDefs()[0].Primary);
  // Index fields come back as names joined by semicolons, the form that Locate and
  // SetIndexFieldNames accept.
  EXPECT_EQ(t.IndexDefs()[0].Fields, "Call;WWL");
  EXPECT_TRUE(t.IndexDefs()[0].Unique);
  EXPECT_TRUE(t.IndexDefs()[0].CaseInsensitive);
  EXPECT_EQ(t.IndexDefs()[1].Name, "ByQRV");
  EXPECT_EQ(t.IndexDefs()[1].Fields, "QRV");
  EXPECT_FALSE(t.IndexDefs()[1].Unique);
  // While open, from the dataset's own cursor.
  t.Open();
  t.UpdateIndexDefs();
  EXPECT_EQ(t.IndexDefs().size(), 2u);
  t.Close();
  t.SetTableName("");
  EXPECT_EQ(MessageOf([&] { t.UpdateFieldDefs(); }), "Missing table name");
  t.SetTableName("nothing");
  // rfind with position 0 can match only at the very start, so this tests how the message begins.
  // The error number and the text after it are left open.
  EXPECT_EQ(MessageOf([&] { t.UpdateIndexDefs(); }).rfind("Cairn Engine Error # ", 0), 0u);
  EXPECT_EQ(t.AttachMarks(), 0u);
  EXPECT_EQ(database_->UseCount(), 0);
}

TEST_F(DataSetTest, TableNameRules) {
  TCairnTable& t = Table();
  // A name with a path is split: the directory, with forward slashes, becomes the database name
  // and the rest the table name. A plain name, as in the next assignment, leaves the database name
  // alone.
  t.SetTableName("C:\\Data\\Logs\\vhfmstr.dat");
  EXPECT_EQ(t.TableName(), "vhfmstr.dat");
  EXPECT_EQ(t.DatabaseName(), "C:/Data/Logs/");
  t.SetTableName("lib");
  EXPECT_EQ(t.TableName(), "lib");
  EXPECT_EQ(t.DatabaseName(), "C:/Data/Logs/");
  // The path above has replaced the database name, so it must be set back to "DB" before the table
  // can open.
  t.SetDatabaseName("DB");
  t.Open();
  const char* open = "Cannot perform this operation on an open dataset";
  // These settings take part in opening the table, so they are refused while it is open, and the
  // old value stays.
  EXPECT_EQ(MessageOf([&] { t.SetTableName("other"); }), open);
  EXPECT_EQ(MessageOf([&] { t.SetExclusive(true); }), open);
  EXPECT_EQ(MessageOf([&] { t.SetReadOnly(true); }), open);
  EXPECT_EQ(MessageOf([&] { t.SetDatabaseName("X"); }), open);
  EXPECT_EQ(t.TableName(), "lib");
}

TEST_F(DataSetTest, ATableNamedByItsPathOpensThroughATemporaryDatabase) {
  AddFive();
  TCairnTable t(&form_);
  t.SetSessionName("S");
  // With a path for a name no database component is needed: one is made for the directory at Open
  // and given up at Close. The table was created as "lib", so the name is also matched without
  // regard to case and with its extension.
  t.SetTableName(dir_.string() + "/LIB.dat");
  t.Open();
  EXPECT_EQ(t.RowCount(), 5);
  ASSERT_NE(t.Database(), nullptr);
  EXPECT_TRUE(t.Database()->Temporary());
  t.Close();
  EXPECT_EQ(t.Database(), nullptr);
}

TEST_F(DataSetTest, AMissingTableNameOrTableLeavesTheDatasetClosedAndDetached) {
  TCairnTable& t = Table();
  t.SetTableName("");
  EXPECT_EQ(MessageOf([&] { t.Open(); }), "Missing table name");
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(t.Attached());
  // A failed open must give back its use of the database; a count left above zero would keep a
  // database without KeepConnection connected for good.
  EXPECT_EQ(database_->UseCount(), 0);
  t.SetTableName("nothing");
  EXPECT_EQ(MessageOf([&] { t.Open(); }).rfind("Cairn Engine Error # ", 0), 0u);
  EXPECT_FALSE(t.Active());
  EXPECT_TRUE(database_->DataSets().empty());
  EXPECT_EQ(database_->UseCount(), 0);
}

TEST_F(DataSetTest, AttachmentMarksUseAndReleaseTheDatabase) {
  TCairnTable& t = Table();
  t.Open();
  // The marks are a set of bits and amCursorOpen is the position of one. An open table holds that
  // one alone, and it counts as one use of the database.
  EXPECT_EQ(t.AttachMarks(), 1u << amCursorOpen);
  EXPECT_EQ(t.Database(), database_.get());
  EXPECT_EQ(database_->UseCount(), 1);
  ASSERT_EQ(database_->DataSets().size(), 1u);
  t.Close();
  EXPECT_EQ(t.AttachMarks(), 0u);
  EXPECT_EQ(database_->UseCount(), 0);
  EXPECT_TRUE(database_->DataSets().empty());
  EXPECT_TRUE(database_->Connected());  // KeepConnection

  // Without KeepConnection the last release disconnects.
  database_->SetKeepConnection(false);
  t.Open();
  t.Close();
  EXPECT_FALSE(database_->Connected());
  // Opening connects again.
  t.Open();
  EXPECT_TRUE(database_->Connected());
}

TEST_F(DataSetTest, ClosingTheDatabaseClosesItsDatasets) {
  AddFive();
  TCairnTable& t = Table();
  TCairnTable second(&form_);
  second.SetDatabaseName("DB");
  second.SetSessionName("S");
  second.SetTableName("lib");
  // Counts the closes of the first dataset only; the second has no handler, so 1 is right although
  // both are closed.
  int closes = 0;
  t.AfterClose = [&](TCairnDataSet&) { ++closes; };
  t.Open();
  second.Open();
  EXPECT_EQ(database_->UseCount(), 2);
  // The database closes its datasets before it disconnects. Each of them also forgets the
  // database, so a later Open looks it up again by name.
  database_->Close();
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(t.Database(), nullptr);
  EXPECT_EQ(t.AttachMarks(), 0u);
  EXPECT_TRUE(database_->DataSets().empty());
  EXPECT_FALSE(database_->Connected());
  // Both can open again (connecting the database once more).
  t.Open();
  EXPECT_EQ(t.RowCount(), 5);
  EXPECT_EQ(database_->UseCount(), 1);
}

TEST_F(DataSetTest, DeactivatingTheSessionClosesItsDatasets) {
  TCairnTable& t = Table();
  t.Open();
  // Reaches the dataset by way of the database: the session closes its databases, and these their
  // datasets.
  session_->SetActive(false);
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.Database(), nullptr);
}

TEST_F(DataSetTest, ATableThatCanOnlyBeReadCannotBeModified) {
  AddFive();
  TCairnTable& t = Table();
  t.SetReadOnly(true);
  t.Open();
  EXPECT_FALSE(t.CanModify());
  EXPECT_EQ(MessageOf([&] { t.EditRow(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(MessageOf([&] { t.AppendRow({std::string("X")}); }),
            "Cannot modify a read-only dataset");
  EXPECT_EQ(MessageOf([&] { t.DeleteRow(); }), "Cannot modify a read-only dataset");
  // The refusals come before any change of state, so there is nothing to cancel afterwards.
  EXPECT_EQ(t.State(), TDataSetState::Browse);
  EXPECT_EQ(t.RowCount(), 5);
}

TEST_F(DataSetTest, FilesThatCanOnlyBeReadMakeTheTableReadOnly) {
  AddFive();
  // The files must not be held open with write access from the inserts above; the new permissions
  // count when the table is opened afresh.
  database_->Close();
  // Not every table need have all three files, so only those present are changed. Mode 0444 lets
  // everybody read and nobody write.
  for (const char* ext : {".dat", ".idx", ".blb"})
    if (std::filesystem::exists(dir_ / (std::string("lib") + ext)))
      ::chmod((dir_ / (std::string("lib") + ext)).c_str(), 0444);
  TCairnTable& t = Table();
  // Nobody asked for read-only here. The flag turns true during Open, once the files prove not to
  // be writable.
  EXPECT_FALSE(t.ReadOnly());
  t.Open();
  EXPECT_TRUE(t.ReadOnly());
  EXPECT_FALSE(t.CanModify());
  EXPECT_EQ(MessageOf([&] { t.EditRow(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(t.RowCount(), 5);
}

TEST_F(DataSetTest, AFilterShowsOnlyMatchingRows) {
  AddFive();
  TCairnTable& t = Table();
  // Setting the text alone filters nothing; Filtered switches it on. QRV is 5, 4, 3, 2, 1 down the
  // rows, so the first three remain.
  t.SetFilter("QRV >= 3");
  t.SetFiltered(true);
  t.Open();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"PA0AAA", "PA1BBB", "PA2CCC"}));
  EXPECT_EQ(t.RowCount(), 3);
  // Changing the filter re-applies it and goes to the first row.
  t.SetFilter("WWL = 'JO24'");
  EXPECT_EQ(t.Field("Call").AsString(), "PA4EEE");
  EXPECT_EQ(t.RowCount(), 1);
  // The first option ignores case, without which 'jo23' would not match the stored JO23.
  t.SetFilterOptions({true, false});
  t.SetFilter("WWL = 'jo23'");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"PA3DDD"}));
  t.SetFiltered(false);
  EXPECT_EQ(t.RowCount(), 5);
  EXPECT_EQ(Calls().size(), 5u);
  // Both calls share one lambda, so the test does not lay down which of the two reports the
  // unknown field.
  EXPECT_EQ(MessageOf([&] {
              t.SetFilter("Nope = 1");
              t.SetFiltered(true);
            }).rfind("Cairn Engine Error # ", 0),
            0u);
  // A filter that does not compile leaves the rows unfiltered.
  EXPECT_EQ(t.RowCount(), 5);
}

TEST_F(DataSetTest, OnFilterRecordDecidesWhichRowsShow) {
  AddFive();
  TCairnTable& t = Table();
  // The handler sees the candidate row through the dataset's fields, in a state of its own. PA2CCC
  // passes by the digit 2 in its call and PA4EEE by its QRV of 1.
  t.SetOnFilterRecord([](TCairnDataSet& d, bool& accept) {
    EXPECT_EQ(d.State(), TDataSetState::Filter);
    accept = d.Field("Call").AsString().find('2') != std::string::npos ||
             d.Field("QRV").AsInteger() == 1;
  });
  t.SetFiltered(true);
  t.Open();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"PA2CCC", "PA4EEE"}));
  EXPECT_EQ(t.RowCount(), 2);
}

// Counts what a grid would hear.
struct TEventLog : TDataSetObserver {
  // Kept in order of arrival, so tests can compare the sequence as well as the counts.
  std::vector<TDataEvent> Events;
  void DataSetEvent(TCairnDataSet&, TDataEvent event) override { Events.push_back(event); }
  int Count(TDataEvent e) const { return int(std::count(Events.begin(), Events.end(), e)); }
};

TEST_F(DataSetTest, DetachedControlsHearNothingUntilTheLastAttach) {
  AddFive();
  TCairnTable& t = Table();
  TEventLog log;
  t.AddObserver(&log);
  t.Open();
  EXPECT_EQ(log.Count(TDataEvent::DataSetChange), 1);
  t.Next();
  EXPECT_EQ(log.Count(TDataEvent::Scroll), 1);
  log.Events.clear();

  // Detaching nests: two calls need two AttachControls. Only the first sends an event, and the
  // three moves after it send none.
  t.DetachControls();
  t.DetachControls();
  EXPECT_TRUE(t.ControlsDetached());
  t.Next();
  t.Refresh();
  t.Last();
  t.AttachControls();
  EXPECT_EQ(log.Events, std::vector<TDataEvent>{TDataEvent::ControlsDetached});
  t.AttachControls();
  EXPECT_FALSE(t.ControlsDetached());
  // The single ControlsAttached stands for everything that happened meanwhile, so an observer has
  // to read the dataset anew when it hears it.
  EXPECT_EQ(log.Events,
            (std::vector<TDataEvent>{TDataEvent::ControlsDetached, TDataEvent::ControlsAttached}));
  t.AttachControls();  // not below zero
  EXPECT_EQ(log.Events.size(), 2u);
  // The log is a local of this test, while the table lives until TearDown and would otherwise keep
  // a pointer to it.
  t.RemoveObserver(&log);
}

TEST_F(DataSetTest, ReadRowsReadsAWindowWithoutMovingTheCurrentRow) {
  AddFive();
  TCairnTable& t = Table();
  t.Open();
  t.SetRowNumber(4);
  std::vector<std::string> seen;
  std::vector<std::int64_t> positions;
  // Starts at row 2 and reads at most 3 rows. During each callback the fields show the row being
  // read, and the return value is the number of rows read.
  EXPECT_EQ(t.ReadRows(2, 3,
                       [&](std::int64_t p) {
                         positions.push_back(p);
                         seen.push_back(t.Field("Call").AsString());
                       }),
            3);
  EXPECT_EQ(seen, (std::vector<std::string>{"PA1BBB", "PA2CCC", "PA3DDD"}));
  EXPECT_EQ(positions, (std::vector<std::int64_t>{2, 3, 4}));
  // A window may reach past the end: from row 5 of five only one row is left, and from row 6 none,
  // without an error.
  EXPECT_EQ(t.ReadRows(5, 10, [](std::int64_t) {}), 1);
  EXPECT_EQ(t.ReadRows(6, 10, [](std::int64_t) {}), 0);
  EXPECT_EQ(t.Field("Call").AsString(), "PA3DDD");
  EXPECT_EQ(t.RowNumber(), 4);
  // Shows that the cursor is back as well, and not just the values: from row 4 the next row is
  // PA4EEE.
  t.Next();
  EXPECT_EQ(t.Field("Call").AsString(), "PA4EEE");

  // Filtered, positions count the visible rows.
  t.SetFilter("QRV <> 3");
  t.SetFiltered(true);
  seen.clear();
  // The filter hides PA2CCC, so the visible rows are PA0AAA, PA1BBB, PA3DDD and PA4EEE, and
  // positions 2 and 3 are the middle two.
  EXPECT_EQ(t.ReadRows(2, 2, [&](std::int64_t) { seen.push_back(t.Field("Call").AsString()); }), 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"PA1BBB", "PA3DDD"}));
}

TEST_F(DataSetTest, FieldValuesConvertBetweenTextNumbersAndDates) {
  TTableCreateRequest r;
  r.Name = "kinds";
  r.Fields = {MakeFieldDescriptor(1, "S", ftString, 8), MakeFieldDescriptor(2, "D", ftDate),
              MakeFieldDescriptor(3, "I", ftInteger),   MakeFieldDescriptor(4, "B", ftBoolean),
              MakeFieldDescriptor(5, "F", ftFloat),     MakeFieldDescriptor(6, "W", ftWord),
              MakeFieldDescriptor(7, "L", ftLargeInt),  MakeFieldDescriptor(8, "T", ftTime),
              MakeFieldDescriptor(9, "SI", ftSmallInt)};
  r.PrimaryIndex.Fields = {3};
  Directory().CreateTable(r);
  const std::int32_t day = *DayNumberOf(2005, 6, 7);
  InsertRecord(Directory(), "kinds", {std::string("12"), TDateValue{day}, std::int64_t(-7)});
  TCairnTable t(&form_);
  t.SetDatabaseName("DB");
  t.SetSessionName("S");
  t.SetTableName("kinds");
  t.Open();
  EXPECT_EQ(t.Field("S").AsInteger(), 12);
  EXPECT_EQ(t.Field("D").AsString(), "2005-06-07");
  EXPECT_EQ(t.Field("D").AsDate(), day);
  EXPECT_TRUE(std::holds_alternative<TDateValue>(t.Field("D").Value()));
  EXPECT_EQ(t.Field("I").AsString(), "-7");
  EXPECT_DOUBLE_EQ(t.Field("I").AsFloat(), -7.0);
  EXPECT_TRUE(t.Field("B").IsNull());
  EXPECT_EQ(t.Field("B").AsString(), "");
  // NULL has an alternative of its own in the value type, monostate, so it differs from a zero or
  // an empty text.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(t.Field("F").Value()));
  EXPECT_EQ(t.Field("D").Kind(), TFieldKind::Date);
  EXPECT_EQ(t.Field("W").Kind(), TFieldKind::Word);
  EXPECT_EQ(t.Field("L").Kind(), TFieldKind::LargeInt);
  EXPECT_EQ(t.Field("T").Kind(), TFieldKind::Time);
}

// ---- Changes ----

TEST_F(DataSetTest, AppendRowFillsTheFieldsByPositionAndLeavesTheRestEmpty) {
  TCairnTable& t = Table();
  std::vector<std::string> order;
  t.BeforeInsert = [&](TCairnDataSet&) { order.push_back("BeforeInsert"); };
  // Runs between BeforeInsert and AfterInsert, when the dataset is already in Insert state, so a
  // handler can fill in starting values.
  t.OnNewRecord = [&](TCairnDataSet& d) {
    order.push_back("OnNewRecord");
    EXPECT_EQ(d.State(), TDataSetState::Insert);
  };
  t.AfterInsert = [&](TCairnDataSet&) { order.push_back("AfterInsert"); };
  std::vector<std::int64_t> qrvAtPost;
  t.BeforePost = [&](TCairnDataSet& d) {
    order.push_back("BeforePost");
    qrvAtPost.push_back(d.Field("QRV").AsInteger());  // the values are in place
  };
  t.AfterPost = [&](TCairnDataSet&) { order.push_back("AfterPost"); };
  t.Open();
  t.AppendRow(
      {std::string("PA3ABC"), std::int64_t(-2005), std::string("JO21"), std::int64_t(4096)});
  EXPECT_EQ(order, (std::vector<std::string>{"BeforeInsert", "OnNewRecord", "AfterInsert",
                                             "BeforePost", "AfterPost"}));
  EXPECT_EQ(qrvAtPost, std::vector<std::int64_t>{4096});
  EXPECT_EQ(t.State(), TDataSetState::Browse);
  EXPECT_EQ(t.RowCount(), 1);
  EXPECT_EQ(t.RowNumber(), 1);
  // The new row is current, and so it reads from the table too.
  t.Close();
  t.Open();
  EXPECT_EQ(t.Field("Call").AsString(), "PA3ABC");
  EXPECT_EQ(t.Field("Last_active").AsInteger(), -2005);
  EXPECT_EQ(t.Field("WWL").AsString(), "JO21");
  EXPECT_EQ(t.Field("QRV").AsInteger(), 4096);
  EXPECT_TRUE(t.Field("Info").IsNull());
  EXPECT_EQ(t.Field("Info").AsString(), "");

  // Fewer values leave the others as initialised (NULL here).
  t.AppendRow({std::string("DL1AAA")});
  EXPECT_EQ(t.Field("Call").AsString(), "DL1AAA");
  EXPECT_TRUE(t.Field("WWL").IsNull());
  EXPECT_TRUE(t.Field("QRV").IsNull());
  EXPECT_EQ(t.RowCount(), 2);
}

TEST_F(DataSetTest, AFailedAppendRowPutsTheRowsBackAndAddsNothing) {
  Add("PA3ABC", -2005, "JO21", 1);
  TCairnTable& t = Table();
  t.Open();
  // The first row fails only when it is posted, at the unique index. The others fail while the
  // fields are being filled: six values for five fields, 70000 in a SmallInt that ends at 32767,
  // and text that is no number. Either way the insert is dropped and the old row is current again.
  struct TCase {
    std::vector<TFieldValue> Values;
    std::string Message;
  } cases[] = {
      // The primary index is unique (ignoring case).
      {{std::string("pa3abc"), std::int64_t(-2006), std::string("jo21")},
       "Cairn Engine Error # 9729"},
      {{std::string("X"), std::int64_t(1), std::string("Y"), std::int64_t(2), std::string("memo"),
        std::int64_t(3)},
       "Field index out of range"},
      {{std::string("X"), std::int64_t(70000)}, "'70000' is out of range for field 'Last_active'"},
      {{std::string("X"), std::string("abc")}, "'abc' is not a valid integer value"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    const std::string message = MessageOf([&] { t.AppendRow(c.Values); });
    EXPECT_EQ(message.rfind(c.Message, 0), 0u) << message;
    EXPECT_EQ(t.State(), TDataSetState::Browse);
    EXPECT_EQ(t.RowCount(), 1);
    EXPECT_EQ(t.Field("Call").AsString(), "PA3ABC");
    EXPECT_EQ(t.Field("Last_active").AsInteger(), -2005);
  }
}

TEST_F(DataSetTest, EditPostAndCancelChangeTheCurrentRow) {
  AddFive();
  TCairnTable& t = Table();
  TEventLog log;
  t.AddObserver(&log);
  t.Open();
  t.SetRowNumber(2);
  t.EditRow();
  EXPECT_EQ(t.State(), TDataSetState::Edit);
  // Drops the events of opening, moving and starting the edit, so the count below holds only the
  // two field writes, one RecordChange each.
  log.Events.clear();
  t.Field("QRV").SetAsInteger(100);
  t.Field("Info").SetAsString("remark");
  EXPECT_EQ(log.Count(TDataEvent::RecordChange), 2);
  EXPECT_TRUE(t.Modified());
  t.PostRow();
  EXPECT_EQ(t.State(), TDataSetState::Browse);
  EXPECT_EQ(t.Field("QRV").AsInteger(), 100);
  EXPECT_EQ(t.Field("Info").AsString(), "remark");
  EXPECT_EQ(t.Field("Call").AsString(), "PA1BBB");
  // Writing the memo opens a blob in the cursor; the post must close it again.
  EXPECT_EQ(t.Cursor()->OpenBlobCount(), 0u);

  t.EditRow();
  t.Field("WWL").SetAsString("XX99");
  t.CancelRow();
  EXPECT_EQ(t.State(), TDataSetState::Browse);
  EXPECT_EQ(t.Field("WWL").AsString(), "JO21");
  // Another move posts a pending edit.
  t.EditRow();
  t.Field("QRV").SetAsInteger(7);
  t.Next();
  EXPECT_EQ(t.State(), TDataSetState::Browse);
  t.Prior();
  EXPECT_EQ(t.Field("QRV").AsInteger(), 7);
  t.RemoveObserver(&log);
}

TEST_F(DataSetTest, AKeyChangeMovesTheRowToItsNewPlace) {
  AddFive();
  TCairnTable& t = Table();
  t.Open();
  t.EditRow();
  t.Field("Call").SetAsString("ZZ9ZZZ");
  t.PostRow();
  // The edited row was the first. Its new key sorts behind PA4EEE, and the dataset follows the row
  // to its new number instead of staying at number 1.
  EXPECT_EQ(t.RowNumber(), 5);
  EXPECT_EQ(Calls().back(), "ZZ9ZZZ");
}

TEST_F(DataSetTest, DeleteRowRemovesTheCurrentRow) {
  AddFive();
  TCairnTable& t = Table();
  t.Open();
  t.SetRowNumber(2);
  // After a delete the following row becomes current. When the last row goes there is none, and
  // the row before it is taken, as the second delete shows.
  t.DeleteRow();
  EXPECT_EQ(t.RowCount(), 4);
  EXPECT_EQ(t.Field("Call").AsString(), "PA2CCC");
  t.Last();
  t.DeleteRow();
  EXPECT_EQ(t.Field("Call").AsString(), "PA3DDD");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"PA0AAA", "PA2CCC", "PA3DDD"}));
  while (!t.IsEmpty()) t.DeleteRow();
  EXPECT_EQ(t.RowCount(), 0);
  EXPECT_EQ(MessageOf([&] { t.DeleteRow(); }), "Cannot perform this operation on an empty dataset");
}

TEST_F(DataSetTest, CopyOnAppendStartsFromTheCurrentRow) {
  Add("PA3ABC", -2005, "JO21", 4096);
  TCairnTable& t = Table();
  t.SetCopyOnAppend(true);
  t.Open();
  t.Append();
  EXPECT_EQ(t.Field("Call").AsString(), "PA3ABC");
  EXPECT_EQ(t.Field("QRV").AsInteger(), 4096);
  // Call and WWL together are unique, so an unchanged copy could not be posted; a different WWL is
  // enough.
  t.Field("WWL").SetAsString("JO22");
  t.PostRow();
  EXPECT_EQ(t.RowCount(), 2);
  t.SetCopyOnAppend(false);
  t.Append();
  EXPECT_TRUE(t.Field("Call").IsNull());
  // Cancelling an append returns to the row that was current before it, here the copy with JO22.
  t.CancelRow();
  EXPECT_EQ(t.Field("WWL").AsString(), "JO22");
  EXPECT_EQ(t.RowCount(), 2);
}

// A second program's session on the same directory.
struct TOtherSession {
  // The form comes first because the components hold its address; being destroyed last, it
  // outlives them. Session and database carry names other than the fixture's, so the two sides
  // share only the files in the directory.
  TCairnComponent Form;
  TCairnSession Session{&Form};
  TCairnDatabase Database{&Form};
  TCairnTable Table{&Form};
  explicit TOtherSession(const std::string& directory) {
    Session.SetSessionName("Other");
    Database.SetDatabaseName("DB2");
    Database.SetSessionName("Other");
    Database.SetDirectory(directory);
    Table.SetDatabaseName("DB2");
    Table.SetSessionName("Other");
    Table.SetTableName("lib");
  }
};

TEST_F(DataSetTest, AnEditOfARowAnotherSessionChangedIsRefused) {
  AddFive();
  TCairnTable& t = Table();
  t.Open();
  TOtherSession other(dir_.string() + "/");
  other.Table.Open();
  other.Table.EditRow();
  other.Table.Field("QRV").SetAsInteger(99);
  other.Table.PostRow();

  // The dataset still holds the row as read at Open, with QRV 5, while the table now has 99.
  // Starting an edit from the old values would write over the other session's change, so it is
  // refused.
  const std::string message = MessageOf([&] { t.EditRow(); });
  EXPECT_EQ(message.rfind("Cairn Engine Error # 8708", 0), 0u) << message;
  EXPECT_EQ(t.State(), TDataSetState::Browse);
  // After a refresh the row shows the other session's change and can be
  // edited.
  t.Refresh();
  EXPECT_EQ(t.Field("QRV").AsInteger(), 99);
  t.EditRow();
  t.Field("QRV").SetAsInteger(98);
  t.PostRow();
  EXPECT_EQ(t.Field("QRV").AsInteger(), 98);
}

TEST_F(DataSetTest, ARowLockedByAnotherSessionCannotBeEdited) {
  AddFive();
  TCairnTable& t = Table();
  t.Open();
  TOtherSession other(dir_.string() + "/");
  // One retry and a minimal wait let the expected lock failure come quickly.
  other.Session.SetLockRetryCount(1);
  other.Session.SetLockWaitTime(1);
  other.Table.Open();
  t.EditRow();  // pessimistic: the row is locked until post or cancel
  const std::string message = MessageOf([&] { other.Table.EditRow(); });
  EXPECT_EQ(message.rfind("Cairn Engine Error # 10258", 0), 0u) << message;
  EXPECT_EQ(other.Table.State(), TDataSetState::Browse);
  t.CancelRow();
  // The same edit succeeds now, so it was only the lock that stood in the way, and CancelRow has
  // released it.
  other.Table.EditRow();
  EXPECT_EQ(other.Table.State(), TDataSetState::Edit);
}

TEST_F(DataSetTest, AnEditThatFailsToStartKeepsNoRecordLock) {
  AddFive();
  TCairnTable& t = Table();
  for (const char* name : {"Call", "Last_active", "WWL", "QRV"}) t.AddField(name);
  t.AddCalculatedField("Year", TFieldKind::SmallInt);
  // Off during Open, which calculates the first row as well, so that only the calculation made by
  // EditRow fails.
  bool failCalculation = false;
  t.OnCalcFields = [&](TCairnDataSet&) {
    if (failCalculation) throw EDatabaseError("calculation failed");
  };
  t.Open();
  failCalculation = true;
  // The calculation runs after the row has been locked. The error must pass through to the caller,
  // but the lock and the Edit state must not outlast it.
  EXPECT_EQ(MessageOf([&] { t.EditRow(); }), "calculation failed");
  EXPECT_EQ(t.State(), TDataSetState::Browse);
  // The row the edit had locked can be edited by another session at once.
  TOtherSession other(dir_.string() + "/");
  other.Session.SetLockRetryCount(1);
  other.Session.SetLockWaitTime(1);
  other.Table.Open();
  other.Table.EditRow();
  EXPECT_EQ(other.Table.State(), TDataSetState::Edit);
}

TEST_F(DataSetTest, ClosingCancelsAPendingEdit) {
  AddFive();
  TCairnTable& t = Table();
  t.Open();
  t.EditRow();
  t.Field("QRV").SetAsInteger(77);
  t.Close();
  t.Open();
  // 5 is the value from AddFive: the 77 was only in the edit buffer, and Close dropped it without
  // posting, unlike a move to another row, which posts.
  EXPECT_EQ(t.Field("QRV").AsInteger(), 5);
  // The row lock went with the edit.
  t.EditRow();
  EXPECT_EQ(t.State(), TDataSetState::Edit);
}

}  // namespace
}  // namespace cairn
