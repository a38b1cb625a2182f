/*
 * Maps key bytes to chains of row numbers using open addressing with linear probing. Add finds the
 * key's slot, then either writes a new arena entry or links the row behind the entry's last one
 * through next_. First returns the head of that chain, from which a caller walks on. Slots hold
 * arena offsets, not pointers, so the arena may reallocate as it grows.
 */
#include "db/sql/join_hash.h"

#include <cstring>

namespace cairn {

namespace {

// Must be a power of two: Probe and Grow use size - 1 as a bit mask, and doubling keeps that true.
constexpr std::size_t kInitialSlots = 256;

// Entries start at whatever byte the previous key ended on, so the fields may be unaligned and are
// copied with memcpy.
std::uint32_t Load32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Store32(char* p, std::uint32_t v) {
  std::memcpy(p, &v, 4);
}

}  // namespace

void TJoinHash::Clear() {
  slots_.assign(kInitialSlots, TSlot{});
  arena_.clear();
  next_.clear();
  keys_ = 0;
}

std::uint64_t TJoinHash::HashOf(std::string_view key) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ key.size();
  const char* p = key.data();
  std::size_t n = key.size();
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0x100000001b3ULL;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  // The last 0 to 7 bytes are padded with zeros; the length mixed into the seed separates keys
  // that differ only in trailing zero bytes.
  std::uint64_t tail = 0;
  std::memcpy(&tail, p, n);
  h = (h ^ tail) * 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

bool TJoinHash::Matches(const TSlot& slot, std::string_view key, std::uint64_t hash) const {
  if (slot.Hash != hash) return false;
  const char* entry = arena_.data() + slot.Entry;
  return Load32(entry) == key.size() &&
         std::memcmp(entry + kEntryHeader, key.data(), key.size()) == 0;
}

// Returns the key's slot or the empty slot where it belongs. The loop ends because Add keeps at
// least half of the slots empty.
std::size_t TJoinHash::Probe(std::string_view key, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].Entry != kNone && !Matches(slots_[i], key, hash)) i = (i + 1) & mask;
  return i;
}

void TJoinHash::Grow() {
  std::vector<TSlot> old = std::move(slots_);
  slots_.assign(old.size() * 2, TSlot{});
  const std::size_t mask = slots_.size() - 1;
  // The stored keys are distinct, so the saved hashes are enough to place them and no key bytes
  // are compared.
  for (const TSlot& s : old) {
    if (s.Entry == kNone) continue;
    std::size_t i = s.Hash & mask;
    while (slots_[i].Entry != kNone) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void TJoinHash::Add(std::string_view key, std::uint32_t row) {
  if (slots_.empty()) Clear();
  if (next_.size() <= row) next_.resize(std::size_t(row) + 1, kNone);
  const std::uint64_t hash = HashOf(key);
  const std::size_t i = Probe(key, hash);
  if (slots_[i].Entry != kNone) {
    char* entry = arena_.data() + slots_[i].Entry;
    // Link the old last row to the new one before overwriting it: rows 2 then 5 give next_[2] = 5,
    // last = 5.
    next_[Load32(entry + 8)] = row;
    Store32(entry + 8, row);
    return;
  }
  const std::size_t at = arena_.size();
  arena_.resize(at + kEntryHeader + key.size());
  char* entry = arena_.data() + at;
  Store32(entry, static_cast<std::uint32_t>(key.size()));
  Store32(entry + 4, row);
  Store32(entry + 8, row);
  std::memcpy(entry + kEntryHeader, key.data(), key.size());
  slots_[i] = TSlot{hash, static_cast<std::uint32_t>(at)};
  // The 129th key makes 258 > 256, so the table doubles to 512 slots.
  if (++keys_ * 2 > slots_.size()) Grow();
}

std::uint32_t TJoinHash::First(std::string_view key) const {
  // Also covers a table that was never filled, whose empty slots_ would give Probe no slot to
  // read.
  if (keys_ == 0) return kNone;
  const TSlot& s = slots_[Probe(key, HashOf(key))];
  return s.Entry == kNone ? kNone : Load32(arena_.data() + s.Entry + 4);
}

}  // namespace cairn
