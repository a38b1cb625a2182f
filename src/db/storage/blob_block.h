// TBlock: one cached block of a BLOB file.
//
// The block keeps its image as it is on disk, deciphered: the 18-byte block
// header followed by the data area. Setters mark the block dirty; the cache
// that owns the block writes dirty blocks back through StoreImage, which
// enciphers the copy it writes when the table is encrypted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/base/crypto.h"
#include "db/storage/blob_format.h"
#include "db/storage/buffer.h"

namespace cairn {

class TBlock : public TBuffer {
 public:
  // `file` is the BLOB file whose cache holds the block, or null for a block
  // kept outside a buffered file (no cipher then).
  TBlock(TBufferedFile* file, std::size_t blockSize);

  std::int32_t BlockNumber() const { return static_cast<std::int32_t>(Number()); }
  void SetDirty(bool dirty) { dirty ? MarkDirty() : MarkClean(); }

  std::size_t BlockSize() const { return Size(); }
  // Data bytes one block can hold.
  std::size_t Capacity() const { return Size() - kBlockHeaderSize; }

  std::int32_t PreviousBlock() const { return GetI32(Data() + kBlockPrevious); }
  std::int32_t NextBlock() const { return GetI32(Data() + kBlockNext); }
  std::uint16_t UsedBytes() const { return GetU16(Data() + kBlockUsed); }
  std::int32_t OwnerRevision() const { return GetI32(Data() + kBlockOwnerRevision); }
  std::int32_t TotalSize() const { return GetI32(Data() + kBlockTotalSize); }
  void SetPreviousBlock(std::int32_t v) { SetField(kBlockPrevious, v); }
  void SetNextBlock(std::int32_t v) { SetField(kBlockNext, v); }
  void SetUsedBytes(std::uint16_t v);
  void SetOwnerRevision(std::int32_t v) { SetField(kBlockOwnerRevision, v); }
  void SetTotalSize(std::int32_t v) { SetField(kBlockTotalSize, v); }

  // Copies data bytes from `offset` into `destination`, at most up to the
  // used bytes; returns the number copied. A count beyond the capacity
  // raises CAIRN_INVALIDBLOBLEN.
  std::size_t ReadData(std::size_t offset, std::size_t count, void* destination) const;
  // Copies `count` bytes to data `offset` and sets the used bytes to
  // offset + count. Beyond the capacity raises CAIRN_INVALIDBLOBLEN.
  void WriteData(std::size_t offset, std::size_t count, const void* source);

  // Zeroes header and data; the block is clean afterwards.
  using TBuffer::Clear;
  void Clear() { TBuffer::Clear(0); }
  // From and to the on-disk image, deciphering and enciphering with the
  // owning file's cipher; the block is clean afterwards.
  void LoadImage(const std::uint8_t* image) override;
  void StoreImage(std::uint8_t* image) override;
  // The same with an explicit cipher (null for plain images).
  void LoadImage(const std::uint8_t* image, const TBlowfishCbc* cipher);
  void StoreImage(std::uint8_t* image, const TBlowfishCbc* cipher);

  const std::uint8_t* Image() const { return Data(); }

 private:
  void SetField(std::size_t offset, std::int32_t v) {
    PutI32(Data() + offset, v);
    MarkDirty();
  }
  const TBlowfishCbc* FileCipher() const;
};

}  // namespace cairn
