// Engine limits: the largest file, the most records a table may hold and the
// base below which every byte-range lock lives. They are fixed when the
// engine starts, according to its LargeFileSupport setting, and do not change
// while it runs.
#pragma once

#include <cstdint>

namespace cairn {

struct TEngineLimits {
  std::int64_t MaxFileSize = 4'000'000'000LL;
  std::int64_t MaxRecords = 200'000'000LL;
  std::int64_t LockBase = 4'294'967'295LL;
  std::int32_t SemaphoresPerTable = 1024;
};

inline TEngineLimits EngineLimitsFor(bool largeFileSupport) {
  TEngineLimits limits;
  if (largeFileSupport) {
    limits.MaxFileSize = 128'000'000'000LL;
    limits.MaxRecords = 1'000'000'000LL;
    limits.LockBase = 9'223'372'036'854'775'807LL;
  }
  return limits;
}

// The byte that marks a file as held exclusively. No lock region of either
// lock base reaches it: with the small base it is the base itself (regions
// lie below it), with the large base every region lies far above it.
inline constexpr std::int64_t kExclusiveLockByte = 4'294'967'295LL;

}  // namespace cairn
