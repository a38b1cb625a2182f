// TBlobFile: a table's BLOB file (".blb") as a buffered file whose buffers
// are TBlocks (block size of the table, granularity 512, block 1 at offset
// 512), and the block store the chain and handle code runs on.
//
// The 512-byte header is held in memory (plain; enciphered on disk with the
// blocks when the table is encrypted) and written by WriteHeader when dirty.
// Appending a block counts it in the header at once; freeing and allocating
// change the free-chain head. Neither writes anything by itself: the table
// flushes blocks and then the header when it flushes.
//
// Fetches of blocks go through the cache with the reader set by SetReader
// (the cursor), so that a reader notices when another process changed the
// file and starts its walk again; writers fetch without a reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/storage/blob_block.h"
#include "db/storage/blob_block_store.h"
#include "db/storage/blob_chain.h"
#include "db/storage/buffered_file.h"

namespace cairn {

class TBlobFile : public TBufferedFile, public TBlobBlockStore {
 public:
  // `maxFileSize` is the engine's file-size limit (depends on large-file
  // support); `blockSize` the table's BLOB block size (64 ... 65536, a
  // multiple of 8, else CAIRN_BLOBLIMIT).
  TBlobFile(TFileRegistry& registry, std::string fileName, bool inMemory, TBufferOwner* owner,
            TCacheLimits limits, std::int64_t maxFileSize, std::size_t blockSize,
            std::string tableName, std::string databaseName = {});
  ~TBlobFile() override;

  // Creates the file: zero header, version 6, the given signature digest,
  // next block 1, header dirty; the header is written at once.
  void CreateBlobFile(const TDigest& signature);
  // Opens the file and checks its header (version and signature, see
  // CheckBlobHeader).
  void OpenBlobFile(const TDigest& engineSignature);
  // Empties the file: no blocks, next block 1, no free chain, header dirty.
  void Truncate() override;
  void EmptyHeader() override;
  // The header check of a cursor opening the table: CAIRN_HEADERCORRUPT for
  // a free-chain head outside the file.
  void VerifyHeader() const;

  // A cleared, pinned block from the free chain or appended, and putting a
  // block on the free chain (blob_chain.h).
  TPinnedBlock AllocateBlock() { return cairn::AllocateBlock(*this); }
  void FreeBlock(TBlock& block) { cairn::FreeBlock(*this, block); }

  // Encrypted tables: header and blocks are enciphered on disk.
  void SetCipher(const TBlowfishCbc* cipher) { cipher_ = cipher; }
  const TBlowfishCbc* Cipher() const { return cipher_; }
  // The cursor whose change check block fetches use (null: none).
  void SetReader(TBufferReader* reader) { reader_ = reader; }

  // --- TBufferedFile
  std::unique_ptr<TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseCorrupt() override;
  void CheckRoom() override;
  void CountNewBuffer() override;
  std::uint32_t ReadAheadLimit() const override { return 1; }
  std::uint32_t BufferSize() const override { return static_cast<std::uint32_t>(blockSize_); }
  std::uint32_t Granularity() const override { return 512; }
  std::int64_t FirstBufferOffset() const override { return kBlobHeaderSize; }
  std::uint32_t LastBufferNumber() const override;
  std::uint32_t SpareCapacity() const override { return 32; }
  std::uint32_t RecentScanDepth() const override { return 4; }
  std::uint32_t GrowthStep() const override { return 32; }

  // --- TBlobBlockStore
  std::size_t BlockSize() const override { return blockSize_; }
  std::int32_t FirstFreeBlock() const override;
  void SetFirstFreeBlock(std::int32_t block) override;
  std::int32_t LastBlockNumber() const override;
  TBlock* GetBlock(std::int32_t number) override;
  void ReleaseBlock(TBlock* block) override;
  std::uint16_t PinCount(const TBlock& block) const override { return block.PinCount(); }
  TErrorContext ErrorContext() const override;

 protected:
  void EncipherHeader(std::uint8_t* header) override;
  void DecipherHeader(std::uint8_t* header) override;

 private:
  void MarkBlobHeaderDirty();

  std::int64_t maxFileSize_;
  std::size_t blockSize_;
  std::string tableName_;
  std::string databaseName_;
  const TBlowfishCbc* cipher_ = nullptr;
  TBufferReader* reader_ = nullptr;
  // The pins handed out by GetBlock, returned by ReleaseBlock. Chains are
  // walked a block or two at a time, so the list stays short.
  std::vector<TPinnedBuffer> pinned_;
};

}  // namespace cairn
