// The table statements run through TQueryStatement on a directory: what
// CREATE TABLE writes (read back by the tests' independent readers of the
// data and index formats), the schema text recreating a table, and each
// statement's effect and errors, with IF [NOT] EXISTS; EXPORT then IMPORT
// giving back identical rows, the file they write, and bad input refused
// with its line and column and nothing imported.

#include "db/sql/table_statements.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "../storage/data_file_reader.h"
#include "../storage/index_reader.h"
#include "select_fixture.h"

namespace cairn::testing {
namespace {

// A file that cannot be opened gives an empty vector, not an error: the iterator over a failed
// stream equals the end iterator at once.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TableStatementTest : public SelectTest {
 protected:
  // Runs a statement on the test's database (or another directory) and
  // returns its report. Statements of earlier calls are let go first, as
  // the shell does, so that no cursor of theirs keeps a table open.
  std::string Exec(const std::string& sql, TDataDirectory* db = nullptr) {
    statements_.clear();
    // Without an explicit directory the statement runs on the fixture's own database; the schema
    // test passes a second one to rebuild a table elsewhere.
    if (!db) db = db_;
    TQueryStatement s(TStatementDatabase{db->Directory(), false});
    s.Session = session_;
    s.SetDirectory(db);
    s.Prepare(sql);
    s.Execute();
    return s.ResultText;
  }
  // The engine code a statement fails with (0: none).
  int CodeOf(const std::string& sql) {
    // The statement really runs, so one that succeeds keeps its effect. Only engine errors become
    // a code; any other exception leaves this method and fails the test.
    try {
      Exec(sql);
    } catch (const ECairnEngineError& e) {
      return e.Code();
    }
    return 0;
  }
  // These paths lie in the fixture's own directory. Files of a second database have to be named
  // through that database's own directory object.
  std::string Dat(const std::string& table) const { return dir_.File(table + ".dat"); }
  std::string Idx(const std::string& table) const { return dir_.File(table + ".idx"); }
};

// The key names the second column before the first, and only Call is descending, so a mix-up of
// key order with column order would show in the index. Index page size 1024 is also what the
// readers of Log's index must be given.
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
  // Size is the declared length and DataSize the bytes the value takes in a record. Text takes one
  // byte more than declared: VARCHAR(12) gives 13, CHAR(4) gives 5, and the 38 characters of a
  // GUID give 39. BYTES(6) stays 6.
  struct TExpected {
    const char* Name;
    std::uint8_t Type, SubType;
    std::uint16_t Size, DataSize;
    std::uint8_t CharCase;
    const char* Default;
  };
  // CHARCASE is stored as 2 for UPPER and 1 for LOWER, with 0 where none is declared. A text
  // default is kept without its quotes, while CURRENT_DATE is kept as an expression and not as the
  // day of creation.
  const TExpected expected[] = {
      {"Id", ftInteger, 0, 0, 4, 0, ""},           {"Call", ftString, 0, 12, 13, 2, ""},
      {"Band", ftString, fstFixed, 4, 5, 1, "2m"}, {"Qrg", ftBCD, 0, 0, 34, 0, ""},
      {"Day", ftDate, 0, 0, 4, 0, "CURRENT_DATE"}, {"Notes", ftBlob, fstMemo, 0, 8, 0, ""},
      {"Tag", ftString, fstGuid, 38, 39, 0, ""},   {"Raw", ftBytes, 0, 6, 6, 0, ""},
  };
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(expected[i].Name);
    const TReadField& f = t.Fields[i];
    // Field numbers start at 1, one above the position in the vector. Index definitions and cursor
    // calls use these numbers.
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
  // The limits are kept as the text written in the statement, so they are compared as strings and
  // not as numbers.
  EXPECT_EQ(t.Fields[3].Min, "0");
  EXPECT_EQ(t.Fields[3].Max, "300000");
  EXPECT_EQ(t.Fields[5].Compression, 6);

  // The reader is told the page size and does not take it from the file's header here, so it must
  // match the INDEX PAGE SIZE of the statement.
  indexreader::File index(FileBytes(Idx("Log")), 1024);
  const indexreader::Descriptor primary = index.Slot(0);
  EXPECT_EQ(primary.Unique, 1);
  EXPECT_EQ(primary.CaseInsensitive, 1);
  // Key columns are listed by field number in key order: Call is field 2 and Id is field 1. The
  // descending flags run parallel to that list, so {1, 0} means Call downwards, then Id upwards.
  EXPECT_EQ(primary.Fields, (std::vector<int>{2, 1}));
  EXPECT_EQ(primary.Descending, (std::vector<int>{1, 0}));
  // The primary index in slot 0 is not part of this count; secondary indexes begin at slot 1.
  EXPECT_EQ(index.SecondaryCount(), 0);

  // Rows go in and come out through the definition: CHARCASE and DEFAULT.
  Exec("INSERT INTO Log (Id, Call, Qrg) VALUES (1, 'dl1abc', 144.3)");
  EXPECT_EQ(Run("SELECT Call, Band FROM Log"), (TRows{{"DL1ABC", "2m"}}));
}

// The round trip is checked twice: the copy must produce the same schema text, and both sets of
// files must decode to the same definition. The second check would catch a property that the
// schema text itself leaves out.
TEST_F(TableStatementTest, SchemaTextRecreatesAnIdenticalDefinition) {
  Exec(kLogTable);
  Exec("CREATE UNIQUE NOCASE INDEX ByBand ON Log (Band, Qrg DESC) COMPRESS FULL");
  Exec("CREATE INDEX \"By Day\" ON Log (Day)");
  const std::string schema = TableSchemaText(*db_, "Log");

  TTempDir other;
  TDataDirectory* copy = session_->OpenDatabase("Other", other.Path());
  TStatementDatabase database{copy->Directory(), false};
  std::size_t start = 0;
  // Each statement ends in a semicolon and a line feed, and is passed on without them. For
  // \"A;\\nB;\\n\" the first match is at 1, so A runs and the search resumes at 3, where B starts.
  // Text holding that pair inside a literal would be cut in two, so Log's descriptions must not
  // contain it.
  for (std::size_t end; (end = schema.find(";\n", start)) != std::string::npos; start = end + 2)
    Exec(schema.substr(start, end - start), copy);
  EXPECT_EQ(TableSchemaText(*copy, "Log"), schema);
  // The copy's files are read directly from here on, so its database is closed first. The pointer
  // must not be used after this call.
  session_->CloseDatabase(copy);

  const TReadTable a = ReadDataFile(Dat("Log"));
  const TReadTable b = ReadDataFile(other.File("Log.dat"));
  // The loop indexes both vectors by the length of the first, so a difference in length has to
  // stop the test here.
  ASSERT_EQ(a.Fields.size(), b.Fields.size());
  for (std::size_t i = 0; i < a.Fields.size(); ++i) {
    EXPECT_EQ(a.Fields[i].Name, b.Fields[i].Name);
    EXPECT_EQ(a.Fields[i].Type, b.Fields[i].Type);
    EXPECT_EQ(a.Fields[i].SubType, b.Fields[i].SubType);
    EXPECT_EQ(a.Fields[i].DeclaredSize, b.Fields[i].DeclaredSize);
    EXPECT_EQ(a.Fields[i].Scale, b.Fields[i].Scale);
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
  // Asserting the count on both sides keeps two index files that both lost their secondary indexes
  // from passing as equal.
  ASSERT_EQ(ra.SecondaryCount(), 2);
  ASSERT_EQ(rb.SecondaryCount(), 2);
  // Slots that hold no index are compared too, so a stray entry beyond the three in use would be
  // noticed.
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
  // Secondary indexes take their slots in the order of creation, and the schema text has to keep
  // that order for the slots to agree.
  EXPECT_EQ(ra.Slot(1).Name, "ByBand");
  EXPECT_EQ(ra.Slot(2).Name, "By Day");
}

TEST_F(TableStatementTest, IndexesAreBuiltOverTheRowsAndDropped) {
  Exec("CREATE TABLE T (Id INTEGER, Call VARCHAR(10), PRIMARY KEY (Id))");
  // Call runs against Id: row 1 gets C999 and row 300 gets C700. An index built by just taking the
  // rows in primary order would therefore come out unsorted.
  for (int i = 1; i <= 300; ++i)
    Exec("INSERT INTO T (Id, Call) VALUES (" + std::to_string(i) + ", 'C" +
         std::to_string(1000 - i) + "')");
  Exec("CREATE INDEX ByCall ON T (Call)");
  {
    // The table declares no index page size, so the reader is given 4096 here, unlike the 1024 of
    // Log.
    indexreader::File index(FileBytes(Idx("T")), 4096);
    ASSERT_EQ(index.SecondaryCount(), 1);
    indexreader::KeyOrder order;
    // The one key column is a VARCHAR(10), which takes 11 bytes: its ten characters and the extra
    // byte that text columns carry.
    order.Widths = {11};
    order.Descending = {0};
    // Slot 1 holds ByCall, the first secondary index. One entry for each of the 300 rows shows
    // that the build covered rows inserted before the index existed.
    EXPECT_EQ(indexreader::CheckTree(index, 1, order).Entries.size(), 300u);
  }
  Exec("DROP INDEX T.ByCall");
  // The bytes are read again because the earlier reader worked on a copy taken before the drop.
  EXPECT_EQ(indexreader::File(FileBytes(Idx("T")), 4096).SecondaryCount(), 0);
  EXPECT_EQ(Run("SELECT COUNT(*) FROM T"), (TRows{{"300"}}));
}

TEST_F(TableStatementTest, UniqueIndexOverDuplicatesDropsNoRow) {
  Exec("CREATE TABLE T (Id INTEGER, Call VARCHAR(10), PRIMARY KEY (Id))");
  Exec("INSERT INTO T (Id, Call) VALUES (1, 'A')");
  Exec("INSERT INTO T (Id, Call) VALUES (2, 'A')");
  // Both rows hold 'A', so the build must fail on the second key. The checks after it make sure
  // that neither a row nor a half-built index is the price of the failure.
  EXPECT_EQ(CodeOf("CREATE UNIQUE INDEX ByCall ON T (Call)"), CAIRN_KEYVIOL);
  EXPECT_EQ(Run("SELECT Id FROM T ORDER BY Id"), (TRows{{"1"}, {"2"}}));
  EXPECT_EQ(indexreader::File(FileBytes(Idx("T")), 4096).SecondaryCount(), 0);
}

TEST_F(TableStatementTest, EmptyRenameAndDrop) {
  Exec("CREATE TABLE T (Id INTEGER, Notes MEMO)");
  // The memo gives the table BLOB content, so emptying and later dropping it involve the BLOB file
  // as well as the records.
  Exec("INSERT INTO T (Id, Notes) VALUES (1, 'text')");
  Exec("EMPTY TABLE T");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM T"), (TRows{{"0"}}));
  // Emptying removes the rows but keeps the definition, and the insert that follows shows that the
  // table can still be written.
  EXPECT_EQ(ReadDataFile(Dat("T")).Fields.size(), 2u);
  Exec("INSERT INTO T (Id) VALUES (2)");
  Exec("RENAME TABLE T TO U");
  EXPECT_FALSE(std::filesystem::exists(Dat("T")));
  EXPECT_EQ(Run("SELECT Id FROM U"), (TRows{{"2"}}));
  Exec("DROP TABLE U");
  for (const char* ext : {".dat", ".idx", ".blb"})
    EXPECT_FALSE(std::filesystem::exists(dir_.File(std::string("U") + ext))) << ext;
}

TEST_F(TableStatementTest, ErrorsAndIfExists) {
  Exec("CREATE TABLE T (Id INTEGER, Call VARCHAR(10))");
  Exec("CREATE TABLE V (Id INTEGER)");
  Exec("CREATE INDEX ByCall ON T (Call)");
  struct TCase {
    const char* Sql;
    int Code;
  };
  // The cases run in order on one database, so each must leave T, V and ByCall as it found them.
  // The entries with code 0 do nothing: IF NOT EXISTS on T names a different column list, which
  // must not replace the one T has.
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
  // W is the target of the rename whose source does not exist.
  EXPECT_FALSE(std::filesystem::exists(Dat("W")));
  // Two fields and one secondary index are what T had before the cases, so neither the statements
  // that failed nor those that were skipped changed it.
  EXPECT_EQ(ReadDataFile(Dat("T")).Fields.size(), 2u);
  EXPECT_EQ(indexreader::File(FileBytes(Idx("T")), 4096).SecondaryCount(), 1);
}

TEST_F(TableStatementTest, VerifyAndRepairReport) {
  Exec("CREATE TABLE T (Id INTEGER)");
  Exec("INSERT INTO T (Id) VALUES (5)");
  const std::string verify = Exec("VERIFY TABLE T");
  EXPECT_NE(verify.find("no problems"), std::string::npos) << verify;
  // The report puts the count before a fixed plural, hence \"1 records\". The whole report is
  // printed if the text is not found.
  EXPECT_NE(verify.find("1 records"), std::string::npos) << verify;
  EXPECT_FALSE(Exec("REPAIR TABLE T").empty());
  EXPECT_EQ(Run("SELECT Id FROM T"), (TRows{{"5"}}));
}

// ---- EXPORT TABLE and IMPORT TABLE ----

constexpr std::int32_t Ms(int h, int m, int s = 0) {
  // Ms(13, 5) is (13 * 60 + 5) * 60 * 1000 = 47100000, the form in which a TIME value comes back
  // from a query. A whole day is 86400000, well within 32 bits.
  return ((h * 60 + m) * 60 + s) * 1000;
}

// Every value of a table, exactly (floats and timestamps to the last bit,
// BLOBs read in full, bytes in hex), row by row in primary-index order.
TRows ExactRows(TDataDirectory& db, const std::string& table) {
  TDataCursor cursor(&db);
  cursor.SetTableName(table);
  cursor.Open();
  TRows rows;
  // First leaves the cursor so that the first call of Next delivers the first row; reading a
  // record between the two would be too early.
  cursor.First();
  while (cursor.Next(nullptr) == CAIRN_NONE) {
    std::vector<std::string> row;
    for (const TFieldDescriptor& f : cursor.Fields()) {
      // Fields that are not stored are left out, so a position in the row counts stored fields
      // only.
      if (!f.IsStored()) continue;
      // BLOBs are handled before the test for NULL, so a NULL memo shows up with the blob prefix
      // and not as <null>.
      if (f.Type == ftBlob) {
        row.push_back("blob:" + cursor.Table()->ReadBlobValue(f, cursor.CurrentRecord()));
        continue;
      }
      const TSqlValue v = RecordFieldValue(f, cursor.CurrentRecord());
      char text[64];
      if (v.Null) {
        row.push_back("<null>");
      } else if (v.Type.DataType == dtFloat || v.Type.DataType == dtTimeStamp) {
        // Seventeen significant digits tell any two different doubles apart, so equal text means
        // equal values.
        std::snprintf(text, sizeof text, "%.17g", v.Real);
        row.push_back(text);
      } else if (v.Type.DataType == dtBytes || v.Type.DataType == dtVarBytes) {
        std::string hex;
        // The loop variable is unsigned so that a byte such as 0xFF prints as ff and is not
        // widened to a negative number first.
        for (unsigned char c : v.Bytes) {
          std::snprintf(text, sizeof text, "%02x", c);
          hex += text;
        }
        row.push_back(hex);
      } else if (v.Type.DataType == dtString) {
        row.push_back(v.Bytes);
      } else {
        row.push_back(std::to_string(v.Int));
      }
    }
    rows.push_back(row);
  }
  // The cursor must let go of the table, since callers drop it right after comparing its rows.
  cursor.Close();
  return rows;
}

// Binary mode keeps CR LF and lone LF apart, which the exact comparisons of exported text depend
// on.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before an
  // import opens the file. Earlier content is replaced.
  std::ofstream(path, std::ios::binary) << text;
}

class TransferTest : public TableStatementTest {
 protected:
  // The rows a statement wrote or added.
  std::int32_t Rows(const std::string& sql) {
    // Set up like Exec, but the row count is read from the statement object, which Exec does not
    // hand out.
    statements_.clear();
    TQueryStatement s(TStatementDatabase{db_->Directory(), false});
    s.Session = session_;
    s.SetDirectory(db_);
    s.Prepare(sql);
    s.Execute();
    return s.RowCount;
  }
  std::string MessageOf(const std::string& sql) {
    // This runs the statement itself, so after CodeOf it is a second run. The two agree only if
    // the first failure left nothing behind. A success gives an empty string.
    try {
      Exec(sql);
    } catch (const ECairnEngineError& e) {
      return e.what();
    }
    return "";
  }
  // The path goes into the literal as it stands, so it must not contain a single quote.
  std::string Quoted(const std::string& path) { return "'" + path + "'"; }
};

// The order of the columns matters: the test below addresses Raw as field 14 and Bin as field 15,
// and picks out values by position.
const char* const kAllTypes =
    "CREATE TABLE T (Id INTEGER NOT NULL, Call VARCHAR(24), Fixed CHAR(6), Day DATE, At TIME,"
    " Ts TIMESTAMP, Qrg DECIMAL(12,3), F FLOAT, Cash MONEY, Small SMALLINT, Big LARGEINT,"
    " Ok BOOLEAN, Notes MEMO, Raw BYTES(4), Bin BLOB, PRIMARY KEY (Id))";

TEST_F(TransferTest, ExportThenImportGivesBackIdenticalRows) {
  Exec(kAllTypes);
  // The text holds the default delimiter, double quotes and both kinds of line break. The LARGEINT
  // is odd and above 2^53, so a detour through a double would change it.
  Exec(
      "INSERT INTO T (Id, Call, Fixed, Day, At, Ts, Qrg, F, Cash, Small, Big, Ok, Notes) VALUES"
      " (1, 'say \"hi\", then', 'ab', '2024-05-01', '00:00:00.001', '2024-05-01 23:59:59.999',"
      " -144.125, 1.5e-7, 12.34, -32768, 9000000000000000001, TRUE,"
      " 'line one\nline two\r\nthree; four, \"five\"')");
  // Call contains each delimiter used below and starts with a blank, the dates lie at both ends of
  // the calendar, and the memo is a single line feed.
  Exec(
      "INSERT INTO T (Id, Call, Fixed, Day, At, Ts, Qrg, F, Cash, Small, Big, Ok, Notes) VALUES"
      " (2, ' a;b,c\tq ', 'x y', '0001-01-01', '12:00:00', '9999-12-31 00:00:00', 0.001,"
      " 1e300, -0.5, 32767, -1, FALSE, '\n')");
  // All columns but the key stay NULL, to show that an empty field reads back as NULL.
  Exec("INSERT INTO T (Id) VALUES (3)");
  {
    // Bytes and a binary BLOB with every byte value.
    TDataCursor cursor(db_);
    cursor.SetTableName("T");
    cursor.Open();
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    cursor.InitRecord(buffer.data());
    const std::int32_t id = 4;
    cursor.SetField(1, buffer.data(), &id, sizeof id);
    // Besides the extremes 0x00 and 0xFF this has 0x22, the double quote, and 0x0A, the line feed,
    // which would upset the file if written raw.
    const std::uint8_t raw[4] = {0x00, 0xFF, 0x22, 0x0A};
    cursor.SetField(14, buffer.data(), raw, sizeof raw);
    std::string bin;
    for (int c = 0; c < 256; ++c) bin += static_cast<char>(c);
    // The BLOB is written against the record buffer before the record is posted, so the insert
    // stores a row that already refers to its content.
    cursor.OpenBlob(15, buffer.data(), TBlobOpenMode::ReadWrite);
    cursor.WriteBlob(15, buffer.data(), 0, bin.size(), bin.data());
    cursor.PostInsert(buffer.data(), {});
    cursor.Close();
  }
  const TRows original = ExactRows(*db_, "T");
  ASSERT_EQ(original.size(), 4u);
  std::string schema = TableSchemaText(*db_, "T");
  // Everything from the first parenthesis on is reused, so U gets T's columns, key and options
  // under another name.
  schema = "CREATE TABLE U " + schema.substr(schema.find('('));

  // Each set of clauses is used for both export and import, as the file does not say how it was
  // written. The time formats keep milliseconds, without which 00:00:00.001 would be lost.
  const std::string clauses[] = {
      "",
      " DELIMITER ';' DATE 'dd.mm.yyyy' TIME 'hh:mm:ss.zzz' DECIMAL ','",
      " DELIMITER #9 WITH HEADERS",
      " WITH HEADERS DATE 'yyyy/m/d' TIME 'h:mm:ss.zzz am/pm' DECIMAL '.'",
  };
  const std::string file = dir_.File("t.txt");
  for (const std::string& c : clauses) {
    SCOPED_TRACE(c);
    EXPECT_EQ(Rows("EXPORT TABLE T TO " + Quoted(file) + c), 4);
    Exec(schema);
    EXPECT_EQ(Rows("IMPORT TABLE U FROM " + Quoted(file) + c), 4);
    EXPECT_EQ(ExactRows(*db_, "U"), original);
    // The next round creates U again, so it has to be gone by then.
    Exec("DROP TABLE U");
  }
  // The tricky values themselves, not only the same on both sides.
  EXPECT_EQ(original[0][1], "say \"hi\", then");
  EXPECT_EQ(original[0][12], "blob:line one\nline two\r\nthree; four, \"five\"");
  EXPECT_EQ(original[1][1], " a;b,c\tq");  // VARCHAR keeps no trailing blank
  EXPECT_EQ(original[2][3], "<null>");
  EXPECT_EQ(original[3][13], "00ff220a");
  // Five characters are the \"blob:\" prefix added by ExactRows, and the other 256 are the
  // content.
  EXPECT_EQ(original[3][14].size(), 5u + 256u);
}

TEST_F(TransferTest, ExportWritesQuotedFieldsAndTheGivenFormats) {
  Exec(
      "CREATE TABLE L (Id INTEGER, Call VARCHAR(12), Day DATE, At TIME, Qrg DECIMAL(10,3),"
      " Ok BOOLEAN, Notes MEMO, PRIMARY KEY (Id))");
  Exec(
      "INSERT INTO L (Id, Call, Day, At, Qrg, Ok, Notes) VALUES (1, 'a,b', '2024-05-01',"
      " '13:30:05.250', 144.3, TRUE, 'say \"hi\"\nbye')");
  Exec("INSERT INTO L (Id) VALUES (2)");
  const std::string file = dir_.File("l.csv");
  Exec("EXPORT TABLE L TO " + Quoted(file) + " WITH HEADERS");
  // A field is quoted only when it needs it, with inner quotes doubled. The memo's lone LF
  // survives inside the quotes while records end in CR LF. A NULL is an empty field, so the second
  // row is its Id and six delimiters. DECIMAL(10,3) writes 144.3 with all three places.
  EXPECT_EQ(FileText(file),
            "Id,Call,Day,At,Qrg,Ok,Notes\r\n"
            "1,\"a,b\",2024-05-01,01:30:05.250 PM,144.300,TRUE,\"say \"\"hi\"\"\nbye\"\r\n"
            "2,,,,,,\r\n");
  // COLUMNS picks and orders; an existing file is replaced.
  Exec("EXPORT TABLE L TO " + Quoted(file) +
       " COLUMNS (Qrg, Call, Day) DELIMITER ';' DECIMAL ',' DATE 'dd.mm.yy'");
  // With the semicolon as delimiter, the commas in 144,300 and a,b need no quotes. The second row
  // is three NULLs, hence two delimiters.
  EXPECT_EQ(FileText(file), "144,300;a,b;01.05.24\r\n;;\r\n");
  // A delimiter by its character code: #9 is a tab.
  Exec("EXPORT TABLE L TO " + Quoted(file) + " COLUMNS (Id, Call) DELIMITER #9");
  EXPECT_EQ(FileText(file), "1\ta,b\r\n2\t\r\n");
  // A character code has to fit one byte, and a bare # has no code at all; both are refused when
  // the statement is parsed.
  EXPECT_EQ(CodeOf("EXPORT TABLE L TO " + Quoted(file) + " DELIMITER #256"), CAIRN_SQLPARSE);
  EXPECT_EQ(CodeOf("EXPORT TABLE L TO " + Quoted(file) + " DELIMITER #"), CAIRN_SQLPARSE);
  // Replacing keeps the file's mode and, through a link, the link; a
  // device is written in place, never replaced.
  namespace fs = std::filesystem;
  // This mode differs from what a newly created file usually gets, so a replacement that did not
  // carry it over would be seen.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(file, dir_.File("link.csv"));
  Exec("EXPORT TABLE L TO " + Quoted(dir_.File("link.csv")) + " COLUMNS (Id)");
  EXPECT_TRUE(fs::is_symlink(dir_.File("link.csv")));
  EXPECT_EQ(FileText(file), "1\r\n2\r\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  Exec("EXPORT TABLE L TO '/dev/null'");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // The file was written under another name and renamed: nothing of that
  // is left beside it.
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
    EXPECT_EQ(e.path().filename().string().find("l.csv."), std::string::npos) << e.path();
}

TEST_F(TransferTest, BadInputNamesLineAndColumnAndImportsNothing) {
  Exec(
      "CREATE TABLE E (Id INTEGER NOT NULL, Call VARCHAR(6), Day DATE, Ok BOOLEAN,"
      " PRIMARY KEY (Id))");
  // This row provides the duplicate key for one case below and is the one row that must remain
  // after each failure.
  Exec("INSERT INTO E (Id, Call) VALUES (1, 'FIRST')");
  struct TCase {
    const char* File;
    const char* Clauses;
    int Code;
    const char* Message;  // part of the error message
  };
  const TCase cases[] = {
      {"2,a,2024-01-01,TRUE\n3,\"open\n", "", CAIRN_IMPORTERROR,
       "line 2, column 2 (Call): the quoted field is not closed"},
      {"2,a,,\n3,\"b\"c,,\n", "", CAIRN_IMPORTERROR, "line 2, column 2 (Call): text after"},
      {"2,a,,\n3,b\"c,,\n", "", CAIRN_IMPORTERROR, "line 2, column 2 (Call): a double quote"},
      {"2,a,2024-01-01,TRUE\n3,b,2024-13-01,TRUE\n", "", CAIRN_IMPORTERROR,
       "line 2, column 3 (Day): '2024-13-01' does not read as DATE 'yyyy-mm-dd'"},
      {"2,a,,TRUE\n3,b,,maybe\n", "", CAIRN_IMPORTERROR,
       "line 2, column 4 (Ok): 'maybe' is not TRUE or FALSE"},
      {"2,a,,\nx,b,,\n", "", CAIRN_IMPORTERROR, "line 2, column 1 (Id)"},
      {"2,a,,,extra\n", "", CAIRN_IMPORTERROR,
       "line 1, column 5: 5 fields where the import takes 4"},
      {"2,a,,TRUE\n3,b\n", "", CAIRN_IMPORTERROR,
       "line 2, column 3 (Day): 2 fields where the import takes 4"},
      {"2,\"tw\no\",,\n1,dup,,\n", "", CAIRN_IMPORTERROR, "line 3: 9729 "},
      {"2,a,,\n,b,,\n", "", CAIRN_IMPORTERROR, "line 2: 9732 "},
      {"2,toolong,,\n", "", CAIRN_IMPORTERROR,
       "line 1, column 2 (Call): the text is longer than the column's 6 characters"},
      {"Id,Nope\n2,a\n", " WITH HEADERS", CAIRN_IMPORTERROR,
       "line 1: 'Nope' in the header is not a column of the table"},
      {"2;a;;\n", " DELIMITER ';;'", CAIRN_IMPORTERROR, "DELIMITER takes one character"},
      {"2,a,01.02.2024,\n", " DATE 'dd.qq.yyyy'", CAIRN_IMPORTERROR, "DATE 'dd.qq.yyyy'"},
      {"2;a;;\n", " DELIMITER ';' DECIMAL ';'", 0, ""},
      {"2\n", " COLUMNS (Id, Nope)", CAIRN_OUTOFRANGE, "'Nope'"},
  };
  const std::string file = dir_.File("bad.csv");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    WriteFile(file, c.File);
    const std::string sql = "IMPORT TABLE E FROM " + Quoted(file) + c.Clauses;
    const int code = CodeOf(sql);
    if (c.Code == 0) {
      // A DECIMAL character that is also the delimiter still imports.
      EXPECT_EQ(code, 0);
      // The imported row is removed so that the next case again starts with the single row FIRST.
      Exec("DELETE FROM E WHERE Id = 2");
      continue;
    }
    EXPECT_EQ(code, c.Code);
    const std::string message = MessageOf(sql);
    EXPECT_NE(message.find(c.Message), std::string::npos) << message;
    EXPECT_EQ(Run("SELECT Id, Call FROM E"), (TRows{{"1", "FIRST"}}));
  }
  EXPECT_NE(MessageOf("IMPORT TABLE E FROM '/nonexistent/x.csv'").find("cannot read"),
            std::string::npos);
  EXPECT_EQ(CodeOf("IMPORT TABLE Missing FROM " + Quoted(file)), CAIRN_OSENOENT);
  // With IF EXISTS a missing table makes the statement do nothing, and the export then must not
  // create its target file either.
  EXPECT_EQ(CodeOf("IMPORT TABLE IF EXISTS Missing FROM " + Quoted(file)), 0);
  EXPECT_EQ(CodeOf("EXPORT TABLE IF EXISTS Missing TO " + Quoted(dir_.File("no.csv"))), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("no.csv")));
  EXPECT_EQ(CodeOf("EXPORT TABLE E TO '/nonexistent/dir/x.csv'"), CAIRN_EXPORTERROR);
  // A directory is given in place of a file; it exists but must be reported like one that cannot
  // be read.
  EXPECT_NE(MessageOf("IMPORT TABLE E FROM " + Quoted(dir_.Path())).find("cannot read"),
            std::string::npos);

  // A memo written before the line fails is given back with the row.
  Exec("CREATE TABLE M (Id INTEGER, Notes MEMO, Day DATE)");
  // The first line is a complete good row, and the second fails in its last column, after its memo
  // has been read. Both memos have to be undone, which VERIFY then confirms.
  WriteFile(file, "1,text,2024-01-01\n2,more text,bad\n");
  EXPECT_EQ(CodeOf("IMPORT TABLE M FROM " + Quoted(file)), CAIRN_IMPORTERROR);
  EXPECT_EQ(Run("SELECT COUNT(*) FROM M"), (TRows{{"0"}}));
  const std::string verify = Exec("VERIFY TABLE M");
  EXPECT_NE(verify.find("no problems"), std::string::npos) << verify;
}

TEST_F(TransferTest, HeadersAndColumnsChooseTheTargetColumns) {
  Exec(
      "CREATE TABLE H (Id AUTOINC, Call VARCHAR(10), At TIME, Band VARCHAR(4) DEFAULT '2m',"
      " PRIMARY KEY (Id))");
  const std::string file = dir_.File("h.csv");
  // The header names the columns in its own order; a time reads without
  // the parts the default format adds. A byte order mark before the
  // header is no part of it.
  WriteFile(file,
            "\xEF\xBB\xBF"
            "At,call\r\n12:30,DL1ABC\r\n1:05 pm,OK1XYZ\r\n");
  // The header's \"call\" finds the column Call, so case does not matter. Columns it leaves out
  // are filled as in an INSERT: Id by AUTOINC and Band from its default.
  EXPECT_EQ(Rows("IMPORT TABLE H FROM " + Quoted(file) + " WITH HEADERS"), 2);
  EXPECT_EQ(Run("SELECT Id, Call, At, Band FROM H ORDER BY Id"),
            (TRows{{"1", "DL1ABC", std::to_string(Ms(12, 30)), "2m"},
                   {"2", "OK1XYZ", std::to_string(Ms(13, 5)), "2m"}}));
  // With COLUMNS the header line is skipped; a one-column empty line is a
  // row of NULL.
  WriteFile(file, "whatever\nPA0AA\n\nG4XYZ\n");
  // \"whatever\" is no column of H, so this would fail if the header line were matched instead of
  // skipped. The three remaining lines, one of them empty, make three rows.
  EXPECT_EQ(Rows("IMPORT TABLE H FROM " + Quoted(file) + " COLUMNS (Call) WITH HEADERS"), 3);
  EXPECT_EQ(Run("SELECT Id, Call FROM H WHERE Id > 2 ORDER BY Id"),
            (TRows{{"3", "PA0AA"}, {"4", "<null>"}, {"5", "G4XYZ"}}));
}

TEST_F(TransferTest, InsideAnOuterTransactionTheRowsAwaitItsEnd) {
  Exec("CREATE TABLE E (Id INTEGER NOT NULL, PRIMARY KEY (Id))");
  const std::string file = dir_.File("e.csv");
  WriteFile(file, "1\n2\nx\n");
  // The rows before the failing line stay in the caller's transaction...
  Exec("START TRANSACTION");
  // Unlike an import on its own, which undoes its rows, this one leaves 1 and 2 pending in the
  // open transaction.
  EXPECT_EQ(CodeOf("IMPORT TABLE E FROM " + Quoted(file)), CAIRN_IMPORTERROR);
  Exec("ROLLBACK");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM E"), (TRows{{"0"}}));
  // ... for it to roll back or, as here, commit.
  Exec("START TRANSACTION");
  EXPECT_EQ(CodeOf("IMPORT TABLE E FROM " + Quoted(file)), CAIRN_IMPORTERROR);
  Exec("COMMIT");
  EXPECT_EQ(Run("SELECT Id FROM E"), (TRows{{"1"}, {"2"}}));
  // Statements of the transaction see its rows before the commit.
  WriteFile(file, "4\n5\n");
  Exec("START TRANSACTION");
  Exec("INSERT INTO E (Id) VALUES (3)");
  EXPECT_EQ(Rows("IMPORT TABLE E FROM " + Quoted(file)), 2);
  // Two rows were committed above, one was inserted and two were imported, which makes five; the
  // rollback takes it back to two.
  EXPECT_EQ(Run("SELECT COUNT(*) FROM E"), (TRows{{"5"}}));
  Exec("ROLLBACK");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM E"), (TRows{{"2"}}));
}

TEST_F(TransferTest, ReportsProgress) {
  Exec("CREATE TABLE P (Id INTEGER, PRIMARY KEY (Id))");
  std::string text;
  for (int i = 1; i <= 200; ++i) text += std::to_string(i) + "\n";
  const std::string file = dir_.File("p.csv");
  WriteFile(file, text);
  // The import has to come first, since it fills the table that the export then reads.
  for (const std::string& sql :
       {"IMPORT TABLE P FROM " + Quoted(file), "EXPORT TABLE P TO " + Quoted(dir_.File("q.csv"))}) {
    SCOPED_TRACE(sql);
    statements_.clear();
    TQueryStatement s(TStatementDatabase{db_->Directory(), false});
    s.Session = session_;
    s.SetDirectory(db_);
    std::vector<int> seen;
    // The callback has to be set before Execute, so the statement is built here and not through
    // Exec. The second argument is left untouched.
    s.Progress = [&seen](int percent, bool*) { seen.push_back(percent); };
    s.Prepare(sql);
    s.Execute();
    // This must be an assertion, because back() below is undefined on an empty vector.
    ASSERT_GT(seen.size(), 10u);
    // Equal neighbours pass: a percentage may be reported twice but must not fall.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
  }
}

}  // namespace
}  // namespace cairn::testing
