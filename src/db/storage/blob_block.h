// TBlock: one cached block of a BLOB file.
//
// The block keeps its image as it is on disk, deciphered: the 18-byte block
// header followed by the data area. Setters mark the block dirty; the cache
// that owns the block writes dirty blocks back through StoreImage. While a
// block is pinned the cache neither evicts nor writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/engine/crypto.h"
#include "db/storage/blob_format.h"

namespace cairn {

class TBlock {
 public:
  explicit TBlock(std::size_t blockSize) : image_(blockSize, 0) {}

  std::int32_t Number() const { return number_; }
  void SetNumber(std::int32_t number) { number_ = number; }
  bool Dirty() const { return dirty_; }
  void SetDirty(bool dirty) { dirty_ = dirty; }
  std::uint16_t PinCount() const { return pins_; }
  void Pin() { ++pins_; }
  void Unpin() {
    if (pins_ > 0) --pins_;
  }

  std::size_t BlockSize() const { return image_.size(); }
  // Data bytes one block can hold.
  std::size_t Capacity() const { return image_.size() - kBlockHeaderSize; }

  std::int32_t PreviousBlock() const { return GetInt32(&image_[kBlockPrevious]); }
  std::int32_t NextBlock() const { return GetInt32(&image_[kBlockNext]); }
  std::uint16_t UsedBytes() const { return GetUInt16(&image_[kBlockUsed]); }
  std::int32_t OwnerRevision() const { return GetInt32(&image_[kBlockOwnerRevision]); }
  std::int32_t TotalSize() const { return GetInt32(&image_[kBlockTotalSize]); }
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
  void Clear();
  // Takes the on-disk image (enciphered when `cipher` is given); clean.
  void LoadImage(const std::uint8_t* image, const TBlowfishCbc* cipher);
  // Writes the on-disk image (enciphered when `cipher` is given); clean.
  void StoreImage(std::uint8_t* image, const TBlowfishCbc* cipher);

  const std::uint8_t* Image() const { return image_.data(); }

 private:
  void SetField(std::size_t offset, std::int32_t v) {
    PutInt32(&image_[offset], v);
    dirty_ = true;
  }

  std::vector<std::uint8_t> image_;
  std::int32_t number_ = 0;
  std::uint16_t pins_ = 0;
  bool dirty_ = false;
};

}  // namespace cairn
