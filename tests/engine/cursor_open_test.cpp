// Cursors opened through a database: names, sharing, the header checks of
// the first cursor, forced read-only access, and changes made by another
// process seen by lazy and by strict change detection (forked writers with
// engines of their own).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "../storage/directory_test_support.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_table.h"
#include "db/storage/blob_handles.h"
#include "db/storage/index_key.h"
#include "db/storage/index_tree.h"

namespace cairn::testing {
namespace {

std::int32_t IdOf(const std::vector<std::uint8_t>& record) {
  std::int32_t id;
  std::memcpy(&id, record.data() + 26, 4);
  return id;
}

// A record with its keys in every index, written out under the write lock.
void InsertPosted(TDataTable& table, std::int32_t id, const std::string& call) {
  table.BeginWrite();
  TDataFile& data = table.Data();
  TDataFile::TAllocatedSlot slot = data.AllocateSlot();
  TRecord* r = slot.Record();
  r->SetState(0);
  r->SetRecordID(data.NextRecordID());
  StoreFieldValue(r->Data(), *data.FieldDescriptor(1), &id, 4);
  StoreFieldValue(r->Data(), *data.FieldDescriptor(2), call.data(), call.size());
  data.UpdateHash(*r);
  r->MarkDirty();
  data.SetRecordCount(data.RecordCount() + 1);
  TFieldCatalog catalog = TFieldCatalog(data.Fields());
  for (int i = 0; i <= table.Index().SecondaryCount(); ++i) {
    TIndexKeyLayout layout(table.Index().IndexDescriptor(i), catalog, data.LocaleId());
    TIndexTree(table.Index(), i, layout)
        .InsertKey(layout.BuildKey(r->Data()).data(), std::int32_t(slot.Slot));
  }
  slot.Buffer.Release();
  table.Flush({.ForceDataHeader = true, .ForceIndexHeader = true});
  table.EndWrite();
}

class CursorOpen : public ::testing::Test {
 protected:
  // A table "Log" (Id, Call; primary index on Id) with records 10, 20, 30,
  // made by an engine that is gone before any child is forked.
  void SetUp() override {
    auto engine = QuickEngine();
    TDataSession& session = QuickSession(*engine);
    TDataDirectory* directory = session.OpenDatabase("Test", dir_.Path());
    TTableCreateRequest request = SmallTableRequest("Log");
    request.PrimaryIndex.Fields = {1};
    directory->CreateTable(request);
    TDataTable* table = directory->OpenTable("Log", false);
    for (int id : {10, 20, 30}) InsertPosted(*table, id, "C" + std::to_string(id));
    directory->CloseTable(table);
    session.CloseDatabase(directory);
  }

  void Start() {
    engine_ = QuickEngine();
    session_ = &QuickSession(*engine_);
    directory_ = session_->OpenDatabase("Test", dir_.Path());
  }
  void TearDown() override {
    if (session_ && directory_) session_->CloseDatabase(directory_);
  }

  // A child process that adds a record with the given id and exits.
  void InsertElsewhere(std::int32_t id) {
    std::string path = dir_.Path();
    pid_t child = Spawn([path, id] {
      auto engine = QuickEngine();
      TDataSession& session = QuickSession(*engine);
      TDataDirectory* directory = session.OpenDatabase("Test", path);
      TDataTable* table = directory->OpenTable("Log", false);
      InsertPosted(*table, id, "NEW");
      directory->CloseTable(table);
      session.CloseDatabase(directory);
      return 0;
    });
    ASSERT_EQ(WaitExit(child), 0);
  }

  TTempDir dir_;
  std::unique_ptr<TDataEngine> engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
};

TEST_F(CursorOpen, ANameWithAPathAndTheDataExtensionOpensTheTable) {
  Start();
  TDataCursor c(directory_);
  c.SetTableName("C:\\Data\\LOG.dat");
  EXPECT_EQ(c.TableName(), "LOG");
  c.Open();
  EXPECT_TRUE(c.IsOpen());
  EXPECT_EQ(c.RecordCount(), 3);
  EXPECT_EQ(CodeOf([&] { c.SetTableName("Other"); }), CAIRN_TABLEOPEN);
  EXPECT_EQ(c.TableName(), "LOG");
  // A second cursor shares the session's table object.
  TDataCursor d(directory_);
  d.SetTableName("log");
  d.Open();
  EXPECT_EQ(directory_->FindTable("Log")->UseCount(), 2);
  c.Close();
  EXPECT_FALSE(c.IsOpen());
  c.SetTableName("Log");
  std::vector<std::uint8_t> b(d.RecordSize());
  ASSERT_EQ(d.Next(b.data()), CAIRN_NONE);
  EXPECT_EQ(IdOf(b), 10);
}

TEST_F(CursorOpen, AMissingTableLeavesTheCursorClosed) {
  Start();
  TDataCursor c(directory_);
  c.SetTableName("Nothing");
  EXPECT_EQ(CodeOf([&] { c.Open(); }), CAIRN_OSENOENT);
  EXPECT_FALSE(c.IsOpen());
}

TEST_F(CursorOpen, ReadOnlyFilesForceReadOnly) {
  for (const char* ext : {".dat", ".idx"})
    ::chmod(dir_.File(std::string("Log") + ext).c_str(), 0444);
  Start();
  TDataCursor c(directory_);
  c.SetTableName("Log");
  c.SetReadOnly(false);
  c.Open();
  EXPECT_TRUE(c.ReadOnly());
  std::vector<std::uint8_t> b(c.RecordSize());
  c.Last();
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  EXPECT_EQ(IdOf(b), 30);
}

TEST_F(CursorOpen, CorruptIndexDescriptorIsFoundByTheFirstCursor) {
  // Key length of the primary index (descriptor 0 at 512, offset 61).
  {
    std::fstream f(dir_.File("Log.idx"), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(512 + 61);
    const char bad[2] = {9, 0};
    f.write(bad, 2);
  }
  Start();
  TDataCursor c(directory_);
  c.SetTableName("Log");
  TErrorCode code = CodeOf([&] { c.Open(); });
  EXPECT_TRUE(code == CAIRN_HEADERCORRUPT || code == CAIRN_INVALIDIDXDESC) << code;
  EXPECT_FALSE(c.IsOpen());
  EXPECT_EQ(directory_->FindTable("Log"), nullptr);
}

TEST_F(CursorOpen, LazyDetectionSeesAnotherProcessAfterTheNextDiskRead) {
  Start();
  TDataCursor c(directory_);
  c.SetTableName("Log");
  c.Open();  // reads the pages and the first record
  std::vector<std::uint8_t> b(c.RecordSize());
  InsertElsewhere(5);
  EXPECT_EQ(c.RecordCount(), 3);
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);  // cached: nothing is read
  EXPECT_EQ(IdOf(b), 10);
  EXPECT_EQ(c.RecordCount(), 3);
  // Record 20 is not cached yet: its read notices the change, and the cursor
  // steps on from record 10 in the new order.
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  EXPECT_EQ(IdOf(b), 20);
  EXPECT_EQ(c.RecordCount(), 4);
  EXPECT_EQ(c.RecordNumber(), 3);
  c.First();
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  EXPECT_EQ(IdOf(b), 5);
}

TEST_F(CursorOpen, StrictDetectionSeesAnotherProcessAtTheNextNavigation) {
  Start();
  session_->SetStrictChangeDetection(true);
  TDataCursor c(directory_);
  c.SetTableName("Log");
  c.Open();
  std::vector<std::uint8_t> b(c.RecordSize());
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  EXPECT_EQ(IdOf(b), 20);
  EXPECT_EQ(c.RecordNumber(), 2);
  InsertElsewhere(15);
  EXPECT_EQ(c.RecordCount(), 3);
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);  // every page is cached
  EXPECT_EQ(IdOf(b), 20);
  EXPECT_EQ(c.RecordCount(), 4);
  EXPECT_EQ(c.RecordNumber(), 3);
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  EXPECT_EQ(IdOf(b), 15);
}

TEST_F(CursorOpen, RefreshShowsAnotherProcessesChange) {
  Start();
  TDataCursor c(directory_);
  c.SetTableName("Log");
  c.Open();
  std::vector<std::uint8_t> b(c.RecordSize());
  c.Last();
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  InsertElsewhere(40);
  c.Refresh();
  EXPECT_EQ(c.RecordCount(), 4);
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  EXPECT_EQ(IdOf(b), 40);
}

// A filtered cursor evaluates its filter again when another process wrote.
TEST_F(CursorOpen, AFilterIsEvaluatedAgainAfterAnotherProcessWrote) {
  Start();
  session_->SetStrictChangeDetection(true);
  TDataCursor c(directory_);
  c.SetTableName("Log");
  c.Open(/*scan=*/true);
  TCursorFilter* f = c.CreateFilter("Id >= 20", {});
  c.ActivateFilter(f);
  EXPECT_EQ(c.RecordCount(), 2);
  InsertElsewhere(25);
  InsertElsewhere(5);
  std::vector<std::uint8_t> b(c.RecordSize());
  std::vector<int> ids;
  c.First();
  while (c.Next(b.data()) == CAIRN_NONE) ids.push_back(IdOf(b));
  EXPECT_EQ(ids, std::vector<int>({20, 30, 25}));
  EXPECT_EQ(c.RecordCount(), 3);
}

// Cursors are users of their database: destroyed, they leave its list; a
// database object that goes first closes them and they forget it.
TEST_F(CursorOpen, CursorsAreUsersOfTheirDatabase) {
  Start();
  auto first = std::make_unique<TDataCursor>(directory_);
  TDataCursor second(directory_);
  EXPECT_EQ(directory_->Users().size(), 2u);
  first->SetTableName("Log");
  first->Open();
  first.reset();
  EXPECT_EQ(directory_->Users().size(), 1u);
  EXPECT_EQ(directory_->FindTable("Log"), nullptr);  // its table was given back
  second.SetTableName("Log");
  second.Open();
  session_->CloseDatabase(directory_);
  directory_ = nullptr;
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(second.Database(), nullptr);
  EXPECT_THROW(second.Open(), ECairnEngineError);  // no database to open it on
}

// A filter on a memo field reads the values from the BLOB file.
TEST_F(CursorOpen, AFilterReadsMemoValues) {
  Start();
  directory_->CreateTable(SmallTableRequest("Memo", /*withBlob=*/true));
  TDataTable* table = directory_->OpenTable("Memo", false);
  {
    TTableWriteLock lock(*table);
    TDataFile& data = table->Data();
    const TFieldDescriptor& notes = *data.FieldDescriptor(3);
    TBlobHandles handles(*table->Blob(), [&] { return data.NextBlobRevision(); });
    const TBlobField field{3, notes.Offset, 0};
    const char* texts[] = {"worked on 6 m", "", "heard on 2 m only"};
    for (int id = 1; id <= 3; ++id) {
      TPinnedBuffer record = data.Record(AddRawRecord(*table, id));
      const std::string text = texts[id - 1];
      if (!text.empty()) {
        handles.OpenBlob(field, record->Data(), TBlobOpenMode::ReadWrite, false);
        handles.PutBlob(field, record->Data(), 0, text.size(), text.data());
        handles.PostBlobs(record->Data());
      }
      record->MarkDirty();
    }
    table->Flush({.ForceDataHeader = true, .ForceIndexHeader = true, .ForceBlobHeader = true});
  }
  directory_->CloseTable(table);

  TDataCursor c(directory_);
  c.SetTableName("Memo");
  c.Open(/*scan=*/true);
  std::vector<std::uint8_t> b(c.RecordSize());
  auto ids = [&] {
    std::vector<int> seen;
    c.First();
    while (c.Next(b.data()) == CAIRN_NONE) seen.push_back(IdOf(b));
    return seen;
  };
  TCursorFilter* f = c.CreateFilter("Notes LIKE '%on 2 m%'", {});
  c.ActivateFilter(f);
  EXPECT_EQ(ids(), std::vector<int>({3}));
  c.FreeFilter(f);
  f = c.CreateFilter("Notes IS NULL", {});
  c.ActivateFilter(f);
  EXPECT_EQ(ids(), std::vector<int>({2}));
}

}  // namespace
}  // namespace cairn::testing
