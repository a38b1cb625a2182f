// Where the byte-range locks of a database live, and how a lock is retried.
//
// Every lock is a byte range far beyond the end of its file, counted down
// from the lock base L (engine_limits.h). In the lock file "cairn.lck":
//
//   lock-file access   [L - 65535, 65535)          readers one random byte, the writer all
//   transaction bytes  [L - 65535 - 4096, 4096)    byte L - 65535 - s for slot s
//   table s access     [R - s * 65535, 65535)      R = L - 65535 - 4096; readers one byte
//   all tables         [R - 4096 * 65535, 4096 * 65535)
//
// In each table's data file (M = the most records a table may hold):
//
//   record n           [L - n, 1)
//   table lock         [L - M, M)                  the whole record-lock area
//   semaphore k        [L - M - k, 1)              k = 1 ... 1024
//
// Slots run from 1 to kMaxLockSlots; a slot s owns one transaction byte and
// one access region, which is why there can be no more slots than that.
#pragma once

#include <cstdint>

namespace cairn {

inline constexpr std::int64_t kLockRegionSize = 65535;
inline constexpr std::int32_t kMaxLockSlots = 4096;
inline constexpr std::int32_t kMaxSemaphores = 1024;

struct TLockRange {
  std::int64_t Start = 0;
  std::int64_t Length = 0;
  bool operator==(const TLockRange&) const = default;
};

class TLockRegions {
 public:
  TLockRegions(std::int64_t lockBase, std::int64_t maxRecords)
      : base_(lockBase), maxRecords_(maxRecords) {}

  std::int64_t LockBase() const { return base_; }

  // --- The lock file.
  TLockRange LockFileAccess() const { return {base_ - kLockRegionSize, kLockRegionSize}; }
  TLockRange TransactionBytes() const {
    return {base_ - kLockRegionSize - kMaxLockSlots, kMaxLockSlots};
  }
  TLockRange TransactionByte(std::int32_t slot) const {
    return {base_ - kLockRegionSize - slot, 1};
  }
  TLockRange TableAccess(std::int32_t slot) const {
    return {TablesTop() - slot * kLockRegionSize, kLockRegionSize};
  }
  TLockRange AllTables() const {
    return {TablesTop() - kMaxLockSlots * kLockRegionSize, kMaxLockSlots * kLockRegionSize};
  }

  // --- A table's data file.
  TLockRange Record(std::int64_t slot) const { return {base_ - slot, 1}; }
  TLockRange TableLock() const { return {base_ - maxRecords_, maxRecords_}; }
  TLockRange Semaphore(std::int32_t k) const { return {base_ - maxRecords_ - k, 1}; }

 private:
  std::int64_t TablesTop() const { return base_ - kLockRegionSize - kMaxLockSlots; }

  std::int64_t base_;
  std::int64_t maxRecords_;
};

// How often a lock is tried: RetryCount + 1 attempts at most, with WaitMs
// milliseconds of sleep after each failed attempt except the last.
struct TLockRetry {
  std::uint32_t RetryCount = 0;
  std::uint32_t WaitMs = 0;
};

// Runs `attempt` (which returns true on success) under the retry rule.
template <typename TAttempt>
bool RetryLock(const TLockRetry& retry, TAttempt&& attempt);

void SleepMilliseconds(std::uint32_t ms);

// The number of waits that retry rules have slept in this process so far
// (every call of SleepMilliseconds). Tests count waits with it instead of
// timing them, which a loaded machine makes meaningless.
std::uint64_t LockWaitCount();

template <typename TAttempt>
bool RetryLock(const TLockRetry& retry, TAttempt&& attempt) {
  for (std::uint32_t tried = 0;; ++tried) {
    if (attempt()) return true;
    if (tried >= retry.RetryCount) return false;
    SleepMilliseconds(retry.WaitMs);
  }
}

// The retry rules of the lock-file locks (engine settings; the lock-file
// access region has its own fixed rule).
struct TDirectoryLockTimings {
  TLockRetry LockFile{32768, 3};
  TLockRetry TableRead{32768, 3};
  TLockRetry TableWrite{32768, 3};
  TLockRetry TableTrans{32768, 3};
};

}  // namespace cairn
