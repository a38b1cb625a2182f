/*
 * Does decimal arithmetic on 64-bit counts of ten-thousandths and converts them to and from packed
 * records, text, doubles and integers. Most operations widen to 128 bits, round through DivRound
 * and narrow through Fits, which turns overflow into false.
 */
#include "db/types/bcd.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace cairn {
namespace {

using int128 = __int128;

constexpr int kRecordPrecision = 32;

// On failure `out` is left untouched, so the caller's result keeps its old value.
bool Fits(int128 v, std::int64_t& out) {
  if (v > std::numeric_limits<std::int64_t>::max() || v < std::numeric_limits<std::int64_t>::min())
    return false;
  out = static_cast<std::int64_t>(v);
  return true;
}

// Divides rounding half away from zero.
int128 DivRound(int128 a, int128 b) {
  int128 q = a / b;
  int128 r = a % b;
  if (r < 0) r = -r;
  int128 absB = b < 0 ? -b : b;
  // The sign comes from the operands because q may be 0: -5 / 10 has q = 0 and r = 5, and must
  // give -1.
  if (2 * r >= absB) q += ((a < 0) != (b < 0)) ? -1 : 1;
  return q;
}

int128 Pow10(int n) {
  int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

}  // namespace

void BcdToRecord(std::int64_t units, std::uint8_t scale, std::uint8_t out[34]) {
  if (scale > 4) scale = 4;
  std::memset(out, 0, 34);
  int128 scaled = DivRound(units, Pow10(4 - scale));  // value x 10^scale
  // Taken after rounding, so a negative value that rounds to zero is written without the sign bit.
  bool negative = scaled < 0;
  if (negative) scaled = -scaled;
  out[0] = kRecordPrecision;
  out[1] = static_cast<std::uint8_t>((negative ? 0x80 : 0) | scale);
  // Digits fill from the last nibble backwards. 12.5 at scale 2 is 1250, which puts 0x12 in
  // out[16] and 0x50 in out[17]; the nibbles before them stay zero.
  for (int nibble = kRecordPrecision - 1; nibble >= 0 && scaled > 0; --nibble) {
    auto digit = static_cast<std::uint8_t>(scaled % 10);
    scaled /= 10;
    std::uint8_t& b = out[2 + nibble / 2];
    b = static_cast<std::uint8_t>(nibble % 2 == 0 ? (b & 0x0F) | (digit << 4) : (b & 0xF0) | digit);
  }
}

bool BcdFromRecord(const std::uint8_t data[34], std::int64_t& units) {
  int precision = data[0];
  int scale = data[1] & 0x3F;
  bool negative = (data[1] & 0x80) != 0;
  if (precision > 64 || scale > precision) return false;
  int128 value = 0;
  for (int nibble = 0; nibble < precision; ++nibble) {
    std::uint8_t b = data[2 + nibble / 2];
    int digit = nibble % 2 == 0 ? b >> 4 : b & 0x0F;
    if (digit > 9) return false;
    // Integer digits beyond what 64 bits of units can hold overflow.
    if (value > (int128(1) << 100)) return false;
    // The check above keeps value at or below 2^100, so this step and a later factor of up to 10^4
    // stay within 128 bits.
    value = value * 10 + digit;
  }
  // Digits 12345 at scale 2 become 1234500 units; digits 1234567 at scale 6 are divided by 100 and
  // round to 12346.
  int128 u = scale <= 4 ? value * Pow10(4 - scale) : DivRound(value, Pow10(scale - 4));
  if (negative) u = -u;
  return Fits(u, units);
}

bool BcdAdd(std::int64_t a, std::int64_t b, std::int64_t& result) {
  return Fits(int128(a) + b, result);
}

bool BcdSubtract(std::int64_t a, std::int64_t b, std::int64_t& result) {
  return Fits(int128(a) - b, result);
}

bool BcdMultiply(std::int64_t a, std::int64_t b, std::int64_t& result) {
  // The product carries the factor 10000 twice, so one is divided out: 1.5 x 2 is 15000 x 20000 /
  // 10000 = 30000.
  return Fits(DivRound(int128(a) * b, kBcdUnitsPerOne), result);
}

bool BcdDivide(std::int64_t a, std::int64_t b, std::int64_t& result) {
  if (b == 0) return false;
  // Scaling before the division keeps the decimals: 1 / 3 is 10000 x 10000 / 30000 = 3333 units.
  return Fits(DivRound(int128(a) * kBcdUnitsPerOne, b), result);
}

bool BcdRound(std::int64_t units, int places, std::int64_t& result) {
  if (places >= 4) {
    result = units;
    return true;
  }
  // From here the step is at least 10^23, more than twice any 64-bit value, so everything rounds
  // to zero.
  if (places < -18) {
    result = 0;
    return true;
  }
  int128 step = Pow10(4 - places);
  // 12350 units at 2 places has step 100 and gives 12400. Rounding up can leave the 64-bit range,
  // hence Fits.
  return Fits(DivRound(units, step) * step, result);
}

std::int64_t BcdTruncate(std::int64_t units, int places) {
  if (places >= 4) return units;
  if (places < -18) return 0;
  int128 step = Pow10(4 - places);
  // Division toward zero never increases the magnitude, so the cast needs no range check.
  return static_cast<std::int64_t>((int128(units) / step) * step);
}

bool BcdFromInteger(std::int64_t value, std::int64_t& units) {
  return Fits(int128(value) * kBcdUnitsPerOne, units);
}

bool BcdFromDouble(double value, std::int64_t& units) {
  // NaN must be stopped here, as it would pass both range comparisons below.
  if (!std::isfinite(value)) return false;
  double scaled = std::round(value * kBcdUnitsPerOne);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (scaled >= 9223372036854775808.0 || scaled < -9223372036854775808.0) return false;
  units = static_cast<std::int64_t>(scaled);
  return true;
}

double BcdToDouble(std::int64_t units) {
  // Split so that large values keep their integer part exactly.
  return static_cast<double>(units / kBcdUnitsPerOne) +
         static_cast<double>(units % kBcdUnitsPerOne) / kBcdUnitsPerOne;
}

std::int64_t BcdToInteger(std::int64_t units) {
  return units / kBcdUnitsPerOne;
}

std::string BcdToText(std::int64_t units, std::uint8_t scale) {
  if (scale > 4) scale = 4;
  int128 scaled = DivRound(units, Pow10(4 - scale));
  bool negative = scaled < 0;
  if (negative) scaled = -scaled;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(scaled % 10)));
    scaled /= 10;
  } while (scaled > 0);
  while (digits.size() < static_cast<std::size_t>(scale) + 1) digits.insert(digits.begin(), '0');
  // The padding guarantees a digit before the point: 5 units at scale 4 become "00005", then
  // "0.0005".
  if (scale > 0) digits.insert(digits.end() - scale, '.');
  if (negative) digits.insert(digits.begin(), '-');
  return digits;
}

bool BcdFromText(std::string_view text, std::int64_t& units) {
  std::size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  while (n > i && text[n - 1] == ' ') --n;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int128 value = 0;
  int digits = 0, decimals = 0;
  bool point = false, roundUp = false, beyond = false;
  for (; i < n; ++i) {
    char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    ++digits;
    if (point && decimals == 4) {
      // Only the fifth decimal decides the rounding; later ones are still checked to be digits.
      if (!beyond) roundUp = c >= '5';
      beyond = true;
      continue;
    }
    value = value * 10 + (c - '0');
    if (point) ++decimals;
    if (value > (int128(1) << 100)) return false;
  }
  // Rejects empty text, a lone sign and a lone point, while ".5" and "5." pass.
  if (digits == 0) return false;
  value *= Pow10(4 - decimals);
  // Rounding the magnitude before the sign is applied makes -0.00005 become -1 unit, away from
  // zero.
  if (roundUp) value += 1;
  if (negative) value = -value;
  return Fits(value, units);
}

}  // namespace cairn
