#include "db/sql/row_hash_index.h"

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

}  // namespace

void TRowHashIndex::Reset(std::vector<TRange> ranges) {
  ranges_ = std::move(ranges);
  Clear();
}

void TRowHashIndex::Clear() {
  rows_.assign(kInitialSlots, 0);
  hashes_.assign(kInitialSlots, 0);
  size_ = 0;
  mask_ = kInitialSlots - 1;
}

std::uint64_t TRowHashIndex::Hash(const std::uint8_t* record) const {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (const TRange& r : ranges_) {
    const std::uint8_t* p = record + r.Offset;
    std::uint32_t n = r.Length;
    while (n >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * 0x100000001b3ULL;
      h ^= h >> 29;
      p += 8;
      n -= 8;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    h = (h ^ tail ^ (std::uint64_t(n) << 56)) * 0x100000001b3ULL;
    h ^= h >> 29;
  }
  return Mix(h);
}

bool TRowHashIndex::SameKey(const std::uint8_t* a, const std::uint8_t* b) const {
  for (const TRange& r : ranges_)
    if (std::memcmp(a + r.Offset, b + r.Offset, r.Length) != 0) return false;
  return true;
}

void TRowHashIndex::Grow() {
  const std::size_t slots = rows_.size() * 2;
  std::vector<std::uint32_t> rows(slots, 0);
  std::vector<std::uint64_t> hashes(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::size_t s = 0; s < rows_.size(); ++s) {
    if (rows_[s] == 0) continue;
    std::size_t i = hashes_[s] & mask;
    while (rows[i] != 0) i = (i + 1) & mask;
    rows[i] = rows_[s];
    hashes[i] = hashes_[s];
  }
  rows_ = std::move(rows);
  hashes_ = std::move(hashes);
  mask_ = mask;
}

std::pair<std::uint32_t, bool> TRowHashIndex::FindOrAdd(const std::uint8_t* record,
                                                        const std::uint8_t* rows,
                                                        std::size_t recordSize,
                                                        std::uint32_t candidate) {
  if (rows_.empty()) Clear();
  const std::uint64_t h = Hash(record);
  std::size_t i = h & mask_;
  while (rows_[i] != 0) {
    if (hashes_[i] == h) {
      const std::uint32_t row = rows_[i] - 1;
      if (SameKey(record, rows + std::size_t(row) * recordSize)) return {row, false};
    }
    i = (i + 1) & mask_;
  }
  rows_[i] = candidate + 1;
  hashes_[i] = h;
  ++size_;
  // At most half the slots full keeps the probe runs short.
  if (size_ * 2 > rows_.size()) Grow();
  return {candidate, true};
}

}  // namespace cairn
