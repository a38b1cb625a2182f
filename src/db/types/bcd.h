// Fixed-point decimal values with four decimal places.
//
// The engine computes BCD (DECIMAL / NUMERIC) values as signed 64-bit
// integers of ten-thousandths ("units"): 12.5 is 125000. Every operation
// here is exact or rounds half away from zero, and reports overflow by
// returning false instead of wrapping, so callers can turn it into NULL.
//
// In records and value buffers a BCD value is the 34-byte packed-decimal
// record: precision (uint8), sign and scale (uint8: bit 7 negative, bits
// 0-5 the scale), then 32 bytes of packed digits, two per byte, high nibble
// first. The engine writes precision 32: the first 32 nibbles hold the
// digits, most significant first, the last `scale` of them after the
// decimal point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cairn {

constexpr std::int64_t kBcdUnitsPerOne = 10'000;

// Packed record form. Writing rounds the units to `scale` decimals (scale is
// clamped to 0-4). Reading accepts any precision up to 64 and any scale up
// to 63, rounding beyond four decimals; false when the digits are not
// decimal or the value does not fit.
void BcdToRecord(std::int64_t units, std::uint8_t scale, std::uint8_t out[34]);
bool BcdFromRecord(const std::uint8_t data[34], std::int64_t& units);

bool BcdAdd(std::int64_t a, std::int64_t b, std::int64_t& result);
bool BcdSubtract(std::int64_t a, std::int64_t b, std::int64_t& result);
bool BcdMultiply(std::int64_t a, std::int64_t b, std::int64_t& result);
// False also for a zero divisor.
bool BcdDivide(std::int64_t a, std::int64_t b, std::int64_t& result);

// Rounds (half away from zero) or truncates to `places` decimals; places of
// 4 and more change nothing, negative places round to tens, hundreds, ...
bool BcdRound(std::int64_t units, int places, std::int64_t& result);
std::int64_t BcdTruncate(std::int64_t units, int places);

bool BcdFromInteger(std::int64_t value, std::int64_t& units);
bool BcdFromDouble(double value, std::int64_t& units);
double BcdToDouble(std::int64_t units);
// The integer part, truncated toward zero.
std::int64_t BcdToInteger(std::int64_t units);

// Text with "." as decimal separator and exactly `scale` decimals (0-4),
// rounded: 12.5 with scale 2 is "12.50".
std::string BcdToText(std::int64_t units, std::uint8_t scale);
// Reads [blanks][+|-]digits[.digits][blanks]; more than four decimals are
// rounded. False for anything else or on overflow.
bool BcdFromText(std::string_view text, std::int64_t& units);

}  // namespace cairn
