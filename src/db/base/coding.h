// Little-endian reads and writes of the integers and floats that the engine's
// files store, at any (unaligned) byte address. The one set of such helpers:
// the data, index and BLOB formats and the lock file all code through it.
//
// GetLE/PutLE take any trivially copyable type (doubles, 64-bit integers);
// the named forms are the 16- and 32-bit fields of the byte tables.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace cairn {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the engine's files are little-endian");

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

inline std::uint16_t GetU16(const std::uint8_t* p) {
  return GetLE<std::uint16_t>(p);
}
inline std::int16_t GetI16(const std::uint8_t* p) {
  return GetLE<std::int16_t>(p);
}
inline std::uint32_t GetU32(const std::uint8_t* p) {
  return GetLE<std::uint32_t>(p);
}
inline std::int32_t GetI32(const std::uint8_t* p) {
  return GetLE<std::int32_t>(p);
}
inline void PutU16(std::uint8_t* p, std::uint16_t v) {
  PutLE(p, v);
}
inline void PutI16(std::uint8_t* p, std::int16_t v) {
  PutLE(p, v);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
  PutLE(p, v);
}
inline void PutI32(std::uint8_t* p, std::int32_t v) {
  PutLE(p, v);
}

}  // namespace cairn
