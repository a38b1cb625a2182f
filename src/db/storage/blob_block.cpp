/*
 * Converts blocks between their stored images and the plain copy held in memory, and moves value
 * bytes in and out of the data area. The one-argument LoadImage and StoreImage look up the owning
 * file's cipher and pass it to the two-argument forms, which do the work. Everything else operates
 * on plain bytes.
 */
#include "db/storage/blob_block.h"

#include <algorithm>
#include <cstring>

#include "db/base/errors.h"
#include "db/storage/blob_file.h"

namespace cairn {

TBlock::TBlock(TBufferedFile* file, std::size_t blockSize) : TBuffer(file) {
  Resize(static_cast<std::uint32_t>(blockSize), 512);
}

const TBlowfishCbc* TBlock::FileCipher() const {
  // Blocks are created only by a BLOB file's cache or with no file at all.
  return File() != nullptr ? static_cast<const TBlobFile*>(File())->Cipher() : nullptr;
}

void TBlock::SetUsedBytes(std::uint16_t v) {
  PutU16(Data() + kBlockUsed, v);
  MarkDirty();
}

std::size_t TBlock::ReadData(std::size_t offset, std::size_t count, void* destination) const {
  if (count > Capacity() || offset > Capacity()) RaiseEngineError(CAIRN_INVALIDBLOBLEN);
  // The used count comes from the stored image, so it is capped at the capacity to keep the copy
  // inside the buffer. With 100 bytes used, offset 90 and count 50 yield 10 bytes.
  std::size_t used = std::min<std::size_t>(UsedBytes(), Capacity());
  if (offset >= used) return 0;
  std::size_t n = std::min(count, used - offset);
  std::memcpy(destination, Data() + kBlockHeaderSize + offset, n);
  return n;
}

void TBlock::WriteData(std::size_t offset, std::size_t count, const void* source) {
  // Testing count first keeps the subtraction from wrapping below zero.
  if (count > Capacity() || offset > Capacity() - count) RaiseEngineError(CAIRN_INVALIDBLOBLEN);
  if (count > 0) std::memcpy(Data() + kBlockHeaderSize + offset, source, count);
  SetUsedBytes(static_cast<std::uint16_t>(offset + count));
}

void TBlock::LoadImage(const std::uint8_t* image) {
  LoadImage(image, FileCipher());
}

void TBlock::StoreImage(std::uint8_t* image) {
  StoreImage(image, FileCipher());
}

void TBlock::LoadImage(const std::uint8_t* image, const TBlowfishCbc* cipher) {
  TBuffer::LoadImage(image);
  if (cipher) cipher->DecryptBuffer(Data(), Size());
}

void TBlock::StoreImage(std::uint8_t* image, const TBlowfishCbc* cipher) {
  // The copy is made first and only the copy is enciphered, so the cached block stays readable.
  TBuffer::StoreImage(image);
  if (cipher) cipher->EncryptBuffer(image, Size());
}

}  // namespace cairn
