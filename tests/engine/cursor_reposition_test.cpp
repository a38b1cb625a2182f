// Where a cursor stands after posting an insert or an update with
// reposition, against a second cursor sent to the same key by a fresh
// search: the same record, crack flags, record number and bookmark, and the
// same records and numbers walking on from there with Next and Prior. The
// table has a unique primary index, a case-insensitive non-unique index, a
// descending two-field index and a unique case-insensitive index (so some
// posts fail with a key violation), on small index pages so that inserts
// split leaves often; ranges, filters, other index orders and another
// session's changes come and go between the posts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../storage/directory_test_support.h"
#include "db/engine/data_cursor.h"
#include "support/engine_errors.h"

namespace cairn::testing {
namespace {

constexpr std::uint16_t kId = 1, kCall = 2, kBand = 3, kGrid = 4;
// 0 primary (Id), 1 ByCall, 2 ByBandCall (Band descending, Call), 3 ByGrid.
constexpr int kIndexes = 4;

class RepositionTest : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    engine_ = QuickEngine();
    session_ = &QuickSession(*engine_);
    directory_ = session_->OpenDatabase("Test", dir_.Path());
    TTableCreateRequest request;
    request.Name = "Mix";
    request.IndexPageSize = 1024;
    request.Fields = {MakeFieldDescriptor(kId, "Id", ftInteger),
                      MakeFieldDescriptor(kCall, "Call", ftString, 8),
                      MakeFieldDescriptor(kBand, "Band", ftInteger),
                      MakeFieldDescriptor(kGrid, "Grid", ftString, 6)};
    request.PrimaryIndex.Fields = {kId};
    request.SecondaryIndexes = {
        TIndexDefinition{"ByCall", false, true, false, 0, false, {kCall}, {}},
        TIndexDefinition{"ByBandCall", false, false, false, 0, false, {kBand, kCall}, {1, 0}},
        TIndexDefinition{"ByGrid", true, true, false, 0, false, {kGrid}, {}}};
    directory_->CreateTable(request);
  }
  void TearDown() override {
    cursors_.clear();
    if (otherSession_ && otherDirectory_) otherSession_->CloseDatabase(otherDirectory_);
    if (session_ && directory_) session_->CloseDatabase(directory_);
  }

  TDataCursor& Open(TDataDirectory* directory) {
    auto cursor = std::make_unique<TDataCursor>(directory);
    cursor->SetTableName("Mix");
    cursor->Open();
    cursors_.push_back(std::move(cursor));
    return *cursors_.back();
  }
  // A cursor in a second session: its own table object, as another process.
  TDataCursor& OpenElsewhere() {
    otherSession_ = &QuickSession(*engine_);
    otherDirectory_ = otherSession_->OpenDatabase("Test", dir_.Path());
    return Open(otherDirectory_);
  }

  // A record with random values: calls that differ only in case, few bands,
  // grids that collide now and then (also only in case).
  std::vector<std::uint8_t> RandomRecord(TDataCursor& c) {
    static const char* const kCalls[] = {"dl1abc", "DL1ABC", "Dl1Abc", "pa3x",
                                         "PA3X",   "g4",     "ok1z"};
    std::vector<std::uint8_t> b(c.RecordSize(), 0);
    c.InitRecord(b.data());
    const std::int32_t id = nextId_++;
    const std::int32_t band = std::int32_t(random_() % 5);
    std::string call = kCalls[random_() % 7];
    if (random_() % 2) call += char('0' + random_() % 3);
    std::string grid;
    for (int i = 0; i < 3; ++i) grid += char((random_() % 2 ? 'a' : 'A') + random_() % 4);
    grid += char('0' + random_() % 10);
    c.SetField(kId, b.data(), &id, sizeof id);
    c.SetField(kCall, b.data(), call.data(), call.size());
    c.SetField(kBand, b.data(), &band, sizeof band);
    c.SetField(kGrid, b.data(), grid.data(), grid.size());
    return b;
  }

  // Gives a record new values for some fields (the key of the cursor's
  // index among them or not).
  void Change(TDataCursor& c, std::vector<std::uint8_t>& b) {
    const std::vector<std::uint8_t> fresh = RandomRecord(c);
    if (random_() % 4 == 0) {
      // A new primary key: the fresh record's Id.
      std::int32_t id = 0;
      c.GetField(kId, fresh.data(), &id);
      c.SetField(kId, b.data(), &id, sizeof id);
    } else {
      --nextId_;
    }
    for (std::uint16_t field : {kCall, kBand, kGrid})
      if (random_() % 3 == 0) {
        std::vector<std::uint8_t> value(16, 0);
        const bool null = c.GetField(field, fresh.data(), value.data());
        std::size_t length =
            field == kBand ? 4 : std::strlen(reinterpret_cast<char*>(value.data()));
        if (!null) c.SetField(field, b.data(), value.data(), length);
      }
  }

  // Filters of the same meaning on both cursors.
  static TCursorFilter* BandFilter(TDataCursor& c) { return c.CreateFilter("Band <> 2", {}); }
  static TCursorFilter* IdFilter(TDataCursor& c) {
    return c.CreateFilter([&c](const std::uint8_t* record) {
      std::int32_t id = 0;
      c.GetField(kId, record, &id);
      return id % 3 != 0;
    });
  }

  // The oracle takes the subject's order, range and filters.
  struct TView {
    int Index = 0;
    bool Range = false;
    std::vector<std::uint8_t> Low, High;
    int Filter = 0;  // 0 none, 1 Band, 2 Id, 3 both
  };
  void Apply(TDataCursor& c, const TView& view, TCursorFilter*& band, TCursorFilter*& id) {
    c.SetIndex(view.Index);
    if (view.Range)
      c.SetRange(false, view.Low.data(), 1, view.High.data(), 1);
    else
      c.CancelRange();
    if (!band) band = BandFilter(c);
    if (!id) id = IdFilter(c);
    (view.Filter & 1) ? c.ActivateFilter(band) : c.DeactivateFilter(band);
    (view.Filter & 2) ? c.ActivateFilter(id) : c.DeactivateFilter(id);
  }

  // The subject stands where the oracle, sent to `key` by a fresh search,
  // stands; then both walk the same way.
  void Compare(TDataCursor& subject, TDataCursor& oracle, const std::vector<std::uint8_t>& key,
               const std::string& where) {
    SCOPED_TRACE(where);
    oracle.GotoBookmark(key.data(), {.AcceptNearest = true});
    std::vector<std::uint8_t> a(subject.RecordSize()), b(oracle.RecordSize());
    ASSERT_EQ(subject.GetCurrent(a.data()), oracle.GetCurrent(b.data()));
    ASSERT_EQ(a, b);
    ASSERT_EQ(subject.Bof(), oracle.Bof());
    ASSERT_EQ(subject.Eof(), oracle.Eof());
    ASSERT_EQ(subject.RecordNumber(), oracle.RecordNumber());
    ASSERT_EQ(subject.RecordCount(), oracle.RecordCount());
    ASSERT_EQ(subject.GetBookmark(), oracle.GetBookmark());
    const bool forwardFirst = random_() % 2 == 0;
    for (int leg = 0; leg < 2; ++leg) {
      const bool forward = (leg == 0) == forwardFirst;
      for (int step = 0; step < 6; ++step) {
        const TErrorCode x = forward ? subject.Next(a.data()) : subject.Prior(a.data());
        const TErrorCode y = forward ? oracle.Next(b.data()) : oracle.Prior(b.data());
        ASSERT_EQ(x, y) << (forward ? "Next " : "Prior ") << step;
        ASSERT_EQ(a, b) << (forward ? "Next " : "Prior ") << step;
        ASSERT_EQ(subject.RecordNumber(), oracle.RecordNumber())
            << (forward ? "Next " : "Prior ") << step;
        if (x != CAIRN_NONE) break;
      }
    }
  }

  // One post with reposition of a random insert or update through
  // `subject`; false when it failed with a key violation (or found no
  // record to edit). `meanwhile`, when given, inserts a record of its own
  // while the edit is open, after `subject` last looked at the table.
  bool RandomPost(TDataCursor& subject, std::vector<std::uint8_t>& b, bool insert,
                  TDataCursor* meanwhile = nullptr) {
    if (insert || subject.RecordCount() == 0) {
      b = RandomRecord(subject);
      const TErrorCode code = CodeOf([&] { subject.PostInsert(b.data(), {.Reposition = true}); });
      EXPECT_TRUE(code == CAIRN_NONE || code == CAIRN_KEYVIOL) << code;
      return code == CAIRN_NONE;
    }
    const std::int64_t count = subject.RecordCount();
    subject.SetRecordNumber(1 + std::int64_t(random_() % std::uint64_t(count)));
    b.assign(subject.RecordSize(), 0);
    // The edit starts from the record as read.
    if (subject.GetCurrent(b.data()) != CAIRN_NONE || subject.BeginEdit(b.data()) != CAIRN_NONE)
      return false;
    if (meanwhile) {
      std::vector<std::uint8_t> other = RandomRecord(*meanwhile);
      CodeOf([&] { meanwhile->PostInsert(other.data(), {}); });
    }
    Change(subject, b);
    const TErrorCode code =
        CodeOf([&] { subject.PostUpdate(b.data(), {.UnlockAfter = true, .Reposition = true}); });
    EXPECT_TRUE(code == CAIRN_NONE || code == CAIRN_KEYVIOL) << code;
    if (code != CAIRN_NONE) subject.CancelEdit();
    return code == CAIRN_NONE;
  }

  TTempDir dir_;
  std::unique_ptr<TDataEngine> engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  TDataSession* otherSession_ = nullptr;
  TDataDirectory* otherDirectory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
  std::mt19937 random_;
  std::int32_t nextId_ = 1;
};

// Every index, with and without ranges, filters and another writer.
TEST_P(RepositionTest, PositionAfterPostsMatchesAFreshSearch) {
  random_.seed(GetParam());
  TDataCursor& subject = Open(directory_);
  TDataCursor& oracle = Open(directory_);
  TDataCursor& elsewhere = OpenElsewhere();
  TCursorFilter *subjectBand = nullptr, *subjectId = nullptr;
  TCursorFilter *oracleBand = nullptr, *oracleId = nullptr;
  TView view;
  int posts = 0, failed = 0;
  for (int op = 0; op < 600; ++op) {
    const unsigned what = random_() % 100;
    if (what < 8) {
      // Another order, range or filter set.
      view.Index = int(random_() % kIndexes);
      view.Range = random_() % 3 == 0;
      view.Low = RandomRecord(subject);
      view.High = RandomRecord(subject);
      nextId_ -= 2;
      if (view.Index == 0) {
        // Id bounds among the records there are.
        const std::int32_t low = std::int32_t(random_() % std::uint32_t(nextId_));
        const std::int32_t high = low + std::int32_t(random_() % 200);
        subject.SetField(kId, view.Low.data(), &low, 4);
        subject.SetField(kId, view.High.data(), &high, 4);
      }
      view.Filter = random_() % 3 == 0 ? int(1 + random_() % 3) : 0;
      Apply(subject, view, subjectBand, subjectId);
      Apply(oracle, view, oracleBand, oracleId);
      continue;
    }
    if (what < 14) {
      // Another writer changes the table first.
      std::vector<std::uint8_t> other = RandomRecord(elsewhere);
      CodeOf([&] { elsewhere.PostInsert(other.data(), {}); });
    }
    std::vector<std::uint8_t> b;
    if (!RandomPost(subject, b, what < 60, what >= 90 ? &elsewhere : nullptr)) {
      ++failed;
      continue;
    }
    ++posts;
    Compare(subject, oracle, subject.KeyLayout().BuildKey(b.data()), "op " + std::to_string(op));
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(posts, 300);
  EXPECT_GT(failed, 0);
}

// With the cursor the only writer and neither range nor filter, every post
// is placed from what the change gave back, splits and the first entries of
// leaves included, and each placement is where a search would land.
TEST_P(RepositionTest, EveryPostIsPlacedWithoutASearch) {
  random_.seed(GetParam());
  TDataCursor& subject = Open(directory_);
  TDataCursor& oracle = Open(directory_);
  int posts = 0;
  for (int index = 0; index < kIndexes; ++index) {
    SCOPED_TRACE("index " + std::to_string(index));
    subject.SetIndex(index);
    oracle.SetIndex(index);
    for (int op = 0; op < 150; ++op) {
      std::vector<std::uint8_t> b;
      if (!RandomPost(subject, b, random_() % 3 != 0)) continue;
      ++posts;
      Compare(subject, oracle, subject.KeyLayout().BuildKey(b.data()), "op " + std::to_string(op));
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(posts, 400);
  EXPECT_EQ(subject.PlacedAfterChanges(), std::uint64_t(posts));
}

// Posts that skip the unique checks put equal keys into the unique index;
// a search lands on the first of them, and so does the cursor after each
// post, wherever the insert put the new entry among the equal ones.
TEST_P(RepositionTest, EqualKeysInAUniqueIndexLandOnTheFirst) {
  random_.seed(GetParam());
  TDataCursor& subject = Open(directory_);
  TDataCursor& oracle = Open(directory_);
  subject.SetIndex(3);
  oracle.SetIndex(3);
  for (int i = 0; i < 120; ++i) {
    std::vector<std::uint8_t> b = RandomRecord(subject);
    const std::string grid = i % 2 ? "AA1" : "aa1";  // equal without regard to case
    if (i % 3 != 2) subject.SetField(kGrid, b.data(), grid.data(), grid.size());
    subject.PostInsert(b.data(), {.Reposition = true, .SkipUniqueChecks = true});
    Compare(subject, oracle, subject.KeyLayout().BuildKey(b.data()), "insert " + std::to_string(i));
    if (HasFatalFailure()) return;
  }
  // Some of them did not go first among the equal keys.
  EXPECT_LT(subject.PlacedAfterChanges(), 120u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RepositionTest, ::testing::Values(1u, 2u, 3u));

}  // namespace
}  // namespace cairn::testing
