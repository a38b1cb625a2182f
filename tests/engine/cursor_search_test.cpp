// Key searches and Locate through an index: case options, partial keys,
// exact full-key searches, the position after a failed Locate, and the
// padding of partial keys.
#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "db/engine/key_padding.h"

namespace cairn::cursortest {
namespace {

class CursorSearch : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    table_->Insert(1, "G4XYZ", "IO91");
    table_->Insert(2, "DL1ABC", "JO31");
    table_->Insert(3, "DL1ZZ", "JO40");
    table_->Insert(4, "DK0AA", "JO50");
    table_->Insert(5, "DL1", "JN48");
    table_->Insert(6, "dl2low", "JO62");
    cursor_.Attach(*table_);
  }

  // Locate of Call (and WWL) with the given values and options.
  bool LocateCall(const std::string& call, bool caseInsensitive, bool partial = false,
                  const std::string& wwl = {}) {
    auto values = table_->Record(std::nullopt, call, wwl);
    std::vector<std::int16_t> fields{2};
    if (!wwl.empty()) fields.push_back(3);
    out_ = Buffer();
    return cursor_.Locate(int(fields.size()), fields.data(), values.data(),
                          partial ? call.size() : 0, caseInsensitive, out_.data());
  }

  TDataCursor cursor_;
  std::vector<std::uint8_t> out_;
};

TEST_F(CursorSearch, LocateThroughACaseInsensitiveIndex) {
  ASSERT_TRUE(LocateCall("dl1abc", true));
  EXPECT_EQ(TFileTable::CallOf(out_.data()), "DL1ABC");
  // The cursor is on the record in its own order (the primary index, Id).
  EXPECT_EQ(cursor_.IndexNumber(), 0);
  EXPECT_EQ(cursor_.RecordNumber(), 2);
  auto b = Buffer();
  ASSERT_EQ(cursor_.Next(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::IdOf(b.data()), 3);
  ASSERT_TRUE(LocateCall("Dl1Abc", true, false, "jo31"));
  EXPECT_EQ(TFileTable::IdOf(out_.data()), 2);
  EXPECT_FALSE(LocateCall("dl1abc", true, false, "JO99"));
}

TEST_F(CursorSearch, LocateThroughACaseSensitiveIndex) {
  ASSERT_TRUE(LocateCall("DL1ABC", false));
  EXPECT_EQ(TFileTable::IdOf(out_.data()), 2);
  EXPECT_FALSE(LocateCall("dl1abc", false));  // the case must match
  ASSERT_TRUE(LocateCall("dl2low", false));
  EXPECT_EQ(TFileTable::IdOf(out_.data()), 6);
}

TEST_F(CursorSearch, PartialKeyFindsTheFirstCallWithThePrefix) {
  // Case-sensitive order of Call: DK0AA, DL1, DL1ABC, DL1ZZ, G4XYZ, dl2low.
  ASSERT_TRUE(LocateCall("DL1", false, true));
  EXPECT_EQ(TFileTable::IdOf(out_.data()), 5);  // "DL1" itself comes first
  ASSERT_TRUE(LocateCall("DL1A", false, true));
  EXPECT_EQ(TFileTable::IdOf(out_.data()), 2);
  ASSERT_TRUE(LocateCall("DL1Z", false, true));
  EXPECT_EQ(TFileTable::IdOf(out_.data()), 3);
  EXPECT_FALSE(LocateCall("DL3", false, true));
  EXPECT_FALSE(LocateCall("ZZ", false, true));  // beyond the last key
  // Case-insensitive: "dl" covers DL1..., and dl2low.
  ASSERT_TRUE(LocateCall("dl2", true, true));
  EXPECT_EQ(TFileTable::IdOf(out_.data()), 6);
}

TEST_F(CursorSearch, AFailedLocateKeepsThePosition) {
  ASSERT_TRUE(cursor_.SetRecordNumber(4));
  EXPECT_FALSE(LocateCall("NOCALL", false));
  EXPECT_EQ(cursor_.RecordNumber(), 4);
  auto b = Buffer();
  ASSERT_EQ(cursor_.GetCurrent(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::IdOf(b.data()), 4);
}

TEST_F(CursorSearch, ExactFullKeySearchOnTheUniquePrimaryIndex) {
  auto values = table_->Record(3, "");
  std::int16_t id = 1;
  out_ = Buffer();
  ASSERT_TRUE(cursor_.Locate(1, &id, values.data(), 0, false, out_.data()));
  EXPECT_EQ(TFileTable::CallOf(out_.data()), "DL1ZZ");
  values = table_->Record(7, "");
  EXPECT_FALSE(cursor_.Locate(1, &id, values.data(), 0, false, out_.data()));
  EXPECT_EQ(cursor_.RecordNumber(), 3);
}

// No index leads with these fields (or with them in this order, or with the
// right case option): Locate scans in the current order.
TEST_F(CursorSearch, LocateThatNoIndexServesScansTheRecords) {
  struct TCase {
    std::vector<std::int16_t> fields;
    std::string call, wwl;
    std::size_t partial;
    bool caseInsensitive;
    int id;  // 0: not found
  } cases[] = {
      {{3}, "", "JO40", 0, false, 3},        {{3}, "", "jo40", 0, false, 0},
      {{3}, "", "jo40", 0, true, 3},         {{3}, "", "JO6", 3, false, 6},  // the prefix of JO62
      {{3}, "", "JO6", 0, false, 0},                                         // the whole text
      {{3}, "", "jo", 2, true, 2},    // JO31 comes first by Id
      {{3}, "", "JN4", 2, false, 5},  // only the first two characters count
      {{3, 2}, "DL1", "JN48", 0, false, 5},  {{3, 2}, "DL1", "JN48", 0, true, 5},
      {{3, 2}, "DL1Z", "JO40", 4, false, 3}, {{3, 2}, "DL1A", "JO40", 4, false, 0},
      {{2, 1}, "DL1ZZ", "", 0, false, 0},  // Id NULL in the values
      {{1, 3}, "", "IO91", 0, false, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.call + "/" + c.wwl);
    cursor_.First();
    ASSERT_TRUE(cursor_.SetRecordNumber(4));
    auto values = c.fields[0] == 1 ? table_->Record(1, c.call, c.wwl)
                                   : table_->Record(std::nullopt, c.call, c.wwl);
    out_ = Buffer();
    const bool found = cursor_.Locate(int(c.fields.size()), c.fields.data(), values.data(),
                                      c.partial, c.caseInsensitive, out_.data());
    EXPECT_EQ(found, c.id != 0);
    auto b = Buffer();
    ASSERT_EQ(cursor_.GetCurrent(b.data()), CAIRN_NONE);
    if (found) {
      EXPECT_EQ(TFileTable::IdOf(out_.data()), c.id);
      EXPECT_EQ(TFileTable::IdOf(b.data()), c.id);
      EXPECT_EQ(cursor_.RecordNumber(), c.id);
    } else {
      EXPECT_EQ(cursor_.RecordNumber(), 4);  // where it stood
    }
    // The temporary filter is gone.
    EXPECT_FALSE(cursor_.BitmapMode());
    EXPECT_EQ(cursor_.RecordCount(), 6);
  }
}

// The first match in the current order, not in the order of any index.
TEST_F(CursorSearch, LocateByScanFindsTheFirstMatchInTheCurrentOrder) {
  table_->Insert(7, "AA1AA", "JO31");
  std::int16_t wwl = 3;
  out_ = Buffer();
  auto values = table_->Record(std::nullopt, "", "JO31");
  ASSERT_TRUE(cursor_.Locate(1, &wwl, values.data(), 0, false, out_.data()));
  EXPECT_EQ(TFileTable::IdOf(out_.data()), 2);
  cursor_.SetIndex(2);  // Call, case-sensitive: AA1AA comes first
  ASSERT_TRUE(cursor_.Locate(1, &wwl, values.data(), 0, false, out_.data()));
  EXPECT_EQ(TFileTable::IdOf(out_.data()), 7);
  EXPECT_EQ(cursor_.RecordNumber(), 1);
  cursor_.SetIndex(kNaturalOrder);
  ASSERT_TRUE(cursor_.Locate(1, &wwl, values.data(), 0, false, out_.data()));
  EXPECT_EQ(TFileTable::IdOf(out_.data()), 2);
}

// Another index than the active one while a range is set: the scan stays
// inside the range.
TEST_F(CursorSearch, LocateByScanInsideARange) {
  auto low = table_->Record(1, "");
  auto high = table_->Record(3, "");
  cursor_.SetRange(false, low.data(), 1, high.data(), 1);
  ASSERT_TRUE(LocateCall("DL1ABC", true));
  EXPECT_EQ(TFileTable::IdOf(out_.data()), 2);
  EXPECT_EQ(cursor_.IndexNumber(), 0);
  EXPECT_EQ(cursor_.RecordCount(), 3);
  EXPECT_FALSE(LocateCall("DK0AA", true));  // Id 4 lies outside
  EXPECT_EQ(cursor_.RecordNumber(), 2);
}

// With a filter active the scan finds only visible records, and the
// filter's view is back afterwards.
TEST_F(CursorSearch, LocateByScanHonoursActiveFilters) {
  TCursorFilter* f = cursor_.CreateFilter("Id > 2", {});
  cursor_.ActivateFilter(f);
  EXPECT_FALSE(LocateCall("DL1ABC", true));
  ASSERT_TRUE(LocateCall("dl1zz", true));
  EXPECT_EQ(TFileTable::IdOf(out_.data()), 3);
  EXPECT_EQ(cursor_.RecordCount(), 4);
  EXPECT_TRUE(cursor_.BitmapMode());
}

TEST_F(CursorSearch, LocateInsideARangeOfTheChosenIndex) {
  cursor_.SetIndex(2);
  auto low = table_->Record(std::nullopt, "DL1");
  auto high = table_->Record(std::nullopt, "DL1ZZ");
  cursor_.SetRange(false, low.data(), 1, high.data(), 1);
  EXPECT_EQ(cursor_.RecordCount(), 3);
  ASSERT_TRUE(LocateCall("DL1ZZ", false));
  EXPECT_EQ(cursor_.RecordNumber(), 3);
  EXPECT_FALSE(LocateCall("G4XYZ", false));  // outside the range
}

TEST_F(CursorSearch, SeekKeyKeepsTheBeginningCrack) {
  cursor_.SetIndex(2);
  cursor_.First();
  // Re-positioning keeps the cursor on the crack before the first record.
  cursor_.SetRange(false, nullptr, 0, nullptr, 0);  // open both ends
  EXPECT_EQ(cursor_.RecordCount(), 6);
  EXPECT_TRUE(cursor_.Bof());
  auto b = Buffer();
  ASSERT_EQ(cursor_.Next(b.data()), CAIRN_NONE);
  EXPECT_EQ(TFileTable::CallOf(b.data()), "DK0AA");
}

TEST(KeyPadding, LowAndHighBoundsOfTheRemainingFields) {
  TIndexDescriptor d;
  d.FieldCount = 3;
  d.Fields[0] = 1;  // Integer, ascending
  d.Fields[1] = 2;  // String 3, descending
  d.Fields[2] = 3;  // String 3, ascending
  d.Descending[1] = 1;
  d.Unique = 0;
  d.KeyLength = 5 + 5 + 5 + 4;
  TFieldCatalog catalog;
  catalog.Add({1, ftInteger, 0, 4, 25});
  catalog.Add({2, ftString, 0, 4, 30});
  catalog.Add({3, ftString, 0, 4, 35});
  TCharOrderTable order;
  for (int i = 0; i < 256; ++i) order[i] = std::uint8_t(255 - i);  // a reversed "locale"
  std::vector<std::uint8_t> key(d.KeyLength, 0x77);
  PadKeyLow(d, catalog, order, key.data(), 5);
  std::vector<std::uint8_t> low{0x77,       0x77,       0x77,       0x77, 0x77, 0xFF, order[255],
                                order[255], order[255], order[255], 0,    0,    0,    0,
                                0,          0,          0,          0,    0};
  EXPECT_EQ(key, low);
  key.assign(d.KeyLength, 0x77);
  PadKeyHigh(d, catalog, order, key.data(), 12);  // inside the third field
  std::vector<std::uint8_t> high(19, 0x77);
  for (int i = 12; i < 15; ++i) high[i] = order[255];
  for (int i = 15; i < 19; ++i) high[i] = 0xFF;
  EXPECT_EQ(key, high);
  EXPECT_EQ(KeyPrefixLength(d, catalog, 2), 10u);
}

}  // namespace
}  // namespace cairn::cursortest
