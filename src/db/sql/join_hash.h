// TJoinHash: the rows of a joined table by the bytes of their join key.
//
// A hash join loads the inner table once and then, for every row of the
// outer side, visits the inner rows whose key bytes equal the outer row's,
// in the order they were added. The keys live in one arena beside the
// first and last row of each key, and the rows of a key are chained, so a
// probe touches the slot and one arena entry, and adding a row allocates
// nothing per key.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace cairn {

class TJoinHash {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  void Clear();
  // Adds row (rows are added in increasing order, from 0) under key.
  void Add(std::string_view key, std::uint32_t row);
  // The first row added under key, or kNone.
  std::uint32_t First(std::string_view key) const;
  // The row added under the same key after row, or kNone.
  std::uint32_t Next(std::uint32_t row) const { return next_[row]; }

 private:
  struct TSlot {
    std::uint64_t Hash = 0;
    std::uint32_t Entry = kNone;  // offset of the key's entry in arena_
  };
  // An arena entry: key length, first row, last row (each 4 bytes), then
  // the key bytes.
  static constexpr std::size_t kEntryHeader = 12;

  static std::uint64_t HashOf(std::string_view key);
  std::size_t Probe(std::string_view key, std::uint64_t hash) const;
  bool Matches(const TSlot& slot, std::string_view key, std::uint64_t hash) const;
  void Grow();

  std::vector<TSlot> slots_;
  std::vector<char> arena_;
  std::vector<std::uint32_t> next_;
  std::size_t keys_ = 0;
};

}  // namespace cairn
