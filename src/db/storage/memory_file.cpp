/*
 * Keeps a file's bytes in fixed-size heap chunks and gives each handle its own position into them.
 * Seek may leave a position past the end: Read then returns 0, while Write adds chunks until they
 * cover it. A zero-length Write sets the file size to the handle's position. The chunks, size and
 * lock list are shared by all handles and used under one recursive mutex.
 */
#include "db/storage/memory_file.h"

#include <algorithm>
#include <cstring>

namespace cairn {

std::int64_t TMemoryFile::GetSize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return size_;
}

// Runs with the caller holding the mutex. It leaves size_ alone, so the caller must have it at
// zero, or Read would index chunks that are gone.
void TMemoryFile::FreeChunks() {
  chunks_.clear();
  chunks_.shrink_to_fit();
}

std::int32_t TMemoryFile::CreateEmpty() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  FreeChunks();
  size_ = 0;
  return static_cast<std::int32_t>(IssueHandle());
}

std::int32_t TMemoryFile::OpenHandle() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return static_cast<std::int32_t>(IssueHandle());
}

std::int32_t TMemoryFile::RenameTo(const std::string& newName) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  FileName = newName;
  return 0;
}

// Frees nothing: the bytes stay until the object is destroyed, created anew or cut to length zero.
std::int32_t TMemoryFile::DeleteFile() {
  return 0;
}

std::int64_t TMemoryFile::Read(std::uint32_t handle, void* buffer, std::int64_t count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  THandle* h = FindHandle(handle);
  if (h == nullptr || count < 0) return -1;
  if (h->Position >= size_) return 0;
  std::int64_t n = std::min(count, size_ - h->Position);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < n) {
    std::int64_t pos = h->Position + done;
    std::int64_t chunk = pos / kChunkSize;
    std::int64_t within = pos % kChunkSize;
    // Each copy stops at a chunk border: 10 bytes from position 65530 go as 6 from chunk 0 and 4
    // from chunk 1.
    std::int64_t piece = std::min(n - done, kChunkSize - within);
    std::memcpy(out + done, chunks_[chunk].get() + within, piece);
    done += piece;
  }
  h->Position += n;
  return n;
}

std::int64_t TMemoryFile::Write(std::uint32_t handle, const void* buffer, std::int64_t count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  THandle* h = FindHandle(handle);
  if (h == nullptr || count < 0) return -1;
  if (count == 0) {
    // Set the end of the file here. A file extended this way reads as zero
    // up to its new end, so the chunks must cover it. Chunks past the new
    // end stay allocated (the capacity never shrinks) except when the file
    // becomes empty.
    while (Capacity() < h->Position)
      chunks_.push_back(std::make_unique<std::uint8_t[]>(kChunkSize));
    size_ = h->Position;
    if (h->Position == 0) {
      FreeChunks();
    } else {
      // Bytes past the new end must read as zero if the file grows again.
      std::int64_t pos = h->Position;
      while (pos < Capacity()) {
        std::int64_t chunk = pos / kChunkSize;
        std::int64_t within = pos % kChunkSize;
        // From position 100 the first pass clears 65436 bytes, later passes whole chunks.
        std::memset(chunks_[chunk].get() + within, 0, kChunkSize - within);
        pos += kChunkSize - within;
      }
    }
    return 0;
  }
  // A gap left by seeking past the end needs no filling here: new chunks start zeroed, and a cut
  // clears what lies behind it.
  std::int64_t end = h->Position + count;
  while (Capacity() < end) {
    chunks_.push_back(std::make_unique<std::uint8_t[]>(kChunkSize));  // zeroed
  }
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    std::int64_t pos = h->Position + done;
    std::int64_t chunk = pos / kChunkSize;
    std::int64_t within = pos % kChunkSize;
    std::int64_t piece = std::min(count - done, kChunkSize - within);
    std::memcpy(chunks_[chunk].get() + within, in + done, piece);
    done += piece;
  }
  h->Position = end;
  size_ = std::max(size_, end);
  return count;
}

bool TMemoryFile::FlushToDisk(std::uint32_t) {
  return true;
}

std::int64_t TMemoryFile::Seek(std::uint32_t handle, int origin, std::int64_t offset) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  THandle* h = FindHandle(handle);
  if (h == nullptr) return -1;
  // An origin other than 0 or 1 counts from the end of the file.
  std::int64_t base = origin == 0 ? 0 : origin == 1 ? h->Position : size_;
  if (base + offset < 0) return -1;
  h->Position = base + offset;
  return h->Position;
}

bool TMemoryFile::LockRange(std::int64_t length, std::int64_t offset) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (length <= 0) return false;
  // Offset 10 with length 5 ends at 14, so it blocks a lock at 14 but not one at 15. No owner is
  // recorded, so ranges taken through the same object conflict too.
  std::int64_t end = offset + (length - 1);
  for (const TRange& r : ranges_)
    if (offset <= r.End && r.Start <= end) return false;
  ranges_.push_back(TRange{offset, end, length});
  return true;
}

bool TMemoryFile::UnlockRange(std::int64_t length, std::int64_t offset) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Start and length must both match a held range; part of one cannot be released.
  auto it = std::find_if(ranges_.begin(), ranges_.end(),
                         [&](const TRange& r) { return r.Start == offset && r.Length == length; });
  if (it == ranges_.end()) return false;
  ranges_.erase(it);
  return true;
}

}  // namespace cairn
