// The on-disk layout of a table's BLOB file (".blb").
//
// A 512-byte header at offset 0, then blocks of the table's BLOB block size
// numbered from 1: block n starts at 512 + (n - 1) * block size. Each value
// of a BLOB field is a chain of blocks linked both ways; every block of a
// chain carries the revision number of the value it belongs to, and the
// first block also carries the stored size of the whole value. Blocks no
// value uses form the free chain, linked through their next links from the
// header's first-free-block number. All integers are little-endian.
//
// Header:                           Block:
//   0 int32  change counter           0 int32  previous block (0 in the first)
//   4        reserved, zero           4 int32  next block (0 in the last);
//   8 uint8  version, 6                        in a free block the next free
//   9 16     signature digest          8 uint16 data bytes used
//  25 int32  first free block, 0      10 int32  owner revision
//  29 int32  next block number        14 int32  total stored size (first
//  33 uint8  header-dirty flag                  block only, 0 in the others)
//  34        reserved, zero           18        data
//
// The record refers to a value by 8 bytes after the field's NULL flag: the
// first block (0 = no value) and the value's revision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "db/base/coding.h"
#include "db/base/crypto.h"
#include "db/base/errors.h"

namespace cairn {

inline constexpr std::size_t kBlobHeaderSize = 512;
inline constexpr std::size_t kBlockHeaderSize = 18;
inline constexpr std::uint8_t kBlobFileVersion = 6;
inline constexpr std::size_t kMinBlobBlockSize = 64;
inline constexpr std::size_t kMaxBlobBlockSize = 65536;

// Header offsets.
inline constexpr std::size_t kBlobHdrChangeCount = 0;
inline constexpr std::size_t kBlobHdrVersion = 8;
inline constexpr std::size_t kBlobHdrSignature = 9;
inline constexpr std::size_t kBlobHdrFirstFree = 25;
inline constexpr std::size_t kBlobHdrNextBlock = 29;
inline constexpr std::size_t kBlobHdrDirty = 33;

// Block header offsets.
inline constexpr std::size_t kBlockPrevious = 0;
inline constexpr std::size_t kBlockNext = 4;
inline constexpr std::size_t kBlockUsed = 8;
inline constexpr std::size_t kBlockOwnerRevision = 10;
inline constexpr std::size_t kBlockTotalSize = 14;

// BLOB reference in a record, relative to the byte after the NULL flag.
inline constexpr std::size_t kBlobRefFirstBlock = 0;
inline constexpr std::size_t kBlobRefRevision = 4;
inline constexpr std::size_t kBlobRefSize = 8;

// True for the block sizes a table may use: 64 ... 65536, a multiple of 8.
constexpr bool ValidBlobBlockSize(std::size_t size) {
  return size >= kMinBlobBlockSize && size <= kMaxBlobBlockSize && size % 8 == 0;
}

// File offset of block n (n >= 1).
constexpr std::uint64_t BlobBlockOffset(std::int32_t n, std::size_t blockSize) {
  return kBlobHeaderSize + static_cast<std::uint64_t>(n - 1) * blockSize;
}

// The 512-byte header image of a new, empty BLOB file: version 6, the
// given signature digest, next block 1, no free blocks, header-dirty set.
void InitBlobHeader(std::uint8_t* header, const TDigest& signature);

// The checks made when a BLOB file is opened: a version other than 6 raises
// CAIRN_OLDVERSION for the older codes 0-5 and CAIRN_BADSIGNATURE for any
// other; a signature digest equal neither to `engineSignature` nor to the
// digest of "CAIRN_SIG" raises CAIRN_BADSIGNATURE.
void CheckBlobHeader(const std::uint8_t* header, const TDigest& engineSignature,
                     const TErrorContext& context);

// The header check made when a cursor opens the table: the next block
// number is at least 1 and the free-chain head is 0 or a block of the file;
// else CAIRN_HEADERCORRUPT.
void VerifyBlobHeader(const std::uint8_t* header, const TErrorContext& context);

}  // namespace cairn
