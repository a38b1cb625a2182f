// TRecordsBitmap: a set of record slot numbers 1 ... n.
//
// Filters and conditions are evaluated into these sets: a cursor keeps the
// slots its filters let through (the visible records) and the slots of its
// range, and navigation in natural order walks the set bits.
//
// Invariants: slot s is bit (s - 1) mod 32 of word (s - 1) div 32; bits
// beyond n are always 0, so Count, Not and FindPrior never see them.
// Operations on a slot outside 1 ... n do nothing (Test answers false).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace cairn {

class TRecordsBitmap {
 public:
  TRecordsBitmap() = default;
  explicit TRecordsBitmap(std::uint32_t size) { SetSize(size); }

  // Words for `size` slots; bits of slots kept stay as they were, new ones
  // are clear.
  void SetSize(std::uint32_t size);
  std::uint32_t Size() const { return size_; }

  bool Test(std::uint32_t slot) const {
    return slot >= 1 && slot <= size_ && (words_[(slot - 1) >> 5] >> ((slot - 1) & 31)) & 1u;
  }
  void Include(std::uint32_t slot);
  void Exclude(std::uint32_t slot);

  // The number of set bits.
  std::uint32_t Count() const;
  void ClearAll();
  void SetAll();
  void Assign(const TRecordsBitmap& other) { *this = other; }
  // Word by word; the other set is taken as clear beyond its size.
  void And(const TRecordsBitmap& other);
  void Or(const TRecordsBitmap& other);
  void Not();

  // The slot of the k-th set bit after `position` (k >= 1), or none.
  std::optional<std::uint32_t> FindNext(std::uint32_t position, std::uint32_t k = 1) const;
  // The slot of the k-th set bit before `position` (k >= 1), or none.
  std::optional<std::uint32_t> FindPrior(std::uint32_t position, std::uint32_t k = 1) const;
  // The k-th set bit from the start (k >= 1), or none.
  std::optional<std::uint32_t> Nth(std::uint32_t k) const { return FindNext(0, k); }
  // The number of consecutive set bits after `slot` (forward) or before it,
  // at most `limit`.
  std::uint32_t RunAfter(std::uint32_t slot, std::uint32_t limit, bool forward) const;

 private:
  void ClearTail();

  std::uint32_t size_ = 0;
  std::vector<std::uint32_t> words_;
};

}  // namespace cairn
