/*
 * Builds temporary names from a directory, thread digits, a counter and an extension, trying
 * counters until the caller's test finds one free.
 */
#include "db/engine/temp_names.h"

#include <unistd.h>

#include "db/base/errors.h"

namespace cairn {

std::int64_t CurrentThreadNumber() {
  std::int64_t id = static_cast<std::int64_t>(gettid());
  return id < 0 ? -id : id;
}

std::string TemporaryName(std::string_view directory, std::int64_t threadNumber,
                          std::uint16_t counter, std::string_view extension) {
  // A minus sign would use up one of the five digits.
  std::string digits = std::to_string(threadNumber < 0 ? -threadNumber : threadNumber);
  std::string name(directory);
  name += digits.substr(0, 5);
  name += std::to_string(counter);
  name += extension;
  return name;
}

std::string UniqueTemporaryName(std::string_view directory, std::string_view extension,
                                const std::function<bool(const std::string&)>& taken) {
  const std::int64_t thread = CurrentThreadNumber();
  std::string candidate;
  // The counter is wider than 16 bits because a 16-bit one would wrap from 65535 to 0 and never
  // end the loop.
  for (std::uint32_t counter = 0; counter <= 0xFFFF; ++counter) {
    candidate = TemporaryName(directory, thread, static_cast<std::uint16_t>(counter), extension);
    if (!taken(candidate)) return candidate;
  }
  TErrorContext context;
  context.Table = candidate;
  RaiseEngineError(CAIRN_TABLEEXISTS, context);
}

}  // namespace cairn
