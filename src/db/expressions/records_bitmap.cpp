/*
 * Implements the slot set as 32-bit words and the locked pool that lends such sets out. Operations
 * that can write past the last slot (SetAll, Not, a shrinking SetSize) finish with ClearTail,
 * because counting and searching read whole words and do not mask the end themselves. FindNext and
 * FindPrior skip a word by its bit count and look at single bits only in the word that holds the
 * answer. The pool holds its mutex just while it touches the free list.
 */
#include "db/expressions/records_bitmap.h"

#include <algorithm>
#include <bit>

namespace cairn {

namespace {
constexpr std::size_t kWordStep = 512 / sizeof(std::uint32_t);

// Rounds the capacity up to whole steps: 5000 slots need 157 words, so room for 256 is reserved. A
// count that already fits changes nothing.
void Reserve(std::vector<std::uint32_t>& words, std::size_t count) {
  if (count > words.capacity()) words.reserve((count + kWordStep - 1) / kWordStep * kWordStep);
}
}  // namespace

void TRecordsBitmap::SetSize(std::uint32_t size) {
  const std::uint32_t oldSize = size_;
  size_ = size;
  const std::size_t count = (std::size_t(size) + 31) / 32;
  Reserve(words_, count);
  words_.resize(count, 0);
  // Dropped slots may share the last kept word. Shrinking from 40 to 35 keeps two words, and
  // without this slots 36 to 40 would reappear when the set grows again.
  if (size < oldSize) ClearTail();
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
  // A vector must not be assigned from a range of its own elements.
  if (this == &other) return;
  size_ = other.size_;
  Reserve(words_, other.words_.size());
  words_.assign(other.words_.begin(), other.words_.end());
}

void TRecordsBitmap::ClearTail() {
  const std::uint32_t used = size_ & 31;
  // When the size is a multiple of 32 the last word is full, and the mask would come out as 0 and
  // wipe it.
  if (used != 0 && !words_.empty()) words_.back() &= (1u << used) - 1u;
}

void TRecordsBitmap::Include(std::uint32_t slot) {
  if (slot < 1 || slot > size_) return;
  words_[(slot - 1) >> 5] |= 1u << ((slot - 1) & 31);
}

void TRecordsBitmap::Exclude(std::uint32_t slot) {
  if (slot < 1 || slot > size_) return;
  words_[(slot - 1) >> 5] &= ~(1u << ((slot - 1) & 31));
}

std::uint32_t TRecordsBitmap::Count() const {
  std::uint32_t count = 0;
  for (std::uint32_t w : words_) {
    if (w == 0) continue;
    count += w == ~0u ? 32u : std::uint32_t(std::popcount(w));
  }
  return count;
}

void TRecordsBitmap::ClearAll() {
  std::fill(words_.begin(), words_.end(), 0u);
}

void TRecordsBitmap::SetAll() {
  std::fill(words_.begin(), words_.end(), ~0u);
  ClearTail();
}

void TRecordsBitmap::And(const TRecordsBitmap& other) {
  for (std::size_t i = 0; i < words_.size(); ++i)
    words_[i] &= i < other.words_.size() ? other.words_[i] : 0u;
  ClearTail();
}

void TRecordsBitmap::Or(const TRecordsBitmap& other) {
  for (std::size_t i = 0; i < words_.size() && i < other.words_.size(); ++i)
    words_[i] |= other.words_[i];
  ClearTail();
}

void TRecordsBitmap::Not() {
  for (std::uint32_t& w : words_) w = ~w;
  ClearTail();
}

// With slots 3 and 40 set, position 0 and k = 2, word 0 holds one bit, so k drops to 1 and the
// search jumps to bit 32. There 7 zeros are skipped and bit 39 gives slot 40.
std::optional<std::uint32_t> TRecordsBitmap::FindNext(std::uint32_t position,
                                                      std::uint32_t k) const {
  if (k == 0) return std::nullopt;
  // Bit index (0-based) to start from: slot position + 1 is bit `position`.
  std::size_t bit = position;
  while (bit < size_) {
    const std::size_t word = bit >> 5;
    std::uint32_t w = words_[word] >> (bit & 31);
    if (w == 0) {
      bit = (word + 1) << 5;
      continue;
    }
    const std::uint32_t here = std::uint32_t(std::popcount(w));
    if (here < k) {
      k -= here;
      bit = (word + 1) << 5;
      continue;
    }
    // The k-th set bit of w.
    for (;;) {
      const int skip = std::countr_zero(w);
      bit += std::size_t(skip);
      w >>= skip;
      // The word holds at least k set bits here, so w cannot run out before k reaches 0.
      if (--k == 0) return std::uint32_t(bit + 1);
      w >>= 1;
      ++bit;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> TRecordsBitmap::FindPrior(std::uint32_t position,
                                                       std::uint32_t k) const {
  if (k == 0 || position <= 1) return std::nullopt;
  // Bits 0 ... last are candidates: slots 1 ... position - 1.
  std::int64_t last = std::min<std::int64_t>(std::int64_t(position) - 2, std::int64_t(size_) - 1);
  while (last >= 0) {
    const std::size_t word = std::size_t(last) >> 5;
    const int top = int(last & 31);
    std::uint32_t w = words_[word];
    // Drops the bits above the start. For position 40, last is 38 and top is 6, so the mask 127
    // removes slot 40 itself.
    if (top < 31) w &= (2u << top) - 1u;
    if (w == 0) {
      last = std::int64_t(word << 5) - 1;
      continue;
    }
    const std::uint32_t here = std::uint32_t(std::popcount(w));
    if (here < k) {
      k -= here;
      // From word 0 this gives -1 and ends the loop, which is why last is signed.
      last = std::int64_t(word << 5) - 1;
      continue;
    }
    for (;;) {
      const int high = 31 - std::countl_zero(w);
      if (--k == 0) return std::uint32_t((word << 5) + std::size_t(high) + 1);
      w &= ~(1u << high);
    }
  }
  return std::nullopt;
}

std::uint32_t TRecordsBitmap::RunAfter(std::uint32_t slot, std::uint32_t limit,
                                       bool forward) const {
  if (!forward) {
    std::uint32_t run = 0;
    while (run < limit && slot > run + 1 && Test(slot - run - 1)) ++run;
    return run;
  }
  // Forward, a word at a time: slot + 1 is bit `slot` (0-based).
  std::uint32_t run = 0;
  std::size_t bit = slot;
  while (run < limit && bit < size_) {
    // The shift brings in zeros from the top, so a run reaches `available` only if it fills the
    // rest of the word and may go on in the next one.
    const std::uint32_t w = words_[bit >> 5] >> (bit & 31);
    const std::uint32_t available = 32 - std::uint32_t(bit & 31);
    const std::uint32_t ones =
        std::min<std::uint32_t>(std::uint32_t(std::countr_one(w)), available);
    run += ones;
    if (ones < available) break;
    bit += ones;
  }
  // Whole words are added, so the run can overshoot the limit. The inner min keeps the subtraction
  // from wrapping when slot lies beyond the size.
  return std::min<std::uint32_t>(run,
                                 std::min<std::uint32_t>(limit, size_ - std::min(size_, slot)));
}

// ---- TRecordsBitmapStack ----

TRecordsBitmapStack& TRecordsBitmapStack::Instance() {
  static TRecordsBitmapStack pool;
  return pool;
}

std::unique_ptr<TRecordsBitmap> TRecordsBitmapStack::Acquire() {
  std::unique_ptr<TRecordsBitmap> bitmap;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!free_.empty()) {
      bitmap = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!bitmap) return std::make_unique<TRecordsBitmap>();
  // Release stores a set with its old bits, so they are cleared here, after the lock is given up.
  bitmap->ClearAll();
  return bitmap;
}

void TRecordsBitmapStack::Release(std::unique_ptr<TRecordsBitmap> bitmap) {
  if (!bitmap) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (free_.size() < kCapacity) free_.push_back(std::move(bitmap));
}

std::size_t TRecordsBitmapStack::FreeCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return free_.size();
}

}  // namespace cairn
