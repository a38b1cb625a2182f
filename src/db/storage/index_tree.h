// TIndexTree: the B+-tree of one index slot of an index file.
//
// Leaves list every key once, in key order, with the record's slot number;
// leaves and branches of one level are linked both ways. A branch entry holds
// the first key of its child (the separator), the child page and the number
// of records beneath the child, so that a record's position in index order
// is the sum of the counts left of the descent path plus its leaf position.
//
// Invariants kept by every operation:
//  - the separator of a child in its parent is the child's first key;
//  - a branch entry's count is the record count of its child's subtree;
//  - the root is of type 0 (branch) or 3 (leaf) and has no neighbours;
//    other pages are of type 1 or 2 and no page on a path is empty;
//  - leaves are only removed when they become empty; a branch with a parent
//    that falls below half its capacity is merged with or evened out
//    against a sibling under the same parent.
//
// The descent path (page and entry position per level) is what a cursor
// keeps; FindKey fills it, RecordPosition reads it.
#pragma once

#include <array>
#include <cstdint>

#include "db/storage/index_file.h"
#include "db/storage/index_key.h"

namespace cairn {

struct TIndexPath {
  struct TLevel {
    std::int32_t Page = 0;
    int Position = 0;  // entry followed (branches, >= 1) or reached (leaf)
  };
  int Depth = 0;  // levels filled; Levels[Depth - 1] is the leaf
  std::array<TLevel, kMaxTreeDepth> Levels{};
};

// Where an inserted key ended up once the insert (and any split it caused)
// is done: its leaf page, its entry there and its rank in the whole tree.
struct TIndexPlace {
  std::int32_t Leaf = 0;
  int Entry = 0;
  std::int64_t Ordinal = 0;
};

class TIndexTree {
 public:
  // The layout must be the one of the slot's descriptor.
  TIndexTree(TIndexFile& file, int slot, const TIndexKeyLayout& layout);

  int Slot() const { return slot_; }
  bool Empty() const { return file_.RootPage(slot_) == 0; }

  // Positions the path on the last entry not greater than the key (or the
  // first entry when the key precedes them all) comparing `length` bytes;
  // true when that entry equals the key. False for an empty tree (Depth 0).
  bool FindKey(const std::uint8_t* key, TIndexPath& path, std::size_t length) const;
  bool FindKey(const std::uint8_t* key, TIndexPath& path) const {
    return FindKey(key, path, layout_.KeyLength());
  }

  void InsertKey(const std::uint8_t* key, std::int32_t slotNumber) {
    insert(key, slotNumber, nullptr);
  }
  // The same, and tells where the key went, so that a cursor can stand on
  // the new entry without searching the tree for it again.
  TIndexPlace InsertKeyPlaced(const std::uint8_t* key, std::int32_t slotNumber) {
    TIndexPlace place;
    insert(key, slotNumber, &place);
    return place;
  }
  // The key must be in the tree, else CAIRN_INDEXCORRUPT and nothing changes.
  void DeleteKey(const std::uint8_t* key);

  // Rank (from 1) of the entry the path is on.
  std::int64_t RecordPosition(const TIndexPath& path) const;
  // Records in the tree: the sum of the root's entries.
  std::int64_t RecordCount() const;

  // Puts every page of the tree on the free chain and empties the tree.
  void FreeAllPages();

 private:
  // Descends to a leaf. With insertion set the leaf position is 0 when the
  // key precedes every entry. Returns whether the leaf entry equals the key.
  // `left`, when given, receives the number of entries in the subtrees left
  // of the path.
  bool descend(const std::uint8_t* key, std::size_t length, TIndexPath& path, bool insertion,
               std::int64_t* left = nullptr) const;
  void insert(const std::uint8_t* key, std::int32_t slotNumber, TIndexPlace* place);
  int searchPage(const TPage& page, const std::uint8_t* key, std::size_t length, bool insertion,
                 bool& equal) const;
  void addToCounts(const TIndexPath& path, int delta);
  void propagateFirstKey(const TIndexPath& path, int level);
  // Whether the page at `level` itself was split.
  bool splitOverfull(const TIndexPath& path, int level);
  void removeAt(const TIndexPath& path, int level);
  void rebalance(const TIndexPath& path, int level);
  void collapseRoot();
  void unlink(TPage& page);
  [[noreturn]] void corrupt(const char* what) const;

  TIndexFile& file_;
  int slot_;
  const TIndexKeyLayout& layout_;
};

}  // namespace cairn
