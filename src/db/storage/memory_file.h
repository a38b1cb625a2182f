// A file of the in-memory database: its bytes live in 64 KB chunks that are
// added as the file grows (existing bytes are never copied), every handle has
// its own position, and byte-range locks are kept in the object's own list.
// The content outlives its handles: the registry keeps a closed memory file
// for the life of the engine unless it is temporary or deleted.
#pragma once

#include <memory>

#include "db/storage/base_file.h"

namespace cairn {

class TMemoryFile : public TBaseFile {
 public:
  static constexpr std::int64_t kChunkSize = 65536;

  std::int64_t GetSize() override;
  std::int32_t CreateEmpty() override;
  std::int32_t OpenHandle() override;
  std::int32_t RenameTo(const std::string& newName) override;
  std::int32_t DeleteFile() override;
  std::int64_t Read(std::uint32_t handle, void* buffer, std::int64_t count) override;
  std::int64_t Write(std::uint32_t handle, const void* buffer, std::int64_t count) override;
  bool FlushToDisk(std::uint32_t handle) override;
  std::int64_t Seek(std::uint32_t handle, int origin, std::int64_t offset) override;
  bool LockRange(std::int64_t length, std::int64_t offset) override;
  bool UnlockRange(std::int64_t length, std::int64_t offset) override;

  // Capacity: always a whole number of chunks.
  std::int64_t Capacity() const { return static_cast<std::int64_t>(chunks_.size()) * kChunkSize; }

 private:
  struct TRange {
    std::int64_t Start;
    std::int64_t End;  // inclusive
    std::int64_t Length;
  };
  void FreeChunks();

  std::int64_t size_ = 0;  // furthest byte written
  std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
  std::vector<TRange> ranges_;
};

}  // namespace cairn
