/*
 * Maps the key bytes of packed records to row numbers through an open-addressing table that stores
 * no keys. Reset fixes which byte ranges form the key, and Hash and SameKey both walk those merged
 * ranges, so equal keys give equal hashes. FindOrAdd probes from the hash, settles a matching tag
 * by comparing the records, and enters the candidate when the probe ends at an empty slot. The
 * caller must append a new candidate to its rows before the next call, since later probes and Grow
 * read it there.
 */
#include "db/sql/row_hash_index.h"

#include <algorithm>
#include <cstring>

namespace cairn {

namespace {

constexpr std::size_t kInitialSlots = 1024;

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

std::uint64_t Word(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

}  // namespace

void TRowHashIndex::Reset(std::vector<TRange> ranges) {
  // Equality does not depend on the order of the ranges: adjacent and
  // overlapping ones are merged into one.
  std::sort(ranges.begin(), ranges.end(),
            [](const TRange& a, const TRange& b) { return a.Offset < b.Offset; });
  ranges_.clear();
  for (const TRange& r : ranges) {
    if (r.Length == 0) continue;
    if (!ranges_.empty() && r.Offset <= ranges_.back().Offset + ranges_.back().Length) {
      TRange& last = ranges_.back();
      // Ranges at offset 10, length 5 and offset 15, length 3 touch, so the length becomes max(5,
      // 15 + 3 - 10) = 8. The max keeps a range lying inside the last one from shortening it.
      last.Length = std::max(last.Length, r.Offset + r.Length - last.Offset);
      continue;
    }
    ranges_.push_back(r);
  }
  Clear();
}

void TRowHashIndex::Clear() {
  slots_.assign(kInitialSlots, TSlot{});
  size_ = 0;
  mask_ = kInitialSlots - 1;
}

std::uint64_t TRowHashIndex::Hash(const std::uint8_t* record) const {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (const TRange& r : ranges_) {
    const std::uint8_t* p = record + r.Offset;
    std::uint32_t n = r.Length;
    for (; n >= 8; p += 8, n -= 8) {
      h = (h ^ Word(p)) * 0x100000001b3ULL;
      h ^= h >> 29;
    }
    std::uint64_t tail = 0;
    for (std::uint32_t k = 0; k < n; ++k) tail |= std::uint64_t(p[k]) << (8 * k);
    // The count of leftover bytes goes into the top byte, which a tail of at most 7 bytes leaves
    // free.
    h = (h ^ tail ^ (std::uint64_t(n) << 56)) * 0x100000001b3ULL;
    h ^= h >> 29;
  }
  return Mix(h);
}

bool TRowHashIndex::SameKey(const std::uint8_t* a, const std::uint8_t* b) const {
  for (const TRange& r : ranges_) {
    std::uint32_t i = 0;
    for (; i + 8 <= r.Length; i += 8)
      if (Word(a + r.Offset + i) != Word(b + r.Offset + i)) return false;
    for (; i < r.Length; ++i)
      if (a[r.Offset + i] != b[r.Offset + i]) return false;
  }
  return true;
}

void TRowHashIndex::Grow(const std::uint8_t* rows, std::size_t recordSize) {
  std::vector<TSlot> old = std::move(slots_);
  slots_.assign(old.size() * 2, TSlot{});
  mask_ = slots_.size() - 1;
  for (const TSlot& s : old) {
    if (s.Row == 0) continue;
    // The stored tag is the upper half of the hash while the slot comes from its low bits, so the
    // key is hashed again from its row.
    std::size_t i = Hash(rows + std::size_t(s.Row - 1) * recordSize) & mask_;
    while (slots_[i].Row != 0) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

std::pair<std::uint32_t, bool> TRowHashIndex::FindOrAdd(const std::uint8_t* record,
                                                        const std::uint8_t* rows,
                                                        std::size_t recordSize,
                                                        std::uint32_t candidate) {
  if (slots_.empty()) Clear();
  const std::uint64_t h = Hash(record);
  const auto tag = static_cast<std::uint32_t>(h >> 32);
  std::size_t i = h & mask_;
  while (slots_[i].Row != 0) {
    if (slots_[i].Tag == tag) {
      const std::uint32_t row = slots_[i].Row - 1;
      if (SameKey(record, rows + std::size_t(row) * recordSize)) return {row, false};
    }
    i = (i + 1) & mask_;
  }
  slots_[i] = TSlot{candidate + 1, tag};
  // With 1024 slots the 513th key makes 1026 > 1024 and doubles the table.
  ++size_;
  // At most half the slots full keeps the probe runs short. The candidate
  // is not among the rows yet: it is placed again from its own record.
  if (size_ * 2 > slots_.size()) {
    slots_[i] = TSlot{};
    Grow(rows, recordSize);
    std::size_t j = h & mask_;
    while (slots_[j].Row != 0) j = (j + 1) & mask_;
    slots_[j] = TSlot{candidate + 1, tag};
  }
  return {candidate, true};
}

}  // namespace cairn
