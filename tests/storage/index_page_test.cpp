// Index pages: capacities, the on-disk form of leaf entries in each
// compression mode (hand-computed bytes), and round trips of pages changed
// by random inserts and removals.
#include "db/storage/index_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "db/base/errors.h"

namespace cairn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The literal true is HasCounts, so a test of a tree without counts must clear that field itself.
TPageFormat Format(std::uint16_t k, bool unique, std::uint8_t compression,
                   std::uint32_t pageSize = 1024) {
  return TPageFormat{pageSize, k, unique, true, compression};
}

// The page's image; every byte of it is written, so over stale bytes (a
// reused write-back area) it comes out the same.
Bytes Store(const TPage& page) {
  Bytes image(page.Format().PageSize);
  page.StoreImage(image.data(), nullptr);
  Bytes overStale(page.Format().PageSize, 0xA5);
  page.StoreImage(overStale.data(), nullptr);
  // One target starts as zeros and the other as 0xA5, so a byte that StoreImage skips shows up as
  // a difference. The check is an EXPECT because ASSERT macros cannot be used in a function that
  // returns a value.
  EXPECT_EQ(overStale, image);
  return image;
}

TEST(IndexPage, TextParametersPageIsTheHeaderTheTextAndZeros) {
  TPage page;
  page.Clear(Format(21, true, kCompressNone));
  page.SetType(kPageTextParameters);
  page.TextData() = {'a', 'b', 'c'};
  Bytes image = Store(page);
  EXPECT_EQ(image[kPageHdrType], kPageTextParameters);
  EXPECT_EQ(Bytes(image.begin() + kPageHeaderSize, image.begin() + kPageHeaderSize + 4),
            (Bytes{'a', 'b', 'c', 0}));
  EXPECT_TRUE(std::all_of(image.begin() + kPageHeaderSize + 3, image.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

TEST(IndexPage, CapacitiesForKeyLength21AtPageSize1024) {
  TPageFormat f = Format(21, true, kCompressNone);
  // Entries share the 1011 bytes after the 13-byte header. A branch entry is 21 key bytes, 4 of
  // reference and 4 of count, so 1011 / 29 gives 34. A leaf entry has no count, so 1011 / 25 gives
  // 40.
  EXPECT_EQ(f.BranchCapacity(), 34);
  EXPECT_EQ(f.LeafCapacity(), 40);
  f.HasCounts = false;
  EXPECT_EQ(f.BranchCapacity(), 40);  // 1011 / 25
  TPage leaf;
  leaf.Clear(f);
  leaf.SetType(kPageLeaf);
  Bytes key(21, 7);
  for (int i = 1; i <= 40; ++i) leaf.InsertEntry(i, key.data(), i, 0);
  EXPECT_FALSE(leaf.OverCapacity());
  // The insert goes through first and the page reports the overflow afterwards: 41 * 25 = 1025
  // bytes exceed 1011. Callers therefore insert, then ask, then split or undo.
  leaf.InsertEntry(41, key.data(), 41, 0);
  EXPECT_TRUE(leaf.OverCapacity());
}

// Non-unique Integer index: key = NULL flag, 4 value bytes, 4 record id bytes.
const Bytes kFiveId1 = {1, 0x80, 0, 0, 5, 0x80, 0, 0, 1};
const Bytes kFiveId2 = {1, 0x80, 0, 0, 5, 0x80, 0, 0, 2};
// The NULL flag and value are five zero bytes in a row, directly before the record id; the
// trailing modes drop exactly these.
const Bytes kNullId3 = {0, 0, 0, 0, 0, 0x80, 0, 0, 3};
// Record id 256 ends in a zero byte, which must not be mistaken for a droppable trailing zero.
const Bytes kSevenId256 = {1, 0x80, 0, 0, 7, 0x80, 0, 1, 0};

struct EncodingCase {
  const char* Name;
  std::uint8_t Compression;
  std::vector<Bytes> Keys;
  Bytes Entries;  // expected entry bytes after the page header
};

// A compressed entry starts with its counts: bytes shared with the previous key, then zeros
// dropped, Full storing both and the other modes one. The remaining key bytes and the
// little-endian reference follow. In these non-unique keys the dropped zeros are those just before
// the 4-byte record id. So the second key of the Full prefix case becomes 8, 0, then its last byte
// 2, then reference 11.
const EncodingCase kEncodings[] = {
    {"None", kCompressNone, {kFiveId1}, {1, 0x80, 0, 0, 5, 0x80, 0, 0, 1, 10, 0, 0, 0}},
    {"DuplicateSharesEightBytes",
     kCompressDuplicate,
     {kFiveId1, kFiveId2},
     {0, 1, 0x80, 0, 0, 5, 0x80, 0, 0, 1, 10, 0, 0, 0, 8, 2, 11, 0, 0, 0}},
    {"TrailingKeepsTheRecordIdOfANull",
     kCompressTrailing,
     {kNullId3},
     {5, 0x80, 0, 0, 3, 10, 0, 0, 0}},
    {"TrailingKeepsARecordIdEndingInZero",
     kCompressTrailing,
     {kSevenId256},
     {0, 1, 0x80, 0, 0, 7, 0x80, 0, 1, 0, 10, 0, 0, 0}},
    {"FullWithPrefixIntoTheRecordId",
     kCompressFull,
     {kFiveId1, kFiveId2},
     {0, 0, 1, 0x80, 0, 0, 5, 0x80, 0, 0, 1, 10, 0, 0, 0, 8, 0, 2, 11, 0, 0, 0}},
    {"FullDropsZerosBeforeTheRecordId",
     kCompressFull,
     {kNullId3, kFiveId1},
     {0, 5, 0x80, 0, 0, 3, 10, 0, 0, 0, 0, 0, 1, 0x80, 0, 0, 5, 0x80, 0, 0, 1, 11, 0, 0, 0}},
};

// googletest prints the parameter through this operator, so a failure shows the case name.
std::ostream& operator<<(std::ostream& os, const EncodingCase& c) {
  return os << c.Name;
}

class IndexPageEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(IndexPageEncoding, StoresTheExpectedBytesAndLoadsThemBack) {
  const EncodingCase& c = GetParam();
  // Key length 9 and non-unique match the hand-built keys, whose last four bytes are the record
  // id.
  TPageFormat f = Format(9, false, c.Compression);
  TPage page;
  page.Clear(f);
  page.SetType(kPageRootLeaf);
  for (std::size_t i = 0; i < c.Keys.size(); ++i)
    page.InsertEntry(int(i) + 1, c.Keys[i].data(), std::int32_t(10 + i), 0);
  Bytes image = Store(page);
  EXPECT_EQ(image[0], kPageRootLeaf);
  EXPECT_EQ(GetU16(&image[1]), c.Keys.size());
  // The header records the entry bytes only for compressed leaves. Two keys sharing eight bytes in
  // duplicate mode take 14 + 6 = 20; an uncompressed page stores 0.
  EXPECT_EQ(GetU16(&image[11]), c.Compression ? c.Entries.size() : 0u);
  EXPECT_EQ(Bytes(image.begin() + 13, image.begin() + 13 + c.Entries.size()), c.Entries);
  EXPECT_TRUE(std::all_of(image.begin() + 13 + c.Entries.size(), image.end(),
                          [](std::uint8_t b) { return b == 0; }));
  TPage loaded;
  loaded.LoadImage(image.data(), f);
  ASSERT_EQ(loaded.Count(), int(c.Keys.size()));
  for (std::size_t i = 0; i < c.Keys.size(); ++i) {
    EXPECT_EQ(Bytes(loaded.Key(int(i) + 1), loaded.Key(int(i) + 1) + 9), c.Keys[i]);
    EXPECT_EQ(loaded.Ref(int(i) + 1), std::int32_t(10 + i));
  }
}

// The case name becomes part of the test name, so names in the table must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Modes, IndexPageEncoding, ::testing::ValuesIn(kEncodings),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(IndexPage, BranchEntriesCarryCountsUnlessTheIndexHasNone) {
  for (bool counts : {true, false}) {
    // Full compression is requested on purpose: a branch still stores its key whole, without count
    // bytes.
    TPageFormat f = Format(9, false, kCompressFull);
    f.HasCounts = counts;
    TPage page;
    page.Clear(f);
    page.SetType(kPageRootBranch);
    page.InsertEntry(1, kFiveId1.data(), 42, 1000);
    Bytes image = Store(page);
    Bytes expected = kFiveId1;
    expected.insert(expected.end(), {42, 0, 0, 0});
    // 1000 is 0x3E8, low byte first.
    if (counts) expected.insert(expected.end(), {0xE8, 3, 0, 0});
    EXPECT_EQ(Bytes(image.begin() + 13, image.begin() + 13 + expected.size()), expected);
    // Without counts this is where the count would begin, so a zero here shows that the 1000 given
    // to InsertEntry was left out.
    EXPECT_EQ(image[13 + expected.size()], 0);
    EXPECT_EQ(GetU16(&image[11]), 0);  // bytes used only for compressed leaves
  }
}

TEST(IndexPage, EncipheredImagesRoundTrip) {
  TDigest key = Md5Digest("pw");
  TCryptoContext cipher(TCryptoHooks{}, key.data(), key.size());
  TPageFormat f = Format(9, false, kCompressDuplicate);
  TPage page;
  page.Clear(f);
  page.SetType(kPageLeaf);
  page.SetPrev(3);
  page.SetNext(4);
  page.InsertEntry(1, kFiveId1.data(), 1, 0);
  page.InsertEntry(2, kFiveId2.data(), 2, 0);
  Bytes plain = Store(page), ciphered(1024);
  page.StoreImage(ciphered.data(), &cipher);
  EXPECT_NE(plain, ciphered);
  TPage loaded;
  loaded.LoadImage(ciphered.data(), f, &cipher);
  EXPECT_EQ(loaded.Prev(), 3);
  EXPECT_EQ(loaded.Next(), 4);
  // Storing the loaded page again without the cipher compares type, links, entries and zero fill
  // in one go.
  EXPECT_EQ(Store(loaded), plain);
}

TEST(IndexPage, DamagedImagesRaiseIndexCorrupt) {
  TPageFormat f = Format(9, false, kCompressFull);
  TPage page;
  page.Clear(f);
  page.SetType(kPageLeaf);
  page.InsertEntry(1, kFiveId1.data(), 1, 0);
  Bytes image = Store(page);
  Bytes tooMany = image;
  // Even the shortest entry here needs two count bytes and a four-byte reference, so 500 entries
  // would take at least 3000 bytes.
  PutU16(&tooMany[1], 500);  // more entries than the page holds
  Bytes badFirst = image;
  // Offset 13 is the first entry's duplicate count, which has to be 0 because no key precedes it.
  badFirst[13] = 3;  // the first entry claims bytes of a previous key
  Bytes badCounts = image;
  // Offset 14 is the same entry's trailing count; the key is only 9 bytes long.
  badCounts[14] = 200;  // more trailing bytes than the key has
  for (const Bytes* bad : {&tooMany, &badFirst, &badCounts}) {
    TPage loaded;
    try {
      loaded.LoadImage(bad->data(), f);
      // Does not throw, so the remaining images are still tried.
      ADD_FAILURE() << "no error";
    } catch (const ECairnEngineError& e) {
      EXPECT_EQ(e.Code(), CAIRN_INDEXCORRUPT);
    }
  }
}

// Random keys with shared beginnings and zero tails, inserted at random
// places and removed again: the incrementally kept counts and bytes used
// always equal those of a freshly loaded copy, and the keys come back.
TEST(IndexPage, IncrementalCompressionCountsMatchAFreshLoad) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(7);
  for (std::uint8_t mode : {kCompressDuplicate, kCompressTrailing, kCompressFull}) {
    for (bool unique : {true, false}) {
      SCOPED_TRACE(int(mode) * 10 + unique);
      // At most 60 entries of up to 2 + 24 + 4 = 30 bytes make 1800, so the page cannot overflow
      // and needs no capacity check.
      TPageFormat f = Format(24, unique, mode, 4096);
      TPage page;
      page.Clear(f);
      page.SetType(kPageLeaf);
      std::vector<Bytes> keys;
      for (int step = 0; step < 400; ++step) {
        // An empty page must insert and one with 60 keys must remove; in between, about two steps
        // in three insert.
        if (keys.size() < 60 && (keys.empty() || rng() % 3 != 0)) {
          Bytes k(24, 0);
          int body = int(rng() % 22);
          for (int i = 0; i < body; ++i) k[i] = std::uint8_t("AAB\0x"[rng() % 5]);
          // Overwrites whatever the body put in the last four bytes, which are the record id when
          // the index is non-unique and ordinary key bytes otherwise.
          for (int i = 20; i < 24; ++i) k[i] = std::uint8_t(rng() % 3);
          auto at = std::lower_bound(keys.begin(), keys.end(), k);
          // Keys stay distinct; a repeated one uses up the step without touching the page.
          if (at != keys.end() && *at == k) continue;
          // The vector counts from 0, page entries from 1.
          int pos = int(at - keys.begin()) + 1;
          keys.insert(at, k);
          page.InsertEntry(pos, k.data(), pos, 0);
        } else {
          int pos = int(rng() % keys.size()) + 1;
          keys.erase(keys.begin() + pos - 1);
          // The entry after the removed one gets a new predecessor, so its duplicate count has to
          // be worked out again; if it becomes the first entry, the count drops to 0.
          page.RemoveEntry(pos);
        }
        Bytes image = Store(page);
        TPage fresh;
        fresh.LoadImage(image.data(), f);
        ASSERT_EQ(fresh.Count(), int(keys.size()));
        // Compared after each change, so a stale count is caught at the step that caused it.
        ASSERT_EQ(fresh.BytesUsed(), page.BytesUsed());
        for (int i = 1; i <= fresh.Count(); ++i) {
          ASSERT_EQ(Bytes(fresh.Key(i), fresh.Key(i) + 24), keys[i - 1]);
          ASSERT_EQ(fresh.Dup(i), page.Dup(i));
          ASSERT_EQ(fresh.Trail(i), page.Trail(i));
        }
      }
    }
  }
}

}  // namespace
}  // namespace cairn
