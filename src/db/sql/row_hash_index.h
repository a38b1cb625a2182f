// TRowHashIndex: finds the row of a packed record array whose key bytes
// equal those of a candidate record.
//
// The key of a record is the concatenation of some byte ranges of it (the
// stored bytes of the GROUP BY columns, or of every column for DISTINCT),
// so two records share a key exactly when those bytes are equal, which is
// the equality of the result table's keys. The index keeps only row
// numbers and hashes (open addressing, linear probing); the key bytes are
// compared in the rows themselves, so no key is copied per row or group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace cairn {

class TRowHashIndex {
 public:
  struct TRange {
    std::uint32_t Offset = 0;
    std::uint32_t Length = 0;
  };

  // Forgets every row; the key is made of these ranges of a record.
  void Reset(std::vector<TRange> ranges);
  void Clear();

  // The row (of rows, records of recordSize bytes each) whose key equals
  // that of record; when there is none, candidate is entered as the row of
  // that key (the caller appends the record as that row) and the second
  // value is true.
  std::pair<std::uint32_t, bool> FindOrAdd(const std::uint8_t* record, const std::uint8_t* rows,
                                           std::size_t recordSize, std::uint32_t candidate);

  std::size_t Size() const { return size_; }

 private:
  // A slot: row + 1 (0 = empty) and the upper half of the key's hash, in
  // one word so that a probe reads one cache line.
  struct TSlot {
    std::uint32_t Row = 0;
    std::uint32_t Tag = 0;
  };

  std::uint64_t Hash(const std::uint8_t* record) const;
  bool SameKey(const std::uint8_t* a, const std::uint8_t* b) const;
  void Grow(const std::uint8_t* rows, std::size_t recordSize);

  std::vector<TRange> ranges_;
  std::vector<TSlot> slots_;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
};

}  // namespace cairn
