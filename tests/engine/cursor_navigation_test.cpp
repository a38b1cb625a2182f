// Cursor navigation: the walk with its cracks, record numbers and counts,
// SetRecordNumber, ranges, bookmarks, natural order and a random model.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "cursor_fixture.h"

namespace cairn::cursortest {
namespace {

// Both separators end a path, and only the data extension is dropped, in either case: "calls.idx"
// keeps its own. Seventy characters come back as the first 60.
TEST(CursorTableName, PathAndDataExtensionAreDroppedAndLongNamesCut) {
  EXPECT_EQ(CursorTableName("C:\\Data\\vhfmstr.dat"), "vhfmstr");
  EXPECT_EQ(CursorTableName("/home/op/logs/VHFQSOS.DAT"), "VHFQSOS");
  EXPECT_EQ(CursorTableName("calls.idx"), "calls.idx");
  EXPECT_EQ(CursorTableName(std::string(70, 'a')), std::string(60, 'a'));
}

TEST_F(CursorTest, EmptyTableIsNowhere) {
  TDataCursor c;
  c.Attach(*table_);
  auto b = Buffer();
  EXPECT_TRUE(c.Bof() && c.Eof());
  EXPECT_EQ(c.Next(b.data()), CAIRN_EOF);
  EXPECT_EQ(c.Prior(b.data()), CAIRN_BOF);
  EXPECT_EQ(c.GetCurrent(b.data()), CAIRN_NOCURRREC);
  EXPECT_EQ(b, std::vector<std::uint8_t>(b.size(), 0));  // a blank record
  EXPECT_EQ(c.RecordCount(), 0);
  EXPECT_EQ(c.RecordNumber(), 0);
  EXPECT_FALSE(c.SetRecordNumber(1));
}

TEST_F(CursorTest, WalkOverThreeRecordsWithItsCracks) {
  // Inserted as 30, 10, 20 so that the walk can only give 10, 20, 30 by following the index, not
  // the order of insertion.
  table_->Insert(30, "C");
  table_->Insert(10, "A");
  table_->Insert(20, "B");
  TDataCursor c;
  c.Attach(*table_);
  auto b = Buffer();
  EXPECT_TRUE(c.Bof());
  EXPECT_FALSE(c.Eof());
  // A freshly attached cursor stands on the crack before the first record, so there is no current
  // record to read until Next has been called.
  EXPECT_EQ(c.GetCurrent(b.data()), CAIRN_BOF);
  c.First();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
    EXPECT_EQ(TFileTable::IdOf(b.data()), 10 * i);
    EXPECT_EQ(c.RecordNumber(), i);
  }
  EXPECT_EQ(c.Next(b.data()), CAIRN_EOF);
  EXPECT_TRUE(c.Eof());
  EXPECT_FALSE(c.Bof());
  EXPECT_EQ(c.RecordNumber(), 3);  // the crack lies beside the third record
  EXPECT_EQ(c.GetCurrent(b.data()), CAIRN_EOF);
  // The end crack is a position of its own, so the first Prior lands on the last record (30) and
  // not on 20.
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::IdOf(b.data()), 30);
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::IdOf(b.data()), 20);
  // GetCurrent reads without moving: it repeats 20, and the Prior after it goes on to 10 before
  // the next one meets the front crack.
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::IdOf(b.data()), 20);
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  EXPECT_EQ(c.Prior(b.data()), CAIRN_BOF);
  EXPECT_TRUE(c.Bof());
  // Last stops on the crack behind the last record, not on the record itself; a Prior is needed to
  // read 30.
  c.Last();
  EXPECT_TRUE(c.Eof());
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::IdOf(b.data()), 30);
}

TEST_F(CursorTest, SetRecordNumberBeyondBothEnds) {
  for (int i = 1; i <= 5; ++i) table_->Insert(i, "X");
  TDataCursor c;
  c.Attach(*table_);
  auto b = Buffer();
  // A number out of range returns false but still moves the cursor. 0 puts it on the front crack,
  // where Next gives 1; 6 of 5 puts it on the end crack, where Prior gives 5.
  EXPECT_FALSE(c.SetRecordNumber(0));
  EXPECT_TRUE(c.Bof());
  EXPECT_FALSE(c.Eof());
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::IdOf(b.data()), 1);
  EXPECT_FALSE(c.SetRecordNumber(6));
  EXPECT_TRUE(c.Eof());
  EXPECT_FALSE(c.Bof());
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::IdOf(b.data()), 5);
  EXPECT_TRUE(c.SetRecordNumber(3));
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::IdOf(b.data()), 3);
}

TEST_F(CursorTest, RangeCountsAndNumbersFromItsStart) {
  for (int i = 1; i <= 100; ++i) table_->Insert(i, "X");
  TDataCursor c;
  c.Attach(*table_);
  auto low = table_->Record(10, "");
  auto high = table_->Record(20, "");
  c.SetRange(false, low.data(), 1, high.data(), 1);
  // Both bounds belong to the range: 20 - 10 + 1 = 11 records.
  EXPECT_EQ(c.RecordCount(), 11);
  c.First();
  auto b = Buffer();
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::IdOf(b.data()), 10);
  // Numbers count from the start of the range: id 10 is number 1 and id 20 is number 11, although
  // they are the 10th and 20th records of the table.
  EXPECT_EQ(c.RecordNumber(), 1);
  EXPECT_EQ(c.Prior(b.data()), CAIRN_BOF);
  EXPECT_TRUE(c.SetRecordNumber(11));
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::IdOf(b.data()), 20);
  EXPECT_EQ(c.Next(b.data()), CAIRN_EOF);
  EXPECT_EQ(c.RecordNumber(), 11);
  EXPECT_FALSE(c.SetRecordNumber(12));
  // A key search below or above the range ends inside it.
  auto key = c.KeyLayout().BuildKey(table_->Record(50, "").data());
  // Id 50 exists in the table but lies above the range, so the exact search fails. The cursor is
  // left at the range's end, which still reports number 11.
  EXPECT_FALSE(c.GotoBookmark(key.data(), {.AcceptNearest = false}));
  EXPECT_EQ(c.RecordNumber(), 11);
  // A range between two keys holds nothing.
  auto gapLow = table_->Record(200, "");
  auto gapHigh = table_->Record(300, "");
  // The ids stop at 100, so both bounds lie past the last key. With nothing between them, the
  // cursor is at both ends at once.
  c.SetRange(false, gapLow.data(), 1, gapHigh.data(), 1);
  EXPECT_EQ(c.RecordCount(), 0);
  EXPECT_EQ(c.Next(b.data()), CAIRN_EOF);
  EXPECT_TRUE(c.Bof() && c.Eof());
  c.CancelRange();
  EXPECT_EQ(c.RecordCount(), 100);
}

TEST_F(CursorTest, RangeOnALeadingFieldOfANonUniqueIndex) {
  table_->Insert(1, "DL1ABC", "JO31");
  table_->Insert(2, "DL1ABC", "JO32");
  table_->Insert(3, "DL2XYZ", "JO40");
  table_->Insert(4, "DK0AA", "JO50");
  TDataCursor c;
  c.Attach(*table_);
  c.SetIndex(1);
  auto bound = table_->Record(std::nullopt, "dl1abc");
  // One record serves as low and high bound, which selects every entry with that call. The
  // lower-case bound finds "DL1ABC", so the comparison ignores case. In index order DK0AA comes
  // first, yet the first match is number 1 because counting starts at the range.
  c.SetRange(false, bound.data(), 1, bound.data(), 1);
  EXPECT_EQ(c.RecordCount(), 2);
  c.First();
  auto b = Buffer();
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::IdOf(b.data()), 1);
  EXPECT_EQ(c.RecordNumber(), 1);
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::IdOf(b.data()), 2);
  EXPECT_EQ(c.Next(b.data()), CAIRN_EOF);
}

TEST_F(CursorTest, GotoBookmarkOfADeletedRecordExactAndNearest) {
  std::vector<std::uint32_t> slots;
  // slots[i] holds id (i + 1) * 10, so slots[2] below is the record with id 30, which is also
  // record number 3.
  for (int i = 1; i <= 5; ++i) slots.push_back(table_->Insert(i * 10, "X"));
  TDataCursor c;
  c.Attach(*table_);
  ASSERT_TRUE(c.SetRecordNumber(3));
  const std::vector<std::uint8_t> mark = c.GetBookmark();
  EXPECT_EQ(mark.size(), c.BookmarkSize());
  table_->Delete(slots[2]);  // id 30, through "another cursor" of the session
  auto b = Buffer();
  EXPECT_FALSE(c.GotoBookmark(mark.data(), {.AcceptNearest = false}));
  // Nearest means the next higher key: with 30 gone the cursor goes to 40, not back to 20.
  EXPECT_TRUE(c.GotoBookmark(mark.data(), {.AcceptNearest = true}));
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::IdOf(b.data()), 40);
  // A bookmark can still be compared after its record is deleted: 30 sorts before 40, hence -1.
  EXPECT_EQ(c.CompareBookmarks(mark.data(), c.GetBookmark().data()), -1);
  EXPECT_EQ(c.CompareBookmarks(mark.data(), mark.data()), 0);
  EXPECT_EQ(c.RecordCount(), 4);
}

TEST_F(CursorTest, ACursorOnADeletedRecordMovesToItsNeighbour) {
  std::vector<std::uint32_t> slots;
  for (int i = 1; i <= 4; ++i) slots.push_back(table_->Insert(i, "X"));
  TDataCursor c;
  c.Attach(*table_);
  ASSERT_TRUE(c.SetRecordNumber(2));
  table_->Delete(slots[1]);
  table_->Save();  // a write of a cursor sharing the table raises the counters
  auto b = Buffer();
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);  // begin-read re-positions
  EXPECT_EQ(TFileTable::IdOf(b.data()), 3);
  // Of the ids 1, 3 and 4 that remain, 3 is now the second. The cursor really stands on it, so the
  // next step gives 4 and not 3 again.
  EXPECT_EQ(c.RecordNumber(), 2);
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::IdOf(b.data()), 4);
}

TEST_F(CursorTest, NaturalOrderHandsOutEverySlotDeletedOnesIncluded) {
  table_->Insert(3, "C");
  std::uint32_t second = table_->Insert(1, "A");
  table_->Insert(2, "B");
  table_->Delete(second);
  TDataCursor c;
  c.Attach(*table_, /*scan=*/true);
  EXPECT_EQ(c.IndexNumber(), kNaturalOrder);
  EXPECT_EQ(c.BookmarkSize(), 4u);
  auto b = Buffer();
  // The first byte of a record is its state: 0 for a live record, 1 for a deleted one.
  std::vector<std::pair<int, int>> seen;  // state, id
  while (c.Next(b.data()) == CAIRN_NONE) seen.push_back({b[0], TFileTable::IdOf(b.data())});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(0, 3));
  EXPECT_EQ(seen[1].first, 1);
  EXPECT_EQ(seen[2], std::make_pair(0, 2));
  // The count covers live records only, so it is 2 although the walk handed out 3 slots. Natural
  // order has no record numbers and reports 0.
  EXPECT_EQ(c.RecordCount(), 2);
  EXPECT_EQ(c.RecordNumber(), 0);
  EXPECT_TRUE(c.Eof());
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::IdOf(b.data()), 2);
  std::vector<std::uint8_t> mark = c.GetBookmark();
  c.First();
  EXPECT_TRUE(c.GotoBookmark(mark.data(), {.AcceptNearest = false}));
  // Physical numbers start at 1 and include deleted slots: id 2 was inserted third, so it is 3. By
  // index it is number 1, ahead of id 3.
  EXPECT_EQ(c.PhysicalRecordNumber(), 3u);
  // Switching to an index keeps the record.
  c.SetIndex(0);
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::IdOf(b.data()), 2);
  EXPECT_EQ(c.RecordNumber(), 1);
}

TEST_F(CursorTest, SettingAMissingIndexFails) {
  TDataCursor c;
  c.Attach(*table_);
  for (int number : {3, 30, 31, -1}) {
    try {
      c.SetIndex(number);
      ADD_FAILURE() << number;
    } catch (const ECairnEngineError& e) {
      EXPECT_EQ(e.Code(), CAIRN_INVALIDINDEXNAME) << number;
    }
  }
  // A failed SetIndex leaves the previous index in use.
  EXPECT_EQ(c.IndexNumber(), 0);
}

TEST_F(CursorTest, ReadAheadFetchesRunsOfRecordsInOneRequest) {
  for (int i = 1; i <= 32; ++i) table_->Insert(i, "X");
  // The records must be on disk before the table is dropped, because each case below reads them
  // back through a table object of its own.
  table_->Save();
  const std::size_t size = table_->Data().RecordSize();
  table_.reset();
  struct TCase {
    bool scan;
    std::uint32_t readAhead;
    std::uint64_t maxRequests;
  };
  // Reading 32 records one at a time takes at least 32 requests; in runs of 8 it takes 32 / 8 = 4,
  // with one to spare. The index case can meet the same limit because the ids were inserted in
  // ascending order, so key order and slot order agree.
  for (TCase t : {TCase{true, 1, 40}, TCase{true, 8, 5}, TCase{false, 8, 5}}) {
    TFileTable fresh(registry_, dir_.Path(), false);  // an empty cache
    TDataCursor c;
    c.Attach(fresh, t.scan);
    c.SetReadAhead(t.readAhead);
    std::vector<std::uint8_t> b(size);
    int n = 0;
    while (c.Next(b.data()) == CAIRN_NONE) ++n;
    EXPECT_EQ(n, 32);
    // Only requests to the data file are counted, so index pages read by the third case don't add
    // to the figure.
    const std::uint64_t requests = fresh.Data().Statistics().ReadRequests;
    EXPECT_LE(requests, t.maxRequests) << t.scan << " " << t.readAhead;
    if (t.readAhead == 1) {
      EXPECT_GE(requests, 32u);
    }
  }
}

TEST_F(CursorTest, ARootThatIsNoRootIsACorruptIndex) {
  // Enough keys to split the root, so that it is a branch with children to pick from.
  for (int i = 1; i <= 200; ++i) table_->Insert(i, "X");
  TIndexFile& index = table_->Index();
  std::int32_t child;
  {
    TPageHandle root = index.PinPage(index.RootPage(0), 0);
    ASSERT_TRUE(root->IsBranch());
    child = root->Ref(1);
  }
  // The child is a well-formed page of the same index, merely not its root, so Attach has to
  // notice the wrong role rather than damaged contents.
  index.SetRootPage(0, child);
  TDataCursor c;
  try {
    c.Attach(*table_);
    ADD_FAILURE() << "no error";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_INDEXCORRUPT);
    EXPECT_EQ(e.Record().Context.Table, "calls");
    EXPECT_EQ(e.Record().Context.Database, "db");
  }
  // An Attach that throws must not leave the cursor half attached.
  EXPECT_FALSE(c.Attached());
}

// Random inserts and deletes against a sorted model: counts, record numbers
// of every position and SetRecordNumber agree, over trees several levels
// deep, walking forward and backward.
TEST_F(CursorTest, CountsAndNumbersMatchAModelAfterRandomChanges) {
  // A fixed seed makes a failing run repeatable.
  std::mt19937 random(1234);
  std::map<std::int32_t, std::uint32_t> model;  // id -> slot
  TDataCursor c;
  c.Attach(*table_);
  auto b = Buffer();
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 150; ++i) {
      // Ids run from -1000 to 999, so negative keys must sort below positive ones. An id drawn
      // again while present is deleted, which mixes deletes into the inserts and keeps ids unique.
      std::int32_t id = std::int32_t(random() % 2000) - 1000;
      if (model.count(id)) {
        table_->Delete(model[id]);
        model.erase(id);
      } else {
        model[id] = table_->Insert(id, "R" + std::to_string(id));
      }
    }
    c.First();
    ASSERT_EQ(c.RecordCount(), std::int64_t(model.size()));
    std::int64_t n = 0;
    for (auto it = model.begin(); it != model.end(); ++it) {
      ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
      ++n;
      ASSERT_EQ(TFileTable::IdOf(b.data()), it->first);
      ASSERT_EQ(c.RecordNumber(), n);
    }
    // This step also puts the cursor on the end crack, where the backward walk has to start.
    EXPECT_EQ(c.Next(b.data()), CAIRN_EOF);
    for (auto it = model.rbegin(); it != model.rend(); ++it) {
      ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
      ASSERT_EQ(TFileTable::IdOf(b.data()), it->first);
      // n still holds the model's size from the forward walk and counts down to 1 here.
      ASSERT_EQ(c.RecordNumber(), n--);
    }
    EXPECT_EQ(c.Prior(b.data()), CAIRN_BOF);
    for (int probe = 0; probe < 40 && !model.empty(); ++probe) {
      // k lies between 1 and the model's size; the loop's test for an empty model keeps the modulo
      // from dividing by zero. Record number k is the model's entry k - 1 steps from its start.
      std::int64_t k = std::int64_t(random() % model.size()) + 1;
      ASSERT_TRUE(c.SetRecordNumber(k));
      ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
      ASSERT_EQ(TFileTable::IdOf(b.data()), std::next(model.begin(), k - 1)->first);
    }
  }
}

}  // namespace
}  // namespace cairn::cursortest
