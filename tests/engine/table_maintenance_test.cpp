// Whole-table changes through an exclusive cursor: emptying the table,
// adding an index (progress, key violations and the data-lost callback,
// an aborted build), removing an index; and the primary index rebuilt when
// a table whose index file was lost is opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>

#include "cursor_edit_fixture.h"
#include "db/engine/table_verify.h"
#include "db/storage/index_file.h"

namespace cairn::testing {
namespace {

// Checks the index file with the independent reader: every tree well
// formed, every page accounted for, and each index holding one entry per
// live record of the data file (slots as the data file has them).
void CheckFiles(const std::string& dataPath, const std::string& indexPath) {
  TReadTable data = ReadDataFile(dataPath);
  std::set<std::int32_t> live;
  for (const TReadRecord& r : data.Slots)
    if (r.State == 0) live.insert(std::int32_t(r.Slot));
  EXPECT_EQ(std::int64_t(live.size()), data.Header.ActiveRecords);
  std::ifstream in(indexPath, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  indexreader::File file(bytes, std::uint32_t(data.Header.IndexPageSize));
  std::vector<indexreader::TreeContents> trees;
  for (int slot = 0; slot <= file.SecondaryCount(); ++slot) {
    indexreader::Descriptor d = file.Slot(slot);
    // The tables here have one key field per index: its width is the key
    // length without the record id suffix of a non-unique index.
    ASSERT_EQ(d.FieldCount, 1);
    indexreader::KeyOrder order{{d.KeyLength - (d.Unique ? 0 : 4)}, {d.Descending[0]}};
    SCOPED_TRACE("index slot " + std::to_string(slot));
    indexreader::TreeContents tree;
    ASSERT_NO_THROW(tree = indexreader::CheckTree(file, slot, order));
    std::set<std::int32_t> refs;
    for (const auto& [key, ref] : tree.Entries) refs.insert(ref);
    EXPECT_EQ(tree.Entries.size(), live.size());
    EXPECT_EQ(refs, live);
    trees.push_back(std::move(tree));
  }
  EXPECT_NO_THROW(indexreader::CheckPageAccounting(file, trees));
}

class TableChangeTest : public EditTest {
 protected:
  // Records with Id 1 ... n and Call values from the list, through a
  // shared cursor that is closed again.
  void Fill(const std::vector<std::string>& calls) {
    TDataCursor& c = Open();
    std::int32_t id = 0;
    for (const std::string& call : calls) Append(c, ++id, call);
    cursors_.clear();
  }
  TIndexDefinition UniqueCall() const {
    TIndexDefinition d;
    d.Name = "Call";
    d.Unique = true;
    d.Fields = {2};
    return d;
  }
};

TEST_F(TableChangeTest, WholeTableChangesNeedAnExclusiveWritableCursor) {
  Fill({"A"});
  TDataCursor& shared = Open();
  EXPECT_EQ(CodeOf([&] { shared.EmptyTable(); }), CAIRN_NEEDEXCLACCESS);
  EXPECT_EQ(CodeOf([&] { shared.AddIndex(UniqueCall()); }), CAIRN_NEEDEXCLACCESS);
  EXPECT_EQ(CodeOf([&] { shared.DeleteIndex("ByCall"); }), CAIRN_NEEDEXCLACCESS);
  EXPECT_EQ(shared.RecordCount(), 1);
  cursors_.clear();
  TDataCursor c(directory_);
  c.SetTableName("Log");
  c.SetExclusive(true);
  c.SetReadOnly(true);
  c.Open();
  EXPECT_EQ(CodeOf([&] { c.EmptyTable(); }), CAIRN_OSEACCES);
  EXPECT_EQ(c.RecordCount(), 1);
}

TEST_F(TableChangeTest, EmptyTableKeepsTheDefinitions) {
  Fill({"A", "B", "C"});
  {
    TDataCursor& c = Open(nullptr, true);
    c.SetIndex(1);
    c.EmptyTable();
    EXPECT_EQ(c.RecordCount(), 0);
    EXPECT_EQ(c.PhysicalRecordCount(), 0);
    EXPECT_EQ(c.IndexNumber(), 1);
    std::vector<std::uint8_t> b = Buffer(c);
    EXPECT_EQ(c.Next(b.data()), CAIRN_EOF);
    // The table takes records again.
    Append(c, 1, "NEW");
    EXPECT_EQ(c.RecordCount(), 1);
  }
  cursors_.clear();
  TDataCursor& c = Open();
  EXPECT_EQ(Ids(c), (std::vector<std::int32_t>{1}));
  c.SetIndex(1);
  EXPECT_EQ(c.IndexDescriptor().Name, "ByCall");
  cursors_.clear();
  CheckFiles(DataPath(), IndexPath());
}

// Deleting every record of a shared table in one change leaves what
// deleting them one by one would: an empty table whose RecordIDs and
// auto-increment values go on, seen by another session that had it open.
TEST_F(TableChangeTest, DeleteAllRecordsOfASharedTableInOneChange) {
  std::vector<std::string> calls;
  for (int i = 0; i < 400; ++i) calls.push_back("C" + std::to_string(i * 7 % 400));
  Fill(calls);
  {
    // Memos in a few records, so that the BLOB file has blocks to lose.
    TDataCursor& c = Open();
    for (std::int32_t id : {3, 17, 400}) {
      std::vector<std::uint8_t> b = GoTo(c, id);
      ASSERT_EQ(c.BeginEdit(b.data()), CAIRN_NONE);
      const std::string notes(300, char('a' + id % 26));
      c.OpenBlob(3, b.data(), TBlobOpenMode::ReadWrite);
      c.WriteBlob(3, b.data(), 0, notes.size(), notes.data());
      c.PostUpdate(b.data(), {.UnlockAfter = true});
    }
    cursors_.clear();
  }
  // Both sessions look for other writers' changes at every read.
  session_->SetStrictChangeDetection(true);
  TDataDirectory* second = OtherSession();
  second->Session().SetStrictChangeDetection(true);
  TDataCursor& other = Open(second);
  other.SetIndex(1);
  GoTo(other, 17);
  TDataCursor& c = Open();
  const std::int32_t lastId = c.Table()->Data().LastRecordID();
  const std::int32_t lastSerial = c.Table()->Data().LastAutoIncrement();
  ASSERT_EQ(lastSerial, 400);
  const auto dataSize = std::filesystem::file_size(DataPath());
  const auto indexSize = std::filesystem::file_size(IndexPath());
  const auto journalSize = std::filesystem::file_size(dir_.File("Log.jnl"));
  ASSERT_LT(journalSize, dataSize + indexSize);

  std::int64_t told = -1;
  EXPECT_EQ(c.DeleteAllRecords([&](std::int64_t n) {
    told = n;
    return true;
  }),
            std::optional<std::int64_t>(400));
  EXPECT_EQ(told, 400);
  EXPECT_EQ(c.RecordCount(), 0);
  EXPECT_TRUE(Ids(c).empty());
  // The files were cut, not filled with deleted slots and free pages.
  EXPECT_LT(std::filesystem::file_size(DataPath()), dataSize);
  EXPECT_LT(std::filesystem::file_size(IndexPath()), indexSize);
  // The change journal kept the headers it rewrote, not the records cut:
  // it is no longer than the appends above made it.
  EXPECT_LE(std::filesystem::file_size(dir_.File("Log.jnl")), journalSize);

  // The other session finds the table empty and goes on with it.
  EXPECT_TRUE(Ids(other).empty());
  EXPECT_EQ(other.RecordCount(), 0);
  std::vector<std::uint8_t> b = Append(other, 7, "NEW");
  EXPECT_EQ(IntField(other, b, 4), lastSerial + 1);
  EXPECT_EQ(other.Table()->Data().LastRecordID(), lastId + 1);
  EXPECT_EQ(Ids(c), (std::vector<std::int32_t>{7}));

  cursors_.clear();
  CheckFiles(DataPath(), IndexPath());
  TVerifyReport report = VerifyTable(*directory_, "Log");
  EXPECT_TRUE(report.Clean()) << report.Text();
}

// Where the records must go one by one (a lock held by anyone, a
// transaction), nothing changes and the caller is told so.
TEST_F(TableChangeTest, DeleteAllRecordsGivesWayToLocksAndTransactions) {
  Fill({"A", "B", "C"});
  struct TCase {
    const char* What;
    std::function<void()> Take, Give;
  };
  // A record lock is the pessimistic edit's.
  auto lock = [](TDataCursor& c, std::int32_t id = 2) {
    std::vector<std::uint8_t> b = GoTo(c, id);
    ASSERT_EQ(c.BeginEdit(b.data()), CAIRN_NONE);
    ASSERT_TRUE(c.EditLocked());
  };
  session_->SetStrictChangeDetection(true);
  TDataDirectory* second = OtherSession();
  second->Session().SetStrictChangeDetection(true);
  TDataCursor& other = Open(second);
  TDataCursor& sibling = Open();
  TDataCursor& self = Open();
  const TCase cases[] = {
      {"another session's record lock", [&] { lock(other); }, [&] { other.CancelEdit(); }},
      {"a record lock of another cursor of the session", [&] { lock(sibling); },
       [&] { sibling.CancelEdit(); }},
      {"its own record lock", [&] { lock(self); }, [&] { self.CancelEdit(); }},
      {"a transaction", [&] { directory_->StartTransaction(); }, [&] { directory_->Rollback(); }},
  };

  for (const TCase& k : cases) {
    SCOPED_TRACE(k.What);
    k.Take();
    bool asked = false;
    EXPECT_EQ(self.DeleteAllRecords([&](std::int64_t) { return asked = true; }), std::nullopt);
    EXPECT_FALSE(asked);
    k.Give();
    EXPECT_EQ(Ids(self), (std::vector<std::int32_t>{1, 2, 3}));
  }
  // Stopped before the cut: every record stays.
  EXPECT_EQ(self.DeleteAllRecords([](std::int64_t) { return false; }),
            std::optional<std::int64_t>(0));
  EXPECT_EQ(Ids(self), (std::vector<std::int32_t>{1, 2, 3}));
  // Once nothing is held the table is taken whole, and its locks are
  // given back: another session can lock a record again.
  EXPECT_EQ(self.DeleteAllRecords(), std::optional<std::int64_t>(3));
  EXPECT_TRUE(Ids(other).empty());
  Append(self, 9, "D");
  lock(other, 9);
  other.CancelEdit();
}

TEST_F(TableChangeTest, DeleteIndexFindsThePaddedLowerCaseName) {
  Fill({"A", "B"});
  TDataCursor& c = Open(nullptr, true);
  c.SetIndex(1);
  c.DeleteIndex("  bycall ");
  EXPECT_EQ(c.IndexNumber(), 0);
  EXPECT_EQ(c.Table()->Index().SecondaryCount(), 0);
  EXPECT_EQ(CodeOf([&] { c.SetIndex(1); }), CAIRN_INVALIDINDEXNAME);
  try {
    c.DeleteIndex("Nothing");
    ADD_FAILURE() << "an unknown index was removed";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_INVALIDINDEXNAME);
    EXPECT_EQ(e.ContextIndex(), "Nothing");
  }
  // Removing the defined primary index brings back the record-id index.
  c.DeleteIndex("");
  EXPECT_TRUE(c.Table()->Index().IsDefaultPrimary());
  EXPECT_EQ(c.RecordCount(), 2);
  EXPECT_EQ(Ids(c), (std::vector<std::int32_t>{1, 2}));
  cursors_.clear();
  CheckFiles(DataPath(), IndexPath());
}

TEST_F(TableChangeTest, AMissingIndexFileIsRebuiltWhenTheCursorOpens) {
  Fill({"A", "B", "C", "D"});
  {
    TDataCursor& c = Open();
    std::vector<std::uint8_t> b = GoTo(c, 2);
    c.Delete(b.data(), true);
  }
  cursors_.clear();
  ASSERT_TRUE(std::filesystem::remove(IndexPath()));
  TDataCursor& c = Open();
  EXPECT_TRUE(c.Table()->Index().IsDefaultPrimary());
  EXPECT_EQ(c.RecordCount(), 3);
  EXPECT_EQ(Ids(c), (std::vector<std::int32_t>{1, 3, 4}));
  // The table is usable: a new record goes into the rebuilt index.
  Append(c, 5, "E");
  EXPECT_EQ(c.RecordCount(), 4);
  cursors_.clear();
  CheckFiles(DataPath(), IndexPath());
  // The new file passes the header checks of a later first opening.
  TDataCursor& again = Open();
  EXPECT_EQ(Ids(again), (std::vector<std::int32_t>{1, 3, 4, 5}));
}

}  // namespace
}  // namespace cairn::testing

namespace cairn::testing {
namespace {

// The unique index "Call" added over the values 1, 2, 2, 3.
class AddIndexTest : public TableChangeTest {
 protected:
  void SetUp() override {
    TableChangeTest::SetUp();
    Fill({"1", "2", "2", "3"});
  }
  TDataCursor& Exclusive() { return Open(nullptr, true); }
  int SecondaryCount(TDataCursor& c) { return c.Table()->Index().SecondaryCount(); }
};

TEST_F(AddIndexTest, WithoutACallbackTheLaterDuplicateIsDropped) {
  TDataCursor& c = Exclusive();
  std::vector<int> progress;
  c.OnIndexProgress = [&](int percent) { progress.push_back(percent); };
  c.AddIndex(UniqueCall());
  EXPECT_EQ(SecondaryCount(c), 2);
  EXPECT_EQ(c.RecordCount(), 3);
  EXPECT_EQ(Ids(c), (std::vector<std::int32_t>{1, 2, 4}));  // the 2 in slot 3 went
  c.SetIndex(2);
  EXPECT_EQ(c.IndexDescriptor().Name, "Call");
  EXPECT_EQ(c.RecordCount(), 3);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // The new index is kept up to date and refuses duplicates by its name.
  try {
    Append(c, 9, "1");
    ADD_FAILURE() << "a duplicate of the new unique index was accepted";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_KEYVIOL);
    EXPECT_EQ(e.ContextIndex(), "Call");
  }
  Append(c, 9, "9");
  EXPECT_EQ(c.RecordCount(), 4);
  cursors_.clear();
  CheckFiles(DataPath(), IndexPath());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("Log.ibk")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("Log.dbk")));
}

TEST_F(AddIndexTest, AnAbortLeavesEveryRecordAndNoNewIndex) {
  TDataCursor& c = Exclusive();
  int calls = 0;
  c.OnDataLost = [&](TDataLossCause cause, const std::string& context, bool& continueOn, bool&) {
    ++calls;
    EXPECT_EQ(cause, dlKeyViolation);
    EXPECT_EQ(context, "Call");
    continueOn = false;
  };
  c.AddIndex(UniqueCall());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(SecondaryCount(c), 1);
  EXPECT_EQ(c.RecordCount(), 4);
  EXPECT_EQ(Ids(c), (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(c.IndexNumber(), 0);
  cursors_.clear();
  CheckFiles(DataPath(), IndexPath());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("Log.ibk")));
}

TEST_F(AddIndexTest, AFailureDuringTheBuildPutsTheTableBack) {
  TDataCursor& c = Exclusive();
  // The progress callback fails once the duplicate has been dropped and
  // the build has begun.
  c.OnIndexProgress = [](int) { throw std::runtime_error("cancelled"); };
  EXPECT_THROW(c.AddIndex(UniqueCall()), std::runtime_error);
  EXPECT_EQ(SecondaryCount(c), 1);
  EXPECT_EQ(c.RecordCount(), 4);
  EXPECT_EQ(Ids(c), (std::vector<std::int32_t>{1, 2, 3, 4}));
  // The cursor goes on working on the table as it was.
  c.OnIndexProgress = nullptr;
  Append(c, 5, "5");
  EXPECT_EQ(c.RecordCount(), 5);
  cursors_.clear();
  CheckFiles(DataPath(), IndexPath());
  for (const char* backup : {"Log.ibk", "Log.dbk", "Log.bbk"})
    EXPECT_FALSE(std::filesystem::exists(dir_.File(backup))) << backup;
}

TEST_F(AddIndexTest, StopAskingKeepsTheAnswerForTheRestOfTheBuild) {
  cursors_.clear();
  // Two more duplicates: 2 and 3 again.
  {
    TDataCursor& shared = Open();
    Append(shared, 5, "2");
    Append(shared, 6, "3");
  }
  cursors_.clear();
  TDataCursor& c = Exclusive();
  int calls = 0;
  c.OnDataLost = [&](TDataLossCause, const std::string&, bool&, bool& stopAsking) {
    ++calls;
    stopAsking = true;
  };
  c.AddIndex(UniqueCall());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Ids(c), (std::vector<std::int32_t>{1, 2, 4}));
  cursors_.clear();
  CheckFiles(DataPath(), IndexPath());
}

TEST_F(AddIndexTest, BadDefinitionsFailBeforeAnythingChanges) {
  TDataCursor& c = Exclusive();
  struct TCase {
    const char* What;
    TIndexDefinition Definition;
    TErrorCode Code;
  };
  TIndexDefinition tooLong = UniqueCall();
  tooLong.Fields = {1};
  for (int i = 0; i < 200; ++i) tooLong.Fields.push_back(-2);  // record hashes: 17 bytes each
  TIndexDefinition existing = UniqueCall();
  existing.Name = " bycall ";
  TIndexDefinition noName = UniqueCall();
  noName.Name = "  ";
  TIndexDefinition badName = UniqueCall();
  badName.Name = "1st";
  TIndexDefinition memo = UniqueCall();
  memo.Fields = {3};
  TIndexDefinition unknownField = UniqueCall();
  unknownField.Fields = {9};
  const TCase cases[] = {
      {"more than 128 key fields", tooLong, CAIRN_INDEXLIMIT},
      {"the name of an index there is", existing, CAIRN_INDEXEXISTS},
      {"no name", noName, CAIRN_INDEXNAMEREQUIRED},
      {"a name starting with a digit", badName, CAIRN_INVALIDINDEXNAME},
      {"a BLOB key field", memo, CAIRN_SEARCHCOLREQD},
      {"an unknown field", unknownField, CAIRN_INVALIDIDXDESC},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.What);
    EXPECT_EQ(CodeOf([&] { c.AddIndex(test.Definition); }), test.Code);
    EXPECT_EQ(SecondaryCount(c), 1);
    EXPECT_EQ(c.RecordCount(), 4);
  }
  // 127 record hashes make a key of 2159 bytes: more than a third of the
  // table's 4096-byte index page.
  TIndexDefinition wide = UniqueCall();
  wide.Fields.assign(127, -2);
  EXPECT_EQ(CodeOf([&] { c.AddIndex(wide); }), CAIRN_INVALIDKEY);
  EXPECT_EQ(SecondaryCount(c), 1);
}

}  // namespace
}  // namespace cairn::testing

namespace cairn::testing {
namespace {

// The in-memory database takes the same changes: records through a shared
// cursor, then an index added (with its backup in memory) through an
// exclusive one.
TEST(MemoryTableChanges, RecordsAndIndexesChangeInMemoryTables) {
  auto engine = QuickEngine();
  TDataSession& session = QuickSession(*engine);
  TDataDirectory* memory = session.OpenDatabase("Memory", "");
  memory->CreateTable(SmallTableRequest("QSOsPerCall", true));
  std::vector<std::int32_t> ids;
  {
    TDataCursor c(memory);
    c.SetTableName("QSOsPerCall");
    c.Open();
    std::vector<std::uint8_t> b(c.RecordSize());
    for (std::int32_t id : {3, 1, 2, 1}) {
      c.InitRecord(b.data());
      c.SetField(1, b.data(), &id, 4);
      c.SetField(2, b.data(), "CALL", 4);
      c.OpenBlob(3, b.data(), TBlobOpenMode::ReadWrite);
      c.WriteBlob(3, b.data(), 0, 4, "memo");
      c.PostInsert(b.data(), {.Reposition = true});
    }
    c.First();
    ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
    c.Delete(b.data(), true);
    EXPECT_EQ(c.RecordCount(), 3);
  }
  {
    TDataCursor c(memory);
    c.SetTableName("QSOsPerCall");
    c.SetExclusive(true);
    c.Open();
    TIndexDefinition unique;
    unique.Name = "ById";
    unique.Unique = true;
    unique.Fields = {1};
    c.AddIndex(unique);  // the two records with Id 1 lose the later one
    c.SetIndex(2);
    std::vector<std::uint8_t> b(c.RecordSize());
    c.First();
    while (c.Next(b.data()) == CAIRN_NONE) {
      std::int32_t id = 0;
      c.GetField(1, b.data(), &id);
      ids.push_back(id);
      ASSERT_EQ(c.OpenBlob(3, b.data(), TBlobOpenMode::ReadOnly), 4u);
      c.CloseBlob(3, b.data(), true);
    }
  }
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2}));
  session.CloseDatabase(memory);
}

}  // namespace
}  // namespace cairn::testing
