#include "db/storage/physical_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "db/base/errors.h"
#include "db/storage/engine_limits.h"
#include "db/storage/write_faults.h"

namespace cairn {
namespace {

// Ranges held by the process, per file identity, by start offset (held
// ranges never overlap, so the start names one). An entry remembers the
// object that took it so that a close releases exactly that object's ranges.
// A transaction holds a lock per changed record, so lookups are by key, not
// by walking the list.
struct THeldRange {
  std::int64_t Start;
  std::int64_t End;  // inclusive
  std::int64_t Length;
  const TPhysicalFile* Owner;
};
using TFileIdentity = std::pair<unsigned long long, unsigned long long>;

std::mutex& HeldRangesMutex() {
  static std::mutex m;
  return m;
}
// The table describes this process only: a forked child starts with an
// empty one (what its parent holds is refused by the operating system).
// A fork is noticed by a pthread_atfork child handler rather than by
// comparing the pid on every call (a system call each time). The forking
// thread holds the mutex across the fork, so the child never inherits a
// table in the middle of an update; the child (that thread alone) empties it.
using THeldRanges = std::map<std::int64_t, THeldRange>;

std::map<TFileIdentity, THeldRanges>& HeldRanges() {
  static auto* ranges = [] {
    auto* table = new std::map<TFileIdentity, THeldRanges>;
    ::pthread_atfork([] { HeldRangesMutex().lock(); }, [] { HeldRangesMutex().unlock(); },
                     [] {
                       HeldRanges().clear();
                       HeldRangesMutex().unlock();
                     });
    return table;
  }();
  return *ranges;
}

bool SetLock(int fd, short type, std::int64_t offset, std::int64_t length, int* err) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
  if (err) *err = errno;
  return false;
}

// True when another descriptor holds a lock that would conflict with an
// exclusive lock on the byte.
bool ByteLockedElsewhere(int fd, std::int64_t offset) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

bool HasWritePermission(const struct stat& st) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

TPhysicalFile::~TPhysicalFile() {
  CloseDescriptor();
}

std::int32_t TPhysicalFile::OpenDescriptor(bool create) {
  struct stat st;
  bool exists = ::stat(FileName.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    lastOsError_ = EISDIR;
    return -static_cast<std::int32_t>(CAIRN_OSEACCES);
  }
  if (create) {
    // Creating over a file with the read-only attribute is refused.
    if (exists && !HasWritePermission(st)) {
      lastOsError_ = EACCES;
      return -static_cast<std::int32_t>(CAIRN_OSEACCES);
    }
    int flags = O_RDWR | O_CREAT | O_CLOEXEC;
    fd_ = ::open(FileName.c_str(), flags, 0666);
    writable_ = true;
  } else {
    if (!exists) {
      lastOsError_ = errno;
      return -static_cast<std::int32_t>(OsErrorToCode(lastOsError_));
    }
    ReadOnlyAttribute = !HasWritePermission(st);
    if (ReadOnlyAttribute) ReadOnly = true;
    // The descriptor is opened for writing whenever the file allows it, also
    // for a read-only request: later opens of the object may write, and its
    // byte-range locks are then exclusive ones. Each engine file refuses its
    // own writes when it was opened read-only.
    fd_ = ::open(FileName.c_str(), (ReadOnlyAttribute ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    writable_ = !ReadOnlyAttribute;
    if (fd_ < 0 && !ReadOnlyAttribute && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      fd_ = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
      ReadOnly = true;
      writable_ = false;
    }
  }
  if (fd_ < 0) {
    lastOsError_ = errno;
    return -static_cast<std::int32_t>(OsErrorToCode(lastOsError_));
  }
  // Share mode. A create always holds the file exclusively.
  bool exclusive = Exclusive || create;
  bool shared = false;
  int err = 0;
  if (exclusive && writable_) {
    shared = SetLock(fd_, F_WRLCK, kExclusiveLockByte, 1, &err);
  } else if (exclusive) {
    // A descriptor for reading cannot hold an exclusive lock: test for
    // other holders and take a shared one.
    shared = !ByteLockedElsewhere(fd_, kExclusiveLockByte) &&
             SetLock(fd_, F_RDLCK, kExclusiveLockByte, 1, &err);
  } else {
    shared = SetLock(fd_, F_RDLCK, kExclusiveLockByte, 1, &err);
  }
  if (!shared) {
    ::close(fd_);
    fd_ = -1;
    lastOsError_ = err != 0 ? err : EACCES;
    return -static_cast<std::int32_t>(CAIRN_OSEACCES);
  }
  if (create && ::ftruncate(fd_, 0) != 0) {
    lastOsError_ = errno;
    CloseDescriptor();
    return -static_cast<std::int32_t>(OsErrorToCode(lastOsError_));
  }
  struct stat opened;
  if (::fstat(fd_, &opened) == 0) {
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
  }
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return 0;
}

bool TPhysicalFile::MapHead(std::int64_t length) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (fd_ < 0 || length <= 0) return false;
  if (head_ != nullptr) return headLength_ >= length;
  struct stat st;
  if (::fstat(fd_, &st) != 0 || st.st_size < length) return false;
  void* at = ::mmap(nullptr, static_cast<std::size_t>(length),
                    writable_ ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd_, 0);
  if (at == MAP_FAILED) return false;
  head_ = static_cast<std::uint8_t*>(at);
  headLength_ = length;
  return true;
}

void TPhysicalFile::UnmapHead() {
  if (head_ == nullptr) return;
  ::munmap(head_, static_cast<std::size_t>(headLength_));
  head_ = nullptr;
  headLength_ = 0;
}

void TPhysicalFile::CloseDescriptor() {
  if (fd_ < 0) return;
  UnmapHead();
  {
    std::lock_guard<std::mutex> lock(HeldRangesMutex());
    auto it = HeldRanges().find({device_, inode_});
    if (it != HeldRanges().end()) {
      auto& v = it->second;
      std::erase_if(v, [this](const auto& r) { return r.second.Owner == this; });
      if (v.empty()) HeldRanges().erase(it);
    }
  }
  ::close(fd_);  // releases the descriptor's own locks
  fd_ = -1;
  position_ = 0;
}

std::int64_t TPhysicalFile::GetSize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  struct stat st;
  if (fd_ >= 0) return ::fstat(fd_, &st) == 0 ? st.st_size : -1;
  return ::stat(FileName.c_str(), &st) == 0 ? st.st_size : -1;
}

std::int32_t TPhysicalFile::CreateEmpty() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!handles_.empty()) return -static_cast<std::int32_t>(CAIRN_OSEACCES);
  Exclusive = true;
  ReadOnly = false;
  ReadOnlyAttribute = false;
  std::int32_t rc = OpenDescriptor(true);
  if (rc < 0) return rc;
  return static_cast<std::int32_t>(IssueHandle());
}

std::int32_t TPhysicalFile::OpenHandle() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (handles_.empty()) {
    std::int32_t rc = OpenDescriptor(false);
    if (rc < 0) return rc;
  }
  return static_cast<std::int32_t>(IssueHandle());
}

void TPhysicalFile::ReleaseHandle(std::uint32_t handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  TBaseFile::ReleaseHandle(handle);
  if (handles_.empty()) CloseDescriptor();
}

std::int32_t TPhysicalFile::RenameTo(const std::string& newName) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (::rename(FileName.c_str(), newName.c_str()) != 0) {
    lastOsError_ = errno;
    return -static_cast<std::int32_t>(OsErrorToCode(lastOsError_));
  }
  FileName = newName;
  return 0;
}

std::int32_t TPhysicalFile::DeleteFile() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (::unlink(FileName.c_str()) != 0) {
    lastOsError_ = errno;
    return -static_cast<std::int32_t>(OsErrorToCode(lastOsError_));
  }
  return 0;
}

std::int64_t TPhysicalFile::Read(std::uint32_t handle, void* buffer, std::int64_t count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (fd_ < 0 || IndexOfHandle(handle) < 0 || count < 0) return -1;
  auto* out = static_cast<char*>(buffer);
  if (head_ != nullptr && count > 0 && position_ + count <= headLength_) {
    std::memcpy(out, head_ + position_, static_cast<std::size_t>(count));
    position_ += count;
    return count;
  }
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, out + done, static_cast<size_t>(count - done),
                        static_cast<off_t>(position_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  position_ += done;
  return done;
}

std::int64_t TPhysicalFile::Write(std::uint32_t handle, const void* buffer, std::int64_t count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (fd_ < 0 || IndexOfHandle(handle) < 0 || count < 0 || !writable_) return -1;
  if (count == 0) {
    // The mapped head must stay within the file.
    if (position_ < headLength_) UnmapHead();
    BeforeWriteCall();
    return ::ftruncate(fd_, static_cast<off_t>(position_)) == 0 ? 0 : -1;
  }
  const auto* in = static_cast<const char*>(buffer);
  if (head_ != nullptr && position_ + count <= headLength_) {
    BeforeWriteCall();
    std::memcpy(head_ + position_, in, static_cast<std::size_t>(count));
    position_ += count;
    return count;
  }
  std::int64_t done = 0;
  while (done < count) {
    BeforeWriteCall();
    ssize_t n = ::pwrite(fd_, in + done, static_cast<size_t>(count - done),
                         static_cast<off_t>(position_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += n;
  }
  position_ += done;
  return done > 0 || count == 0 ? done : -1;
}

bool TPhysicalFile::FlushToDisk(std::uint32_t handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (fd_ < 0 || IndexOfHandle(handle) < 0) return false;
  return ::fdatasync(fd_) == 0;
}

std::int64_t TPhysicalFile::Seek(std::uint32_t handle, int origin, std::int64_t offset) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (fd_ < 0 || IndexOfHandle(handle) < 0) return -1;
  std::int64_t base = position_;
  if (origin == 0) {
    base = 0;
  } else if (origin == 2) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    base = st.st_size;
  }
  if (base + offset < 0) return -1;
  position_ = base + offset;
  return position_;
}

bool TPhysicalFile::LockRange(std::int64_t length, std::int64_t offset) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (fd_ < 0 || length <= 0 || offset < 0) return false;
  std::int64_t end = offset + (length - 1);
  std::lock_guard<std::mutex> held(HeldRangesMutex());
  auto& ranges = HeldRanges()[{device_, inode_}];
  // The last range starting at or before `end` is the only one that can
  // reach into [offset, end].
  auto after = ranges.upper_bound(end);
  if (after != ranges.begin() && std::prev(after)->second.End >= offset) {
    if (ranges.empty()) HeldRanges().erase({device_, inode_});
    return false;
  }
  if (!SetLock(fd_, writable_ ? F_WRLCK : F_RDLCK, offset, length, nullptr)) {
    if (ranges.empty()) HeldRanges().erase({device_, inode_});
    return false;
  }
  ranges.emplace(offset, THeldRange{offset, end, length, this});
  return true;
}

bool TPhysicalFile::LockRun(std::int64_t count, std::int64_t pieceLength, std::int64_t offset) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (fd_ < 0 || count <= 0 || pieceLength <= 0 || offset < 0) return false;
  const std::int64_t end = offset + count * pieceLength - 1;
  std::lock_guard<std::mutex> held(HeldRangesMutex());
  auto& ranges = HeldRanges()[{device_, inode_}];
  auto after = ranges.upper_bound(end);
  if ((after != ranges.begin() && std::prev(after)->second.End >= offset) ||
      !SetLock(fd_, writable_ ? F_WRLCK : F_RDLCK, offset, count * pieceLength, nullptr)) {
    if (ranges.empty()) HeldRanges().erase({device_, inode_});
    return false;
  }
  // Held as pieces, so that each is released on its own or with a run.
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t at = offset + i * pieceLength;
    ranges.emplace_hint(after, at, THeldRange{at, at + pieceLength - 1, pieceLength, this});
  }
  return true;
}

bool TPhysicalFile::UnlockRange(std::int64_t length, std::int64_t offset) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (fd_ < 0) return false;
  std::lock_guard<std::mutex> held(HeldRangesMutex());
  auto it = HeldRanges().find({device_, inode_});
  if (it == HeldRanges().end()) return false;
  auto& ranges = it->second;
  auto r = ranges.find(offset);
  if (r == ranges.end() || r->second.Owner != this || r->second.Length != length) return false;
  ranges.erase(r);
  if (ranges.empty()) HeldRanges().erase(it);
  return SetLock(fd_, F_UNLCK, offset, length, nullptr);
}

bool TPhysicalFile::UnlockRun(std::int64_t count, std::int64_t pieceLength, std::int64_t offset) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (fd_ < 0 || count <= 0 || pieceLength <= 0) return false;
  {
    std::lock_guard<std::mutex> held(HeldRangesMutex());
    auto it = HeldRanges().find({device_, inode_});
    if (it != HeldRanges().end()) {
      auto& ranges = it->second;
      // Every piece held by this file and nothing else in between: the
      // whole run goes with one request.
      bool whole = true;
      auto r = ranges.find(offset);
      for (std::int64_t i = 0; i < count && whole; ++i, ++r) {
        whole = r != ranges.end() && r->first == offset + i * pieceLength &&
                r->second.Owner == this && r->second.Length == pieceLength;
      }
      if (whole) {
        ranges.erase(ranges.find(offset), r);
        if (ranges.empty()) HeldRanges().erase(it);
        return SetLock(fd_, F_UNLCK, offset, count * pieceLength, nullptr);
      }
    }
  }
  return TBaseFile::UnlockRun(count, pieceLength, offset);
}

}  // namespace cairn
