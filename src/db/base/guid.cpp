/*
 * Draws 128 random bits from one shared generator under a lock, then sets the fixed bits and
 * formats the text outside it.
 */
#include "db/base/guid.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

namespace cairn {

std::string NewGuidText() {
  static std::mutex lock;
  static std::mt19937_64 generator{std::random_device{}()};
  std::uint64_t a, b;
  {
    std::lock_guard<std::mutex> guard(lock);
    a = generator();
    b = generator();
  }
  // Version 4, variant 1.
  a = (a & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
  // The top two bits become 10, so the fourth group starts with 8, 9, A or B.
  b = (b & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return text;
}

}  // namespace cairn
