/*
 * Keeps a BLOB file's header and blocks in memory behind the block store interface. The header
 * bytes are the only record of the free list start, the next block number and the change count, so
 * the accessors read and write them in place. GetBlock pins a block, appending it if it is the
 * next one, and ReleaseBlock unpins it; blocks_ and pins_ grow together, with block n at index n -
 * 1. FromImage and Image convert from and to the complete file.
 */
#include "db/storage/blob_memory_store.h"

#include <cstring>

namespace cairn {

TMemoryBlobStore::TMemoryBlobStore(std::size_t blockSize, const TDigest& signature,
                                   std::string tableName)
    : blockSize_(blockSize), tableName_(std::move(tableName)) {
  if (!ValidBlobBlockSize(blockSize)) {
    TErrorContext context;
    context.Table = tableName_;
    RaiseEngineError(CAIRN_BLOBLIMIT, context);
  }
  InitBlobHeader(header_, signature);
}

std::unique_ptr<TMemoryBlobStore> TMemoryBlobStore::FromImage(std::size_t blockSize,
                                                              std::string_view image,
                                                              std::string tableName) {
  // The constructor checks the block size first, so the remainder below is taken only with an
  // accepted one. The header it sets up is then overwritten from the image.
  auto store = std::make_unique<TMemoryBlobStore>(blockSize, TDigest{}, std::move(tableName));
  if (image.size() < kBlobHeaderSize || (image.size() - kBlobHeaderSize) % blockSize != 0)
    RaiseEngineError(CAIRN_HEADERCORRUPT, store->ErrorContext());
  std::memcpy(store->header_, image.data(), kBlobHeaderSize);
  // With a 512-byte header and blocks of 1024, an image of 2560 bytes gives 2 blocks.
  std::size_t count = (image.size() - kBlobHeaderSize) / blockSize;
  for (std::size_t i = 0; i < count; ++i) {
    auto block = std::make_unique<TBlock>(nullptr, blockSize);
    block->LoadImage(
        reinterpret_cast<const std::uint8_t*>(image.data()) + kBlobHeaderSize + i * blockSize,
        nullptr);
    block->SetNumber(static_cast<std::uint32_t>(i + 1));
    store->blocks_.push_back(std::move(block));
    store->pins_.push_back(0);
  }
  // GetBlock trusts the header's count when it indexes blocks_, so the two must agree.
  if (store->LastBlockNumber() != static_cast<std::int32_t>(count))
    RaiseEngineError(CAIRN_HEADERCORRUPT, store->ErrorContext());
  return store;
}

std::int32_t TMemoryBlobStore::FirstFreeBlock() const {
  return GetI32(header_ + kBlobHdrFirstFree);
}

void TMemoryBlobStore::SetFirstFreeBlock(std::int32_t block) {
  PutI32(header_ + kBlobHdrFirstFree, block);
  TouchHeader();
}

std::int32_t TMemoryBlobStore::LastBlockNumber() const {
  // The header stores the next number to hand out, so an empty file with next block 1 gives 0.
  return GetI32(header_ + kBlobHdrNextBlock) - 1;
}

std::int32_t TMemoryBlobStore::ChangeCount() const {
  return GetI32(header_ + kBlobHdrChangeCount);
}

void TMemoryBlobStore::TouchHeader() {
  PutI32(header_ + kBlobHdrChangeCount, ChangeCount() + 1);
  header_[kBlobHdrDirty] = 1;
}

TBlock* TMemoryBlobStore::GetBlock(std::int32_t number) {
  // Reports the simulated change once and pins nothing, so there is nothing to release for a null
  // result.
  if (foreignChange_) {
    foreignChange_ = false;
    return nullptr;
  }
  std::int32_t last = LastBlockNumber();
  // With 4 blocks, number 5 appends a block and 6 is an error, so numbering has no gaps.
  if (number <= 0 || number > last + 1) RaiseEngineError(CAIRN_MEMOCORRUPT, ErrorContext());
  if (number == last + 1) {
    auto block = std::make_unique<TBlock>(nullptr, blockSize_);
    block->SetNumber(static_cast<std::uint32_t>(number));
    blocks_.push_back(std::move(block));
    pins_.push_back(0);
    PutI32(header_ + kBlobHdrNextBlock, number + 1);
    TouchHeader();
  }
  ++pins_[number - 1];
  return blocks_[number - 1].get();
}

void TMemoryBlobStore::ReleaseBlock(TBlock* block) {
  std::uint16_t& pins = pins_[block->BlockNumber() - 1];
  if (pins > 0) --pins;
}

std::uint16_t TMemoryBlobStore::PinCount(const TBlock& block) const {
  return pins_[block.BlockNumber() - 1];
}

TErrorContext TMemoryBlobStore::ErrorContext() const {
  TErrorContext context;
  context.Table = tableName_;
  return context;
}

std::string TMemoryBlobStore::Image() const {
  std::string image(reinterpret_cast<const char*>(header_), kBlobHeaderSize);
  for (const auto& block : blocks_)
    image.append(reinterpret_cast<const char*>(block->Image()), blockSize_);
  return image;
}

// Sums pins, not blocks: one block pinned twice counts 2.
int TMemoryBlobStore::PinnedBlocks() const {
  int total = 0;
  for (std::uint16_t pins : pins_) total += pins;
  return total;
}

}  // namespace cairn
