// TMemoryBlobStore: a BLOB file kept wholly in memory.
//
// Holds the 512-byte header and every block, with the same numbering,
// allocation and header bookkeeping as the buffered file on disk, and can
// give and take the complete file image. It serves where no disk file is
// wanted (tests, tools that check images) and defines by example what the
// chain code expects of a store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/storage/blob_block_store.h"

namespace cairn {

class TMemoryBlobStore : public TBlobBlockStore {
 public:
  // An empty file: version 6, the given signature, next block 1.
  TMemoryBlobStore(std::size_t blockSize, const TDigest& signature,
                   std::string tableName = "memory");
  // A file from its image; the header is taken as it stands. A size that is
  // not the header plus whole blocks raises CAIRN_HEADERCORRUPT.
  static std::unique_ptr<TMemoryBlobStore> FromImage(std::size_t blockSize, std::string_view image,
                                                     std::string tableName = "memory");

  std::size_t BlockSize() const override { return blockSize_; }
  std::int32_t FirstFreeBlock() const override;
  void SetFirstFreeBlock(std::int32_t block) override;
  std::int32_t LastBlockNumber() const override;
  TBlock* GetBlock(std::int32_t number) override;
  void ReleaseBlock(TBlock* block) override;
  std::uint16_t PinCount(const TBlock& block) const override;
  TErrorContext ErrorContext() const override;

  // The whole file as it would be on disk.
  std::string Image() const;
  // Header fields for inspection.
  std::int32_t ChangeCount() const;
  // Total pins currently held (0 when every GetBlock was released).
  int PinnedBlocks() const;

  // Makes the next GetBlock report a change by another process once.
  void SimulateForeignChange() { foreignChange_ = true; }

 private:
  void TouchHeader();

  std::size_t blockSize_;
  std::string tableName_;
  std::uint8_t header_[kBlobHeaderSize];
  std::vector<std::unique_ptr<TBlock>> blocks_;  // block n at index n - 1
  std::vector<std::uint16_t> pins_;              // pins of block n at index n - 1
  bool foreignChange_ = false;
};

}  // namespace cairn
