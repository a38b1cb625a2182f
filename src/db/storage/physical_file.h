// A file of the operating system. One descriptor serves every open of the
// object, so the file position is shared: a seek and its transfer belong in
// one Enter/Leave span. The position is kept in the object and transfers use
// pread/pwrite, so a seek costs no system call.
//
// Sharing and locks on POSIX:
// - Byte-range locks are open-file-description locks, so they conflict with
//   other processes and with other descriptors of this process; a
//   process-wide table of held ranges (keyed by device and inode) refuses a
//   range that any object of this process already holds, since all handles
//   of one object share a descriptor whose own locks would merge.
// - Share modes are emulated with the byte kExclusiveLockByte: every open
//   takes a shared lock on it, an exclusive open (or a create) an exclusive
//   one, so an exclusive holder refuses every other open and is refused
//   while anyone else has the file open.
// - The read-only attribute is a file without any write permission bit.
//   Opening such a file for writing opens it for reading only.
// - The descriptor is opened for reading and writing unless the file cannot
//   be written; only then does it take shared (read) byte-range locks, which
//   still conflict with every writer's lock.
// - The temporary and hidden attributes have no POSIX counterpart: the
//   registry deletes a temporary file at its last close, and Hidden is only
//   remembered.
#pragma once

#include "db/storage/base_file.h"

namespace cairn {

class TPhysicalFile : public TBaseFile {
 public:
  ~TPhysicalFile() override;

  std::int64_t GetSize() override;
  std::int32_t CreateEmpty() override;
  std::int32_t OpenHandle() override;
  void ReleaseHandle(std::uint32_t handle) override;
  std::int32_t RenameTo(const std::string& newName) override;
  std::int32_t DeleteFile() override;
  std::int64_t Read(std::uint32_t handle, void* buffer, std::int64_t count) override;
  std::int64_t Write(std::uint32_t handle, const void* buffer, std::int64_t count) override;
  bool FlushToDisk(std::uint32_t handle) override;
  std::int64_t Seek(std::uint32_t handle, int origin, std::int64_t offset) override;
  bool LockRange(std::int64_t length, std::int64_t offset) override;
  bool UnlockRange(std::int64_t length, std::int64_t offset) override;
  bool LockRun(std::int64_t count, std::int64_t pieceLength, std::int64_t offset) override;
  bool UnlockRun(std::int64_t count, std::int64_t pieceLength, std::int64_t offset) override;

  bool MapHead(std::int64_t length) override;

  bool CanWrite() const override { return writable_; }

  // The operating-system error of the last failed open, create, rename or
  // delete (for the engine error record).
  int LastOsError() const { return lastOsError_; }

 private:
  // Opens the descriptor with the share lock. 0 or -code.
  std::int32_t OpenDescriptor(bool create);
  void CloseDescriptor();
  void UnmapHead();

  int fd_ = -1;
  std::int64_t position_ = 0;  // shared by every handle
  bool writable_ = false;
  unsigned long long device_ = 0;
  unsigned long long inode_ = 0;
  int lastOsError_ = 0;
  // The shared mapping of the first headLength_ bytes (nullptr: none).
  std::uint8_t* head_ = nullptr;
  std::int64_t headLength_ = 0;
};

}  // namespace cairn
