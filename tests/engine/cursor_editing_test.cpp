// Record changes through cursors on a real table: appends, edits and deletes
// seen by other cursors, sessions and processes; the lock protocols; the
// checks that leave the table unchanged; BLOB values; positions after a
// change.
#include <gtest/gtest.h>

#include "cursor_edit_fixture.h"
#include "db/engine/data_session.h"
#include "db/engine/record_rules.h"
#include "db/storage/lock_regions.h"

namespace cairn::testing {
namespace {

TEST_F(EditTest, AppendFillsTheFirstFieldsAndLeavesTheMemoEmpty) {
  TDataCursor& c = Open();
  std::vector<std::uint8_t> stored = Append(c, 7, "dl1abc");
  EXPECT_EQ(c.RecordCount(), 1);
  EXPECT_TRUE(c.GetField(3, stored.data()));  // the memo is NULL
  EXPECT_EQ(IntField(c, stored, 4), 1);       // the first auto-increment value
  EXPECT_EQ(StoredRecordId(stored.data()), 1);
  EXPECT_EQ(StoredRecordHash(stored.data()), RecordHashOf(c.Format(), stored.data()));
  // The cursor is on the new record.
  std::vector<std::uint8_t> b = Buffer(c);
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(c, b), 7);
  EXPECT_EQ(Call(c, b), "dl1abc");

  // The data file as an independent reader sees it.
  TReadTable file = ReadDataFile(DataPath());
  EXPECT_EQ(file.Header.ActiveRecords, 1);
  EXPECT_EQ(file.Header.LastRecordId, 1);
  EXPECT_EQ(file.Header.LastAutoIncrement, 1);
  ASSERT_EQ(file.Slots.size(), 1u);
  EXPECT_EQ(file.Slots[0].Hash, file.Slots[0].ComputedHash);
  EXPECT_FALSE(file.Slots[0].Values[2].has_value());
}

TEST_F(EditTest, AutoIncrementAndRecordIdsFollowTheTableCounters) {
  TDataCursor& c = Open();
  std::vector<std::uint8_t> b = Buffer(c);
  c.InitRecord(b.data());
  Put(c, b, 1, "A");
  std::int32_t hundred = 100;
  c.SetField(4, b.data(), &hundred, 4);
  c.PostInsert(b.data(), {.Reposition = true});
  EXPECT_EQ(IntField(c, b, 4), 100);
  std::vector<std::uint8_t> next = Append(c, 2, "B");
  EXPECT_EQ(IntField(c, next, 4), 101);
  EXPECT_EQ(StoredRecordId(next.data()), 2);
  // Keep-auto-increment leaves a NULL value NULL.
  c.InitRecord(b.data());
  Put(c, b, 3, "C");
  c.PostInsert(b.data(), {.Reposition = true, .KeepAutoIncrement = true});
  EXPECT_TRUE(c.GetField(4, b.data()));
  EXPECT_EQ(StoredRecordId(b.data()), 3);
}

TEST_F(EditTest, ChangesOfOneSessionAreSeenByAnotherSession) {
  TDataCursor& writer = Open();
  TDataCursor& reader = Open(OtherSession());
  Append(writer, 1, "A");
  Append(writer, 2, "B");
  // Another session's change shows at the reader's next disk access, or
  // at once after a Refresh.
  reader.Refresh();
  EXPECT_EQ(Ids(reader), (std::vector<std::int32_t>{1, 2}));

  std::vector<std::uint8_t> b = GoTo(writer, 2);
  ASSERT_EQ(writer.BeginEdit(b.data()), CAIRN_NONE);
  Put(writer, b, 2, "CHANGED");
  writer.PostUpdate(b.data(), {.UnlockAfter = true, .Reposition = true});
  reader.Refresh();
  std::vector<std::uint8_t> r = GoTo(reader, 2);
  EXPECT_EQ(Call(reader, r), "CHANGED");

  b = GoTo(writer, 1);
  writer.Delete(b.data(), true);
  reader.Refresh();
  EXPECT_EQ(Ids(reader), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(reader.RecordCount(), 1);
}

TEST_F(EditTest, ChangesAreSeenByAnotherProcess) {
  {
    TDataCursor& c = Open();
    Append(c, 1, "A");
  }
  cursors_.clear();
  session_->CloseDatabase(directory_);
  directory_ = nullptr;
  std::string path = dir_.Path();
  pid_t child = Spawn([path] {
    auto engine = QuickEngine();
    TDataSession& session = QuickSession(*engine);
    TDataDirectory* directory = session.OpenDatabase("Test", path);
    int rc = 0;
    {
      TDataCursor c(directory);
      c.SetTableName("Log");
      c.Open();
      std::vector<std::uint8_t> b(c.RecordSize());
      c.InitRecord(b.data());
      std::int32_t id = 2;
      c.SetField(1, b.data(), &id, 4);
      c.SetField(2, b.data(), "CHILD", 5);
      c.PostInsert(b.data(), {.Reposition = true});
      c.First();
      if (c.Next(b.data()) != CAIRN_NONE || c.BeginEdit(b.data()) != CAIRN_NONE) rc = 1;
      c.SetField(2, b.data(), "EDITED", 6);
      c.PostUpdate(b.data(), {.UnlockAfter = true, .Reposition = true});
    }
    session.CloseDatabase(directory);
    return rc;
  });
  ASSERT_EQ(WaitExit(child), 0);
  directory_ = session_->OpenDatabase("Test", dir_.Path());
  TDataCursor& c = Open();
  std::vector<std::uint8_t> b = GoTo(c, 1);
  EXPECT_EQ(Call(c, b), "EDITED");
  EXPECT_EQ(Ids(c), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(EditTest, PessimisticBeginEditOfARecordChangedElsewhereRaises8708) {
  TDataCursor& mine = Open();
  Append(mine, 1, "A");
  TDataCursor& theirs = Open(OtherSession());
  std::vector<std::uint8_t> seen = GoTo(mine, 1);  // read before the change
  std::vector<std::uint8_t> t = GoTo(theirs, 1);
  ASSERT_EQ(theirs.BeginEdit(t.data()), CAIRN_NONE);
  Put(theirs, t, 1, "THEIRS");
  theirs.PostUpdate(t.data(), {.UnlockAfter = true, .Reposition = true});

  EXPECT_EQ(CodeOf([&] { mine.BeginEdit(seen.data()); }), CAIRN_KEYORRECDELETED);
  EXPECT_FALSE(mine.EditLocked());
  // Read again, the edit goes through.
  std::vector<std::uint8_t> fresh = GoTo(mine, 1);
  EXPECT_EQ(Call(mine, fresh), "THEIRS");
  ASSERT_EQ(mine.BeginEdit(fresh.data()), CAIRN_NONE);
  mine.CancelEdit();
}

TEST_F(EditTest, OptimisticPostOfARecordChangedElsewhereRaises8708) {
  session_->SetLockProtocol(lpOptimistic);
  TDataCursor& mine = Open();
  Append(mine, 1, "A");
  TDataDirectory* other = OtherSession();
  other->Session().SetLockProtocol(lpOptimistic);
  TDataCursor& theirs = Open(other);
  std::vector<std::uint8_t> b = GoTo(mine, 1);
  ASSERT_EQ(mine.BeginEdit(b.data()), CAIRN_NONE);
  EXPECT_FALSE(mine.EditLocked());  // no lock until the post
  std::vector<std::uint8_t> t = GoTo(theirs, 1);
  ASSERT_EQ(theirs.BeginEdit(t.data()), CAIRN_NONE);
  Put(theirs, t, 1, "THEIRS");
  theirs.PostUpdate(t.data(), {.UnlockAfter = true, .Reposition = true});

  Put(mine, b, 1, "MINE");
  EXPECT_EQ(CodeOf([&] { mine.PostUpdate(b.data(), {.UnlockAfter = true, .Reposition = true}); }),
            CAIRN_KEYORRECDELETED);
  EXPECT_FALSE(mine.Editing());
  std::vector<std::uint8_t> r = GoTo(theirs, 1);
  EXPECT_EQ(Call(theirs, r), "THEIRS");
  // A delete of the stale version is refused the same way.
  EXPECT_EQ(CodeOf([&] { mine.Delete(b.data(), true); }), CAIRN_KEYORRECDELETED);
  EXPECT_EQ(theirs.RecordCount(), 1);
}

TEST_F(EditTest, ARecordLockedByAnotherCursorOfTheSessionFailsAtOnce) {
  TDataCursor& first = Open();
  TDataCursor& second = Open();
  Append(first, 1, "A");
  std::vector<std::uint8_t> a = GoTo(first, 1);
  std::vector<std::uint8_t> b = GoTo(second, 1);
  ASSERT_EQ(first.BeginEdit(a.data()), CAIRN_NONE);
  session_->SetLockRetryCount(10);
  session_->SetLockWaitTime(200);
  // The lock is the session's own: no retry can free it, so none is waited for.
  std::uint64_t waits = LockWaitCount();
  EXPECT_EQ(CodeOf([&] { second.BeginEdit(b.data()); }), CAIRN_RECLOCKFAILED);
  EXPECT_EQ(LockWaitCount() - waits, 0u);
  EXPECT_EQ(CodeOf([&] { second.Delete(b.data(), true); }), CAIRN_RECLOCKFAILED);
  EXPECT_EQ(second.RecordCount(), 1);

  Put(first, a, 1, "POSTED");
  first.PostUpdate(a.data(), {.UnlockAfter = true, .Reposition = true});
  b = GoTo(second, 1);
  ASSERT_EQ(second.BeginEdit(b.data()), CAIRN_NONE);
  EXPECT_EQ(Call(second, b), "POSTED");
  second.CancelEdit();
  EXPECT_FALSE(second.EditLocked());
}

TEST_F(EditTest, ARecordLockedByAnotherSessionFailsAfterTheRetries) {
  TDataCursor& mine = Open();
  Append(mine, 1, "A");
  TDataDirectory* other = OtherSession();
  other->Session().SetLockRetryCount(3);
  other->Session().SetLockWaitTime(40);
  TDataCursor& theirs = Open(other);
  std::vector<std::uint8_t> a = GoTo(mine, 1);
  ASSERT_EQ(mine.BeginEdit(a.data()), CAIRN_NONE);
  std::vector<std::uint8_t> b = GoTo(theirs, 1);
  std::uint64_t waits = LockWaitCount();
  EXPECT_EQ(CodeOf([&] { theirs.BeginEdit(b.data()); }), CAIRN_RECLOCKFAILED);
  // 3 waits between 4 tries.
  EXPECT_EQ(LockWaitCount() - waits, 3u);
  // Readers are not held up by the lock.
  EXPECT_EQ(Ids(theirs), (std::vector<std::int32_t>{1}));

  mine.CancelEdit();
  b = GoTo(theirs, 1);
  ASSERT_EQ(theirs.BeginEdit(b.data()), CAIRN_NONE);
  Put(theirs, b, 1, "THEIRS");
  theirs.PostUpdate(b.data(), {.UnlockAfter = true, .Reposition = true});
  mine.Refresh();
  a = GoTo(mine, 1);
  EXPECT_EQ(Call(mine, a), "THEIRS");
}

TEST_F(EditTest, ARecordLockedByAnotherProcessFailsAfterTheRetries) {
  TDataCursor& mine = Open();
  Append(mine, 1, "A");
  session_->SetLockRetryCount(3);
  session_->SetLockWaitTime(40);
  TSignal locked, done;
  std::string path = dir_.Path();
  pid_t child = Spawn([&, path] {
    auto engine = QuickEngine();
    TDataSession& session = QuickSession(*engine);
    TDataDirectory* directory = session.OpenDatabase("Test", path);
    {
      TDataCursor c(directory);
      c.SetTableName("Log");
      c.Open();
      std::vector<std::uint8_t> b(c.RecordSize());
      c.First();
      if (c.Next(b.data()) != CAIRN_NONE || c.BeginEdit(b.data()) != CAIRN_NONE) return 1;
      locked.Post();
      done.Wait();
      c.SetField(2, b.data(), "CHILD", 5);
      c.PostUpdate(b.data(), {.UnlockAfter = true, .Reposition = true});
    }
    session.CloseDatabase(directory);
    return 0;
  });
  ASSERT_TRUE(locked.Wait());
  std::vector<std::uint8_t> a = GoTo(mine, 1);
  std::uint64_t waits = LockWaitCount();
  EXPECT_EQ(CodeOf([&] { mine.BeginEdit(a.data()); }), CAIRN_RECLOCKFAILED);
  EXPECT_EQ(LockWaitCount() - waits, 3u);
  done.Post();
  ASSERT_EQ(WaitExit(child), 0);
  // The version read before the child's post is refused...
  EXPECT_EQ(CodeOf([&] { mine.BeginEdit(a.data()); }), CAIRN_KEYORRECDELETED);
  // ...and the one read afterwards taken.
  mine.Refresh();
  a = GoTo(mine, 1);
  EXPECT_EQ(Call(mine, a), "CHILD");
  ASSERT_EQ(mine.BeginEdit(a.data()), CAIRN_NONE);
  mine.CancelEdit();
}

TEST_F(EditTest, FailedChecksLeaveTheTableUnchanged) {
  TDataCursor& c = Open();
  Append(c, 1, "A");
  Append(c, 2, "B");
  const TReadTable before = ReadDataFile(DataPath());

  std::vector<std::uint8_t> b = Buffer(c);
  c.InitRecord(b.data());
  std::int32_t id = 3;
  c.SetField(1, b.data(), &id, 4);  // Call left NULL: required
  try {
    c.PostInsert(b.data(), {.Reposition = true});
    ADD_FAILURE() << "a NULL required field was accepted";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_REQDERR);
    EXPECT_EQ(e.ContextField(), "Call");
    EXPECT_EQ(e.ContextTable(), "Log");
    EXPECT_EQ(e.ContextDatabase(), "Test");
  }
  // Values outside the field's minimum and maximum, on insert and update.
  for (const auto& [id, code] :
       {std::pair{0, CAIRN_MINVALERR}, std::pair{100000, CAIRN_MAXVALERR}}) {
    SCOPED_TRACE(id);
    c.InitRecord(b.data());
    Put(c, b, id, "X");
    EXPECT_EQ(CodeOf([&] { c.PostInsert(b.data(), {.Reposition = true}); }), code);
    std::vector<std::uint8_t> edit = GoTo(c, 2);
    ASSERT_EQ(c.BeginEdit(edit.data()), CAIRN_NONE);
    Put(c, edit, id, "B");
    EXPECT_EQ(CodeOf([&] { c.PostUpdate(edit.data(), {.UnlockAfter = true, .Reposition = true}); }),
              code);
    c.CancelEdit();
  }
  // A duplicate primary key names the primary index "Primary".
  c.InitRecord(b.data());
  Put(c, b, 2, "DUP");
  try {
    c.PostInsert(b.data(), {.Reposition = true});
    ADD_FAILURE() << "a duplicate key was accepted";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_KEYVIOL);
    EXPECT_EQ(e.ContextIndex(), "Primary");
  }
  // An update onto another record's key.
  std::vector<std::uint8_t> first = GoTo(c, 1);
  ASSERT_EQ(c.BeginEdit(first.data()), CAIRN_NONE);
  Put(c, first, 2, "A");
  EXPECT_EQ(CodeOf([&] { c.PostUpdate(first.data(), {.UnlockAfter = true, .Reposition = true}); }),
            CAIRN_KEYVIOL);
  // The pessimistic edit keeps its lock after a failed post.
  EXPECT_TRUE(c.EditLocked());
  c.CancelEdit();

  const TReadTable after = ReadDataFile(DataPath());
  EXPECT_EQ(after.Header.ActiveRecords, before.Header.ActiveRecords);
  EXPECT_EQ(after.Header.LastRecordId, before.Header.LastRecordId);
  EXPECT_EQ(after.Header.NextSlot, before.Header.NextSlot);
  ASSERT_EQ(after.Slots.size(), before.Slots.size());
  for (std::size_t i = 0; i < after.Slots.size(); ++i)
    EXPECT_EQ(after.Slots[i].Values, before.Slots[i].Values);
  // No record lock is left: another session edits record 2 at once.
  TDataCursor& other = Open(OtherSession());
  std::vector<std::uint8_t> o = GoTo(other, 2);
  ASSERT_EQ(other.BeginEdit(o.data()), CAIRN_NONE);
  other.CancelEdit();
  // A retry with another key succeeds.
  c.InitRecord(b.data());
  Put(c, b, 3, "C");
  c.PostInsert(b.data(), {.Reposition = true});
  EXPECT_EQ(Ids(c), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST_F(EditTest, AReadOnlyCursorRefusesChanges) {
  {
    TDataCursor& c = Open();
    Append(c, 1, "A");
  }
  TDataCursor c(directory_);
  c.SetTableName("Log");
  c.SetReadOnly(true);
  c.Open();
  std::vector<std::uint8_t> b = GoTo(c, 1);
  EXPECT_EQ(CodeOf([&] { c.PostUpdate(b.data(), {.UnlockAfter = true, .Reposition = true}); }),
            CAIRN_OSEACCES);
  EXPECT_EQ(CodeOf([&] { c.Delete(b.data(), true); }), CAIRN_OSEACCES);
  c.InitRecord(b.data());
  Put(c, b, 2, "B");
  EXPECT_EQ(CodeOf([&] { c.PostInsert(b.data(), {.Reposition = true}); }), CAIRN_OSEACCES);
  EXPECT_EQ(c.RecordCount(), 1);
}

TEST_F(EditTest, ABlobWrittenAndPostedIsReadBackByAnotherCursor) {
  TDataCursor& c = Open();
  std::vector<std::uint8_t> b = Buffer(c);
  c.InitRecord(b.data());
  Put(c, b, 1, "A");
  const std::string text(3000, 'x');
  c.OpenBlob(3, b.data(), TBlobOpenMode::ReadWrite);
  c.WriteBlob(3, b.data(), 0, text.size(), text.data());
  EXPECT_FALSE(c.GetField(3, b.data()));
  c.PostInsert(b.data(), {.Reposition = true});
  EXPECT_EQ(c.OpenBlobCount(), 0u);

  TDataCursor& other = Open(OtherSession());
  std::vector<std::uint8_t> r = GoTo(other, 1);
  ASSERT_EQ(other.OpenBlob(3, r.data(), TBlobOpenMode::ReadOnly), text.size());
  std::string read(text.size(), '\0');
  EXPECT_EQ(other.ReadBlob(3, r.data(), 0, read.size(), read.data()), text.size());
  EXPECT_EQ(read, text);
  other.CloseBlob(3, r.data(), false);

  // Edited to a shorter value; a discarded change is not posted.
  std::vector<std::uint8_t> e = GoTo(c, 1);
  ASSERT_EQ(c.BeginEdit(e.data()), CAIRN_NONE);
  c.OpenBlob(3, e.data(), TBlobOpenMode::ReadWrite);
  c.TruncateBlob(3, e.data(), 0);
  c.WriteBlob(3, e.data(), 0, 5, "short");
  c.PostUpdate(e.data(), {.UnlockAfter = true, .Reposition = true});
  ASSERT_EQ(c.BeginEdit(e.data()), CAIRN_NONE);
  c.OpenBlob(3, e.data(), TBlobOpenMode::ReadWrite);
  c.WriteBlob(3, e.data(), 0, 5, "LOST!");
  c.DiscardBlobChanges(e.data());
  c.CancelEdit();
  EXPECT_EQ(c.OpenBlobCount(), 0u);

  other.Refresh();
  r = GoTo(other, 1);
  ASSERT_EQ(other.OpenBlob(3, r.data(), TBlobOpenMode::ReadOnly), 5u);
  char five[5];
  other.ReadBlob(3, r.data(), 0, 5, five);
  EXPECT_EQ(std::string(five, 5), "short");
  other.CloseBlob(3, r.data(), false);

  // Copy-on-append copies the value into a new BLOB.
  std::vector<std::uint8_t> copy = Buffer(c);
  GoTo(c, 1);
  ASSERT_EQ(c.CopyCurrentForAppend(copy.data()), CAIRN_NONE);
  std::int32_t two = 2;
  c.SetField(1, copy.data(), &two, 4);
  c.PostInsert(copy.data(), {.Reposition = true});
  // Deleting the first frees its value; the copy keeps its own.
  std::vector<std::uint8_t> d = GoTo(c, 1);
  c.Delete(d.data(), true);
  other.Refresh();
  r = GoTo(other, 2);
  ASSERT_EQ(other.OpenBlob(3, r.data(), TBlobOpenMode::ReadOnly), 5u);
  other.ReadBlob(3, r.data(), 0, 5, five);
  EXPECT_EQ(std::string(five, 5), "short");
  other.CloseBlob(3, r.data(), true);
}

TEST_F(EditTest, PositionsAfterPostsAndDeletes) {
  TDataCursor& c = Open();
  for (int id : {10, 20, 30, 40}) Append(c, id, "C" + std::to_string(id));
  c.SetIndex(1);  // ByCall
  // An update that moves the record in the active order: the cursor
  // follows it.
  std::vector<std::uint8_t> b = Buffer(c);
  c.First();
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  ASSERT_EQ(Id(c, b), 10);
  EXPECT_EQ(c.RecordNumber(), 1);
  ASSERT_EQ(c.BeginEdit(b.data()), CAIRN_NONE);
  Put(c, b, 10, "ZZ");
  c.PostUpdate(b.data(), {.UnlockAfter = true, .Reposition = true});
  EXPECT_EQ(c.RecordNumber(), 4);
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(Call(c, b), "ZZ");

  // Deleting the last record leaves the cursor on its predecessor.
  c.Delete(b.data(), true);
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(c, b), 40);
  // Deleting an inner record leaves it on the successor.
  c.SetIndex(0);
  b = GoTo(c, 20);
  c.Delete(b.data(), true);
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(c, b), 30);
  EXPECT_EQ(c.RecordNumber(), 1);
  // Without reposition the cursor stays on its record.
  std::vector<std::uint8_t> n = Buffer(c);
  c.InitRecord(n.data());
  Put(c, n, 5, "FIRST");
  c.PostInsert(n.data(), {});
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(c, b), 30);
  EXPECT_EQ(c.RecordNumber(), 2);
  EXPECT_EQ(Ids(c), (std::vector<std::int32_t>{5, 30, 40}));
  // The old record's slot was reused.
  EXPECT_EQ(ReadDataFile(DataPath()).Header.NextSlot, 5);
}

TEST_F(EditTest, RaiseCodeWithDetailNamesTheTable) {
  TDataCursor& c = Open();
  EXPECT_NO_THROW(c.RaiseCodeWithDetail(CAIRN_NONE, "nothing"));
  try {
    c.RaiseCodeWithDetail(CAIRN_RECLOCKFAILED, "while editing");
    ADD_FAILURE() << "no exception";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_RECLOCKFAILED);
    EXPECT_EQ(e.ContextTable(), "Log");
    EXPECT_EQ(e.ContextDatabase(), "Test");
    EXPECT_EQ(e.ContextDetail(), "while editing");
  }
}

}  // namespace
}  // namespace cairn::testing

namespace cairn::testing {
namespace {

// Changed BLOB values of two records in one post: CAIRN_MEMOCORRUPT, and
// the table is as it was, shared or exclusive (the slot taken for the new
// record goes back on the free chain).
TEST_F(EditTest, BlobsOfTwoRecordsInOnePostAreRefused) {
  {
    TDataCursor& c = Open();
    Append(c, 1, "A");
  }
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    cursors_.clear();
    {
      TDataCursor& c = Open(nullptr, exclusive);
      std::vector<std::uint8_t> fresh = Buffer(c);
      c.InitRecord(fresh.data());
      Put(c, fresh, 2, "B");
      c.OpenBlob(3, fresh.data(), TBlobOpenMode::ReadWrite);
      c.WriteBlob(3, fresh.data(), 0, 3, "new");
      std::vector<std::uint8_t> other = GoTo(c, 1);
      c.OpenBlob(3, other.data(), TBlobOpenMode::ReadWrite);
      c.WriteBlob(3, other.data(), 0, 3, "old");
      EXPECT_EQ(CodeOf([&] { c.PostInsert(fresh.data(), {.Reposition = true}); }),
                CAIRN_MEMOCORRUPT);
      c.DiscardBlobChanges(fresh.data());
      c.DiscardBlobChanges(other.data());
      EXPECT_EQ(c.RecordCount(), 1);
      EXPECT_EQ(Ids(c), (std::vector<std::int32_t>{1}));
    }
    cursors_.clear();
    const TReadTable file = ReadDataFile(DataPath());
    EXPECT_EQ(file.Header.ActiveRecords, 1);
    int live = 0;
    for (const TReadRecord& r : file.Slots) live += r.State == 0 ? 1 : 0;
    EXPECT_EQ(live, 1);
    EXPECT_EQ(file.FreeChain.size() + 1, file.Slots.size());
  }
}

}  // namespace
}  // namespace cairn::testing

namespace cairn::testing {
namespace {

// Inside a transaction changes stay in the session's caches: a rollback
// drops them, a commit writes them for everyone; record locks are held
// until the transaction ends.
TEST_F(EditTest, ChangesInsideATransactionAreRolledBackOrCommitted) {
  TDataCursor& c = Open();
  Append(c, 1, "A");
  TDataCursor& other = Open(OtherSession());

  directory_->StartTransaction({"Log"});
  Append(c, 2, "B");
  std::vector<std::uint8_t> b = GoTo(c, 1);
  ASSERT_EQ(c.BeginEdit(b.data()), CAIRN_NONE);
  Put(c, b, 1, "CHANGED");
  c.PostUpdate(b.data(), {.UnlockAfter = true, .Reposition = true});
  EXPECT_EQ(Ids(c), (std::vector<std::int32_t>{1, 2}));
  // The edited record stays locked until the transaction ends.
  std::vector<std::uint8_t> o = GoTo(other, 1);
  EXPECT_EQ(CodeOf([&] { other.BeginEdit(o.data()); }), CAIRN_RECLOCKFAILED);
  directory_->Rollback();
  c.Refresh();
  EXPECT_EQ(Ids(c), (std::vector<std::int32_t>{1}));
  b = GoTo(c, 1);
  EXPECT_EQ(Call(c, b), "A");
  o = GoTo(other, 1);
  ASSERT_EQ(other.BeginEdit(o.data()), CAIRN_NONE);
  other.CancelEdit();

  directory_->StartTransaction({"Log"});
  Append(c, 3, "C");
  directory_->Commit();
  other.Refresh();
  EXPECT_EQ(Ids(other), (std::vector<std::int32_t>{1, 3}));
}

// Rows appended one after another inside a transaction: another session
// reads the table between the changes and sees none of them until the
// commit, and then every one of them is free for it to edit.
TEST_F(EditTest, AppendsInATransactionStayUnseenAndAreAllFreeAfterTheCommit) {
  TDataCursor& c = Open();
  Append(c, 1, "A");
  TDataCursor& other = Open(OtherSession());

  directory_->StartTransaction({"Log"});
  for (std::int32_t id = 2; id <= 6; ++id) {
    Append(c, id, "N");
    other.Refresh();
    EXPECT_EQ(Ids(other), (std::vector<std::int32_t>{1}));
  }
  // A row edited in between as well: its lock is released with the rest.
  std::vector<std::uint8_t> a = GoTo(c, 1);
  ASSERT_EQ(c.BeginEdit(a.data()), CAIRN_NONE);
  Put(c, a, 1, "EDITED");
  c.PostUpdate(a.data(), {.UnlockAfter = true, .Reposition = true});
  directory_->Commit();

  other.Refresh();
  EXPECT_EQ(Ids(other), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
  for (std::int32_t id = 1; id <= 6; ++id) {
    std::vector<std::uint8_t> o = GoTo(other, id);
    ASSERT_EQ(other.BeginEdit(o.data()), CAIRN_NONE) << id;
    other.CancelEdit();
  }
  a = GoTo(other, 1);
  EXPECT_EQ(Call(other, a), "EDITED");
}

}  // namespace
}  // namespace cairn::testing
