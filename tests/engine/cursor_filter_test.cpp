// Cursor filters: expression and callback filters, the filter list and its
// errors, navigation over the visible records in index and natural order,
// with and without a range, record numbers and counts, re-positioning, and
// re-evaluation after another cursor changed the table. A random model test
// compares navigation with a plain in-memory model.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "cursor_fixture.h"

namespace cairn::cursortest {
namespace {

class CursorFilter : public CursorTest {
 protected:
  // Ids 1 ... 10 with calls C01 ... C10 (in Id order) and locators.
  void Fill(int count = 10) {
    for (int i = 1; i <= count; ++i) {
      char call[16];
      std::snprintf(call, sizeof call, "C%02d", i);
      slots_[i] = table_->Insert(i, call, i % 2 ? "JO31" : "jo40");
    }
  }
  int Id(const std::vector<std::uint8_t>& b) const { return TFileTable::IdOf(b.data()); }

  // The ids the cursor hands out from First to the end.
  std::vector<int> Walk(TDataCursor& c) {
    std::vector<int> ids;
    auto b = Buffer();
    c.First();
    while (c.Next(b.data()) == CAIRN_NONE) ids.push_back(Id(b));
    return ids;
  }

  std::map<int, std::uint32_t> slots_;
};

// The walk of the two records 5 and 9: record numbers are index positions,
// the count is the filtered count.
TEST_F(CursorFilter, AFilterKeepingRecordsFiveAndNine) {
  Fill();
  TDataCursor c;
  c.Attach(*table_);
  TCursorFilter* f = c.CreateFilter("Id = 5 OR Id = 9", {});
  EXPECT_FALSE(c.BitmapMode());
  c.ActivateFilter(f);
  EXPECT_TRUE(c.BitmapMode());
  EXPECT_EQ(c.RecordCount(), 2);
  auto b = Buffer();
  c.First();
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 5);
  EXPECT_EQ(c.RecordNumber(), 5);
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 9);
  EXPECT_EQ(c.RecordNumber(), 9);
  EXPECT_EQ(c.Next(b.data()), CAIRN_EOF);
  EXPECT_TRUE(c.Eof());
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 9);
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 5);
  EXPECT_EQ(c.Prior(b.data()), CAIRN_BOF);
  // Last, then Prior from the ending crack.
  c.Last();
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 9);

  // SetRecordNumber takes index positions; one that is hidden lands on the
  // nearest visible record and answers false.
  EXPECT_TRUE(c.SetRecordNumber(9));
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 9);
  EXPECT_FALSE(c.SetRecordNumber(6));
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 9);
  EXPECT_FALSE(c.SetRecordNumber(4));
  EXPECT_TRUE(c.Bof());
  EXPECT_FALSE(c.SetRecordNumber(10));
  EXPECT_TRUE(c.Eof());

  c.DeactivateFilter(f);
  EXPECT_EQ(c.RecordCount(), 10);
  EXPECT_EQ(Walk(c), std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(CursorFilter, ExpressionOptionsAndFieldTypes) {
  Fill();
  TDataCursor c;
  c.Attach(*table_);
  struct TCase {
    const char* text;
    bool caseInsensitive, noPartial;
    std::vector<int> ids;
  } cases[] = {
      {"WWL = 'JO31'", false, false, {1, 3, 5, 7, 9}},
      {"WWL = 'JO40'", false, false, {}},
      {"WWL = 'JO40'", true, false, {2, 4, 6, 8, 10}},
      {"Call = 'C1*'", false, false, {10}},  // a starts-with test
      {"Call = 'C0*'", false, true, {}},     // "*" is a character
      {"call = 'c0*'", true, false, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"Id BETWEEN 3 AND 4 OR Call LIKE '%0'", false, false, {3, 4, 10}},
      {"NOT (Id < 9)", false, false, {9, 10}},
      {"WWL <> 'JO31' AND Id > 6", false, false, {8, 10}},
      {"Call IS NULL", false, false, {}},
      {"UPPER(WWL) = 'JO40' AND Id * 2 = 8", false, false, {4}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.text);
    TCursorFilter* f = c.CreateFilter(
        t.text, {.CaseInsensitive = t.caseInsensitive, .NoPartialCompare = t.noPartial});
    c.ActivateFilter(f);
    EXPECT_EQ(Walk(c), t.ids);
    EXPECT_EQ(c.RecordCount(), std::int64_t(t.ids.size()));
    c.FreeFilter(f);
  }
}

TEST_F(CursorFilter, CallbackFiltersAndTwoActiveFiltersIntersect) {
  Fill();
  TDataCursor c;
  c.Attach(*table_);
  TCursorFilter* even =
      c.CreateFilter([](const std::uint8_t* r) { return TFileTable::IdOf(r) % 2 == 0; });
  TCursorFilter* small = c.CreateFilter("Id <= 6", {});
  c.ActivateFilter(even);
  EXPECT_EQ(Walk(c), std::vector<int>({2, 4, 6, 8, 10}));
  c.ActivateFilter(small);
  EXPECT_EQ(Walk(c), std::vector<int>({2, 4, 6}));
  EXPECT_EQ(c.RecordCount(), 3);
  c.DeactivateFilter(even);
  EXPECT_EQ(Walk(c), std::vector<int>({1, 2, 3, 4, 5, 6}));
  c.FreeFilter(small);
  EXPECT_FALSE(c.BitmapMode());
  EXPECT_EQ(c.RecordCount(), 10);
  EXPECT_EQ(Walk(c).size(), 10u);
  // The callback filter is still held, inactive.
  c.ActivateFilter(even);
  EXPECT_EQ(c.RecordCount(), 5);
  c.FreeFilter();  // all of them
  EXPECT_EQ(c.RecordCount(), 10);
  EXPECT_FALSE(c.BitmapMode());
}

TEST_F(CursorFilter, ListErrors) {
  Fill(3);
  TDataCursor c, other;
  c.Attach(*table_);
  other.Attach(*table_);
  std::vector<TCursorFilter*> made;
  for (int i = 0; i < 64; ++i) made.push_back(c.CreateFilter("Id > " + std::to_string(i), {}));
  try {
    c.CreateFilter("Id > 0", {});
    ADD_FAILURE() << "a 65th filter";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_INTERNALLIMIT);
    EXPECT_NE(std::string(e.what()).find("Too many filters defined for the table 'calls'"),
              std::string::npos)
        << e.what();
  }
  EXPECT_THROW(c.CreateFilter([](const std::uint8_t*) { return true; }), ECairnEngineError);
  c.FreeFilter(made.back());
  c.CreateFilter([](const std::uint8_t*) { return true; });  // room again

  TCursorFilter* foreign = other.CreateFilter("Id = 1", {});
  auto expectNoSuchFilter = [&](auto call) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const ECairnEngineError& e) {
      EXPECT_EQ(e.Code(), CAIRN_NOSUCHFILTER);
      EXPECT_EQ(e.ContextTable(), "calls");
    }
  };
  expectNoSuchFilter([&] { c.ActivateFilter(foreign); });
  expectNoSuchFilter([&] { c.DeactivateFilter(foreign); });
  expectNoSuchFilter([&] { c.FreeFilter(foreign); });
  TCursorFilter* gone = made.front();
  c.FreeFilter(gone);
  expectNoSuchFilter([&] { c.ActivateFilter(gone); });
  expectNoSuchFilter([&] { c.FreeFilter(gone); });
  EXPECT_EQ(c.RecordCount(), 3);
}

TEST_F(CursorFilter, BadFiltersNameTheTableAndDatabase) {
  Fill(3);
  TDataCursor c;
  c.Attach(*table_);
  struct TCase {
    std::string text;
    std::string detail;  // empty: any parse or type message
  } cases[] = {
      {"", "filter expression is empty"},
      {"Id + 1", "filter expression must be a boolean expression"},
      {"Nope = 1", ""},
      {"Id = ", ""},
      {"calls.Id = 1", ""},
      {"Id = 1 1", ""},
      {"Id IN (SELECT Id FROM calls)", ""},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.text);
    try {
      c.CreateFilter(t.text, {});
      ADD_FAILURE() << "accepted";
    } catch (const ECairnEngineError& e) {
      EXPECT_EQ(e.Code(), CAIRN_INVALIDFILTER);
      EXPECT_EQ(e.ContextTable(), "calls");
      EXPECT_EQ(e.ContextDatabase(), "db");
      if (!t.detail.empty()) {
        EXPECT_EQ(e.ContextDetail(), t.detail);
      }
      EXPECT_NE(std::string(e.what()).find("Filter error for the table 'calls'"), std::string::npos)
          << e.what();
    }
  }
  try {
    c.CreateFilter(TFilterCallback{});
    ADD_FAILURE() << "accepted";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_INVALIDFILTER);
    EXPECT_EQ(e.ContextDetail(), "invalid filter specified");
  }
  // A callback that fails leaves the filter off and the view as it was.
  TCursorFilter* broken =
      c.CreateFilter([](const std::uint8_t*) -> bool { throw std::runtime_error("broken"); });
  EXPECT_THROW(c.ActivateFilter(broken), std::runtime_error);
  EXPECT_FALSE(broken->Active());
  EXPECT_FALSE(c.BitmapMode());
  EXPECT_EQ(Walk(c), std::vector<int>({1, 2, 3}));
  // With another filter active, its view stays.
  c.ActivateFilter(c.CreateFilter("Id <= 2", {}));
  EXPECT_THROW(c.ActivateFilter(broken), std::runtime_error);
  EXPECT_EQ(Walk(c), std::vector<int>({1, 2}));
  EXPECT_EQ(c.RecordCount(), 2);
}

TEST_F(CursorFilter, NaturalOrderWalksTheVisibleSlotsAndSkipsDeletedOnes) {
  Fill(8);
  table_->Delete(slots_[4]);
  TDataCursor c;
  c.Attach(*table_, /*scan=*/true);
  TCursorFilter* f = c.CreateFilter("Id <> 2", {});
  c.ActivateFilter(f);
  EXPECT_EQ(c.RecordCount(), 6);  // 1 3 5 6 7 8: the deleted slot is not visible
  EXPECT_EQ(Walk(c), std::vector<int>({1, 3, 5, 6, 7, 8}));
  EXPECT_EQ(c.RecordNumber(), 0);
  auto b = Buffer();
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 8);
  EXPECT_TRUE(c.SetRecordNumber(3));  // the third visible slot
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 5);
  EXPECT_FALSE(c.SetRecordNumber(7));
  EXPECT_TRUE(c.Eof());
  // A bookmark of a hidden slot goes to the nearest visible one ahead.
  std::vector<std::uint8_t> mark(4, 0);
  PutU32(mark.data(), slots_[2]);
  EXPECT_FALSE(c.GotoBookmark(mark.data(), {.AcceptNearest = false}));
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 3);
  EXPECT_TRUE(c.GotoBookmark(mark.data(), {.AcceptNearest = true}));
  c.FreeFilter(f);
  // Without a filter natural order hands out every slot again.
  EXPECT_EQ(c.RecordCount(), 7);
  int slotsSeen = 0;
  c.First();
  while (c.Next(b.data()) == CAIRN_NONE) ++slotsSeen;
  EXPECT_EQ(slotsSeen, 8);
}

TEST_F(CursorFilter, AFilterWithARange) {
  Fill();
  TDataCursor c;
  c.Attach(*table_);
  auto low = table_->Record(3, "");
  auto high = table_->Record(8, "");
  c.SetRange(false, low.data(), 1, high.data(), 1);
  TCursorFilter* f = c.CreateFilter("WWL = 'jo40' OR Id = 1", {});
  c.ActivateFilter(f);
  EXPECT_EQ(c.RecordCount(), 3);  // 4 6 8; 1 and 10 lie outside
  EXPECT_EQ(Walk(c), std::vector<int>({4, 6, 8}));
  auto b = Buffer();
  c.First();
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  EXPECT_EQ(c.RecordNumber(), 2);  // counted from the range's start
  c.CancelRange();
  EXPECT_EQ(Walk(c), std::vector<int>({1, 2, 4, 6, 8, 10}));
  c.SetRange(false, low.data(), 1, high.data(), 1);
  EXPECT_EQ(Walk(c), std::vector<int>({4, 6, 8}));
  // Another order drops the range.
  c.SetIndex(2);
  EXPECT_EQ(Walk(c), std::vector<int>({1, 2, 4, 6, 8, 10}));
}

// The walk ends on the last visible entry inside the range and, from
// there, Prior and Next behave as on an unfiltered cursor.
TEST_F(CursorFilter, EndsOfTheWalkWithRangeAndFilter) {
  Fill();
  TDataCursor c;
  c.Attach(*table_);
  auto low = table_->Record(2, "");
  auto high = table_->Record(9, "");
  c.SetRange(false, low.data(), 1, high.data(), 1);
  TCursorFilter* f = c.CreateFilter([](const std::uint8_t* r) {
    const int id = TFileTable::IdOf(r);
    return id == 1 || id == 3 || id == 6 || id == 10;
  });
  c.ActivateFilter(f);
  auto b = Buffer();
  c.Last();
  EXPECT_TRUE(c.Eof());
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 6);
  EXPECT_EQ(c.RecordNumber(), 5);
  EXPECT_EQ(c.Next(b.data()), CAIRN_EOF);
  EXPECT_EQ(c.RecordNumber(), 5);  // stays on 6, past it nothing is visible
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 6);
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 3);
  EXPECT_EQ(c.Prior(b.data()), CAIRN_BOF);
  EXPECT_EQ(c.RecordNumber(), 2);
  // A filter that hides all of the range: nowhere.
  TCursorFilter* none = c.CreateFilter("Id = 10", {});
  c.ActivateFilter(none);
  EXPECT_EQ(c.RecordCount(), 0);
  EXPECT_EQ(c.Next(b.data()), CAIRN_EOF);
  EXPECT_EQ(c.Prior(b.data()), CAIRN_BOF);
  EXPECT_EQ(c.GetCurrent(b.data()), CAIRN_NOCURRREC);
  c.FreeFilter(none);
  EXPECT_EQ(Walk(c), std::vector<int>({3, 6}));
}

TEST_F(CursorFilter, ActivatingRepositionsOnTheNearestVisibleRecord) {
  Fill();
  TDataCursor c;
  c.Attach(*table_);
  auto b = Buffer();
  ASSERT_TRUE(c.SetRecordNumber(7));
  TCursorFilter* f = c.CreateFilter("Id = 5 OR Id = 9", {});
  c.ActivateFilter(f);
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 9);
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 5);
  c.DeactivateFilter(f);
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);  // the same record
  EXPECT_EQ(Id(b), 5);
  // Past every visible record: the last one, on the ending crack.
  ASSERT_TRUE(c.SetRecordNumber(10));
  c.ActivateFilter(f);
  EXPECT_EQ(c.GetCurrent(b.data()), CAIRN_EOF);
  ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 9);
  // A cursor on the beginning crack stays there.
  c.DeactivateFilter(f);
  c.First();
  c.ActivateFilter(f);
  EXPECT_TRUE(c.Bof());
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 5);
  // Bookmarks of hidden records: exact false, nearest lands beside them.
  c.DeactivateFilter(f);
  ASSERT_TRUE(c.SetRecordNumber(6));
  std::vector<std::uint8_t> mark = c.GetBookmark();
  c.ActivateFilter(f);
  EXPECT_FALSE(c.GotoBookmark(mark.data(), {.AcceptNearest = false}));
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 9);
}

// A write through another cursor shows at the next read of a filtered
// cursor: the filter is evaluated again.
TEST_F(CursorFilter, AChangeByAnotherCursorIsFilteredAtTheNextRead) {
  Fill(6);
  TDataCursor c;
  c.Attach(*table_);
  TCursorFilter* f = c.CreateFilter("WWL = 'JO31'", {});
  c.ActivateFilter(f);
  EXPECT_EQ(c.RecordCount(), 3);
  table_->Insert(7, "NEW", "JO31");
  table_->Insert(8, "OTHER", "JN48");
  table_->Delete(slots_[3]);
  table_->Save();
  auto b = Buffer();
  c.First();
  EXPECT_EQ(c.RecordCount(), 3);  // 1 5 7
  std::vector<int> ids;
  while (c.Next(b.data()) == CAIRN_NONE) ids.push_back(Id(b));
  EXPECT_EQ(ids, std::vector<int>({1, 5, 7}));
}

// A record this cursor wrote is evaluated on its own: shown or hidden
// without evaluating the table again.
TEST_F(CursorFilter, ARecordWrittenByTheCursorIsFilteredOnItsOwn) {
  Fill();
  TDataCursor c;
  c.Attach(*table_);
  c.ActivateFilter(c.CreateFilter("Id > 7", {}));
  EXPECT_EQ(Walk(c), std::vector<int>({8, 9, 10}));
  // The image of slot 2 as this cursor would have written it: Id 70.
  std::vector<std::uint8_t> image = table_->Record(70, "C02", "jo40");
  c.RefilterRecord(slots_[2], image.data());
  EXPECT_EQ(c.RecordCount(), 4);
  EXPECT_EQ(Walk(c), std::vector<int>({2, 8, 9, 10}));  // the stored record is read
  image = table_->Record(9, "C09", "JO31");
  image[0] = 1;  // deleted
  c.RefilterRecord(slots_[9], image.data());
  EXPECT_EQ(Walk(c), std::vector<int>({2, 8, 10}));
  // A slot beyond the visible set grows it.
  image = table_->Record(99, "NEW");
  c.RefilterRecord(40, image.data());
  EXPECT_EQ(c.RecordCount(), 4);
  // Outside the range a record stays hidden.
  auto low = table_->Record(1, "");
  auto high = table_->Record(8, "");
  c.SetRange(false, low.data(), 1, high.data(), 1);
  EXPECT_EQ(Walk(c), std::vector<int>({8}));
  image = table_->Record(70, "C03", "JO31");
  c.RefilterRecord(slots_[3], image.data());  // Id 70 lies beyond the high key
  EXPECT_EQ(c.RecordCount(), 1);
}

// The model test runs with the small-result key list forced on (threshold
// 100 %) and off (0 %): navigation must not differ.
class TThresholdTable : public TFileTable {
 public:
  TThresholdTable(TFileRegistry& registry, const std::string& directory, std::uint8_t threshold)
      : TFileTable(registry, directory, true), threshold_(threshold) {}
  std::uint8_t FilterIndexThreshold() const override { return threshold_; }

 private:
  std::uint8_t threshold_;
};

class CursorFilterModel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    table_ = std::make_unique<TThresholdTable>(registry_, dir_.Path(), std::uint8_t(GetParam()));
  }
  std::vector<std::uint8_t> Buffer() const {
    return std::vector<std::uint8_t>(table_->Data().RecordSize(), 0xEE);
  }
  int Id(const std::vector<std::uint8_t>& b) const { return TFileTable::IdOf(b.data()); }

  cairn::testing::TTempDir dir_;
  TFileRegistry registry_;
  std::unique_ptr<TFileTable> table_;
};

// Navigation with random filters, orders and ranges against a model: the
// sorted list of visible (order key, id) pairs.
TEST_P(CursorFilterModel, NavigationMatchesAModel) {
  std::mt19937 random(4321);
  std::map<int, std::string> rows;  // id -> call
  std::map<int, std::uint32_t> slotOf;
  std::map<int, int> recordIdOf;  // ties of the non-unique index end with it
  for (int i = 0; i < 300; ++i) {
    const int id = int(random() % 1000);
    if (rows.count(id)) continue;
    std::string call = "K" + std::to_string(random() % 50);
    rows[id] = call;
    slotOf[id] = table_->Insert(id, call);
    recordIdOf[id] = int(recordIdOf.size()) + 1;
  }
  // Some deleted slots in between.
  for (int k = 0; k < 30; ++k) {
    auto it = std::next(rows.begin(), long(random() % rows.size()));
    table_->Delete(slotOf[it->first]);
    slotOf.erase(it->first);
    rows.erase(it);
  }
  TDataCursor c;
  c.Attach(*table_);
  auto b = Buffer();
  for (int round = 0; round < 12; ++round) {
    const int order = round % 3 == 0 ? 0 : round % 3 == 1 ? 2 : kNaturalOrder;
    c.FreeFilter();
    // Some rounds change the order while the filter is active.
    const bool orderAfterFilter = round % 4 == 3;
    if (!orderAfterFilter) c.SetIndex(order);
    const int modulus = 2 + int(random() % 9);
    const int remainder = int(random() % modulus);
    TCursorFilter* f = c.CreateFilter(
        [=](const std::uint8_t* r) { return TFileTable::IdOf(r) % modulus == remainder; });
    c.ActivateFilter(f);
    if (orderAfterFilter) c.SetIndex(order);
    // The small-result key list serves every unranged indexed order when
    // the threshold is 100 %, none when it is 0.
    EXPECT_EQ(c.UsesKeyList(), GetParam() == 100 && order != kNaturalOrder);
    bool ranged = order == 0 && round % 2 == 0;
    int lowId = 0, highId = 1000;
    if (ranged) {
      lowId = int(random() % 500);
      highId = lowId + int(random() % 500);
      auto lo = table_->Record(lowId, "");
      auto hi = table_->Record(highId, "");
      c.SetRange(false, lo.data(), 1, hi.data(), 1);
      EXPECT_FALSE(c.UsesKeyList());
    }
    // The model: visible ids in the cursor's order, with their unfiltered
    // record numbers (index order) inside the range.
    struct TEntry {
      int id;
      std::int64_t number;
    };
    std::vector<std::pair<std::string, int>> all;  // order key, id
    for (const auto& [id, call] : rows) {
      if (ranged && (id < lowId || id > highId)) continue;
      char key[16];
      std::snprintf(key, sizeof key, "%08d", id);
      char recordId[16];
      std::snprintf(recordId, sizeof recordId, "%08d", recordIdOf[id]);
      if (order == 0)
        all.push_back({key, id});
      else if (order == 2)
        all.push_back({call + "/" + recordId, id});
      else
        all.push_back(
            {std::string(10 - std::to_string(slotOf[id]).size(), '0') + std::to_string(slotOf[id]),
             id});
    }
    std::sort(all.begin(), all.end());
    std::vector<TEntry> model;
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].second % modulus == remainder)
        model.push_back({all[i].second, order == kNaturalOrder ? 0 : std::int64_t(i) + 1});
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(c.RecordCount(), std::int64_t(model.size()));

    // Random moves; the model position -1 is the beginning crack and
    // model.size() the ending crack.
    long at = -1;
    c.First();
    std::string trail;  // the operations so far, for the failure message
    for (int step = 0; step < 120; ++step) {
      const int op = int(random() % 6);
      trail += " " + std::to_string(op) + "@" + std::to_string(at);
      if (op <= 1) {
        const TErrorCode r = c.Next(b.data());
        if (at + 1 < long(model.size())) {
          ASSERT_EQ(r, CAIRN_NONE);
          ++at;
        } else {
          ASSERT_EQ(r, CAIRN_EOF);
          at = long(model.size());
          continue;
        }
      } else if (op <= 3) {
        const TErrorCode r = c.Prior(b.data());
        if (at > 0) {
          ASSERT_EQ(r, CAIRN_NONE);
          --at;
        } else {
          ASSERT_EQ(r, CAIRN_BOF);
          at = -1;
          continue;
        }
      } else if (op == 4 && !model.empty()) {
        if (order == kNaturalOrder) {
          const long k = long(random() % model.size());
          ASSERT_TRUE(c.SetRecordNumber(k + 1));
          at = k;
        } else {
          // Any unfiltered number: a visible one is reached exactly, a
          // hidden one lands on the next visible record (else the last).
          const std::int64_t n = std::int64_t(random() % (all.size() + 1)) + 1;
          const bool hit = c.SetRecordNumber(n);
          auto it = std::lower_bound(model.begin(), model.end(), n,
                                     [](const TEntry& e, std::int64_t v) { return e.number < v; });
          if (n > std::int64_t(all.size()) || n > model.back().number) {
            ASSERT_FALSE(hit);
            ASSERT_TRUE(c.Eof());
            at = long(model.size());
            continue;
          }
          if (n < model.front().number) {
            ASSERT_FALSE(hit);
            ASSERT_TRUE(c.Bof());
            at = -1;
            continue;
          }
          ASSERT_EQ(hit, it->number == n) << n;
          at = long(it - model.begin());
        }
        ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
      } else if (op == 5 && at >= 0 && at < long(model.size())) {
        // A bookmark taken here brings the cursor back after a First.
        ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
        std::vector<std::uint8_t> mark = c.GetBookmark();
        c.First();
        ASSERT_TRUE(c.GotoBookmark(mark.data(), {.AcceptNearest = false}));
        ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
      } else {
        continue;
      }
      ASSERT_EQ(Id(b), model[std::size_t(at)].id) << trail;
      ASSERT_EQ(c.RecordNumber(), model[std::size_t(at)].number);
    }
    if (ranged) c.CancelRange();
  }
}

// Locate by scan narrows the view for a moment; the view and its key list
// are the same afterwards.
TEST_P(CursorFilterModel, LocateByScanKeepsTheFilteredView) {
  for (int id = 1; id <= 40; ++id)
    table_->Insert(id, "C" + std::to_string(id), id % 4 ? "JO31" : "JN48");
  TDataCursor c;
  c.Attach(*table_);
  c.ActivateFilter(c.CreateFilter("MOD(Id, 5) = 0", {}));
  EXPECT_EQ(c.UsesKeyList(), GetParam() == 100);
  std::int16_t wwl = 3;
  auto values = table_->Record(std::nullopt, "", "jn48");
  auto out = Buffer();
  ASSERT_TRUE(c.Locate(1, &wwl, values.data(), 0, true, out.data()));
  EXPECT_EQ(Id(out), 20);  // 4, 8, 12 and 16 are hidden
  EXPECT_EQ(c.RecordNumber(), 20);
  EXPECT_EQ(c.UsesKeyList(), GetParam() == 100);
  EXPECT_EQ(c.RecordCount(), 8);
  auto b = Buffer();
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 25);
  values = table_->Record(std::nullopt, "C7", "");
  std::int16_t call = 2;
  EXPECT_FALSE(c.Locate(1, &call, values.data(), 0, true, out.data()));  // hidden
  ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(Id(b), 25);
}

INSTANTIATE_TEST_SUITE_P(KeyList, CursorFilterModel, ::testing::Values(0, 100),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

}  // namespace
}  // namespace cairn::cursortest
