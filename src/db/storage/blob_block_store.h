// TBlobBlockStore: the block I/O a BLOB file's chains are built on.
//
// The chain and handle code (blob_chain.h, blob_handles.h) reaches blocks
// and the two header numbers it needs only through this interface, so it
// runs the same on the table's buffered BLOB file and on a plain in-memory
// store. Blocks come back pinned and must be released; TPinnedBlock does
// that on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "db/base/errors.h"
#include "db/storage/blob_block.h"

namespace cairn {

class TBlobBlockStore {
 public:
  virtual ~TBlobBlockStore() = default;

  virtual std::size_t BlockSize() const = 0;
  // Head of the free-block chain, 0 when there is none.
  virtual std::int32_t FirstFreeBlock() const = 0;
  // Sets the head and marks the header dirty.
  virtual void SetFirstFreeBlock(std::int32_t block) = 0;
  // Highest block number in the file (the header's next block - 1).
  virtual std::int32_t LastBlockNumber() const = 0;

  // Pins block `number`, 1 <= number <= LastBlockNumber() + 1; the number
  // after the last appends a zeroed block and counts it in the header. The
  // result is null when another process changed the file since the caller
  // last looked: a reader then starts its walk again.
  virtual TBlock* GetBlock(std::int32_t number) = 0;
  // Undoes one GetBlock.
  virtual void ReleaseBlock(TBlock* block) = 0;
  // How many pins the block has, the caller's included.
  virtual std::uint16_t PinCount(const TBlock& block) const = 0;

  // The names errors about this file carry (table and database).
  virtual TErrorContext ErrorContext() const = 0;
};

// A block pinned for the lifetime of this object.
class TPinnedBlock {
 public:
  TPinnedBlock() = default;
  TPinnedBlock(TBlobBlockStore* store, TBlock* block) : store_(store), block_(block) {}
  TPinnedBlock(TPinnedBlock&& other) noexcept
      : store_(other.store_), block_(std::exchange(other.block_, nullptr)) {}
  TPinnedBlock& operator=(TPinnedBlock&& other) noexcept {
    if (this != &other) {
      Release();
      store_ = other.store_;
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  TPinnedBlock(const TPinnedBlock&) = delete;
  TPinnedBlock& operator=(const TPinnedBlock&) = delete;
  ~TPinnedBlock() { Release(); }

  void Release() {
    if (block_) store_->ReleaseBlock(std::exchange(block_, nullptr));
  }
  explicit operator bool() const { return block_ != nullptr; }
  TBlock* operator->() const { return block_; }
  TBlock& operator*() const { return *block_; }
  TBlock* Get() const { return block_; }

 private:
  TBlobBlockStore* store_ = nullptr;
  TBlock* block_ = nullptr;
};

}  // namespace cairn
