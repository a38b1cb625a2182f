// The id of a table locale: a Windows locale id (LCID); 0 is "ANSI
// Standard", which compares bytes.
#pragma once

#include <cstdint>

namespace cairn {

using TLocaleId = std::uint32_t;
inline constexpr TLocaleId kAnsiStandardLocale = 0;

}  // namespace cairn
