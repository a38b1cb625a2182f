// An independent reader of index files for the tests.
//
// Written from the file format alone and sharing no code with the engine:
// it decodes the header, descriptors and pages (all four leaf encodings)
// itself, walks each tree and checks its shape — page types, equal depth of
// all leaves, no empty page, separators equal to the children's first keys,
// branch counts equal to the records beneath, keys in strictly increasing
// order, sibling links on every level — and accounts for every page of the
// file: in exactly one tree, on the free chain or on the full-text parameter
// chain. Any violation throws std::runtime_error with a description.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace indexreader {

struct Descriptor {
  std::string Name;
  int KeyLength = 0;
  int CaseInsensitive = 0;
  int Unique = 0;
  int Compression = 0;
  int FieldCount = 0;
  std::vector<int> Descending;  // per key field
  std::vector<int> Fields;      // per key field
  int NoCounts = 0;
};

struct Entry {
  std::vector<std::uint8_t> Key;
  std::int32_t Ref = 0;    // child page or record slot
  std::int32_t Count = 0;  // records beneath (branches with counts)
};

struct Page {
  int Type = 0;
  int Count = 0;
  std::int32_t Prev = 0, Next = 0;
  int BytesUsed = 0;
  int EncodedBytes = 0;  // what the entries took while decoding
  std::vector<Entry> Entries;
};

class File {
 public:
  File(const std::vector<std::uint8_t>& bytes, std::uint32_t pageSize);

  std::int32_t ChangeCount() const;
  int Version() const;
  std::int32_t FirstFree() const;
  std::int32_t NextPage() const;
  int SecondaryCount() const;
  std::int32_t Root(int slot) const;
  std::int32_t SecondRoot(int slot) const;
  Descriptor Slot(int slot) const;
  Page ReadPage(std::int32_t number, const Descriptor& d) const;
  std::int32_t PageCount() const { return NextPage() - 1; }

 private:
  std::vector<std::uint8_t> b_;  // a copy: callers often pass a temporary
  std::uint32_t pageSize_;
};

// The order of keys: per key field (NULL flag + key bytes, `width` bytes),
// compared as unsigned bytes and reversed when descending; then what is
// left (the record id suffix) ascending.
struct KeyOrder {
  std::vector<int> Widths;
  std::vector<int> Descending;
  int Compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) const;
};

struct TreeContents {
  std::vector<std::pair<std::vector<std::uint8_t>, std::int32_t>> Entries;  // key, slot
  std::set<std::int32_t> Pages;
  int Depth = 0;
};

TreeContents CheckTree(const File& file, int slot, const KeyOrder& order);
std::set<std::int32_t> FreeChain(const File& file);
std::set<std::int32_t> TextParameterChain(const File& file);
// Checks that every page 1 ... NextPage - 1 is used exactly once by the
// given trees, the free chain and the text parameter chain.
void CheckPageAccounting(const File& file, const std::vector<TreeContents>& trees);

}  // namespace indexreader
