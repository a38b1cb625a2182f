// TRecordsBitmap: a set of record slot numbers 1 ... n.
//
// Filters and conditions are evaluated into these sets: a cursor keeps the
// slots its filters let through (the visible records) and the slots of its
// range, and navigation in natural order walks the set bits.
//
// Invariants: slot s is bit (s - 1) mod 32 of word (s - 1) div 32; bits
// beyond n are always 0, so Count, Not and FindPrior never see them.
// Operations on a slot outside 1 ... n do nothing (Test answers false).
// Word storage grows in steps of 512 bytes (128 words), so a pooled set
// reused for a table of about the same size does not reallocate.
//
// TRecordsBitmapStack is the engine-wide pool of free sets (at most 64,
// under its own lock): evaluation steps take their temporary sets from it
// through TPooledBitmap, which gives the set back on every path.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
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
  // Word storage held (grown in 128-word steps).
  std::size_t Capacity() const { return words_.capacity(); }

  bool Test(std::uint32_t slot) const {
    return slot >= 1 && slot <= size_ && (words_[(slot - 1) >> 5] >> ((slot - 1) & 31)) & 1u;
  }
  void Include(std::uint32_t slot);
  void Exclude(std::uint32_t slot);

  // The number of set bits.
  std::uint32_t Count() const;
  void ClearAll();
  void SetAll();
  // Size and words copied.
  void Assign(const TRecordsBitmap& other);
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

// The pool of free bitmaps shared by all sessions and threads.
class TRecordsBitmapStack {
 public:
  static constexpr std::size_t kCapacity = 64;

  static TRecordsBitmapStack& Instance();

  // The last pooled set with every bit cleared (its size kept), or a new
  // empty set.
  std::unique_ptr<TRecordsBitmap> Acquire();
  // Pools the set, or frees it when the pool already holds kCapacity.
  void Release(std::unique_ptr<TRecordsBitmap> bitmap);
  std::size_t FreeCount();

 private:
  TRecordsBitmapStack() = default;
  std::mutex lock_;
  std::vector<std::unique_ptr<TRecordsBitmap>> free_;
};

// A set taken from the pool for the length of a scope.
class TPooledBitmap {
 public:
  TPooledBitmap() : bitmap_(TRecordsBitmapStack::Instance().Acquire()) {}
  // A pooled copy of `other` (size and bits).
  explicit TPooledBitmap(const TRecordsBitmap& other) : TPooledBitmap() { bitmap_->Assign(other); }
  ~TPooledBitmap() { TRecordsBitmapStack::Instance().Release(std::move(bitmap_)); }
  TPooledBitmap(const TPooledBitmap&) = delete;
  TPooledBitmap& operator=(const TPooledBitmap&) = delete;

  TRecordsBitmap& operator*() { return *bitmap_; }
  TRecordsBitmap* operator->() { return bitmap_.get(); }

 private:
  std::unique_ptr<TRecordsBitmap> bitmap_;
};

}  // namespace cairn
