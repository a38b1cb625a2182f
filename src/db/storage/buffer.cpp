/*
 * Holds the byte block behind each cached buffer and keeps its clean or dirty state in step with
 * what is done to the bytes. Filling a buffer from a caller marks it dirty, while clearing it or
 * exchanging images with the disk marks it clean. Those marks feed the file's dirty list and
 * victim hint, which write-back and replacement rely on. Discarded buffers pass through the spare
 * stack and come back with their blocks still allocated.
 */
#include "db/storage/buffer.h"

#include <cstring>

#include "db/storage/buffered_file.h"

namespace cairn {

void TBuffer::Resize(std::uint32_t size, std::uint32_t granularity) {
  if (granularity == 0) granularity = 1;
  if (size > allocated_) {
    // Rounds up to whole steps: 700 bytes at granularity 512 allocate 1024.
    std::uint32_t grown = (size + granularity - 1) / granularity * granularity;
    auto block = std::make_unique<std::uint8_t[]>(grown);  // zeroed
    if (block_ && allocated_ > 0) std::memcpy(block.get(), block_.get(), allocated_);
    block_ = std::move(block);
    allocated_ = grown;
  }
  size_ = size;
}

// A buffer cleaned later stays listed until the list is pruned, so callers test listed_, not
// dirty_, to avoid a second entry.
void TBuffer::JoinDirtyList() {
  listed_ = true;
  file_->dirtyList_.push_back(this);
}

void TBuffer::LeftDirty() {
  // Every buffer older than the victim hint is dirty. One that is clean now
  // and older than the hint becomes the hint: all buffers older than it are
  // still dirty, and the search finds it. A newer one changes nothing.
  TBuffer*& hint = file_->victimHint_;
  if (hint != nullptr && linkedAt_ < hint->linkedAt_) hint = this;
}

void TBuffer::Assign(const TBuffer& other) {
  number_ = other.number_;
  if (other.dirty_)
    MarkDirty();
  else
    MarkClean();
  Resize(other.size_, other.size_ == 0 ? 1 : other.size_);
  if (size_ > 0) std::memcpy(block_.get(), other.block_.get(), size_);
}

void TBuffer::SetData(const void* source) {
  if (size_ > 0) std::memcpy(block_.get(), source, size_);
  MarkDirty();
}

void TBuffer::GetData(void* target) const {
  if (size_ > 0) std::memcpy(target, block_.get(), size_);
}

void TBuffer::Clear(int /*arg*/) {
  if (size_ > 0) std::memset(block_.get(), 0, size_);
  MarkClean();
}

void TBuffer::LoadImage(const std::uint8_t* image) {
  if (size_ > 0) std::memcpy(block_.get(), image, size_);
  MarkClean();
}

void TBuffer::StoreImage(std::uint8_t* image) {
  if (size_ > 0) std::memcpy(image, block_.get(), size_);
  // Clean before the bytes reach the file, so a caller whose write fails must mark the buffer
  // dirty again.
  MarkClean();
}

bool TBuffer::SameAs(const TBuffer& other) const {
  return size_ == other.size_ &&
         (size_ == 0 || std::memcmp(block_.get(), other.block_.get(), size_) == 0);
}

bool TBuffer::SameData(const void* data) const {
  return size_ == 0 || std::memcmp(block_.get(), data, size_) == 0;
}

std::unique_ptr<TBuffer> TBufferStack::Pop(int arg) {
  std::unique_ptr<TBuffer> buffer;
  if (!spares_.empty()) {
    buffer = std::move(spares_.back());
    spares_.pop_back();
  } else {
    buffer = file_->NewBuffer();
  }
  // Must precede Clear, which zeroes only the current size; a recycled block still holds old
  // bytes.
  buffer->Resize(file_->BufferSize(), file_->Granularity());
  buffer->pinCount_ = 0;
  buffer->number_ = 0;
  buffer->older_ = buffer->newer_ = nullptr;
  buffer->detached_ = false;
  buffer->Clear(arg);
  return buffer;
}

void TBufferStack::Push(std::unique_ptr<TBuffer> buffer) {
  // At capacity the buffer is freed when the parameter goes out of scope.
  if (spares_.size() < file_->SpareCapacity()) spares_.push_back(std::move(buffer));
}

void TPinnedBuffer::Unpin() {
  if (buffer_ != nullptr && file_ != nullptr) file_->ReleaseBuffer(buffer_);
  buffer_ = nullptr;
  file_ = nullptr;
}

}  // namespace cairn
