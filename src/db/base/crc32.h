// CRC-32 exactly as zlib's crc32() computes it (the same values, so files
// checked with it stay readable by anything using zlib), computed with
// carry-less multiplication where the processor has it: the change journal
// checks every old image it saves, and the table-driven loop was the largest
// cost of a small change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cairn {

// Continues `crc` (0 to start) over length bytes, like crc32(crc, bytes, length).
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length);

// Whether Crc32 uses the carry-less multiplication path on this processor.
bool Crc32Accelerated();

}  // namespace cairn
