// Limits of the engine that depend on large-file support. They are chosen
// once, when the engine starts, and stay fixed until it stops: files,
// lock regions and record numbers written under one set of limits must not
// be read under another while tables are open.
#pragma once

#include <cstdint>

namespace cairn {

struct TEngineLimits {
  std::int64_t MaxFileSize;
  std::int64_t MaxRecordsPerTable;
  // Base offset of the byte-range lock regions in lock and data files.
  std::int64_t LockBase;
  std::int32_t SemaphoresPerTable;
};

constexpr TEngineLimits kStandardEngineLimits{4'000'000'000LL, 200'000'000LL, 4'294'967'295LL,
                                              1024};
constexpr TEngineLimits kLargeFileEngineLimits{128'000'000'000LL, 1'000'000'000LL,
                                               9'223'372'036'854'775'807LL, 1024};

constexpr const TEngineLimits& EngineLimitsFor(bool largeFileSupport) {
  return largeFileSupport ? kLargeFileEngineLimits : kStandardEngineLimits;
}

}  // namespace cairn
