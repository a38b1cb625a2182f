// An index of owned objects by a 32-bit number: a flat open-addressing hash
// table, for the buffer cache's lookups by buffer number.
//
// Why not std::unordered_map: a lookup there follows a bucket to a heap node
// to the object, and every insert and erase allocates or frees a node. Here a
// slot holds the number and the object's pointer side by side in one array,
// so a lookup touches one or two cache lines and insert and erase allocate
// nothing (except when the table grows).
//
// Layout and policy: a power-of-two array of slots, linear probing from the
// number's Fibonacci hash, an empty slot is one without an object (so every
// number, 0 too, can be a key, but no object may be null). Erase shifts the
// following entries of the cluster back instead of leaving tombstones, so
// probes never grow longer with churn. The table doubles when it would be
// more than three quarters full and never shrinks (as a cache returns to its
// size). Objects are destroyed with the table or handed out by Remove/Drain.
// Not thread-safe: its owner serialises access.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace cairn {

template <typename T>
class TNumberIndex {
 public:
  TNumberIndex() { Reset(kMinCapacity); }
  TNumberIndex(const TNumberIndex&) = delete;
  TNumberIndex& operator=(const TNumberIndex&) = delete;

  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  std::size_t Capacity() const { return slots_.size(); }

  // The object of that number, or null.
  T* Find(std::uint32_t number) const {
    for (std::size_t i = Home(number);; i = (i + 1) & mask_) {
      const TSlot& slot = slots_[i];
      if (!slot.Object) return nullptr;
      if (slot.Number == number) return slot.Object.get();
    }
  }

  // Takes `object` (not null) under `number`: true. False when the number is
  // present already; `object` is then left with the caller.
  bool Insert(std::uint32_t number, std::unique_ptr<T>&& object) {
    if ((size_ + 1) * 4 > slots_.size() * 3) Grow();
    std::size_t i = Home(number);
    for (; slots_[i].Object; i = (i + 1) & mask_)
      if (slots_[i].Number == number) return false;
    slots_[i].Number = number;
    slots_[i].Object = std::move(object);
    ++size_;
    return true;
  }

  // Hands out the object of that number (null when absent).
  std::unique_ptr<T> Remove(std::uint32_t number) {
    std::size_t hole = Home(number);
    for (;; hole = (hole + 1) & mask_) {
      if (!slots_[hole].Object) return nullptr;
      if (slots_[hole].Number == number) break;
    }
    std::unique_ptr<T> object = std::move(slots_[hole].Object);
    --size_;
    // Close the gap: an entry further along the cluster moves into the hole
    // when the hole lies on its probe path (between its home and its slot).
    for (std::size_t j = (hole + 1) & mask_; slots_[j].Object; j = (j + 1) & mask_) {
      const std::size_t home = Home(slots_[j].Number);
      if (((j - home) & mask_) >= ((j - hole) & mask_)) {
        slots_[hole] = std::move(slots_[j]);
        hole = j;
      }
    }
    return object;
  }

  // Calls f(number, object) for each entry, in no particular order. f must
  // not insert or remove.
  template <typename F>
  void ForEach(F&& f) const {
    for (const TSlot& slot : slots_)
      if (slot.Object) f(slot.Number, *slot.Object);
  }

  // Hands every object to sink(std::unique_ptr<T>), in no particular order,
  // and leaves the table empty (its capacity stays).
  template <typename F>
  void Drain(F&& sink) {
    for (TSlot& slot : slots_)
      if (slot.Object) sink(std::move(slot.Object));
    size_ = 0;
  }

 private:
  static constexpr std::size_t kMinCapacity = 16;

  struct TSlot {
    std::uint32_t Number = 0;
    std::unique_ptr<T> Object;
  };

  std::size_t Home(std::uint32_t number) const {
    // Fibonacci hashing: the top bits of the product spread runs of
    // consecutive numbers (the usual keys) evenly over the table.
    return static_cast<std::size_t>((number * 0x9E3779B9u) >> shift_);
  }

  void Reset(std::size_t capacity) {
    slots_ = std::vector<TSlot>(capacity);
    mask_ = capacity - 1;
    shift_ = 32 - std::countr_zero(capacity);
  }

  void Grow() {
    std::vector<TSlot> old = std::move(slots_);
    Reset(old.size() * 2);
    for (TSlot& slot : old) {
      if (!slot.Object) continue;
      std::size_t i = Home(slot.Number);
      while (slots_[i].Object) i = (i + 1) & mask_;
      slots_[i] = std::move(slot);
    }
  }

  std::vector<TSlot> slots_;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
  int shift_ = 32;
};

}  // namespace cairn
