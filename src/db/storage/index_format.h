// The index file's on-disk layout: the 512-byte header, the 32 index
// descriptors of 768 bytes and the page header, with their decoders and
// encoders.
//
// Layout: header at 0, descriptors from 512 (slot i at 512 + 768 * i), pages
// from 25088 (page n, counted from 1, at 25088 + (n - 1) * page size). All
// integers are little-endian; a text[n] is a length byte and n characters.
// Slot 0 is the primary index, slots 1..30 the secondary indexes, slot 31
// the full-text index.
//
// Header (512 bytes):                Descriptor (768 bytes):
//   0 int32  change counter             0 text[60] index name
//   4        reserved, zero            61 uint16   key length
//   8 uint8  version, 6                63          reserved, zero
//   9 16     signature digest         126 uint8    descending option
//  25 int32  first free page, 0       127 uint8    case-insensitive
//  29 int32  next page number         128 uint8    unique
//  33 uint8  secondary index count    129 uint8    key compression
//  34 int32  root page of slot i,     130 uint8    field count
//            at 34 + 4 * i (32)       131 uint8    descending flag of key
// 162 int32  second root of slot i,                field i, at 131 + i (128)
//            at 162 + 4 * i (32)      259 int16    field number of key field
// 290 uint8  header-dirty flag                     i, at 259 + 2 * i (128)
// 291        reserved, zero           515 uint8    no record counts in
//                                                  branch entries
//                                     516          reserved, zero
//
// Page header (13 bytes), then the entries:
//   0 uint8  page type                Branch entry: key, int32 child page,
//   1 uint16 entry count                int32 record count below it (not
//   3 int32  previous page, 0           when the index has no counts).
//   7 int32  next page, 0             Leaf entry: key, int32 record slot;
//  11 uint16 entry bytes used           in a compressed leaf the key is cut
//                                       (see index_page.h).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "db/base/coding.h"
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

// Header fields (table above).
constexpr std::size_t kIndexHdrVersion = 8;
constexpr std::size_t kIndexHdrSignature = 9;
constexpr std::size_t kIndexHdrFirstFree = 25;
constexpr std::size_t kIndexHdrNextPage = 29;
constexpr std::size_t kIndexHdrSecondaryCount = 33;
constexpr std::size_t kIndexHdrRoots = 34;
constexpr std::size_t kIndexHdrSecondRoots = 162;
constexpr std::size_t kIndexHdrDirty = 290;
constexpr std::size_t kIndexHdrRootSize = 4;  // one int32 a slot in both root lists

// Descriptor fields (table above).
constexpr std::size_t kDescName = 0;
constexpr std::size_t kDescKeyLength = 61;
constexpr std::size_t kDescDescendingOption = 126;
constexpr std::size_t kDescCaseInsensitive = 127;
constexpr std::size_t kDescUnique = 128;
constexpr std::size_t kDescCompression = 129;
constexpr std::size_t kDescFieldCount = 130;
constexpr std::size_t kDescDescending = 131;  // one byte a key field
constexpr std::size_t kDescFields = 259;      // one int16 a key field
constexpr std::size_t kDescNoCounts = 515;

// Page header fields (table above).
constexpr std::size_t kPageHdrType = 0;
constexpr std::size_t kPageHdrCount = 1;
constexpr std::size_t kPageHdrPrevious = 3;
constexpr std::size_t kPageHdrNext = 7;
constexpr std::size_t kPageHdrBytesUsed = 11;

// Entry fields after the key.
constexpr std::size_t kEntryPointerSize = 4;  // child page (branch), record slot (leaf)
constexpr std::size_t kEntryCountSize = 4;    // records below a branch entry

static_assert(kIndexHdrRoots + kIndexHdrRootSize * kIndexSlotCount == kIndexHdrSecondRoots);
static_assert(kIndexHdrSecondRoots + kIndexHdrRootSize * kIndexSlotCount == kIndexHdrDirty);
static_assert(kIndexHdrDirty < kIndexHeaderSize);
static_assert(kDescName + 1 + kMaxIndexNameLength == kDescKeyLength);
static_assert(kDescDescending + kMaxKeyFields == kDescFields);
static_assert(kDescFields + 2 * kMaxKeyFields == kDescNoCounts);
static_assert(kDescNoCounts < kIndexDescriptorSize);
static_assert(kPageHdrBytesUsed + 2 == kPageHeaderSize);

// Field numbers with a special meaning in a key field list.
constexpr std::int16_t kRecordIdField = -1;
constexpr std::int16_t kRecordHashField = -2;

// Page types (page header field kPageHdrType).
enum : std::uint8_t {
  kPageRootBranch = 0,
  kPageBranch = 1,
  kPageLeaf = 2,
  kPageRootLeaf = 3,
  kPageTextParameters = 4,
};

// Key compression of leaves (descriptor field kDescCompression); also what the COMPRESS
// clause of an index definition names.
enum TIndexCompression : std::uint8_t {
  kCompressNone = 0,
  kCompressDuplicate = 1,  // leading bytes shared with the previous entry are dropped
  kCompressTrailing = 2,   // trailing zero bytes are dropped
  kCompressFull = 3,       // both
};

inline std::uint64_t PageOffset(std::int32_t page, std::uint32_t pageSize) {
  return kFirstPageOffset + std::uint64_t(page - 1) * pageSize;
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

  bool operator==(const TIndexDescriptor&) const = default;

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

  bool operator==(const TPageFormat&) const = default;
  static TPageFormat Of(const TIndexDescriptor& d, std::uint32_t pageSize) {
    return TPageFormat{pageSize, d.KeyLength, d.Unique != 0, d.NoCounts == 0, d.Compression};
  }
  std::uint32_t DataArea() const { return PageSize - kPageHeaderSize; }
  int BranchCapacity() const {
    return int(DataArea() / (KeyLength + kEntryPointerSize + (HasCounts ? kEntryCountSize : 0)));
  }
  int LeafCapacity() const { return int(DataArea() / (KeyLength + kEntryPointerSize)); }
};

}  // namespace cairn
