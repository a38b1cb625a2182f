// File objects: the byte-level files that every table file, lock file and
// temporary file stands on. TPhysicalFile is a file of the operating system,
// TMemoryFile a file of the in-memory database. Several opens of one name in
// the process share one file object; each open is a numbered handle on it.
//
// Every operation holds the object's lock. A caller that needs a seek and the
// following read or write to stay together holds the lock across both with
// Enter/Leave (the lock is recursive so the operations may take it again).
//
// Results follow one rule: operations that can fail for operating-system
// reasons return a negative engine error code (or -1 for reads and writes)
// rather than raising; the engine file (engine_file.h) turns them into
// engine errors with the file's name.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace cairn {

class TBaseFile {
 public:
  TBaseFile() = default;
  virtual ~TBaseFile() = default;
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;

  // Flags; set by the registry before the first handle is opened.
  bool Exclusive = false;
  bool ReadOnly = false;           // requested; also set when only reading was possible
  bool ReadOnlyAttribute = false;  // the file carries the read-only attribute
  bool Temporary = false;          // deleted when its last handle closes
  bool Hidden = false;

  std::string FileName;  // full path (the on-disk spelling for physical files)

  std::uint16_t OpenCount() const { return static_cast<std::uint16_t>(handles_.size()); }
  std::uint32_t LastHandleId() const { return lastHandleId_; }

  // Whether the open file can be written (false when it could only be
  // opened for reading).
  virtual bool CanWrite() const { return true; }

  // Index of the handle in the handle list, -1 when absent.
  virtual int IndexOfHandle(std::uint32_t handle) const;
  virtual std::int64_t GetSize() = 0;
  // Create (or empty) the file and issue a handle: handle id or -code.
  virtual std::int32_t CreateEmpty() = 0;
  // Open the existing file (or only issue a handle when it is open already).
  virtual std::int32_t OpenHandle() = 0;
  virtual void ReleaseHandle(std::uint32_t handle);
  // 0 or -code; on success FileName becomes newName.
  virtual std::int32_t RenameTo(const std::string& newName) = 0;
  virtual std::int32_t DeleteFile() = 0;
  // Bytes transferred, -1 on an operating-system failure. Write with count 0
  // sets the end of the file at the current position.
  virtual std::int64_t Read(std::uint32_t handle, void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(std::uint32_t handle, const void* buffer, std::int64_t count) = 0;
  virtual bool FlushToDisk(std::uint32_t handle) = 0;
  // Origin 0 start, 1 current, 2 end. The new position, or -1.
  virtual std::int64_t Seek(std::uint32_t handle, int origin, std::int64_t offset) = 0;
  // Byte-range locks (also beyond the end of the file). A range locked once
  // through any handle of the process cannot be locked again until unlocked.
  virtual bool LockRange(std::int64_t length, std::int64_t offset) = 0;
  virtual bool UnlockRange(std::int64_t length, std::int64_t offset) = 0;
  // Unlocks `count` adjacent ranges of `pieceLength` bytes each, the first at
  // `offset`, every one locked on its own; false when any of them was not
  // held (the others are unlocked all the same). A file kind may release
  // them with one request to the operating system.
  virtual bool UnlockRun(std::int64_t count, std::int64_t pieceLength, std::int64_t offset) {
    bool ok = true;
    for (std::int64_t i = 0; i < count; ++i)
      ok = UnlockRange(pieceLength, offset + i * pieceLength) && ok;
    return ok;
  }
  // Locks `count` adjacent ranges of `pieceLength` bytes each, the first at
  // `offset`, so that each can later be unlocked on its own (or with
  // UnlockRun); all or none. A file kind may take them with one request to
  // the operating system.
  virtual bool LockRun(std::int64_t count, std::int64_t pieceLength, std::int64_t offset) {
    for (std::int64_t i = 0; i < count; ++i) {
      if (LockRange(pieceLength, offset + i * pieceLength)) continue;
      for (std::int64_t k = 0; k < i; ++k) (void)UnlockRange(pieceLength, offset + k * pieceLength);
      return false;
    }
    return true;
  }
  // Serves reads and writes that lie wholly within the first `length` bytes
  // from a shared mapping of them instead of a system call each (the bytes
  // in the file and what other processes see stay the same). For files
  // that never become shorter than `length`, such as a table file's header.
  // False when the file kind or the file's size does not allow it.
  virtual bool MapHead(std::int64_t /*length*/) { return false; }

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }

 protected:
  struct THandle {
    std::uint32_t Id;
    std::int64_t Position;
  };
  // Adds a handle (position 0) and returns its id; ids start at 1.
  std::uint32_t IssueHandle();
  THandle* FindHandle(std::uint32_t handle);

  std::recursive_mutex mutex_;
  std::vector<THandle> handles_;
  std::uint32_t lastHandleId_ = 0;
};

// Holds a file object's lock for a scope (a seek with its transfer).
class TFileLock {
 public:
  explicit TFileLock(TBaseFile& file) : file_(file) { file_.Enter(); }
  ~TFileLock() { file_.Leave(); }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  TBaseFile& file_;
};

}  // namespace cairn
