/*
 * Decodes an index file from a byte image and checks its structure, throwing at the first
 * violation. File keeps the bytes and reads header fields at fixed offsets; Slot yields the
 * Descriptor that ReadPage needs to decode a tree's entries. CheckTree walks one tree from its
 * root, gathers its pages and entries, and then checks sibling links and key order over what it
 * gathered. CheckPageAccounting comes last, because it needs the contents of all trees in the file
 * along with the two page chains.
 */
#include "index_reader.h"

#include <functional>
#include <map>
#include <stdexcept>

namespace indexreader {

namespace {

// Pages begin at byte 25088, behind a 512-byte header and 32 descriptors of 768 bytes each.
constexpr std::uint64_t kPagesStart = 512 + 32 * 768;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what);
}

// Each byte is widened to unsigned before it is shifted, so a top byte of 0x80 or more does not
// run into the sign bit of an int.
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
int Le16(const std::uint8_t* p) {
  return p[0] | p[1] << 8;
}

std::string Hex(const std::vector<std::uint8_t>& k) {
  std::string s;
  const char* digits = "0123456789abcdef";
  for (std::uint8_t c : k) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

}  // namespace

// After this check, header and descriptor reads for slots 0 to 31 stay inside the buffer. Page
// reads have their own bounds check in ReadPage.
File::File(const std::vector<std::uint8_t>& bytes, std::uint32_t pageSize)
    : b_(bytes), pageSize_(pageSize) {
  if (b_.size() < kPagesStart) Fail("file shorter than header and descriptors");
}

std::int32_t File::ChangeCount() const {
  return std::int32_t(Le32(&b_[0]));
}
int File::Version() const {
  return b_[8];
}
std::int32_t File::FirstFree() const {
  return std::int32_t(Le32(&b_[25]));
}
// One past the highest page number in use: pages are numbered from 1, and 0 serves as "no page" in
// roots and links.
std::int32_t File::NextPage() const {
  return std::int32_t(Le32(&b_[29]));
}
int File::SecondaryCount() const {
  return b_[33];
}
// 32 roots of 4 bytes fill offsets 34 to 161, and the second roots follow from 162. The slot must
// be 0 to 31; it is not checked here.
std::int32_t File::Root(int slot) const {
  return std::int32_t(Le32(&b_[34 + 4 * slot]));
}
std::int32_t File::SecondRoot(int slot) const {
  return std::int32_t(Le32(&b_[162 + 4 * slot]));
}

// The name has a length byte and room for 60 characters, so a larger length is cut to 60 to stay
// clear of the key length at offset 61. The per-field arrays start at 131 (one byte each) and 259
// (two bytes each), with the NoCounts byte behind them at 515.
Descriptor File::Slot(int slot) const {
  const std::uint8_t* p = &b_[512 + 768 * slot];
  Descriptor d;
  d.Name.assign(reinterpret_cast<const char*>(p + 1), p[0] > 60 ? 60 : p[0]);
  d.KeyLength = Le16(p + 61);
  d.CaseInsensitive = p[127];
  d.Unique = p[128];
  d.Compression = p[129];
  d.FieldCount = p[130];
  for (int i = 0; i < d.FieldCount; ++i) {
    d.Descending.push_back(p[131 + i]);
    d.Fields.push_back(std::int16_t(Le16(p + 259 + 2 * i)));
  }
  d.NoCounts = p[515];
  return d;
}

Page File::ReadPage(std::int32_t number, const Descriptor& d) const {
  if (number < 1 || number >= NextPage()) Fail("page number " + std::to_string(number));
  // Page 1 lies at kPagesStart, so with 1024-byte pages page 3 starts at 25088 + 2 * 1024 = 27136.
  // The sum is done in 64 bits.
  std::uint64_t start = kPagesStart + std::uint64_t(number - 1) * pageSize_;
  if (start + pageSize_ > b_.size()) Fail("page " + std::to_string(number) + " beyond the file");
  const std::uint8_t* p = &b_[start];
  const std::uint8_t* end = p + pageSize_;
  Page page;
  page.Type = p[0];
  page.Count = Le16(p + 1);
  page.Prev = std::int32_t(Le32(p + 3));
  page.Next = std::int32_t(Le32(p + 7));
  page.BytesUsed = Le16(p + 11);
  const std::uint8_t* q = p + 13;
  const int k = d.KeyLength;
  // Hands out the next n bytes and moves on, or fails before anything outside the page is read. A
  // negative n is refused too: with a 9-byte non-unique key, nothing shared and 6 zeros dropped,
  // the stored length below comes to 9 - 4 - 0 - 6 = -1.
  auto take = [&](int n) {
    if (n < 0 || end - q < n) Fail("entry runs past page " + std::to_string(number));
    const std::uint8_t* at = q;
    q += n;
    return at;
  };
  const bool branch = page.Type == 0 || page.Type == 1;
  const bool leaf = page.Type == 2 || page.Type == 3;
  // Pages of other types come back with their header fields alone, so the chain walkers can pass
  // an empty Descriptor. Count may then be nonzero while Entries is empty.
  if (!branch && !leaf) return page;
  std::vector<std::uint8_t> previous;
  for (int i = 0; i < page.Count; ++i) {
    Entry e;
    if (branch) {
      const std::uint8_t* key = take(k);
      e.Key.assign(key, key + k);
      e.Ref = std::int32_t(Le32(take(4)));
      if (!d.NoCounts) e.Count = std::int32_t(Le32(take(4)));
    } else {
      int dropLead = 0, dropTail = 0;
      if (d.Compression == 1 || d.Compression == 3) dropLead = *take(1);
      if (d.Compression == 2 || d.Compression == 3) dropTail = *take(1);
      if (dropLead > 0 && previous.empty()) Fail("first entry shares bytes with nothing");
      if (dropLead + dropTail > k) Fail("counts longer than the key");
      // Starting from zeros restores the dropped tail without further work.
      e.Key.assign(k, 0);
      for (int j = 0; j < dropLead; ++j) e.Key[j] = previous[j];
      // A non-unique key ends in a 4-byte record id, which is stored whole when at least one byte
      // in front of it is not shared. With 9-byte keys, 4 shared bytes leave 5 and the id is kept
      // apart; 8 shared bytes leave 1, which is stored as an ordinary remainder.
      bool suffixKept =
          !d.Unique && (d.Compression == 2 || d.Compression == 3) && k - dropLead >= 5;
      if (suffixKept) {
        int stored = k - 4 - dropLead - dropTail;
        const std::uint8_t* body = take(stored);
        for (int j = 0; j < stored; ++j) e.Key[dropLead + j] = body[j];
        const std::uint8_t* suffix = take(4);
        for (int j = 0; j < 4; ++j) e.Key[k - 4 + j] = suffix[j];
      } else {
        int stored = k - dropLead - dropTail;
        const std::uint8_t* body = take(stored);
        for (int j = 0; j < stored; ++j) e.Key[dropLead + j] = body[j];
      }
      e.Ref = std::int32_t(Le32(take(4)));
      // The next entry counts its shared bytes against the full key, so the rebuilt key is kept
      // and not just the stored part.
      previous = e.Key;
    }
    page.Entries.push_back(std::move(e));
  }
  page.EncodedBytes = int(q - (p + 13));
  return page;
}

// The NULL flag is part of a field's width, so descending order reverses the place of NULLs as
// well. Both keys must have the same length and cover all widths. For a descending field, 5
// against 7 gives 1, so 7 comes first.
int KeyOrder::Compare(const std::vector<std::uint8_t>& a,
                      const std::vector<std::uint8_t>& b) const {
  std::size_t at = 0;
  for (std::size_t f = 0; f < Widths.size(); ++f) {
    for (int j = 0; j < Widths[f]; ++j, ++at) {
      if (a[at] != b[at]) {
        int c = a[at] < b[at] ? -1 : 1;
        return Descending[f] ? -c : c;
      }
    }
  }
  for (; at < a.size(); ++at)
    if (a[at] != b[at]) return a[at] < b[at] ? -1 : 1;
  return 0;
}

TreeContents CheckTree(const File& file, int slot, const KeyOrder& order) {
  TreeContents out;
  const Descriptor d = file.Slot(slot);
  const std::int32_t root = file.Root(slot);
  // Root 0 is an empty tree: no entries, no pages, depth 0.
  if (root == 0) return out;
  std::map<int, std::vector<std::int32_t>> levels;  // pages per level, left to right
  int leafDepth = -1;
  std::int32_t rootNumber = root;
  // Returns the record count beneath the page and its first key.
  std::function<std::int64_t(std::int32_t, int, std::vector<std::uint8_t>&)> visit =
      [&](std::int32_t number, int depth, std::vector<std::uint8_t>& firstKey) -> std::int64_t {
    if (depth > 64) Fail("deeper than 64 levels");
    // This runs before the page is read, so a branch that points back to an ancestor ends the walk
    // here.
    if (!out.Pages.insert(number).second) Fail("page " + std::to_string(number) + " used twice");
    Page page = file.ReadPage(number, d);
    std::string where = "page " + std::to_string(number) + ": ";
    bool isRoot = number == rootNumber;
    if (isRoot && page.Type != 0 && page.Type != 3)
      Fail(where + "root of type " + std::to_string(page.Type));
    if (!isRoot && page.Type != 1 && page.Type != 2)
      Fail(where + "type " + std::to_string(page.Type));
    // Must come before Entries[0] is taken below.
    if (page.Count == 0) Fail(where + "empty");
    // Children are visited in entry order, so each level's list grows from left to right, as the
    // sibling check below needs.
    levels[depth].push_back(number);
    const int k = d.KeyLength;
    firstKey = page.Entries[0].Key;
    if (page.Type == 2 || page.Type == 3) {
      // The first leaf reached sets the depth that all others must match.
      if (leafDepth < 0) leafDepth = depth;
      if (leafDepth != depth) Fail(where + "leaves at different depths");
      if (d.Compression != 0 && page.BytesUsed != page.EncodedBytes)
        Fail(where + "bytes used " + std::to_string(page.BytesUsed) + ", entries take " +
             std::to_string(page.EncodedBytes));
      if (d.Compression == 0 && page.EncodedBytes != page.Count * (k + 4))
        Fail(where + "uncompressed leaf size");
      for (const Entry& e : page.Entries) out.Entries.emplace_back(e.Key, e.Ref);
      return page.Count;
    }
    std::int64_t total = 0;
    for (std::size_t i = 0; i < page.Entries.size(); ++i) {
      const Entry& e = page.Entries[i];
      std::vector<std::uint8_t> childFirst;
      std::int64_t below = visit(e.Ref, depth + 1, childFirst);
      // The first key is passed up through every level, so a separator has to equal the smallest
      // key in its whole subtree.
      if (childFirst != e.Key)
        Fail(where + "separator " + Hex(e.Key) + " is not the child's first key " +
             Hex(childFirst));
      if (!d.NoCounts && below != e.Count)
        Fail(where + "entry " + std::to_string(i + 1) + " counts " + std::to_string(e.Count) +
             " but " + std::to_string(below) + " lie beneath");
      total += below;
    }
    return total;
  };
  std::vector<std::uint8_t> first;
  visit(root, 0, first);
  // Depth counts levels: a tree that is a single root leaf has 1.
  out.Depth = leafDepth + 1;
  // Sibling links: each level is one chain, left to right, ends 0.
  for (auto& [depth, pages] : levels) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
      Page page = file.ReadPage(pages[i], d);
      std::int32_t wantPrev = i == 0 ? 0 : pages[i - 1];
      std::int32_t wantNext = i + 1 == pages.size() ? 0 : pages[i + 1];
      if (page.Prev != wantPrev || page.Next != wantNext)
        Fail("page " + std::to_string(pages[i]) + " links " + std::to_string(page.Prev) + "/" +
             std::to_string(page.Next) + ", expected " + std::to_string(wantPrev) + "/" +
             std::to_string(wantNext));
    }
  }
  // Equal neighbours fail as well. The list spans all leaves, so order across page borders is
  // covered too.
  for (std::size_t i = 1; i < out.Entries.size(); ++i)
    if (order.Compare(out.Entries[i - 1].first, out.Entries[i].first) >= 0)
      Fail("keys out of order at " + std::to_string(i) + ": " + Hex(out.Entries[i - 1].first) +
           " then " + Hex(out.Entries[i].first));
  return out;
}

std::set<std::int32_t> FreeChain(const File& file) {
  std::set<std::int32_t> pages;
  Descriptor none;
  for (std::int32_t n = file.FirstFree(); n != 0;) {
    // A page seen a second time would keep the walk going forever. Numbers out of range are caught
    // by ReadPage.
    if (!pages.insert(n).second) Fail("free chain loops at " + std::to_string(n));
    Page page = file.ReadPage(n, none);
    if (page.Count != 0) Fail("free page " + std::to_string(n) + " has entries");
    n = page.Next;
  }
  return pages;
}

std::set<std::int32_t> TextParameterChain(const File& file) {
  std::set<std::int32_t> pages;
  Descriptor none;
  // The chain hangs on the second root of the last slot, 31.
  for (std::int32_t n = file.SecondRoot(31); n != 0;) {
    if (!pages.insert(n).second) Fail("parameter chain loops at " + std::to_string(n));
    Page page = file.ReadPage(n, none);
    if (page.Type != 4) Fail("parameter page of type " + std::to_string(page.Type));
    n = page.Next;
  }
  return pages;
}

// The caller must pass every non-empty tree of the file, or the pages of an omitted one are
// reported as lost. A page both in a tree and on the free chain counts 2 and fails.
void CheckPageAccounting(const File& file, const std::vector<TreeContents>& trees) {
  std::map<std::int32_t, int> uses;
  for (const TreeContents& t : trees)
    for (std::int32_t p : t.Pages) ++uses[p];
  for (std::int32_t p : FreeChain(file)) ++uses[p];
  for (std::int32_t p : TextParameterChain(file)) ++uses[p];
  for (std::int32_t n = 1; n < file.NextPage(); ++n) {
    auto it = uses.find(n);
    if (it == uses.end()) Fail("page " + std::to_string(n) + " is lost");
    if (it->second != 1)
      Fail("page " + std::to_string(n) + " is used " + std::to_string(it->second) + " times");
  }
  if (!uses.empty() && uses.rbegin()->first >= file.NextPage()) Fail("page beyond the page count");
}

}  // namespace indexreader
