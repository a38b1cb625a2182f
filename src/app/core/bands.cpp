/*
 * Converts between band names and QRV mask bits by scanning kBands, and between years and their
 * negated stored form. The display functions build on these two conversions and turn NULL into
 * year 0 or an empty text.
 */
#include "app/core/bands.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace morvast {

int BandIndex(std::string_view bandName) {
  for (int i = 0; i < kBandCount; ++i)
    if (kBands[i].Name == bandName) return i;
  return -1;
}

int BandValue(std::string_view bandName) {
  const int i = BandIndex(bandName);
  return i < 0 ? 0 : kBands[i].Value();
}

void AddBandBit(std::string_view bandName, int& mask) {
  mask |= BandValue(bandName);
}

std::string QRVText(int mask) {
  std::string text;
  for (const TBand& band : kBands) {
    if ((mask & band.Value()) == 0) continue;
    if (!text.empty()) text += ", ";
    text += band.Name;
  }
  return text;
}

std::int16_t StoredYear(int year) {
  // Widened first, because negating the smallest int would overflow. The range is lopsided: 32768
  // becomes -32768 and fits, while -32768 becomes 32768 and throws.
  const long long stored = -static_cast<long long>(year);
  if (stored < std::numeric_limits<std::int16_t>::min() ||
      stored > std::numeric_limits<std::int16_t>::max())
    throw std::out_of_range("The year " + std::to_string(year) +
                            " cannot be stored as the last active year");
  return static_cast<std::int16_t>(stored);
}

int YearOfStored(std::optional<int> stored) {
  // Values come from a 16-bit field; the wider negation keeps any other
  // int free of overflow.
  return stored ? static_cast<int>(-static_cast<long long>(*stored)) : 0;
}

int LaterStoredYear(int stored, int otherStored) {
  // For 2021 and 2024 this compares -2021 with -2024 and returns -2024, the later year.
  return std::min(stored, otherStored);
}

int LastActiveDisplay(std::optional<int> lastActive) {
  return YearOfStored(lastActive);
}

std::string QRVDisplay(std::optional<int> qrv) {
  std::string text = QRVText(qrv.value_or(0));
  if (text.size() > kQRVDisplayLength) text.resize(kQRVDisplayLength);
  return text;
}

}  // namespace morvast
