/*
 * Turns bytes into hexadecimal text, high digit first, and back, refusing the whole text if one
 * character is wrong.
 */
#include "db/base/hex_text.h"

namespace cairn {

std::string HexText(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, since a negative char would index before kDigits.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<std::string> BytesOfHexText(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "4F" gives 4 * 16 + 15 = 79; empty text gives an empty string, not nullopt.
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace cairn
