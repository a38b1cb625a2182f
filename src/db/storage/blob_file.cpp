/*
 * Presents a buffered file as the numbered blocks that the chain code works on. The block count
 * and the head of the free chain live in the header image, so allocation state changes there first
 * and reaches the disk when the header is written. Each block handed out as a bare pointer is
 * backed by an entry in one shared list of pins, which holds it until the matching release.
 */
#include "db/storage/blob_file.h"

#include <algorithm>

namespace cairn {

TBlobFile::TBlobFile(TFileRegistry& registry, std::string fileName, bool inMemory,
                     TBufferOwner* owner, TCacheLimits limits, std::int64_t maxFileSize,
                     std::size_t blockSize, std::string tableName, std::string databaseName)
    : TBufferedFile(registry, std::move(fileName), inMemory, owner, limits),
      maxFileSize_(maxFileSize),
      blockSize_(blockSize),
      tableName_(std::move(tableName)),
      databaseName_(std::move(databaseName)) {
  if (!ValidBlobBlockSize(blockSize)) Raise(CAIRN_BLOBLIMIT);
}

TBlobFile::~TBlobFile() {
  // Members outlive the destructor body, so without this the pins would still be held while the
  // file closes.
  pinned_.clear();
  Close();
}

TErrorContext TBlobFile::ErrorContext() const {
  TErrorContext context;
  context.Table = tableName_.empty() ? GetFileName() : tableName_;
  context.Database = databaseName_;
  return context;
}

void TBlobFile::CreateBlobFile(const TDigest& signature) {
  Create();
  InitBlobHeader(Header(), signature);
  MarkHeaderDirty();
  WriteHeader(true);
  ResetStatistics();
}

void TBlobFile::OpenBlobFile(const TDigest& engineSignature) {
  Open();
  try {
    ReadHeader();
    CheckBlobHeader(Header(), engineSignature, ErrorContext());
  } catch (...) {
    // A header that cannot be read or fails its check leaves the file closed; the caller gets the
    // original exception.
    Close();
    throw;
  }
  ResetStatistics();
}

void TBlobFile::Truncate() {
  pinned_.clear();
  TBufferedFile::Truncate();
}

void TBlobFile::EmptyHeader() {
  // Next block 1 means no blocks: LastBlockNumber() gives 0 and the first append gets number 1.
  PutI32(Header() + kBlobHdrNextBlock, 1);
  PutI32(Header() + kBlobHdrFirstFree, 0);
  MarkBlobHeaderDirty();
}

void TBlobFile::VerifyHeader() const {
  VerifyBlobHeader(Header(), ErrorContext());
}

void TBlobFile::MarkBlobHeaderDirty() {
  Header()[kBlobHdrDirty] = 1;
  MarkHeaderDirty();
}

std::unique_ptr<TBuffer> TBlobFile::NewBuffer() {
  return std::make_unique<TBlock>(this, blockSize_);
}

void TBlobFile::RaiseCorrupt() {
  Raise(CAIRN_MEMOCORRUPT);
}

void TBlobFile::CheckRoom() {
  // The file never grows past the engine's limit: the block about to be
  // appended must end within it.
  const std::int64_t end =
      FirstBufferOffset() + static_cast<std::int64_t>(LastBufferNumber() + 1) * BufferSize();
  // With 4 blocks present, block 5 ends at the first buffer's offset plus 5 block sizes; ending
  // exactly on the limit is allowed.
  if (end > maxFileSize_) Raise(CAIRN_TABLEFULL);
}

void TBlobFile::CountNewBuffer() {
  PutI32(Header() + kBlobHdrNextBlock, GetI32(Header() + kBlobHdrNextBlock) + 1);
  MarkBlobHeaderDirty();
}

std::uint32_t TBlobFile::LastBufferNumber() const {
  // A header value of 0 would give -1, which unsigned becomes 4294967295; the clamp makes it 0.
  return static_cast<std::uint32_t>(std::max(0, LastBlockNumber()));
}

std::int32_t TBlobFile::FirstFreeBlock() const {
  return GetI32(Header() + kBlobHdrFirstFree);
}

void TBlobFile::SetFirstFreeBlock(std::int32_t block) {
  PutI32(Header() + kBlobHdrFirstFree, block);
  MarkBlobHeaderDirty();
}

std::int32_t TBlobFile::LastBlockNumber() const {
  return GetI32(Header() + kBlobHdrNextBlock) - 1;
}

TBlock* TBlobFile::GetBlock(std::int32_t number) {
  // Link value 0 means "no block" and is refused here; one past the last passes, as that is how a
  // block is appended.
  if (number <= 0 || number > LastBlockNumber() + 1) RaiseCorrupt();
  TPinnedBuffer pinned;
  if (!GetBuffer(reader_, 0, TBufferDirection::None, false, static_cast<std::uint32_t>(number),
                 pinned))
    return nullptr;
  TBlock* block = pinned.As<TBlock>();
  pinned_.push_back(std::move(pinned));
  return block;
}

void TBlobFile::ReleaseBlock(TBlock* block) {
  auto it = std::find_if(pinned_.begin(), pinned_.end(),
                         [block](const TPinnedBuffer& p) { return p.Get() == block; });
  // Drops one entry only, so a block fetched twice stays pinned until its second release. A block
  // not in the list is ignored.
  if (it != pinned_.end()) pinned_.erase(it);  // unpins
}

void TBlobFile::EncipherHeader(std::uint8_t* header) {
  if (cipher_) cipher_->EncryptBuffer(header, kBlobHeaderSize);
}

void TBlobFile::DecipherHeader(std::uint8_t* header) {
  if (cipher_) cipher_->DecryptBuffer(header, kBlobHeaderSize);
}

}  // namespace cairn
