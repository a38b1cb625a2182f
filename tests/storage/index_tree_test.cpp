// Tree edge cases: the split of a full root leaf, entries moving across the
// split of a compressed leaf, where an insert says its key went, deleting a
// key that is not there, damaged trees, and freeing a whole tree.
#include "db/storage/index_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "db/base/errors.h"
#include "index_reader.h"
#include "index_test_support.h"
#include "support/engine_errors.h"

namespace cairn {

using test::CodeOf;
namespace {

using Bytes = std::vector<std::uint8_t>;
using indextest::MemoryIndex;

// A file whose slot 1 is a unique index on one field of the given type.
struct OneIndex {
  // Members are destroyed in reverse order, so the tree goes before the layout and the file it was
  // built from; keep it declared last.
  TFieldCatalog Catalog;
  MemoryIndex Index;
  TIndexKeyLayout Layout;
  std::unique_ptr<TIndexTree> Tree;

  // The order matters: the field must be in the catalog before the index over it is added, and the
  // layout is read from the descriptor that adding the index creates in slot 1. Only then can the
  // tree be built.
  OneIndex(std::uint32_t pageSize, TKeyFieldInfo field, std::uint8_t compression,
           bool unique = true)
      : Index(pageSize) {
    Catalog.Add(field);
    TIndexDefinition def;
    def.Name = "I";
    def.Unique = unique;
    def.Compression = compression;
    def.Fields = {field.Number};
    Index.File().AddSecondaryIndex(def, Catalog);
    Layout = TIndexKeyLayout(Index.File().IndexDescriptor(1), Catalog, 0);
    Tree = std::make_unique<TIndexTree>(Index.File(), 1, Layout);
  }
  // Fits the unique integer indexes only: 1 leading byte plus 4 encoded bytes make 5. A non-unique
  // index has a longer key, which the free-chain test builds itself.
  Bytes IntKey(std::int32_t v) const {
    Bytes k(5);
    k[0] = 1;
    EncodeKeyInt(v, 4, &k[1]);
    return k;
  }
  // Flushes first because the reader works on the file's image. It then walks the tree
  // independently of TIndexTree and checks that the pages add up. Tests drop their page handles
  // before calling this.
  indexreader::TreeContents Check() {
    Index.Flush();
    indexreader::File reader(Index.Image(), Index.File().PageSize());
    indexreader::KeyOrder order{{Layout.KeyLength()}, {0}};
    indexreader::TreeContents t = indexreader::CheckTree(reader, 1, order);
    indexreader::CheckPageAccounting(reader, {t});
    return t;
  }
};

TEST(IndexTree, SplittingAFullRootLeafMakesARootBranchOverTwoLinkedLeaves) {
  OneIndex ix(1024, {1, ftInteger, 0, 4, 25}, kCompressNone);
  // 112 * 9 = 1008 of the 1011 bytes, which leaves 3, so the next entry cannot fit and must split
  // the leaf.
  const int capacity = 1011 / 9;  // 112 entries of 5 + 4 bytes
  for (int i = 1; i <= capacity; ++i) ix.Tree->InsertKey(ix.IntKey(i).data(), i);
  TIndexFile& file = ix.Index.File();
  EXPECT_EQ(file.NextPage(), 2);  // still one page
  ix.Tree->InsertKey(ix.IntKey(capacity + 1).data(), capacity + 1);
  TPageHandle root = file.PinPage(file.RootPage(1), 1);
  ASSERT_EQ(root->Type(), kPageRootBranch);
  // Asserted, not merely expected, because the lines below follow entries 1 and 2 of the root.
  ASSERT_EQ(root->Count(), 2);
  TPageHandle left = file.PinPage(root->Ref(1), 1), right = file.PinPage(root->Ref(2), 1);
  EXPECT_EQ(left->Type(), kPageLeaf);
  EXPECT_EQ(right->Type(), kPageLeaf);
  EXPECT_EQ(left->Count(), 57);  // 113 - 113 / 2 stay
  EXPECT_EQ(right->Count(), 56);
  // The root's count for each child must agree with the leaf's own count: 57 + 56 = 113 keys.
  EXPECT_EQ(root->SubCount(1), 57);
  EXPECT_EQ(root->SubCount(2), 56);
  EXPECT_EQ(left->Next(), right->Number());
  EXPECT_EQ(right->Prev(), left->Number());
  // Page number 0 ends the leaf chain on both sides.
  EXPECT_EQ(left->Prev(), 0);
  EXPECT_EQ(right->Next(), 0);
  // Keys 1 to 57 stay on the left, so 58 is the first key on the right and is what the root must
  // hold for that child.
  EXPECT_EQ(Bytes(root->Key(2), root->Key(2) + 5), ix.IntKey(58));
  root.Release();
  left.Release();
  right.Release();
  EXPECT_NO_THROW(ix.Check());
}

// Twenty small keys and then long ones: the split by count leaves the new
// page over the byte limit, so entries move back across the split.
TEST(IndexTree, CompressedLeafSplitMovesEntriesUntilBothHalvesFit) {
  OneIndex ix(1024, {1, ftString, 0, 200, 25}, kCompressFull);
  // A key is 1 leading byte plus the full field width of 200, padded with zeros. The text must not
  // exceed 200 bytes; the longest here has 2 + 190 = 192.
  auto key = [&](const std::string& s) {
    Bytes k(201, 0);
    k[0] = 1;
    std::memcpy(&k[1], s.data(), s.size());
    return k;
  };
  std::vector<Bytes> keys;
  // Two-digit numbers, A10 to A29, keep the text order equal to the insert order, which the last
  // loop of the test relies on.
  for (int i = 0; i < 20; ++i) keys.push_back(key("A" + std::to_string(10 + i)));
  for (int i = 0; i < 5; ++i) {
    std::string s = "Z" + std::to_string(i);
    // The letters step by 7 through the alphabet from a different start for each key, and the
    // digit before them differs too, so the long keys share no more than the leading "Z".
    for (int j = 0; j < 190; ++j) s += char('a' + (j * 7 + i * 3) % 26);
    keys.push_back(key(s));
  }
  for (std::size_t i = 0; i < keys.size(); ++i)
    ix.Tree->InsertKey(keys[i].data(), std::int32_t(i + 1));
  TIndexFile& file = ix.Index.File();
  TPageHandle root = file.PinPage(file.RootPage(1), 1);
  ASSERT_EQ(root->Type(), kPageRootBranch);
  TPageHandle left = file.PinPage(root->Ref(1), 1), right = file.PinPage(root->Ref(2), 1);
  // By count, 25 / 2 = 12 entries would go right and 13 stay. Those 12 would be A23 to A29 and all
  // five long keys, whose text alone takes 5 * 192 = 960 bytes. The left leaf must therefore end
  // up with more than 13.
  EXPECT_GT(left->Count(), 25 - 25 / 2);  // more than the split by count kept
  EXPECT_LE(left->BytesUsed(), 1011);
  EXPECT_LE(right->BytesUsed(), 1011);
  root.Release();
  left.Release();
  right.Release();
  indexreader::TreeContents t = ix.Check();
  ASSERT_EQ(t.Entries.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(t.Entries[i].first, keys[i]);
}

TEST(IndexTree, DeletingAnAbsentKeyRaisesAndChangesNothing) {
  OneIndex ix(1024, {1, ftInteger, 0, 4, 25}, kCompressNone);
  // Only even keys go in, so 7 is absent but lies between two present keys, well inside the tree's
  // range.
  for (int i = 0; i < 500; i += 2) ix.Tree->InsertKey(ix.IntKey(i).data(), i);
  ix.Index.Flush();
  Bytes before = ix.Index.Image();
  EXPECT_EQ(CodeOf([&] { ix.Tree->DeleteKey(ix.IntKey(7).data()); }), CAIRN_INDEXCORRUPT);
  // Flushing again brings out pages the failed delete may have altered in memory; without it the
  // comparison could miss a half-done change.
  ix.Index.Flush();
  EXPECT_EQ(ix.Index.Image(), before);
  // The delete leaves by an exception, and must still give back the pages it pinned on the way
  // down.
  EXPECT_EQ(ix.Index.PinnedPages(), 0);
}

TEST(IndexTree, EmptyTreeFindsNothingAndCannotDelete) {
  OneIndex ix(1024, {1, ftInteger, 0, 4, 25}, kCompressNone);
  TIndexPath path;
  EXPECT_FALSE(ix.Tree->FindKey(ix.IntKey(1).data(), path));
  // Depth 0 means the path holds no page at all, so there is no position to read from it.
  EXPECT_EQ(path.Depth, 0);
  EXPECT_EQ(CodeOf([&] { ix.Tree->DeleteKey(ix.IntKey(1).data()); }), CAIRN_INDEXCORRUPT);
}

TEST(IndexTree, FindKeyPositionsOnTheLastEntryNotGreater) {
  OneIndex ix(1024, {1, ftInteger, 0, 4, 25}, kCompressNone);
  // 400 keys in steps of 10, so key k is at position k / 10: 2500 is the 250th, and 2505 falls
  // back to the same entry.
  for (int i = 10; i <= 4000; i += 10) ix.Tree->InsertKey(ix.IntKey(i).data(), i);
  TIndexPath path;
  EXPECT_TRUE(ix.Tree->FindKey(ix.IntKey(2500).data(), path));
  EXPECT_EQ(ix.Tree->RecordPosition(path), 250);
  EXPECT_FALSE(ix.Tree->FindKey(ix.IntKey(2505).data(), path));
  EXPECT_EQ(ix.Tree->RecordPosition(path), 250);
  EXPECT_FALSE(ix.Tree->FindKey(ix.IntKey(5).data(), path));  // before every key
  // No entry is at or below 5, so the path rests on the first entry instead. Position 1 alone does
  // not tell a caller that the key sorts before it.
  EXPECT_EQ(ix.Tree->RecordPosition(path), 1);
  EXPECT_GT(path.Depth, 1);
}

// Damaged trees are reported, not followed.
TEST(IndexTree, DamagedTreesRaiseIndexCorrupt) {
  struct Case {
    const char* Name;
    // Receives the root of a tree of 300 keys. One leaf holds 112, so the root is a branch, and
    // the cases may follow its first entry.
    std::function<void(TIndexFile&, std::int32_t root)> Damage;
  } cases[] = {
      {"root of leaf type",
       [](TIndexFile& f, std::int32_t root) { f.PinPage(root, 1)->SetType(kPageLeaf); }},
      {"branch pointing at itself",
       [](TIndexFile& f, std::int32_t root) {
         TPageHandle r = f.PinPage(root, 1);
         TPageHandle child = f.PinPage(r->Ref(1), 1);
         // The former leaf now claims to be a branch whose first child is itself, so a descent
         // that trusted it would never reach a leaf.
         child->SetType(kPageBranch);
         child->SetRef(1, child->Number());
       }},
      {"empty child",
       [](TIndexFile& f, std::int32_t root) {
         TPageHandle r = f.PinPage(root, 1);
         f.PinPage(r->Ref(1), 1)->RemoveAll();
       }},
      {"child beyond the file",
       [](TIndexFile& f, std::int32_t root) { f.PinPage(root, 1)->SetRef(1, 999); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new index for each case, so that one kind of damage cannot hide another.
    OneIndex ix(1024, {1, ftInteger, 0, 4, 25}, kCompressNone);
    for (int i = 0; i < 300; ++i) ix.Tree->InsertKey(ix.IntKey(i).data(), i);
    c.Damage(ix.Index.File(), ix.Index.File().RootPage(1));
    TIndexPath path;
    // Keys 1 and -5 both lead to the first child, where the damage is: 1 is among the lowest keys
    // and -5 is below all of them.
    EXPECT_EQ(CodeOf([&] { ix.Tree->FindKey(ix.IntKey(1).data(), path); }), CAIRN_INDEXCORRUPT);
    EXPECT_EQ(CodeOf([&] { ix.Tree->InsertKey(ix.IntKey(-5).data(), 1); }), CAIRN_INDEXCORRUPT);
    EXPECT_EQ(ix.Index.PinnedPages(), 0);
  }
}

TEST(IndexTree, FreeAllPagesPutsTheWholeTreeOnTheFreeChain) {
  OneIndex ix(1024, {1, ftInteger, 0, 4, 25}, kCompressDuplicate, false);
  Bytes key(9);
  for (int i = 0; i < 3000; ++i) {
    key[0] = 1;
    EncodeKeyInt(i % 17, 4, &key[1]);
    // The record number ends the key (1 + 4 + 4 = 9 bytes) and keeps entries distinct, although
    // the field has only 17 values, each repeated about 176 times.
    EncodeKeyInt(i, 4, &key[5]);
    ix.Tree->InsertKey(key.data(), i);
  }
  ix.Tree->FreeAllPages();
  EXPECT_EQ(ix.Index.File().RootPage(1), 0);
  ix.Index.Flush();
  indexreader::File reader(ix.Index.Image(), 1024);
  // The chain is as long as the file has pages, so no page was lost or left in use.
  EXPECT_EQ(indexreader::FreeChain(reader).size(), std::size_t(reader.PageCount()));
  EXPECT_GT(reader.PageCount(), 30);
}

// After every insert the place given back is the new entry (its leaf page
// and entry name the key and slot) and its rank among all keys: plain and
// compressed leaves, splits of leaves and branches on three levels, the
// first key of an empty tree.
TEST(IndexTree, AnInsertTellsWhereItsKeyWent) {
  struct TCase {
    std::uint8_t Compression;
    int Keys;
  };
  for (const TCase& c : {TCase{kCompressNone, 4000}, TCase{kCompressFull, 2500}}) {
    SCOPED_TRACE(int(c.Compression));
    OneIndex ix(1024, {1, ftString, 0, 12, 25}, c.Compression, false);
    // A fixed seed makes a failing insert repeatable.
    std::mt19937 random(5);
    std::vector<Bytes> inserted;  // in the index's order
    for (int i = 1; i <= c.Keys; ++i) {
      Bytes key(ix.Layout.KeyLength(), 0);
      key[0] = 1;
      // The random part scatters the inserts over the tree and repeats at times; the trailing
      // number keeps each text unique, so a key has exactly one rank. The longest, such as
      // K1499x4000, has 10 of the 12 characters.
      const std::string text = "K" + std::to_string(random() % 1500) + "x" + std::to_string(i);
      std::memcpy(&key[1], text.data(), text.size());
      const TIndexPlace place = ix.Tree->InsertKeyPlaced(key.data(), i);
      // The sorted vector is the model for the tree and uses the layout's own comparison. Ranks
      // count from 1, so the first key of the empty tree gets 1.
      const auto at = std::upper_bound(inserted.begin(), inserted.end(), key,
                                       [&](const Bytes& a, const Bytes& b) {
                                         return ix.Layout.CompareKeys(a.data(), b.data()) < 0;
                                       });
      const std::int64_t rank = (at - inserted.begin()) + 1;
      // Inserting invalidates the iterator, so the rank is worked out beforehand.
      inserted.insert(at, key);
      ASSERT_EQ(place.Ordinal, rank) << i;
      TPageHandle leaf = ix.Index.File().PinPage(place.Leaf, 1);
      ASSERT_TRUE(leaf->IsLeaf()) << i;
      ASSERT_GE(place.Entry, 1) << i;
      ASSERT_LE(place.Entry, leaf->Count()) << i;
      // The entry must carry this insert's record number. A place noted before a split moved the
      // entry would fail here or at the key comparison.
      ASSERT_EQ(leaf->Ref(place.Entry), i);
      ASSERT_EQ(Bytes(leaf->Key(place.Entry), leaf->Key(place.Entry) + key.size()), key) << i;
    }
    TPageHandle root = ix.Index.File().PinPage(ix.Index.File().RootPage(1), 1);
    TPageHandle child = ix.Index.File().PinPage(root->Ref(1), 1);
    EXPECT_TRUE(child->IsBranch());  // three levels
    root.Release();
    child.Release();
    EXPECT_EQ(ix.Check().Entries.size(), inserted.size());
  }
}

}  // namespace
}  // namespace cairn
