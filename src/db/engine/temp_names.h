// Names of temporary files and tables.
//
// A temporary name is the first five digits of the current thread's id, then
// a counter from 0, then an extension: thread 4712 tries 47120, 47121, ...
// Threads of one process get different names as long as their ids differ in
// the first five digits; the counter takes care of the rest. The file
// registry uses this for unique file names and each database directory for
// unique table names (with the data-file extension).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace cairn {

// The current thread's id as the system numbers it (never negative).
std::int64_t CurrentThreadNumber();

// directory + first five digits of |threadNumber| + counter + extension.
std::string TemporaryName(std::string_view directory, std::int64_t threadNumber,
                          std::uint16_t counter, std::string_view extension);

// The first TemporaryName of the current thread, counting from 0, for which
// |taken| answers false. When all 65536 counters are taken it raises
// CAIRN_TABLEEXISTS naming the last candidate.
std::string UniqueTemporaryName(std::string_view directory, std::string_view extension,
                                const std::function<bool(const std::string&)>& taken);

}  // namespace cairn
