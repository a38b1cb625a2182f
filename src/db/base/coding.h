// Little-endian reads and writes of the integers and floats that the table
// files store, at any (unaligned) byte address.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace cairn {

template <typename T>
inline T GetLE(const std::uint8_t* p) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, p, sizeof(T));  // the platform is little-endian
  return value;
}

template <typename T>
inline void PutLE(std::uint8_t* p, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(p, &value, sizeof(T));
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "table files are little-endian");

}  // namespace cairn
