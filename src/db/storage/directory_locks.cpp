/*
 * Coordinates table access between processes through byte-range locks on a lock file, whose
 * content also assigns each table name a slot number. OpenLockFile comes first; SlotFor then finds
 * or appends a slot under the file's write lock, and the slot's TDataTableLocks locks the byte
 * ranges its number selects. A reader takes one random byte of a region and a writer the whole
 * region, so a writer conflicts with every reader while readers seldom meet. Without an open lock
 * file the range locks report success and lock nothing, and new slots exist in memory only.
 */
#include "db/storage/directory_locks.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "db/base/coding.h"
#include "db/storage/file_names.h"

namespace cairn {
namespace {

std::string Trimmed(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  std::size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// In-memory lock files are created under this lock so that two sessions of
// the process do not both create one.
std::mutex& MemoryCreateMutex() {
  static std::mutex m;
  return m;
}

// Writes the whole buffer to a descriptor.
bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the buffer, so the loop continues from what was accepted; an
    // interrupted call is simply repeated.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

namespace {
std::atomic<std::uint64_t> lockWaits{0};
}  // namespace

void SleepMilliseconds(std::uint32_t ms) {
  // Waits of zero length are counted too. Relaxed order is enough, as the counter guards no other
  // data.
  lockWaits.fetch_add(1, std::memory_order_relaxed);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::uint64_t LockWaitCount() {
  return lockWaits.load(std::memory_order_relaxed);
}

std::int64_t RandomReaderOffset() {
  // Reseeded in a forked child so that parent and child do not pick the
  // same bytes one after the other. A fork is noticed through a generation
  // that a pthread_atfork child handler raises, not by asking for the pid
  // on every call (a system call each time).
  static std::atomic<unsigned> forkGeneration{1};
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); });
    return true;
  }();
  (void)registered;
  thread_local std::mt19937 generator;
  thread_local unsigned seededFor = 0;
  // A new thread holds 0 while the generation starts at 1, so its first call seeds. In a forked
  // child the handler raises the generation, and the copied generator is seeded again on its next
  // use.
  if (const unsigned now = forkGeneration.load(std::memory_order_relaxed); seededFor != now) {
    std::random_device device;
    generator.seed(device() ^ static_cast<unsigned>(::getpid()));
    seededFor = now;
  }
  // The result runs from 0 to kLockRegionSize - 2, so the last byte of a region is not picked by
  // readers.
  std::uniform_int_distribution<std::int64_t> pick(1, kLockRegionSize - 1);
  return pick(generator) - 1;
}

std::string TableBaseName(const std::string& name, const std::string& dataExtension) {
  std::string base = Trimmed(name);
  // The strict size comparison keeps a name that consists of the extension alone. With extension
  // ".dat", "orders.dat" becomes "orders" but ".dat" stays.
  if (!dataExtension.empty() && base.size() > dataExtension.size() &&
      CompareFileNames(std::string_view(base).substr(base.size() - dataExtension.size()),
                       dataExtension) == 0)
    base.resize(base.size() - dataExtension.size());
  return base;
}

// ---- TDataTableLocks ----

bool TDataTableLocks::ReadLock() {
  // Locks are flags, not counts: repeated calls succeed at once, and a single ReadUnlock ends them
  // all.
  if (flags_ & kReadLocked) return true;
  if (owner_.LockingDisabled()) {
    flags_ |= kReadLocked;
    return true;
  }
  TLockRange region = owner_.Regions().TableAccess(slot_);
  std::int64_t byte = -1;
  bool ok = RetryLock(owner_.Timings().TableRead, [&] {
    // Each try picks a new byte, so a clash with another reader is usually over at the next try,
    // whereas a writer's lock on the region blocks whichever byte is picked.
    byte = region.Start + RandomReaderOffset();
    return owner_.LockRange({byte, 1});
  });
  if (!ok) return false;
  readByte_ = byte;
  flags_ |= kReadLocked;
  return true;
}

bool TDataTableLocks::ReadUnlock() {
  if (!(flags_ & kReadLocked)) return true;
  // The state is cleared before the unlock is tried, so a failure is reported once and a later
  // call does nothing.
  flags_ &= ~kReadLocked;
  std::int64_t byte = readByte_;
  readByte_ = -1;
  if (owner_.LockingDisabled()) return true;
  return owner_.UnlockRange({byte, 1});
}

bool TDataTableLocks::WriteLock(bool withTransByte) {
  if (flags_ & kWriteLocked) return true;
  bool tookTrans = false;
  // The transaction byte is taken before the table region. If the region cannot be had, the byte
  // is given back only if this call took it; one held from earlier stays locked.
  if (withTransByte && !(flags_ & kTransLocked)) {
    if (!TransLock()) return false;
    tookTrans = true;
  }
  if (!owner_.TryLockRange(owner_.Regions().TableAccess(slot_), owner_.Timings().TableWrite)) {
    if (tookTrans) TransUnlock();
    return false;
  }
  flags_ |= kWriteLocked;
  return true;
}

bool TDataTableLocks::WriteUnlock(bool withTransByte) {
  bool ok = true;
  if (flags_ & kWriteLocked) {
    flags_ &= ~kWriteLocked;
    ok = owner_.UnlockRange(owner_.Regions().TableAccess(slot_));
  }
  // Runs even without a write lock, and releases the byte whichever call took it.
  if (withTransByte && !TransUnlock()) ok = false;
  return ok;
}

bool TDataTableLocks::TransLock() {
  if (flags_ & kTransLocked) return true;
  if (!owner_.TryLockRange(owner_.Regions().TransactionByte(slot_), owner_.Timings().TableWrite))
    return false;
  flags_ |= kTransLocked;
  return true;
}

bool TDataTableLocks::TransUnlock() {
  if (!(flags_ & kTransLocked)) return true;
  flags_ &= ~kTransLocked;
  return owner_.UnlockRange(owner_.Regions().TransactionByte(slot_));
}

// Changes only the flag and touches no lock in the file. After marking it held, TransLock succeeds
// at once, but TransUnlock does unlock the byte in the file.
void TDataTableLocks::MarkTransHeld(bool held) {
  if (held)
    flags_ |= kTransLocked;
  else
    flags_ &= ~kTransLocked;
}

// ---- TLockFileGuard ----

TLockFileGuard::TLockFileGuard(TDataDirectoryLocks& locks, bool write)
    : locks_(locks), write_(write) {
  // Both calls raise when the lock cannot be had. The constructor then ends unfinished, so no
  // destructor runs and nothing is unlocked.
  if (write_)
    locks_.LockWrite();
  else
    locks_.LockRead();
  held_ = true;
}

TLockFileGuard::~TLockFileGuard() {
  if (!held_) return;
  try {
    Release();
  } catch (...) {
    // Left by an exception already on its way; the lock is dropped with
    // the descriptor at the latest.
  }
}

void TLockFileGuard::Release() {
  if (!held_) return;
  // Cleared first, so that if the unlock raises, the destructor does not try again. Callers
  // release explicitly to see that error, which the destructor swallows.
  held_ = false;
  if (write_)
    locks_.UnlockWrite();
  else
    locks_.UnlockRead();
}

// ---- TDataDirectoryLocks ----

TDataDirectoryLocks::TDataDirectoryLocks(TFileRegistry& registry, std::string directory,
                                         bool inMemory, TLockRegions regions,
                                         TDirectoryLockTimings timings, std::string databaseName)
    : registry_(registry),
      directory_(std::move(directory)),
      inMemory_(inMemory),
      regions_(regions),
      timings_(timings),
      databaseName_(std::move(databaseName)),
      fileName_(directory_ + kLockFileName) {}

TDataDirectoryLocks::~TDataDirectoryLocks() {
  CloseLockFile();
}

TErrorContext TDataDirectoryLocks::ErrorContext() const {
  TErrorContext context;
  context.Database = databaseName_;
  return context;
}

void TDataDirectoryLocks::Raise(TErrorCode code) const {
  RaiseEngineError(code, ErrorContext());
}

std::int32_t TDataDirectoryLocks::NextCounter(std::int32_t counter) {
  // The result is at least 1: 0 gives 1, 7 gives 8, and both 2147483647 and negative values start
  // again at 1.
  return counter >= std::numeric_limits<std::int32_t>::max() || counter < 0 ? 1 : counter + 1;
}

// The layout is an int32 counter, an int32 length that counts itself and the names, then each name
// behind a length byte. For "a" and "bc" the file has 8 + 2 + 3 = 13 bytes and the length field
// holds 9.
std::vector<std::uint8_t> TDataDirectoryLocks::Encode(std::int32_t counter,
                                                      const std::vector<std::string>& names) {
  std::vector<std::uint8_t> out(8);
  for (const std::string& name : names) {
    std::size_t n = std::min<std::size_t>(name.size(), 255);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
  }
  PutLE<std::int32_t>(out.data(), static_cast<std::int32_t>(counter));
  PutLE<std::int32_t>(out.data() + 4, static_cast<std::int32_t>(out.size() - 4));
  return out;
}

bool TDataDirectoryLocks::CreateLockFile(const std::vector<std::string>& names) {
  std::vector<std::uint8_t> content = Encode(1, names);
  if (inMemory_) {
    std::lock_guard<std::mutex> lock(MemoryCreateMutex());
    // Tested under the mutex, as another session may have created the file since OpenLockFile
    // looked.
    if (registry_.FileExists(fileName_, true)) return true;
    try {
      TEngineFile file(registry_, fileName_, true);
      file.Hidden = true;
      file.Create();
      file.WriteBlock(content.data(), static_cast<std::int64_t>(content.size()));
      file.Close();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  // The content is written to a private file first and then linked under
  // the lock file's name, so no other process ever sees a half-written
  // list, and of two processes creating at once exactly one wins.
  std::string target = TFileRegistry::FileNameFor(fileName_, false);
  std::string temporary = directory_ + ".cairn-lck-XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  // Synced before the link, so the lock file's name does not appear ahead of its content on disk.
  bool written = WriteAll(fd, content) && ::fsync(fd) == 0;
  ::close(fd);
  // Losing the race is a success too: the other process's file is then the one to open.
  bool linked = written && (::link(temporary.c_str(), target.c_str()) == 0 || errno == EEXIST);
  ::unlink(temporary.c_str());
  return linked;
}

void TDataDirectoryLocks::OpenLockFile(
    const std::function<std::vector<std::string>()>& tableNames) {
  if (opened_ || disabled_) return;
  if (!registry_.FileExists(fileName_, inMemory_)) {
    std::vector<std::string> names;
    try {
      names = tableNames();
    } catch (const std::exception&) {
      // The names only fill the first slots. A table missing here gets its slot from SlotFor when
      // it is first asked for.
      names.clear();
    }
    if (names.size() > static_cast<std::size_t>(kMaxLockSlots)) names.resize(kMaxLockSlots);
    (void)CreateLockFile(names);
  }
  // At most eleven tries with ten waits of 100 ms between them, about a second. If the file does
  // not exist the loop ends at once and locking is switched off below.
  for (int attempt = 0; attempt < 11 && registry_.FileExists(fileName_, inMemory_); ++attempt) {
    if (attempt > 0) SleepMilliseconds(100);
    auto file = std::make_unique<TEngineFile>(registry_, fileName_, inMemory_);
    file->Hidden = true;
    try {
      file->Open();
    } catch (const std::exception&) {
      continue;
    }
    if (file->ReadOnly || file->ReadOnlyAttribute()) {
      // A lock file that cannot be written cannot take new slots, and a
      // read-only descriptor cannot take exclusive locks: locking is off.
      disabled_ = true;
      return;
    }
    file_ = std::move(file);
    opened_ = true;
    try {
      // After a close and reopen the known slots are kept, so their numbers and the pointers
      // SlotFor gave out stay valid; SlotFor picks up later additions.
      if (slots_.empty()) {
        TLockFileGuard guard(*this, false);
        ReadSlotList();
        guard.Release();
      }
      return;
    } catch (const std::exception&) {
      file_.reset();
      opened_ = false;
    }
  }
  disabled_ = true;
}

void TDataDirectoryLocks::CloseLockFile() {
  if (file_) {
    if (readByte_ >= 0) (void)file_->UnlockBytes(1, readByte_);
    readByte_ = -1;
    file_.reset();  // closing the descriptor drops every lock it still holds
  }
  opened_ = false;
}

bool TDataDirectoryLocks::LockRange(const TLockRange& range) {
  if (disabled_ || !file_) return true;
  return file_->LockBytes(range.Length, range.Start);
}

bool TDataDirectoryLocks::UnlockRange(const TLockRange& range) {
  if (disabled_ || !file_) return true;
  return file_->UnlockBytes(range.Length, range.Start);
}

bool TDataDirectoryLocks::TryLockRange(const TLockRange& range, const TLockRetry& retry) {
  if (disabled_ || !file_) return true;
  return RetryLock(retry, [&] { return LockRange(range); });
}

// Only one byte is remembered in readByte_, so each LockRead needs its UnlockRead before the next
// one.
void TDataDirectoryLocks::LockRead() {
  if (disabled_ || !file_) return;
  TLockRange region = regions_.LockFileAccess();
  std::int64_t byte = -1;
  bool ok = RetryLock(timings_.LockFile, [&] {
    byte = region.Start + RandomReaderOffset();
    return LockRange({byte, 1});
  });
  if (!ok) Raise(CAIRN_LOCKREADLOCK);
  readByte_ = byte;
}

void TDataDirectoryLocks::UnlockRead() {
  if (disabled_ || !file_ || readByte_ < 0) return;
  std::int64_t byte = readByte_;
  readByte_ = -1;
  if (!UnlockRange({byte, 1})) Raise(CAIRN_LOCKREADUNLOCK);
}

void TDataDirectoryLocks::LockWrite() {
  if (disabled_ || !file_) return;
  if (!TryLockRange(regions_.LockFileAccess(), timings_.LockFile)) Raise(CAIRN_LOCKWRITELOCK);
}

void TDataDirectoryLocks::UnlockWrite() {
  if (disabled_ || !file_) return;
  if (!UnlockRange(regions_.LockFileAccess())) Raise(CAIRN_LOCKWRITEUNLOCK);
}

bool TDataDirectoryLocks::LockTransaction() {
  return TryLockRange(regions_.TransactionBytes(), timings_.TableTrans);
}

bool TDataDirectoryLocks::UnlockTransaction() {
  return UnlockRange(regions_.TransactionBytes());
}

bool TDataDirectoryLocks::LockAllTables() {
  return TryLockRange(regions_.AllTables(), timings_.TableWrite);
}

bool TDataDirectoryLocks::UnlockAllTables() {
  return UnlockRange(regions_.AllTables());
}

void TDataDirectoryLocks::AppendSlot(const std::string& name) {
  // Slot numbers count from 1 and follow the order in the file. The objects are held by pointer,
  // so growing the vector does not move them.
  slots_.push_back(
      std::make_unique<TDataTableLocks>(*this, static_cast<std::int32_t>(slots_.size() + 1), name));
}

// Call with the lock file locked for reading or writing, so the list cannot change between reading
// the head and the names. An unchanged counter means the list is already known, and the names are
// not read.
void TDataDirectoryLocks::ReadSlotList() {
  std::uint8_t head[8];
  std::vector<std::uint8_t> names;
  {
    TEngineFileSection section(*file_);
    file_->SeekTo(0);
    if (file_->ReadBlock(head, 8, true) < 8) return;  // an empty list
    std::int32_t counter = GetLE<std::int32_t>(head);
    if (counter == counter_) return;
    std::int32_t length = GetLE<std::int32_t>(head + 4);
    // The length must describe the file as it is: a damaged length field
    // would otherwise have a huge list allocated and read.
    if (length < 4 || std::int64_t(length) + 4 > file_->FileSize()) Raise(CAIRN_HEADERCORRUPT);
    names.resize(static_cast<std::size_t>(length - 4));
    if (!names.empty()) file_->ReadBlock(names.data(), static_cast<std::int64_t>(names.size()));
    counter_ = counter;
  }
  std::size_t at = 0;
  std::size_t index = 0;
  while (at < names.size()) {
    std::size_t n = names[at];
    if (at + 1 + n > names.size()) Raise(CAIRN_HEADERCORRUPT);
    // The list grows only at its end, so entries at known positions are passed over without
    // comparing names. With 3 slots known and 5 in the file, only the last two are appended.
    if (index >= slots_.size())
      AppendSlot(std::string(reinterpret_cast<const char*>(names.data()) + at + 1, n));
    at += 1 + n;
    ++index;
  }
}

// Needs the lock file's write lock and a list just read by ReadSlotList; otherwise slots added by
// other processes would be overwritten. The new counter is what tells them to read again.
void TDataDirectoryLocks::WriteSlotList() {
  std::int32_t counter = NextCounter(counter_);
  std::vector<std::uint8_t> content = Encode(counter, SlotNames());
  {
    TEngineFileSection section(*file_);
    file_->SeekTo(0);
    file_->WriteBlock(content.data(), static_cast<std::int64_t>(content.size()));
  }
  file_->Flush();
  // Set only after the write and flush went through, so a failure leaves the old counter.
  counter_ = counter;
}

std::vector<std::string> TDataDirectoryLocks::SlotNames() const {
  std::vector<std::string> names;
  names.reserve(slots_.size());
  for (const auto& slot : slots_) names.push_back(slot->Name());
  return names;
}

TDataTableLocks* TDataDirectoryLocks::SlotFor(const std::string& tableName) {
  std::string name = Trimmed(tableName);
  // The length byte in the file holds at most 255, so the name is cut as Encode would cut it and
  // is found again later.
  if (name.size() > 255) name.resize(255);
  auto find = [&]() -> TDataTableLocks* {
    for (const auto& slot : slots_)
      if (CompareFileNames(slot->Name(), name) == 0) return slot.get();
    return nullptr;
  };
  if (disabled_ || !file_) {
    if (TDataTableLocks* slot = find()) return slot;
    if (slots_.size() >= static_cast<std::size_t>(kMaxLockSlots)) Raise(CAIRN_DATABASEFULL);
    AppendSlot(name);
    return slots_.back().get();
  }
  TLockFileGuard guard(*this, true);
  // Another process may have added slots since the last read. Reading again under the write lock
  // prevents a second slot for the same table, or one number for two tables.
  ReadSlotList();
  TDataTableLocks* slot = find();
  if (slot == nullptr) {
    if (slots_.size() >= static_cast<std::size_t>(kMaxLockSlots)) Raise(CAIRN_DATABASEFULL);
    AppendSlot(name);
    try {
      WriteSlotList();
    } catch (...) {
      // The slot is not known to be in the file, so it must not stay in memory, where its number
      // could later clash with another table's.
      slots_.pop_back();
      throw;
    }
    slot = slots_.back().get();
  }
  guard.Release();
  return slot;
}

}  // namespace cairn
