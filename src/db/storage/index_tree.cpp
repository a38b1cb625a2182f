#include "db/storage/index_tree.h"

#include <vector>

#include "db/base/errors.h"

namespace cairn {

TIndexTree::TIndexTree(TIndexFile& file, int slot, const TIndexKeyLayout& layout)
    : file_(file), slot_(slot), layout_(layout) {}

void TIndexTree::corrupt(const char* what) const {
  TErrorContext context = file_.ErrorContext();
  context.Index = file_.IndexDescriptor(slot_).Name;
  context.Detail = what;
  RaiseEngineError(CAIRN_INDEXCORRUPT, context);
}

// Binary search for the last entry not greater than the key. When the key
// precedes every entry the result is 1, or 0 for an insertion.
int TIndexTree::searchPage(const TPage& page, const std::uint8_t* key, std::size_t length,
                           bool insertion, bool& equal) const {
  equal = false;
  int low = 1, high = page.Count();
  while (low <= high) {
    int middle = (low + high) / 2;
    int c = layout_.CompareKeys(page.Key(middle), key, length);
    if (c < 0) {
      low = middle + 1;
    } else if (c == 0) {
      equal = true;
      return middle;
    } else {
      high = middle - 1;
    }
  }
  if (high > 0) return high;
  return insertion ? 0 : 1;
}

bool TIndexTree::descend(const std::uint8_t* key, std::size_t length, TIndexPath& path,
                         bool insertion, std::int64_t* left) const {
  path.Depth = 0;
  if (left) *left = 0;
  std::int32_t number = file_.RootPage(slot_);
  if (number == 0) return false;
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxTreeDepth) corrupt("tree deeper than 64 levels");
    TPageHandle page = file_.PinPage(number, slot_);
    if (depth == 0 ? !page->IsRoot() : page->IsRoot() || !(page->IsLeaf() || page->IsBranch()))
      corrupt("page of the wrong type on the path");
    if (page->Count() == 0) corrupt("empty page on the path");
    bool equal;
    int pos = searchPage(*page, key, length, insertion && page->IsLeaf(), equal);
    path.Levels[depth] = {number, pos};
    if (page->IsLeaf()) {
      path.Depth = depth + 1;
      return equal;
    }
    if (left)
      for (int i = 1; i < pos; ++i) *left += page->SubCount(i);
    number = page->Ref(pos);
  }
}

bool TIndexTree::FindKey(const std::uint8_t* key, TIndexPath& path, std::size_t length) const {
  return descend(key, length, path, false);
}

void TIndexTree::addToCounts(const TIndexPath& path, int delta) {
  for (int level = 0; level + 1 < path.Depth; ++level) {
    TPageHandle page = file_.PinPage(path.Levels[level].Page, slot_);
    int pos = path.Levels[level].Position;
    page->SetSubCount(pos, page->SubCount(pos) + delta);
  }
}

// The page at `level` has a new first key: its separator in the parent
// follows, and so on upward while the changed entry is itself a first entry.
void TIndexTree::propagateFirstKey(const TIndexPath& path, int level) {
  for (; level > 0; --level) {
    TPageHandle child = file_.PinPage(path.Levels[level].Page, slot_);
    TPageHandle parent = file_.PinPage(path.Levels[level - 1].Page, slot_);
    int pos = path.Levels[level - 1].Position;
    parent->SetKey(pos, child->Key(1));
    if (pos != 1) break;
  }
}

void TIndexTree::insert(const std::uint8_t* key, std::int32_t slotNumber, TIndexPlace* place) {
  if (file_.RootPage(slot_) == 0) {
    TPageHandle root = file_.AllocatePage(slot_);
    root->SetType(kPageRootLeaf);
    root->InsertEntry(1, key, slotNumber, 0);
    file_.SetRootPage(slot_, root->PageNumber());
    if (place) *place = {root->PageNumber(), 1, 1};
    return;
  }
  TIndexPath path;
  // The entries before the new one: those left of the path and those
  // before it in its leaf. Neither the counts below nor splits change that.
  std::int64_t left = 0;
  descend(key, layout_.KeyLength(), path, true, place ? &left : nullptr);
  addToCounts(path, +1);
  const int leafLevel = path.Depth - 1;
  const std::int32_t leafPage = path.Levels[leafLevel].Page;
  int pos = path.Levels[leafLevel].Position + 1;  // an equal key goes after the existing one
  {
    TPageHandle leaf = file_.PinPage(leafPage, slot_);
    leaf->InsertEntry(pos, key, slotNumber, 0);
  }
  path.Levels[leafLevel].Position = pos;
  if (pos == 1) propagateFirstKey(path, leafLevel);
  const bool split = splitOverfull(path, leafLevel);
  if (!place) return;
  *place = {leafPage, pos, left + pos};
  if (!split) return;
  // A split keeps the head of the leaf in place and moves the tail to the
  // page linked in right after it.
  TPageHandle leaf = file_.PinPage(leafPage, slot_);
  if (pos > leaf->Count()) *place = {leaf->Next(), pos - leaf->Count(), left + pos};
}

// Splits the page at `level` while it is over capacity, then its parent,
// and so on; a split root gets a new root above it.
bool TIndexTree::splitOverfull(const TIndexPath& path, int level) {
  const int first = level;
  for (; level >= 0; --level) {
    TPageHandle page = file_.PinPage(path.Levels[level].Page, slot_);
    if (!page->OverCapacity()) return level < first;
    const bool wasRoot = page->IsRoot();
    const bool leaf = page->IsLeaf();
    TPageHandle right = file_.AllocatePage(slot_);
    right->SetType(leaf ? kPageLeaf : kPageBranch);
    page->SetType(leaf ? kPageLeaf : kPageBranch);
    const int count = page->Count();
    page->MoveTailTo(count - count / 2 + 1, *right);
    // Compressed leaves: the halves are measured in bytes, so entries move
    // across the split one at a time until both fit.
    for (int moves = 0; page->OverCapacity() || right->OverCapacity(); ++moves) {
      if (moves > count) corrupt("split halves do not fit");
      if (page->OverCapacity()) {
        if (page->Count() <= 1) corrupt("split halves do not fit");
        page->MoveTailTo(page->Count(), *right);
      } else {
        if (right->Count() <= 1) corrupt("split halves do not fit");
        page->TakeHeadFrom(*right, 1);
      }
    }
    // Link the new page in after the old one.
    right->SetPrev(page->PageNumber());
    right->SetNext(page->Next());
    if (page->Next() != 0) {
      TPageHandle after = file_.PinPage(page->Next(), slot_);
      after->SetPrev(right->PageNumber());
    }
    page->SetNext(right->PageNumber());
    if (wasRoot) {
      TPageHandle root = file_.AllocatePage(slot_);
      root->SetType(kPageRootBranch);
      root->InsertEntry(1, page->Key(1), page->PageNumber(), std::int32_t(page->RecordCount()));
      root->InsertEntry(2, right->Key(1), right->PageNumber(), std::int32_t(right->RecordCount()));
      file_.SetRootPage(slot_, root->PageNumber());
      return true;
    }
    TPageHandle parent = file_.PinPage(path.Levels[level - 1].Page, slot_);
    int pos = path.Levels[level - 1].Position;
    parent->SetSubCount(pos, std::int32_t(page->RecordCount()));
    parent->InsertEntry(pos + 1, right->Key(1), right->PageNumber(),
                        std::int32_t(right->RecordCount()));
  }
  return true;
}

void TIndexTree::DeleteKey(const std::uint8_t* key) {
  TIndexPath path;
  if (!descend(key, layout_.KeyLength(), path, false)) corrupt("key to delete is not there");
  addToCounts(path, -1);
  removeAt(path, path.Depth - 1);
}

void TIndexTree::unlink(TPage& page) {
  if (page.Prev() != 0) {
    TPageHandle before = file_.PinPage(page.Prev(), slot_);
    before->SetNext(page.Next());
  }
  if (page.Next() != 0) {
    TPageHandle after = file_.PinPage(page.Next(), slot_);
    after->SetPrev(page.Prev());
  }
  page.SetPrev(0);
  page.SetNext(0);
}

// Removes the entry the path names at `level` and repairs the tree above.
void TIndexTree::removeAt(const TIndexPath& path, int level) {
  TPageHandle page = file_.PinPage(path.Levels[level].Page, slot_);
  const int pos = path.Levels[level].Position;
  if (pos < 1 || pos > page->Count()) corrupt("entry position outside the page");
  page->RemoveEntry(pos);
  if (page->Count() > 0) {
    const bool branch = page->IsBranch();
    page.Release();
    if (pos == 1) propagateFirstKey(path, level);
    if (branch) rebalance(path, level);
    return;
  }
  if (level == 0) {  // the tree is empty
    file_.FreePage(page);
    file_.SetRootPage(slot_, 0);
    return;
  }
  if (page->IsLeaf()) {
    unlink(*page);
    file_.FreePage(page);
    removeAt(path, level - 1);
    return;
  }
  page.Release();
  rebalance(path, level);
}

// A branch below half its capacity is combined with a sibling under the
// same parent: merged when both fit in one page, else evened out.
void TIndexTree::rebalance(const TIndexPath& path, int level) {
  if (level == 0) {
    collapseRoot();
    return;
  }
  TPageHandle page = file_.PinPage(path.Levels[level].Page, slot_);
  const int capacity = page->Capacity();
  if (page->Count() >= capacity / 2) return;
  TPageHandle parent = file_.PinPage(path.Levels[level - 1].Page, slot_);
  const int ppos = path.Levels[level - 1].Position;
  if (parent->Count() == 1) {
    // No sibling under this parent (possible when branches hold only two or
    // three entries): an empty page goes, any other stays as it is.
    if (page->Count() == 0) {
      unlink(*page);
      file_.FreePage(page);
      parent.Release();
      removeAt(path, level - 1);
    }
    return;
  }
  const bool useLeft = ppos > 1;
  const int npos = useLeft ? ppos - 1 : ppos + 1;
  TPageHandle neighbour = file_.PinPage(parent->Ref(npos), slot_);
  if (!neighbour->IsBranch() || neighbour->Count() == 0) corrupt("missing neighbour");
  const int total = page->Count() + neighbour->Count();
  if (total < capacity) {
    if (useLeft) {
      neighbour->TakeHeadFrom(*page, page->Count());
    } else {
      page->MoveTailTo(1, *neighbour);
      parent->SetKey(npos, neighbour->Key(1));
    }
    parent->SetSubCount(npos, std::int32_t(neighbour->RecordCount()));
    unlink(*page);
    file_.FreePage(page);
    neighbour.Release();
    parent.Release();
    removeAt(path, level - 1);
    return;
  }
  // Even out: the neighbour keeps total - total / 2 entries.
  const int keep = total - total / 2;
  TPage& left = useLeft ? *neighbour : *page;
  TPage& right = useLeft ? *page : *neighbour;
  const int leftTarget = useLeft ? keep : total / 2;
  if (left.Count() > leftTarget)
    left.MoveTailTo(leftTarget + 1, right);
  else if (left.Count() < leftTarget)
    left.TakeHeadFrom(right, leftTarget - left.Count());
  const int lpos = useLeft ? npos : ppos;
  parent->SetKey(lpos, left.Key(1));
  parent->SetSubCount(lpos, std::int32_t(left.RecordCount()));
  parent->SetKey(lpos + 1, right.Key(1));
  parent->SetSubCount(lpos + 1, std::int32_t(right.RecordCount()));
  if (lpos == 1) {
    neighbour.Release();
    page.Release();
    parent.Release();
    propagateFirstKey(path, level - 1);
  }
}

// A root branch with one entry gives way to its only child.
void TIndexTree::collapseRoot() {
  for (;;) {
    TPageHandle root = file_.PinPage(file_.RootPage(slot_), slot_);
    if (!root->IsBranch() || root->Count() != 1) return;
    TPageHandle child = file_.PinPage(root->Ref(1), slot_);
    child->SetType(child->IsLeaf() ? kPageRootLeaf : kPageRootBranch);
    child->SetPrev(0);
    child->SetNext(0);
    file_.SetRootPage(slot_, child->PageNumber());
    file_.FreePage(root);
  }
}

std::int64_t TIndexTree::RecordPosition(const TIndexPath& path) const {
  std::int64_t rank = 0;
  for (int level = 0; level < path.Depth; ++level) {
    const int pos = path.Levels[level].Position;
    if (level + 1 == path.Depth) {
      rank += pos;
      break;
    }
    TPageHandle page = file_.PinPage(path.Levels[level].Page, slot_);
    for (int i = 1; i < pos; ++i) rank += page->SubCount(i);
  }
  return rank;
}

std::int64_t TIndexTree::RecordCount() const {
  if (file_.RootPage(slot_) == 0) return 0;
  TPageHandle root = file_.PinPage(file_.RootPage(slot_), slot_);
  return root->RecordCount();
}

void TIndexTree::FreeAllPages() {
  std::int32_t first = file_.RootPage(slot_);
  // Level by level along the leftmost path, freeing each level's chain.
  for (int depth = 0; first != 0; ++depth) {
    if (depth >= kMaxTreeDepth) corrupt("tree deeper than 64 levels");
    TPageHandle head = file_.PinPage(first, slot_);
    std::int32_t below = head->IsBranch() && head->Count() > 0 ? head->Ref(1) : 0;
    head.Release();
    std::int32_t number = first;
    for (std::int64_t guard = 0; number != 0; ++guard) {
      if (guard >= file_.NextPage()) corrupt("page chain loops");
      TPageHandle page = file_.PinPage(number, slot_);
      number = page->Next();
      file_.FreePage(page);
    }
    first = below;
  }
  file_.SetRootPage(slot_, 0);
}

}  // namespace cairn
