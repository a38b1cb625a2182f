// The index file's on-disk layout: the 512-byte header, the 32 index
// descriptors of 768 bytes and the page header, with their decoders and
// encoders.
//
// Layout: header at 0, descriptors from 512 (slot i at 512 + 768 * i), pages
// from 25088 (page n, counted from 1, at 25088 + (n - 1) * page size). All
// integers are little-endian; a text[n] is a length byte and n characters.
// Slot 0 is the primary index, slots 1..30 the secondary indexes, slot 31
// the full-text index.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "db/base/crypto.h"

namespace cairn {

constexpr int kIndexSlotCount = 32;
constexpr int kPrimarySlot = 0;
constexpr int kTextSlot = 31;
constexpr int kMaxSecondaryIndexes = 30;
constexpr int kMaxKeyFields = 128;
constexpr int kMaxIndexNameLength = 60;
constexpr int kMaxKeyLength = 4106;  // without the record id suffix
constexpr int kRecordIdSuffix = 4;   // appended to the keys of non-unique indexes
constexpr int kMaxTreeDepth = 64;

constexpr std::uint32_t kIndexHeaderSize = 512;
constexpr std::uint32_t kIndexDescriptorSize = 768;
constexpr std::uint32_t kIndexDescriptorsOffset = 512;
constexpr std::uint32_t kIndexDescriptorsSize = kIndexDescriptorSize * kIndexSlotCount;  // 24576
constexpr std::uint32_t kFirstPageOffset = kIndexDescriptorsOffset + kIndexDescriptorsSize;
constexpr std::uint32_t kPageHeaderSize = 13;
constexpr std::uint32_t kMinIndexPageSize = 1024;
constexpr std::uint32_t kMaxIndexPageSize = 16384;
constexpr std::uint8_t kIndexFormatVersion = 6;

// Field numbers with a special meaning in a key field list.
constexpr std::int16_t kRecordIdField = -1;
constexpr std::int16_t kRecordHashField = -2;

// Page types (page header byte 0).
enum : std::uint8_t {
  kPageRootBranch = 0,
  kPageBranch = 1,
  kPageLeaf = 2,
  kPageRootLeaf = 3,
  kPageTextParameters = 4,
};

// Key compression of leaves (descriptor byte 129).
enum : std::uint8_t {
  kCompressNone = 0,
  kCompressDuplicate = 1,  // leading bytes shared with the previous entry are dropped
  kCompressTrailing = 2,   // trailing zero bytes are dropped
  kCompressFull = 3,       // both
};

inline std::uint64_t PageOffset(std::int32_t page, std::uint32_t pageSize) {
  return kFirstPageOffset + std::uint64_t(page - 1) * pageSize;
}

// Little-endian access to byte images.
inline std::uint16_t GetU16(const std::uint8_t* p) {
  return std::uint16_t(p[0] | p[1] << 8);
}
inline std::int16_t GetI16(const std::uint8_t* p) {
  return std::int16_t(GetU16(p));
}
inline std::uint32_t GetU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
inline std::int32_t GetI32(const std::uint8_t* p) {
  return std::int32_t(GetU32(p));
}
inline void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
inline void PutI16(std::uint8_t* p, std::int16_t v) {
  PutU16(p, std::uint16_t(v));
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}
inline void PutI32(std::uint8_t* p, std::int32_t v) {
  PutU32(p, std::uint32_t(v));
}

// A text[n] field: length byte (cut to n) and the characters.
std::string GetText(const std::uint8_t* p, std::size_t capacity);
void PutText(std::uint8_t* p, std::size_t capacity, const std::string& text);

// One index descriptor (768 bytes). Field numbers beyond FieldCount are 0.
struct TIndexDescriptor {
  std::string Name;
  std::uint16_t KeyLength = 0;
  std::uint8_t DescendingOption = 0;
  std::uint8_t CaseInsensitive = 0;
  std::uint8_t Unique = 0;
  std::uint8_t Compression = kCompressNone;
  std::uint8_t FieldCount = 0;
  std::array<std::uint8_t, kMaxKeyFields> Descending{};
  std::array<std::int16_t, kMaxKeyFields> Fields{};
  std::uint8_t NoCounts = 0;  // branch entries carry no record counts (slot 31)

  void Decode(const std::uint8_t* image);
  void Encode(std::uint8_t* image) const;  // writes all 768 bytes
  bool Empty() const { return FieldCount == 0; }
  // The default primary index: unnamed, unique, keyed on the record id.
  bool IsDefaultPrimary() const;
  static TIndexDescriptor DefaultPrimary();
};

// What a page decoder must know about the index the page belongs to; the
// page itself does not record it.
struct TPageFormat {
  std::uint32_t PageSize = 0;
  std::uint16_t KeyLength = 0;
  bool Unique = true;
  bool HasCounts = true;
  std::uint8_t Compression = kCompressNone;

  static TPageFormat Of(const TIndexDescriptor& d, std::uint32_t pageSize) {
    return TPageFormat{pageSize, d.KeyLength, d.Unique != 0, d.NoCounts == 0, d.Compression};
  }
  std::uint32_t DataArea() const { return PageSize - kPageHeaderSize; }
  int BranchCapacity() const { return int(DataArea() / (KeyLength + (HasCounts ? 8u : 4u))); }
  int LeafCapacity() const { return int(DataArea() / (KeyLength + 4u)); }
};

}  // namespace cairn
