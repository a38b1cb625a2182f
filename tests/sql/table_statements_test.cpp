// The table statements run through TQueryStatement on a directory: what
// CREATE TABLE writes (read back by the tests' independent readers of the
// data and index formats), the schema text recreating a table, and each
// statement's effect and errors, with IF [NOT] EXISTS.

#include "db/sql/table_statements.h"

#include <fstream>
#include <iterator>

#include "../storage/data_file_reader.h"
#include "../storage/index_reader.h"
#include "select_fixture.h"

namespace cairn::testing {
namespace {

// Binary mode keeps the bytes as they are on each platform. A file that cannot be opened gives an
// empty vector rather than an error, because the stream iterator is then at its end from the
// start.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds on the SELECT fixture, whose session, database and directory it shares. Exec changes the
// tables, Run reads rows back through the engine, and Dat and Idx give the paths for reading the
// same files without it.
class TableStatementTest : public SelectTest {
 protected:
  // Runs a statement on the test's database (or another directory) and
  // returns its report. Statements of earlier calls are let go first, as
  // the shell does, so that no cursor of theirs keeps a table open.
  std::string Exec(const std::string& sql, TDataDirectory* db = nullptr) {
    statements_.clear();
    if (!db) db = db_;
    // Each call uses a statement of its own that is gone on return, so the files can then be read
    // or removed. Only the report text outlives it.
    TQueryStatement s(TStatementDatabase{db->Directory(), false});
    s.Session = session_;
    s.SetDirectory(db);
    s.Prepare(sql);
    s.Execute();
    return s.ResultText;
  }
  // The engine code a statement fails with (0: none).
  int CodeOf(const std::string& sql) {
    // Engine errors alone are turned into a code; other exceptions pass through and fail the test.
    // A result of 0 means that the statement ran to its end.
    try {
      Exec(sql);
    } catch (const ECairnEngineError& e) {
      return e.Code();
    }
    return 0;
  }
  std::string Dat(const std::string& table) const { return dir_.File(table + ".dat"); }
  std::string Idx(const std::string& table) const { return dir_.File(table + ".idx"); }
};

// One table that uses many column types and options at once, shared by the creation test and the
// schema round trip. Its INDEX PAGE SIZE of 1024 must match the page size those tests pass to the
// index reader.
const char* const kLogTable =
    "CREATE TABLE Log ("
    " Id INTEGER NOT NULL,"
    " Call VARCHAR(12) CHARCASE UPPER DESCRIPTION 'station',"
    " Band CHAR(4) DEFAULT '2m' CHARCASE LOWER,"
    " Qrg DECIMAL(10,3) MIN 0 MAX 300000,"
    " Day DATE DEFAULT CURRENT_DATE,"
    " Notes MEMO COMPRESS 6,"
    " Tag GUID,"
    " Raw BYTES(6),"
    " NOCASE PRIMARY KEY (Call DESC, Id),"
    " DESCRIPTION 'QSO log', INDEX PAGE SIZE 1024, BLOB BLOCK SIZE 1024,"
    " USER MAJOR VERSION 3, USER MINOR VERSION 7, LAST AUTOINC 41)";

TEST_F(TableStatementTest, CreateTableWritesTheDeclaredDefinition) {
  Exec(kLogTable);
  const TReadTable t = ReadDataFile(Dat("Log"));
  EXPECT_EQ(t.Header.Description, "QSO log");
  EXPECT_EQ(t.Header.IndexPageSize, 1024);
  EXPECT_EQ(t.Header.BlobBlockSize, 1024);
  EXPECT_EQ(t.Header.UserMajor, 3);
  EXPECT_EQ(t.Header.UserMinor, 7);
  EXPECT_EQ(t.Header.LastAutoIncrement, 41);
  EXPECT_EQ(t.Header.Locale, 0);
  EXPECT_EQ(t.Header.FieldCount, 8);
  EXPECT_EQ(t.Header.BlobFields, 1);
  EXPECT_TRUE(t.Header.ReservedTailZero);
  ASSERT_EQ(t.Fields.size(), 8u);
  // Size is the declared length and DataSize the bytes taken in the record. Strings need one byte
  // more than declared, so VARCHAR(12) is 12 and 13 and the GUID 38 and 39, while BYTES(6) is 6
  // and 6.
  struct TExpected {
    const char* Name;
    std::uint8_t Type, SubType;
    std::uint16_t Size, DataSize;
    std::uint8_t CharCase;
    const char* Default;
  };
  const TExpected expected[] = {
      {"Id", ftInteger, 0, 0, 4, 0, ""},           {"Call", ftString, 0, 12, 13, 2, ""},
      {"Band", ftString, fstFixed, 4, 5, 1, "2m"}, {"Qrg", ftBCD, 0, 0, 34, 0, ""},
      {"Day", ftDate, 0, 0, 4, 0, "CURRENT_DATE"}, {"Notes", ftBlob, fstMemo, 0, 8, 0, ""},
      {"Tag", ftString, fstGuid, 38, 39, 0, ""},   {"Raw", ftBytes, 0, 6, 6, 0, ""},
  };
  // Field numbers start at 1 and the array at 0, hence i + 1. CharCase is 2 for the UPPER column
  // and 1 for the LOWER one, with 0 where no CHARCASE was given.
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(expected[i].Name);
    const TReadField& f = t.Fields[i];
    EXPECT_EQ(f.Number, i + 1);
    EXPECT_EQ(f.Name, expected[i].Name);
    EXPECT_EQ(f.Type, expected[i].Type);
    EXPECT_EQ(f.SubType, expected[i].SubType);
    EXPECT_EQ(f.DeclaredSize, expected[i].Size);
    EXPECT_EQ(f.DataSize, expected[i].DataSize);
    EXPECT_EQ(f.CharCase, expected[i].CharCase);
    EXPECT_EQ(f.Default, expected[i].Default);
    EXPECT_TRUE(f.ReservedZero);
  }
  EXPECT_EQ(t.Fields[0].Required, 1);
  EXPECT_EQ(t.Fields[1].Description, "station");
  EXPECT_EQ(t.Fields[3].Scale, 3);
  EXPECT_EQ(t.Fields[3].Min, "0");
  EXPECT_EQ(t.Fields[3].Max, "300000");
  EXPECT_EQ(t.Fields[5].Compression, 6);

  indexreader::File index(FileBytes(Idx("Log")), 1024);
  // Slot 0 describes the primary key; secondary indexes take the slots from 1 on and are counted
  // apart.
  const indexreader::Descriptor primary = index.Slot(0);
  EXPECT_EQ(primary.Unique, 1);
  EXPECT_EQ(primary.CaseInsensitive, 1);
  // Fields lists column numbers in key order, not in table order: (Call DESC, Id) is column 2,
  // then column 1. Descending runs parallel to it, so {1, 0} marks Call alone.
  EXPECT_EQ(primary.Fields, (std::vector<int>{2, 1}));
  EXPECT_EQ(primary.Descending, (std::vector<int>{1, 0}));
  EXPECT_EQ(index.SecondaryCount(), 0);

  // Rows go in and come out through the definition: CHARCASE and DEFAULT.
  Exec("INSERT INTO Log (Id, Call, Qrg) VALUES (1, 'dl1abc', 144.3)");
  // The row was inserted with 'dl1abc' and without a Band, so the upper case and the "2m" can only
  // come from the stored definition.
  EXPECT_EQ(Run("SELECT Call, Band FROM Log"), (TRows{{"DL1ABC", "2m"}}));
}

// Writes out the schema of one table, runs that text in a second directory and compares the two.
// The two secondary indexes cover a key of several columns, a descending part, compression and a
// name with a blank that needs quoting.
TEST_F(TableStatementTest, SchemaTextRecreatesAnIdenticalDefinition) {
  Exec(kLogTable);
  Exec("CREATE UNIQUE NOCASE INDEX ByBand ON Log (Band, Qrg DESC) COMPRESS FULL");
  Exec("CREATE INDEX \"By Day\" ON Log (Day)");
  const std::string schema = TableSchemaText(*db_, "Log");

  TTempDir other;
  TDataDirectory* copy = session_->OpenDatabase("Other", other.Path());
  TStatementDatabase database{copy->Directory(), false};
  std::size_t start = 0;
  // Splits the text at each semicolon followed by a line break and skips both characters. Text
  // after the last such pair is not run, so the schema has to end with one.
  for (std::size_t end; (end = schema.find(";\n", start)) != std::string::npos; start = end + 2)
    Exec(schema.substr(start, end - start), copy);
  // Equal text alone is not enough: an attribute that TableSchemaText leaves out would be missing
  // from both sides. That is why the files themselves are compared field by field below.
  EXPECT_EQ(TableSchemaText(*copy, "Log"), schema);
  session_->CloseDatabase(copy);

  const TReadTable a = ReadDataFile(Dat("Log"));
  const TReadTable b = ReadDataFile(other.File("Log.dat"));
  ASSERT_EQ(a.Fields.size(), b.Fields.size());
  for (std::size_t i = 0; i < a.Fields.size(); ++i) {
    EXPECT_EQ(a.Fields[i].Name, b.Fields[i].Name);
    EXPECT_EQ(a.Fields[i].Type, b.Fields[i].Type);
    EXPECT_EQ(a.Fields[i].SubType, b.Fields[i].SubType);
    EXPECT_EQ(a.Fields[i].DeclaredSize, b.Fields[i].DeclaredSize);
    EXPECT_EQ(a.Fields[i].Scale, b.Fields[i].Scale);
    // Together with RecordSize, the null flag offsets show that the records are laid out alike,
    // not just declared alike.
    EXPECT_EQ(a.Fields[i].NullFlagOffset, b.Fields[i].NullFlagOffset);
    EXPECT_EQ(a.Fields[i].Required, b.Fields[i].Required);
    EXPECT_EQ(a.Fields[i].CharCase, b.Fields[i].CharCase);
    EXPECT_EQ(a.Fields[i].Min, b.Fields[i].Min);
    EXPECT_EQ(a.Fields[i].Max, b.Fields[i].Max);
    EXPECT_EQ(a.Fields[i].Default, b.Fields[i].Default);
    EXPECT_EQ(a.Fields[i].Description, b.Fields[i].Description);
    EXPECT_EQ(a.Fields[i].Compression, b.Fields[i].Compression);
  }
  EXPECT_EQ(a.Header.RecordSize, b.Header.RecordSize);
  EXPECT_EQ(a.Header.Description, b.Header.Description);
  EXPECT_EQ(a.Header.UserMajor, b.Header.UserMajor);
  EXPECT_EQ(a.Header.UserMinor, b.Header.UserMinor);
  EXPECT_EQ(a.Header.LastAutoIncrement, b.Header.LastAutoIncrement);
  // The index files of two empty tables of one definition are the same
  // bytes but for the change counter.
  std::vector<std::uint8_t> ia = FileBytes(Idx("Log")), ib = FileBytes(other.File("Log.idx"));
  indexreader::File ra(ia, 1024), rb(ib, 1024);
  ASSERT_EQ(ra.SecondaryCount(), 2);
  ASSERT_EQ(rb.SecondaryCount(), 2);
  // Goes over all 32 slots and not just the three in use, so that a difference in an unused one
  // would show as well.
  for (int slot = 0; slot < 32; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(ra.Slot(slot).Name, rb.Slot(slot).Name);
    EXPECT_EQ(ra.Slot(slot).Fields, rb.Slot(slot).Fields);
    EXPECT_EQ(ra.Slot(slot).Descending, rb.Slot(slot).Descending);
    EXPECT_EQ(ra.Slot(slot).Unique, rb.Slot(slot).Unique);
    EXPECT_EQ(ra.Slot(slot).CaseInsensitive, rb.Slot(slot).CaseInsensitive);
    EXPECT_EQ(ra.Slot(slot).Compression, rb.Slot(slot).Compression);
    EXPECT_EQ(ra.Slot(slot).KeyLength, rb.Slot(slot).KeyLength);
  }
  // Slots are handed out in order of creation, and the copy keeps that order because the schema
  // text lists the indexes in the same sequence.
  EXPECT_EQ(ra.Slot(1).Name, "ByBand");
  EXPECT_EQ(ra.Slot(2).Name, "By Day");
}

TEST_F(TableStatementTest, IndexesAreBuiltOverTheRowsAndDropped) {
  Exec("CREATE TABLE T (Id INTEGER, Call VARCHAR(10), PRIMARY KEY (Id))");
  // The calls run against the ids, from C999 for row 1 down to C700 for row 300. The index must
  // therefore sort the rows anew and cannot pass by keeping them in insertion order.
  for (int i = 1; i <= 300; ++i)
    Exec("INSERT INTO T (Id, Call) VALUES (" + std::to_string(i) + ", 'C" +
         std::to_string(1000 - i) + "')");
  Exec("CREATE INDEX ByCall ON T (Call)");
  {
    // The table was created without an INDEX PAGE SIZE, so its index file has the default of 4096
    // bytes a page.
    indexreader::File index(FileBytes(Idx("T")), 4096);
    ASSERT_EQ(index.SecondaryCount(), 1);
    indexreader::KeyOrder order;
    // The reader needs the width of each key column to compare keys: 11 for VARCHAR(10), one byte
    // more than declared.
    order.Widths = {11};
    order.Descending = {0};
    // One entry for each row inserted before the index existed shows that CREATE INDEX fills the
    // tree from the table.
    EXPECT_EQ(indexreader::CheckTree(index, 1, order).Entries.size(), 300u);
  }
  Exec("DROP INDEX T.ByCall");
  EXPECT_EQ(indexreader::File(FileBytes(Idx("T")), 4096).SecondaryCount(), 0);
  EXPECT_EQ(Run("SELECT COUNT(*) FROM T"), (TRows{{"300"}}));
}

// A unique index cannot be built over two equal calls. The statement has to fail as a whole: both
// rows stay and no half-built index is left in the file.
TEST_F(TableStatementTest, UniqueIndexOverDuplicatesDropsNoRow) {
  Exec("CREATE TABLE T (Id INTEGER, Call VARCHAR(10), PRIMARY KEY (Id))");
  Exec("INSERT INTO T (Id, Call) VALUES (1, 'A')");
  Exec("INSERT INTO T (Id, Call) VALUES (2, 'A')");
  EXPECT_EQ(CodeOf("CREATE UNIQUE INDEX ByCall ON T (Call)"), CAIRN_KEYVIOL);
  EXPECT_EQ(Run("SELECT Id FROM T ORDER BY Id"), (TRows{{"1"}, {"2"}}));
  EXPECT_EQ(indexreader::File(FileBytes(Idx("T")), 4096).SecondaryCount(), 0);
}

TEST_F(TableStatementTest, EmptyRenameAndDrop) {
  // The MEMO column is there so that the table has a .blb file as well, which EMPTY and DROP must
  // deal with too.
  Exec("CREATE TABLE T (Id INTEGER, Notes MEMO)");
  Exec("INSERT INTO T (Id, Notes) VALUES (1, 'text')");
  Exec("EMPTY TABLE T");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM T"), (TRows{{"0"}}));
  EXPECT_EQ(ReadDataFile(Dat("T")).Fields.size(), 2u);
  // The row inserted after EMPTY shows that the table still takes rows, and it is the one by which
  // the renamed table is recognized.
  Exec("INSERT INTO T (Id) VALUES (2)");
  Exec("RENAME TABLE T TO U");
  EXPECT_FALSE(std::filesystem::exists(Dat("T")));
  EXPECT_EQ(Run("SELECT Id FROM U"), (TRows{{"2"}}));
  Exec("DROP TABLE U");
  for (const char* ext : {".dat", ".idx", ".blb"})
    EXPECT_FALSE(std::filesystem::exists(dir_.File(std::string("U") + ext))) << ext;
}

// The cases share one database and run in order, so each must leave it as it was. That holds for
// the failing ones and equally for those that succeed because IF [NOT] EXISTS turns them into
// no-ops.
TEST_F(TableStatementTest, ErrorsAndIfExists) {
  Exec("CREATE TABLE T (Id INTEGER, Call VARCHAR(10))");
  Exec("CREATE TABLE V (Id INTEGER)");
  Exec("CREATE INDEX ByCall ON T (Call)");
  struct TCase {
    const char* Sql;
    int Code;
  };
  // An index is matched by its name alone: ByCall ON T (Id) clashes with the existing ByCall
  // although the columns differ, and IF NOT EXISTS skips it for the same reason.
  const TCase cases[] = {
      {"CREATE TABLE T (Id INTEGER)", CAIRN_TABLEEXISTS},
      {"CREATE TABLE IF NOT EXISTS T (Other INTEGER)", 0},
      {"DROP TABLE Missing", CAIRN_OSENOENT},
      {"DROP TABLE IF EXISTS Missing", 0},
      {"EMPTY TABLE Missing", CAIRN_OSENOENT},
      {"EMPTY TABLE IF EXISTS Missing", 0},
      {"RENAME TABLE Missing TO W", CAIRN_OSENOENT},
      {"RENAME TABLE T TO V", CAIRN_TABLEEXISTS},
      {"CREATE INDEX ByCall ON T (Id)", CAIRN_INDEXEXISTS},
      {"CREATE INDEX IF NOT EXISTS ByCall ON T (Id)", 0},
      {"CREATE INDEX ByX ON T (NoSuchColumn)", CAIRN_INVALIDFIELDNAME},
      {"CREATE INDEX ByX ON Missing (Id)", CAIRN_OSENOENT},
      {"DROP INDEX T.NoSuchIndex", CAIRN_INVALIDINDEXNAME},
      {"DROP INDEX IF EXISTS T.NoSuchIndex", 0},
      {"CREATE TABLE X (Id INTEGER DEFAULT 1 + Id)", CAIRN_INVALIDVCHKSTRUCT},
      {"CREATE TABLE X (Id INTEGER, PRIMARY KEY (Nope))", CAIRN_INVALIDFIELDNAME},
      {"VERIFY TABLE Missing", CAIRN_OSENOENT},
      {"CREATE TABLE \"\\Memory\\X\" (Id INTEGER)", CAIRN_SQLPARSE},
      {"DROP TABLE \"/elsewhere/T\"", CAIRN_SQLPARSE},
      {"RENAME TABLE T TO \"/elsewhere/X\"", CAIRN_SQLPARSE},
  };
  for (const TCase& c : cases) EXPECT_EQ(CodeOf(c.Sql), c.Code) << c.Sql;
  // Nothing of the failed statements is left behind.
  EXPECT_FALSE(std::filesystem::exists(Dat("X")));
  EXPECT_FALSE(std::filesystem::exists(Dat("W")));
  // Two columns prove that CREATE TABLE IF NOT EXISTS T (Other INTEGER) did not replace the table,
  // since that definition has only one.
  EXPECT_EQ(ReadDataFile(Dat("T")).Fields.size(), 2u);
  EXPECT_EQ(indexreader::File(FileBytes(Idx("T")), 4096).SecondaryCount(), 1);
}

TEST_F(TableStatementTest, VerifyAndRepairReport) {
  Exec("CREATE TABLE T (Id INTEGER)");
  Exec("INSERT INTO T (Id) VALUES (5)");
  // The report is searched for two phrases rather than compared whole, so its other wording can
  // change without breaking the test.
  const std::string verify = Exec("VERIFY TABLE T");
  EXPECT_NE(verify.find("no problems"), std::string::npos) << verify;
  EXPECT_NE(verify.find("1 records"), std::string::npos) << verify;
  EXPECT_FALSE(Exec("REPAIR TABLE T").empty());
  // The row is read back after REPAIR, because a report alone would not show whether the data came
  // through.
  EXPECT_EQ(Run("SELECT Id FROM T"), (TRows{{"5"}}));
}

}  // namespace
}  // namespace cairn::testing
