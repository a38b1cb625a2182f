// Table objects: opening, the recreated index file, change detection, and
// the locks between processes (forked children with engines of their own).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "db/storage/index_key.h"
#include "db/storage/index_tree.h"
#include "db/storage/lock_regions.h"
#include "directory_test_support.h"

namespace cairn::testing {
namespace {

// Each test starts from an empty table "Log" in its own directory. The test process and its
// children use separate engines and take turns through TSignal, so the order of locks and writes
// does not depend on timing.
class Table : public ::testing::Test {
 protected:
  // The table is made by an engine that is gone before any child is
  // forked, so children inherit no open files or locks.
  void SetUp() override {
    auto engine = QuickEngine();
    TDataSession& session = QuickSession(*engine);
    TDataDirectory* directory = session.OpenDatabase("Test", dir_.Path());
    directory->CreateTable(SmallTableRequest("Log", true));
    session.CloseDatabase(directory);
  }

  // A child that opens the table in an engine of its own and runs `body`.
  pid_t Child(const std::function<int(TDataDirectory&, TDataTable&)>& body,
              bool exclusive = false) {
    std::string path = dir_.Path();
    // Path, body and flag are captured by value, so the child does not depend on this call's
    // locals. What the body itself captures by reference, such as the signals, must live in the
    // test.
    return Spawn([path, body, exclusive] {
      auto engine = QuickEngine();
      TDataSession& session = QuickSession(*engine);
      TDataDirectory* directory = session.OpenDatabase("Test", path);
      TDataTable* table = directory->OpenTable("Log", exclusive);
      // The result becomes the exit code that WaitExit hands to the test. The table is closed only
      // afterwards, so a lock the body leaves in place lasts until CloseTable.
      int rc = body(*directory, *table);
      directory->CloseTable(table);
      session.CloseDatabase(directory);
      return rc;
    });
  }

  TTempDir dir_;
};

TEST_F(Table, TwoReadersAtOnceWhileAWriterWaits) {
  TSignal ready, go;
  auto reader = [&](TDataDirectory&, TDataTable& t) {
    t.BeginRead();
    // Posted with the read lock held, and the lock is kept until go arrives, so the parent acts
    // while it is in force.
    ready.Post();
    go.Wait();
    t.EndRead();
    return 0;
  };
  pid_t first = Child(reader);
  pid_t second = Child(reader);
  // One wait for each reader. If read locks excluded each other, the second reader could not post,
  // since the first does not let go before the parent posts go.
  ASSERT_TRUE(ready.Wait());
  ASSERT_TRUE(ready.Wait());  // both hold their read locks at the same time

  auto engine = QuickEngine();
  TDataSession& session = QuickSession(*engine);
  TDataDirectory* directory = session.OpenDatabase("Test", dir_.Path());
  TDataTable* table = directory->OpenTable("Log", false);
  EXPECT_EQ(CodeOf([&] { table->BeginWrite(); }), CAIRN_WRITELOCK);
  // One post for each child; with a single one, the other would stay blocked with its read lock.
  go.Post();
  go.Post();
  // Both children must be gone before the second attempt, or it could still meet a read lock.
  EXPECT_EQ(WaitExit(first), 0);
  EXPECT_EQ(WaitExit(second), 0);
  EXPECT_EQ(CodeOf([&] { table->BeginWrite(); }), 0);
  table->EndWrite();
  directory->CloseTable(table);
  session.CloseDatabase(directory);
}

TEST_F(Table, RecordLockHeldElsewhereFailsAfterTheRetries) {
  TSignal ready, go;
  pid_t holder = Child([&](TDataDirectory&, TDataTable& t) {
    t.LockRecord(5);
    // The read lock is ended but record 5 is not unlocked, so the record lock stays for the parent
    // to run into until the child closes its table.
    t.EndRead();
    ready.Post();
    go.Wait();
    return 0;
  });
  ASSERT_TRUE(ready.Wait());
  auto engine = QuickEngine();
  TDataSession& session = QuickSession(*engine);
  session.SetLockRetryCount(3);
  session.SetLockWaitTime(50);
  TDataDirectory* directory = session.OpenDatabase("Test", dir_.Path());
  TDataTable* table = directory->OpenTable("Log", false);
  // The count keeps running, so the test compares the difference and not the value itself.
  std::uint64_t waits = LockWaitCount();
  EXPECT_EQ(CodeOf([&] { table->LockRecord(5); }), CAIRN_RECLOCKFAILED);
  // Four tries with a wait after each of the first three.
  EXPECT_EQ(LockWaitCount() - waits, 3u);
  // A failed record lock must not leave a read lock behind, which would hold up writers elsewhere.
  EXPECT_FALSE(table->LockSlot()->ReadLocked());
  // One record locked by another process is enough to refuse the lock on the whole table.
  EXPECT_EQ(CodeOf([&] { table->LockTable(); }), CAIRN_LOCKED);
  // Record 6 is free, so the conflict is with the single record and not with the other process as
  // such.
  table->LockRecord(6);
  table->UnlockRecord(6);
  go.Post();
  EXPECT_EQ(WaitExit(holder), 0);
  table->LockRecord(5);  // released with the other process's table
  directory->CloseTable(table);
  session.CloseDatabase(directory);
}

TEST_F(Table, ExclusiveOpenElsewhereRefusesEveryOpen) {
  TSignal ready, go;
  pid_t holder = Child(
      [&](TDataDirectory&, TDataTable& t) {
        // An exclusive table has no lock slot. If that does not hold, the child exits with 1 and
        // never posts ready.
        if (!t.Exclusive() || t.LockSlot() != nullptr) return 1;
        ready.Post();
        go.Wait();
        return 0;
      },
      true);
  ASSERT_TRUE(ready.Wait());
  auto engine = QuickEngine();
  TDataSession& session = QuickSession(*engine);
  TDataDirectory* directory = session.OpenDatabase("Test", dir_.Path());
  // The refusal comes as an access error on opening, for shared and exclusive opens alike, and not
  // as one of the lock errors.
  EXPECT_EQ(CodeOf([&] { directory->OpenTable("Log", false); }), CAIRN_OSEACCES);
  EXPECT_EQ(CodeOf([&] { directory->OpenTable("Log", true); }), CAIRN_OSEACCES);
  // A failed open must leave no table object behind in the directory's list.
  EXPECT_TRUE(directory->Tables().empty());
  go.Post();
  EXPECT_EQ(WaitExit(holder), 0);
  directory->CloseTable(directory->OpenTable("Log", true));
  session.CloseDatabase(directory);
}

TEST_F(Table, PostedChangeIsSeenByTheNextReadOfAnotherProcess) {
  TSignal written, checked;
  auto engine = QuickEngine();
  TDataSession& session = QuickSession(*engine);
  TDataDirectory* directory = session.OpenDatabase("Test", dir_.Path());
  TDataTable* table = directory->OpenTable("Log", false);
  // BeginRead tells whether the table changed since this process last looked, and takes the lock
  // either way, so each call needs its EndRead.
  EXPECT_FALSE(table->BeginRead());
  table->EndRead();
  std::int32_t counter = table->Data().ChangeCount();

  pid_t writer = Child([&](TDataDirectory&, TDataTable& t) {
    t.BeginWrite();
    AddRawRecord(t, 73);
    // The headers go out before EndWrite gives up the lock; otherwise the next reader could get in
    // and find the old change count.
    t.Flush({.ForceDataHeader = true, .ForceIndexHeader = true});
    t.EndWrite();
    written.Post();
    return 0;
  });
  ASSERT_TRUE(written.Wait());
  EXPECT_EQ(WaitExit(writer), 0);
  EXPECT_TRUE(table->BeginRead());
  EXPECT_GT(table->Data().ChangeCount(), counter);
  EXPECT_EQ(table->Data().RecordCount(), 1);
  // The search starts after the slot given, so 0 finds the first active one.
  std::uint32_t slot = table->Data().NextActiveSlot(0);
  ASSERT_EQ(slot, 1u);
  TPinnedBuffer record = table->Data().Record(slot);
  std::int32_t id = 0;
  // Copied bytewise, since the field's offset in the record need not suit an int32.
  std::memcpy(&id, record->Data() + table->Data().FieldDescriptor(1)->DataOffset(), sizeof id);
  EXPECT_EQ(id, 73);
  record.Release();
  table->EndRead();
  // The read before took over the new state, so the same change is not reported twice.
  EXPECT_FALSE(table->BeginRead());
  table->EndRead();
  directory->CloseTable(table);
  session.CloseDatabase(directory);
}

// Both processes keep the table open, so each reads and writes its headers
// through its own mapping: every change of one is seen by the other's next
// change check, and a check with nothing changed in between says so.
TEST_F(Table, HeaderChangesAreSeenByAnOpenTableInAnotherProcess) {
  constexpr int kRounds = 3;
  TSignal opened, childTurn, parentTurn;
  auto engine = QuickEngine();
  TDataSession& session = QuickSession(*engine);
  TDataDirectory* directory = session.OpenDatabase("Test", dir_.Path());
  TDataTable* table = directory->OpenTable("Log", false);
  EXPECT_FALSE(table->BeginRead());
  table->EndRead();

  pid_t child = Child([&](TDataDirectory&, TDataTable& t) {
    int posted = 0;
    // A lambda of its own, so that each early return still reaches the posting loop below. The
    // codes 9 to 13 tell which step failed.
    auto rounds = [&]() -> int {
      const bool changed = t.BeginRead();
      t.EndRead();
      // Posted before the result is judged, so the parent gets past its first wait even when the
      // child gives up here.
      opened.Post();
      if (changed) return 9;
      for (int round = 0; round < kRounds; ++round) {
        if (!childTurn.Wait()) return 10;
        if (!t.BeginRead()) return 11;  // the parent wrote
        // In each round the parent has written once more than the child: 1, 3 and 5 records in
        // rounds 0, 1 and 2.
        const bool countSeen = t.Data().RecordCount() == 2 * round + 1;
        t.EndRead();
        if (!countSeen) return 12;
        if (t.BeginRead()) return 13;  // and nobody since
        t.EndRead();
        t.BeginWrite();
        AddRawRecord(t, 1000 + round);
        t.Flush({.ForceDataHeader = true, .ForceIndexHeader = true});
        t.EndWrite();
        parentTurn.Post();
        ++posted;
      }
      return 0;
    };
    const int rc = rounds();
    // Makes up for the rounds not played: a child that fails in round 1 has posted once and posts
    // twice more here.
    for (; posted < kRounds; ++posted) parentTurn.Post();  // the parent never waits for ever
    return rc;
  });
  ASSERT_TRUE(opened.Wait());
  for (int round = 0; round < kRounds; ++round) {
    table->BeginWrite();
    AddRawRecord(*table, round);
    table->Flush({.ForceDataHeader = true, .ForceIndexHeader = true});
    table->EndWrite();
    // Taken after the parent's own write, so only the child's write can raise it further.
    const std::int32_t counter = table->Data().ChangeCount();
    childTurn.Post();
    ASSERT_TRUE(parentTurn.Wait());
    // Read before BeginRead, while it is still the size this process knew from its own write.
    const std::int64_t sizeBefore = table->Data().KnownSize();
    EXPECT_TRUE(table->BeginRead());
    EXPECT_GT(table->Data().ChangeCount(), counter);
    // Both have written once in this round, which gives 2, 4 and 6 records.
    EXPECT_EQ(table->Data().RecordCount(), 2 * round + 2);
    // The sizes the journal records come from the file again, not from
    // what this process last wrote.
    EXPECT_GT(table->Data().KnownSize(), sizeBefore);
    EXPECT_EQ(table->Data().KnownSize(), table->Data().FileSize());
    EXPECT_EQ(table->Index().KnownSize(), table->Index().FileSize());
    table->EndRead();
    EXPECT_FALSE(table->BeginRead());
    table->EndRead();
  }
  EXPECT_EQ(WaitExit(child), 0);

  // What the table holds is what the file holds.
  for (const char* extension : {".dat", ".idx"}) {
    // Read through plain stdio, past the table's buffers and while it is still open, so a header
    // kept only in memory would show up as a difference.
    std::FILE* f = std::fopen(dir_.File(std::string("Log") + extension).c_str(), "rb");
    ASSERT_NE(f, nullptr) << extension;
    std::uint8_t onDisk[TBufferedFile::kHeaderSize];
    const std::size_t got = std::fread(onDisk, 1, sizeof onDisk, f);
    std::fclose(f);
    ASSERT_EQ(got, sizeof onDisk) << extension;
    // The casts give both arms one type, so the reference binds to the table's own file object.
    const TBufferedFile& file = std::string(extension) == ".dat"
                                    ? static_cast<const TBufferedFile&>(table->Data())
                                    : static_cast<const TBufferedFile&>(table->Index());
    EXPECT_EQ(std::memcmp(onDisk, file.Header(), sizeof onDisk), 0) << extension;
  }
  directory->CloseTable(table);
  session.CloseDatabase(directory);
}

TEST_F(Table, MissingIndexFileIsRecreatedWithItsPrimaryTree) {
  auto engine = QuickEngine();
  TDataSession& session = QuickSession(*engine);
  TDataDirectory* directory = session.OpenDatabase("Test", dir_.Path());
  TDataTable* table = directory->OpenTable("Log", true);
  for (int i = 0; i < 40; ++i) AddRawRecord(*table, i);
  std::uint32_t freed = 7;
  {
    // The block ends the pin on the record before the table is closed.
    TPinnedBuffer record = table->Data().Record(freed);
    table->Data().FreeSlot(*record.As<TRecord>());
    // The count is lowered by hand along with freeing the slot: 40 - 1 = 39.
    table->Data().SetRecordCount(table->Data().RecordCount() - 1);
  }
  EXPECT_FALSE(table->IndexFileRecreated());
  directory->CloseTable(table);
  std::filesystem::remove(dir_.File("Log.idx"));

  // The lower-case name must find the same table, and the new index file must still be called
  // "Log.idx".
  table = directory->OpenTable("log", false);
  EXPECT_TRUE(table->IndexFileRecreated());
  EXPECT_TRUE(std::filesystem::exists(dir_.File("Log.idx")));
  TIndexFile& index = table->Index();
  EXPECT_TRUE(index.IsDefaultPrimary());
  EXPECT_EQ(index.SecondaryCount(), 0);
  TFieldCatalog catalog = TFieldCatalog(table->Data().Fields());
  TIndexKeyLayout layout(index.IndexDescriptor(kPrimarySlot), catalog, 0);
  TIndexTree tree(index, kPrimarySlot, layout);
  // The tree is filled from the records still in use. A count of 40 would mean the freed slot 7
  // was indexed as well.
  EXPECT_EQ(tree.RecordCount(), 39);
  directory->CloseTable(table);
  session.CloseDatabase(directory);
}

TEST_F(Table, ExclusiveTableKeepsChangesUntilCloseAndEmptyCutsTheFiles) {
  auto engine = QuickEngine();
  TDataSession& session = QuickSession(*engine);
  TDataDirectory* directory = session.OpenDatabase("Test", dir_.Path());
  TDataTable* table = directory->OpenTable("Log", true);
  for (int i = 0; i < 5; ++i) AddRawRecord(*table, i);
  auto size = [&] { return std::filesystem::file_size(dir_.File("Log.dat")); };
  // Measured after five appends but before a flush: the exclusive table has written nothing yet,
  // so this is still the size of the empty file. The later checks compare with it.
  std::uintmax_t empty = size();
  directory->CloseTable(table);
  EXPECT_GT(size(), empty);

  table = directory->OpenTable("Log", true);
  EXPECT_EQ(table->Data().RecordCount(), 5);
  table->EmptyFiles();
  // EmptyFiles is followed by a flush with Trim before the size is checked, since the shorter
  // length has to reach the disk while the table is open.
  table->Flush({.Trim = true,
                .ForceDataHeader = true,
                .ForceIndexHeader = true,
                .ForceBlobHeader = true,
                .ForceDiskFlush = true});
  EXPECT_EQ(size(), empty);
  EXPECT_EQ(table->Data().RecordCount(), 0);
  // Slot 0 stands for no active record.
  EXPECT_EQ(table->Data().NextActiveSlot(0), 0u);

  // A delete-on-close table's buffers are dropped, not written.
  AddRawRecord(*table, 1);
  table->DeleteOnClose = true;
  directory->CloseTable(table);
  // The appended record never reached the file. The file itself is still there after the close, or
  // file_size would throw.
  EXPECT_EQ(size(), empty);
  session.CloseDatabase(directory);
}

}  // namespace
}  // namespace cairn::testing
