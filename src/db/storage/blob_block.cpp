#include "db/storage/blob_block.h"

#include <algorithm>
#include <cstring>

#include "db/engine/errors.h"

namespace cairn {

void TBlock::SetUsedBytes(std::uint16_t v) {
  PutUInt16(&image_[kBlockUsed], v);
  dirty_ = true;
}

std::size_t TBlock::ReadData(std::size_t offset, std::size_t count, void* destination) const {
  if (count > Capacity() || offset > Capacity()) RaiseEngineError(CAIRN_INVALIDBLOBLEN);
  std::size_t used = std::min<std::size_t>(UsedBytes(), Capacity());
  if (offset >= used) return 0;
  std::size_t n = std::min(count, used - offset);
  std::memcpy(destination, &image_[kBlockHeaderSize + offset], n);
  return n;
}

void TBlock::WriteData(std::size_t offset, std::size_t count, const void* source) {
  if (count > Capacity() || offset > Capacity() - count) RaiseEngineError(CAIRN_INVALIDBLOBLEN);
  if (count > 0) std::memcpy(&image_[kBlockHeaderSize + offset], source, count);
  SetUsedBytes(static_cast<std::uint16_t>(offset + count));
}

void TBlock::Clear() {
  std::fill(image_.begin(), image_.end(), 0);
  dirty_ = false;
}

void TBlock::LoadImage(const std::uint8_t* image, const TBlowfishCbc* cipher) {
  std::memcpy(image_.data(), image, image_.size());
  if (cipher) cipher->DecryptBuffer(image_.data(), image_.size());
  dirty_ = false;
}

void TBlock::StoreImage(std::uint8_t* image, const TBlowfishCbc* cipher) {
  std::memcpy(image, image_.data(), image_.size());
  if (cipher) cipher->EncryptBuffer(image, image_.size());
  dirty_ = false;
}

}  // namespace cairn
